#include "image_check.h"

#include <cassert>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Unit_funcoesauxiliares.h"

namespace tarvex {

namespace {

std::uint32_t WidthMask(unsigned width) {
  return width >= 32 ? 0xFFFFFFFFU : (std::uint32_t{1} << width) - 1;
}

// The value's low `width` bits in the opposite order.
std::uint32_t Reflect(std::uint32_t value, unsigned width) {
  std::uint32_t reflected = 0;
  for (unsigned bit = 0; bit < width; ++bit, value >>= 1) reflected = reflected << 1 | (value & 1);
  return reflected;
}

// A hexadecimal digit's value, either case, or kNotDigit; by table, since the
// refresh reads every digit of the image.
constexpr std::uint8_t kNotDigit = 0x10;
constexpr std::array<std::uint8_t, 256> kDigitValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotDigit);
  for (int digit = 0; digit < 10; ++digit) values['0' + digit] = static_cast<std::uint8_t>(digit);
  for (int digit = 0; digit < 6; ++digit) {
    values['A' + digit] = static_cast<std::uint8_t>(10 + digit);
    values['a' + digit] = static_cast<std::uint8_t>(10 + digit);
  }
  return values;
}();

// Windows-1252 bytes and 16-bit characters alike; no character above 0xFF is a digit.
template <typename Char>
std::uint8_t DigitValue(Char c) {
  const auto code = static_cast<std::make_unsigned_t<Char>>(c);
  return code < kDigitValues.size() ? kDigitValues[code] : kNotDigit;
}

// The bytes of the address field of each record type that has one; S4 is reserved.
std::size_t AddressBytes(char16_t type) {
  switch (type) {
    case u'0':
    case u'1':
    case u'5':
    case u'9':
      return 2;
    case u'2':
    case u'6':
    case u'8':
      return 3;
    case u'3':
    case u'7':
      return 4;
    default:
      return 0;
  }
}

bool IsDataRecord(char16_t type) { return type >= u'1' && type <= u'3'; }

// Where a data record's bytes load: [address, address + size).
struct LoadedSpan {
  std::uint64_t address;
  std::uint64_t size;

  bool Touches(std::uint64_t first, std::uint64_t count) const {
    return first < address + size && address < first + count;
  }
  bool Holds(std::uint64_t first, std::uint64_t count) const {
    return address <= first && first + count <= address + size;
  }
};

// The record holding the value: its line, and where its data's digits start.
struct ValueRecord {
  std::size_t index = 0;
  std::size_t address_bytes = 0;
  std::uint64_t address = 0;
  int records_touching = 0;
  bool holds_all = false;
};

// Reads one record, laying a data record's bytes that fall in [from, from +
// range.size()) over the range, and returns where it loads (a size of 0 for
// any other type), or nothing when the line is no well-formed record.
template <typename Char>
std::optional<LoadedSpan> ReadRecord(std::basic_string_view<Char> line, std::uint32_t from,
                                     std::span<std::uint8_t> range) {
  if (line.size() < 2 || line[0] != Char('S')) return std::nullopt;
  const char16_t type = static_cast<char16_t>(line[1]);
  const std::size_t address_bytes = AddressBytes(type);
  const std::size_t byte_count = (line.size() - 2) / 2;
  // Count byte, address, checksum byte; the count byte gives the bytes after it.
  if (address_bytes == 0 || line.size() % 2 != 0 || byte_count < address_bytes + 2)
    return std::nullopt;
  const auto byte_at = [&line](std::size_t k) {
    return static_cast<std::uint8_t>(DigitValue(line[2 + 2 * k]) << 4 |
                                     DigitValue(line[3 + 2 * k]));
  };
  const auto pair_is_hex = [&line](std::size_t k) {
    return ((DigitValue(line[2 + 2 * k]) | DigitValue(line[3 + 2 * k])) & kNotDigit) == 0;
  };
  std::uint8_t sum = 0;
  std::uint64_t address = 0;
  for (std::size_t k = 0; k < 1 + address_bytes; ++k) {
    if (!pair_is_hex(k)) return std::nullopt;
    sum += byte_at(k);
    if (k > 0) address = address << 8 | byte_at(k);
  }
  if (byte_at(0) != byte_count - 1) return std::nullopt;
  const std::size_t data_size = byte_count - 2 - address_bytes;
  const bool loads = IsDataRecord(type);
  for (std::size_t i = 0; i < data_size; ++i) {
    const std::size_t k = 1 + address_bytes + i;
    if (!pair_is_hex(k)) return std::nullopt;
    const std::uint8_t byte = byte_at(k);
    sum += byte;
    const std::uint64_t offset = address + i - from;
    if (loads && offset < range.size()) range[offset] = byte;
  }
  const std::size_t checksum = byte_count - 1;
  if (!pair_is_hex(checksum) || static_cast<std::uint8_t>(sum + byte_at(checksum)) != 0xFF)
    return std::nullopt;
  return LoadedSpan{address, loads ? data_size : 0};
}

// Writes the two upper-case digits of each of the value's bytes at the character
// index given, in the byte order asked.
void WriteValue(Text& record, std::size_t first_digit, std::uint32_t value, std::size_t size,
                bool big_endian) {
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t shift = 8 * (big_endian ? size - 1 - i : i);
    const auto byte = static_cast<std::uint8_t>(value >> shift);
    record[first_digit + 2 * i] = kDigits[byte >> 4];
    record[first_digit + 2 * i + 1] = kDigits[byte & 0xF];
  }
}

}  // namespace

ImageCheckEngine::ImageCheckEngine(const ImageCheckAlgorithm& algorithm)
    : algorithm_(algorithm), mask_(WidthMask(algorithm.width)) {
  assert(algorithm.width == 8 || algorithm.width == 16 || algorithm.width == 32);
  if (algorithm.is_sum) return;
  // The remainder of each byte: through the top bit first, or, reflected,
  // through the low bit with the polynomial reflected.
  const std::uint32_t top = std::uint32_t{1} << (algorithm.width - 1);
  const std::uint32_t reflected_polynomial = Reflect(algorithm.polynomial, algorithm.width);
  for (std::uint32_t byte = 0; byte < table_.size(); ++byte) {
    std::uint32_t remainder = algorithm.reflected ? byte : byte << (algorithm.width - 8);
    for (int bit = 0; bit < 8; ++bit) {
      if (algorithm.reflected) {
        remainder = (remainder & 1) != 0 ? remainder >> 1 ^ reflected_polynomial : remainder >> 1;
      } else {
        remainder = (remainder & top) != 0 ? remainder << 1 ^ algorithm.polynomial : remainder << 1;
      }
    }
    table_[byte] = remainder & mask_;
  }
}

std::uint32_t ImageCheckEngine::Compute(std::span<const std::uint8_t> bytes) const {
  if (algorithm_.is_sum) {
    // Added in 32 bits, so that the compiler can add many at a time.
    std::uint32_t sum = 0;
    for (const std::uint8_t byte : bytes) sum += byte;
    return (algorithm_.sum_negated ? 0 - sum : sum) & mask_;
  }
  if (algorithm_.reflected) {
    // The register runs reflected: it starts as init reflected, and ends as the
    // reflected output the catalogue's refout asks for.
    std::uint32_t crc = Reflect(algorithm_.init, algorithm_.width);
    for (const std::uint8_t byte : bytes) crc = crc >> 8 ^ table_[(crc ^ byte) & 0xFF];
    return (crc ^ algorithm_.xor_out) & mask_;
  }
  const unsigned shift = algorithm_.width - 8;
  std::uint32_t crc = algorithm_.init & mask_;
  for (const std::uint8_t byte : bytes)
    crc = (crc << 8 ^ table_[(crc >> shift ^ byte) & 0xFF]) & mask_;
  return (crc ^ algorithm_.xor_out) & mask_;
}

bool RefreshImageCheck(TStringList& lines, const ImageCheckLayout& layout) {
  assert(layout.from <= layout.to);
  const std::size_t value_size = layout.algorithm.width / 8;
  std::vector<std::uint8_t> range(layout.to - layout.from, layout.fill);
  ValueRecord value;
  bool well_formed = true;
  const std::size_t last = lines.Count() - 1;
  lines.ForEachLine([&](std::size_t index, auto line) {
    if (!well_formed || line.empty()) return;
    // DOS-era tools end a text file with Ctrl-Z.
    if (index == last && line.size() == 1 && line[0] == 0x1A) return;
    const std::optional<LoadedSpan> loaded = ReadRecord(line, layout.from, range);
    if (!loaded) {
      well_formed = false;
      return;
    }
    if (!loaded->Touches(layout.at, value_size)) return;
    ++value.records_touching;
    value.index = index;
    value.address_bytes = AddressBytes(static_cast<char16_t>(line[1]));
    value.address = loaded->address;
    value.holds_all = loaded->Holds(layout.at, value_size);
  });
  // A byte another record also loads would not keep the value written here.
  if (!well_formed || value.records_touching != 1 || !value.holds_all) return false;

  const std::uint32_t check = ImageCheckEngine(layout.algorithm).Compute(range);
  Text record = lines[value.index];
  // "S", the type digit, then count byte, address and data: two digits a byte.
  const std::size_t first_digit = 2 + 2 * (1 + value.address_bytes + (layout.at - value.address));
  WriteValue(record, first_digit, check, value_size, layout.big_endian);
  UpdateRecordChecksum(record);
  lines.Put(value.index, record);
  return true;
}

}  // namespace tarvex
