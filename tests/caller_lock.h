// A station caller's own lock on a file of the installation (here the tool's
// executable), held from before a run until the output is copied, as a caller
// that shares one installation between fixtures holds it: flock on POSIX,
// LockFileEx on Windows. The tool's own lock is the folder's, never this one.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tarvex::testing {

class CallerLock {
 public:
  // Opens the file; takes nothing yet.
  explicit CallerLock(const std::filesystem::path& file);
  ~CallerLock();
  CallerLock(const CallerLock&) = delete;
  CallerLock& operator=(const CallerLock&) = delete;

  // Takes the lock, waiting for another caller's; true where another caller
  // held it when asked.
  bool Take();
  void Release();

 private:
  std::intptr_t handle_;
};

}  // namespace tarvex::testing
