#pragma once
// Starting and stopping the traffic generator and the monitor capture. Both only record what was asked.

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "rig/traffic.hpp"

namespace brelqadin {

void start_traffic(AppState& state, const TrafficConfig& config);
void stop_traffic(AppState& state);

void start_monitor(AppState& state, std::string iface, std::optional<std::uint32_t> channel);
void stop_monitor(AppState& state);

}  // namespace brelqadin
