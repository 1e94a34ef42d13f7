/*
 * Answers system calls from maps and sets that a test fills beforehand, and records how the caller
 * behaved. A chosen failure is thrown before the stored files change. Removals, saves, in-place
 * rewrites and standard output writes fold the lock state into a flag they can only lower, so one
 * made without the lock leaves it false.
 */
#include "fake_system.h"

#include <new>

#include "platform_error.h"

namespace tarvex::testing {

std::optional<std::string> FakeSystem::ReadSharedFile(const Text& path,
                                                      std::uint64_t expected_size) {
  const auto file = files.find(path);
  // A missing file wins over the other failures, so a path put in held_for_writing or too_large
  // must also be in files for that failure to show.
  if (file == files.end()) throw PlatformError("no such file");
  if (held_for_writing.contains(path)) throw PlatformError("the file is open for writing");
  if (too_large.contains(path)) throw std::bad_alloc();
  if (file->second.size() != expected_size) return std::nullopt;
  return file->second;
}

bool FakeSystem::FileExists(const Text& path) { return files.contains(path); }

void FakeSystem::RemoveFile(const Text& path) {
  all_done_while_locked = all_done_while_locked && locked;
  files_touched = true;
  if (undeletable.contains(path)) throw PlatformError("access denied");
  // Removing an absent name leaves nothing to flush, so the flag stays as it was.
  if (files.erase(path) > 0) removal_unflushed = true;
}

void FakeSystem::SaveFile(const Text& path, std::string_view bytes) {
  all_done_while_locked = all_done_while_locked && locked;
  files_touched = true;
  if (unsavable.contains(path)) throw PlatformError("no space left");
  files[path] = bytes;
  removal_unflushed = false;
}

bool FakeSystem::LockInstallation(const Text& folder) {
  locked_folder = folder;
  locked = !installation_held_by_another;
  return locked;
}

void FakeSystem::RewriteFileInPlace(const Text& path, std::string_view bytes) {
  all_done_while_locked = all_done_while_locked && locked;
  if (!files.contains(path) || unwritable.contains(path)) throw PlatformError("access denied");
  files[path] = bytes;
}

Sha256Digest FakeSystem::Sha256(std::string_view bytes) {
  const auto digest = digests.find(bytes);
  return digest == digests.end() ? Sha256Digest{} : digest->second;
}

bool FakeSystem::WriteStandardOutput(std::string_view bytes) {
  all_done_while_locked = all_done_while_locked && locked;
  // Noted before the closed check, so a write the console refuses still counts.
  console_after_removals_flushed = console_after_removals_flushed && !removal_unflushed;
  if (console_closed) return false;
  standard_output += bytes;
  return true;
}

void FakeSystem::WriteErrorLine(std::string_view bytes) {
  standard_error += bytes;
  standard_error += '\n';
}

}  // namespace tarvex::testing
