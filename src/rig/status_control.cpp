/*
 * Records start and stop requests for the traffic generator and the monitor capture in the shared
 * state; each function only rewrites the matching status through its write callback and launches
 * nothing.
 */
#include "rig/status_control.hpp"

#include "core/clock.hpp"

namespace brelqadin {

// Clears the last run's figures and error, so a status read right after a start shows zero
// throughput and no per-client rows.
void start_traffic(AppState& state, const TrafficConfig& config) {
  state.traffic.write([&](TrafficStatus& t) {
    t.running = true;
    t.started_at = now_ts();
    t.proto = config.proto;
    t.aggregate_mbps = 0.0f;
    t.per_client_mbps.clear();
    t.error.reset();
  });
}

void stop_traffic(AppState& state) {
  // The last start's time, kind and figures stay visible.
  state.traffic.write([](TrafficStatus& t) { t.running = false; });
}

void start_monitor(AppState& state, std::string iface, std::optional<std::uint32_t> channel) {
  state.monitor.write([&](MonitorStatus& m) {
    m.running = true;
    m.iface = std::move(iface);
    m.channel = channel;
    m.frames_captured = 0;
    m.frames_dropped = 0;
    m.started_at = now_ts();
    m.error.reset();
  });
}

// Only the flag drops; the capture's interface, channel, counters and start time stay readable.
void stop_monitor(AppState& state) {
  state.monitor.write([](MonitorStatus& m) { m.running = false; });
}

}  // namespace brelqadin
