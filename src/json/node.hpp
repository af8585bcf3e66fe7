#pragma once
// A parsed JSON text as written: object members in document order (duplicates kept, so a record reader
// can refuse them) and numbers classified as unsigned, signed or floating.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace brelqadin::json {

struct Node {
  enum class Kind { null, boolean, u64, i64, f64, string, array, object };
  Kind kind = Kind::null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  std::string s;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;

  bool is_null() const { return kind == Kind::null; }
  bool is_object() const { return kind == Kind::object; }
  bool is_array() const { return kind == Kind::array; }
  bool is_string() const { return kind == Kind::string; }
  // Last member of that name (the value view of an object), or nullptr.
  const Node* find(std::string_view key) const;
};

// The in-memory value of a node; a duplicate key keeps its last value.
nlohmann::json to_value(const Node& n);
Node from_value(const nlohmann::json& v);
// Compact text of a node as parsed: member order and duplicates kept.
std::string node_text(const Node& n);

}  // namespace brelqadin::json
