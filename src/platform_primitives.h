// Inside the platform layer only: each OS's own primitives, which its portable
// part (platform.cpp) and the platform's own tests build on. Nothing outside
// the layer includes this header; the rest of the program uses platform.h.
#pragma once

#include <optional>

#include "file_system.h"
#include "text.h"

namespace tarvex::platform {

// Each OS's part of the installation lock. The lock goes with the handle, and
// with the process however it ends. kHeldByAnother: still taken when the wait ended.
enum class LockAttempt { kTaken, kHeldByAnother, kFailed };
std::optional<FileSystem::Handle> OpenForInstallationLock(const Text& folder);
LockAttempt WaitForInstallationLock(FileSystem::Handle lock, int milliseconds);
void ReleaseInstallationLock(FileSystem::Handle lock);

}  // namespace tarvex::platform
