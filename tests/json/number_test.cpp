/*
 * Tests the JSON number writers: a layout table for float and double text, bit-exact round trips
 * over many bit patterns read back with std::from_chars, and the integer appenders next to a whole
 * double.
 */
#include "json/number.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace brelqadin::json {
namespace {

// Expects from_chars to consume the whole text, so a text that reads back only in part fails. The
// value is still returned, so the caller's comparison runs too.
template <class F>
F read_back(const std::string& text) {
  F v{};
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  EXPECT_EQ(r.ptr, text.data() + text.size()) << text;
  return v;
}

struct LayoutCase {
  double value;
  bool is_f32;
  const char* text;
};

// The table fixes the switch to exponent form: doubles from 1e16 and below 1e-5, floats from 1e13
// and below 1e-6. Whole values carry ".0", and NaN and infinities become null. 0.1f widened to
// double needs 17 digits, while the float itself prints as 0.1.
TEST(NumberLayout, MatchesTheLayoutTable) {
  const LayoutCase cases[] = {
      {0.1f, true, "0.1"},
      {static_cast<double>(0.1f), false, "0.10000000149011612"},
      {1e16, false, "1e+16"},
      {1e15, false, "1000000000000000.0"},
      {1e-5, false, "0.00001"},
      {1e-6, false, "1e-6"},
      {1.5e-7, false, "1.5e-7"},
      {1e13f, true, "1e+13"},
      {1e12f, true, "1000000000000.0"},
      {1e-6f, true, "0.000001"},
      {1e-7f, true, "1e-7"},
      {1.5e-7f, true, "1.5e-7"},
      {0.0, false, "0.0"},
      {-0.0, false, "-0.0"},
      {1.0, false, "1.0"},
      {-2.5, false, "-2.5"},
      {123.456, false, "123.456"},
      {16777216.0f, true, "16777216.0"},
      {12345678901234567.0, false, "1.2345678901234568e+16"},
      {std::numeric_limits<double>::max(), false, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), false, "5e-324"},
      {std::nan(""), false, "null"},
      {std::numeric_limits<double>::infinity(), false, "null"},
      {-std::numeric_limits<double>::infinity(), true, "null"},
  };
  for (const auto& c : cases) {
    const std::string got = c.is_f32 ? f32_text(static_cast<float>(c.value)) : f64_text(c.value);
    EXPECT_EQ(got, c.text) << "value " << c.value << (c.is_f32 ? " (f32)" : " (f64)");
  }
}

TEST(NumberLayout, RoundTripsF32BitExactly) {
  // A stride through every bit pattern plus the neighbourhood of each power of ten.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 3989) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (!std::isfinite(f)) continue;
    const float back = read_back<float>(f32_text(f));
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << f32_text(f);
  }
  // Each power of ten from 1e-45 to 1e38 and the two floats just above it are checked too. This
  // comparison is by value rather than by bits.
  for (int e = -45; e <= 38; ++e) {
    float f = std::pow(10.0f, static_cast<float>(e));
    for (int k = 0; k < 3; ++k, f = std::nextafter(f, std::numeric_limits<float>::infinity())) {
      if (!std::isfinite(f)) continue;
      ASSERT_EQ(read_back<float>(f32_text(f)), f) << f32_text(f);
    }
  }
}

TEST(NumberLayout, RoundTripsF64BitExactly) {
  std::mt19937_64 rng(12345);
  // A fixed seed makes any failing pattern repeat from run to run.
  for (int i = 0; i < 300'000; ++i) {
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    const double back = read_back<double>(f64_text(d));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << f64_text(d);
  }
}

TEST(NumberLayout, WholeFloatsCarryADecimalPointAndIntegersDoNot) {
  std::string s;
  append_u64(s, 18446744073709551615ull);
  s += ' ';
  // The smallest i64 is formed as -max - 1 because its magnitude does not fit a signed literal.
  append_i64(s, -9223372036854775807ll - 1);
  s += ' ';
  append_f64(s, 42.0);
  EXPECT_EQ(s, "18446744073709551615 -9223372036854775808 42.0");
}

}  // namespace
}  // namespace brelqadin::json
