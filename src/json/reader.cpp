#include "json/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "json/number.hpp"
#include "json/writer.hpp"

namespace brelqadin::json {

const Node* Node::find(std::string_view key) const {
  const Node* found = nullptr;
  for (const auto& m : members)
    if (m.key == key) found = &m.value;
  return found;
}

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
  return nullptr;
}

const Node* first_out_of_range(const Node& n) {
  if (n.kind == Node::Kind::f64 && !std::isfinite(n.f)) return &n;
  for (const auto& item : n.items)
    if (const Node* found = first_out_of_range(item)) return found;
  for (const auto& m : n.members)
    if (const Node* found = first_out_of_range(m.value)) return found;
  return nullptr;
}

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

class Parser {
 public:
  explicit Parser(std::string_view t, int max_depth = kMaxDepth) : t_(t), max_depth_(max_depth) {}

  Result<Node> run() {
    auto lead = run_leading();
    if (!lead) return fail(lead.error());
    if (lead->trailing) return fail(*lead->trailing);
    return std::move(lead->node);
  }

  Result<Leading> run_leading() {
    skip_ws();
    Leading out;
    if (!value(out.node, 0)) return fail(error_);
    skip_ws();
    if (pos_ != t_.size()) {
      ++pos_;
      out.trailing = at("trailing characters");
    }
    return out;
  }

 private:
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

  bool err(std::string_view what) {
    error_ = at(what);
    return false;
  }

  void skip_ws() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
      ++pos_;
  }

  bool literal(std::string_view word) {
    if (t_.substr(pos_, word.size()) != word) {
      // Point just past the longest matching prefix, as a reader scanning byte by byte would.
      std::size_t k = 0;
      while (pos_ + k < t_.size() && k < word.size() && t_[pos_ + k] == word[k]) ++k;
      pos_ += k + 1;
      if (pos_ > t_.size()) return err("EOF while parsing a value");
      return err("expected ident");
    }
    pos_ += word.size();
    return true;
  }

  bool value(Node& n, int depth) {
    if (pos_ >= t_.size()) return err("EOF while parsing a value");
    const char c = t_[pos_];
    switch (c) {
      case 'n':
        n.kind = Node::Kind::null;
        return literal("null");
      case 't':
        n.kind = Node::Kind::boolean;
        n.b = true;
        return literal("true");
      case 'f':
        n.kind = Node::Kind::boolean;
        n.b = false;
        return literal("false");
      case '"':
        n.kind = Node::Kind::string;
        ++pos_;
        return string(n.s);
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

  bool array(Node& n, int depth) {
    if (depth > max_depth_) {
      ++pos_;  // the position names the bracket that went one level too deep
      return err("recursion limit exceeded");
    }
    n.kind = Node::Kind::array;
    ++pos_;
    skip_ws();
    if (pos_ < t_.size() && t_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_ws();
      Node item;
      if (!value(item, depth)) return false;
      n.items.push_back(std::move(item));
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

  bool object(Node& n, int depth) {
    if (depth > max_depth_) {
      ++pos_;  // the position names the bracket that went one level too deep
      return err("recursion limit exceeded");
    }
    n.kind = Node::Kind::object;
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
      std::string key;
      if (!string(key)) return false;
      skip_ws();
      if (pos_ >= t_.size()) return err("EOF while parsing an object");
      if (t_[pos_] != ':') return err("expected `:`");
      ++pos_;
      skip_ws();
      Node item;
      if (!value(item, depth)) return false;
      n.members.push_back(Member{std::move(key), std::move(item)});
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
    if (pos_ + 4 > t_.size()) {
      pos_ = t_.size();
      return err("EOF while parsing a string");
    }
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t_[pos_++];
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
    if (left < n) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
      if (b(k) < 0x80 || b(k) > 0xBF) return 0;
    return n;
  }

  bool string(std::string& s) {
    for (;;) {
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
            s.push_back('"');
            break;
          case '\\':
            s.push_back('\\');
            break;
          case '/':
            s.push_back('/');
            break;
          case 'b':
            s.push_back('\b');
            break;
          case 'f':
            s.push_back('\f');
            break;
          case 'n':
            s.push_back('\n');
            break;
          case 'r':
            s.push_back('\r');
            break;
          case 't':
            s.push_back('\t');
            break;
          case 'u': {
            unsigned cp;
            if (!hex4(cp)) return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return err("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (t_.substr(pos_, 2) != "\\u") return err("unexpected end of hex escape");
              pos_ += 2;
              unsigned lo;
              if (!hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return err("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            put_utf8(s, cp);
            break;
          }
          default:
            return err("invalid escape");
        }
        continue;
      }
      const std::size_t n = utf8_len();
      if (n == 0) return err("invalid unicode code point");
      s.append(t_.substr(pos_, n));
      pos_ += n;
    }
  }

  bool number(Node& n) {
    const std::size_t start = pos_;
    bool negative = false, is_float = false;
    if (t_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    const auto digit = [&] { return pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9'; };
    if (!digit()) return err("invalid number");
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
    if (!is_float) {
      if (negative) {
        // "-0" is no integer: it stays the float -0.0, so a count of "-0" is refused like 0.0 is.
        std::int64_t v;
        auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
        if (r.ec == std::errc() && r.ptr == lexeme.data() + lexeme.size() && v != 0) {
          n.kind = Node::Kind::i64;
          n.i = v;
          return true;
        }
      } else {
        std::uint64_t v;
        auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
        if (r.ec == std::errc() && r.ptr == lexeme.data() + lexeme.size()) {
          n.kind = Node::Kind::u64;
          n.u = v;
          return true;
        }
      }
    }
    // Floats, and integers too large for 64 bits. Any valid number is accepted here: one too small for
    // a double reads as zero, and one too large is kept as an infinity that readers of its value refuse.
    const double inf = std::numeric_limits<double>::infinity();
    n.kind = Node::Kind::f64;
    n.f = parse_f64(lexeme).value_or(negative ? -inf : inf);
    n.s = lexeme;
    return true;
  }

  std::string_view t_;
  int max_depth_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

Result<Node> parse(std::string_view text) { return Parser(text).run(); }

Result<Leading> parse_leading(std::string_view text, int max_depth) {
  return Parser(text, max_depth).run_leading();
}

Result<nlohmann::json> parse_value(std::string_view text) {
  auto n = parse(text);
  if (!n) return fail(n.error());
  return to_value(*n);
}

}  // namespace brelqadin::json
