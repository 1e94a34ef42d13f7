// Runs the built tool against what a station meets on Linux: pipes and devices
// for an image, huge files, full disks, a read-only installation, a closed
// console.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "end_to_end_fixture.h"

namespace tarvex::testing {
namespace {

using FaultTest = EndToEnd;

TEST_F(FaultTest, ImageThatIsNotARegularFileIsRefusedAtOnce) {
  const fs::path fifo = work_directory_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would wait forever
  const fs::path cases[] = {fifo, "/dev/zero", "/dev/null", work_directory_.path()};
  for (const fs::path& image : cases) {
    SCOPED_TRACE(image);
    const auto start = std::chrono::steady_clock::now();
    ExpectFailure(Run({image, "1234", "400"}), kImageNotAccessible);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST_F(FaultTest, HugeSparseImageIsRefusedUnread) {
  const fs::path image = work_directory_ / "huge.s";
  { std::ofstream create(image); }
  fs::resize_file(image, std::uint64_t{8} << 30);  // 8 GiB of holes, no disk used
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult result = Run({image, "1234", "400"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ExpectFailure(result, kImageCorrupt);
  EXPECT_LT(elapsed, std::chrono::milliseconds(500));
  EXPECT_LT(result.max_resident_kib, 64 * 1024) << "KiB";
}

TEST_F(FaultTest, SaveCutShortByAFileSizeLimitLeavesNoOutput) {
  ProcessOptions options;
  // Far above the log's size (about 150 bytes), below the image's.
  options.file_size_limit = ExpectedImageLength / 2;
  ASSERT_GT(*options.file_size_limit, 1024u);
  const ProcessResult result = Run({Image(), "1234", "400"}, options);
  EXPECT_EQ(result.signal, 0);
  ExpectFailure(result, kOutputNotWritable);
  // Only the tool and the log: no output and no temporary file.
  EXPECT_EQ(EntryCount(tool_directory_.path()), 2u);
}

TEST_F(FaultTest, ClosedStandardOutputDoesNotKillTheRun) {
  ProcessOptions options;
  options.close_standard_output = true;
  const ProcessResult result = Run({Image(), "1234", "400"}, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 0);
  ExpectPersonalised("1234", "9001");
  EXPECT_EQ(Split(ReadBytes(Log()), "\r\n").front(), "OK");
}

// The installation belongs to someone else and the tool may not write there:
// root runs it as "nobody", anyone else takes away their own write access.
class ReadOnlyInstallation : public EndToEnd {
 protected:
  ProcessResult RunWithoutWriteAccess(const std::vector<fs::path>& arguments) {
    fs::permissions(tool_directory_.path(), fs::perms::owner_write, fs::perm_options::remove);
    std::vector<fs::path> command{tool_};
    if (::geteuid() == 0)
      command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tool_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.working_directory = work_directory_.path();
    return RunProcess(command, options);
  }
};

TEST_F(ReadOnlyInstallation, StaleOutputThatCannotBeDeletedIsReported) {
  WriteBytes(Output(), "from an earlier run");
  fs::permissions(work_directory_.path(), fs::perms::all, fs::perm_options::add);
  const ProcessResult result = RunWithoutWriteAccess({Image(), "1234", "400"});
  EXPECT_EQ(result.exit_code, 1);
  const std::vector<std::string> lines = Split(result.standard_output, "<br>");
  ASSERT_EQ(lines.size(), 5u) << result.standard_output;
  EXPECT_EQ(lines[0], "ERRO");
  EXPECT_EQ(lines[1], kStaleOutputUndeletable);
  EXPECT_EQ(ReadBytes(Output()), "from an earlier run");
  EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(ReadOnlyInstallation, WrongArgumentCountStillWinsOverTheStaleOutput) {
  WriteBytes(Output(), "from an earlier run");
  const ProcessResult result = RunWithoutWriteAccess({Image(), "1234"});
  EXPECT_EQ(result.exit_code, 1);
  const std::vector<std::string> lines = Split(result.standard_output, "<br>");
  ASSERT_EQ(lines.size(), 5u) << result.standard_output;
  EXPECT_EQ(lines[1], kWrongArgumentCount);
}

}  // namespace
}  // namespace tarvex::testing
