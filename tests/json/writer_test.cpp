/*
 * Tests the writer: how quoted escapes strings, Writer's call-by-call building in compact and
 * two-space indented form, and dump of nlohmann::json values with keys sorted by byte and numbers
 * in the writer's layout.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

namespace brelqadin::json {
namespace {

TEST(JsonWriter, EscapesLikeAStandardWriterAndKeepsRawUtf8) {
  EXPECT_EQ(json::quoted("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(json::quoted("\b\t\n\f\r"), R"("\b\t\n\f\r")");
  EXPECT_EQ(json::quoted(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\"");
  EXPECT_EQ(json::quoted("— … → · é"), "\"— … → · é\"");
  EXPECT_EQ(json::quoted("a/b"), "\"a/b\"");
}

TEST(JsonWriter, CompactAndIndentedForms) {
  for (bool pretty : {false, true}) {
    Writer w(pretty);
    w.begin_object();
    // The comma operator chains the calls on one line. A key is written before each value in an
    // object.
    w.key("b"), w.u64(1);
    w.key("a"), w.begin_array(), w.string("x"), w.null(), w.f32(0.1f), w.end_array();
    w.key("e"), w.begin_object(), w.end_object();
    w.key("f"), w.begin_array(), w.end_array();
    w.end_object();
    if (!pretty) {
      EXPECT_EQ(w.take(), R"({"b":1,"a":["x",null,0.1],"e":{},"f":[]})");
    } else {
      EXPECT_EQ(w.take(),
                "{\n  \"b\": 1,\n  \"a\": [\n    \"x\",\n    null,\n    0.1\n  ],\n  \"e\": {},\n"
                "  \"f\": []\n}");
    }
  }
}

TEST(JsonWriter, ValueFormSortsKeysByBytes) {
  nlohmann::json v = {{"zeta", 1}, {"Alpha", 2}, {"alpha", {{"b", 0.5}, {"a", nullptr}}}, {"_", true}};
  // In byte order "Alpha" and "_" (0x5F) come before "alpha". Nested objects are sorted too.
  EXPECT_EQ(dump(v), R"({"Alpha":2,"_":true,"alpha":{"a":null,"b":0.5},"zeta":1})");
}

TEST(JsonWriter, ValueFormUsesTheNumberLayout) {
  nlohmann::json v = {{"big", 1e16}, {"f32", static_cast<double>(0.1f)}, {"whole", 3.0}, {"neg", -1}};
  // 1e16 is written in exponent form, 3.0 keeps its ".0", and 0.1f shows the digits of its widened
  // double value.
  EXPECT_EQ(dump(v), R"({"big":1e+16,"f32":0.10000000149011612,"neg":-1,"whole":3.0})");
}

}  // namespace
}  // namespace brelqadin::json
