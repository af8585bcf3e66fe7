/*
 * Table-driven tests of the UTF-8 helpers: repairing invalid bytes, cutting text to a byte limit
 * with an ellipsis, and counting or taking code points. Each table is a list of named cases fed to
 * a parameterized fixture. The lambda passed to each instantiation turns a case's name into the
 * test name. PrintTo prints only that name when a case fails, so the raw bytes of the struct are
 * not shown.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brelqadin {
namespace {

// The replacement character and the ellipsis, written as their three UTF-8 bytes each.
const std::string kFffd = "\xEF\xBF\xBD";
const std::string kEllipsis = "\xE2\x80\xA6";

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.name; }

class Utf8Lossy : public ::testing::TestWithParam<LossyCase> {};

// A truncated sequence whose bytes could still begin a valid character gives one replacement:
// "\xE2\x82" before "A" gives one. Bytes that no valid character can continue with give one each:
// the overlong "\xC0\x80" gives two, and the surrogate gives three.
TEST_P(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  EXPECT_EQ(utf8_lossy(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Lossy,
    ::testing::Values(LossyCase{"empty", "", ""}, LossyCase{"ascii", "plain text\n", "plain text\n"},
                      LossyCase{"valid_multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      LossyCase{"lone_continuation", "a\x80z", "a" + kFffd + "z"},
                      LossyCase{"overlong_two_byte", "\xC0\x80", kFffd + kFffd},
                      LossyCase{"overlong_three_byte", "\xE0\x80\x80", kFffd + kFffd + kFffd},
                      LossyCase{"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                      LossyCase{"above_max_code_point", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
                      LossyCase{"truncated_at_end", "ok\xE2\x82", "ok" + kFffd},
                      LossyCase{"truncated_before_ascii",
                                "\xE2\x82"
                                "A",
                                kFffd + "A"},
                      LossyCase{"truncated_four_byte", "\xF0\x9F\x98x", kFffd + "x"},
                      LossyCase{"ascii_runs_between",
                                "abc\xFF"
                                "def\xC3\xA9"
                                "ghi\xE2",
                                "abc" + kFffd + "def\xC3\xA9ghi" + kFffd},
                      LossyCase{"invalid_leads", "\xF5\x80\xFF\xFE", kFffd + kFffd + kFffd + kFffd},
                      LossyCase{"mixed",
                                "a\xF0\x9F\x98\x80"
                                "b\xF0\x9F",
                                "a\xF0\x9F\x98\x80"
                                "b" +
                                    kFffd}),
    [](const ::testing::TestParamInfo<LossyCase>& info) { return std::string(info.param.name); });

struct CutCase {
  const char* name;
  std::size_t limit;
  std::string text;
  std::string expected;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class Utf8Cut : public ::testing::TestWithParam<CutCase> {};

// Over the limit, only whole characters that end within it are kept, then the ellipsis is appended
// outside the count. For example, 799 'a's plus a two-byte character is 801 bytes, so the cut
// keeps the 799 and the ellipsis. A four-byte character ending exactly at byte 1200 fits, so no
// ellipsis is added.
TEST_P(Utf8Cut, CutsAtCharacterBoundaryAndAppendsEllipsis) {
  EXPECT_EQ(utf8_cut(GetParam().text, GetParam().limit), GetParam().expected);
}

// ASCII filler, so byte and character positions agree up to the multibyte character placed after
// it.
std::string as(std::size_t n) { return std::string(n, 'a'); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Cut,
    ::testing::Values(
        CutCase{"empty", 800, "", ""}, CutCase{"exactly_800", 800, as(800), as(800)},
        CutCase{"one_over_800", 800, as(801), as(800) + kEllipsis},
        CutCase{"two_byte_spans_800", 800, as(799) + "\xC3\xA9", as(799) + kEllipsis},
        CutCase{"two_byte_after_800", 800, as(800) + "\xC3\xA9", as(800) + kEllipsis},
        CutCase{"exactly_1200", 1200, as(1200), as(1200)},
        CutCase{"one_over_1200", 1200, as(1201), as(1200) + kEllipsis},
        CutCase{"four_byte_ends_at_1200", 1200, as(1196) + "\xF0\x9F\x98\x80", as(1196) + "\xF0\x9F\x98\x80"},
        CutCase{"four_byte_spans_1200_by_one", 1200, as(1197) + "\xF0\x9F\x98\x80", as(1197) + kEllipsis},
        CutCase{"four_byte_spans_1200_by_three", 1200, as(1199) + "\xF0\x9F\x98\x80", as(1199) + kEllipsis},
        CutCase{"three_byte_spans_1200", 1200, as(1199) + "\xE2\x82\xAC" + as(5), as(1199) + kEllipsis}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// n is a count of code points to take; codepoints is the expected count for the whole text,
// checked on its own.
struct PrefixCase {
  const char* name;
  std::string text;
  std::size_t n;
  std::string prefix;
  std::size_t codepoints;
};

void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

class Utf8Prefix : public ::testing::TestWithParam<PrefixCase> {};

// Taking 3 from "h\xC3\xA9llo\xE2\x86\x92x" yields 4 bytes, since the second code point is two
// bytes long. The whole text is 10 bytes but only 7 code points.
TEST_P(Utf8Prefix, CountsAndTakesCodePoints) {
  EXPECT_EQ(utf8_prefix_chars(GetParam().text, GetParam().n), GetParam().prefix);
  EXPECT_EQ(utf8_codepoints(GetParam().text), GetParam().codepoints);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Prefix,
    ::testing::Values(PrefixCase{"empty", "", 5, "", 0}, PrefixCase{"zero", "abc", 0, "", 3},
                      PrefixCase{"shorter_than_n", "abc", 80, "abc", 3},
                      PrefixCase{"multibyte", "h\xC3\xA9llo\xE2\x86\x92x", 3, "h\xC3\xA9l", 7},
                      PrefixCase{"ends_on_multibyte", "h\xC3\xA9llo\xE2\x86\x92x", 6,
                                 "h\xC3\xA9llo\xE2\x86\x92", 7},
                      PrefixCase{"four_byte", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80", 2}),
    [](const ::testing::TestParamInfo<PrefixCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brelqadin
