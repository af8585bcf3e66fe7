#pragma once
// A stand-in agent on 127.0.0.1 for the console's tests: a WebSocket server (any token admitted) whose
// answers a test scripts frame by frame, for replies a real agent never sends (an event, a reply with
// both result and error, a late reply). Also records each handshake's request target.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remote/wire_frame.hpp"

namespace brelqadin::testing {

struct PeerAnswer {
  std::chrono::milliseconds delay{0};  // waited before the texts are sent
  std::vector<std::string> texts;      // each sent as one text message
  bool ping_first = false;             // a Ping before the texts (the console answers it as it reads)
  // When set, polled before the texts are sent; the peer reads nothing until it holds.
  std::function<bool()> until{};
  // After the texts, a Close frame; then the peer keeps the TCP connection open, never answers the
  // console's Close and watches for the console to drop the connection.
  bool close = false;
  // After the texts, these bytes as they are (a frame made by hand); then as after `close`.
  std::string raw{};
};

// How the peer answers opening handshakes: at once and admitted unless told otherwise; with `until`, only
// once it holds; with `refuse`, with the agent's 401 refusal, the connection then closed.
struct HandshakeAnswer {
  std::function<bool()> until{};
  bool refuse = false;
};

class ScriptedPeer {
 public:
  using Script = std::function<PeerAnswer(const WireRequest&)>;
  explicit ScriptedPeer(Script script, HandshakeAnswer handshake = {});
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t port() const;
  // Request targets of the handshakes so far.
  std::vector<std::string> targets() const;
  int open_connections() const;
  // Handshakes answered so far (admitted or refused), counted once the answer is written.
  int handshakes_answered() const;
  // Connections that the console dropped after the peer's Close.
  int dropped_after_close() const;
  // Pings received from consoles so far (each answered with a pong while the peer reads).
  int pings() const;

  // A response text for `id` with the given members (absent when nullptr).
  static std::string response(const std::string& id, const nlohmann::json* result, const std::string* error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A TCP listener on 127.0.0.1 that accepts connections and never says a word.
class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace brelqadin::testing
