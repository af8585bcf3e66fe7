#pragma once
// The agent's network side: the token-guarded WebSocket endpoint that serves consoles, and the UDP
// echo on the next port that answers latency probes.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/app_state.hpp"
#include "core/events.hpp"

namespace brelqadin {

// Limits that keep a hostile or broken peer from tying the agent up.
inline constexpr std::chrono::seconds kUpgradeTimeout{10};
inline constexpr std::size_t kMaxHandshakes = 64;
inline constexpr std::size_t kMaxHandshakesPerSource = 8;
inline constexpr std::size_t kMaxConsoles = 256;
// No request needs more than a few KiB; a bigger message ends the link.
inline constexpr std::size_t kMaxConsoleMessageBytes = 64 << 10;
// Rejected handshakes written to the log per second; the rest are counted in one summary line.
inline constexpr std::size_t kRejectionLinesPerSecond = 5;

// Internal settings of a server's start. The program always runs with the defaults; tests shorten them.
struct AgentServerOptions {
  // A link on which the agent waits for the console and hears nothing for half this time is pinged;
  // one that stays silent for all of it is closed. A running method is not silence.
  std::chrono::milliseconds link_idle_timeout{60'000};
  // While it serves a method the agent reads nothing, pings included: every this long it sends an
  // unsolicited pong instead, so that the console can tell a busy agent from a frozen one.
  std::chrono::milliseconds heartbeat{10'000};
};

// The listen port plus one, 65535 staying 65535.
inline std::uint16_t echo_port_for(std::uint16_t listen_port) {
  return listen_port == 65535 ? listen_port : static_cast<std::uint16_t>(listen_port + 1);
}

// Binds the listener and the echo from the settings, records the outcome in the status and leaves the
// accept loop and the echo running; ends once started (or failed).
boost::asio::awaitable<void> run_agent_server(SharedState state, AppHandle app,
                                              AgentServerOptions options = {});

}  // namespace brelqadin
