/*
 * Converts between text and 32-bit integers. Parsing strips spaces, a sign and a base prefix in
 * that order, then gathers the magnitude digit by digit in 64 bits; formatting peels hexadecimal
 * digits off the low end. One digit lookup serves both of the parser's bases.
 */
#include "convert.h"

namespace tarvex {

namespace {

// The digit's value when it is a digit of the base, otherwise -1.
int DigitValueInBase(char16_t c, int base) {
  // The -1 of a non-digit is below either base and passes through, while "A", worth 10, is refused
  // in base 10.
  const int value = HexDigitValue(c);
  return value < base ? value : -1;
}

}  // namespace

int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::optional<std::int32_t> StrToInt(std::u16string_view text) {
  std::size_t i = text.find_first_not_of(u' ');
  if (i == std::u16string_view::npos) return std::nullopt;
  const bool negative = text[i] == u'-';
  if (text[i] == u'-' || text[i] == u'+') ++i;
  int base = 10;
  const std::u16string_view after_sign = text.substr(i);
  if (after_sign.starts_with(u"0x") || after_sign.starts_with(u"0X")) {
    base = 16, i += 2;
  } else if (after_sign.starts_with(u"$") || after_sign.starts_with(u"x") ||
             after_sign.starts_with(u"X")) {
    base = 16, i += 1;
  }
  if (i == text.size()) return std::nullopt;
  // The magnitude may reach 2^31 only for a negative value.
  const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValueInBase(text[i], base);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + digit;
    // Checked after each digit, so a step starts from at most 2^31 and cannot overflow 64 bits,
    // however long the text.
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

Text IntToHex(std::uint32_t value, int min_digits) {
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  Text digits;
  // Runs once even for 0, which gives "0" before the padding.
  do {
    digits.insert(digits.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  if (static_cast<int>(digits.size()) < min_digits)
    digits.insert(0, min_digits - digits.size(), u'0');
  return digits;
}

}  // namespace tarvex
