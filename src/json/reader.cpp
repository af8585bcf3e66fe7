/*
 * Reads JSON text with one recursive-descent Parser, templated on a maker that decides what each
 * value becomes: a Node tree that keeps member order, duplicate keys and each float's written
 * text; an nlohmann::json value; or only each value's kind, for checking and counting. The Parser
 * walks the text once with a single position. It adds one depth level per container, refuses
 * nesting past max_depth, and keeps the first error with its line and column. Text after the value
 * is reported apart, so parse_leading can still answer the value. The free functions convert
 * between Node and nlohmann::json, write a Node back through Writer, and find the first non-finite
 * float.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "json/number.hpp"
#include "json/writer.hpp"

namespace brelqadin::json {

// Scans every member instead of stopping at the first match, so for a key given twice the last one
// is answered, the same value that to_value and ValueMaker keep. Answers nullptr when no member
// has the key.
const Node* Node::find(std::string_view key) const {
  const Node* found = nullptr;
  for (const auto& m : members)
    if (m.key == key) found = &m.value;
  return found;
}

// Converts recursively. Objects go through operator[], so a duplicate key's later value overwrites
// the earlier one, and nlohmann::json orders object keys by its own rule rather than keeping the
// Node's member order.
nlohmann::json to_value(const Node& n) {
  switch (n.kind) {
    case Node::Kind::null:
      return nullptr;
    case Node::Kind::boolean:
      return n.b;
    case Node::Kind::u64:
      return n.u;
    case Node::Kind::i64:
      return n.i;
    case Node::Kind::f64:
      return n.f;
    case Node::Kind::string:
      return n.s;
    case Node::Kind::array: {
      auto a = nlohmann::json::array();
      for (const auto& item : n.items) a.push_back(to_value(item));
      return a;
    }
    case Node::Kind::object: {
      auto o = nlohmann::json::object();
      for (const auto& m : n.members) o[m.key] = to_value(m.value);
      return o;
    }
  }
  // Reached only for a kind outside the enumerators handled above; answers null, as the null case
  // does.
  return nullptr;
}

// Depth-first in document order, array items before object members. It finds the first non-finite
// float, which the parser makes from a number too large for a double, so a caller can refuse it
// and name it. Answers nullptr when there is none.
const Node* first_out_of_range(const Node& n) {
  if (n.kind == Node::Kind::f64 && !std::isfinite(n.f)) return &n;
  for (const auto& item : n.items)
    if (const Node* found = first_out_of_range(item)) return found;
  for (const auto& m : n.members)
    if (const Node* found = first_out_of_range(m.value)) return found;
  return nullptr;
}

// Floats built here get no text in n.s, so write_node and the record readers fall back to the
// double itself. Value types not listed, such as null, leave n as default-constructed.
Node from_value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  Node n;
  switch (v.type()) {
    case T::boolean:
      n.kind = Node::Kind::boolean;
      n.b = v.get<bool>();
      break;
    case T::number_unsigned:
      n.kind = Node::Kind::u64;
      n.u = v.get<std::uint64_t>();
      break;
    // A non-negative signed integer becomes u64, matching the parser, which gives u64 for every
    // unsigned integer that fits. The same number then has one kind whichever way the Node was
    // made.
    case T::number_integer: {
      const auto i = v.get<std::int64_t>();
      if (i >= 0) {
        n.kind = Node::Kind::u64;
        n.u = static_cast<std::uint64_t>(i);
      } else {
        n.kind = Node::Kind::i64;
        n.i = i;
      }
      break;
    }
    case T::number_float:
      n.kind = Node::Kind::f64;
      n.f = v.get<double>();
      break;
    case T::string:
      n.kind = Node::Kind::string;
      n.s = v.get<std::string>();
      break;
    case T::array:
      n.kind = Node::Kind::array;
      for (const auto& item : v) n.items.push_back(from_value(item));
      break;
    case T::object:
      n.kind = Node::Kind::object;
      for (const auto& [k, item] : v.items()) n.members.push_back(Member{k, from_value(item)});
      break;
    default:
      break;
  }
  return n;
}

namespace {

void write_node(Writer& w, const Node& n) {
  switch (n.kind) {
    case Node::Kind::null:
      w.null();
      break;
    case Node::Kind::boolean:
      w.boolean(n.b);
      break;
    case Node::Kind::u64:
      w.u64(n.u);
      break;
    case Node::Kind::i64:
      w.i64(n.i);
      break;
    // A float read from text carries its lexeme and is written back exactly as given, so 1.50
    // stays 1.50 rather than becoming 1.5. A float built from a value has no text and is formatted
    // from the double.
    case Node::Kind::f64:
      if (n.s.empty())
        w.f64(n.f);
      else
        w.raw(n.s);
      break;
    case Node::Kind::string:
      w.string(n.s);
      break;
    case Node::Kind::array:
      w.begin_array();
      for (const auto& item : n.items) write_node(w, item);
      w.end_array();
      break;
    case Node::Kind::object:
      w.begin_object();
      for (const auto& m : n.members) {
        w.key(m.key);
        write_node(w, m.value);
      }
      w.end_object();
      break;
  }
}

}  // namespace

std::string node_text(const Node& n) {
  Writer w;
  write_node(w, n);
  return w.take();
}

namespace {

// What the reader makes of a text. Each maker gives a value's kind and contents; `item` and `member`
// append a place for the next element and answer it, so values are built where they stay.
// A Node as written: members in document order, duplicates kept, floats with their text.
struct NodeMaker {
  using Value = Node;
  static void null(Node& n) { n.kind = Node::Kind::null; }
  static void boolean(Node& n, bool b) {
    n.kind = Node::Kind::boolean;
    n.b = b;
  }
  static void u64(Node& n, std::uint64_t u) {
    n.kind = Node::Kind::u64;
    n.u = u;
  }
  static void i64(Node& n, std::int64_t i) {
    n.kind = Node::Kind::i64;
    n.i = i;
  }
  // Keeps the lexeme beside the double, so write_node can reproduce the exact text and messages
  // can name a number beyond the double range as it was written.
  static void f64(Node& n, double f, std::string_view lexeme) {
    n.kind = Node::Kind::f64;
    n.f = f;
    n.s = lexeme;
  }
  static std::string* string(Node& n) {
    n.kind = Node::Kind::string;
    return &n.s;
  }
  static void array(Node& n) { n.kind = Node::Kind::array; }
  // The reference into items stays valid while the parser fills it, because nothing else is
  // appended to this vector until value() for that item has returned.
  static Node& item(Node& n) { return n.items.emplace_back(); }
  static void object(Node& n) { n.kind = Node::Kind::object; }
  // Each duplicate key gets its own member, in document order. The key is moved in, which is why
  // the parser clears its key buffer before reusing it.
  static Node& member(Node& n, std::string&& key) {
    return n.members.emplace_back(Member{std::move(key), {}}).value;
  }
};

// The in-memory value straight from the text: a duplicate key keeps its last value, as to_value does.
struct ValueMaker {
  using Value = nlohmann::json;
  static void null(Value& v) { v = nullptr; }
  static void boolean(Value& v, bool b) { v = b; }
  static void u64(Value& v, std::uint64_t u) { v = u; }
  static void i64(Value& v, std::int64_t i) { v = i; }
  static void f64(Value& v, double f, std::string_view) { v = f; }
  static std::string* string(Value& v) {
    v = std::string();
    // Points into the string just stored, so the parser appends the decoded text in place.
    return v.get_ptr<std::string*>();
  }
  static void array(Value& v) { v = nlohmann::json::array(); }
  // get_ref needs v to hold an array already. That holds because array() calls Maker::array before
  // the first item.
  static Value& item(Value& v) { return v.get_ref<nlohmann::json::array_t&>().emplace_back(); }
  static void object(Value& v) { v = nlohmann::json::object(); }
  static Value& member(Value& v, std::string&& key) {
    // operator[] answers the existing slot for a repeated key. Resetting it lets the later
    // occurrence replace the earlier one, so the last value wins.
    auto& slot = v.get_ref<nlohmann::json::object_t&>()[std::move(key)];
    slot = nullptr;
    return slot;
  }
};

// Nothing kept but each value's kind: checks the text and counts its values without allocating.
struct Sketch {
  Node::Kind kind = Node::Kind::null;
};
struct SketchMaker {
  using Value = Sketch;
  static void null(Sketch& v) { v.kind = Node::Kind::null; }
  static void boolean(Sketch& v, bool) { v.kind = Node::Kind::boolean; }
  static void u64(Sketch& v, std::uint64_t) { v.kind = Node::Kind::u64; }
  static void i64(Sketch& v, std::int64_t) { v.kind = Node::Kind::i64; }
  static void f64(Sketch& v, double, std::string_view) { v.kind = Node::Kind::f64; }
  static std::string* string(Sketch& v) {
    v.kind = Node::Kind::string;
    // A null target tells string() to check the text without keeping it.
    return nullptr;
  }
  static void array(Sketch& v) { v.kind = Node::Kind::array; }
  // Every nested value writes into one shared Sketch, so nothing is allocated or kept. Only the
  // caller's own Sketch ends with a meaningful kind.
  static Sketch& item(Sketch&) { return scratch(); }
  static void object(Sketch& v) { v.kind = Node::Kind::object; }
  static Sketch& member(Sketch&, std::string&&) { return scratch(); }
  static Sketch& scratch() {
    // thread_local gives each thread its own scratch, so parsers on different threads do not write
    // the same object.
    thread_local Sketch s;
    return s;
  }
};

template <class Maker>
class Parser {
 public:
  using Value = typename Maker::Value;

  // Holds a view of the text, not a copy. The text must outlive the parser and, for outlines,
  // every part's text.
  explicit Parser(std::string_view t, int max_depth = kMaxDepth) : t_(t), max_depth_(max_depth) {}

  // The one value of the text, with the trailing-characters error in `trailing` when more follows.
  bool run(Value& out, std::optional<std::string>& trailing) {
    // Leading whitespace is skipped here because value() expects the value's first character at
    // pos_.
    skip_ws();
    // Depth 0 is the top. Each array or object adds one before comparing with max_depth_.
    if (!value(out, 0)) return false;
    // Extra text is recorded rather than failing the run, so parse_leading can still answer the
    // value.
    finish(trailing);
    return true;
  }

  // The top level of the text with each part's value checked, counted and left as text.
  bool run_outline(Outline& out, const OutlineKeep& keep) {
    skip_ws();
    // The top container is scanned by container() rather than value(), so it is counted here by
    // hand. A scalar at the top goes through value(), which counts itself.
    if (pos_ < t_.size() && (t_[pos_] == '{' || t_[pos_] == '[')) {
      ++values_;
      if (!container(out, keep)) return false;
    } else {
      Sketch top;
      if (!value(top, 0)) return false;
      out.kind = top.kind;
    }
    out.values = values_;
    finish(out.trailing);
    return true;
  }

  const std::string& error() const { return error_; }
  std::size_t values() const { return values_; }

 private:
  void finish(std::optional<std::string>& trailing) {
    skip_ws();
    // Stepping one byte on makes the column name the first extra character. For "1 x", pos_
    // becomes 3 and the message says column 3.
    if (pos_ != t_.size()) {
      ++pos_;
      trailing = at("trailing characters");
    }
  }

  // The outline's container, scanned like array() and object() but keeping the wanted parts' places.
  bool container(Outline& out, const OutlineKeep& keep) {
    // A key is kept only if it is listed in keep.keys and fewer than two parts with that key are
    // already kept. A key given three times keeps its first two.
    const auto wanted = [&](const std::string& key) {
      std::size_t seen = 0;
      for (const auto& p : out.parts) seen += p.key == key;
      return seen < 2 && std::find(keep.keys.begin(), keep.keys.end(), key) != keep.keys.end();
    };
    const bool is_object = t_[pos_] == '{';
    out.kind = is_object ? Node::Kind::object : Node::Kind::array;
    // The container counts as depth 1, as array() and object() would see it when called from
    // value(n, 0). So only a max_depth_ below 1 refuses it.
    if (1 > max_depth_) {
      ++pos_;
      return err("recursion limit exceeded");
    }
    const char close = is_object ? '}' : ']';
    ++pos_;
    skip_ws();
    if (pos_ < t_.size() && t_[pos_] == close) {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_ws();
      OutlinePart part;
      // Array items are kept by position: the first keep.items of them.
      bool kept = !is_object && out.size < keep.items;
      if (is_object) {
        if (pos_ >= t_.size()) return err("EOF while parsing an object");
        if (t_[pos_] != '"') return err("key must be a string");
        ++pos_;
        key_.clear();
        if (!string(&key_)) return false;
        kept = wanted(key_);
        if (kept) part.key = key_;
        skip_ws();
        if (pos_ >= t_.size()) return err("EOF while parsing an object");
        if (t_[pos_] != ':') return err("expected `:`");
        ++pos_;
        skip_ws();
      }
      const std::size_t start = pos_;
      Sketch item;
      // Values inside a part start at depth 1, so nested containers are limited exactly as they
      // are in run().
      if (!value(item, 1)) return false;
      ++out.size;
      if (kept) {
        part.kind = item.kind;
        // A slice of the input, from the value's first character to just past its last, without
        // the whitespace around it.
        part.text = t_.substr(start, pos_ - start);
        out.parts.push_back(std::move(part));
      }
      skip_ws();
      if (pos_ >= t_.size())
        return err(is_object ? "EOF while parsing an object" : "EOF while parsing a list");
      if (t_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < t_.size() && t_[pos_] == close) return err("trailing comma");
        continue;
      }
      if (t_[pos_] == close) {
        ++pos_;
        return true;
      }
      return err(is_object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
  }

  // Line is 1-based. Column counts the bytes before pos_ on that line, which is the 1-based column
  // of the last byte consumed. Callers that want to name an offending byte step past it before
  // calling err.
  std::string at(std::string_view what) const {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < pos_ && i < t_.size(); ++i) {
      if (t_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

  // Keeps only the message. Callers pass its false straight up the recursion, so the first error
  // ends the whole parse.
  bool err(std::string_view what) {
    error_ = at(what);
    return false;
  }

  void skip_ws() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
      ++pos_;
  }

  // Called after the Maker has already set the value's kind. On a mismatch that value is dropped
  // along with the whole parse.
  bool literal(std::string_view word) {
    if (t_.substr(pos_, word.size()) != word) {
      // Point just past the longest matching prefix, as a reader scanning byte by byte would.
      std::size_t k = 0;
      while (pos_ + k < t_.size() && k < word.size() && t_[pos_ + k] == word[k]) ++k;
      // For "nulx", three bytes match and pos_ moves four, naming the x. For "nul" at the end of
      // the text, pos_ moves past the end and the EOF message is given instead.
      pos_ += k + 1;
      if (pos_ > t_.size()) return err("EOF while parsing a value");
      return err("expected ident");
    }
    pos_ += word.size();
    return true;
  }

  bool value(Value& n, int depth) {
    if (pos_ >= t_.size()) return err("EOF while parsing a value");
    // Counts every value started, containers and their elements alike. Outline::values reports
    // this total.
    ++values_;
    const char c = t_[pos_];
    switch (c) {
      case 'n':
        Maker::null(n);
        return literal("null");
      case 't':
        Maker::boolean(n, true);
        return literal("true");
      case 'f':
        Maker::boolean(n, false);
        return literal("false");
      case '"':
        ++pos_;
        return string(Maker::string(n));
      case '[':
        return array(n, depth + 1);
      case '{':
        return object(n, depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(n);
        ++pos_;
        return err("expected value");
    }
  }

  bool array(Value& n, int depth) {
    if (depth > max_depth_) {
      ++pos_;  // the position names the bracket that went one level too deep
      return err("recursion limit exceeded");
    }
    Maker::array(n);
    ++pos_;
    skip_ws();
    // An empty array is answered before the loop, so the loop can demand a value first. A comma
    // just before the closing bracket is refused below.
    if (pos_ < t_.size() && t_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (!value(Maker::item(n), depth)) return false;
      skip_ws();
      if (pos_ >= t_.size()) return err("EOF while parsing a list");
      if (t_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < t_.size() && t_[pos_] == ']') return err("trailing comma");
        continue;
      }
      if (t_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return err("expected `,` or `]`");
    }
  }

  bool object(Value& n, int depth) {
    if (depth > max_depth_) {
      ++pos_;  // the position names the bracket that went one level too deep
      return err("recursion limit exceeded");
    }
    Maker::object(n);
    ++pos_;
    skip_ws();
    if (pos_ < t_.size() && t_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (pos_ >= t_.size()) return err("EOF while parsing an object");
      if (t_[pos_] != '"') return err("key must be a string");
      ++pos_;
      key_.clear();
      // key_ is one buffer reused for every key. It is cleared first because the previous key was
      // moved out of it, which leaves it valid but unspecified.
      if (!string(&key_)) return false;
      skip_ws();
      if (pos_ >= t_.size()) return err("EOF while parsing an object");
      if (t_[pos_] != ':') return err("expected `:`");
      ++pos_;
      skip_ws();
      if (!value(Maker::member(n, std::move(key_)), depth)) return false;
      skip_ws();
      if (pos_ >= t_.size()) return err("EOF while parsing an object");
      if (t_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < t_.size() && t_[pos_] == '}') return err("trailing comma");
        continue;
      }
      if (t_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return err("expected `,` or `}`");
    }
  }

  bool hex4(unsigned& out) {
    // Fewer than four bytes remain, so the position moves to the end and the EOF message names the
    // end of the text.
    if (pos_ + 4 > t_.size()) {
      pos_ = t_.size();
      return err("EOF while parsing a string");
    }
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t_[pos_++];
      // Each digit shifts in four bits, so 00e9 gives 0xE9.
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= static_cast<unsigned>(c - 'A' + 10);
      else
        return err("invalid escape");
    }
    return true;
  }

  static void put(std::string* s, char c) {
    if (s) s->push_back(c);
  }

  // Encodes a code point as one to four UTF-8 bytes, so 0xE9 becomes 0xC3 0xA9. string() passes at
  // most 0x10FFFF and never a lone surrogate.
  static void put_utf8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Length of the valid UTF-8 sequence at pos_, or 0.
  std::size_t utf8_len() const {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t_[pos_ + k]); };
    const std::size_t left = t_.size() - pos_;
    const unsigned c = b(0);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned lo = 0x80, hi = 0xBF;
    // Lead bytes and the second byte's allowed range follow the UTF-8 rules. C0, C1, F5 and above,
    // and stray continuation bytes never start a sequence. E0 and F0 narrow the second byte to
    // refuse overlong forms, ED refuses surrogates, and F4 stops at U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF)
      n = 2;
    else if (c == 0xE0)
      n = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC)
      n = 3;
    else if (c == 0xED)
      n = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF)
      n = 3;
    else if (c == 0xF0)
      n = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
      n = 4;
    else if (c == 0xF4)
      n = 4, hi = 0x8F;
    else
      return 0;
    // A sequence cut off by the end of the text counts as an invalid code point, not as an EOF.
    if (left < n) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
      if (b(k) < 0x80 || b(k) > 0xBF) return 0;
    return n;
  }

  // Reads a string's text into `s`, or only checks it when `s` is null.
  bool string(std::string* s) {
    for (;;) {
      // A run of plain ASCII characters is taken in one piece.
      std::size_t end = pos_;
      while (end < t_.size()) {
        const auto b = static_cast<unsigned char>(t_[end]);
        // Stops at any byte that needs a check: control bytes, non-ASCII bytes, the closing quote
        // and the backslash.
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
        ++end;
      }
      if (s) s->append(t_.substr(pos_, end - pos_));
      pos_ = end;
      if (pos_ >= t_.size()) return err("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(t_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) {
        ++pos_;
        return err("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        ++pos_;
        if (pos_ >= t_.size()) return err("EOF while parsing a string");
        const char e = t_[pos_++];
        switch (e) {
          case '"':
            put(s, '"');
            break;
          case '\\':
            put(s, '\\');
            break;
          case '/':
            put(s, '/');
            break;
          case 'b':
            put(s, '\b');
            break;
          case 'f':
            put(s, '\f');
            break;
          case 'n':
            put(s, '\n');
            break;
          case 'r':
            put(s, '\r');
            break;
          case 't':
            put(s, '\t');
            break;
          case 'u': {
            unsigned cp = 0;
            if (!hex4(cp)) return false;
            // A low surrogate with no high surrogate before it is refused.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return err("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (t_.substr(pos_, 2) != "\\u") return err("unexpected end of hex escape");
              pos_ += 2;
              unsigned lo = 0;
              if (!hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return err("lone leading surrogate in hex escape");
              // Combines the pair. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            if (s) put_utf8(*s, cp);
            break;
          }
          default:
            return err("invalid escape");
        }
        continue;
      }
      const std::size_t n = utf8_len();
      if (n == 0) return err("invalid unicode code point");
      if (s) s->append(t_.substr(pos_, n));
      pos_ += n;
    }
  }

  bool number(Value& n) {
    const std::size_t start = pos_;
    bool negative = false, is_float = false;
    if (t_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    const auto digit = [&] { return pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9'; };
    if (!digit()) return err("invalid number");
    // A leading zero may not be followed by a digit, so 01 is refused at the position after the
    // zero.
    if (t_[pos_] == '0') {
      ++pos_;
      if (digit()) return err("invalid number");
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < t_.size() && t_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (!digit()) return err("invalid number");
      while (digit()) ++pos_;
    }
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      if (!digit()) return err("invalid number");
      while (digit()) ++pos_;
    }
    const std::string_view lexeme = t_.substr(start, pos_ - start);
    // Integers go to u64, or to i64 when negative. One that from_chars cannot fit falls through to
    // the float path, so 18446744073709551616 becomes a double.
    if (!is_float) {
      if (negative) {
        // "-0" is no integer: it stays the float -0.0, so a count of "-0" is refused like 0.0 is.
        std::int64_t v;
        auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
        if (r.ec == std::errc() && r.ptr == lexeme.data() + lexeme.size() && v != 0) {
          Maker::i64(n, v);
          return true;
        }
      } else {
        std::uint64_t v;
        auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
        if (r.ec == std::errc() && r.ptr == lexeme.data() + lexeme.size()) {
          Maker::u64(n, v);
          return true;
        }
      }
    }
    // Floats, and integers too large for 64 bits. Any valid number is accepted here: one too small for
    // a double reads as zero, and one too large is kept as an infinity that readers of its value refuse.
    const double inf = std::numeric_limits<double>::infinity();
    Maker::f64(n, parse_f64(lexeme).value_or(negative ? -inf : inf), lexeme);
    return true;
  }

  std::string_view t_;
  int max_depth_;
  std::size_t pos_ = 0;
  std::size_t values_ = 0;
  std::string key_;
  std::string error_;
};

}  // namespace

// Any text after the value is an error here, unlike in parse_leading.
Result<Node> parse(std::string_view text) {
  auto lead = parse_leading(text);
  if (!lead) return fail(lead.error());
  if (lead->trailing) return fail(*lead->trailing);
  return std::move(lead->node);
}

Result<Leading> parse_leading(std::string_view text, int max_depth) {
  Parser<NodeMaker> p(text, max_depth);
  Leading out;
  if (!p.run(out.node, out.trailing)) return fail(p.error());
  return out;
}

Result<nlohmann::json> parse_value(std::string_view text) {
  // Uses the default nesting limit, kMaxDepth.
  Parser<ValueMaker> p(text);
  nlohmann::json out;
  std::optional<std::string> trailing;
  if (!p.run(out, trailing)) return fail(p.error());
  if (trailing) return fail(*trailing);
  return out;
}

// Part texts are views into text, so text must outlive the returned Outline.
Result<Outline> parse_outline(std::string_view text, const OutlineKeep& keep, int max_depth) {
  Parser<SketchMaker> p(text, max_depth);
  Outline out;
  if (!p.run_outline(out, keep)) return fail(p.error());
  return out;
}

}  // namespace brelqadin::json
