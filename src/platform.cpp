// The platform layer's portable part, over each OS's own primitives.
#include "platform.h"

namespace tarvex::platform {

namespace {

std::optional<FileSystem::Handle> installation_lock;

}  // namespace

void LockInstallation(const Text& executable_path) {
  const std::optional<FileSystem::Handle> file = OpenForInstallationLock(executable_path);
  if (!file) return;
  // A run takes a fraction of a second; a lock held for a minute is held by
  // something else, and the run goes on without it rather than never reporting.
  constexpr int kAttempts = 6000;
  constexpr int kPauseMilliseconds = 10;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const LockAttempt result = TryInstallationLock(*file);
    if (result == LockAttempt::kTaken) {
      installation_lock = file;
      return;
    }
    if (result == LockAttempt::kFailed) break;
    SleepMilliseconds(kPauseMilliseconds);
  }
  ReleaseInstallationLock(*file);
}

void UnlockInstallation() {
  if (!installation_lock) return;
  ReleaseInstallationLock(*installation_lock);
  installation_lock.reset();
}

std::string SharedReadFile::ReadAll() {
  std::string bytes(size_, '\0');
  if (!ReadExactlyAt(NativeFileSystem(), handle_, bytes.data(), bytes.size(), 0)) {
    throw PlatformError("the file ended early");
  }
  return bytes;
}

}  // namespace tarvex::platform
