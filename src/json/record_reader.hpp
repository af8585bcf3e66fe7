#pragma once
// Reading records and their fields from a parsed JSON node: object form by field name (unknown keys skipped,
// duplicates refused) or array form in declaration order. Error texts are the JSON reader's own.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/node.hpp"

namespace brelqadin::json {

// A failure text, or nothing.
using ReadError = std::optional<std::string>;

// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string unexpected_text(const Node& n);

std::string invalid_type(const Node& n, std::string_view expected);
std::string invalid_value(const Node& n, std::string_view expected);
std::string missing_field(std::string_view name);
std::string unknown_variant(std::string_view given, std::span<const std::string_view> variants);

ReadError read_string(const Node& n, std::string& out);
ReadError read_bool(const Node& n, bool& out);
ReadError read_u16(const Node& n, std::uint16_t& out);
ReadError read_u32(const Node& n, std::uint32_t& out);
ReadError read_u64(const Node& n, std::uint64_t& out);
ReadError read_i64(const Node& n, std::int64_t& out);
ReadError read_f32(const Node& n, float& out);
ReadError read_f64(const Node& n, double& out);

// A unit enumeration from its text or from a one-key object whose value is null. `index` is the position
// of the variant in `variants`.
ReadError read_variant(const Node& n, std::span<const std::string_view> variants, std::size_t& index);

template <class T, class F>
ReadError read_optional(const Node& n, std::optional<T>& out, F&& read_one) {
  if (n.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T v{};
  if (auto e = read_one(n, v)) return e;
  out = std::move(v);
  return std::nullopt;
}

template <class T, class F>
ReadError read_list(const Node& n, std::vector<T>& out, F&& read_one) {
  if (!n.is_array()) return invalid_type(n, "a sequence");
  out.clear();
  for (const auto& item : n.items) {
    T v{};
    if (auto e = read_one(item, v)) return e;
    out.push_back(std::move(v));
  }
  return std::nullopt;
}

// How a record field behaves when its key or array slot is missing.
enum class Presence {
  required,   // missing -> "missing field" / "invalid length"
  defaulted,  // missing -> keeps the value it had
  optional,   // missing key -> absent; a short array still counts it (as the reader does for options)
};

struct FieldSpec {
  std::string_view name;
  Presence presence;
  std::function<ReadError(const Node&)> read;
  std::function<void()> set_absent = {};  // for Presence::optional
};

// Reads `fields` from `n`; `expecting` names the record for type errors, e.g. "struct Config".
ReadError read_record(const Node& n, std::string_view expecting, std::span<const FieldSpec> fields);

}  // namespace brelqadin::json
