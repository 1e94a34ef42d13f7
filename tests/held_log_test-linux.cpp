// An earlier log that can be neither replaced nor removed but can be written
// holds this run's report afterwards; one that cannot even be written stays.
// An immutable installation folder keeps every name in it, while the log's
// content can still change unless the log is immutable or append-only too.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "end_to_end_fixture.h"

namespace tarvex::testing {
namespace {

using HeldLogTest = EndToEnd;

// Sets or clears attributes (immutable, append-only); false where the file
// system or the process's rights do not allow it.
bool SetAttribute(const fs::path& path, int attribute, bool set) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = set ? flags | attribute : flags & ~attribute;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

TEST_F(HeldLogTest, ALogThatCanOnlyBeWrittenGetsThisRunsReport) {
  // An append-only log could only grow: the earlier report would stay at its start.
  const struct {
    const char* name;
    int log_attribute;     // set on the log too, or 0
    bool log_hard_linked;  // the log's name is also another file's, outside the folder
    bool rewritten;
    const char* refusal;  // why the log was not rewritten
  } cases[] = {
      {"log writable", 0, false, true, ""},
      {"log immutable too", FS_IMMUTABLE_FL, false, false, "open: Operation not permitted"},
      {"log append-only", FS_APPEND_FL, false, false, "open: Operation not permitted"},
      {"log a second name of another file", 0, true, false,
       "not emptied: it has a second name (a hard link)"},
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
    if (!SetAttribute(installation_, FS_IMMUTABLE_FL, true)) {
      return SkipOrFail("the immutable attribute needs root and a file system that keeps it");
    }
    const bool log_set = c.log_attribute == 0 || SetAttribute(Log(), c.log_attribute, true);
    const ProcessResult result = log_set ? Run({Image(), "1234", "400"}) : ProcessResult{};
    // Cleared whatever happened, so that the folder can be removed.
    ASSERT_TRUE(SetAttribute(Log(), FS_IMMUTABLE_FL | FS_APPEND_FL, false) &&
                SetAttribute(installation_, FS_IMMUTABLE_FL, false) && log_set);
    EXPECT_EQ(result.exit_code, 1);
    std::string log;
    ExpectConsoleReport(result, {"ERRO", kOutputNotWritable}, log);
    // Every refusal told with the system's reason; the last, where the log
    // could not be rewritten either, is the open's or the tool's own.
    std::vector<Reason> reasons = {{Output(), "create: Operation not permitted"},
                                   {Log(), "create: Operation not permitted"},
                                   {Log(), "unlink: Operation not permitted"}};
    if (!c.rewritten) reasons.push_back({Log(), c.refusal});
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
