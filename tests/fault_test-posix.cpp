// Runs the built tool against what a station meets on any POSIX system: pipes
// and devices for an image, huge files, a file-size limit, a read-only
// installation, a closed console, paths at and past PATH_MAX, symbolic links,
// the user's locale. What only Linux can stage is in fault_test-linux.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "end_to_end_fixture.h"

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
// from UTC, on the side that gives another date than UTC's.
TEST_F(FaultTest, DateAndTimeFollowTheUsersLocaleAndTimeZone) {
  const char* locales[] = {"pt_BR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "C"};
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

}  // namespace
}  // namespace tarvex::testing
