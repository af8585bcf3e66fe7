/*
 * Pulls round-trip samples out of ping text one line at a time: after the first "time=" on a line,
 * the first whitespace-separated token has its trailing "ms" removed and is parsed as a float. It
 * also words the refusal of hosts that look like options.
 */
#include "test_engine/ping_text.hpp"

#include <charconv>
#include <optional>

#include "core/text.hpp"

namespace brelqadin {
static bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view first_token(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && is_ascii_space(s[b])) ++b;
  std::size_t e = b;
  while (e < s.size() && !is_ascii_space(s[e])) ++e;
  return s.substr(b, e - b);
}

std::string refused_host_text(std::string_view host) {
  return "refused host \"" + std::string(host) + "\": a host beginning with \"-\" would be read as an option";
}

std::string_view strip_ms_suffix(std::string_view token) {
  while (token.ends_with("ms")) token.remove_suffix(2);
  return token;
}

std::vector<float> baseline_ping_rtts(std::string_view text) {
  constexpr std::string_view kMarker = "time=";
  std::vector<float> samples;
  for (auto line : text_lines(text)) {
    const auto at = line.find(kMarker);
    if (at == std::string_view::npos) continue;
    auto rest = line.substr(at + kMarker.size());
    rest = rest.substr(0, rest.find(kMarker));
    // For "time=12.3 ms" the token is "12.3"; for "time=4ms" it is "4ms", which is stripped to
    // "4". A token that does not parse adds no sample.
    if (const auto v = number_token<float>(strip_ms_suffix(first_token(rest)))) samples.push_back(*v);
  }
  return samples;
}

}  // namespace brelqadin
