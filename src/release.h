// The one firmware release this tool personalises: firmware/kimu-1.1.s.
// To serve another release, set every constant here from that release's file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "text.h"

namespace tarvex {

inline const Text FirmwareVersion = u"1.1";

// The release's exact size, the sum of its bytes and its SHA-256.
constexpr std::uint64_t ExpectedImageLength = 56012;
constexpr std::int32_t ExpectedImageSum = 3190474;
constexpr std::array<std::uint8_t, 32> ExpectedImageSha256 = {
    0xB1, 0x20, 0x13, 0xA4, 0xBE, 0xF1, 0x81, 0xF8, 0x26, 0x75, 0x88, 0xC1, 0xB0, 0xDB, 0x9F, 0xF0,
    0xA5, 0xA1, 0x3B, 0x40, 0x25, 0x82, 0x18, 0xC3, 0xE8, 0x41, 0x09, 0x5E, 0x30, 0xE5, 0xF4, 0x39,
};

// The parameter record: its line index and the character positions (from 1) of
// the serial number's low nibbles and of the 16-bit timer value, low byte first.
constexpr std::size_t ParameterRecordIndex = 58;
constexpr std::array<std::size_t, 4> SerialDigitPositions = {90, 92, 94, 96};
constexpr std::size_t TimerLowBytePosition = 149;
constexpr std::size_t TimerHighBytePosition = 151;

}  // namespace tarvex
