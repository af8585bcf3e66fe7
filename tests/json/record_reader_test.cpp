/*
 * Tests the record reader's typed reads on parsed JSON nodes. Each helper parses a text with P,
 * calls one reader and folds the optional error and the stored value into one string, so a table
 * of cases can be checked in a single loop. Integers are refused when they arrive as any other
 * JSON type or fall outside the target width. Variants are read from a bare name or a single-key
 * map, and records from either an object or a positional array.
 */
#include "json/record_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>

#include "json/number.hpp"
#include "json/reader.hpp"

namespace brelqadin::json {
namespace {

// A text that fails to parse is reported as a test failure naming it, and a default Node is
// returned so that case still runs and shows its own mismatch.
Node P(const std::string& text) {
  auto n = parse(text);
  EXPECT_TRUE(n) << text;
  return n ? *n : Node{};
}

// Returns the reader's message when read_u32 fails, otherwise "ok " and the value, so "3" gives
// "ok 3".
std::string err_u32(const std::string& text) {
  std::uint32_t v = 0;
  auto e = read_u32(P(text), v);
  return e ? *e : "ok " + std::to_string(v);
}

// The bounds are 4294967295 (2^32 - 1), read as ok, and 4294967296, which is still an integer and
// is refused as an invalid value. Anything that is not an integer is an invalid type, including
// "7745.0".
TEST(RecordReader, StrictIntegers) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"3", "ok 3"},
      {"4294967295", "ok 4294967295"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"2.5", "invalid type: floating point `2.5`, expected u32"},
      {"7745.0", "invalid type: floating point `7745.0`, expected u32"},
      {"\"3\"", "invalid type: string \"3\", expected u32"},
      {"null", "invalid type: null, expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"[]", "invalid type: sequence, expected u32"},
      {"{}", "invalid type: map, expected u32"},
      // "-0" is a float to the reader, not the integer 0.
      {"-0", "invalid type: floating point `-0.0`, expected u32"},
      {"0", "ok 0"},
      // Floats are named in plain decimal, whatever their size.
      {"1e-7", "invalid type: floating point `0.0000001`, expected u32"},
      {"1e20", "invalid type: floating point `100000000000000000000.0`, expected u32"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u32"},
      {"-1.5e300", "invalid type: floating point `-15" + std::string(299, '0') + ".0`, expected u32"},
      // Texts are quoted with their control characters escaped.
      {R"("a\u0001b\u001f\u007f\u0000\"\\\n\t")",
       R"(invalid type: string "a\u{1}b\u{1f}\u{7f}\0\"\\\n\t", expected u32)"},
      {"\"\u0085é—\"", "invalid type: string \"\\u{85}é—\", expected u32"},
  };
  // On a mismatch the input text is streamed out, so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(err_u32(c.text), c.want) << c.text;

  std::uint16_t port = 0;
  // read_u16 keeps the same rules at its own bound: 70000 is above 65535. value_or("ok") turns a
  // success into "ok".
  EXPECT_EQ(read_u16(P("70000"), port).value_or("ok"), "invalid value: integer `70000`, expected u16");
}

// Successes are rendered with f64_text, the writer's layout, so 7 shows as "7.0".
std::string f64_of(const Node& n) {
  double v = 0;
  auto e = read_f64(n, v);
  return e ? *e : "ok " + f64_text(v);
}

// The same rendering at float width, where an infinity shows as "null".
std::string f32_of(const Node& n) {
  float v = 0;
  auto e = read_f32(n, v);
  return e ? *e : "ok " + f32_text(v);
}

// A float is taken at the width of its field, from its text: too small reads as zero, beyond the double
// range is refused.
TEST(RecordReader, FloatsInAndOutOfRange) {
  struct Case {
    std::string text;
    std::string f64, f32;
  };
  const Case cases[] = {
      {"2.5", "ok 2.5", "ok 2.5"},
      {"7", "ok 7.0", "ok 7.0"},
      {"-7", "ok -7.0", "ok -7.0"},
      {"1e-400", "ok 0.0", "ok 0.0"},
      {"-2e-324", "ok -0.0", "ok -0.0"},
      {"1e-50", "ok 1e-50", "ok 0.0"},
      // Beyond the float range, within the double's: an infinity (any number is accepted), written as null.
      {"1e39", "ok 1e+39", "ok null"},
      {"1e400", "invalid value: floating point `1e400`, expected f64",
       "invalid value: floating point `1e400`, expected f32"},
      {"-1e400", "invalid value: floating point `-1e400`, expected f64",
       "invalid value: floating point `-1e400`, expected f32"},
      // Straight from the integer: through a double, 2^53 + 2^29 + 1 rounds twice, to 2^53 (9.007199e+15).
      {"9007199791611905", "ok 9007199791611904.0", "ok 9.0072e+15"},
      // One rounding from text: through a double this read back one unit in the last place off.
      {"7.038531e-26", "ok 7.038531e-26", "ok 7.038531e-26"},
      {"null", "invalid type: null, expected f64", "invalid type: null, expected f32"},
  };
  // Each text is parsed afresh for each width, so both reads start from an identical node.
  for (const auto& c : cases) {
    EXPECT_EQ(f64_of(P(c.text)), c.f64) << c.text;
    EXPECT_EQ(f32_of(P(c.text)), c.f32) << c.text;
  }
  float f = 0;
  // The bit pattern pins the single rounding exactly, beyond what the text comparison above shows.
  ASSERT_FALSE(read_f32(P("7.038531e-26"), f));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f), 0x15ae43fdu);
}

// What the writer writes for a 32-bit float reads back as that float, through the reader.
TEST(RecordReader, F32WrittenReadsBackBitExactly) {
  // The two patterns that a read through a double got wrong (of all finite ones), and a neighbour.
  const std::uint32_t found[] = {0x15ae43fd, 0x95ae43fd, 0x15ae43fe};
  // Non-finite patterns are skipped as passing. A read error on the written text fails the check;
  // otherwise the bits must match, so the sign of zero counts too.
  const auto check = [](std::uint32_t bits) {
    const float f = std::bit_cast<float>(bits);
    if (!std::isfinite(f)) return true;
    float back = 0;
    const std::string text = f32_text(f);
    if (read_f32(P(text), back)) return false;
    return std::bit_cast<std::uint32_t>(back) == bits;
  };
  // The known hard patterns are checked individually first, so each failure names its own pattern.
  for (auto bits : found) EXPECT_TRUE(check(bits)) << std::hex << bits;
  // The counter is 64-bit so the loop ends after passing 0xFFFFFFFF instead of wrapping. A step of
  // 40009 samples about 107,000 patterns across the whole range.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 40009)
    ASSERT_TRUE(check(static_cast<std::uint32_t>(bits))) << std::hex << bits;
}

// No conversion is made from null or numbers. A false result means success, and s then holds the
// text.
TEST(RecordReader, Texts) {
  std::string s;
  EXPECT_EQ(read_string(P("null"), s).value_or("ok"), "invalid type: null, expected a string");
  EXPECT_EQ(read_string(P("1"), s).value_or("ok"), "invalid type: integer `1`, expected a string");
  EXPECT_FALSE(read_string(P("\"x\""), s));
  EXPECT_EQ(s, "x");
}

// i is the index of the matched name in the given array, and it starts at 99 so a success that set
// nothing would show. Matching is case-sensitive. A map must have exactly one key, and its value
// must be null. The message lists the names as "`a` or `b`" for two and "one of" for three.
TEST(RecordReader, Variants) {
  static constexpr std::array<std::string_view, 3> three{"agent", "console", "unset"};
  static constexpr std::array<std::string_view, 2> two{"over_the_air", "wired_rf"};
  struct Case {
    const char* text;
    bool two_variants;
    const char* want;
  };
  const Case cases[] = {
      {"\"console\"", false, "ok 1"},
      {"{\"agent\":null}", false, "ok 0"},
      {"\"Agent\"", false, "unknown variant `Agent`, expected one of `agent`, `console`, `unset`"},
      {"\"x\"", true, "unknown variant `x`, expected `over_the_air` or `wired_rf`"},
      {"{\"agent\":1}", false, "invalid type: integer `1`, expected unit"},
      {"{\"agent\":[]}", false, "invalid type: sequence, expected unit"},
      {"{}", false, "invalid value: map, expected map with a single key"},
      {"{\"agent\":null,\"unset\":null}", false, "invalid value: map, expected map with a single key"},
      {"1", false, "invalid type: integer `1`, expected string or map"},
  };
  for (const auto& c : cases) {
    std::size_t i = 99;
    // Both arrays are passed to the same read_variant, and the flag picks which names are in play.
    auto e = c.two_variants ? read_variant(P(c.text), two, i) : read_variant(P(c.text), three, i);
    EXPECT_EQ(e.value_or("ok " + std::to_string(i)), c.want) << c.text;
  }
}

// Has one field for each Presence kind used by read_rec.
struct Rec {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
};

// Each FieldSpec pairs a key and its presence with a lambda that writes into r. The order of the
// specs gives the positions in the array form, name, count, note. note also carries a callback
// that clears it. An absent count keeps its 0.
ReadError read_rec(const Node& n, Rec& r) {
  const std::array<FieldSpec, 3> fields{{
      {"name", Presence::required, [&](const Node& v) { return read_string(v, r.name); }},
      {"count", Presence::defaulted, [&](const Node& v) { return read_u32(v, r.count); }},
      {"note", Presence::optional, [&](const Node& v) { return read_optional(v, r.note, read_string); },
       [&] { r.note.reset(); }},
  }};
  // "struct Rec" is the name used in the length and type messages.
  return read_record(n, "struct Rec", fields);
}

TEST(RecordReader, ObjectAndArrayForms) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Unknown keys such as "extra" are skipped whatever they nest, and keys may come in any order.
  // The array form needs all three elements, even for the optional note.
  const Case cases[] = {
      {R"({"name":"a","count":2,"note":"n","extra":[1,{"x":2}]})", "ok a 2 n"},
      {R"({"count":2,"name":"a"})", "ok a 2 -"},
      {R"({"name":"a","note":null})", "ok a 0 -"},
      {R"({"count":2})", "missing field `name`"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"(["a",3,"n"])", "ok a 3 n"},
      {R"(["a",3])", "invalid length 2, expected struct Rec with 3 elements"},
      {R"([])", "invalid length 0, expected struct Rec with 3 elements"},
      {R"(["a",3,null,4])", "invalid length 4, expected fewer elements in array"},
      // Every field is read before surplus elements are counted.
      {R"(["a",-3,null,4])", "invalid value: integer `-3`, expected u32"},
      {R"(["a",3,7,4])", "invalid type: integer `7`, expected a string"},
      {R"("a")", "invalid type: string \"a\", expected struct Rec"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    // A fresh Rec for each case keeps values read in an earlier case from leaking into the next.
    Rec r;
    auto e = read_rec(P(c.text), r);
    const std::string got =
        e ? *e : "ok " + r.name + " " + std::to_string(r.count) + " " + r.note.value_or("-");
    EXPECT_EQ(got, c.want) << c.text;
  }
}

}  // namespace
}  // namespace brelqadin::json
