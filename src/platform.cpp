// The platform layer's portable part, over each OS's own primitives.
#include "platform.h"

namespace tarvex::platform {

std::string SharedReadFile::ReadAll() {
  std::string bytes(size_, '\0');
  if (!ReadExactlyAt(NativeFileSystem(), handle_, bytes.data(), bytes.size(), 0)) {
    throw PlatformError("the file ended early");
  }
  return bytes;
}

}  // namespace tarvex::platform
