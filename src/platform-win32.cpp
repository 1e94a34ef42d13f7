// The platform layer on Windows: wide paths and arguments, sharing modes, and
// the user's locale for the clock.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "platform.h"
#include "retry-win32.h"
#include "text.h"
#include "windows_names.h"

// This file's divisions, in order:
//   errors and handles         ThrowSystemError, WriteStream
//   file identities            FileIdentity, IdentityAt
//   the process                the module's name, the arguments, InitializeProcess
//   the installation           Win32Installation, its lock, RealSystem::OpenInstallation
//   the image and the streams  SharedReadFile, WriteSome, ReadSomeAt
//   the rest of RealSystem     the process number, the clock, the console

namespace tarvex::platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
Text FromWide(std::wstring_view text) { return Text(text.begin(), text.end()); }

// The system's own text for its last error, in the console's code page as the
// tool's other lines on standard error.
[[noreturn]] void ThrowSystemError(const std::string& what) {
  const DWORD error = GetLastError();
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view reason(text, length);
  while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r')) {
    reason.remove_suffix(1);
  }
  std::string message = what + ": ";
  message += reason.empty() ? "Windows error " + std::to_string(error)
                            : EncodeAnsi(Text(reason.begin(), reason.end()));
  LocalFree(text);
  throw PlatformError(message);
}

// Closes the handle, keeping the error that came before.
[[noreturn]] void CloseAndThrowSystemError(HANDLE handle, const std::string& what) {
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  ThrowSystemError(what);
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr DWORD kChunk = 1 << 20;

// A process started without a console stream has nobody to tell: its bytes
// count as taken.
void WriteStream(DWORD which, std::string_view bytes) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    bytes.remove_prefix(WriteSome(reinterpret_cast<std::intptr_t>(handle), bytes));
  }
}

// A file's identity on its volume (serial number and file index), which every
// spelling of its path shares: case, short names, links, drive letters.
struct FileIdentity {
  DWORD volume;
  DWORD index_high;
  DWORD index_low;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                      information.nFileIndexLow};
}

// A directory by its path, for its identity, or for writing, which flushes its
// entries; any file for its identity. It shares everything, so that it keeps
// nothing from anyone.
HANDLE OpenSharingAll(const Text& path, DWORD access) {
  return CreateFileW(Wide(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The identity of the file or directory at the path; nothing, with the
// system's error kept, where it cannot be opened or read.
std::optional<FileIdentity> IdentityAt(const Text& path) {
  const HANDLE file = OpenSharingAll(path, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> identity = IdentityOf(file);
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return identity;
}

// The module's file name; nothing where the system cannot give it.
std::optional<std::wstring> ModuleFileName() {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (length == 0) return std::nullopt;
    if (length < module.size()) {
      module.resize(length);
      return module;
    }
    module.resize(module.size() * 2);
  }
}

// The command the program was started by, made absolute.
std::wstring FullPath(const std::wstring& command) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(command.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return command;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

}  // namespace

std::vector<Text> CommandLineArguments(int, char**) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(
      CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  if (!argv) ThrowSystemError("CommandLineToArgvW");
  std::optional<std::wstring> executable = ModuleFileName();
  if (!executable) executable = FullPath(count > 0 ? argv.get()[0] : L"");
  std::vector<Text> arguments{FromWide(*executable)};
  for (int i = 1; i < count; ++i) arguments.push_back(FromWide(argv.get()[i]));
  return arguments;
}

void InitializeProcess() {
  // No dialog box for a drive without a medium: a station has nobody to click it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

namespace {

bool IsLinkToADirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Every byte of the open file a space, and the file's position back at its
// start, where the new content goes.
bool OverwrittenWithSpaces(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return false;
  const std::string spaces(kChunk, ' ');
  for (auto left = static_cast<std::uint64_t>(size.QuadPart); left > 0;) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::uint64_t>(left, kChunk));
    if (!WriteFile(file, spaces.data(), chunk, &written, nullptr) || written == 0) return false;
    left -= written;
  }
  return SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0;
}

// The folder held open for the run without sharing its deletion: while the run
// holds it, the folder itself can be neither renamed nor replaced, and Windows
// refuses to rename a folder above it, one with a handle open below, so that
// the folder's own path, read from the held handle as it was opened with every
// link and junction on the way resolved, leads to it for the whole run: names
// are reached by it, and re-pointing a link later changes nothing the run
// reaches (unless the system gave no such path, and the path given is used).
class Win32Installation final : public Installation {
 public:
  Win32Installation(HANDLE folder, FileIdentity identity, HANDLE lock, Text given_path, Text path)
      : folder_(folder),
        identity_(identity),
        lock_(lock),
        given_path_(std::move(given_path)),
        path_(std::move(path)) {
    if (!path_.ends_with(u'\\') && !path_.ends_with(u'/')) path_ += u'\\';
  }
  // A mutex this process does not own refuses the release; the handles go anyway.
  ~Win32Installation() override {
    ReleaseMutex(lock_);
    CloseHandle(lock_);
    CloseHandle(folder_);
  }
  Win32Installation(const Win32Installation&) = delete;
  Win32Installation& operator=(const Win32Installation&) = delete;

  bool FileExists(const Text& name) override {
    const DWORD attributes = GetFileAttributesW(Wide(path_ + name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    return !(attributes & FILE_ATTRIBUTE_DIRECTORY) || IsLinkToADirectory(attributes);
  }

  std::optional<Handle> CreateExclusive(const Text& name) override {
    const HANDLE handle = CreateFileW(Wide(path_ + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return reinterpret_cast<Handle>(handle);
    if (GetLastError() == ERROR_FILE_EXISTS) return std::nullopt;
    ThrowSystemError("CreateFileW");
  }

  // ReplaceFileW keeps the replaced file's attributes and security itself.
  void TakeOwnerAndMode(Handle, const Text&) override {}

  std::size_t Write(Handle file, std::string_view bytes) override { return WriteSome(file, bytes); }

  void Flush(Handle file) override {
    if (!FlushFileBuffers(AsHandle(file))) ThrowSystemError("FlushFileBuffers");
  }

  std::size_t ReadAt(Handle file, char* bytes, std::size_t size, std::uint64_t offset) override {
    return ReadSomeAt(file, bytes, size, offset);
  }

  void Close(Handle file) override {
    if (!CloseHandle(AsHandle(file))) ThrowSystemError("CloseHandle");
  }

  // A file replaced keeps its attributes and its security, as ReplaceFileW
  // keeps them; a new name is moved into place.
  void Rename(const Text& from, const Text& to) override {
    const std::wstring from_path = Wide(path_ + from);
    const std::wstring to_path = Wide(path_ + to);
    const char* call = "ReplaceFileW";
    const bool replaced = RetryWhileBusy(to_path, [&] {
      call = "ReplaceFileW";
      const DWORD attributes = GetFileAttributesW(to_path.c_str());
      // A directory is never replaced (Wine's ReplaceFileW would).
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (ReplaceFileW(to_path.c_str(), from_path.c_str(), nullptr,
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
          return true;
        }
        // Gone meanwhile, or removed by ReplaceFileW before it failed to move
        // the new file: moved into place below.
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
          return false;
        }
      }
      call = "MoveFileExW";
      return MoveFileExW(from_path.c_str(), to_path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    });
    if (!replaced) ThrowSystemError(call);
  }

  // A link to a directory is removed as a directory entry; its target stays.
  void Remove(const Text& name) override {
    const std::wstring path = Wide(path_ + name);
    const bool directory_link = IsLinkToADirectory(GetFileAttributesW(path.c_str()));
    if (RetryWhileBusy(path, [&] {
          return directory_link ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
        })) {
      return;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      ThrowSystemError(directory_link ? "RemoveDirectoryW" : "DeleteFileW");
    }
  }

  // The file itself, not a link's target; sharing as a log viewer that left
  // reading and writing to others expects. A file another process maps cannot
  // be shortened (ERROR_USER_MAPPED_FILE): every byte of it is overwritten with
  // a space instead, so that nothing of the earlier content stays readable.
  Handle OpenEmptied(const Text& name) override {
    const HANDLE handle =
        CreateFileW(Wide(path_ + name).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) ThrowSystemError("CreateFileW");
    const auto refuse = [handle](const char* why) {
      CloseHandle(handle);
      throw PlatformError(std::string("not emptied: ") + why);
    };
    if (GetFileType(handle) != FILE_TYPE_DISK) refuse("not a regular file");
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
      CloseAndThrowSystemError(handle, "not emptied: GetFileInformationByHandle");
    }
    if (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      refuse("not a regular file");
    }
    // A second hard link could be another file's name: emptying it would empty that file.
    if (information.nNumberOfLinks != 1) refuse("it has a second name (a hard link)");
    // A handle just opened is at the file's start, where SetEndOfFile empties it.
    if (!SetEndOfFile(handle)) {
      if (GetLastError() != ERROR_USER_MAPPED_FILE) {
        CloseAndThrowSystemError(handle, "not emptied: SetEndOfFile");
      }
      if (!OverwrittenWithSpaces(handle)) {
        CloseAndThrowSystemError(handle, "not emptied: blanking with spaces");
      }
    }
    return reinterpret_cast<Handle>(handle);
  }

  std::vector<Text> ListNames() override {
    const std::wstring pattern = Wide(path_ + u"*");
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) ThrowSystemError("FindFirstFileW");
    std::vector<Text> names;
    do {
      names.push_back(FromWide(entry.cFileName));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
  }

  bool IsAtItsPath() override {
    const std::optional<FileIdentity> found = IdentityAt(given_path_);
    if (found) return found == identity_;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    ThrowSystemError("CreateFileW");
  }

  void FlushFolder() override {
    const HANDLE directory = OpenSharingAll(path_, GENERIC_WRITE);
    if (directory == INVALID_HANDLE_VALUE) return;
    FlushFileBuffers(directory);
    CloseHandle(directory);
  }

 private:
  HANDLE folder_;
  FileIdentity identity_;
  HANDLE lock_;
  Text given_path_;
  Text path_;
};

// The installation's lock is a mutex named after the folder's identity, which
// every spelling of its path shares. A named object makes no file, and a mutex
// whose holder died passes to the next waiter. Local\ is the caller's session:
// a mutex of the global namespace could be made by another user and refused to
// this one.
std::wstring LockName(const FileIdentity& folder) {
  wchar_t name[64];
  std::swprintf(name, std::size(name), L"Local\\Tarvex_ZUT_KIMU-%08lX-%08lX%08lX", folder.volume,
                folder.index_high, folder.index_low);
  return name;
}

// The held folder's path for the run's names, as the system gives it for the
// open handle: every link, junction and subst drive on the way resolved, as
// \\?\C:\... or \\?\UNC\server\share\...; the path given where the system
// gives none, or one that does not lead to the held folder.
Text HeldFolderPath(HANDLE folder, const FileIdentity& identity, const Text& given) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return given;
    if (length < path.size()) {
      const Text final_path = FromWide(std::wstring_view(path.data(), length));
      return IdentityAt(final_path) == identity ? final_path : given;
    }
    path.resize(length);
  }
}

// The identity of the folder opened; the handle is closed when it cannot be read.
FileIdentity FolderIdentity(HANDLE folder) {
  const std::optional<FileIdentity> identity = IdentityOf(folder);
  if (!identity) CloseAndThrowSystemError(folder, "GetFileInformationByHandle");
  return *identity;
}

}  // namespace

Text InstallationLockName(const Text& folder) {
  const std::optional<FileIdentity> identity = IdentityAt(folder);
  if (!identity) ThrowSystemError("CreateFileW");
  return FromWide(LockName(*identity));
}

// The folder's handle lists it: a handle with no access to data (attributes
// alone) counts in no sharing check, and would not keep the folder from being
// renamed. The sharing applies to the folder itself, not to the files inside
// it, which the run creates, renames and removes as it goes. A folder named
// relative to something would be looked for there (Wine, started from a share,
// names the module UNC\server\share\...), not where the caller looks.
std::unique_ptr<Installation> RealSystem::OpenInstallation(const Text& folder) {
  if (!IsAbsolutePath(folder)) throw PlatformError("not an absolute path");
  const HANDLE directory =
      CreateFileW(Wide(folder).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) ThrowSystemError("CreateFileW");
  const FileIdentity identity = FolderIdentity(directory);
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, LockName(identity).c_str());
  if (mutex == nullptr) CloseAndThrowSystemError(directory, "CreateMutexW");
  auto installation = std::make_unique<Win32Installation>(
      directory, identity, mutex, folder, HeldFolderPath(directory, identity, folder));
  switch (WaitForSingleObject(mutex, static_cast<DWORD>(lock_wait_milliseconds))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return installation;
    case WAIT_TIMEOUT:
      return nullptr;
    default:
      ThrowSystemError("WaitForSingleObject");
  }
}

SharedReadFile::SharedReadFile(const Text& path) {
  const std::wstring wide_path = Wide(path);
  if (NamesADeviceOrAPipe(path) || NamesADeviceOrAPipe(FromWide(FullPath(wide_path)))) {
    throw PlatformError("a device or a pipe");
  }
  // Others may read the image while it is read, nobody may write it; a file
  // someone already has open for writing is refused here. A pipe's server, should
  // one be reached after all, may only identify this process, never act as it.
  const HANDLE handle =
      CreateFileW(wide_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowSystemError("CreateFileW");
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
    CloseHandle(handle);
    throw PlatformError("GetFileType: not a regular file");
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  size_ = static_cast<std::uint64_t>(size.QuadPart);
}

SharedReadFile::~SharedReadFile() { CloseHandle(AsHandle(handle_)); }

std::size_t WriteSome(std::intptr_t handle, std::string_view bytes) {
  DWORD written = 0;
  const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kChunk));
  if (!WriteFile(AsHandle(handle), bytes.data(), size, &written, nullptr) || written == 0) {
    ThrowSystemError("WriteFile");
  }
  return written;
}

std::size_t ReadSomeAt(std::intptr_t handle, char* bytes, std::size_t size, std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, kChunk));
  if (!ReadFile(AsHandle(handle), bytes, wanted, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    ThrowSystemError("ReadFile");
  }
  return got;
}

std::uint32_t RealSystem::CurrentProcessId() { return GetCurrentProcessId(); }

char16_t RealSystem::PathSeparator() { return u'\\'; }

namespace {

template <typename Format>
Text FormatWithUserLocale(Format format) {
  wchar_t buffer[128];
  const int length = format(buffer, static_cast<int>(std::size(buffer)));
  return length > 0 ? FromWide(std::wstring_view(buffer, static_cast<std::size_t>(length - 1)))
                    : Text();
}

}  // namespace

Text RealSystem::LocalTimeText() {
  return FormatWithUserLocale([](wchar_t* buffer, int size) {
    return GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, nullptr, nullptr, buffer, size);
  });
}

Text RealSystem::LocalDateText() {
  return FormatWithUserLocale([](wchar_t* buffer, int size) {
    return GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, buffer, size,
                           nullptr);
  });
}

// Straight to the handle: no CRT text mode, so a bare CR stays a bare CR.
void RealSystem::WriteStandardOutput(std::string_view bytes) {
  WriteStream(STD_OUTPUT_HANDLE, bytes);
}

// Standard error is the last place left to tell anything.
void RealSystem::WriteErrorLine(std::string_view bytes) {
  try {
    WriteStream(STD_ERROR_HANDLE, std::string(bytes) + "\r\n");
  } catch (const PlatformError&) {
  }
}

}  // namespace tarvex::platform
