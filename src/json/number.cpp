/*
 * Converts between JSON number text and values. Decimal text is parsed with from_chars into a
 * float or double; an underflow becomes a signed zero and an overflow fails. Floats are written as
 * shortest round-trip digits, laid out plainly while the first digit's exponent lies in a window
 * and in exponent form outside it. Non-finite values become null, and integers are written with
 * to_chars.
 */
#include "json/number.hpp"

#include <algorithm>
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
  // Scientific to_chars always writes a signed exponent such as "e+02". from_chars for int takes
  // no '+', so it is dropped.
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string digits;
  digits.reserve(mantissa.size());
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);

  if (negative) out.push_back('-');
  // Zero prints as "0e+00" and is written "0.0", or "-0.0" for a negative zero.
  if (digits == "0") {
    out += "0.0";
    return;
  }
  const int n = static_cast<int>(digits.size());
  // Outside the window, 1.5e20 as a double (hi 15) gives "1.5e+20". A single digit drops the
  // point, as in "1e-7".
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
    // Digits "15" with exponent 2 give "150.0". With exponent 1, the digits "12345" split as
    // "12.345".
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
    // Exponent -3 with digits "25" puts two zeros after "0." and gives "0.0025".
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

// For a number text that from_chars found out of range: whether its magnitude is below one (so it
// underflowed) rather than above (overflowed). Out-of-range magnitudes lie far from one either way, so
// the decimal exponent of the first significant digit decides.
bool below_one(std::string_view t) {
  std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  long long first = 0;  // decimal exponent of the first significant digit, plus one
  bool significant = false;
  bool after_point = false;
  // For "0.001e500", the two zeros after the point make first -2, and the exponent adds 500 to
  // give 498 > 0, so it overflowed. "123e-400" gives 3 - 400, so it underflowed.
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      after_point = true;
    } else if (!significant && t[i] == '0') {
      if (after_point) --first;
    } else if (!significant) {
      significant = true;
      if (!after_point) ++first;
    } else if (!after_point) {
      ++first;
    }
  }
  long long exponent = 0;
  bool negative = false;
  if (i < t.size()) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    // The clamp keeps a long exponent from overflowing and stays far beyond any double's range.
    for (; i < t.size(); ++i) exponent = std::min(exponent * 10 + (t[i] - '0'), 1'000'000'000LL);
  }
  return first + (negative ? -exponent : exponent) <= 0;
}

template <class F>
std::optional<F> parse_decimal(std::string_view text) {
  F v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be one number, so trailing characters fail.
  if (end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (ec == std::errc()) return v;
  // An underflow becomes zero with the text's sign, and an overflow fails.
  if (ec == std::errc::result_out_of_range && below_one(text)) return text.front() == '-' ? -F(0) : F(0);
  return std::nullopt;
}

}  // namespace

std::optional<float> parse_f32(std::string_view text) { return parse_decimal<float>(text); }
std::optional<double> parse_f64(std::string_view text) { return parse_decimal<double>(text); }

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
  // A window covering every int never picks exponent form.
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
