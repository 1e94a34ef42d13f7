// Runs the built tool against what a station meets on Linux: pipes and devices
// for an image, huge files, full disks, a read-only installation, a closed
// console, paths at and past PATH_MAX, no /proc, symbolic links, killed runs,
// the user's locale.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "end_to_end_fixture.h"

namespace tarvex::testing {
namespace {

using FaultTest = EndToEnd;

bool IsRoot() { return ::geteuid() == 0; }

// Built with AddressSanitizer, as the tool then is too.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// The names in a directory, sorted.
std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Options for a run of the tool under strace, in the working directory:
// LeakSanitizer, where the tool is built with it, cannot work in a traced process.
ProcessOptions TracedRunOptions(const fs::path& working_directory) {
  ProcessOptions options;
  options.working_directory = working_directory;
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  return options;
}

// A chain of directories whose whole path is longer than PATH_MAX, made and
// removed a level at a time through descriptors: std::filesystem cannot.
class DeepDirectory {
 public:
  DeepDirectory(const fs::path& parent, int levels) : path_(parent) {
    const std::string level(200, 'd');
    descriptors_.push_back(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < levels && descriptors_.back() >= 0; ++i) {
      ::mkdirat(descriptors_.back(), level.c_str(), 0755);
      descriptors_.push_back(
          ::openat(descriptors_.back(), level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      path_ /= level;
    }
    if (descriptors_.back() < 0) throw std::runtime_error("cannot make the deep directory");
  }

  ~DeepDirectory() {
    const std::string level(200, 'd');
    if (DIR* entries = ::fdopendir(::dup(descriptors_.back()))) {
      while (const dirent* entry = ::readdir(entries)) {
        ::unlinkat(descriptors_.back(), entry->d_name, 0);  // "." and ".." refuse
      }
      ::closedir(entries);
    }
    for (std::size_t i = descriptors_.size() - 1; i > 0; --i) {
      ::close(descriptors_[i]);
      ::unlinkat(descriptors_[i - 1], level.c_str(), AT_REMOVEDIR);
    }
    ::close(descriptors_.front());
  }

  DeepDirectory(const DeepDirectory&) = delete;
  DeepDirectory& operator=(const DeepDirectory&) = delete;

  const fs::path& path() const { return path_; }

  void Write(const char* name, std::string_view bytes, mode_t mode) {
    const int file =
        ::openat(descriptors_.back(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    const bool written = file >= 0 && ::write(file, bytes.data(), bytes.size()) ==
                                          static_cast<ssize_t>(bytes.size());
    if (file >= 0) ::close(file);
    if (!written) throw std::runtime_error(std::string("cannot write ") + name);
  }

  bool Holds(const char* name) const {
    struct stat status {};
    return ::fstatat(descriptors_.back(), name, &status, AT_SYMLINK_NOFOLLOW) == 0;
  }

 private:
  fs::path path_;
  std::vector<int> descriptors_;
};

// A directory under the parent whose path is exactly length characters, made
// of names no longer than NAME_MAX allows.
fs::path PathOfLength(const fs::path& parent, std::size_t length) {
  std::string path = parent.string();
  while (path.size() < length) {
    std::size_t name = std::min<std::size_t>(200, length - path.size() - 1);
    // Never leave room for a separator alone.
    if (length - path.size() - 1 - name == 1) name -= 50;
    path += '/';
    path.append(name, 'p');
  }
  return path;
}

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
  if (*options.file_size_limit <= 1024u)
    GTEST_SKIP() << "a release of " << ExpectedImageLength
                 << " bytes leaves no limit far above the log's size and below its own";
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
    if (IsRoot())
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
  std::string unsaved_log;
  ExpectConsoleReport(result, {"ERRO", kStaleOutputUndeletable}, unsaved_log);
  EXPECT_EQ(ReadBytes(Output()), "from an earlier run");
  EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(ReadOnlyInstallation, WrongArgumentCountStillWinsOverTheStaleOutput) {
  WriteBytes(Output(), "from an earlier run");
  const ProcessResult result = RunWithoutWriteAccess({Image(), "1234"});
  EXPECT_EQ(result.exit_code, 1);
  std::string unsaved_log;
  ExpectConsoleReport(result, {"ERRO", kWrongArgumentCount}, unsaved_log);
}

// Installed where the log's path takes all of PATH_MAX but its terminating null,
// every name the run saves, temporary ones included, fits too. One character
// more and the log cannot be saved: the run says so and takes its output.
TEST_F(FaultTest, InstallationPathAtTheLimit) {
  struct Case {
    const char* name;
    std::size_t log_path_length;
    bool saved;
  } cases[] = {
      {"longest_that_fits", PATH_MAX - 1, true},
      {"one_past", PATH_MAX, false},
  };
  const std::size_t log_name = std::string("/Process_Log_File.txt").size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallInto(PathOfLength(tool_directory_ / c.name, c.log_path_length - log_name));
    ASSERT_EQ(Log().string().size(), c.log_path_length);
    const ProcessResult result = Run({Image(), "1234", "400"});
    EXPECT_EQ(result.exit_code, c.saved ? 0 : 1);
    if (c.saved) {
      ExpectReport(result, {"OK"});
      ExpectPersonalised("1234", "9001");
    } else {
      std::string log;
      ExpectConsoleReport(result, {"ERRO", kLogNotWritable}, log);
      EXPECT_EQ(result.standard_error, kLogNotWritable + kLineEnd);
    }
    EXPECT_EQ(EntryCount(installation_), c.saved ? 3u : 1u);
  }
}

// Past PATH_MAX no absolute name of the installation works, but the names
// relative to the working directory the tool was started in still do.
TEST_F(FaultTest, InstallationDeeperThanPathMaxWorksByRelativeNames) {
  DeepDirectory deep(tool_directory_.path(), 25);
  ASSERT_GT(deep.path().string().size(), std::size_t{PATH_MAX});
  deep.Write("Tarvex_ZUT_KIMU", ReadBytes(ToolExecutable()), 0755);
  deep.Write("release.s", release_, 0644);
  ProcessOptions options;
  options.working_directory = deep.path();
  const ProcessResult result =
      RunProcess({"./Tarvex_ZUT_KIMU", "release.s", "1234", "400"}, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  std::string log;
  ExpectConsoleReport(result, {"OK"}, log);
  EXPECT_TRUE(deep.Holds("Firmware_Gerado.s"));
  EXPECT_TRUE(deep.Holds("Process_Log_File.txt"));
}

// Without /proc the kernel cannot name the executable: the tool takes the
// command it was started by, found through PATH when it is a bare name.
TEST_F(FaultTest, WithoutProcTheToolFindsItselfByItsCommand) {
  if (!IsRoot()) return SkipOrFail("mounting over /proc needs root");
  if (!fs::exists("/usr/bin/unshare")) return SkipOrFail("unshare is not installed");
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs /proc";
  enum class Command { kAbsolute, kRelative, kBareNameInPath };
  struct Case {
    const char* name;
    Command command;
  } cases[] = {
      {"absolute", Command::kAbsolute},
      {"relative", Command::kRelative},
      {"bare_name_in_path", Command::kBareNameInPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallInto(tool_directory_ / c.name);
    ProcessOptions options;
    options.working_directory = work_directory_.path();
    fs::path command = tool_;
    if (c.command == Command::kRelative) command = fs::relative(tool_, work_directory_.path());
    if (c.command == Command::kBareNameInPath) {
      command = tool_.filename();
      options.environment = {{"PATH", installation_.string() + ":/usr/bin:/bin"}};
    }
    const ProcessResult result = RunProcess(
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
         R"(mount -t tmpfs none /proc && exec "$0" "$@")", command, Image(), "1234", "400"},
        options);
    EXPECT_EQ(result.exit_code, 0) << result.standard_error;
    ExpectReport(result, {"OK"});
    ExpectPersonalised("1234", "9001");
    EXPECT_EQ(EntryCount(work_directory_.path()), 1u) << "only the image";
  }
}

// The installation's file system has no room left, or room for the log alone:
// the output is not saved and no temporary file stays. A log that cannot be
// saved either is told on standard error, after the report of the first failure.
TEST_F(FaultTest, FullFileSystemFailsTheSaveAndLeavesNoTemporaryFile) {
  if (!IsRoot()) return SkipOrFail("mounting a small file system needs root");
  if (!fs::exists("/usr/bin/unshare")) return SkipOrFail("unshare is not installed");
  struct Case {
    const char* name;
    int free_bytes;  // left after the filler
    bool log_saved;
  } cases[] = {
      {"full_to_the_brim", 0, false},
      {"room_for_the_log_only", 4096, true},
  };
  // The small file system is private to the run's namespace: what it holds
  // afterwards is listed, and the log copied, into the working directory.
  const char* script = R"(mount -t tmpfs -o "size=$1" tarvex "$2" && cp "$3" "$2/" || exit 125
dd if=/dev/zero of="$2/filler" bs=4096 2>/dev/null
truncate -s "-$4" "$2/filler" || exit 125
"$2/Tarvex_ZUT_KIMU" "$5" 1234 400
status=$?
ls -A "$2" >names
cat "$2/Process_Log_File.txt" >log 2>/dev/null
exit $status)";
  const std::uintmax_t size = fs::file_size(ToolExecutable()) + std::uintmax_t{256} * 1024;
  // The personalised image: the release's lines, each ended in CR LF.
  std::size_t output_size = 0;
  for (const std::string& line : TextLines(release_)) output_size += line.size() + 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A release whose output fits in the room kept for the log leaves no room
    // for the log alone: only a larger release can stage that case.
    if (c.log_saved && output_size <= static_cast<std::size_t>(c.free_bytes)) continue;
    const fs::path installation = tool_directory_ / c.name;
    fs::create_directory(installation);
    ProcessOptions options;
    options.working_directory = work_directory_.path();
    const ProcessResult result =
        RunProcess({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    script, "sh", std::to_string(size), installation, ToolExecutable(),
                    std::to_string(c.free_bytes), Image()},
                   options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 1) << result.standard_error;
    std::string log;
    ExpectConsoleReport(result, {"ERRO", kOutputNotWritable}, log);
    EXPECT_EQ(result.standard_error, c.log_saved ? "" : kLogNotWritable + kLineEnd);
    EXPECT_EQ(ReadBytes(work_directory_ / "log"), c.log_saved ? log : "");
    const std::string names = c.log_saved ? "Process_Log_File.txt\nTarvex_ZUT_KIMU\nfiller\n"
                                          : "Tarvex_ZUT_KIMU\nfiller\n";
    std::vector<std::string> listed = Split(ReadBytes(work_directory_ / "names"), "\n");
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected = Split(names, "\n");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
  }
}

// A stale output that is a symbolic link is removed as a name, whatever it
// points at, even when no new output follows; what it points at stays.
TEST_F(FaultTest, StaleOutputThatIsASymbolicLinkIsRemovedAndItsTargetKept) {
  const fs::path file = work_directory_ / "Firmware_Gerado.s";
  WriteBytes(file, "another installation's output");
  const fs::path directory = work_directory_ / "a-directory";
  fs::create_directory(directory);
  ForEachKindOfSymbolicLink(Output(), file, directory, [&] {
    ExpectFailure(Run({Image(), "1000", "400"}), kInvalidSerial);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Output())));
  });
  EXPECT_EQ(ReadBytes(file), "another installation's output");
  EXPECT_TRUE(fs::is_directory(directory));
}

// A run killed between its temporary file and the rename leaves the file; the
// next run removes it, but not the temporary file of a run still going.
TEST_F(FaultTest, LeftoverOfAKilledRunIsRemovedButNotOneOfARunStillGoing) {
  if (!fs::exists("/usr/bin/strace")) return SkipOrFail("strace is not installed");
  char name[16];
  std::snprintf(name, sizeof name, "~%08X00.tmp", static_cast<unsigned>(::getpid()));
  const std::string still_going = name;
  WriteBytes(installation_ / still_going, "a save under way");

  ProcessOptions options;
  options.working_directory = work_directory_.path();
  // The first rename is the output's: the run is killed before it.
  const ProcessResult killed =
      RunProcess({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e",
                  "inject=rename,renameat,renameat2:signal=SIGKILL", tool_, Image(), "1234", "400"},
                 options);
  EXPECT_EQ(killed.signal, SIGKILL) << killed.standard_error;
  std::vector<std::string> names = Names(installation_);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], tool_.filename());
  const std::string leftover = names[1] == still_going ? names[2] : names[1];
  EXPECT_TRUE(std::regex_match(leftover, std::regex("~[0-9A-F]{8}00\\.tmp"))) << leftover;

  const ProcessResult result = Run({Image(), "1234", "400"});
  EXPECT_EQ(result.exit_code, 0);
  ExpectReport(result, {"OK"});
  ExpectPersonalised("1234", "9001");
  EXPECT_EQ(Names(installation_),
            (std::vector<std::string>{"Firmware_Gerado.s", "Process_Log_File.txt", tool_.filename(),
                                      still_going}));
}

// A run stalled in its save (the flush of the folder after its output's rename
// held up for two seconds, as on a failing disk) keeps the installation: another
// copy of the tool in the folder, under another name, waits in the kernel's
// queue and changes nothing until the first has reported, then runs.
TEST_F(FaultTest, ARunStalledInItsSaveKeepsTheInstallationFromAnotherCopy) {
  if (!fs::exists("/usr/bin/strace")) return SkipOrFail("strace is not installed");
  const fs::path other_copy = installation_ / "Outra_copia";
  fs::copy_file(tool_, other_copy);
  const ProcessOptions options = TracedRunOptions(work_directory_.path());
  ProcessResult stalled;
  std::atomic<bool> stalled_ended = false;
  // The second fsync is the folder's, after the output's rename.
  std::thread first([&] {
    stalled = RunProcess({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e",
                          "inject=fsync:delay_enter=2000000:when=2", tool_, Image(), "1234", "400"},
                         options);
    stalled_ended = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(Output()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ProcessResult waited;
  std::thread second([&] { waited = RunProcess({other_copy, Image(), "5678", "300"}, options); });
  const bool queued = SomeRunWaitsForTheInstallation(installation_);
  const bool queued_while_stalled = queued && !stalled_ended;
  const std::string output_while_queued = ReadBytes(Output());
  first.join();
  second.join();
  EXPECT_TRUE(queued_while_stalled);
  const std::string record = Split(output_while_queued, "\r\n").at(ParameterRecordIndex);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(record[SerialDigitPositions[i] - 1], "1234"[i]);
  EXPECT_EQ(stalled.exit_code, 0) << stalled.standard_error;
  std::string stalled_log;
  ExpectConsoleReport(stalled, {"OK"}, stalled_log);
  EXPECT_EQ(waited.exit_code, 0);
  ExpectReport(waited, {"OK"});
  ExpectPersonalised("5678", "2C01");
}

// A lock call the system refuses (ENOLCK, injected) is a run that cannot hold
// the installation: it removes nothing, saves nothing and says so on the console.
TEST_F(FaultTest, LockThatTheSystemRefusesLeavesEveryFileAsItWas) {
  if (!fs::exists("/usr/bin/strace")) return SkipOrFail("strace is not installed");
  WriteBytes(Output(), "from an earlier run");
  WriteBytes(Log(), "an earlier report\r\n");
  const std::vector<std::string> names_before = Names(installation_);
  const ProcessOptions options = TracedRunOptions(work_directory_.path());
  const ProcessResult result =
      RunProcess({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "inject=flock:error=ENOLCK",
                  tool_, Image(), "1234", "400"},
                 options);
  EXPECT_EQ(result.exit_code, 1);
  std::string unused_log;
  ExpectConsoleReport(result, {"ERRO", kStaleOutputUndeletable}, unused_log);
  EXPECT_EQ(Names(installation_), names_before);
  EXPECT_EQ(ReadBytes(Output()), "from an earlier run");
  EXPECT_EQ(ReadBytes(Log()), "an earlier report\r\n");
}

// Every removal that decides a run's result (the stale output, this run's
// output, the earlier log) is made durable by an fsync of the folder before the
// console line: a power cut afterwards cannot bring back what the run disowned.
TEST_F(FaultTest, RemovalsAreFlushedBeforeTheConsoleLine) {
  if (!fs::exists("/usr/bin/strace")) return SkipOrFail("strace is not installed");
  struct Case {
    const char* name;
    const char* serial;
    bool log_is_a_directory;  // the log cannot be saved
    bool console_refuses;     // standard output is /dev/full
    std::size_t removals;     // unlinks of the output or log that succeed
  } cases[] = {
      {"stale_output_then_a_failure", "1000", false, false, 1},
      {"log_fails_after_success", "1234", true, false, 2},
      {"log_fails_after_a_failure", "1000", true, false, 1},
      {"console_refuses_the_ok", "1234", false, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallInto(tool_directory_ / c.name);
    WriteBytes(Output(), "from an earlier run");
    if (c.log_is_a_directory) fs::create_directory(Log());
    const fs::path trace = work_directory_ / (std::string(c.name) + ".trace");
    const ProcessOptions options = TracedRunOptions(work_directory_.path());
    const ProcessResult result =
        RunProcess({"/bin/sh", "-c",
                    std::string("exec /usr/bin/strace -f -qq -y -o \"$0\" "
                                "-e trace=unlink,unlinkat,fsync,write \"$@\"") +
                        (c.console_refuses ? " >/dev/full" : ""),
                    trace, tool_, Image(), c.serial, "400"},
                   options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_FALSE(fs::exists(Output()));
    const std::vector<std::string> calls = Split(ReadBytes(trace), "\n");
    const auto console = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
      return call.find(" write(1<") != std::string::npos;
    });
    ASSERT_NE(console, calls.end());
    // With -y, strace names the descriptor's file: the folder's own fsync.
    const std::string folder_flush = " fsync(";
    const std::string folder_name = "<" + installation_.string() + ">) = 0";
    std::size_t removals = 0;
    for (auto call = calls.begin(); call != calls.end(); ++call) {
      const bool removal = call->find("unlink") != std::string::npos &&
                           (call->find("Firmware_Gerado.s") != std::string::npos ||
                            call->find("Process_Log_File.txt") != std::string::npos) &&
                           call->ends_with("= 0");
      if (!removal) continue;
      ++removals;
      // Before the console line, or before the run's end for removals after it.
      const auto end = call < console ? console : calls.end();
      EXPECT_NE(std::find_if(call, end,
                             [&](const std::string& later) {
                               return later.find(folder_flush) != std::string::npos &&
                                      later.ends_with(folder_name);
                             }),
                end)
          << *call;
    }
    EXPECT_EQ(removals, c.removals);
  }
}

// A power cut right after a run is simulated on a loop-mounted ext4: once the
// run has exited, the file system's image is copied as the disk holds it (the
// journal's commit interval is set to a minute, so that only what the run
// flushed is there), and the copy is mounted, replaying its journal. A run that
// exits 1 must never come back as its output beside an OK log.
TEST_F(FaultTest, PowerCutAfterAFailedRunBringsNothingOfItBack) {
  if (!IsRoot()) return SkipOrFail("mounting a loop device needs root");
  for (const char* program : {"/usr/bin/unshare", "/usr/sbin/mkfs.ext4", "/usr/sbin/losetup"}) {
    if (!fs::exists(program)) return SkipOrFail(std::string(program) + " is not installed");
  }
  struct Case {
    const char* name;
    const char* serial;
    const char* console;  // where standard output goes
    std::string names;    // what the folder holds after the cut, sorted
    std::string log;      // the log's first line then
  } cases[] = {
      // Its output and OK log went when the console refused the report.
      {"console_refuses_the_ok", "1234", "/dev/full", "Tarvex_ZUT_KIMU\nlost+found\n", ""},
      // The earlier run's output went when this one failed.
      {"stale_output_of_a_failed_run", "1000", "/dev/null",
       "Process_Log_File.txt\nTarvex_ZUT_KIMU\nlost+found\n", "ERRO"},
  };
  // An earlier good run, made durable, then the run under test, then the cut.
  const char* script = R"(set -e
truncate -s 32M "$1/fs.img" && mkfs.ext4 -q -F "$1/fs.img" || exit 125
mkdir "$1/mnt" && mount -o loop,commit=60 "$1/fs.img" "$1/mnt" || exit 125
cp "$2" "$1/mnt/"
"$1/mnt/Tarvex_ZUT_KIMU" "$3" 1234 400 >/dev/null
sync
set +e
"$1/mnt/Tarvex_ZUT_KIMU" "$3" "$4" 400 >"$5"
status=$?
cp "$1/fs.img" "$1/cut.img"
umount "$1/mnt" && mount -o loop "$1/cut.img" "$1/mnt" || exit 125
ls -A "$1/mnt" >"$1/names"
head -n 1 "$1/mnt/Process_Log_File.txt" >"$1/log" 2>/dev/null
umount "$1/mnt"
exit $status)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = work_directory_ / c.name;
    fs::create_directory(folder);
    ProcessOptions options;
    options.working_directory = work_directory_.path();
    const ProcessResult result =
        RunProcess({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    script, "sh", folder, ToolExecutable(), Image(), c.serial, c.console},
                   options);
    if (result.exit_code == 125) {
      return SkipOrFail("no loop-mounted ext4 here: " + result.standard_error);
    }
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(ReadBytes(folder / "names"), c.names);
    EXPECT_EQ(Split(ReadBytes(folder / "log"), "\r\n").front(), c.log);
  }
}

// The log others may read stays readable to them under a run's strict umask,
// and stays theirs when root runs the tool.
TEST_F(FaultTest, ReplacedLogKeepsItsModeAndOwner) {
  WriteBytes(Log(), "an earlier report\r\n");
  ASSERT_EQ(::chmod(Log().c_str(), 0664), 0);
  if (IsRoot()) {
    ASSERT_EQ(::chown(Log().c_str(), 65534, 65534), 0);
  }
  ProcessOptions options;
  options.umask = 077;
  const ProcessResult result = Run({Image(), "1234", "400"}, options);
  EXPECT_EQ(result.exit_code, 0);
  ExpectReport(result, {"OK"});
  struct stat status {};
  ASSERT_EQ(::lstat(Log().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0664u);
  if (!IsRoot()) return SkipOrFail("keeping another user's ownership needs root");
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
}

bool LocaleIsInstalled(const char* name) {
  const std::string current = std::setlocale(LC_ALL, nullptr);
  const bool installed = std::setlocale(LC_ALL, name) != nullptr;
  std::setlocale(LC_ALL, current.c_str());
  return installed;
}

// The date line shows the date and time as the user's locale writes them, the
// same as date(1) shows them just before or just after the run.
TEST_F(FaultTest, DateAndTimeFollowTheUsersLocale) {
  const char* locales[] = {"pt_BR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "C"};
  for (const char* locale : locales) {
    if (!LocaleIsInstalled(locale)) {
      return SkipOrFail(std::string(locale) + " is not installed", "TARVEX_REQUIRE_LOCALES");
    }
  }
  for (const char* locale : locales) {
    SCOPED_TRACE(locale);
    ProcessOptions options;
    options.working_directory = work_directory_.path();
    options.environment = {{"LC_ALL", locale}};
    const auto date_and_time = [&] {
      const ProcessResult date = RunProcess({"/bin/date", "+%x|%X"}, options);
      const std::vector<std::string> parts = Split(date.standard_output, "|");
      return parts.size() == 2 ? std::pair(parts[0], Split(parts[1], "\n")[0])
                               : std::pair(std::string(), std::string());
    };
    const auto before = date_and_time();
    const ProcessResult result = Run({Image(), "1234", "400"}, options);
    const auto after = date_and_time();
    ASSERT_FALSE(before.first.empty());
    ExpectReport(result, {"OK"});
    const std::string date_line = Split(result.standard_output, "<br>")[1];
    // Time then date are read: either may fall on either side of a tick.
    bool matches = false;
    for (const std::string& date : {before.first, after.first}) {
      for (const std::string& time : {before.second, after.second}) {
        std::string expected = "Data: ";
        expected.append(date).append("   Hora:").append(time);
        matches = matches || date_line == expected;
      }
    }
    EXPECT_TRUE(matches) << date_line << " vs " << before.first << " " << before.second;
  }
}

// The date's characters are read in the locale's own code set, whatever its
// name says: Japanese in EUC-JP, or in UTF-8 under a name without ".UTF-8",
// gives the digits and "?" for each character Windows-1252 lacks, never the
// bytes of another encoding. date(1) in ja_JP.UTF-8 tells what is expected.
TEST_F(FaultTest, DateInALocaleOfAnotherCodeSetGivesQuestionMarks) {
  const char* locales[] = {"ja_JP.EUC-JP", "ja_JP.japonais", "ja_JP.UTF-8"};
  for (const char* locale : locales) {
    if (!LocaleIsInstalled(locale)) {
      return SkipOrFail(std::string(locale) + " is not installed", "TARVEX_REQUIRE_LOCALES");
    }
  }
  // Every UTF-8 sequence of more than one byte, a kanji here, becomes one "?".
  const auto as_report = [](const std::string& utf8) {
    std::string text;
    for (const char byte : utf8) {
      const auto code = static_cast<unsigned char>(byte);
      if (code < 0x80) text += byte;
      if (code >= 0xC0) text += '?';
    }
    return text;
  };
  for (const char* locale : {"ja_JP.EUC-JP", "ja_JP.japonais"}) {
    SCOPED_TRACE(locale);
    ProcessOptions options;
    options.working_directory = work_directory_.path();
    options.environment = {{"LC_ALL", locale}};
    ProcessOptions utf8 = options;
    utf8.environment = {{"LC_ALL", "ja_JP.UTF-8"}};
    const auto date_line = [&] {
      const std::vector<std::string> parts =
          Split(RunProcess({"/bin/date", "+%x|%X"}, utf8).standard_output, "|");
      return parts.size() == 2
                 ? "Data: " + as_report(parts[0]) + "   Hora:" + as_report(Split(parts[1], "\n")[0])
                 : std::string();
    };
    const std::string before = date_line();
    const ProcessResult result = Run({Image(), "1234", "400"}, options);
    const std::string after = date_line();
    ASSERT_NE(before.find('?'), std::string::npos) << before;
    ExpectReport(result, {"OK"});
    const std::string line = Split(result.standard_output, "<br>")[1];
    EXPECT_TRUE(line == before || line == after) << line << " vs " << before;
  }
}

}  // namespace
}  // namespace tarvex::testing
