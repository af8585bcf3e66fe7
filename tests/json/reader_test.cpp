/*
 * Tests the strict JSON reader and its outline form. parse takes exactly one value in JSON white
 * space, refuses anything else with an error naming line and column, and sorts numbers into u64,
 * i64 or f64. It also keeps member order, duplicates and each number's own text, and stops at
 * kMaxDepth. parse_value must equal to_value of the parsed node. parse_outline must fail exactly
 * as parse_leading does, and otherwise report its kept parts, size and value count.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "json/writer.hpp"

namespace brelqadin::json {
namespace {

TEST(JsonReader, AcceptsOneValueSurroundedByJsonWhitespace) {
  const char* ok[] = {
      "null",
      " \t\r\n{}\n",
      "[1,-2,3.5,1e3,\"x\"]",
      R"({"a":{"b":[true,false,null]}})",
      R"("\u00e9\ud83d\ude00")",
      "18446744073709551615",
      "-9223372036854775808",
      "0",
      "-0",
      "1E+2",
      "\"/\\/\"",
  };
  for (const char* text : ok) EXPECT_TRUE(parse(text).has_value()) << text;
}

TEST(JsonReader, RefusesEverythingElseWithoutThrowing) {
  // Each entry breaks one rule, for example a second value, a trailing comma, a leading zero, a
  // raw tab in a string, a lone surrogate escape, bytes that are not UTF-8, or a vertical tab,
  // which is not JSON white space.
  const std::string bad[] = {
      "",
      "\xEF\xBB\xBF{}",  // byte-order mark
      "{} {}",
      "{}x",
      "[1,]",
      "{\"a\":1,}",
      "01",
      "1.",
      ".5",
      "+1",
      "NaN",
      "Infinity",
      "nul",
      "'a'",
      "\"a\tb\"",
      "\"\\x\"",
      "\"\\ud800\"",
      "\"\xff\"",
      "\"\xc0\xaf\"",
      "{\"a\" 1}",
      "{1:2}",
      "[1 2]",
      "\v1",
      std::string(200, '[') + std::string(200, ']'),
  };
  for (const auto& text : bad) EXPECT_FALSE(parse(text).has_value()) << text;
}

TEST(JsonReader, ErrorsNameThePlace) {
  auto r = parse("{\"a\":1}\n x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "trailing characters at line 2 column 2");
}

// Integers are u64 when non-negative and i64 when negative, as long as they fit. "-0", any
// fraction or exponent, and integers past those ranges become f64, so 2^64 and
// -9223372036854775809 are read as doubles.
TEST(JsonReader, ClassifiesNumbersAsTheRecordReaderNeedsThem) {
  struct Case {
    const char* text;
    Node::Kind kind;
  };
  const Case cases[] = {
      {"7745", Node::Kind::u64},
      {"7745.0", Node::Kind::f64},
      {"-1", Node::Kind::i64},
      {"-0", Node::Kind::f64},
      {"0", Node::Kind::u64},
      {"-9223372036854775808", Node::Kind::i64},
      {"-9223372036854775809", Node::Kind::f64},
      {"1e3", Node::Kind::f64},
      {"18446744073709551616", Node::Kind::f64},
  };
  for (const auto& c : cases) {
    auto n = parse(c.text);
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(n->kind, c.kind) << c.text;
  }
}

// Any number the grammar allows is valid JSON, whatever its size: a value too small for a double reads as
// a zero of its sign, one too large is kept (as an infinity) for the readers of its value to refuse.
TEST(JsonReader, NumbersOfAnySizeAreRead) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    double value;
  };
  // 2e-324 is below half the smallest subnormal and reads as 0, while 3e-324 rounds up to that
  // subnormal. Exponents too long for any integer type still give zero or infinity, and a zero
  // mantissa stays zero.
  const Case cases[] = {
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"2e-324", 0.0},
      {"3e-324", std::numeric_limits<double>::denorm_min()},
      {"0." + std::string(400, '0') + "1", 0.0},
      {"1e-99999999999999999999999", 0.0},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1" + std::string(400, '0'), inf},
      {"1e99999999999999999999999", inf},
      {"0e99999999999999999999999", 0.0},
  };
  for (const auto& c : cases) {
    auto n = parse("[" + c.text + "]");
    ASSERT_TRUE(n) << c.text << ": " << n.error();
    const Node& v = n->items.at(0);
    EXPECT_EQ(v.kind, Node::Kind::f64) << c.text;
    EXPECT_EQ(v.f, c.value) << c.text;
    EXPECT_EQ(std::signbit(v.f), std::signbit(c.value)) << c.text;
    // Writing gives back the number's text exactly as read, even where its value became zero or
    // infinity.
    EXPECT_EQ(node_text(*n), "[" + c.text + "]") << "numbers are kept as written";
    EXPECT_EQ(first_out_of_range(*n) != nullptr, std::isinf(c.value)) << c.text;
  }
  // first_out_of_range looks inside nested arrays and objects and returns the infinite number,
  // whose s holds its text as written.
  auto deep = parse(R"({"a":[1,{"b":2.5,"c":-1e999}]})");
  ASSERT_TRUE(deep);
  ASSERT_NE(first_out_of_range(*deep), nullptr);
  EXPECT_EQ(first_out_of_range(*deep)->s, "-1e999");
}

TEST(JsonReader, KeepsMemberOrderAndDuplicatesAndDecodesEscapes) {
  // The node keeps all four members. find returns the later "b", whose value is 3. The value form
  // keeps one entry per key with the last value, and dump writes "a" before "b". The escaped slash
  // decodes to "/" and is written back unescaped.
  auto n = parse(R"({"b":1,"a":2,"b":3,"s":"\"\\\/\b\f\n\r\t\u0041\u00e9"})");
  ASSERT_TRUE(n);
  ASSERT_EQ(n->members.size(), 4u);
  EXPECT_EQ(n->members[0].key, "b");
  EXPECT_EQ(n->members[2].key, "b");
  EXPECT_EQ(n->find("b")->u, 3u);
  EXPECT_EQ(n->find("s")->s, "\"\\/\b\f\n\r\tAé");
  EXPECT_EQ(node_text(*n), R"({"b":1,"a":2,"b":3,"s":"\"\\/\b\f\n\r\tAé"})");
  EXPECT_EQ(dump(to_value(*n)), R"({"a":2,"b":3,"s":"\"\\/\b\f\n\r\tAé"})");
}

TEST(JsonReader, NestingLimit) {
  const int limit = kMaxDepth;
  EXPECT_TRUE(parse(std::string(limit, '[') + std::string(limit, ']')));
  EXPECT_FALSE(parse(std::string(limit + 1, '[') + std::string(limit + 1, ']')));
  auto deep = parse(std::string(limit + 1, '['));
  ASSERT_FALSE(deep);
  // The error points at the bracket that goes one level too deep, at column kMaxDepth + 1.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column " + std::to_string(limit + 1));
  // Far deeper input must not exhaust the stack.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')));
}

// The value form read straight from the text is the value form of the node read from it.
TEST(JsonReader, ValuesReadStraightMatchTheNodesValues) {
  // Covers duplicates at several levels, a key first holding an object and then an array,
  // out-of-range numbers and escapes. The direct reader must settle each of these as to_value
  // does.
  const char* texts[] = {
      "null",
      "[true,false,0,-0,7,-7,2.5,1e400,-1e-400,18446744073709551615,-9223372036854775808]",
      R"({"b":1,"a":{"b":[{}],"a":[]},"b":3})",
      R"(["\u00e9\ud83d\ude00","\"\\\/\b\f\n\r\t",""])",
      R"({"k":{"x":1},"k":[2]})",
  };
  for (const char* text : texts) {
    auto node = parse(text);
    ASSERT_TRUE(node) << text;
    auto value = parse_value(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(*value, to_value(*node)) << text;
  }
}

// An outline fails exactly as the full read does, and otherwise tells the wanted parts, their kinds and
// text, how many parts there are and how many values the whole text holds.
TEST(JsonReader, OutlinesCheckTheWholeTextAndCountItsValues) {
  const std::string bad[] = {
      "",
      "{",
      "[",
      R"({"a")",
      R"({"a":)",
      "[1,]",
      R"({"a":1,})",
      "[1 2]",
      R"({"a" 1})",
      "{1:2}",
      "[[1,]]",
      R"([{"a":tru}])",
      R"("\x")",
      "[\"\xff\"]",
      "[01]",
      R"({"a":[})",
      std::string(200, '[') + std::string(200, ']'),
  };
  const OutlineKeep keep{{"id", "r", "a"}, 2};
  // An error inside a part that is not kept, such as in "[[1,]]", still fails the outline, because
  // the whole text is checked.
  for (const auto& text : bad) {
    auto full = parse_leading(text);
    auto outline = parse_outline(text, keep);
    ASSERT_FALSE(full) << text;
    ASSERT_FALSE(outline) << text;
    EXPECT_EQ(outline.error(), full.error()) << text;
  }

  // Kept: an array's first two items; the members named id, r and a, at most two of each.
  struct Case {
    std::string text;
    Node::Kind kind;
    std::vector<std::pair<std::string, std::string>> parts;  // key, text
    std::size_t size;
    std::size_t values;
    std::optional<std::string> trailing;
  };
  // values counts every value at any depth; "[0,0,0]" holds 4. In the object case the third "id"
  // is past the limit of two and "x" is not wanted. Its 12 values are the object, the string, [1]
  // and its item, the six values of r, {} and 2. In the last case the outline succeeds, reports
  // the trailing text as an error, and keeps a part's inner spaces.
  const Case cases[] = {
      {"7", Node::Kind::u64, {}, 0, 1, std::nullopt},
      {" [] ", Node::Kind::array, {}, 0, 1, std::nullopt},
      {"[0,0,0]", Node::Kind::array, {{"", "0"}, {"", "0"}}, 3, 4, std::nullopt},
      {R"({"id":"a\u0041","x":[1],"r":[1,[2,{"x":null}]],"id":{},"id":2})",
       Node::Kind::object,
       {{"id", R"("a\u0041")"}, {"r", R"([1,[2,{"x":null}]])"}, {"id", "{}"}},
       5,
       12,
       std::nullopt},
      {"{\"a\" :\n [ 1 ] } x",
       Node::Kind::object,
       {{"a", "[ 1 ]"}},
       1,
       3,
       "trailing characters at line 2 column 10"},
  };
  for (const auto& c : cases) {
    auto o = parse_outline(c.text, keep);
    ASSERT_TRUE(o) << c.text << ": " << o.error();
    EXPECT_EQ(o->kind, c.kind) << c.text;
    std::vector<std::pair<std::string, std::string>> parts;
    for (const auto& p : o->parts) parts.emplace_back(p.key, std::string(p.text));
    EXPECT_EQ(parts, c.parts) << c.text;
    EXPECT_EQ(o->size, c.size) << c.text;
    EXPECT_EQ(o->values, c.values) << c.text;
    EXPECT_EQ(o->trailing, c.trailing) << c.text;
  }
  // With no names and 8 items kept, every item is a part, so the kind of each value can be
  // compared in order.
  auto kinds = parse_outline(R"(["s",1,-1,1.5,true,null,[],{}])", OutlineKeep{{}, 8});
  ASSERT_TRUE(kinds);
  std::vector<Node::Kind> got;
  for (const auto& p : kinds->parts) got.push_back(p.kind);
  EXPECT_EQ(got, (std::vector<Node::Kind>{Node::Kind::string, Node::Kind::u64, Node::Kind::i64,
                                          Node::Kind::f64, Node::Kind::boolean, Node::Kind::null,
                                          Node::Kind::array, Node::Kind::object}));
  // The nesting limit counts the outline's own level.
  EXPECT_TRUE(parse_outline(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']'), keep));
  EXPECT_FALSE(parse_outline(std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'), keep));
}

}  // namespace
}  // namespace brelqadin::json
