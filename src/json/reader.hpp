#pragma once
// Strict JSON reader: exactly one value surrounded only by JSON whitespace, UTF-8 only, a nesting limit,
// nothing thrown.

#include <optional>
#include <string>
#include <string_view>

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

// Parse straight to the in-memory value form.
Result<nlohmann::json> parse_value(std::string_view text);

}  // namespace brelqadin::json
