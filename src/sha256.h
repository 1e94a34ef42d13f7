// The SHA-256 digest: computed here on Linux, with the CPU's SHA instructions
// where it has them; from Windows' CNG in platform-win32.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarvex {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest ComputeSha256(std::string_view bytes);

// The same without the SHA instructions: for CPUs that lack them, and for
// checking the two against each other.
Sha256Digest ComputeSha256Portably(std::string_view bytes);

namespace platform {

// Throws PlatformError when the OS's library fails (Windows).
Sha256Digest Sha256(std::string_view bytes);

}  // namespace platform
}  // namespace tarvex
