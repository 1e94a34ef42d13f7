/*
 * Pins down the text conversions from both sides: Windows-1252 bytes to 16-bit text and back, and
 * UTF-8 and UTF-16 bytes to text. Larger groups of inputs sit in tables whose rows run through one
 * loop, and a failing row prints its name. The tests share no state, so they can run in any order.
 */
#include "text.h"

#include <gtest/gtest.h>

#include "platform_error.h"

namespace tarvex {
namespace {

TEST(AnsiCodePage, EveryByteRoundTrips) {
  for (int byte = 0; byte < 256; ++byte) {
    // Built from a count and a character because a C string would end at byte 0 and leave that
    // input empty.
    const std::string bytes(1, static_cast<char>(byte));
    const Text text = DecodeAnsi(bytes);
    // Stops at the first byte that does not give exactly one character; a mismatch in the next
    // check lets the remaining bytes run.
    ASSERT_EQ(text.size(), 1u) << byte;
    EXPECT_EQ(EncodeAnsi(text), bytes) << byte;
  }
}

TEST(AnsiCodePage, DecodesWindows1252) {
  struct Case {
    const char* name;
    std::uint8_t byte;
    char16_t character;
  } cases[] = {
      {"euro_sign_first_of_the_high_controls", 0x80, u'\u20AC'},
      {"undefined_81_keeps_its_value", 0x81, u'\u0081'},
      {"undefined_9D_keeps_its_value", 0x9D, u'\u009D'},
      {"y_diaeresis_last_of_the_high_controls", 0x9F, u'\u0178'},
      {"latin1_a_tilde", 0xE3, u'ã'},
      {"ascii_tilde_below_the_high_half", 0x7E, u'~'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeAnsi(std::string(1, static_cast<char>(c.byte))), Text(1, c.character))
        << c.name;
  }
}

TEST(AnsiCodePage, CharactersOutsideItBecomeQuestionMarks) {
  // Six characters give six bytes: U+0100, U+4E2D and U+FFFD each become one "?", and U+20AC
  // becomes byte 80.
  EXPECT_EQ(EncodeAnsi(u"a\u0100b\u4E2D\uFFFD\u20AC"), "a?b??\x80");
}

// Characters among ASCII ones where a shortcut for blocks of sixteen would go
// wrong: first or last of a block, inside one, in the tail after it.
TEST(AnsiCodePage, CharactersAmongAsciiEncodeAsSingleCharactersDo) {
  struct Case {
    const char* name;
    // "S1130000" and seven F's are 15 characters, so one more fills a block of sixteen; with eight
    // F's the extra character is the 17th and falls in the tail.
    Text text;
    std::string bytes;
  } cases[] = {
      {"ascii_block_and_a_tail", u"S1130000FFFFFFFF0", "S1130000FFFFFFFF0"},
      // U+0082 is below U+0100 but outside the code page, whose byte 82 is U+201A.
      {"u0082_inside_a_block", u"S1130000\u0082FFFFFFF", "S1130000?FFFFFFF"},
      {"euro_sign_inside_a_block", u"S1130000\u20ACFFFFFFF",
       "S1130000\x80"
       "FFFFFFF"},
      {"u0082_in_the_tail", u"S1130000FFFFFFFF\u0082", "S1130000FFFFFFFF?"},
      // A narrowing that saturated U+0100 and above would give FF, "ÿ" in the code page.
      {"u0100_in_a_block_is_no_y_diaeresis", u"S1130000\u0100FFFFFFF", "S1130000?FFFFFFF"},
      {"uFFFF_last_of_a_block", u"S1130000FFFFFFF\uFFFF", "S1130000FFFFFFF?"},
      {"y_diaeresis_first_of_a_block",
       u"\u00FF"
       "S1130000FFFFFFF",
       "\xFF"
       "S1130000FFFFFFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeAnsi(c.text), c.bytes) << c.name;
}

// Bytes above 7F among ASCII ones, placed as in the encoding's table.
TEST(AnsiCodePage, BytesAmongAsciiDecodeAsSingleBytesDo) {
  struct Case {
    const char* name;
    std::string bytes;
    Text text;
  } cases[] = {
      {"ascii_block_and_a_tail", "S1130000FFFFFFFF0", u"S1130000FFFFFFFF0"},
      {"a_tilde_first_of_a_block",
       "\xE3"
       "S1130000FFFFFFF",
       u"\u00E3"
       "S1130000FFFFFFF"},
      {"euro_sign_last_of_a_block", "S1130000FFFFFFF\x80", u"S1130000FFFFFFF\u20AC"},
      {"c1_byte_in_the_tail", "S1130000FFFFFFFF\x9F", u"S1130000FFFFFFFF\u0178"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeAnsi(c.bytes), c.text) << c.name;
}

TEST(Utf8, DecodesValidAndReplacesBrokenSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    // The number of U+FFFD counts too: C0 80 gives two, while the whole of ED A0 80 or F4 90 80 80
    // gives one.
    Text text;
  } cases[] = {
      {"two_byte", "\xC3\xA3", u"ã"},
      {"three_byte", "\xE2\x82\xAC", u"€"},
      {"four_byte_becomes_a_surrogate_pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"truncated_at_the_end", "a\xC3", u"a\uFFFD"},
      {"truncated_before_ascii_keeps_the_ascii",
       "\xE2\x82"
       "A",
       u"\uFFFD"
       "A"},
      {"overlong_nul", "\xC0\x80", u"\uFFFD\uFFFD"},
      {"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"above_u10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"lone_continuation", "\x80z", u"\uFFFDz"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeUtf8(c.bytes), c.text) << c.name;
}

TEST(Utf16, DecodesBothByteOrdersAndRefusesAnOddCount) {
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  EXPECT_EQ(DecodeUtf16(std::string("A\0\xE3\0", 4), false), u"Aã");
  EXPECT_EQ(DecodeUtf16(std::string("\0A\0\xE3", 4), true), u"Aã");
  // Three bytes are one whole character and half of another, which must throw rather than drop the
  // half.
  EXPECT_THROW(DecodeUtf16(std::string("A\0B", 3), false), PlatformError);
}

}  // namespace
}  // namespace tarvex
