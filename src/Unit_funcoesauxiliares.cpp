#include "Unit_funcoesauxiliares.h"

#include "convert.h"

namespace tarvex {

Text ExtractToolDirectory(std::u16string_view path, char16_t separator) {
  // The last character is never examined: a path ending in a separator names
  // the directory above.
  if (path.size() >= 2) {
    const std::size_t position = path.substr(0, path.size() - 1).rfind(separator);
    if (position != std::u16string_view::npos) return Text(path.substr(0, position));
  }
  return u"Erro no endereço!";
}

std::int32_t SumStreamBytes(const TMemoryStream& stream) {
  // One pass over the bytes, so that the compiler can add many at a time.
  std::uint32_t sum = 0;
  for (const char byte : stream.Bytes()) sum += static_cast<std::uint8_t>(byte);
  return static_cast<std::int32_t>(sum);
}

namespace {

// Hexadecimal digits of either case give their values; any other character gives
// a value of its own, so that the sum still covers every pair.
std::uint8_t ChecksumDigitValue(char16_t c) {
  const auto code = static_cast<std::uint8_t>(c);
  if (code >= 'a' && code <= 'f') return code - 'a' + 10;
  return code > '@' ? static_cast<std::uint8_t>(code - 55) : static_cast<std::uint8_t>(code - 48);
}

}  // namespace

void UpdateRecordChecksum(Text& line) {
  const std::size_t length = line.size();
  if (length < 2) return;  // no room for a checksum field
  std::uint8_t sum = 0;
  // Positions counted from 1: pairs from 3 while p < L - 2, i.e. up to the checksum.
  for (std::size_t p = 3; p + 2 < length; p += 2) {
    sum += static_cast<std::uint8_t>(ChecksumDigitValue(line[p - 1]) << 4 |
                                     ChecksumDigitValue(line[p]));
  }
  const Text checksum = IntToHex(static_cast<std::uint8_t>(~sum), 2);
  line.replace(length - 2, 2, checksum);
}

}  // namespace tarvex
