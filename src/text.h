// Text in memory and its one byte encoding at the file and console edges.
#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// Texts in memory are 16-bit characters, as the stations' platform holds them.
using Text = std::u16string;

// Windows-1252 is the ANSI code page on every build. The five bytes it leaves
// undefined map to the C1 controls of the same value, so every byte round-trips.
Text DecodeAnsi(std::string_view bytes);

// Whether every character has a Windows-1252 byte.
bool IsAnsi(std::u16string_view text);

// A character outside Windows-1252 becomes "?".
std::string EncodeAnsi(std::u16string_view text);
// Writes text.size() bytes at out.
void EncodeAnsi(std::u16string_view text, char* out);

// Invalid sequences become U+FFFD; characters above U+FFFF become surrogate pairs.
Text DecodeUtf8(std::string_view bytes);

// Throws PlatformError on an odd byte count.
Text DecodeUtf16(std::string_view bytes, bool big_endian);

}  // namespace tarvex
