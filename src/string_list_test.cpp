#include "string_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform_error.h"

namespace tarvex {
namespace {

std::vector<Text> Lines(const TStringList& list) {
  std::vector<Text> lines;
  for (std::size_t i = 0; i < list.Count(); ++i) lines.emplace_back(list[i]);
  return lines;
}

TEST(StringListLoad, DecodesAndSplits) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Text> lines;
  } cases[] = {
      {"empty_file_has_no_lines", "", {}},
      {"one_line_without_a_break", "S0", {u"S0"}},
      {"final_break_adds_no_line", "a\r\n", {u"a"}},
      {"cr_lf_and_crlf_each_break_once", "a\rb\nc\r\nd", {u"a", u"b", u"c", u"d"}},
      {"lf_cr_is_two_breaks", "a\n\rb", {u"a", u"", u"b"}},
      {"blank_lines_stay", "\r\n\r\nx\r\n", {u"", u"", u"x"}},
      {"nul_ends_the_text", "a\r\nb\0c\r\nd"s, {u"a", u"b"}},
      // Blocks of 32 characters with no control character are passed over whole.
      {"bare_cr_inside_a_32_character_block",
       "S113000011111111\r2222222222222222222222",
       {u"S113000011111111", u"2222222222222222222222"}},
      // Long runs are scanned eight bytes at a time: breaks at several offsets
      // within such a word, and bytes above 0x7F, which are no break.
      {"breaks_inside_long_lines",
       "0123456789abcdefg\r\n0123456789abcdefgh\n0123456789abcdefghi\r0123456789\xE3\x8D\xFF"
       "bcdefghij\0tail"s,
       {u"0123456789abcdefg", u"0123456789abcdefgh", u"0123456789abcdefghi",
        u"0123456789\u00E3\u008D\u00FFbcdefghij"}},
      {"ansi_without_a_mark", "n\xE3o", {u"não"}},
      {"utf8_mark_dropped", "\xEF\xBB\xBFn\xC3\xA3o\r\nx", {u"não", u"x"}},
      {"utf16le_mark_dropped",
       "\xFF\xFE"
       "a\0\r\0\n\0\xE3\0"s,
       {u"a", u"ã"}},
      {"utf16be_mark_dropped", "\xFE\xFF\0a\0\n\0\xE3"s, {u"a", u"ã"}},
      {"utf16le_nul_ends_the_text",
       "\xFF\xFE"
       "a\0\0\0b\0"s,
       {u"a"}},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.LoadFromBytes(c.bytes);
    EXPECT_EQ(Lines(list), c.lines) << c.name;
  }
}

TEST(StringListLoad, RefusesUtf16WithAnOddByteCount) {
  TStringList list;
  EXPECT_THROW(list.LoadFromBytes("\xFF\xFE"
                                  "a"),
               PlatformError);
}

TEST(StringList, PutOfAnotherLengthKeepsTheOtherLines) {
  TStringList list;
  list.LoadFromBytes("a\r\nbb\r\nccc");
  list.Put(1, u"XXXX");  // longer: the lines after it move up
  list.Put(0, u"");      // shorter: they move down
  list.Put(2, u"zzz");   // same length, in place
  list.Add(u"d");
  EXPECT_EQ(Lines(list), (std::vector<Text>{u"", u"XXXX", u"zzz", u"d"}));
}

// A list read as ANSI keeps bytes until a line outside the code page arrives;
// then every line, the earlier ones too, must read and save as before.
TEST(StringList, ALineOutsideTheCodePageKeepsTheOtherLines) {
  struct Case {
    const char* name;
    std::string bytes;
    void (*edit)(TStringList&);
    std::vector<Text> lines;
    std::string saved;
  } cases[] = {
      // The euro sign's byte, 80, is kept on a line the edit does not touch: it
      // must become U+20AC when the list turns to 16-bit text.
      {"put_into_an_ansi_list",
       "n\xE3o\r\n\x80\r\nccc",
       [](TStringList& list) { list.Put(2, u"\u4E2D\u20AC!"); },
       {u"n\u00E3o", u"\u20AC", u"\u4E2D\u20AC!"},
       "n\xE3o\r\n\x80\r\n?\x80!\r\n"},
      // U+0080 and U+009F lie below U+0100 yet outside the code page, whose
      // bytes 80 and 9F are U+20AC and U+0178; U+0081 and U+20AC lie inside it.
      {"u0080_outside_the_code_page",
       "a\r\n\x80",
       [](TStringList& list) { list.Put(0, u"\u0080"); },
       {u"\u0080", u"\u20AC"},
       "?\r\n\x80\r\n"},
      {"u009F_outside_the_code_page",
       "a\r\n\x9F",
       [](TStringList& list) { list.Put(0, u"\u009F"); },
       {u"\u009F", u"\u0178"},
       "?\r\n\x9F\r\n"},
      {"u0081_and_euro_sign_inside_the_code_page",
       "a\r\n\x80",
       [](TStringList& list) { list.Put(0, u"\u0081\u20AC"); },
       {u"\u0081\u20AC", u"\u20AC"},
       "\x81\x80\r\n\x80\r\n"},
      {"add_to_an_ansi_list",
       "n\xE3o",
       [](TStringList& list) { list.Add(u"\u0100"); },
       {u"n\u00E3o", u"\u0100"},
       "n\xE3o\r\n?\r\n"},
      // A question mark is in the code page: the list stays bytes.
      {"question_mark_into_an_ansi_list",
       "ab\r\ncd",
       [](TStringList& list) { list.Put(0, u"?"); },
       {u"?", u"cd"},
       "?\r\ncd\r\n"},
      {"put_of_another_length_into_a_utf8_list",
       "\xEF\xBB\xBF\xCE\xA9\r\nb\r\nc",
       [](TStringList& list) { list.Put(1, u"bbb"); },
       {u"\u03A9", u"bbb", u"c"},
       "?\r\nbbb\r\nc\r\n"},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.LoadFromBytes(c.bytes);
    c.edit(list);
    EXPECT_EQ(Lines(list), c.lines) << c.name;
    EXPECT_EQ(list.SaveToBytes(), c.saved) << c.name;
  }
}

TEST(StringListSave, EndsEveryLineWithCrLfInAnsi) {
  TStringList list;
  list.Add(u"n\u00E3o");
  list.Add(u"");
  list.Add(u"a\rb");  // a bare CR inside a line stays inside it
  list.Add(u"\u4E2D");
  EXPECT_EQ(list.SaveToBytes(), "n\xE3o\r\n\r\na\rb\r\n?\r\n");
  EXPECT_EQ(TStringList().SaveToBytes(), "");
}

}  // namespace
}  // namespace tarvex
