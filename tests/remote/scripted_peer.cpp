/*
 * Runs scripted WebSocket servers and a mute TCP listener on loopback for the console's tests. A
 * single thread runs one io_context, where an accept loop spawns a coroutine for each connection.
 * That coroutine reads the HTTP upgrade itself, then holds, refuses or admits it, and then answers
 * each decoded request as the test's script says. The script and the `until` predicates are called
 * on that thread. Counters are atomic and the target list sits behind a mutex, because the test
 * thread reads them while the peer runs.
 */
#include "remote/scripted_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace brelqadin::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// State that the io thread and the test thread share; `open` rises once per admitted connection
// and falls when that connection's loop ends.
struct ScriptedPeer::Impl {
  Script script;
  HandshakeAnswer handshake;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> targets;
  std::atomic<int> open{0};
  std::atomic<int> dropped{0};
  std::atomic<int> answered{0};
  std::atomic<int> pings{0};

  // Reads and drops whatever comes until the console half-closes, then writes a byte every 50 ms until
  // a write fails: the console has then closed its socket, not just sent its FIN.
  asio::awaitable<void> watch_after_close(tcp::socket& socket) {
    char sink[4096];
    for (;;) {
      // Any error, including end of stream after the console's FIN, ends the reading phase.
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) break;
    }
    // Writing to a socket the console has fully closed draws a reset, so a write error tells a
    // close apart from a mere half-close.
    for (;;) {
      auto [ec, n] =
          co_await asio::async_write(socket, asio::buffer("x", 1), asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) break;
      asio::steady_timer t(io, std::chrono::milliseconds(50));
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    ++dropped;
  }

  // The request is read with plain HTTP on the TCP socket before any WebSocket accept, so its
  // target can be recorded and the answer delayed or refused first; async_accept then takes this
  // request.
  asio::awaitable<void> serve(tcp::socket socket) {
    websocket::stream<tcp::socket> ws(std::move(socket));
    beast::flat_buffer buffer;
    beast::http::request<beast::http::empty_body> req;
    auto [rec, rn] =
        co_await beast::http::async_read(ws.next_layer(), buffer, req, asio::as_tuple(asio::use_awaitable));
    (void)rn;
    // A connection that never sends a full request is neither recorded nor counted.
    if (rec) co_return;
    {
      std::lock_guard lock(mutex);
      targets.emplace_back(req.target());
    }
    // Polled every 5 ms on the io thread; other connections keep running meanwhile.
    while (handshake.until && !handshake.until()) {
      asio::steady_timer t(io, std::chrono::milliseconds(5));
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // The refusal is written as raw bytes, and it is counted whether or not the write succeeded.
    if (handshake.refuse) {
      static constexpr std::string_view kRefusal = "HTTP/1.1 401 Unauthorized\r\n\r\nbad or missing token";
      auto [wec, wn] = co_await asio::async_write(ws.next_layer(), asio::buffer(kRefusal),
                                                  asio::as_tuple(asio::use_awaitable));
      (void)wec, (void)wn;
      ++answered;
      beast::error_code ignored;
      ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
      ws.next_layer().close(ignored);
      co_return;
    }
    auto [aec] = co_await ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
    ++answered;
    // A failed accept returns before `open` is raised, so the decrement at the end never runs
    // without it.
    if (aec) co_return;
    ++open;
    ws.text(true);
    // Beast answers each ping with a pong during async_read; the callback only counts them.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++pings;
    });
    buffer.clear();
    for (;;) {
      auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) break;
      auto frame = decode_wire_frame(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      // Frames that do not decode, and frames that are not requests, are skipped without an
      // answer.
      if (!frame || !std::holds_alternative<WireRequest>(*frame)) continue;
      PeerAnswer answer = script(std::get<WireRequest>(*frame));
      if (answer.delay.count() > 0) {
        asio::steady_timer t(io, answer.delay);
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      // While this waits, the connection reads nothing, so frames from the console stay unread in
      // the socket.
      while (answer.until && !answer.until()) {
        asio::steady_timer t(io, std::chrono::milliseconds(10));
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      bool failed = false;
      // A failed ping skips every text and ends the connection.
      if (answer.ping_first) {
        auto [pec] = co_await ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
        failed = static_cast<bool>(pec);
      }
      for (const auto& text : answer.texts) {
        if (failed) break;
        auto [wec, wn] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        (void)wn;
        if (wec) failed = true;
      }
      if (failed) break;
      // Non-empty `raw` bytes are sent in place of the Close frame, even when `close` is also set.
      if (answer.close || !answer.raw.empty()) {
        // A Close frame (status 1000) written by hand, so that nothing of the closing handshake follows.
        static constexpr unsigned char kClose[] = {0x88, 0x02, 0x03, 0xe8};
        auto [cec, cn] = co_await asio::async_write(
            ws.next_layer(),
            answer.raw.empty() ? asio::buffer(kClose) : asio::buffer(std::as_const(answer.raw)),
            asio::as_tuple(asio::use_awaitable));
        (void)cn;
        // The connection counts as open until the console drops it; only then does the loop end.
        if (!cec) co_await watch_after_close(ws.next_layer());
        break;
      }
    }
    --open;
  }

  // Ends on the first accept error, such as when the acceptor is closed.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);  // as the agent: small answers go out at once
      // Each connection runs as its own detached coroutine on the same io thread, so one script
      // waiting in `until` does not stop the others.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

// The acceptor is listening before the thread starts, so port() is valid as soon as construction
// returns; failures throw from asio.
ScriptedPeer::ScriptedPeer(Script script, HandshakeAnswer handshake) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->handshake = std::move(handshake);
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

ScriptedPeer::~ScriptedPeer() {
  // Stopping the context abandons any connection coroutine that has not finished; their counters
  // are left as they stand.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t ScriptedPeer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<std::string> ScriptedPeer::targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

int ScriptedPeer::open_connections() const { return impl_->open.load(); }

int ScriptedPeer::dropped_after_close() const { return impl_->dropped.load(); }

int ScriptedPeer::pings() const { return impl_->pings.load(); }

int ScriptedPeer::handshakes_answered() const { return impl_->answered.load(); }

// Either member, both or neither may be set, which lets a test build replies a real agent would
// not send.
std::string ScriptedPeer::response(const std::string& id, const nlohmann::json* result,
                                   const std::string* error) {
  WireResponse r;
  r.id = id;
  if (result) r.result = *result;
  if (error) r.error = *error;
  return *encode_wire_frame(WireFrame{r});
}

SilentPeer::SilentPeer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Binding to port 0 and reading the address back gives an ephemeral port; any failure throws
  // before port_ is set.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("silent peer");
  port_ = ntohs(a.sin_port);
}

// The kernel completes the TCP handshake from the backlog; nobody ever reads.
SilentPeer::~SilentPeer() { ::close(listen_fd_); }

}  // namespace brelqadin::testing
