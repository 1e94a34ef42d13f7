#include "sha256.h"

#include <cstring>

#if defined(__x86_64__) && __has_include(<cpuid.h>)
#include <cpuid.h>
#include <immintrin.h>
#define TARVEX_SHA_INSTRUCTIONS 1
#endif

namespace tarvex {

namespace {

constexpr std::size_t kBlockSize = 64;

// InstructionBlocks loads these four at a time, so the order matters to both block functions.
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

using State = std::uint32_t[8];
using BlockFunction = void (*)(State& state, const unsigned char* blocks, std::size_t count);

// n must be 1 to 31: at 0 the left shift would be by 32, which is undefined.
constexpr std::uint32_t RotateRight(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Assembled byte by byte, so neither the host's byte order nor alignment matters: 61 62 63 80
// gives 0x61626380.
std::uint32_t LoadBigEndian(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

void PortableBlocks(State& state, const unsigned char* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += kBlockSize) {
    std::uint32_t schedule[64];
    for (std::size_t t = 0; t < 16; ++t) schedule[t] = LoadBigEndian(blocks + 4 * t);
    for (std::size_t t = 16; t < 64; ++t) {
      const std::uint32_t s0 = RotateRight(schedule[t - 15], 7) ^
                               RotateRight(schedule[t - 15], 18) ^ (schedule[t - 15] >> 3);
      const std::uint32_t s1 = RotateRight(schedule[t - 2], 17) ^ RotateRight(schedule[t - 2], 19) ^
                               (schedule[t - 2] >> 10);
      schedule[t] = schedule[t - 16] + s0 + schedule[t - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (std::size_t t = 0; t < 64; ++t) {
      const std::uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
      const std::uint32_t choice = (e & f) ^ (~e & g);
      const std::uint32_t first = h + s1 + choice + kRoundConstants[t] + schedule[t];
      const std::uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
      const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      h = g, g = f, f = e, e = d + first;
      d = c, c = b, b = a, a = first + s0 + majority;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
  }
}

#ifdef TARVEX_SHA_INSTRUCTIONS
// The CPU's SHA instructions keep the state as two registers, ABEF and CDGH,
// and run two rounds an instruction; the message schedule comes four words at a
// time from the four before it.
__attribute__((target("sha,sse4.1,ssse3"))) void InstructionBlocks(State& state,
                                                                   const unsigned char* blocks,
                                                                   std::size_t count) {
  const __m128i big_endian_words = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);
  const __m128i cdab =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i*>(&state[0])), 0xB1);
  const __m128i efgh =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i*>(&state[4])), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += kBlockSize) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i words[4];
    for (std::size_t group = 0; group < 16; ++group) {
      // The ring holds the message's words four to a register: next is W[t-16..t-13]
      // until it is replaced by W[t..t+3], and the three after it W[t-12..t-1].
      __m128i& next = words[group % 4];
      if (group < 4) {
        next =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)),
                             big_endian_words);
      } else {
        const __m128i& last = words[(group + 3) % 4];
        const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(next, words[(group + 1) % 4]),
                                              _mm_alignr_epi8(last, words[(group + 2) % 4], 4));
        next = _mm_sha256msg2_epu32(partial, last);
      }
      const __m128i keyed = _mm_add_epi32(
          next, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * group])));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, keyed);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(keyed, 0x0E));
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

// The cpuid instruction itself, at most three times (leaves 0, 7 and 1): on a
// virtual machine each one traps to the hypervisor.
bool CpuHasShaInstructions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  if ((ebx & bit_SHA) == 0) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  return (ecx & bit_SSE4_1) != 0 && (ecx & bit_SSSE3) != 0;
}
#endif

// Chosen at the first digest, for the process.
BlockFunction FastestBlocks() {
#ifdef TARVEX_SHA_INSTRUCTIONS
  static const BlockFunction blocks = CpuHasShaInstructions() ? InstructionBlocks : PortableBlocks;
  return blocks;
#else
  return PortableBlocks;
#endif
}

// The whole blocks straight from the bytes; the rest, the 0x80 byte, zeros and
// the length in bits as a big-endian 64-bit number fill one or two more.
Sha256Digest Digest(std::string_view bytes, BlockFunction process_blocks) {
  State state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole_blocks = bytes.size() / kBlockSize;
  process_blocks(state, data, whole_blocks);

  unsigned char tail[2 * kBlockSize] = {};
  const std::size_t rest = bytes.size() % kBlockSize;
  // An empty view may carry a null pointer, which memcpy must not get even for zero bytes.
  if (rest > 0) std::memcpy(tail, data + whole_blocks * kBlockSize, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the length need 9 bytes: a rest of 55 makes exactly 64, while 56 makes 65
  // and takes a second block.
  const std::size_t tail_size = rest + 1 + 8 <= kBlockSize ? kBlockSize : 2 * kBlockSize;
  const std::uint64_t bit_length = static_cast<std::uint64_t>(bytes.size()) * 8;
  // Fills from the last byte backwards, lowest byte first: a 3-byte message is 24 bits, so the
  // final byte is 0x18 and the seven before it are 0.
  for (int i = 0; i < 8; ++i)
    tail[tail_size - 1 - i] = static_cast<unsigned char>(bit_length >> (8 * i));
  process_blocks(state, tail, tail_size / kBlockSize);

  Sha256Digest digest{};
  // Takes each word's highest byte first: digest[5] is state[1] shifted right by 16.
  for (std::size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

}  // namespace

Sha256Digest ComputeSha256(std::string_view bytes) { return Digest(bytes, FastestBlocks()); }

bool UsesSha256Instructions() { return FastestBlocks() != PortableBlocks; }

Sha256Digest ComputeSha256Portably(std::string_view bytes) { return Digest(bytes, PortableBlocks); }

}  // namespace tarvex
