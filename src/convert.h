// The integer conversion and hexadecimal formatting of the command-line values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "text.h"

namespace tarvex {

// Skips leading spaces, takes an optional "+" or "-" and then decimal digits, or
// hexadecimal digits of either case after "$", "x", "X", "0x" or "0X". Anything
// else, an empty number, or a value outside the 32-bit signed range gives nothing.
std::optional<std::int32_t> StrToInt(std::u16string_view text);

// A hexadecimal digit's value, either case; -1 for any other character.
int HexDigitValue(char16_t c);

// Upper-case hexadecimal digits, zero-padded on the left to at least min_digits.
Text IntToHex(std::uint32_t value, int min_digits);

}  // namespace tarvex
