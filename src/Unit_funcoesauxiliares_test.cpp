#include "Unit_funcoesauxiliares.h"

#include <gtest/gtest.h>

namespace tarvex {
namespace {

TEST(ExtractToolDirectory, CutsAtTheLastSeparatorBeforeTheFinalCharacter) {
  struct Case {
    const char* name;
    Text path;
    char16_t separator;
    Text directory;
  } cases[] = {
      {"drive_root", u"C:\\tool.exe", u'\\', u"C:"},
      {"nested", u"C:\\dir\\x", u'\\', u"C:\\dir"},
      {"final_separator_not_examined", u"C:\\dir\\", u'\\', u"C:"},
      {"separator_first", u"\\x", u'\\', u""},
      {"bare_name", u"tool.exe", u'\\', u"Erro no endereço!"},
      {"single_separator", u"\\", u'\\', u"Erro no endereço!"},
      {"empty", u"", u'\\', u"Erro no endereço!"},
      {"posix_path", u"/opt/tool/Tarvex_ZUT_KIMU", u'/', u"/opt/tool"},
      {"posix_root", u"/Tarvex_ZUT_KIMU", u'/', u""},
      {"other_separator_ignored", u"C:\\dir\\x", u'/', u"Erro no endereço!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractToolDirectory(c.path, c.separator), c.directory) << c.name;
  }
}

TEST(SumStreamBytes, AddsUnsignedBytes) {
  TMemoryStream stream;
  stream.LoadFromBytes(std::string("\x01\xFF\x80", 3));  // 1 + 255 + 128 = 384
  EXPECT_EQ(SumStreamBytes(stream), 384);
  stream.LoadFromBytes("");
  EXPECT_EQ(SumStreamBytes(stream), 0);
}

TEST(SumStreamBytes, WrapsAt32Bits) {
  // 16843010 bytes of FF sum to 16843010 * 255 = 2^32 + 254.
  constexpr std::size_t kBytes = 16843010;
  TMemoryStream stream;
  stream.LoadFromBytes(std::string(kBytes, '\xFF'));
  EXPECT_EQ(SumStreamBytes(stream), 254);
}

TEST(UpdateRecordChecksum, WritesTheOnesComplementOfTheByteSum) {
  struct Case {
    const char* name;
    Text line;
    Text refreshed;
  } cases[] = {
      // 07+01+00+12+34+56+78 = 0x11C, low byte 1C, complement E3.
      {"stale_field", u"S10701001234567800", u"S107010012345678E3"},
      {"right_field_unchanged", u"S107010012345678E3", u"S107010012345678E3"},
      // One more in the last data byte, one less in the checksum.
      {"edited_data_byte", u"S107010012345679E3", u"S107010012345679E2"},
      // 03+00+00 = 03, complement FC.
      {"shortest_record", u"S1030000FC", u"S1030000FC"},
      // 03+FF+FF = 0x201, low byte 01, complement FE.
      {"sum_wraps_at_256", u"S103FFFF00", u"S103FFFFFE"},
      // Lower case digits count as their values: 07+01+00+ab+cd = 0x180, complement 7F.
      {"lower_case_digits", u"S1070100abcd00", u"S1070100abcd7F"},
      // The checksum field itself is never summed; 03 alone, complement FC.
      {"old_field_ignored", u"S103ZZ", u"S103FC"},
      // Odd length: the unpaired character before the field is not summed.
      {"odd_length", u"S103X00", u"S103XFC"},
      {"two_characters", u"S1", u"FF"},
      {"five_characters", u"S1234", u"S12FF"},
  };
  for (const Case& c : cases) {
    Text line = c.line;
    UpdateRecordChecksum(line);
    EXPECT_EQ(line, c.refreshed) << c.name;
  }
}

TEST(UpdateRecordChecksum, LeavesALineTooShortForTheFieldAlone) {
  Text one = u"S";
  UpdateRecordChecksum(one);
  EXPECT_EQ(one, u"S");
}

}  // namespace
}  // namespace tarvex
