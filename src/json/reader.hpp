#pragma once
// Strict JSON reader: exactly one value surrounded only by JSON whitespace, UTF-8 only, a nesting limit,
// nothing thrown.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/node.hpp"

namespace brelqadin::json {

inline constexpr int kMaxDepth = 128;

Result<Node> parse(std::string_view text);
// The first value of a text, and the reader's trailing-characters error when more than whitespace
// follows it; for callers that judge the value before the rest of the text.
struct Leading {
  Node node;
  std::optional<std::string> trailing;
};
Result<Leading> parse_leading(std::string_view text, int max_depth = kMaxDepth);

// Parse straight to the in-memory value form, without a Node between.
Result<nlohmann::json> parse_value(std::string_view text);

// The top level of a text with each part's value checked but left as text, for readers that choose
// which parts to build (and whether to build them at all): parse_value reads a part's text.
struct OutlinePart {
  std::string key;        // empty for an array's item
  Node::Kind kind{};      // the kind of the part's value
  std::string_view text;  // the part's value as written, inside the text read
};
// Which parts an outline keeps: an array's first `items` items, and of an object's members those whose
// key is one of `keys`, at most two of each (enough to see a key given twice). The rest are checked and
// counted but not kept, so that an outline stays small whatever the text holds.
struct OutlineKeep {
  std::vector<std::string_view> keys;
  std::size_t items = 0;
};
struct Outline {
  Node::Kind kind{};                    // the top value's kind
  std::vector<OutlinePart> parts;       // the kept parts, in document order
  std::size_t size = 0;                 // an object's members or an array's items, kept or not
  std::size_t values = 0;               // every value in the text: the top one, its parts and all inside them
  std::optional<std::string> trailing;  // as in Leading
};
// Fails as parse_leading does, with the same texts and places.
Result<Outline> parse_outline(std::string_view text, const OutlineKeep& keep, int max_depth = kMaxDepth);

}  // namespace brelqadin::json
