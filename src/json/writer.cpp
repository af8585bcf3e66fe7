/*
 * Turns a stream of begin, key, value and end calls into JSON text, keeping a stack of open
 * containers so commas, indentation and key-value pairing come out right. Every value call first
 * goes through before_value, which writes the separator and, in pretty mode, a newline indented
 * two spaces per open level. key sets a flag so that the value after it gets no separator of its
 * own. value walks an nlohmann::json tree through these same calls, and dump runs that on a fresh
 * Writer and takes its text.
 */
#include "json/writer.hpp"

#include "json/number.hpp"

namespace brelqadin::json {

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string quoted(std::string_view s) {
  std::string out;
  append_escaped(out, s);
  return out;
}

void Writer::before_value() {
  // The value right after a key belongs to that key, so no comma or newline comes before it.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has nothing before it.
  if (stack_.empty()) return;
  Level& level = stack_.back();
  // count is bumped here, so the first item of a level gets no comma and each later one does.
  if (level.count++ > 0) out_.push_back(',');
  if (pretty_) {
    out_.push_back('\n');
    // stack_.size() is the depth of the item being written: an item inside one open container is
    // indented 2 spaces, inside two, 4.
    out_.append(stack_.size() * 2, ' ');
  }
}

void Writer::open(char c) {
  before_value();
  out_.push_back(c);
  stack_.push_back({c == '{', 0});
}

void Writer::close(char c) {
  // Needs a matching open. An empty container closes on its own line as {} or []; a filled one
  // puts its closer on a new line at the parent's depth.
  const bool had_items = stack_.back().count > 0;
  stack_.pop_back();
  if (pretty_ && had_items) {
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
  }
  out_.push_back(c);
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view k) {
  before_value();
  append_escaped(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::u64(std::uint64_t v) {
  before_value();
  append_u64(out_, v);
}

void Writer::i64(std::int64_t v) {
  before_value();
  append_i64(out_, v);
}

void Writer::f32(float v) {
  before_value();
  append_f32(out_, v);
}

void Writer::f64(double v) {
  before_value();
  append_f64(out_, v);
}

// The text goes in unchanged, so it must already be one whole JSON value.
void Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

void Writer::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object:
      begin_object();
      // Keys come out in the order items() yields them, which for the default nlohmann::json is
      // sorted by key.
      for (const auto& [k, item] : v.items()) {
        key(k);
        value(item);
      }
      end_object();
      break;
    case T::array:
      begin_array();
      for (const auto& item : v) value(item);
      end_array();
      break;
    case T::string:
      string(v.get_ref<const std::string&>());
      break;
    case T::boolean:
      boolean(v.get<bool>());
      break;
    case T::number_integer:
      i64(v.get<std::int64_t>());
      break;
    case T::number_unsigned:
      u64(v.get<std::uint64_t>());
      break;
    case T::number_float:
      f64(v.get<double>());
      break;
    // null, and any type not listed such as binary, is written as null.
    default:
      null();
      break;
  }
}

std::string dump(const nlohmann::json& v, bool pretty) {
  Writer w(pretty);
  w.value(v);
  return w.take();
}

}  // namespace brelqadin::json
