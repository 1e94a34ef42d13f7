#include "system_interface.h"

#include "file_system.h"
#include "platform.h"

namespace tarvex {

std::optional<std::string> RealSystem::ReadSharedFile(const Text& path,
                                                      std::uint64_t expected_size) {
  platform::SharedReadFile file(path);
  if (file.Size() != expected_size) return std::nullopt;
  return file.ReadAll();
}

bool RealSystem::FileExists(const Text& path) { return platform::FileExists(path); }

void RealSystem::RemoveFile(const Text& path) { platform::NativeFileSystem().Remove(path); }

void RealSystem::SaveFile(const Text& path, std::string_view bytes) {
  tarvex::SaveFile(platform::NativeFileSystem(), path, bytes);
}

Text RealSystem::LocalTimeText() { return platform::LocalTimeText(); }
Text RealSystem::LocalDateText() { return platform::LocalDateText(); }

void RealSystem::WriteStandardOutput(std::string_view bytes) {
  platform::WriteStandardOutput(bytes);
}
void RealSystem::WriteStandardError(std::string_view bytes) { platform::WriteStandardError(bytes); }

}  // namespace tarvex
