/*
 * Checks the text helpers by exact expected output: splitting into lines, taking the first line,
 * trimming white space, testing for blank text, and writing doubles with a fixed number of
 * decimals.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

namespace brelqadin {
namespace {

TEST(TextLines, SplitAtLineFeedsDroppingCarriageReturns) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(text_lines(""), Lines{});
  EXPECT_EQ(text_lines("a"), Lines{"a"});
  EXPECT_EQ(text_lines("a\r\nb\n"), (Lines{"a", "b"}));
  // Empty lines between line feeds are kept, but a final line feed adds no empty last line, as the
  // "a\r\nb\n" case shows.
  EXPECT_EQ(text_lines("\n\nx"), (Lines{"", "", "x"}));
  EXPECT_EQ(first_line(""), "");
  EXPECT_EQ(first_line("\r\nrest"), "");
  EXPECT_EQ(first_line("wpa_supplicant v2.10\r\nCopyright"), "wpa_supplicant v2.10");
  EXPECT_EQ(first_line("only"), "only");
}

TEST(TrimWhite, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white("  a b \t\r\n"), "a b");
  EXPECT_EQ(trim_white("\xC2\xA0x\xE3\x80\x80"), "x");      // no-break space, ideographic space
  EXPECT_EQ(trim_white("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_TRUE(is_blank(" \n\t\xE2\x80\xA8"));
  EXPECT_FALSE(is_blank(" . "));
}

// 4.95f is stored slightly below 4.95, so it gives 4.9. 0.125 and 0.375 are exact halves and round
// to the even digit, giving 0.12 and 0.38. -0.04 keeps its sign as -0.0.
TEST(FixedDecimals, RoundsTheExactBinaryValue) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::vector<std::tuple<double, int, std::string>> cases{
      {0.0, 1, "0.0"},
      {4.95f, 1, "4.9"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {12.345678, 1, "12.3"},
      {-0.04, 1, "-0.0"},
      {1e20, 0, "100000000000000000000"},
      {std::nan(""), 1, "NaN"},
      {kInf, 1, "inf"},
      {-kInf, 2, "-inf"},
  };
  for (const auto& [v, n, text] : cases) EXPECT_EQ(fixed_decimals(v, n), text) << v;
}

}  // namespace
}  // namespace brelqadin
