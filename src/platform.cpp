// The platform layer's portable part, over each OS's own primitives.
#include "platform.h"
#include "platform_primitives.h"

namespace tarvex::platform {

namespace {

// The handle a successful LockInstallation leaves for UnlockInstallation to release. It is empty
// at start and again after an unlock, so unlocking when nothing is held does nothing.
std::optional<FileSystem::Handle> installation_lock;

}  // namespace

bool LockInstallation(const Text& folder) {
  const std::optional<FileSystem::Handle> lock = OpenForInstallationLock(folder);
  if (!lock) return false;
  if (WaitForInstallationLock(*lock, kInstallationLockWaitMilliseconds) == LockAttempt::kTaken) {
    installation_lock = lock;
    return true;
  }
  // A wait that timed out or failed still leaves an opened handle to give back; installation_lock
  // is not touched on this path.
  ReleaseInstallationLock(*lock);
  return false;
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
