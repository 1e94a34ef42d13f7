// Inside the Windows platform layer: retrying an operation on a name while
// another process's hold on it can pass. Apart, so that the tests can count
// the attempts.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace tarvex::platform {

// Windows refuses to delete or replace a name for the moment that another
// process has it open or is deleting it. A directory or a read-only file in
// the way is refused the same way, but for good.
inline bool RefusalCanPass(DWORD error, const std::wstring& name) {
  // ReplaceFileW's word for a replaced file that another process holds open.
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_UNABLE_TO_REMOVE_REPLACED) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ||
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
}

// Attempts kBusyAttempts times, 20 ms apart (about a second), while the refusal
// of the name can pass. Returns false with the last error kept.
constexpr int kBusyAttempts = 50;
template <typename Operation>
bool RetryWhileBusy(const std::wstring& name, Operation operation) {
  for (int attempt = 1;; ++attempt) {
    if (operation()) return true;
    const DWORD error = GetLastError();
    if (!RefusalCanPass(error, name) || attempt == kBusyAttempts) {
      SetLastError(error);
      return false;
    }
    Sleep(20);
  }
}

}  // namespace tarvex::platform
