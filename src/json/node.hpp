#pragma once
// A parsed JSON text as written: object members in document order (duplicates kept, so a record reader
// can refuse them) and numbers classified as unsigned, signed or floating.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace brelqadin::json {

struct Member;

struct Node {
  enum class Kind { null, boolean, u64, i64, f64, string, array, object };
  Kind kind = Kind::null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  // The nearest double; a zero when the text is too small for one, ±infinity when it is too large (such a
  // number is refused where its value is read, never where it is skipped).
  double f = 0.0;
  // A string's text; for a float read from text, the number as written (a 32-bit float is read from it).
  std::string s;
  std::vector<Node> items;
  // A vector may name an element type that is still incomplete; a pair of string and Node may not.
  std::vector<Member> members;

  bool is_null() const { return kind == Kind::null; }
  bool is_object() const { return kind == Kind::object; }
  bool is_array() const { return kind == Kind::array; }
  bool is_string() const { return kind == Kind::string; }
  // Last member of that name (the value view of an object), or nullptr.
  const Node* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Node value;
};

// The in-memory value of a node; a duplicate key keeps its last value. A number too large for a double
// becomes an infinity there, so whoever takes a whole value checks first_out_of_range.
nlohmann::json to_value(const Node& n);
// The first number in `n` too large for a double, or nullptr.
const Node* first_out_of_range(const Node& n);
Node from_value(const nlohmann::json& v);
// Compact text of a node as parsed: member order, duplicates and numbers as written kept.
std::string node_text(const Node& n);

}  // namespace brelqadin::json
