// Runs the built tool against what only Linux can stage: no /proc, a full
// file system and a power cut in a mount namespace of their own (a tmpfs, a
// loop-mounted ext4), and runs killed, stalled or refused a lock by strace's
// injected faults.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <regex>
#include <thread>

#include "end_to_end_fixture.h"

namespace tarvex::testing {
namespace {

using FaultTest = EndToEnd;

// The fixture's check of the console's report, for the helpers below.
struct Reports : EndToEnd {
  using EndToEnd::ExpectConsoleReport;
};

// A run that found another executable than itself in the folder it opened:
// it touched nothing, and reports as for a busy installation.
void ExpectRefusedAsReplaced(const ProcessResult& result) {
  EXPECT_EQ(result.exit_code, 1);
  Reports::ExpectConsoleReport(result, {"ERRO", kStaleOutputUndeletable});
  EXPECT_NE(result.standard_error.find(": the installation was moved or replaced during the run"),
            std::string::npos)
      << result.standard_error;
}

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

// Whether one of the process's open files is the folder; throws where its
// files cannot be listed.
bool SomeProcessHasOpen(pid_t process, const fs::path& folder) {
  for (const fs::directory_entry& open :
       fs::directory_iterator(fs::path("/proc") / std::to_string(process) / "fd")) {
    std::error_code gone;
    if (fs::equivalent(open.path(), folder, gone)) return true;
  }
  return false;
}

// A run of the tool stalled by strace for as long as the test needs: the signal
// strace injects stops the run right after the nth call given returns, until
// the test continues it. Continued and waited for whatever the test does, so
// that a failed assertion leaves no process stopped.
class StalledRun {
 public:
  StalledRun(const std::string& call, int nth, const fs::path& trace, const fs::path& tool,
             const std::vector<fs::path>& arguments, const ProcessOptions& options)
      : trace_(trace) {
    std::vector<fs::path> command{"/usr/bin/strace",
                                  "-f",
                                  "-o",
                                  trace,
                                  "-e",
                                  "trace=" + call,
                                  "-e",
                                  "inject=" + call + ":signal=SIGSTOP:when=" + std::to_string(nth),
                                  tool};
    command.insert(command.end(), arguments.begin(), arguments.end());
    thread_ = std::thread([this, command, options] {
      result_ = RunProcess(command, options);
      ended_ = true;
    });
  }
  ~StalledRun() { Finish(); }
  StalledRun(const StalledRun&) = delete;
  StalledRun& operator=(const StalledRun&) = delete;

  // The process, once the trace says it stopped ("4242  --- stopped by
  // SIGSTOP ---"); 0 when it ends first or does not stop within seconds.
  pid_t Stopped() {
    for (int poll = 0; poll < 4000 && stopped_ == 0 && !ended_; ++poll) {
      stopped_ = StopInTrace();
      if (stopped_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return stopped_;
  }

  // Continues the run, whenever it stops, until it ends.
  const ProcessResult& Finish() {
    if (!thread_.joinable()) return result_;
    while (!ended_) {
      if (stopped_ == 0) stopped_ = StopInTrace();
      if (stopped_ != 0) ::kill(stopped_, SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
    return result_;
  }

 private:
  pid_t StopInTrace() const {
    const std::string lines = fs::exists(trace_) ? ReadBytes(trace_) : "";
    const std::size_t stop = lines.find("--- stopped by SIGSTOP ---");
    if (stop == std::string::npos) return 0;
    const std::size_t line = lines.rfind('\n', stop);
    return std::stoi(lines.substr(line == std::string::npos ? 0 : line + 1));
  }

  fs::path trace_;
  std::thread thread_;
  ProcessResult result_;
  pid_t stopped_ = 0;
  std::atomic<bool> ended_ = false;
};

// Runs the shell script in a mount namespace of its own, so that what it
// mounts goes with it; the arguments are its $0, $1 and on.
ProcessResult RunInMountNamespace(const std::string& script, const std::vector<fs::path>& arguments,
                                  const ProcessOptions& options) {
  std::vector<fs::path> command{"/usr/bin/unshare", "--mount", "--propagation", "private",
                                "/bin/sh",          "-c",      script};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProcess(command, options);
}

// A locale whose date format names itself (d_fmt "%x") and whose time format
// comes back to itself through another (t_fmt "%r", t_fmt_ampm "%X") made
// glibc's strftime call itself until the stack ran out, after the output was
// saved and beside an earlier run's log; such formats give way to the C
// locale's. The locale is built with localedef into the test's folder.
TEST_F(FaultTest, ALocaleWhoseFormatsNameThemselvesGetsTheCLocalesFormats) {
  const fs::path definition = work_directory_ / "self-naming";
  WriteBytes(definition,
             "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
             "LC_TIME\n"
             "abday \"Sun\";\"Mon\";\"Tue\";\"Wed\";\"Thu\";\"Fri\";\"Sat\"\n"
             "day \"Sun\";\"Mon\";\"Tue\";\"Wed\";\"Thu\";\"Fri\";\"Sat\"\n"
             "abmon \"Jan\";\"Feb\";\"Mar\";\"Apr\";\"May\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";"
             "\"Oct\";\"Nov\";\"Dec\"\n"
             "mon \"Jan\";\"Feb\";\"Mar\";\"Apr\";\"May\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";"
             "\"Oct\";\"Nov\";\"Dec\"\n"
             "d_t_fmt \"%c\"\nd_fmt \"%x\"\nt_fmt \"%r\"\nam_pm \"AM\";\"PM\"\nt_fmt_ampm \"%X\"\n"
             "END LC_TIME\n");
  const fs::path locales = work_directory_ / "locales";
  fs::create_directory(locales);
  ProcessOptions options;
  options.working_directory = work_directory_.path();
  // -c writes the locale despite the categories it leaves undefined.
  const ProcessResult built = RunProcess(
      {"/usr/bin/localedef", "-c", "-i", definition, "-f", "UTF-8", locales / "self.UTF-8"},
      options);
  ASSERT_TRUE(fs::exists(locales / "self.UTF-8" / "LC_TIME")) << built.standard_error;
  WriteBytes(Log(), "OK\r\n");
  options.environment = {{"LOCPATH", locales.string()}, {"LC_ALL", "self.UTF-8"}};
  const std::time_t before = std::time(nullptr);
  const ProcessResult result = Run({Image(), "1234", "400"}, options);
  const std::time_t after = std::time(nullptr);
  ExpectReport(result, {"OK"});
  ProcessOptions c_locale = options;
  c_locale.environment = {{"LC_ALL", "C"}};
  ExpectDateLineAmong(
      Split(result.standard_output, "<br>")[1],
      DatesAndTimesBetween(c_locale, before, after, [](const std::string& text) { return text; }));
}

// Without /proc the kernel cannot name the executable: the tool takes the file
// name its exec was given, which a shell finds through PATH for a bare name.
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
    const ProcessResult result =
        RunInMountNamespace(R"(mount -t tmpfs none /proc && exec "$0" "$@")",
                            {command, Image(), "1234", "400"}, options);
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
        RunInMountNamespace(script,
                            {"sh", std::to_string(size), installation, ToolExecutable(),
                             std::to_string(c.free_bytes), Image()},
                            options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 1) << result.standard_error;
    std::string log;
    ExpectConsoleReport(result, {"ERRO", kOutputNotWritable}, log);
    const Reason full{installation / "Firmware_Gerado.s", "write: No space left on device"};
    if (c.log_saved) {
      ExpectErrorLines(result, {full});
    } else {
      ExpectErrorLines(
          result, {full, {installation / "Process_Log_File.txt", "write: No space left on device"}},
          {kLogNotWritable});
    }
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

// A run stalled in its save (stopped after the flush of the folder that follows
// its output's rename, as on a failing disk) keeps the installation: another
// copy of the tool in the folder, under another name, waits in the kernel's
// queue and changes nothing until the first has reported, then runs.
TEST_F(FaultTest, ARunStalledInItsSaveKeepsTheInstallationFromAnotherCopy) {
  if (!fs::exists("/usr/bin/strace")) return SkipOrFail("strace is not installed");
  const fs::path other_copy = installation_ / "Outra_copia";
  fs::copy_file(tool_, other_copy);
  const ProcessOptions options = TracedRunOptions(work_directory_.path());
  // The second fsync is the folder's, after the output's rename.
  StalledRun stalled("fsync", 2, work_directory_ / "stalled.trace", tool_, {Image(), "1234", "400"},
                     options);
  ASSERT_NE(stalled.Stopped(), 0) << "the run never stopped in its save";
  ProcessResult waited;
  std::thread second([&] { waited = RunProcess({other_copy, Image(), "5678", "300"}, options); });
  const bool queued = SomeRunWaitsForTheInstallation(installation_);
  const std::string output_while_queued = fs::exists(Output()) ? ReadBytes(Output()) : "";
  const ProcessResult& first = stalled.Finish();
  second.join();
  EXPECT_TRUE(queued);
  const std::vector<std::string> lines = Split(output_while_queued, "\r\n");
  ASSERT_GT(lines.size(), ParameterRecordIndex) << "no output while the run was stalled";
  const std::string& record = lines[ParameterRecordIndex];
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(record[SerialDigitPositions[i] - 1], "1234"[i]);
  EXPECT_EQ(first.exit_code, 0) << first.standard_error;
  ExpectConsoleReport(first, {"OK"});
  EXPECT_EQ(waited.exit_code, 0);
  ExpectReport(waited, {"OK"});
  ExpectPersonalised("5678", "2C01");
}

// A run stalled once it holds the installation (stopped as its lock call
// returns) keeps to the folder it locked, whatever becomes of the path it was
// started by: moved away, moved and a fresh installation unpacked at the old
// path, or a link on the path re-pointed at a fresh installation. The locked
// folder gets the run's log, and its output goes: out of its caller's reach at
// the path, where a fresh installation may stand, the run fails. The fresh
// installation gets nothing of the run, and a run there keeps its own files.
TEST_F(FaultTest, ARunStalledWhileItsFolderIsMovedOrReplacedKeepsToTheFolderItLockedAndFails) {
  if (!fs::exists("/usr/bin/strace")) return SkipOrFail("strace is not installed");
  enum class Change { kMoved, kMovedAndReplaced, kLinkRePointed };
  const struct {
    const char* name;
    Change change;
  } rows[] = {{"moved", Change::kMoved},
              {"moved_and_replaced", Change::kMovedAndReplaced},
              {"link_re_pointed", Change::kLinkRePointed}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = row.name;
    const fs::path folder = tool_directory_ / name;
    const fs::path away = tool_directory_ / (name + "_away");
    // The run is started by its folder's path, here a link to the folder it locks.
    const fs::path locked = row.change == Change::kLinkRePointed ? away : folder;
    InstallInto(locked);
    if (row.change == Change::kLinkRePointed) fs::create_directory_symlink(away, folder);
    const std::vector<std::string> installed = {"Firmware_Gerado.s", "Process_Log_File.txt",
                                                tool_.filename().string()};
    const ProcessOptions options = TracedRunOptions(work_directory_.path());
    StalledRun stalled("flock", 1, work_directory_ / (name + ".trace"), folder / tool_.filename(),
                       {Image(), "1234", "400"}, options);
    ASSERT_NE(stalled.Stopped(), 0);
    ASSERT_TRUE(SomeRunHoldsTheInstallation(locked));
    ProcessResult fresh;
    switch (row.change) {
      case Change::kMoved:
        fs::rename(folder, away);
        break;
      case Change::kMovedAndReplaced:
        fs::rename(folder, away);
        InstallInto(folder);
        fresh = Run({Image(), "5678", "300"});
        break;
      case Change::kLinkRePointed: {
        const fs::path fresh_folder = tool_directory_ / (name + "_fresh");
        InstallInto(fresh_folder);
        fs::remove(folder);
        fs::create_directory_symlink(fresh_folder, folder);
        installation_ = folder;
        tool_ = folder / tool_.filename();
        fresh = Run({Image(), "5678", "300"});
        break;
      }
    }
    const ProcessResult& first = stalled.Finish();
    EXPECT_EQ(first.exit_code, 1);
    ExpectErrorLines(first, {},
                     {folder.string() + "/: the installation was moved or replaced "
                                        "during the run"});
    if (row.change == Change::kMoved) {
      EXPECT_FALSE(fs::exists(folder));
    } else {
      EXPECT_EQ(fresh.exit_code, 0) << fresh.standard_error;
      ExpectReport(fresh, {"OK"});
      ExpectPersonalised("5678", "2C01");
      EXPECT_EQ(Names(folder), installed);
    }
    installation_ = away;
    ExpectReport(first, {"ERRO", kOutputNotWritable});
    EXPECT_EQ(Names(away),
              (std::vector<std::string>{"Process_Log_File.txt", tool_.filename().string()}));
  }
}

// The run's readlink calls up to the one that finds its executable, the last
// before it opens its folder (the C library's start-up may make others), as a
// traced run of a copy in a folder of its own shows them; 0 for none.
int ReadlinksUntilTheExecutableIsFound(const fs::path& folder, const fs::path& image,
                                       const ProcessOptions& options) {
  fs::create_directories(folder);
  const fs::path tool = folder / ToolExecutable().filename();
  fs::copy_file(ToolExecutable(), tool);
  const fs::path trace = folder / "counted.trace";
  RunProcess({"/usr/bin/strace", "-f", "-o", trace, "-e", "trace=readlink,openat", tool, image,
              "1234", "400"},
             options);
  const std::string opened = "openat(AT_FDCWD, \"" + folder.string() + "/\"";
  int readlinks = 0;
  for (const std::string& line : Split(ReadBytes(trace), "\n")) {
    if (line.find(opened) != std::string::npos) return readlinks;
    if (line.find(" readlink(") != std::string::npos) ++readlinks;
  }
  return 0;
}

// A run stalled after it found its executable, before it opens the folder
// (stopped as the executable's path is read), while that folder is moved away
// and a fresh installation unpacked at its path: the folder it then opens
// holds another executable. It touches neither installation and fails; the
// fresh installation's run keeps its output and log.
TEST_F(FaultTest, ARunStalledBeforeItOpensItsFolderLeavesAReplacementAlone) {
  if (!fs::exists("/usr/bin/strace")) return SkipOrFail("strace is not installed");
  const fs::path folder = tool_directory_ / "replaced";
  const fs::path moved = tool_directory_ / "replaced_away";
  InstallInto(folder);
  const ProcessOptions options = TracedRunOptions(work_directory_.path());
  // A name as long as the folder's: the path's length may change the calls.
  const int readlinks =
      ReadlinksUntilTheExecutableIsFound(tool_directory_ / "counted_", Image(), options);
  ASSERT_GT(readlinks, 0) << "no trace shows the run finding its executable";
  StalledRun stalled("readlink", readlinks, work_directory_ / "stalled.trace", tool_,
                     {Image(), "1234", "400"}, options);
  const pid_t stopped = stalled.Stopped();
  ASSERT_NE(stopped, 0);
  ASSERT_FALSE(SomeProcessHasOpen(stopped, folder)) << "the folder was opened before the stop";
  fs::rename(folder, moved);
  InstallInto(folder);
  const ProcessResult fresh = Run({Image(), "5678", "300"});
  ExpectRefusedAsReplaced(stalled.Finish());
  EXPECT_EQ(fresh.exit_code, 0) << fresh.standard_error;
  ExpectReport(fresh, {"OK"});
  ExpectPersonalised("5678", "2C01");
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"Firmware_Gerado.s", "Process_Log_File.txt",
                                                     tool_.filename().string()}));
  EXPECT_EQ(Names(moved), std::vector<std::string>{tool_.filename().string()});
}

// A run started through a link, stopped as it starts (after its first call,
// before any of its own code), while the link comes to lead to another
// installation: a link to the folder re-pointed, or the folder a link to the
// executable file leads to moved away and a fresh one unpacked in its place.
// The file the link leads to is another's, and the run touches neither
// installation.
TEST_F(FaultTest, ARunWhoseLinkLeadsElsewhereAsItStartsTouchesNeitherInstallation) {
  if (!fs::exists("/usr/bin/strace")) return SkipOrFail("strace is not installed");
  enum class Link { kToTheFolder, kToTheFile };
  const struct {
    const char* name;
    Link link;
  } rows[] = {{"link_to_the_folder_re_pointed", Link::kToTheFolder},
              {"link_to_the_file_its_folder_replaced", Link::kToTheFile}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = row.name;
    const fs::path link = tool_directory_ / (name + "_link");
    const fs::path first = tool_directory_ / (name + "_first");
    const fs::path fresh = tool_directory_ / (name + "_fresh");
    InstallInto(first);
    if (row.link == Link::kToTheFolder) {
      fs::create_directory_symlink(first, link);
    } else {
      fs::create_symlink(tool_, link);
    }
    const ProcessOptions options = TracedRunOptions(work_directory_.path());
    StalledRun stalled("brk", 1, work_directory_ / (name + ".trace"),
                       row.link == Link::kToTheFolder ? link / tool_.filename() : link,
                       {Image(), "1234", "400"}, options);
    ASSERT_NE(stalled.Stopped(), 0);
    // The other installation, with a run of its own, where the link now leads.
    const fs::path other = row.link == Link::kToTheFolder ? fresh : first;
    if (row.link == Link::kToTheFolder) {
      fs::remove(link);
      fs::create_directory_symlink(fresh, link);
    } else {
      fs::rename(first, tool_directory_ / (name + "_away"));
    }
    InstallInto(other);
    ASSERT_EQ(Run({Image(), "5678", "300"}).exit_code, 0);
    const std::string other_log = ReadBytes(Log());
    ExpectRefusedAsReplaced(stalled.Finish());
    const fs::path left =
        row.link == Link::kToTheFolder ? first : tool_directory_ / (name + "_away");
    EXPECT_EQ(Names(left), std::vector<std::string>{tool_.filename().string()});
    ExpectPersonalised("5678", "2C01");
    EXPECT_EQ(ReadBytes(Log()), other_log);
  }
}

// The folder is the one of the file the exec named, whatever the command's
// argv[0] says and whatever else PATH holds: a hard link to the executable in
// another folder gets nothing, named by argv[0], found first in PATH, or in
// PATH while the exec named the file by a bare name in its working directory.
// A link to the executable file itself leads to the file's own folder.
TEST_F(FaultTest, TheFolderIsTheExecutedFilesWhateverArgv0Says) {
  if (!fs::exists("/bin/bash")) return SkipOrFail("bash is not installed");
  const fs::path other = tool_directory_ / "other";
  fs::create_directory(other);
  const fs::path hard_link = other / tool_.filename();
  fs::create_hard_link(tool_, hard_link);
  const fs::path file_link = work_directory_ / "tarvex";
  fs::create_symlink(tool_, file_link);
  const std::string exec_as = R"(exec -a "$1" "$0" "${@:2}")";
  const struct {
    const char* name;
    std::vector<fs::path> command;
    fs::path working_directory;
  } rows[] = {
      {"another_folders_hard_link_as_argv0",
       {"/bin/bash", "-c", exec_as, tool_, hard_link},
       work_directory_.path()},
      {"bare_name_found_there_in_path",
       {"/bin/bash", "-c", exec_as, tool_, tool_.filename()},
       work_directory_.path()},
      // execve of a bare name takes it in the working directory, not in PATH.
      {"bare_name_in_the_working_directory", {tool_.filename()}, installation_},
      {"link_to_the_executable_file", {file_link}, work_directory_.path()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(Output());
    ProcessOptions options;
    options.working_directory = row.working_directory;
    options.environment = {{"PATH", other.string() + ":/usr/bin:/bin"}};
    std::vector<fs::path> command = row.command;
    for (const char* argument : {"1234", "400"}) command.emplace_back(argument);
    command.insert(command.end() - 2, Image());
    const ProcessResult result = RunProcess(command, options);
    EXPECT_EQ(result.exit_code, 0) << result.standard_error;
    ExpectReport(result, {"OK"});
    ExpectPersonalised("1234", "9001");
    EXPECT_EQ(Names(other), std::vector<std::string>{tool_.filename().string()});
  }
}

// A lock call the system refuses (ENOLCK, injected) is a run that cannot hold
// the installation: it removes nothing, saves nothing and says so on the
// console, and standard error gives the system's reason with the folder.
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
  ExpectConsoleReport(result, {"ERRO", kStaleOutputUndeletable});
  ExpectErrorLines(result, {{installation_ / "", "flock: No locks available"}});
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
    // Appended to a string of its own: GCC 12 warns on "<" + a temporary (-Wrestrict).
    const std::string folder_name =
        std::string("<").append(installation_.string()).append(">) = 0");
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

// A console that takes no report (standard output is /dev/full) fails the run,
// which takes its output and log with it; standard error says why.
TEST_F(FaultTest, AConsoleThatRefusesTheReportSaysWhyOnStandardError) {
  ProcessOptions options;
  options.working_directory = work_directory_.path();
  const ProcessResult result = RunProcess(
      {"/bin/sh", "-c", R"(exec "$0" "$@" >/dev/full)", tool_, Image(), "1234", "400"}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.standard_error, "standard output: write: No space left on device\n");
  EXPECT_FALSE(fs::exists(Output()));
  EXPECT_FALSE(fs::exists(Log()));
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
    const ProcessResult result = RunInMountNamespace(
        script, {"sh", folder, ToolExecutable(), Image(), c.serial, c.console}, options);
    if (result.exit_code == 125) {
      return SkipOrFail("no loop-mounted ext4 here: " + result.standard_error);
    }
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(ReadBytes(folder / "names"), c.names);
    EXPECT_EQ(Split(ReadBytes(folder / "log"), "\r\n").front(), c.log);
  }
}

}  // namespace
}  // namespace tarvex::testing
