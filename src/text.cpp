/*
 * Converts between 16-bit text and bytes: Windows-1252 both ways, UTF-8 and UTF-16 only into text.
 * The Windows-1252 side runs on two tables built at compile time, the encoding one made by
 * inverting the decoding one, so they cannot disagree. IsAnsi reads the same table as EncodeAnsi,
 * so text it accepts comes back unchanged through DecodeAnsi. Malformed UTF-8 is replaced and
 * decoding goes on, while UTF-16 with an odd byte count throws. Neither Unicode decoder drops a
 * byte-order mark; that is left to the caller.
 */
#include "text.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform_error.h"

namespace tarvex {

namespace {

// Windows-1252 bytes 80 to 9F; the undefined ones keep their own value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

constexpr std::array<char16_t, 256> MakeDecodeTable() {
  std::array<char16_t, 256> table{};
  for (std::size_t byte = 0; byte < table.size(); ++byte) {
    table[byte] =
        (byte >= 0x80 && byte < 0xA0) ? kHighControls[byte - 0x80] : static_cast<char16_t>(byte);
  }
  return table;
}

// Every 16-bit character's byte, "?" for those outside the code page: one load a
// character on the way out.
constexpr std::array<char, 65536> MakeEncodeTable(const std::array<char16_t, 256>& decode) {
  std::array<char, 65536> table{};
  for (char& byte : table) byte = '?';
  // No two bytes decode to the same character, so no entry is overwritten by another byte. Byte 80
  // lands at U+20AC, while U+0080, which no byte decodes to, keeps its "?".
  for (std::size_t byte = 0; byte < decode.size(); ++byte)
    table[decode[byte]] = static_cast<char>(byte);
  return table;
}

constexpr std::array<char16_t, 256> kDecodeTable = MakeDecodeTable();
constexpr std::array<char, 65536> kEncodeTable = MakeEncodeTable(kDecodeTable);

// Appends one Unicode code point, as a surrogate pair above U+FFFF.
void AppendCodePoint(Text& text, char32_t code_point) {
  if (code_point < 0x10000) {
    text.push_back(static_cast<char16_t>(code_point));
    return;
  }
  // U+1F600 leaves F600 here; its upper ten bits, 3D, give D83D and its lower ten, 200, give DE00.
  // Code points above U+10FFFF must not get here, as they would overrun the surrogate range.
  code_point -= 0x10000;
  text.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
  text.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
}

}  // namespace

Text DecodeAnsi(std::string_view bytes) {
  Text text(bytes.size(), u'\0');
  // The cast to an unsigned byte keeps the index in 0 to 255 where char is signed; byte E3 would
  // be negative there.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    text[i] = kDecodeTable[static_cast<std::uint8_t>(bytes[i])];
  return text;
}

bool IsAnsi(std::u16string_view text) {
  // A "?" in the table means either no byte or the question mark itself, so the character is
  // compared too.
  return std::all_of(text.begin(), text.end(),
                     [](char16_t c) { return kEncodeTable[c] != '?' || c == u'?'; });
}

std::string EncodeAnsi(std::u16string_view text) {
  std::string bytes(text.size(), '\0');
  EncodeAnsi(text, bytes.data());
  return bytes;
}

void EncodeAnsi(std::u16string_view text, char* out) {
  // Writes exactly text.size() bytes and no terminator, so the caller provides that room. A
  // surrogate pair becomes two question marks.
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = kEncodeTable[text[i]];
}

Text DecodeUtf8(std::string_view bytes) {
  constexpr char32_t kReplacement = 0xFFFD;
  Text text;
  // Enough for any input: no byte yields more than one 16-bit character, and a four-byte sequence
  // yields two.
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    int continuation = 0;
    char32_t code_point = lead;
    char32_t minimum = 0;
    // C0 and C1 could only begin overlong forms and F5 upward would pass U+10FFFF, so they join
    // stray continuation bytes in the last branch. ASCII matches no branch and goes on with no
    // continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1, code_point = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2, code_point = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation = 3, code_point = lead & 0x07, minimum = 0x10000;
    } else if (lead >= 0x80) {
      text.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    for (int k = 0; k < continuation; ++k, ++next) {
      if (next >= bytes.size() || (static_cast<std::uint8_t>(bytes[next]) & 0xC0) != 0x80) break;
      code_point = (code_point << 6) | (static_cast<std::uint8_t>(bytes[next]) & 0x3F);
    }
    const bool complete = next - i == static_cast<std::size_t>(continuation) + 1;
    // The minimum rejects overlong forms the lead byte alone does not show: E0 80 80 gives 0,
    // below 800.
    const bool valid = complete && code_point >= minimum && code_point <= 0x10FFFF &&
                       !(code_point >= 0xD800 && code_point <= 0xDFFF);
    // A broken sequence yields one replacement and resumes at its first bad byte.
    AppendCodePoint(text, valid ? code_point : kReplacement);
    // E2 82 41 breaks at 41, so one replacement is followed by "A". ED A0 80 is complete but gives
    // the surrogate D800, so all three bytes are passed over for one replacement.
    i = complete ? next : std::max(next, i + 1);
  }
  return text;
}

Text DecodeUtf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) throw PlatformError("UTF-16 text with an odd number of bytes");
  Text text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto first = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto second = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    // Bytes 20 AC read as big-endian and AC 20 as little-endian both give U+20AC. Surrogates are
    // copied without checking that they pair.
    text[i] = big_endian ? static_cast<char16_t>(first << 8 | second)
                         : static_cast<char16_t>(second << 8 | first);
  }
  return text;
}

}  // namespace tarvex
