#pragma once
// What the ping checks share: the fallback address, the refusal of option-like hosts and the reading of
// round-trip times from ping output (Windows and iputils reply lines alike).

#include <string>
#include <string_view>
#include <vector>

namespace brelqadin {

// Pinged when no LAN receiver is set. Tests never reach it: they set a receiver or fake ping.
inline constexpr std::string_view kFallbackPingAddress = "8.8.8.8";

// A host from the settings that begins with '-' is never handed to a tool: it would read as an option.
inline bool host_is_refused(std::string_view host) { return !host.empty() && host.front() == '-'; }
std::string refused_host_text(std::string_view host);

// The token with every trailing "ms" removed.
std::string_view strip_ms_suffix(std::string_view token);

// One sample per line that reports "time=N" (N in ms, "ms" attached or apart); "time<1ms" gives none.
std::vector<float> baseline_ping_rtts(std::string_view text);

}  // namespace brelqadin
