// A caller's lock on a file: LockFileEx over the whole file, which holds
// between handles, so each caller opens the file for itself. It shares reading
// and execution, so that the tool still starts from the executable it locks.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdexcept>

#include "caller_lock.h"

namespace tarvex::testing {

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

// Not inheritable: a run started meanwhile by another caller does not get it.
CallerLock::CallerLock(const std::filesystem::path& file)
    : handle_(reinterpret_cast<std::intptr_t>(CreateFileW(
          file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))) {
  if (AsHandle(handle_) == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open " + file.string());
  }
}

CallerLock::~CallerLock() { CloseHandle(AsHandle(handle_)); }

bool CallerLock::Take() {
  OVERLAPPED at{};
  if (LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                 MAXDWORD, MAXDWORD, &at)) {
    return false;
  }
  if (GetLastError() != ERROR_LOCK_VIOLATION) throw std::runtime_error("LockFileEx failed");
  // A handle opened for synchronous use waits here until the lock is granted.
  OVERLAPPED waited{};
  if (!LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &waited)) {
    throw std::runtime_error("LockFileEx failed");
  }
  return true;
}

void CallerLock::Release() {
  OVERLAPPED at{};
  UnlockFileEx(AsHandle(handle_), 0, MAXDWORD, MAXDWORD, &at);
}

}  // namespace tarvex::testing
