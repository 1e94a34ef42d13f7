#include "tool_main.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Unit_funcoesauxiliares.h"
#include "release.h"
#include "test_support.h"
#include "tool_version.h"

namespace tarvex {
namespace {

using testing::ReadBytes;
using testing::ReferenceRelease;

TStringList ReleaseLines() {
  TStringList lines;
  lines.LoadFromBytes(ReadBytes(ReferenceRelease()));
  return lines;
}

bool HasValidChecksum(const Text& record) { return testing::HasValidChecksum(EncodeAnsi(record)); }

// The byte whose two hexadecimal digits (either case) start at the position, counted from 1.
unsigned ByteAt(const Text& record, std::size_t position) {
  return static_cast<unsigned>(std::stoul(EncodeAnsi(record.substr(position - 1, 2)), nullptr, 16));
}

TEST(Release, ShippedFileMatchesTheToolsConstants) {
  TMemoryStream image;
  image.LoadFromBytes(ReadBytes(ReferenceRelease()));
  EXPECT_EQ(image.Size(), ExpectedImageLength);
  EXPECT_EQ(SumStreamBytes(image), ExpectedImageSum);
  EXPECT_TRUE(IsExpectedRelease(image));
}

TEST(Release, ParameterRecordHoldsThePlaceholders) {
  const TStringList lines = ReleaseLines();
  ASSERT_GT(lines.Count(), ParameterRecordIndex);
  const Text record(lines[ParameterRecordIndex]);
  ASSERT_GE(record.size(), TimerHighBytePosition + 3);
  EXPECT_TRUE(HasValidChecksum(record));
  // The bytes the description approved, whatever they are: each serial position
  // is the low digit of one of its four bytes.
  for (std::size_t i = 0; i < SerialDigitPositions.size(); ++i) {
    EXPECT_EQ(ByteAt(record, SerialDigitPositions[i] - 1), SerialPlaceholder[i]) << i;
  }
  EXPECT_EQ(ByteAt(record, TimerLowBytePosition), TimerPlaceholder[0]);
  EXPECT_EQ(ByteAt(record, TimerHighBytePosition), TimerPlaceholder[1]);
}

TEST(Release, AnyOtherImageIsRefused) {
  const std::string release = ReadBytes(ReferenceRelease());
  // Where the line after the one at from starts, whatever breaks the release has.
  const auto next_line = [&](std::size_t from) {
    const std::size_t end = release.find_first_of("\r\n", from);
    return end + (release.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  };
  const std::size_t line1 = next_line(0);
  const std::size_t line2 = next_line(line1);
  const std::size_t line3 = next_line(line2);

  std::string one_byte_changed = release;
  one_byte_changed[100] ^= 1;
  std::string extra_nul = release + '\0';
  // Lines 1 and 2 are data records of equal length: same size, same byte sum.
  std::string records_swapped = release.substr(0, line1) + release.substr(line2, line3 - line2) +
                                release.substr(line1, line2 - line1) + release.substr(line3);
  // A digit raised by one and the next lowered by one keep the byte sum.
  std::string digits_shifted = release;
  std::size_t at = line1 + 10;
  while (!(digits_shifted[at] < '9' && digits_shifted[at + 1] > '0' &&
           digits_shifted[at + 1] <= '9')) {
    ++at;
  }
  ++digits_shifted[at], --digits_shifted[at + 1];

  const std::pair<const char*, std::string> cases[] = {
      {"one_byte_changed", one_byte_changed},
      {"extra_nul_byte", extra_nul},
      {"two_records_swapped", records_swapped},
      {"digit_raised_next_lowered", digits_shifted},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : cases) {
    ASSERT_NE(bytes, release) << name;
    TMemoryStream image;
    image.LoadFromBytes(bytes);
    EXPECT_FALSE(IsExpectedRelease(image)) << name;
  }
}

TEST(Serial, OnlyFourDecimalDigitsAbove1000) {
  const std::pair<Text, bool> cases[] = {
      {u"1001", true},  {u"9999", true},   {u"1234", true},  {u"1000", false}, {u"0999", false},
      {u"999", false},  {u"12345", false}, {u"12a4", false}, {u"$7D0", false}, {u"x7D0", false},
      {u"X7D0", false}, {u" 123", false},  {u"+123", false}, {u"", false},     {u"１２３４", false},
  };
  for (const auto& [serial, valid] : cases) {
    EXPECT_EQ(IsValidSerial(serial), valid) << std::string(serial.begin(), serial.end());
  }
}

TEST(Timer, From300To500AsFourHexDigits) {
  const std::pair<Text, std::optional<Text>> cases[] = {
      {u"300", u"012C"}, {u"301", u"012D"},   {u"400", u"0190"},   {u"499", u"01F3"},
      {u"500", u"01F4"}, {u" +400", u"0190"}, {u"0x1F4", u"01F4"}, {u"$12C", u"012C"},
      {u"299", {}},      {u"501", {}},        {u"-400", {}},       {u"abc", {}},
      {u"", {}},         {u"400 ", {}},       {u"4294967696", {}},
  };
  for (const auto& [timer, hex] : cases) {
    EXPECT_EQ(TimerHexText(timer), hex) << std::string(timer.begin(), timer.end());
  }
}

TEST(PatchParameterRecord, WritesSerialAndTimerAndRefreshesTheChecksum) {
  // A release of three records whose second is the parameter record: S1, 0A
  // bytes follow, address 0010, serial placeholder 30 30 30 30, a byte 5A that
  // no value touches, timer placeholder FF FF.
  TStringList lines;
  lines.LoadFromBytes(
      "S1030000FC\r\n"
      "S10A0010303030305AFFFFCD\r\n"
      "S9030000FC\r\n");
  const ParameterRecordLayout layout{
      .index = 1,
      .serial_digit_positions = {10, 12, 14, 16},
      .timer_low_byte_position = 19,
      .timer_high_byte_position = 21,
  };
  PatchParameterRecord(lines, u"1234", u"0190", layout);

  // 0A+00+10+31+32+33+34+5A+90+01 = 0x1CF; the complement of CF is 30.
  EXPECT_EQ(lines[1], u"S10A0010313233345A900130");
  EXPECT_EQ(lines[0], u"S1030000FC");
  EXPECT_EQ(lines[2], u"S9030000FC");
  ASSERT_EQ(lines.Count(), 3u);
}

TEST(PatchParameterRecord, LeavesLinesWithoutARecordThatHoldsTheValuesAsTheyAre) {
  // The layout of the test above: the values reach position 22, the checksum
  // field takes 23 and 24.
  const ParameterRecordLayout layout{
      .index = 1,
      .serial_digit_positions = {10, 12, 14, 16},
      .timer_low_byte_position = 19,
      .timer_high_byte_position = 21,
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool patched;
  } cases[] = {
      {"record_index_past_the_end", "S1030000FC\r\n", false},
      {"record_one_character_short", "S1030000FC\r\nS10A0010303030305AFFFFC\r\n", false},
      {"record_just_long_enough", "S1030000FC\r\nS10A0010303030305AFFFFCD\r\n", true},
  };
  for (const Case& c : cases) {
    TStringList lines;
    lines.LoadFromBytes(c.bytes);
    EXPECT_EQ(PatchParameterRecord(lines, u"1234", u"0190", layout), c.patched) << c.name;
    EXPECT_EQ(lines.SaveToBytes() == c.bytes, !c.patched) << c.name;
  }
}

TEST(Report, SuccessHasThreeLinesAndFailureFour) {
  const Text date_line = u"Data: 15/12/2026   Hora:08:30:00";
  const Text version_line =
      u"Tarvex_ZUT_KIMU Versão: " + ToolVersion + u"   Firmware KIMU Versão: " + FirmwareVersion;

  const TStringList success = BuildReport(FailureState{}, u"08:30:00", u"15/12/2026");
  ASSERT_EQ(success.Count(), 3u);
  EXPECT_EQ(success[0], u"OK");
  EXPECT_EQ(success[1], date_line);
  EXPECT_EQ(success[2], version_line);

  FailureState failure;
  failure.Set(u"Número de série inválido!");
  const TStringList failed = BuildReport(failure, u"08:30:00", u"15/12/2026");
  ASSERT_EQ(failed.Count(), 4u);
  EXPECT_EQ(failed[0], u"ERRO");
  EXPECT_EQ(failed[1], u"Número de série inválido!");
  EXPECT_EQ(failed[2], date_line);
  EXPECT_EQ(failed[3], version_line);
}

// A user's date or time format may hold literal text: none of it may become
// markup in the caller's page or a line of its own.
TEST(Report, TheDateAndTimeCarryNoMarkupAndNoLineBreak) {
  struct Case {
    const char* name;
    Text time;
    Text date;
    Text line;
  };
  const std::vector<Case> cases = {
      {"ordinary", u"19:02:39", u"04.01.2027", u"Data: 04.01.2027   Hora:19:02:39"},
      {"markup", u"19:02<script>", u"4/1 <br> &amp;", u"Data: 4/1 ?br? ?amp;   Hora:19:02?script?"},
      {"line breaks", u"19\r02\n39", u"\t2027\x7F", u"Data: ?2027?   Hora:19?02?39"},
      {"other scripts", u"19時02分", u"2027年", u"Data: 2027年   Hora:19時02分"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildReport(FailureState{}, c.time, c.date)[1], c.line) << c.name;
  }
}

TEST(Report, ConsoleLineEndsEveryLineWithBrInAnsi) {
  TStringList report;
  report.Add(u"ERRO");
  report.Add(u"inválido!\rFaixa");  // a bare CR stays inside its line
  EXPECT_EQ(ConsoleLine(report), "ERRO<br>inv\xE1lido!\rFaixa<br>");
}

}  // namespace
}  // namespace tarvex
