#pragma once
// Test-side peers of the agent: a blocking WebSocket client (Beast behind this header) and raw TCP and
// UDP exchanges for what a well-behaved client never sends. Every read gives up after a time-out, so a
// test fails rather than hangs.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace brelqadin::testing {

class WsClient {
 public:
  // Connects to 127.0.0.1:port and upgrades with `target`; nullptr with `error` set on failure.
  static std::unique_ptr<WsClient> connect(std::uint16_t port, const std::string& target,
                                           std::string* error = nullptr);
  ~WsClient();

  bool send_text(const std::string& text);
  bool send_binary(const std::string& bytes);
  bool ping(const std::string& payload);
  // The next data message; nothing on close, error or time-out (then `last_error` says which).
  std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends a request frame and answers the next message.
  std::optional<std::string> call(const std::string& id, const std::string& method,
                                  const std::string& params_json = "null");
  // Payload of the last pong seen while reading.
  std::optional<std::string> last_pong() const;
  std::string last_error() const;
  bool close();  // the closing handshake
  void reset();  // an abortive close: RST, no Close message
  void drop();   // the socket closed without a Close message (FIN)

  struct Impl;

 private:
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct RawReply {
  std::string bytes;    // everything received
  bool closed = false;  // the peer closed the connection (rather than the wait running out)
};

// Connects to 127.0.0.1:port, sends `request`, then reads until the peer closes or `timeout` passes.
RawReply raw_exchange(std::uint16_t port, const std::string& request,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15));

// An upgrade request for `target` with valid WebSocket headers.
std::string upgrade_request(const std::string& target);

// Sends one UDP datagram to 127.0.0.1:port and answers the reply and where it came from.
struct Datagram {
  std::string bytes;
  std::uint16_t from_port = 0;
};
std::optional<Datagram> udp_exchange(std::uint16_t port, const std::string& payload,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace brelqadin::testing
