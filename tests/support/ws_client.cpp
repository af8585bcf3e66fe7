/*
 * Builds the blocking test client on Beast: each public call starts one async operation and runs
 * the client's private io_context until it finishes or its time-out passes, so calls happen one at
 * a time on the caller's thread. Messages from failed runs are kept for last_error, and pongs that
 * arrive while reading are kept for last_pong. raw_exchange and udp_exchange use plain sockets and
 * poll instead, to send arbitrary bytes to a local port and collect what comes back.
 */
#include "support/ws_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace brelqadin::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  // Set only by the control callback, which runs while a read is in progress.
  std::optional<std::string> pong;
  // Message of the latest failed run; a successful run leaves it as it was.
  std::string error;

  // Runs one async operation on the private context for up to `timeout`.
  template <class Start>
  beast::error_code run(Start&& start, std::chrono::milliseconds timeout) {
    // would_block marks an operation whose handler has not yet run.
    beast::error_code result = asio::error::would_block;
    // The previous run_for or run left the context stopped, so it must be restarted before new
    // work runs.
    io.restart();
    start([&](beast::error_code ec, auto&&...) { result = ec; });
    io.run_for(timeout);
    if (result == asio::error::would_block) {
      beast::error_code ignored;
      // Cancelling makes the pending operation complete with an abort; run() then lets that
      // handler fire before result, which the handler references, goes out of scope.
      ws.next_layer().cancel(ignored);
      io.restart();
      io.run();
      // Reported as timed_out whatever code the aborted handler left.
      result = asio::error::timed_out;
    }
    if (result) error = result.message();
    return result;
  }
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() = default;

std::unique_ptr<WsClient> WsClient::connect(std::uint16_t port, const std::string& target,
                                            std::string* error) {
  auto impl = std::make_unique<Impl>();
  const auto timeout = std::chrono::seconds(10);
  // Only loopback is dialled; both the connect and the handshake get up to 10 s.
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  auto ec = impl->run([&](auto handler) { impl->ws.next_layer().async_connect(ep, handler); }, timeout);
  if (!ec) {
    impl->ws.next_layer().set_option(tcp::no_delay(true));
    impl->ws.read_message_max(0);  // answers may be large
    // The raw pointer stays valid because the callback lives in ws, which Impl owns.
    impl->ws.control_callback([p = impl.get()](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) p->pong = std::string(payload);
    });
    ec = impl->run([&](auto handler) { impl->ws.async_handshake("127.0.0.1", target, handler); }, timeout);
  }
  if (ec) {
    if (error) *error = ec.message();
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

bool WsClient::send_text(const std::string& text) {
  impl_->ws.text(true);
  // Text mode is set on each send because send_binary switches it.
  return !impl_->run([&](auto h) { impl_->ws.async_write(asio::buffer(text), h); }, std::chrono::seconds(10));
}

bool WsClient::send_binary(const std::string& bytes) {
  impl_->ws.binary(true);
  const bool ok =
      !impl_->run([&](auto h) { impl_->ws.async_write(asio::buffer(bytes), h); }, std::chrono::seconds(10));
  // Back to text mode after the binary frame, whether or not it was sent.
  impl_->ws.text(true);
  return ok;
}

bool WsClient::ping(const std::string& payload) {
  // Going through c_str, the payload ends at its first NUL byte.
  return !impl_->run([&](auto h) { impl_->ws.async_ping(websocket::ping_data(payload.c_str()), h); },
                     std::chrono::seconds(10));
}

std::optional<std::string> WsClient::read(std::chrono::milliseconds timeout) {
  // A fresh buffer per call holds exactly one whole message.
  beast::flat_buffer buffer;
  if (impl_->run([&](auto h) { impl_->ws.async_read(buffer, h); }, timeout)) return std::nullopt;
  return beast::buffers_to_string(buffer.data());
}

std::optional<std::string> WsClient::call(const std::string& id, const std::string& method,
                                          const std::string& params_json) {
  // id and method are placed as is between quotes and params as raw JSON, e.g. call("1", "ping")
  // sends {"id":"1","method":"ping","params":null}.
  if (!send_text("{\"id\":\"" + id + "\",\"method\":\"" + method + "\",\"params\":" + params_json + "}"))
    return std::nullopt;
  // The next message is returned whatever its id, with up to 60 s to arrive.
  return read(std::chrono::seconds(60));
}

std::optional<std::string> WsClient::last_pong() const { return impl_->pong; }
std::string WsClient::last_error() const { return impl_->error; }

bool WsClient::close() {
  return !impl_->run([&](auto h) { impl_->ws.async_close(websocket::close_code::normal, h); },
                     std::chrono::seconds(10));
}

void WsClient::reset() {
  beast::error_code ec;
  // Lingering with a zero time makes the close reset the connection instead of sending FIN.
  impl_->ws.next_layer().set_option(asio::socket_base::linger(true, 0), ec);
  impl_->ws.next_layer().close(ec);
}

void WsClient::drop() {
  beast::error_code ec;
  // A plain close on the TCP socket, bypassing the WebSocket layer.
  impl_->ws.next_layer().close(ec);
}

RawReply raw_exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds timeout) {
  RawReply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connect comes back as closed with no bytes.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    reply.closed = true;
    return reply;
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a peer that already closed into an error return instead of SIGPIPE; a
    // send error stops sending, but reading still happens.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A time-out or poll error ends the read without setting closed.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero (orderly close) or an error both count as the peer closing.
    if (n <= 0) {
      reply.closed = true;
      break;
    }
    reply.bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

std::string upgrade_request(const std::string& target) {
  // The key is fixed, so every request built here is identical apart from the target.
  return "GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

std::optional<Datagram> udp_exchange(std::uint16_t port, const std::string& payload,
                                     std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<Datagram> out;
  // Waiting only begins after the whole payload went out in one datagram; otherwise the result is
  // empty.
  if (::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
      static_cast<ssize_t>(payload.size())) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) > 0) {
      // Only one reply is read, and a datagram longer than 2048 bytes is cut to the buffer.
      char buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // from_port is the reply's source port, which need not equal port.
      if (n >= 0) out = Datagram{std::string(buf, static_cast<std::size_t>(n)), ntohs(from.sin_port)};
    }
  }
  ::close(fd);
  return out;
}

}  // namespace brelqadin::testing
