/*
 * Checks the frame codec of the remote wire protocol. encode_wire_frame writes a WireFrame
 * (request, response or event) as text, and decode_wire_frame reads it back by trying the request
 * shape, then the response shape, then the event shape. outline_wire_frame followed by
 * build_wire_frame splits reading into two passes: one finds kind, envelope and value count, and
 * the other builds the value. Each test runs one loop over a table of cases, and the PrintTo
 * overloads make GoogleTest show a mismatching frame as its encoded text.
 */
#include "remote/wire_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelqadin {

// GoogleTest finds PrintTo by argument-dependent lookup, so these sit in brelqadin rather than the
// anonymous namespace. Each prints the variant's alternative index, then the encoded text or the
// encoder's error.
void PrintTo(const WireFrame& f, std::ostream* os) {
  auto text = encode_wire_frame(f);
  *os << "kind " << f.index() << " " << (text ? *text : text.error());
}
void PrintTo(const WireRequest& f, std::ostream* os) { PrintTo(WireFrame(f), os); }
void PrintTo(const WireResponse& f, std::ostream* os) { PrintTo(WireFrame(f), os); }
void PrintTo(const WireEvent& f, std::ostream* os) { PrintTo(WireFrame(f), os); }

namespace {

using nlohmann::json;

// On an encoder error this fails the test without stopping it and returns an empty string. The
// caller's comparison then fails too, rather than dereferencing the error result.
std::string encoded(const WireFrame& f) {
  auto r = encode_wire_frame(f);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::string();
}

// Envelope keys keep a fixed order per kind, while keys inside values come out sorted, so zeta,
// alpha{b, a} is written alpha{a, b}, zeta. A response writes result null for json(nullptr), drops
// the key for std::nullopt, and writes both fields when both are set. 2.0 keeps its fraction, 1e16
// becomes 1e+16, and the float 0.1 widened to double prints every digit.
TEST(WireFrame, EncodesEnvelopeKeysInOrderAndInnerValuesSorted) {
  struct Case {
    WireFrame frame;
    std::string text;
  };
  const std::vector<Case> cases = {
      {WireRequest{"a", "ping", nullptr}, R"({"id":"a","method":"ping","params":null})"},
      {WireRequest{"a", "m", json{{"zeta", 1}, {"alpha", json{{"b", 2.0}, {"a", -3}}}}},
       R"({"id":"a","method":"m","params":{"alpha":{"a":-3,"b":2.0},"zeta":1}})"},
      {WireRequest{"a", "m", json::array({1e-7, 1e16, 0.1, static_cast<double>(0.1f)})},
       R"({"id":"a","method":"m","params":[1e-7,1e+16,0.1,0.10000000149011612]})"},
      {WireResponse{"a", json(nullptr), std::nullopt}, R"({"id":"a","result":null})"},
      {WireResponse{"a", json("pong"), std::nullopt}, R"({"id":"a","result":"pong"})"},
      {WireResponse{"", std::nullopt, "parse: x"}, R"({"id":"","error":"parse: x"})"},
      {WireResponse{"a", std::nullopt, std::nullopt}, R"({"id":"a"})"},
      {WireResponse{"a", json(1), "e"}, R"({"id":"a","result":1,"error":"e"})"},
      {WireEvent{"agent-status", json{{"listening", true}, {"bound", nullptr}}},
       R"({"event":"agent-status","data":{"bound":null,"listening":true}})"},
      {WireEvent{"e", nullptr}, R"({"event":"e","data":null})"},
      {WireRequest{"q\"\\\n\x01é—", "m", "t\t"},
       "{\"id\":\"q\\\"\\\\\\n\\u0001é—\",\"method\":\"m\",\"params\":\"t\\t\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.frame), c.text);
}

// A request fits once id and method are texts; then missing params reads as null, and extra or
// repeated unknown keys are ignored. A non-text or repeated method moves on to the response shape,
// and a non-text or repeated id moves on to the event shape. A response reads a null result as
// std::nullopt. Arrays are positional: [id, method, params] or [id, result, error].
TEST(WireFrame, DecodesByTryingRequestThenResponseThenEvent) {
  struct Case {
    std::string text;
    WireFrame frame;
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","method":"m"})", WireRequest{"a", "m", nullptr}},
      {R"({"id":"a","method":"m","params":null})", WireRequest{"a", "m", nullptr}},
      {R"({"method":"m","params":{"b":1,"a":2},"id":"a"})", WireRequest{"a", "m", json{{"a", 2}, {"b", 1}}}},
      {R"({"id":"a","method":"m","result":1,"error":"e","event":"v"})", WireRequest{"a", "m", nullptr}},
      {R"({"id":"a","method":"m","x":1,"x":2})", WireRequest{"a", "m", nullptr}},
      {R"(["a","m"])", WireRequest{"a", "m", nullptr}},
      {R"(["a","m",[1,"x"]])", WireRequest{"a", "m", json::array({1, "x"})}},
      {R"({"id":"a"})", WireResponse{"a", std::nullopt, std::nullopt}},
      {R"({"id":"a","result":null})", WireResponse{"a", std::nullopt, std::nullopt}},
      {R"({"id":"a","result":{"k":[1.5]}})",
       WireResponse{"a", json{{"k", json::array({1.5})}}, std::nullopt}},
      {R"({"id":"a","error":"boom","result":null})", WireResponse{"a", std::nullopt, "boom"}},
      {R"({"id":"a","result":1,"error":"e"})", WireResponse{"a", json(1), "e"}},
      {R"({"id":"a","method":5,"event":"v"})", WireResponse{"a", std::nullopt, std::nullopt}},
      {R"({"id":"a","method":"m","method":"n"})", WireResponse{"a", std::nullopt, std::nullopt}},
      {R"(["a"])", WireResponse{"a", std::nullopt, std::nullopt}},
      {R"(["a",1,"e"])", WireResponse{"a", json(1), "e"}},
      {R"(["a",null,null])", WireResponse{"a", std::nullopt, std::nullopt}},
      {R"({"event":"x"})", WireEvent{"x", nullptr}},
      {R"({"id":"a","error":5,"event":"x","data":[true]})", WireEvent{"x", json::array({true})}},
      {R"({"id":1,"event":"x"})", WireEvent{"x", nullptr}},
      {R"({"id":"a","id":"b","method":"m","event":"e"})", WireEvent{"e", nullptr}},
      // A short array with a text first always fits a response before an event.
      {R"(["x",{"d":1}])", WireResponse{"x", json{{"d", 1}}, std::nullopt}},
  };
  for (const auto& c : cases) {
    // ASSERT_TRUE leaves the whole test, so one undecodable text hides the cases after it.
    auto r = decode_wire_frame(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.frame) << c.text;
  }
}

// Syntax errors give the line and the column of the last character read. An empty text is column
// 0, the nine characters of {"id":"a" end at 9, and the trailing value starts at 12, after ten
// characters and a space. Well-formed text that fits no shape gets the single no_variant message.
TEST(WireFrame, DecodeFailuresCarryTheReadersTexts) {
  const std::string no_variant = "data did not match any variant of untagged enum WireFrame";
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
      {"nope", "expected ident at line 1 column 2"},
      {R"({"id":"a"} {"id":"b"})", "trailing characters at line 1 column 12"},
      {"{\"id\":\"a\"}\n  x", "trailing characters at line 2 column 3"},
      {R"({"id":1,"method":"m"})", no_variant},
      {R"({"id":null})", no_variant},
      {R"({"id":"a","error":5})", no_variant},
      {R"({"id":"a","result":1,"result":2})", no_variant},
      {R"({"event":"a","event":"b"})", no_variant},
      {"[]", no_variant},
      {R"(["a","b","c","d"])", no_variant},
      {R"([1])", no_variant},
      {"\"ping\"", no_variant},
      {"null", no_variant},
      // The value is judged before what follows it.
      {R"({"x":1} {)", no_variant},
  };
  for (const auto& c : cases) {
    auto r = decode_wire_frame(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// kWireMaxDepth levels decode and one more fails. Only the recursion-limit prefix is compared, so
// the column may vary.
TEST(WireFrame, NestingOf127LevelsDecodesAnd128Fail) {
  // The envelope object is the first level.
  const auto nested = [](int levels) {
    // nested(3) is {"id":"a","method":"m","params":[[]]}: the object plus two arrays.
    return R"({"id":"a","method":"m","params":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  auto ok = decode_wire_frame(nested(kWireMaxDepth));
  ASSERT_TRUE(ok) << ok.error();
  auto deep = decode_wire_frame(nested(kWireMaxDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << deep.error();
  EXPECT_FALSE(decode_wire_frame(std::string(100'000, '[')));
}

// A frame's outline tells its kind, envelope and value count without building its value; building it
// then gives the frame the text holds, written out by hand here (decoding is the same two steps, so it
// proves nothing about them).
TEST(WireFrame, OutlinesCountValuesAndBuildTheDecodedFrame) {
  // values counts every JSON value, keys excluded, including values under ignored keys.
  // ["a","m",[1,2,{"x":[]}]] is the outer array, two strings, the inner array, two numbers, an
  // object and an empty array, 8 in all. The "ignored":{"y":1} member adds 2 to the first response
  // case.
  struct Case {
    std::string text;
    WireOutline::Kind kind;
    std::size_t values;
    WireFrame frame;
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","method":"m"})", WireOutline::Kind::request, 3, WireRequest{"a", "m", nullptr}},
      {R"(["a","m",[1,2,{"x":[]}]])", WireOutline::Kind::request, 8,
       WireRequest{"a", "m", json::array({1, 2, json{{"x", json::array()}}})}},
      {R"({"id":"a","result":[0,0,0],"ignored":{"y":1}})", WireOutline::Kind::response, 8,
       WireResponse{"a", json::array({0, 0, 0}), std::nullopt}},
      {R"({"id":"a","result":null,"error":"boom"})", WireOutline::Kind::response, 4,
       WireResponse{"a", std::nullopt, "boom"}},
      {R"({"id":"a","error":null})", WireOutline::Kind::response, 3,
       WireResponse{"a", std::nullopt, std::nullopt}},
      {R"({"event":"e","data":{"k":[true]}})", WireOutline::Kind::event, 5,
       WireEvent{"e", json{{"k", json::array({true})}}}},
      {R"(["e"])", WireOutline::Kind::response, 2, WireResponse{"e", std::nullopt, std::nullopt}},
      {R"({"event":"e"})", WireOutline::Kind::event, 2, WireEvent{"e", nullptr}},
      {R"({"id":"b\u00e9","result":{"s":"t\"\n","n":-1.5e3}})", WireOutline::Kind::response, 5,
       WireResponse{"b\u00e9", json{{"s", "t\"\n"}, {"n", -1500.0}}, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto o = outline_wire_frame(c.text);
    ASSERT_TRUE(o) << c.text << ": " << o.error();
    EXPECT_EQ(o->kind, c.kind) << c.text;
    EXPECT_EQ(o->values, c.values) << c.text;
    EXPECT_EQ(build_wire_frame(*o), c.frame) << c.text;
    auto decoded = decode_wire_frame(c.text);
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(*decoded, c.frame) << c.text;
  }
  // With both result and error present, the outline keeps both; id is unescaped, while value is
  // the result still as JSON text.
  auto r = outline_wire_frame(R"({"id":"x\u00e9","result":7,"error":"both"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "xé");
  EXPECT_EQ(r->error, "both");
  EXPECT_EQ(r->value, "7");
  EXPECT_FALSE(outline_wire_frame(R"({"id":1,"method":"m"})"));
}

// Object values compare equal whatever their key order. A response with result json(nullptr) would
// not come back equal, since it encodes as "result":null and that decodes to std::nullopt.
TEST(WireFrame, RoundTripsEveryKind) {
  const std::vector<WireFrame> frames = {
      WireRequest{"5d1f0c7e-1b2a-4c3d-9e8f-0a1b2c3d4e5f", "traffic_start",
                  json{{"clients", 4}, {"proto", "udp"}, {"rate", 1.25}}},
      WireRequest{"a", "ping", nullptr},
      WireResponse{"a", json::array({json{{"b", false}, {"a", nullptr}}}), std::nullopt},
      WireResponse{"a", std::nullopt, "unknown method: PING"},
      WireEvent{"agent-status", json{{"console_connected", true}, {"peer", "127.0.0.1:5000"}}},
  };
  for (const auto& f : frames) {
    auto back = decode_wire_frame(encoded(f));
    ASSERT_TRUE(back) << encoded(f);
    EXPECT_EQ(*back, f) << encoded(f);
  }
}

}  // namespace
}  // namespace brelqadin
