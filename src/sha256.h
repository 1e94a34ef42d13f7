// The SHA-256 digest, the same code on every system: with the CPU's SHA
// instructions where it has them, the portable rounds elsewhere.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarvex {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest ComputeSha256(std::string_view bytes);

// Whether ComputeSha256 runs on the CPU's SHA instructions: the CPU reports
// them, and the SSE4.1 and SSSE3 they are used with. The CPU is asked once.
bool UsesSha256Instructions();

// The same without the SHA instructions: for CPUs that lack them, and for
// checking the two against each other.
Sha256Digest ComputeSha256Portably(std::string_view bytes);

}  // namespace tarvex
