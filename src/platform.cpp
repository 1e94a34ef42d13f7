// RealSystem's members that are the same on every OS.
#include "platform.h"

namespace tarvex::platform {

// Nothing means only that the size differs, seen before any byte is read; a file that cannot be
// opened or read throws.
std::optional<std::string> RealSystem::ReadSharedFile(const Text& path,
                                                      std::uint64_t expected_size) {
  SharedReadFile file(path);
  if (file.Size() != expected_size) return std::nullopt;
  return file.ReadAll();
}

std::string SharedReadFile::ReadAll() {
  std::string bytes(size_, '\0');
  // A read may return fewer bytes than asked: 4 of 6 leaves 2 to read from offset 4.
  for (std::size_t offset = 0; offset < bytes.size();) {
    const std::size_t got =
        ReadSomeAt(handle_, bytes.data() + offset, bytes.size() - offset, offset);
    // At 0 the offset would stay put and the loop never end.
    if (got == 0) throw PlatformError("read: the file ended early");
    offset += got;
  }
  return bytes;
}

}  // namespace tarvex::platform
