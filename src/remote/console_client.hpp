#pragma once
// The console's side of the link to its agent: connecting, calling the agent's methods, marking the link
// down. The WebSocket work stays inside console_client.cpp.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/events.hpp"
#include "core/result.hpp"

namespace brelqadin {

inline constexpr std::uint64_t kConsoleRequestDefaultSecs = 20;
// A connect gives up when the TCP connect and the handshake together take longer than this.
inline constexpr std::uint64_t kConsoleConnectSecs = 10;
// The largest reply the console takes; a longer message ends the link ("reader closed"). The agent's
// largest answers (a list of 100,000 stations, about 19 MB) stay below it.
inline constexpr std::size_t kConsoleReplyMax = 32u << 20;
// The most JSON values a reply may hold. The agent's largest answer, a list of 100,000 stations, holds
// about 1.1 million; a reply of tiny values just under kConsoleReplyMax holds 16 million, which would take
// gigabytes to build. A reply with more is refused before any of it is built: its call fails with
// kReplyTooLarge and the link goes on.
inline constexpr std::size_t kConsoleReplyMaxValues = 2'000'000;
// After the agent's Close the link is down at once; the closing handshake gets this long to finish.
inline constexpr std::uint64_t kConsoleCloseSecs = 3;
// The agent's silence that ends the link: pinged after half of it, marked down ("agent silent (50s)") at the
// end, calls waiting or not. Any frame from the agent ends the silence: it answers pings between calls and
// sends a heartbeat every 10 s while it serves one. TCP keepalive backs it up with the same bound.
inline constexpr std::uint64_t kConsoleSilenceSecs = 50;

// The link's bounds as a connect sets them; tests shorten the silence.
struct ConsoleLinkOptions {
  std::chrono::milliseconds silence_bound{kConsoleSilenceSecs * 1000};
};

inline constexpr std::string_view kNotConnected = "console not connected — pair to an agent first";
inline constexpr std::string_view kSendChannelGone = "send channel gone";
inline constexpr std::string_view kWriterChannelClosed = "writer channel closed";
inline constexpr std::string_view kAgentDropped = "agent dropped before replying";
inline constexpr std::string_view kReplyTooLarge = "agent reply too large (more than 2000000 values)";

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX with upper-case hex digits.
std::string percent_encode_token(std::string_view token);

// Connects to the agent named in the saved settings and makes that link the console's link.
boost::asio::awaitable<Result<ConsoleStatus>> connect_to_agent(AppHandle app, SharedState state,
                                                               ConsoleLinkOptions options = {});

// Sends one method to the agent and waits at most `secs` seconds for its answer: the agent's result
// value, or an error text (the agent's or the link's).
boost::asio::awaitable<Result<nlohmann::json>> console_request(SharedState state, std::string method,
                                                               nlohmann::json params, std::uint64_t secs);

inline boost::asio::awaitable<Result<nlohmann::json>> console_request_default(SharedState state,
                                                                              std::string method,
                                                                              nlohmann::json params) {
  return console_request(std::move(state), std::move(method), std::move(params), kConsoleRequestDefaultSecs);
}

// Marks the link down with `why` and tells the page, whether or not it was up. Closes the link it drops.
void mark_disconnected(AppState& state, const AppHandle& app, const std::string& target,
                       const std::string& why);

// Ends the link on the operator's word: "user disconnect" with the last connected target.
void console_disconnect_link(AppState& state, const AppHandle& app);

// The same, on behalf of one link's task: does nothing when `link` is no longer the console's link.
void mark_link_disconnected(AppState& state, const AppHandle& app, const LinkHandle* link,
                            const std::string& target, const std::string& why);

// Hands one response that arrived on `link` to its waiting call; a reply nobody waits for is dropped,
// and so is anything that arrives on a link that is no longer the console's link.
void deliver_reply(AppState& state, const LinkHandle* link, const std::string& id,
                   std::optional<nlohmann::json> result, std::optional<std::string> error);

// Whether a call on `link` still waits for the reply `id`.
bool call_waits(AppState& state, const LinkHandle* link, const std::string& id);

// How many messages from agents the console has built values of, since start; for tests and benchmarks.
std::uint64_t console_messages_built();

// Ends the calls on `link` whose time is up ("agent timed out (Ns)") and gives the next deadline of its
// calls, if any; the link's deadline timer calls it.
std::optional<std::chrono::steady_clock::time_point> expire_due_calls(AppState& state,
                                                                      const LinkHandle* link);

// One connection attempt shortly after start-up, when the settings name an agent and a token.
boost::asio::awaitable<void> console_auto_reconnect(AppHandle app, SharedState state);

}  // namespace brelqadin
