/*
 * Turns parsed Nodes into typed values and builds the messages for nodes that do not fit. Each
 * read function answers nothing on success and a message otherwise. Messages name the offending
 * value through unexpected_text, which quotes strings with debug_quoted. read_record matches an
 * object's members by name, or an array's items by position, against a list of FieldSpec. It calls
 * each field's own read function, then settles absent fields by their Presence.
 */
#include "json/record_reader.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "json/number.hpp"

namespace brelqadin::json {
namespace {

// A text as the reader's messages quote it: escaped like a debug view, so a control character shows as
// \u{1b} rather than as itself. Non-ASCII text stays as it is, apart from the C1 controls.
std::string debug_quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape_code = [](std::string& out, unsigned code) {
    out += "\\u{";
    if (code >= 0x10) out.push_back(kHex[code >> 4]);
    out.push_back(kHex[code & 0xf]);
    out.push_back('}');
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          escape_code(out, c);
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0 &&
                   static_cast<unsigned char>(s[i + 1]) >= 0x80) {
          escape_code(out, static_cast<unsigned char>(s[++i]));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

// A u64 above T's maximum, or any negative integer, is a wrong value. Anything that is not an
// integer, floats included, is a wrong type. For u16, 70000 gives: invalid value: integer `70000`,
// expected u16.
template <class T>
ReadError read_unsigned(const Node& n, T& out, std::string_view name) {
  switch (n.kind) {
    case Node::Kind::u64:
      if (n.u > std::numeric_limits<T>::max()) return invalid_value(n, name);
      out = static_cast<T>(n.u);
      return std::nullopt;
    case Node::Kind::i64:
      return invalid_value(n, name);
    default:
      return invalid_type(n, name);
  }
}

}  // namespace

std::string unexpected_text(const Node& n) {
  switch (n.kind) {
    case Node::Kind::null:
      return "null";
    case Node::Kind::boolean:
      return n.b ? "boolean `true`" : "boolean `false`";
    case Node::Kind::u64:
      return "integer `" + std::to_string(n.u) + "`";
    case Node::Kind::i64:
      return "integer `" + std::to_string(n.i) + "`";
    case Node::Kind::f64:
      // A number beyond the double range is named as it was written.
      return "floating point `" + (std::isfinite(n.f) || n.s.empty() ? f64_plain_text(n.f) : n.s) + "`";
    case Node::Kind::string:
      return "string " + debug_quoted(n.s);
    case Node::Kind::array:
      return "sequence";
    case Node::Kind::object:
      return "map";
  }
  return "null";
}

std::string invalid_type(const Node& n, std::string_view expected) {
  return "invalid type: " + unexpected_text(n) + ", expected " + std::string(expected);
}

std::string invalid_value(const Node& n, std::string_view expected) {
  return "invalid value: " + unexpected_text(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string unknown_variant(std::string_view given, std::span<const std::string_view> variants) {
  std::string out = "unknown variant `" + std::string(given) + "`, expected ";
  // The wording depends on the count. Three or more names read as one of `a`, `b`, `c`.
  if (variants.empty()) return out + "no variants";
  if (variants.size() == 1) return out + "`" + std::string(variants[0]) + "`";
  if (variants.size() == 2)
    return out + "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  out += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(variants[i]) + "`";
  }
  return out;
}

ReadError read_string(const Node& n, std::string& out) {
  if (!n.is_string()) return invalid_type(n, "a string");
  out = n.s;
  return std::nullopt;
}

ReadError read_bool(const Node& n, bool& out) {
  if (n.kind != Node::Kind::boolean) return invalid_type(n, "a boolean");
  out = n.b;
  return std::nullopt;
}

ReadError read_u16(const Node& n, std::uint16_t& out) { return read_unsigned(n, out, "u16"); }
ReadError read_u32(const Node& n, std::uint32_t& out) { return read_unsigned(n, out, "u32"); }
ReadError read_u64(const Node& n, std::uint64_t& out) { return read_unsigned(n, out, "u64"); }

// Only a u64 above the i64 maximum is refused. Floats, even whole ones, are a wrong type.
ReadError read_i64(const Node& n, std::int64_t& out) {
  switch (n.kind) {
    case Node::Kind::u64:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return invalid_value(n, "i64");
      out = static_cast<std::int64_t>(n.u);
      return std::nullopt;
    case Node::Kind::i64:
      out = n.i;
      return std::nullopt;
    default:
      return invalid_type(n, "i64");
  }
}

// Integers above 2^53 may round when converted. A non-finite float, such as one read from text
// beyond the double range, is refused.
ReadError read_f64(const Node& n, double& out) {
  switch (n.kind) {
    case Node::Kind::u64:
      out = static_cast<double>(n.u);
      return std::nullopt;
    case Node::Kind::i64:
      out = static_cast<double>(n.i);
      return std::nullopt;
    case Node::Kind::f64:
      if (!std::isfinite(n.f)) return invalid_value(n, "f64");
      out = n.f;
      return std::nullopt;
    default:
      return invalid_type(n, "f64");
  }
}

ReadError read_f32(const Node& n, float& out) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  switch (n.kind) {
    // Each straight to float: a detour through double would round twice.
    case Node::Kind::u64:
      out = static_cast<float>(n.u);
      return std::nullopt;
    case Node::Kind::i64:
      out = static_cast<float>(n.i);
      return std::nullopt;
    case Node::Kind::f64:
      // Beyond the double range: refused. Beyond the float range only: an infinity, as for any number
      // a float field is given.
      if (!std::isfinite(n.f)) return invalid_value(n, "f32");
      if (!n.s.empty()) {
        // The lexeme is read straight to float, so it rounds only once. A value too large for a
        // float gives an infinity with the double's sign.
        out = parse_f32(n.s).value_or(std::copysign(inf, n.f));
      } else {
        // A node built from a value has no text; its double is the value itself. Below the point where
        // float rounding overflows, the conversion rounds once.
        out = std::fabs(n.f) < 0x1.ffffffp+127 ? static_cast<float>(n.f) : std::copysign(inf, n.f);
      }
      return std::nullopt;
    default:
      return invalid_type(n, "f32");
  }
}

// Reads a unit variant given either as its name or as a one-member map whose value is null. index
// is set only on success, and a name not in variants gives the unknown-variant message listing
// them all.
ReadError read_variant(const Node& n, std::span<const std::string_view> variants, std::size_t& index) {
  const std::string* name = nullptr;
  const Node* content = nullptr;
  if (n.is_string()) {
    name = &n.s;
  } else if (n.is_object()) {
    if (n.members.size() != 1) return invalid_value(n, "map with a single key");
    name = &n.members[0].key;
    content = &n.members[0].value;
  } else {
    return invalid_type(n, "string or map");
  }
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == *name) {
      // The content is checked only after the name matches, so an unknown name is reported before
      // a non-null content.
      if (content && !content->is_null()) return invalid_type(*content, "unit");
      index = i;
      return std::nullopt;
    }
  }
  return unknown_variant(*name, variants);
}

ReadError read_record(const Node& n, std::string_view expecting, std::span<const FieldSpec> fields) {
  if (n.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    // A member whose key names no field is skipped. The first field with a matching name reads it.
    for (const auto& member : n.members) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != member.key) continue;
        // The duplicate check comes before the read, so the second occurrence is never read.
        if (seen[i]) return "duplicate field `" + member.key + "`";
        seen[i] = true;
        if (auto e = fields[i].read(member.value)) return e;
        break;
      }
    }
    // Absent fields are settled only after every member has been read, so a bad value is reported
    // before a missing field. The first missing required field in field order is the one named.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (seen[i]) continue;
      switch (fields[i].presence) {
        case Presence::required:
          return missing_field(fields[i].name);
        case Presence::optional:
          if (fields[i].set_absent) fields[i].set_absent();
          break;
        case Presence::defaulted:
          break;
      }
    }
    return std::nullopt;
  }
  if (n.is_array()) {
    // Fields are read first; surplus elements are refused only once every field has read.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < n.items.size()) {
        if (auto e = fields[i].read(n.items[i])) return e;
        continue;
      }
      // With three fields, one item and a second field that is not defaulted, this gives: invalid
      // length 1, expected ... with 3 elements.
      if (fields[i].presence != Presence::defaulted)
        return "invalid length " + std::to_string(i) + ", expected " + std::string(expecting) + " with " +
               std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements");
    }
    // Four items for three fields gives invalid length 4.
    if (n.items.size() > fields.size())
      return "invalid length " + std::to_string(n.items.size()) + ", expected fewer elements in array";
    return std::nullopt;
  }
  return invalid_type(n, expecting);
}

}  // namespace brelqadin::json
