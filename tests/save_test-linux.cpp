// The save's calling sequence (src/installation.h) as the kernel sees the
// built tool make it: each file flushed before its rename and the folder
// after, under strace; and the temporary file made only where no name stands,
// by a run as pid 1 in a pid namespace of its own.
#include <algorithm>
#include <regex>

#include "end_to_end_fixture.h"

namespace tarvex::testing {
namespace {

using SaveTest = EndToEnd;

// A rename of a temporary file into place, as strace -y shows the tool's
// renameat: 4242 renameat(3</i>, "~0000109200.tmp", 3</i>, "Firmware_Gerado.s") = 0
const std::regex kRenameIntoPlace(
    R"re(rename\w*\(\d+<[^>]*>, "(~[^"]*)", \d+<[^>]*>, "([^"]*)".*= 0$)re");

// Without the file's flush before the rename, a power cut can leave the final
// name on a file whose bytes never reached the disk; without the folder's after
// it, the rename itself can be undone. Each save of a run that reports OK (its
// output, then its log) is traced: after the temporary file's last write and
// before its rename, an fsync or fdatasync of that file; after the rename and
// before anything else is renamed or the console written, an fsync of the folder.
TEST_F(SaveTest, EachSaveFlushesItsFileBeforeItsRenameAndTheFolderAfterIt) {
  if (!fs::exists("/usr/bin/strace")) return SkipOrFail("strace is not installed");
  const fs::path trace = work_directory_ / "save.trace";
  const ProcessResult result =
      RunProcess({"/usr/bin/strace", "-f", "-qq", "-y", "-o", trace, "-e",
                  "trace=write,pwrite64,writev,fsync,fdatasync,rename,renameat,renameat2", tool_,
                  Image(), "1234", "400"},
                 TracedRunOptions(work_directory_.path()));
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  const std::string folder = fs::canonical(installation_).string();
  const std::vector<std::string> calls = Split(ReadBytes(trace), "\n");
  const auto is_flush_of = [](const std::string& call, const std::string& file) {
    return (call.find(" fsync(") != std::string::npos ||
            call.find(" fdatasync(") != std::string::npos) &&
           call.find("<" + file + ">)") != std::string::npos;
  };
  std::vector<std::string> saved;
  for (auto call = calls.begin(); call != calls.end(); ++call) {
    std::smatch rename;
    if (!std::regex_search(*call, rename, kRenameIntoPlace)) continue;
    const std::string temporary = folder + "/" + rename[1].str();
    saved.push_back(rename[2].str());
    SCOPED_TRACE(*call);
    // Back to the temporary file's last write: a flush between it and the rename.
    auto last_write = std::make_reverse_iterator(call);
    last_write = std::find_if(last_write, calls.rend(), [&](const std::string& earlier) {
      return earlier.find("write") != std::string::npos &&
             earlier.find("<" + temporary + ">,") != std::string::npos;
    });
    ASSERT_NE(last_write, calls.rend()) << "no write of " << temporary;
    EXPECT_NE(
        std::find_if(last_write.base(), call,
                     [&](const std::string& between) { return is_flush_of(between, temporary); }),
        call)
        << "the file is not flushed between its last write and its rename";
    // On to the next rename or the console: the folder flushed before either.
    const auto next = std::find_if(call + 1, calls.end(), [](const std::string& later) {
      return later.find(" rename") != std::string::npos ||
             later.find(" write(1<") != std::string::npos;
    });
    EXPECT_NE(std::find_if(call + 1, next,
                           [&](const std::string& later) { return is_flush_of(later, folder); }),
              next)
        << "the folder is not flushed after the rename";
  }
  EXPECT_EQ(saved, (std::vector<std::string>{"Firmware_Gerado.s", "Process_Log_File.txt"}));
}

// A run that is pid 1 (a container's first process) takes its first
// temporary name, "~0000000100.tmp", also in a folder where a directory of that
// name stands, put there by anyone who may write the folder. A leftover of an
// earlier pid 1, which the run removes, is a file; a directory stays. The
// temporary file must be a new one (O_EXCL): opened as it stands, the name
// leads to the directory and the save is refused. The run moves on to the next
// name and says OK.
TEST_F(SaveTest, ARunAsPidOneWhoseFirstTemporaryNameIsTakenSavesUnderTheNext) {
  if (!IsRoot()) return SkipOrFail("a pid namespace needs root");
  if (!fs::exists("/usr/bin/unshare")) return SkipOrFail("unshare is not installed");
  const fs::path taken = installation_ / "~0000000100.tmp";
  fs::create_directory(taken);
  const fs::path pid = work_directory_ / "pid";
  ProcessOptions options;
  options.working_directory = work_directory_.path();
  // The shell is the namespace's pid 1 and becomes the tool; it writes its pid
  // first, so that the test sees the run was pid 1.
  const ProcessResult result =
      RunProcess({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/sh", "-c",
                  R"(echo $$ >"$0" && exec "$@")", pid, tool_, Image(), "1234", "400"},
                 options);
  ASSERT_EQ(ReadBytes(pid), "1\n") << result.standard_error;
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  ExpectReport(result, {"OK"});
  ExpectPersonalised("1234", "9001");
  EXPECT_TRUE(fs::is_directory(taken));
  // The tool, its output and log, the directory: no temporary file stays.
  EXPECT_EQ(EntryCount(installation_), 4u);
}

}  // namespace
}  // namespace tarvex::testing
