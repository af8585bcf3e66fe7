#pragma once
// The one number layout for all JSON text: shortest round-trip digits, plain inside a fixed exponent
// range, exponent form with a sign outside it, ".0" on whole floats, null for NaN and the infinities.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelqadin::json {

void append_f32(std::string& out, float v);
void append_f64(std::string& out, double v);
void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);

std::string f32_text(float v);
std::string f64_text(double v);
// Shortest round-trip digits without an exponent at any magnitude ("1e-7" is "0.0000001"), ".0" on whole
// numbers; for the reader's messages, which name a float this way.
std::string f64_plain_text(double v);

// The whole text as a decimal number (from_chars syntax) read straight into F, rounded once. A value too
// small for F reads as a zero of its sign; a value too large for F, or text that is no number, gives
// nothing.
std::optional<float> parse_f32(std::string_view text);
std::optional<double> parse_f64(std::string_view text);

}  // namespace brelqadin::json
