#pragma once
// What the ping checks share: the fallback address, the refusal of option-like hosts and the reading of
// round-trip times from ping output (Windows and iputils reply lines alike).

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/number.hpp"

namespace brelqadin {

// Pinged when no LAN receiver is set. Tests never reach it: they set a receiver or fake ping.
inline constexpr std::string_view kFallbackPingAddress = "8.8.8.8";

// A host from the settings that begins with '-' is never handed to a tool: it would read as an option.
inline bool host_is_refused(std::string_view host) { return !host.empty() && host.front() == '-'; }
std::string refused_host_text(std::string_view host);

// The first white-space separated token of `s`, empty when there is none.
std::string_view first_token(std::string_view s);

// A whole token as a number: optional sign, decimal digits with point and exponent, or inf/nan. A time too
// small for F is a reply of 0; one too large for F is no number.
template <class F>
std::optional<F> number_token(std::string_view t) {
  if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
  if constexpr (std::is_same_v<F, float>)
    return json::parse_f32(t);
  else
    return json::parse_f64(t);
}

// The token with every trailing "ms" removed.
std::string_view strip_ms_suffix(std::string_view token);

// One sample per line that reports "time=N" (N in ms, "ms" attached or apart); "time<1ms" gives none.
std::vector<float> baseline_ping_rtts(std::string_view text);

}  // namespace brelqadin
