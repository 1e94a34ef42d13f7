// The platform layer on Windows: wide paths and arguments, sharing modes, and
// the user's locale for the clock.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>

#include "platform.h"

namespace tarvex::platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
Text FromWide(std::wstring_view text) { return Text(text.begin(), text.end()); }

[[noreturn]] void ThrowSystemError(const std::string& what) {
  throw PlatformError(what + ": Windows error " + std::to_string(GetLastError()));
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr DWORD kChunk = 1 << 20;

void WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kChunk));
    if (!WriteFile(handle, bytes.data(), size, &written, nullptr) || written == 0) {
      ThrowSystemError("WriteFile");
    }
    bytes.remove_prefix(written);
  }
}

void WriteStream(DWORD which, std::string_view bytes) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  try {
    WriteAll(handle, bytes);
  } catch (const PlatformError&) {
    // Nobody is left to tell that the console is gone.
  }
}

// Windows refuses to delete or replace a name for the moment that another
// process is deleting or replacing it (two runs at once); such a refusal is
// retried for up to a second. Returns false with the last error kept.
template <typename Operation>
bool RetryWhileBusy(Operation operation) {
  constexpr int kAttempts = 50;
  for (int attempt = 1;; ++attempt) {
    if (operation()) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        attempt == kAttempts) {
      SetLastError(error);
      return false;
    }
    Sleep(20);
  }
}

class Win32FileSystem final : public FileSystem {
 public:
  std::optional<Handle> CreateExclusive(const Text& path) override {
    const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return reinterpret_cast<Handle>(handle);
    if (GetLastError() == ERROR_FILE_EXISTS) return std::nullopt;
    ThrowSystemError("CreateFileW");
  }

  std::size_t Write(Handle file, std::string_view bytes) override {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kChunk));
    if (!WriteFile(AsHandle(file), bytes.data(), size, &written, nullptr) || written == 0) {
      ThrowSystemError("WriteFile");
    }
    return written;
  }

  void Flush(Handle file) override {
    if (!FlushFileBuffers(AsHandle(file))) ThrowSystemError("FlushFileBuffers");
  }

  std::size_t ReadAt(Handle file, char* bytes, std::size_t size, std::uint64_t offset) override {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, kChunk));
    if (!ReadFile(AsHandle(file), bytes, wanted, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return 0;
      ThrowSystemError("ReadFile");
    }
    return got;
  }

  void Close(Handle file) override {
    if (!CloseHandle(AsHandle(file))) ThrowSystemError("CloseHandle");
  }

  void Replace(const Text& from, const Text& to) override {
    const std::wstring from_path = Wide(from);
    const std::wstring to_path = Wide(to);
    if (!RetryWhileBusy([&] {
          return MoveFileExW(from_path.c_str(), to_path.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        })) {
      ThrowSystemError("MoveFileExW");
    }
  }

  void Remove(const Text& path) override {
    const std::wstring wide_path = Wide(path);
    if (RetryWhileBusy([&] { return DeleteFileW(wide_path.c_str()); })) return;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      ThrowSystemError("DeleteFileW");
    }
  }

  std::uint32_t ProcessId() override { return GetCurrentProcessId(); }
};

template <typename Format>
Text FormatWithUserLocale(Format format) {
  wchar_t buffer[128];
  const int length = format(buffer, static_cast<int>(std::size(buffer)));
  return length > 0 ? FromWide(std::wstring_view(buffer, static_cast<std::size_t>(length - 1)))
                    : Text();
}

}  // namespace

char16_t PathSeparator() { return u'\\'; }

void InitializeProcess() {
  // No dialog box for a drive without a medium: a station has nobody to click it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::vector<Text> CommandLineArguments(int, char**) {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (length == 0) ThrowSystemError("GetModuleFileNameW");
    if (length < module.size()) {
      module.resize(length);
      break;
    }
    module.resize(module.size() * 2);
  }
  std::vector<Text> arguments{FromWide(module)};
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(
      CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  if (!argv) ThrowSystemError("CommandLineToArgvW");
  for (int i = 1; i < count; ++i) arguments.push_back(FromWide(argv.get()[i]));
  return arguments;
}

SharedReadFile::SharedReadFile(const Text& path) {
  // Others may read the image while it is read, nobody may write it; a file
  // someone already has open for writing is refused here.
  const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowSystemError("CreateFileW");
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
    CloseHandle(handle);
    throw PlatformError("not a regular file");
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  size_ = static_cast<std::uint64_t>(size.QuadPart);
}

SharedReadFile::~SharedReadFile() { CloseHandle(AsHandle(handle_)); }

std::string SharedReadFile::ReadAll() {
  std::string bytes(size_, '\0');
  if (!ReadExactlyAt(NativeFileSystem(), handle_, bytes.data(), bytes.size(), 0)) {
    throw PlatformError("the file ended early");
  }
  return bytes;
}

bool FileExists(const Text& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

FileSystem& NativeFileSystem() {
  static Win32FileSystem files;
  return files;
}

Text LocalTimeText() {
  return FormatWithUserLocale([](wchar_t* buffer, int size) {
    return GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, nullptr, nullptr, buffer, size);
  });
}

Text LocalDateText() {
  return FormatWithUserLocale([](wchar_t* buffer, int size) {
    return GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, buffer, size,
                           nullptr);
  });
}

// Straight to the handle: no CRT text mode, so a bare CR stays a bare CR.
void WriteStandardOutput(std::string_view bytes) { WriteStream(STD_OUTPUT_HANDLE, bytes); }
void WriteStandardError(std::string_view bytes) { WriteStream(STD_ERROR_HANDLE, bytes); }

Sha256Digest Sha256(std::string_view bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    throw PlatformError("BCryptOpenAlgorithmProvider failed");
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  Sha256Digest digest{};
  bool hashed = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  for (std::size_t offset = 0; hashed && offset < bytes.size(); offset += kChunk) {
    const auto size = static_cast<ULONG>(std::min<std::size_t>(kChunk, bytes.size() - offset));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + offset));
    hashed = BCRYPT_SUCCESS(BCryptHashData(hash, data, size, 0));
  }
  hashed = hashed && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), digest.size(), 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!hashed) throw PlatformError("SHA-256 failed");
  return digest;
}

}  // namespace tarvex::platform
