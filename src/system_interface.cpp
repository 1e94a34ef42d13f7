/*
 * Hands each operation of a run to the platform layer, most in a single call, and adds no rule of
 * the run. The class has no fields, so calls share nothing through it, and no exception is caught
 * here. The little logic of its own is the size check before a read and the line end added to an
 * error line.
 */
#include "system_interface.h"

#include "file_system.h"
#include "platform.h"

namespace tarvex {

std::optional<std::string> RealSystem::ReadSharedFile(const Text& path,
                                                      std::uint64_t expected_size) {
  platform::SharedReadFile file(path);
  // Asking the opened file, not the path, ties the size to the bytes read next; a wrong size costs
  // no read.
  if (file.Size() != expected_size) return std::nullopt;
  return file.ReadAll();
}

bool RealSystem::FileExists(const Text& path) { return platform::FileExists(path); }

void RealSystem::RemoveFile(const Text& path) { platform::NativeFileSystem().Remove(path); }

void RealSystem::SaveFile(const Text& path, std::string_view bytes) {
  // The qualifier is needed: inside this member a bare SaveFile finds only the member itself,
  // which takes two arguments.
  tarvex::SaveFile(platform::NativeFileSystem(), platform::NativeProcesses(), path, bytes);
}

void RealSystem::RewriteFileInPlace(const Text& path, std::string_view bytes) {
  RewriteInPlace(platform::NativeFileSystem(), path, bytes);
}

void RealSystem::RemoveLeftovers(const Text& path) {
  RemoveLeftoverTemporaryFiles(platform::NativeFileSystem(), platform::NativeProcesses(), path);
}

char16_t RealSystem::PathSeparator() { return platform::PathSeparator(); }

Sha256Digest RealSystem::Sha256(std::string_view bytes) { return platform::Sha256(bytes); }

void RealSystem::FlushFolder(const Text& folder) { platform::FlushFolder(folder); }

bool RealSystem::LockInstallation(const Text& folder) { return platform::LockInstallation(folder); }
void RealSystem::UnlockInstallation() { platform::UnlockInstallation(); }

Text RealSystem::LocalTimeText() { return platform::LocalTimeText(); }
Text RealSystem::LocalDateText() { return platform::LocalDateText(); }

bool RealSystem::WriteStandardOutput(std::string_view bytes) {
  return platform::WriteStandardOutput(bytes);
}

void RealSystem::WriteErrorLine(std::string_view bytes) {
  // Text and line end are joined first so that they go out in one call.
  platform::WriteStandardError(std::string(bytes) + std::string(platform::LineEnd()));
}

}  // namespace tarvex
