#pragma once
// Strict JSON reader: exactly one value surrounded only by JSON whitespace, UTF-8 only, a nesting limit,
// nothing thrown.

#include <string_view>

#include "core/result.hpp"
#include "json/node.hpp"

namespace brelqadin::json {

inline constexpr int kMaxDepth = 128;

Result<Node> parse(std::string_view text);
// Parse straight to the in-memory value form.
Result<nlohmann::json> parse_value(std::string_view text);

}  // namespace brelqadin::json
