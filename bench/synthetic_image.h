// S-record images of any size for the benchmarks: an S0 header, S3 records of
// 32 data bytes, a 72-byte parameter record as line 58, and an S7 record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tool_main.h"

namespace tarvex::bench {

// Where the values go in the synthetic parameter record, an S3 record (four
// address bytes, so data from position 13): data offsets 40 (serial) and 70
// (timer), as in the reference release. The benchmarks never depend on the
// release the build serves.
inline constexpr ParameterRecordLayout kSyntheticParameterRecord{
    .index = 58,
    .serial_digit_positions = {94, 96, 98, 100},
    .timer_low_byte_position = 153,
    .timer_high_byte_position = 155,
};

inline std::string SRecord(int type, std::uint32_t address, const std::string& data) {
  const int address_bytes = type == 0 ? 2 : 4;
  std::string bytes(1, static_cast<char>(data.size() + address_bytes + 1));
  for (int shift = 8 * (address_bytes - 1); shift >= 0; shift -= 8) {
    bytes += static_cast<char>(address >> shift);
  }
  bytes += data;
  unsigned sum = 0;
  char hex[3];
  std::string line = "S";
  line += static_cast<char>('0' + type);
  for (char byte : bytes) {
    sum += static_cast<std::uint8_t>(byte);
    std::snprintf(hex, sizeof(hex), "%02X", static_cast<std::uint8_t>(byte));
    line += hex;
  }
  std::snprintf(hex, sizeof(hex), "%02X", 0xFF - (sum & 0xFF));
  line += hex;
  line += "\r\n";
  return line;
}

inline std::string SyntheticImage(std::size_t size) {
  std::uint32_t state = 0x4B494D55;  // xorshift32: the same image on every run
  const auto random_bytes = [&](std::size_t count) {
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      byte = static_cast<char>(state);
    }
    return bytes;
  };
  std::string image = SRecord(0, 0, "synthetic");
  std::uint32_t address = 0;
  for (int line = 1; image.size() + 100 < size; ++line) {
    const std::size_t count = line == 58 ? 72 : 32;
    image += SRecord(3, address, random_bytes(count));
    address += static_cast<std::uint32_t>(count);
  }
  return image + SRecord(7, 0, "");
}

}  // namespace tarvex::bench
