#include "json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace brelqadin::json {
namespace {

// Lays out shortest digits "d.ddde±x" (from to_chars scientific) as plain text when the exponent of the
// first digit lies in [lo, hi], else as d.ddde+x / d.ddde-x.
void layout(std::string& out, std::string_view sci, int lo, int hi) {
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string digits;
  digits.reserve(mantissa.size());
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);

  if (negative) out.push_back('-');
  if (digits == "0") {
    out += "0.0";
    return;
  }
  const int n = static_cast<int>(digits.size());
  if (exponent < lo || exponent > hi) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out += std::to_string(std::abs(exponent));
    return;
  }
  if (exponent >= 0) {
    if (n <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1), std::string::npos);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
}

template <class F>
void append_float(std::string& out, F v, int lo, int hi) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  layout(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), lo, hi);
}

}  // namespace

void append_f32(std::string& out, float v) { append_float(out, v, -6, 12); }
void append_f64(std::string& out, double v) { append_float(out, v, -5, 15); }

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string f64_plain_text(double v) {
  std::string s;
  append_float(s, v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  return s;
}

std::string f32_text(float v) {
  std::string s;
  append_f32(s, v);
  return s;
}

std::string f64_text(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

}  // namespace brelqadin::json
