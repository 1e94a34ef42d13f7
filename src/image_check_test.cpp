#include "image_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "image_check_vectors.h"

namespace tarvex {
namespace {

using testing::kCheckInputBytes;
using testing::kCheckInputs;
using testing::kCheckVectors;

std::vector<Text> Lines(const TStringList& list) {
  std::vector<Text> lines;
  for (std::size_t i = 0; i < list.Count(); ++i) lines.emplace_back(list[i]);
  return lines;
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Every algorithm of cmake/check_catalogue.py against its catalogue check value,
// and against python3-crcmod (the sums: Python's) over inputs of many lengths.
TEST(ImageCheckEngine, AgreesWithTheCatalogueOverEveryInput) {
  for (const testing::CheckVector& vector : kCheckVectors) {
    const ImageCheckEngine engine(vector.algorithm);
    EXPECT_EQ(engine.Compute(Bytes(testing::kCatalogueCheckInput)), vector.check) << vector.name;
    for (std::size_t i = 0; i < kCheckInputs.size(); ++i) {
      const testing::CheckInput& input = kCheckInputs[i];
      const auto bytes = std::span(kCheckInputBytes).subspan(input.offset, input.length);
      EXPECT_EQ(engine.Compute(bytes), vector.results[i])
          << vector.name << ", seed " << input.seed << ", " << input.length << " bytes";
    }
  }
}

// What the catalogue's entries do not reach: an init that reads otherwise
// reflected, and CRCs 8 bits wide. Algorithms are given as is_sum, sum_negated,
// width, polynomial, init, reflected, xor_out.
TEST(ImageCheckEngine, FollowsTheCatalogueModelBeyondItsEntries) {
  struct Case {
    const char* name;
    ImageCheckAlgorithm algorithm;
    std::string bytes;
    std::uint32_t check;
  } cases[] = {
      // Over no bytes the register stays init, and refout reverses its 16 bits:
      // 0001 becomes 8000.
      {"reflected_init_over_nothing", {false, false, 16, 0x1021, 0x0001, true, 0}, "", 0x8000},
      // Unreflected, init and xorout simply meet: 1234 ^ 00FF.
      {"init_xor_out_over_nothing", {false, false, 16, 0x1021, 0x1234, false, 0x00FF}, "", 0x12CB},
      // x^8 mod x^8 + x^2 + x + 1 is x^2 + x + 1: 07.
      {"crc8_of_one", {false, false, 8, 0x07, 0, false, 0}, std::string(1, '\x01'), 0x07},
      // The same reflected: byte 80 reads as 01, and 07 comes out as E0.
      {"crc8_reflected_of_one", {false, false, 8, 0x07, 0, true, 0}, std::string(1, '\x80'), 0xE0},
      // FF + 01 = 0x100: the 8-bit sum wraps to 00, and so does its two's
      // complement (its one's complement would be FF).
      {"sum8_wraps", {true, false, 8, 0, 0, false, 0}, "\xFF\x01", 0x00},
      {"negated_sum8_of_zero_is_zero", {true, true, 8, 0, 0, false, 0}, "\xFF\x01", 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageCheckEngine(c.algorithm).Compute(Bytes(c.bytes)), c.check) << c.name;
  }
}

// An algorithm of the catalogue by its name there; a name it lacks stops the build.
constexpr ImageCheckAlgorithm Catalogued(std::string_view name) {
  for (const testing::CheckVector& vector : kCheckVectors) {
    if (name == vector.name) return vector.algorithm;
  }
  throw std::invalid_argument("not in cmake/check_catalogue.py");
}

constexpr ImageCheckAlgorithm kSum8 = Catalogued("SUM-8");
constexpr ImageCheckAlgorithm kSum16 = Catalogued("SUM-16");
constexpr ImageCheckAlgorithm kNegatedSum16 = Catalogued("SUM-16/NEG");
constexpr ImageCheckAlgorithm kSum32 = Catalogued("SUM-32");
constexpr ImageCheckAlgorithm kCrc16Xmodem = Catalogued("CRC-16/XMODEM");
constexpr ImageCheckAlgorithm kCrc16Arc = Catalogued("CRC-16/ARC");
constexpr ImageCheckAlgorithm kCrc32IsoHdlc = Catalogued("CRC-32/ISO-HDLC");

// A range [0001, 0008) over records with a gap, a byte loaded twice, and the
// check's value in a record of its own at 0010. Line by line:
const std::string kS1Image =
    // S0 with address field 0002 and a byte 41: loaded as data, it would fill the gap.
    "S004000241B8\r\n"
    // 01 at 0000, before the range; 02 at 0001.
    "S10500000102F7\r\n"
    // 0002 and 0003 are in no record; 03 04 05 06 at 0004-0007; 07 at 0008, the range's end.
    "S10800040304050607DA\r\n"
    "\r\n"
    // 0005 again, later in the file: 80 wins over 04.
    "S10400058076\r\n"
    // The value's two bytes at 0010, 00 00.
    "S10500100000EA\r\n"
    "S9030000FC\r\n"
    // Ctrl-Z, as DOS-era tools end a file.
    "\x1A\r\n";
// The range as the firmware reads it, fill FF: 02 FF FF 03 80 05 06. Its sum
// 02+FF+FF+03+80+05+06 = 0x28E.
constexpr ImageCheckLayout kS1Layout{kSum16, 0x0001, 0x0008, 0x0010, true, 0xFF};
constexpr std::size_t kS1ValueLine = 5;

// The same at 012340 in S2 records.
const std::string kS2Image =
    "S004000241B8\n"
    "S206012340010292\n"
    "S209012344030405060775\n"
    "S2050123458011\n"
    "S206012350000085\n"
    "S80401234097\n";
// And at 08000000 in S3 records, with four bytes for the value.
const std::string kS3Image =
    "S004000241B8\r\n"
    "S307080000000102ED\r\n"
    "S30A080000040304050607D0\r\n"
    "S30608000005806C\r\n"
    "S3090800001000000000DE\r\n"
    "S70508000000F2\r\n";

// A range [000C, 0016) that takes in the parameter record, with the value after
// the parameters in the same record: the serial's 31 32 33 34 and the timer's
// 90 01 as a run writes them, then 00 00. The range's sum
// 01+02+03+04+31+32+33+34+90+01 = 0x165.
const std::string kParameterImage =
    "S107000C01020304E2\r\n"
    "S10B0010313233349001000089\r\n"
    "S9030000FC\r\n";
constexpr ImageCheckLayout kParameterLayout{kSum16, 0x000C, 0x0016, 0x0016, true, 0xFF};

ImageCheckLayout With(ImageCheckLayout layout, ImageCheckAlgorithm algorithm) {
  layout.algorithm = algorithm;
  return layout;
}

TEST(RefreshImageCheck, WritesTheValueIntoItsRecordAndNothingElse) {
  ImageCheckLayout little_endian = kS1Layout;
  little_endian.big_endian = false;
  ImageCheckLayout zero_fill = kS1Layout;
  zero_fill.fill = 0x00;
  ImageCheckLayout parameter_little_endian = kParameterLayout;
  parameter_little_endian.big_endian = false;
  ImageCheckLayout s2 = kS1Layout;
  s2.from += 0x012340, s2.to += 0x012340, s2.at += 0x012340;
  ImageCheckLayout s3 = kS1Layout;
  s3.from += 0x08000000, s3.to += 0x08000000, s3.at += 0x08000000;

  struct Case {
    const char* name;
    std::string image;
    ImageCheckLayout layout;
    std::size_t line;
    Text refreshed;
  } cases[] = {
      // 05+00+10+02+8E = 0xA5, checksum 5A.
      {"sum16_big_endian", kS1Image, kS1Layout, kS1ValueLine, u"S1050010028E5A"},
      {"sum16_little_endian", kS1Image, little_endian, kS1ValueLine, u"S10500108E025A"},
      // 0x10000 - 0x28E = FD72; 05+10+FD+72 = 0x184, checksum 7B.
      {"negated_sum16", kS1Image, With(kS1Layout, kNegatedSum16), kS1ValueLine, u"S1050010FD727B"},
      // One byte, 8E; the record's second byte stays. 05+10+8E = 0xA3, checksum 5C.
      {"sum8_one_byte", kS1Image, With(kS1Layout, kSum8), kS1ValueLine, u"S10500108E005C"},
      // The gap read as 00 00: 02+03+80+05+06 = 0x90; 05+10+00+90 = 0xA5, checksum 5A.
      {"fill_taken_from_the_layout", kS1Image, zero_fill, kS1ValueLine, u"S105001000905A"},
      // CRC-16/XMODEM of 02 FF FF 03 80 05 06 is 5146 (check_catalogue.compute);
      // 05+10+51+46 = 0xAC, checksum 53.
      {"crc16_big_endian", kS1Image, With(kS1Layout, kCrc16Xmodem), kS1ValueLine,
       u"S1050010514653"},
      // CRC-16/ARC of them is 25A1, low byte first; 05+10+A1+25 = 0xDB, checksum 24.
      {"crc16_reflected_little_endian", kS1Image, With(little_endian, kCrc16Arc), kS1ValueLine,
       u"S1050010A12524"},
      // The same lines as 16-bit text, as a file with a byte-order mark is read.
      {"sixteen_bit_text", "\xEF\xBB\xBF" + kS1Image, kS1Layout, kS1ValueLine, u"S1050010028E5A"},
      // 06+01+23+50+02+8E = 0x10A, checksum F5.
      {"s2_records", kS2Image, s2, 4, u"S206012350028EF5"},
      // SUM-32 00 00 02 8E; 09+08+10+02+8E = 0xB1, checksum 4E.
      {"s3_sum32_big_endian", kS3Image, With(s3, kSum32), 4, u"S309080000100000028E4E"},
      // CRC-32/ISO-HDLC of the range is 43C74709, stored 09 47 C7 43; the record's
      // bytes sum to 0x17B, checksum 84.
      {"s3_crc32_little_endian", kS3Image,
       [&] {
         ImageCheckLayout layout = With(s3, kCrc32IsoHdlc);
         layout.big_endian = false;
         return layout;
       }(),
       4, u"S309080000100947C74384"},
      // 0B+10+31+32+33+34+90+01+01+65 = 0x1DC, checksum 23.
      {"value_in_the_parameter_record", kParameterImage, kParameterLayout, 1,
       u"S10B0010313233349001016523"},
      {"value_in_the_parameter_record_little_endian", kParameterImage, parameter_little_endian, 1,
       u"S10B0010313233349001650123"},
  };
  for (const Case& c : cases) {
    TStringList lines;
    lines.LoadFromBytes(c.image);
    std::vector<Text> expected = Lines(lines);
    ASSERT_LT(c.line, expected.size()) << c.name;
    expected[c.line] = c.refreshed;
    EXPECT_TRUE(RefreshImageCheck(lines, c.layout)) << c.name;
    EXPECT_EQ(Lines(lines), expected) << c.name;
  }
}

// The S1 image with one line in place of another.
std::string S1ImageWith(const std::string& line, const std::string& replacement) {
  std::string image = kS1Image;
  const std::size_t at = image.find(line + "\r\n");
  EXPECT_NE(at, std::string::npos) << line;
  return image.replace(at, line.size(), replacement);
}

TEST(RefreshImageCheck, RefusesAndChangesNothingWhereTheValueHasNoOneRecord) {
  ImageCheckLayout across = kS1Layout;
  across.at = 0x0008;  // 07 at 0008 ends one record, the next starts at 0009
  ImageCheckLayout outside = kS1Layout;
  outside.at = 0x0020;
  ImageCheckLayout too_wide = With(kS1Layout, kSum32);  // 0010-0013, the record ends at 0011

  struct Case {
    const char* name;
    std::string image;
    ImageCheckLayout layout;
  } cases[] = {
      {"value_across_two_records", S1ImageWith("S10400058076", "S10400098072"),  // 80 at 0009
       across},
      {"value_in_no_record", kS1Image, outside},
      {"value_past_its_records_end", kS1Image, too_wide},
      // A later record loads 0011 again: the firmware would read its byte, not the value's.
      {"value_byte_loaded_again", S1ImageWith("S9030000FC", "S1040011AA40\r\nS9030000FC"),
       kS1Layout},
      // Or both bytes, AA BB.
      {"value_loaded_again_whole", S1ImageWith("S9030000FC", "S1050010AABB85\r\nS9030000FC"),
       kS1Layout},
      // Each of the following is no well-formed record.
      {"record_checksum_wrong", S1ImageWith("S10500000102F7", "S10500000102F6"), kS1Layout},
      {"count_byte_wrong", S1ImageWith("S10500000102F7", "S10600000102F6"), kS1Layout},
      {"odd_digit_count", S1ImageWith("S10500000102F7", "S10500000102F7F"), kS1Layout},
      {"not_a_digit", S1ImageWith("S10500000102F7", "S105000001G2F7"), kS1Layout},
      // A Windows-1252 byte above 7F, which a signed char would read below 0.
      {"byte_above_7f", S1ImageWith("S10500000102F7", "S10500000102F\xC1"), kS1Layout},
      // U+0141 has the low byte of "A": the checksum would read as the right one, EA.
      {"character_above_ff",
       "\xEF\xBB\xBF" + S1ImageWith("S10500100000EA", "S10500100000E\xC5\x81"), kS1Layout},
      {"too_short_for_its_type", S1ImageWith("S10500000102F7", "S103FC"), kS1Layout},
      {"s4_is_reserved", S1ImageWith("S10500000102F7", "S40500000102F7"), kS1Layout},
      {"no_s", S1ImageWith("S10500000102F7", "T10500000102F7"), kS1Layout},
      {"type_missing", S1ImageWith("S10500000102F7", "S"), kS1Layout},
      // Ctrl-Z ends a file only as its last line.
      {"ctrl_z_before_the_last_line", S1ImageWith("S9030000FC", "\x1A\r\nS9030000FC"), kS1Layout},
  };
  for (const Case& c : cases) {
    TStringList lines;
    lines.LoadFromBytes(c.image);
    const std::vector<Text> before = Lines(lines);
    EXPECT_FALSE(RefreshImageCheck(lines, c.layout)) << c.name;
    EXPECT_EQ(Lines(lines), before) << c.name;
  }
}

}  // namespace
}  // namespace tarvex
