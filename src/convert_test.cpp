/*
 * Checks the integer parser against tables of accepted and refused texts, and the hexadecimal
 * formatter against fixed values. Each table row has a name that is printed when its check fails,
 * and the loops go on after a failure, so one run shows every wrong row.
 */
#include "convert.h"

#include <gtest/gtest.h>

namespace tarvex {
namespace {

TEST(StrToInt, AcceptsDecimalAndPrefixedHexadecimal) {
  struct Case {
    const char* name;
    Text text;
    std::int32_t value;
  } cases[] = {
      {"decimal", u"400", 400},
      {"leading_zero_is_decimal", u"0999", 999},
      {"leading_spaces_skipped", u"   301", 301},
      {"plus_sign", u"+500", 500},
      {"minus_sign", u"-12", -12},
      {"dollar_hex_either_case", u"$7d0", 2000},
      {"x_hex", u"x1F4", 500},
      {"capital_x_hex", u"X12C", 300},
      {"zero_x_hex", u"0x190", 400},
      {"zero_capital_x_hex", u"0X190", 400},
      {"sign_before_hex_prefix", u"-$10", -16},
      {"largest", u"2147483647", 2147483647},
      {"smallest", u"-2147483648", -2147483647 - 1},
      {"largest_hex", u"$7FFFFFFF", 2147483647},
  };
  for (const Case& c : cases) {
    // An optional equals a plain value only when it holds that value, so a refusal fails here too.
    EXPECT_EQ(StrToInt(c.text), c.value) << c.name;
  }
}

TEST(StrToInt, RefusesWhatIsNotAnInteger) {
  struct Case {
    const char* name;
    Text text;
  } cases[] = {
      {"empty", u""},
      {"only_spaces", u"   "},
      {"trailing_space", u"400 "},
      {"letter_inside", u"12a4"},
      {"letters", u"abc"},
      {"sign_alone", u"-"},
      {"prefix_alone", u"$"},
      {"zero_x_alone", u"0x"},
      {"hex_digit_without_prefix", u"1F4"},
      {"tab_is_not_a_space", u"\t400"},
      {"one_above_largest", u"2147483648"},
      {"one_below_smallest", u"-2147483649"},
      {"hex_above_largest", u"$80000000"},
      {"far_too_long", u"99999999999999999999999"},
      {"fullwidth_digit", u"\uFF11"},
  };
  // The range rows sit just past the limits: 2147483648 is 2^31, a magnitude allowed only after a
  // minus sign.
  for (const Case& c : cases) {
    EXPECT_EQ(StrToInt(c.text), std::nullopt) << c.name;
  }
}

TEST(IntToHex, PadsUpperCaseDigitsToTheMinimum) {
  EXPECT_EQ(IntToHex(300, 4), u"012C");
  EXPECT_EQ(IntToHex(500, 4), u"01F4");
  EXPECT_EQ(IntToHex(0, 2), u"00");
  EXPECT_EQ(IntToHex(0xE3, 2), u"E3");
  // Five digits exceed the minimum of 4 and stay whole: the width pads but does not cut.
  EXPECT_EQ(IntToHex(0x12345, 4), u"12345");
}

}  // namespace
}  // namespace tarvex
