// Runs the built tool against what a station meets on Windows: devices and pipes
// for an image and a stale output that may not be deleted.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "end_to_end_fixture.h"
#include "platform.h"
#include "text.h"

namespace tarvex::testing {
namespace {

using FaultTest = EndToEnd;

TEST_F(FaultTest, DeviceAsImageIsRefused) {
  ExpectFailure(Run({"NUL", "1234", "400"}), kImageNotAccessible);
}

// Devices and pipes by every spelling that reaches them are refused by name,
// before anything is opened; files whose names merely look like them are not.
TEST_F(FaultTest, DevicesAndPipesAreRefusedByName) {
  const std::wstring image = Image().wstring();
  const struct {
    const char* name;
    std::wstring path;
  } refused[] = {
      {"serial port", L"COM1"},
      {"auxiliary device, lower case", L"aux"},
      {"printer port", L"LPT1"},
      {"null device", L"NUL"},
      {"console with an extension", L"con.txt"},
      {"serial port in a folder, with an extension", L"C:\\x\\COM1.s"},
      {"serial port before spaces and an extension", L"COM9 .s"},
      {"serial port with a colon", L"Com2:"},
      {"superscript serial port", L"COM\u00B9"},
      {"console output", L"CONOUT$"},
      {"device namespace", L"\\\\.\\COM1"},
      {"device namespace with slashes", L"//./COM1"},
      {"local pipe", L"\\\\.\\pipe\\x"},
      {"pipe on a server", L"\\\\localhost\\pipe\\x"},
      {"pipe through the long-path prefix", L"\\\\?\\pipe\\x"},
      {"pipe through a long-path share", L"\\\\?\\UNC\\localhost\\PIPE\\x"},
      {"pipe after a doubled separator", L"\\\\localhost\\\\pipe\\pp"},
      {"mailslot on a server", L"\\\\localhost\\mailslot\\mm"},
      {"mailslot on every server of the domain", L"\\\\*\\mailslot\\mm"},
      {"mailslot through a long-path share", L"\\\\?\\UNC\\*\\mailslot\\mm"},
      {"the release through the device namespace", L"\\\\.\\" + image},
      {"the object namespace", L"\\\\?\\GLOBALROOT\\Device\\Null"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    const ProcessResult result = Run({row.path, "1234", "400"});
    ExpectFailure(result, kImageNotAccessible);
    // Refused by its name, before any opening: the reason is the tool's own,
    // not a failure of the system's (which a name Wine cannot open would give).
    const std::vector<std::string> lines = Split(result.standard_error, kLineEnd);
    ASSERT_EQ(lines.size(), 2u) << result.standard_error;
    EXPECT_TRUE(lines[0].ends_with(": a device or a pipe")) << lines[0];
  }
  const struct {
    const char* name;
    std::wstring path;
  } accepted[] = {
      {"serial port's name with two digits", L"COM10.s"},
      {"console's name as a prefix", L"console.s"},
      {"long-path prefix", L"\\\\?\\" + image},
  };
  for (const auto& row : accepted) {
    SCOPED_TRACE(row.name);
    if (row.path.find(L'\\') == std::wstring::npos)
      fs::copy_file(Image(), work_directory_ / row.path);
    const ProcessResult result = Run({row.path, "1234", "400"});
    EXPECT_EQ(result.exit_code, 0);
    ExpectReport(result, {"OK"});
    ExpectPersonalised("1234", "9001");
  }
}

// A pipe's server would see a client connect; the tool never becomes one.
TEST_F(FaultTest, APipeAsImageIsNeverConnectedTo) {
  const std::wstring name = L"\\\\.\\pipe\\tarvex-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  ExpectFailure(Run({name, "1234", "400"}), kImageNotAccessible);
  // Still waiting for its first client: a client that came and went would read
  // ERROR_NO_DATA, one still there ERROR_PIPE_CONNECTED.
  EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
  CloseHandle(pipe);
}

// A log viewer holds the earlier run's log open without sharing its deletion,
// so the log can be neither replaced nor removed. Where the viewer shares
// writing, the log is rewritten in place with this run's report; where it also
// maps the log, which then cannot be shortened, what is left of the earlier
// report after this one is blanked with spaces. Where the viewer shares less,
// or the log has a second name that could be another file's, the earlier log
// stays, and the console and the exit code tell.
TEST_F(FaultTest, ALogHeldOpenTellsThisRunsResultWhereItCanBeWritten) {
  // Each refusal is told on standard error with the system's reason: the
  // log's replacement, its removal, and where it is not rewritten its opening.
  const struct {
    const char* name;
    DWORD sharing;
    bool mapped;
    bool hard_linked;
    const char* earlier_timer;    // "400": an OK log; "600": a longer ERRO log
    std::size_t earlier_padding;  // bytes after the earlier report
    const char* serial;
    std::vector<std::string> status;
    bool rewritten;
  } cases[] = {
      {"values refused, viewer shares writing",
       FILE_SHARE_READ | FILE_SHARE_WRITE,
       false,
       false,
       "400",
       0,
       "1000",
       {"ERRO", kInvalidSerial},
       true},
      {"values good, viewer shares writing",
       FILE_SHARE_READ | FILE_SHARE_WRITE,
       false,
       false,
       "400",
       0,
       "1234",
       {"ERRO", kLogNotWritable},
       true},
      {"values refused, viewer shares reading only",
       FILE_SHARE_READ,
       false,
       false,
       "400",
       0,
       "1000",
       {"ERRO", kInvalidSerial},
       false},
      {"values refused, viewer maps the log",
       FILE_SHARE_READ | FILE_SHARE_WRITE,
       true,
       false,
       "400",
       0,
       "1000",
       {"ERRO", kInvalidSerial},
       true},
      {"values good, viewer maps the log",
       FILE_SHARE_READ | FILE_SHARE_WRITE,
       true,
       false,
       "400",
       0,
       "1234",
       {"ERRO", kLogNotWritable},
       true},
      {"viewer maps a longer earlier log",
       FILE_SHARE_READ | FILE_SHARE_WRITE,
       true,
       false,
       "600",
       0,
       "1000",
       {"ERRO", kInvalidSerial},
       true},
      // Blanked a chunk at a time: the whole old length, not the first chunk.
      {"viewer maps an earlier log of several megabytes",
       FILE_SHARE_READ | FILE_SHARE_WRITE,
       true,
       false,
       "400",
       3 << 20,
       "1000",
       {"ERRO", kInvalidSerial},
       true},
      {"values refused, log with a second name",
       FILE_SHARE_READ | FILE_SHARE_WRITE,
       false,
       true,
       "400",
       0,
       "1000",
       {"ERRO", kInvalidSerial},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Log());
    const fs::path second_name = work_directory_ / "second-name.txt";
    fs::remove(second_name);
    ASSERT_EQ(Run({Image(), "1234", c.earlier_timer}).exit_code,
              std::string(c.earlier_timer) == "400" ? 0 : 1);
    if (c.earlier_padding > 0) {
      std::ofstream(Log(), std::ios::binary | std::ios::app) << std::string(c.earlier_padding, 'X');
    }
    const std::string earlier = ReadBytes(Log());
    if (c.hard_linked) {
      ASSERT_TRUE(CreateHardLinkW(second_name.c_str(), Log().c_str(), nullptr));
    }
    const HANDLE viewer = CreateFileW(Log().c_str(), GENERIC_READ, c.sharing, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    HANDLE mapping = nullptr;
    const void* view = nullptr;
    if (c.mapped) {
      mapping = CreateFileMappingW(viewer, nullptr, PAGE_READONLY, 0, 0, nullptr);
      ASSERT_NE(mapping, nullptr);
      view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      ASSERT_NE(view, nullptr);
    }
    const ProcessResult result = Run({Image(), c.serial, "400"});
    if (view != nullptr) UnmapViewOfFile(view);
    if (mapping != nullptr) CloseHandle(mapping);
    CloseHandle(viewer);
    EXPECT_EQ(result.exit_code, 1);
    std::string log;
    ExpectConsoleReport(result, c.status, log);
    std::vector<Reason> reasons(2, Reason{Log(), ""});
    // The hard link's refusal is the tool's own; the others are the system's.
    if (!c.rewritten) {
      reasons.push_back(
          {Log(), c.hard_linked ? "not emptied: it has a second name (a hard link)" : ""});
    }
    ExpectErrorLines(result, reasons, {kLogNotWritable});
    // A mapped log keeps its length: the rest of the earlier report is spaces.
    if (c.mapped && earlier.size() > log.size()) log.append(earlier.size() - log.size(), ' ');
    EXPECT_EQ(ReadBytes(Log()), c.rewritten ? log : earlier);
    if (c.hard_linked) {
      EXPECT_EQ(ReadBytes(second_name), earlier);
    }
    EXPECT_FALSE(fs::exists(Output()));
  }
}

// The installation's lock, held as a run holds it, so that the runs started
// meanwhile wait; released and closed when it goes.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& folder) {
    const std::u16string name = platform::InstallationLockName(folder.u16string());
    mutex_ = CreateMutexW(nullptr, FALSE, std::wstring(name.begin(), name.end()).c_str());
    // A mutex another process already has is held only once waited for.
    if (mutex_ != nullptr) {
      const DWORD waited = WaitForSingleObject(mutex_, 0);
      held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
  }
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }
  void Release() {
    if (held_) ReleaseMutex(mutex_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
    held_ = false;
    mutex_ = nullptr;
  }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

// A run holds the installation folder from the moment it opens it, before it
// waits for another's lock: while it waits, the folder cannot be moved away,
// so no fresh installation unpacked at its path gets the waiting run's files.
// The lock alone, held here by its mutex, keeps nothing from moving it.
TEST_F(FaultTest, AFolderARunWaitsOnCannotBeMovedAway) {
  InstallInto(tool_directory_ / "installation");
  const fs::path moved = tool_directory_ / "moved";
  HeldLock lock(installation_);
  ASSERT_TRUE(lock.held());
  fs::rename(installation_, moved);
  fs::rename(moved, installation_);

  ProcessResult result;
  std::thread run([&] { result = Run({Image(), "1234", "400"}); });
  // The run opens the folder, then the lock's mutex, and waits for it.
  const bool waiting = SomeRunWaitsForTheInstallation(installation_);
  std::error_code refused;
  fs::rename(installation_, moved, refused);
  lock.Release();
  run.join();
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(refused) << "the folder was moved away while a run waited on it";
  EXPECT_EQ(result.exit_code, 0);
  ExpectReport(result, {"OK"});
  ExpectPersonalised("1234", "9001");
  EXPECT_FALSE(fs::exists(moved));
}

// The Unix path Wine gives a Windows one; nothing outside Wine.
std::optional<std::wstring> UnixPath(const fs::path& path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* const name = unix_name != nullptr ? unix_name(path.c_str()) : nullptr;
  if (name == nullptr) return std::nullopt;
  const int length = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  std::wstring wide(length > 0 ? length : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), static_cast<int>(wide.size()));
  HeapFree(GetProcessHeap(), 0, name);
  if (length <= 0) return std::nullopt;
  wide.pop_back();
  return wide;
}

// Starts the program with the command line and returns once done() holds; false
// where it cannot be started or done() does not come to hold within seconds.
// The effect is watched, not the process: Wine gives a Unix program's process
// no handle to wait for.
bool StartAndWatch(const std::wstring& program, std::wstring command,
                   const std::function<bool()>& done) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int poll = 0; poll < 2000; ++poll) {
    if (done()) return true;
    Sleep(10);
  }
  return false;
}

// Runs the Unix program with the arguments under Wine, whose CreateSymbolicLinkW
// and mklink make nothing, and the cmd.exe command elsewhere, as StartAndWatch
// does. Wine splits a Unix program's command line as Windows splits one.
bool Change(const char* unix_program, const std::optional<std::wstring>& unix_arguments,
            const std::wstring& cmd_command, const std::function<bool()>& done) {
  using DosName = WCHAR*(CDECL*)(LPCSTR);
  const auto dos_name = reinterpret_cast<DosName>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (dos_name == nullptr) {
    wchar_t system[MAX_PATH];
    if (GetSystemDirectoryW(system, MAX_PATH) == 0) return false;
    return StartAndWatch(std::wstring(system) + L"\\cmd.exe", L"cmd /c " + cmd_command, done);
  }
  WCHAR* const program = unix_arguments ? dos_name(unix_program) : nullptr;
  if (program == nullptr) return false;
  const std::wstring path = program;
  HeapFree(GetProcessHeap(), 0, program);
  return StartAndWatch(path, L"unix " + *unix_arguments, done);
}

// Points the link at the target, a folder beside it: a symbolic link made by
// ln -sfn under Wine, a junction elsewhere, which any user may make.
bool PointLinkAt(const fs::path& link, const std::wstring& target) {
  const std::optional<std::wstring> unix_link = UnixPath(link);
  const fs::path full_target = link.parent_path() / target;
  return Change(
      "/bin/ln",
      unix_link ? std::optional(L"-sfn \"" + target + L"\" \"" + *unix_link + L"\"") : std::nullopt,
      L"rmdir \"" + link.wstring() + L"\" 2>nul & mklink /J \"" + link.wstring() + L"\" \"" +
          full_target.wstring() + L"\"",
      [&] {
        std::error_code unreadable;
        return fs::equivalent(link, full_target, unreadable);
      });
}

// Removes the link itself, which the test folder's removal would follow into
// its target's files.
bool RemoveLink(const fs::path& link) {
  const std::optional<std::wstring> unix_link = UnixPath(link);
  return Change("/bin/rm", unix_link ? std::optional(L"-f \"" + *unix_link + L"\"") : std::nullopt,
                L"rmdir \"" + link.wstring() + L"\"", [&] {
                  std::error_code unreadable;
                  return !fs::exists(fs::symlink_status(link, unreadable));
                });
}

// A run reaches its folder's names by the folder's own path, read as it opened
// it, not by the links on the path it was given: a link re-pointed at a fresh
// installation while the run waits for its lock leaves the run in the folder it
// opened, and the fresh installation's run keeps its own files. The run's output,
// out of its caller's reach at the link, goes, and its log there says ERRO.
TEST_F(FaultTest, ALinkOnARunsPathRePointedKeepsTheRunInTheFolderItOpenedAndFailsIt) {
  const fs::path link = tool_directory_ / "current";
  const fs::path first = tool_directory_ / "first";
  const fs::path second = tool_directory_ / "second";
  InstallInto(first);
  if (!PointLinkAt(link, L"first")) GTEST_SKIP() << "no link can be made here";
  const struct LinkRemoved {
    const fs::path& link;
    ~LinkRemoved() { EXPECT_TRUE(RemoveLink(link)); }
  } link_removed{link};
  tool_ = link / tool_.filename();
  HeldLock lock(link);
  ASSERT_TRUE(lock.held());
  ProcessResult stalled;
  std::thread run([&] { stalled = Run({Image(), "1234", "400"}); });
  const bool waiting = SomeRunWaitsForTheInstallation(link);
  InstallInto(second);
  const bool re_pointed = PointLinkAt(link, L"second");
  tool_ = link / tool_.filename();
  const ProcessResult fresh = Run({Image(), "5678", "300"});
  lock.Release();
  run.join();
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(re_pointed);
  EXPECT_EQ(fresh.exit_code, 0);
  ExpectReport(fresh, {"OK"});
  ExpectPersonalised("5678", "2C01");
  installation_ = first;
  EXPECT_EQ(stalled.exit_code, 1);
  ExpectReport(stalled, {"ERRO", kOutputNotWritable});
  EXPECT_NE(stalled.standard_error.find("the installation was moved or replaced during the run"),
            std::string::npos)
      << stalled.standard_error;
  EXPECT_FALSE(fs::exists(Output()));
}

// Wine started from a share names the module UNC\server\share\..., without its
// leading separators: a relative name, which once led a run to a folder of that
// name under its working directory, where it said OK. The run must fail before
// it touches anything, there or in its own folder. The share is Wine's own: a
// folder under its prefix's dosdevices\unc, which Wine serves as
// \\localhost\<share>. Outside Wine a module name on a share is absolute, and
// the test skips.
TEST_F(FaultTest, AModuleNameThatIsNotAbsoluteFailsTheRunBeforeItTouchesAnything) {
  const std::string share_name = "tarvex-" + std::to_string(GetCurrentProcessId());
  const std::wstring share = L"\\\\localhost\\" + fs::path(share_name).wstring();
  // Wine's Unix path for C:\ is <prefix>/dosdevices/c:/, and Z: is the Unix root.
  const std::optional<std::wstring> drive = UnixPath(L"C:\\");
  if (!drive) GTEST_SKIP() << "not under Wine: no share of Wine's to start the tool from";
  std::wstring shared = L"Z:" + drive->substr(0, drive->find_last_of(L'/', drive->size() - 2)) +
                        L"/unc/localhost/" + fs::path(share_name).wstring();
  std::replace(shared.begin(), shared.end(), L'/', L'\\');
  InstallInto(shared);
  const struct ShareRemoved {
    fs::path folder;
    // With the folders above it that the test made, where they are empty.
    ~ShareRemoved() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
      fs::remove(folder.parent_path(), ignored);
      fs::remove(folder.parent_path().parent_path(), ignored);
    }
  } share_removed{shared};
  WriteBytes(Log(), "an earlier report\r\n");
  const fs::path decoy = work_directory_ / "UNC" / "localhost" / share_name;
  fs::create_directories(decoy);
  tool_ = fs::path(share) / tool_.filename();
  const ProcessResult result = Run({Image(), "1234", "400"});
  EXPECT_EQ(result.exit_code, 1);
  ExpectConsoleReport(result, {"ERRO", kStaleOutputUndeletable});
  // Standard error names the folder as the module's name gave it.
  EXPECT_NE(
      result.standard_error.find("UNC\\localhost\\" + share_name + "\\: not an absolute path"),
      std::string::npos)
      << result.standard_error;
  EXPECT_TRUE(fs::is_empty(decoy));
  EXPECT_EQ(ReadBytes(Log()), "an earlier report\r\n");
  EXPECT_FALSE(fs::exists(Output()));
}

// Seconds since 1601, as the system clock counts them.
ULONGLONG SystemSeconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return ULARGE_INTEGER{{now.dwLowDateTime, now.dwHighDateTime}}.QuadPart / 10'000'000;
}

// The date is the user's short date and the time the user's time, both local,
// of some second between the clock's readings before and after the run.
TEST_F(FaultTest, DateAndTimeAreTheUsersShortDateAndTime) {
  const ULONGLONG before = SystemSeconds();
  const ProcessResult result = Run({Image(), "1234", "400"});
  const ULONGLONG after = SystemSeconds();
  ASSERT_EQ(result.exit_code, 0);
  DatesAndTimes readings;
  for (ULONGLONG second = before; second <= after; ++second) {
    ULARGE_INTEGER ticks{};
    ticks.QuadPart = second * 10'000'000;
    const FILETIME utc{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    ASSERT_TRUE(FileTimeToSystemTime(&utc, &universal));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local));
    wchar_t date[128];
    wchar_t time[128];
    ASSERT_GT(GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, date, 128,
                              nullptr),
              0);
    ASSERT_GT(GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &local, nullptr, time, 128), 0);
    readings.dates.insert(EncodeAnsi(reinterpret_cast<const char16_t*>(date)));
    readings.times.insert(EncodeAnsi(reinterpret_cast<const char16_t*>(time)));
  }
  ExpectDateLineAmong(Split(result.standard_output, "<br>")[1], readings);
}

TEST_F(FaultTest, ReadOnlyStaleOutputIsReported) {
  WriteBytes(Output(), "from an earlier run");
  fs::permissions(Output(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);  // the read-only attribute
  // Refused for good, not retried as if another run held the name: the
  // attempts are counted in retry_test-win32.cpp.
  const ProcessResult result = Run({Image(), "1234", "400"});
  fs::permissions(Output(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(result.exit_code, 1);
  ExpectReport(result, {"ERRO", kStaleOutputUndeletable});
  ExpectErrorLines(result, {{Output(), ""}});
  EXPECT_EQ(ReadBytes(Output()), "from an earlier run");
}

}  // namespace
}  // namespace tarvex::testing
