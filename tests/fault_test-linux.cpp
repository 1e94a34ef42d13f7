// Runs the built tool against what a station meets on Linux: pipes and devices
// for an image, huge files, a file-size limit, a read-only installation, a
// closed console, paths at and past PATH_MAX, symbolic links, the user's
// locale; and what takes more staging: no /proc, a full file system and a
// power cut in a mount namespace of their own (a tmpfs, a loop-mounted ext4),
// and runs killed, stalled or refused a lock by strace's injected faults.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "end_to_end_fixture.h"
#include "platform.h"

namespace tarvex::testing {
namespace {

using FaultTest = EndToEnd;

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

// What a run that reads no image reads all the same (the locale's files, a
// sanitizer's own), far below a first chunk of an image.
constexpr std::uint64_t kReadWithoutAnImage = std::uint64_t{256} << 10;

// Never read: /dev/zero would give bytes without end. A blocking open of the
// fifo, which has no writer, would never return, and the test's time-out tells.
TEST_F(FaultTest, ImageThatIsNotARegularFileIsRefusedUnread) {
  const fs::path fifo = work_directory_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path cases[] = {fifo, "/dev/zero", "/dev/null", work_directory_.path()};
  for (const fs::path& image : cases) {
    SCOPED_TRACE(image);
    const ProcessResult result = Run({image, "1234", "400"});
    ExpectFailure(result, kImageNotAccessible);
    EXPECT_EQ(result.standard_error, image.string() + ": stat: not a regular file\n");
    ASSERT_TRUE(result.bytes_read) << "the kernel counts no bytes read";
    EXPECT_LT(*result.bytes_read, kReadWithoutAnImage);
  }
}

// An image the run may not read: its report says only that it is not
// accessible, standard error why. Root runs the tool as nobody, for whom the
// mode counts, with the installation left writable to it.
TEST_F(FaultTest, ImageTheRunMayNotReadIsNotAccessibleAndStandardErrorSaysWhy) {
  fs::permissions(Image(), fs::perms::none);
  std::vector<fs::path> command{tool_, Image(), "1234", "400"};
  if (IsRoot()) {
    fs::permissions(installation_, fs::perms::all, fs::perm_options::add);
    fs::permissions(work_directory_.path(), fs::perms::all, fs::perm_options::add);
    command = AsNobody(command);
  }
  ProcessOptions options;
  options.working_directory = work_directory_.path();
  const ProcessResult result = RunProcess(command, options);
  ExpectFailure(result, kImageNotAccessible);
  ExpectErrorLines(result, {{Image(), "open: Permission denied"}});
}

TEST_F(FaultTest, HugeSparseImageIsRefusedUnread) {
  const fs::path image = work_directory_ / "huge.s";
  { std::ofstream create(image); }
  fs::resize_file(image, std::uint64_t{8} << 30);  // 8 GiB of holes, no disk used
  const ProcessResult result = Run({image, "1234", "400"});
  ExpectFailure(result, kImageCorrupt);
  ASSERT_TRUE(result.bytes_read) << "the kernel counts no bytes read";
  EXPECT_LT(*result.bytes_read, kReadWithoutAnImage);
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
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (IsRoot()) command = AsNobody(command);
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
  ExpectConsoleReport(result, {"ERRO", kStaleOutputUndeletable});
  // The folder refused the removal, and then the log: the system says why.
  ExpectErrorLines(result,
                   {{Output(), "unlink: Permission denied"}, {Log(), "create: Permission denied"}},
                   {kLogNotWritable});
  EXPECT_EQ(ReadBytes(Output()), "from an earlier run");
  EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(ReadOnlyInstallation, WrongArgumentCountStillWinsOverTheStaleOutput) {
  WriteBytes(Output(), "from an earlier run");
  const ProcessResult result = RunWithoutWriteAccess({Image(), "1234"});
  EXPECT_EQ(result.exit_code, 1);
  ExpectConsoleReport(result, {"ERRO", kWrongArgumentCount});
}

// Installed where the log's path takes all of PATH_MAX but its terminating
// null, and one character more, every name the run saves, temporary ones
// included, is still saved: the run reaches them by their names in the folder
// it opened, never by their paths.
TEST_F(FaultTest, InstallationPathAtTheLimit) {
  struct Case {
    const char* name;
    std::size_t log_path_length;
  } cases[] = {
      {"longest_that_fits", PATH_MAX - 1},
      {"one_past", PATH_MAX},
  };
  const std::size_t log_name = std::string("/Process_Log_File.txt").size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallInto(PathOfLength(tool_directory_ / c.name, c.log_path_length - log_name));
    ASSERT_EQ(Log().string().size(), c.log_path_length);
    const ProcessResult result = Run({Image(), "1234", "400"});
    EXPECT_EQ(result.exit_code, 0) << result.standard_error;
    // The test itself cannot read a log path of PATH_MAX: the log is the third entry.
    ExpectConsoleReport(result, {"OK"});
    ExpectPersonalised("1234", "9001");
    EXPECT_EQ(EntryCount(installation_), 3u);
  }
}

// Past PATH_MAX no absolute name of the installation works, but the names
// relative to the working directory the tool was started in still do, a bare
// one (which an exec takes in the working directory) too.
TEST_F(FaultTest, InstallationDeeperThanPathMaxWorksByRelativeNames) {
  for (const char* command : {"./Tarvex_ZUT_KIMU", "Tarvex_ZUT_KIMU"}) {
    SCOPED_TRACE(command);
    const fs::path parent = tool_directory_ / (command[0] == '.' ? "relative" : "bare");
    fs::create_directory(parent);
    DeepDirectory deep(parent, 25);
    ASSERT_GT(deep.path().string().size(), std::size_t{PATH_MAX});
    deep.Write("Tarvex_ZUT_KIMU", ReadBytes(ToolExecutable()), 0755);
    deep.Write("release.s", release_, 0644);
    ProcessOptions options;
    options.working_directory = deep.path();
    const ProcessResult result = RunProcess({command, "release.s", "1234", "400"}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 0) << result.standard_error;
    std::string log;
    ExpectConsoleReport(result, {"OK"}, log);
    EXPECT_TRUE(deep.Holds("Firmware_Gerado.s"));
    EXPECT_TRUE(deep.Holds("Process_Log_File.txt"));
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

// A umask that leaves the owner no reading of a new file (0477) still gives
// the replaced log's mode: the mode goes on the handle the save wrote, never on
// a second opening of the new file, which that umask would refuse. Root runs
// the tool as nobody, for whom the mode counts.
TEST_F(FaultTest, ReplacedLogKeepsItsModeUnderAUmaskThatLeavesNoReading) {
  WriteBytes(Log(), "an earlier report\r\n");
  ASSERT_EQ(::chmod(Log().c_str(), 0664), 0);
  std::vector<fs::path> command{tool_, Image(), "1234", "400"};
  if (IsRoot()) {
    fs::permissions(installation_, fs::perms::all, fs::perm_options::add);
    fs::permissions(work_directory_.path(), fs::perms::all, fs::perm_options::add);
    ASSERT_EQ(::chown(Log().c_str(), 65534, 65534), 0);
    command = AsNobody(command);
  }
  ProcessOptions options;
  options.working_directory = work_directory_.path();
  options.umask = 0477;
  const ProcessResult result = RunProcess(command, options);
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  ExpectReport(result, {"OK"});
  struct stat status {};
  ASSERT_EQ(::lstat(Log().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0664u);
}

bool LocaleIsInstalled(const char* name) {
  const std::string current = std::setlocale(LC_ALL, nullptr);
  const bool installed = std::setlocale(LC_ALL, name) != nullptr;
  std::setlocale(LC_ALL, current.c_str());
  return installed;
}

// The date line shows the date and time as the user's locale writes them, in
// the user's time zone: the same as date(1) shows them for some second between
// the clock's readings before and after the run. The zone is thirteen hours
// from UTC, on the side that gives another date than UTC's. en_US's time names
// its 12-hour format (%r), th_TH's date an era's year (%Ey).
TEST_F(FaultTest, DateAndTimeFollowTheUsersLocaleAndTimeZone) {
  const char* locales[] = {"pt_BR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "th_TH.UTF-8", "C"};
  for (const char* locale : locales) {
    if (!LocaleIsInstalled(locale)) {
      return SkipOrFail(std::string(locale) + " is not installed", "TARVEX_REQUIRE_LOCALES");
    }
  }
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // POSIX counts the offset westwards: "<-13>13" is thirteen hours behind UTC.
  const char* time_zone = utc.tm_hour < 12 ? "<-13>13" : "<+13>-13";
  for (const char* locale : locales) {
    SCOPED_TRACE(locale);
    ProcessOptions options;
    options.working_directory = work_directory_.path();
    options.environment = {{"LC_ALL", locale}, {"TZ", time_zone}};
    const std::time_t before = std::time(nullptr);
    const ProcessResult result = Run({Image(), "1234", "400"}, options);
    const std::time_t after = std::time(nullptr);
    ExpectReport(result, {"OK"});
    ExpectDateLineAmong(
        Split(result.standard_output, "<br>")[1],
        DatesAndTimesBetween(options, before, after, [](const std::string& text) { return text; }));
  }
}

// The date's characters are read in the locale's own code set, whatever its
// name says: Japanese in UTF-8, in EUC-JP, or in UTF-8 under a name without
// ".UTF-8", gives the digits and "?" for each character Windows-1252 lacks,
// never the bytes of another encoding. date(1) in ja_JP.UTF-8 tells what is
// expected.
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
  for (const char* locale : locales) {
    SCOPED_TRACE(locale);
    ProcessOptions options;
    options.working_directory = work_directory_.path();
    options.environment = {{"LC_ALL", locale}};
    ProcessOptions utf8 = options;
    utf8.environment = {{"LC_ALL", "ja_JP.UTF-8"}};
    const std::time_t before = std::time(nullptr);
    const ProcessResult result = Run({Image(), "1234", "400"}, options);
    const std::time_t after = std::time(nullptr);
    const DatesAndTimes readings = DatesAndTimesBetween(utf8, before, after, as_report);
    ASSERT_FALSE(readings.dates.empty());
    ASSERT_NE(readings.dates.begin()->find('?'), std::string::npos) << *readings.dates.begin();
    ExpectReport(result, {"OK"});
    ExpectDateLineAmong(Split(result.standard_output, "<br>")[1], readings);
  }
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

// Under valgrind (as under qemu-user) the kernel's running executable is the
// emulator's: the run's folder is still the one of the file its exec named.
TEST_F(FaultTest, ARunUnderValgrindPersonalisesInItsOwnFolder) {
  if (!fs::exists("/usr/bin/valgrind")) return SkipOrFail("valgrind is not installed");
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime does not run under valgrind";
  ProcessOptions options;
  options.working_directory = work_directory_.path();
  const ProcessResult result =
      RunProcess({"/usr/bin/valgrind", "-q", tool_, Image(), "1234", "400"}, options);
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  ExpectReport(result, {"OK"});
  ExpectPersonalised("1234", "9001");
  EXPECT_EQ(EntryCount(work_directory_.path()), 1u) << "only the image";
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
// next run removes it.
TEST_F(FaultTest, LeftoverOfAKilledRunIsRemoved) {
  if (!fs::exists("/usr/bin/strace")) return SkipOrFail("strace is not installed");
  ProcessOptions options;
  options.working_directory = work_directory_.path();
  // The first rename is the output's: the run is killed before it.
  const ProcessResult killed =
      RunProcess({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e",
                  "inject=rename,renameat,renameat2:signal=SIGKILL", tool_, Image(), "1234", "400"},
                 options);
  EXPECT_EQ(killed.signal, SIGKILL) << killed.standard_error;
  std::vector<std::string> names = Names(installation_);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], tool_.filename());
  EXPECT_TRUE(std::regex_match(names[1], std::regex("~[0-9A-F]{8}00\\.tmp"))) << names[1];

  const ProcessResult result = Run({Image(), "1234", "400"});
  EXPECT_EQ(result.exit_code, 0);
  ExpectReport(result, {"OK"});
  ExpectPersonalised("1234", "9001");
  EXPECT_EQ(
      Names(installation_),
      (std::vector<std::string>{"Firmware_Gerado.s", "Process_Log_File.txt", tool_.filename()}));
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

// A run started by execveat of its folder's descriptor, which it keeps open: the
// kernel names its file /dev/fd/N/Tarvex_ZUT_KIMU, a path through the run's own
// descriptor, which leads to the folder wherever the folder is moved. The run
// takes the running file's path instead: it names the real folder, and fails
// when that folder is moved away while it waits for the lock, its output gone
// and its log in the folder it holds.
TEST_F(FaultTest, ARunStartedByItsFoldersDescriptorNamesTheFolderAndFailsWhenItMoves) {
  InstallInto(tool_directory_ / "by_descriptor");
  const fs::path away = tool_directory_ / "by_descriptor_away";
  std::unique_ptr<Installation> held =
      platform::RealSystem().OpenInstallation(installation_.u16string());
  ASSERT_TRUE(held);
  ProcessOptions options;
  options.by_folder_descriptor = true;
  ProcessResult result;
  std::thread run([&] { result = Run({Image(), "1234", "400"}, options); });
  const bool waited = SomeRunWaitsForTheInstallation(installation_);
  fs::rename(installation_, away);
  held.reset();
  run.join();
  ASSERT_TRUE(waited);
  EXPECT_EQ(result.exit_code, 1);
  ExpectErrorLines(result, {},
                   {installation_.string() + "/: the installation was moved or replaced "
                                             "during the run"});
  installation_ = away;
  ExpectReport(result, {"ERRO", kOutputNotWritable});
  EXPECT_FALSE(fs::exists(Output()));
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
