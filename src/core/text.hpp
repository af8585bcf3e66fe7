#pragma once
// Reading tool output line by line and writing numbers into messages.

#include <string>
#include <string_view>
#include <vector>

namespace brelqadin {

// Lines ending at '\n', a '\r' before it dropped; no empty last line after a final '\n'.
std::vector<std::string_view> text_lines(std::string_view text);

// The first of `text_lines`, empty when there is none.
std::string_view first_line(std::string_view text);

// The text without surrounding Unicode white space.
std::string_view trim_white(std::string_view text);

inline bool is_blank(std::string_view text) { return trim_white(text).empty(); }

// The value with `decimals` places, rounded as its exact binary value rounds (ties to even);
// NaN and the infinities as "NaN", "inf" and "-inf".
std::string fixed_decimals(double v, int decimals);

}  // namespace brelqadin
