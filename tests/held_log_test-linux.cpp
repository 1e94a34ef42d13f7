// An earlier log that can be neither replaced nor removed but can be written
// holds this run's report afterwards; one that cannot even be written stays.
// An immutable installation folder keeps every name in it, while the log's
// content can still change unless the log is immutable too.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "end_to_end_fixture.h"

namespace tarvex::testing {
namespace {

using HeldLogTest = EndToEnd;

// Sets or clears the immutable attribute; false where the file system or the
// process's rights do not allow it.
bool SetImmutable(const fs::path& path, bool immutable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

TEST_F(HeldLogTest, ALogThatCanOnlyBeWrittenGetsThisRunsReport) {
  const struct {
    const char* name;
    bool log_immutable;
    bool log_hard_linked;  // the log's name is also another file's, outside the folder
    bool rewritten;
  } cases[] = {
      {"log writable", false, false, true},
      {"log immutable too", true, false, false},
      {"log a second name of another file", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Run({Image(), "1234", "400"}).exit_code, 0);
    fs::remove(Output());
    const fs::path other_file = work_directory_ / "other-file.txt";
    if (c.log_hard_linked) {
      fs::rename(Log(), other_file);
      fs::create_hard_link(other_file, Log());
    }
    const std::string earlier = ReadBytes(Log());
    if (!SetImmutable(installation_, true)) {
      return SkipOrFail("the immutable attribute needs root and a file system that keeps it");
    }
    const bool log_set = !c.log_immutable || SetImmutable(Log(), true);
    const ProcessResult result = log_set ? Run({Image(), "1234", "400"}) : ProcessResult{};
    // Cleared whatever happened, so that the folder can be removed.
    ASSERT_TRUE(SetImmutable(Log(), false) && SetImmutable(installation_, false) && log_set);
    EXPECT_EQ(result.exit_code, 1);
    std::string log;
    ExpectConsoleReport(result, {"ERRO", kOutputNotWritable}, log);
    // Every refusal told with the system's reason; the last, where the log
    // could not be rewritten either, is the open's or the tool's own.
    std::vector<Reason> reasons = {{Output(), "create: Operation not permitted"},
                                   {Log(), "create: Operation not permitted"},
                                   {Log(), "unlink: Operation not permitted"}};
    if (!c.rewritten) reasons.push_back({Log(), ""});
    ExpectErrorLines(result, reasons, {kLogNotWritable});
    EXPECT_EQ(ReadBytes(Log()), c.rewritten ? log : earlier);
    EXPECT_FALSE(fs::exists(Output()));
    if (c.log_hard_linked) {
      EXPECT_EQ(ReadBytes(other_file), earlier);
      fs::remove(other_file);
    }
  }
}

}  // namespace
}  // namespace tarvex::testing
