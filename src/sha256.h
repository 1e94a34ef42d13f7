// The SHA-256 digest, from each OS's own library: OpenSSL's libcrypto in
// platform-posix.cpp, Windows' CNG in platform-win32.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarvex {

using Sha256Digest = std::array<std::uint8_t, 32>;

namespace platform {

// Throws PlatformError when the library fails.
Sha256Digest Sha256(std::string_view bytes);

}  // namespace platform
}  // namespace tarvex
