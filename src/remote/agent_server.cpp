// The one Beast translation unit of the agent side: listener, handshake, connection task, echo start.

#include "remote/agent_server.hpp"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/clock.hpp"
#include "core/free_memory.hpp"
#include "core/guarded.hpp"
#include "core/runtime.hpp"
#include "core/settings_store.hpp"
#include "core/stderr_line.hpp"
#include "remote/agent_links.hpp"
#include "remote/agent_methods.hpp"
#include "remote/connection_slots.hpp"
#include "remote/continued_handler.hpp"
#include "remote/line_rate_limit.hpp"
#include "remote/link_keepalive.hpp"
#include "remote/pair_token_check.hpp"
#include "remote/socket_address.hpp"
#include "remote/udp_echo.hpp"
#include "remote/wire_frame.hpp"

namespace brelqadin {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kRefusal = "HTTP/1.1 401 Unauthorized\r\n\r\nbad or missing token";
// What the handshake reads at most: the request (its header is limited to 8 KiB) and what follows it.
constexpr std::size_t kMaxUpgradeReadBytes = 16 << 10;

void close_socket(tcp::socket& socket) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// An admitted link's transport below the WebSocket layer: the bare socket, which first hands back the bytes
// that the handshake read past the upgrade request, and which writes the 101 without the Server line that
// the WebSocket layer always adds. Its completions are continuations of the link's work: one that comes at
// once (the reply went out, the next message was there) runs next on the same thread.
class LinkTransport {
 public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;

  LinkTransport(tcp::socket socket, std::string read_ahead)
      : stream_(std::move(socket)), read_ahead_(std::move(read_ahead)) {}

  executor_type get_executor() noexcept { return stream_.get_executor(); }
  next_layer_type& next_layer() noexcept { return stream_; }
  const next_layer_type& next_layer() const noexcept { return stream_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          if (read_ahead_.empty()) {
            stream_.async_read_some(b, Continued<decltype(handler)>{std::move(handler)});
            return;
          }
          const std::size_t n = asio::buffer_copy(b, asio::buffer(read_ahead_));
          read_ahead_.erase(0, n);
          if (read_ahead_.empty()) std::string().swap(read_ahead_);
          asio::post(stream_.get_executor(),
                     beast::bind_front_handler(std::move(handler), beast::error_code{}, n));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          if (!holding_response_) {
            stream_.async_write_some(b, Continued<decltype(handler)>{std::move(handler)});
            return;
          }
          // The 101 is held until its header is whole, then written without the Server line.
          const std::size_t n = asio::buffer_size(b);
          response_ += beast::buffers_to_string(b);
          if (response_.find("\r\n\r\n") == std::string::npos) {
            asio::post(stream_.get_executor(),
                       beast::bind_front_handler(std::move(handler), beast::error_code{}, n));
            return;
          }
          holding_response_ = false;
          drop_server_line(response_);
          const auto executor = asio::get_associated_executor(handler, stream_.get_executor());
          asio::async_write(stream_, asio::buffer(response_),
                            asio::bind_executor(executor, [this, handler = std::move(handler), n](
                                                              beast::error_code ec, std::size_t) mutable {
                              std::string().swap(response_);
                              std::move(handler)(ec, ec ? 0 : n);
                            }));
        },
        token, buffers);
  }

 private:
  static void drop_server_line(std::string& header) {
    for (std::size_t at = header.find("\r\n"); at != std::string::npos; at = header.find("\r\n", at + 2)) {
      if (!beast::iequals(std::string_view(header).substr(at + 2, 7), "Server:")) continue;
      const auto end = header.find("\r\n", at + 2);
      header.erase(at, end - at);
      return;
    }
  }

  tcp::socket stream_;
  std::string read_ahead_;
  bool holding_response_ = true;
  std::string response_;
};

// The WebSocket layer's closing steps are the TCP stream's (only asynchronous ones are used).
template <class Handler>
void async_teardown(beast::role_type role, LinkTransport& transport, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, transport.next_layer(), std::forward<Handler>(handler));
}

using WsStream = websocket::stream<LinkTransport>;

void log_line(const std::string& text) { write_stderr_line("[agent] " + text); }

void emit_status(const AppHandle& app, const nlohmann::json& payload) {
  if (app) app->emit("agent-status", payload);
}

// What every task of one started server shares. Lives as long as any of them.
struct Server {
  SharedState state;
  AppHandle app;
  AgentServerOptions options;
  ConnectionSlots slots{ConnectionLimits{kMaxHandshakes, kMaxHandshakesPerSource, kMaxConsoles}};
  Guarded<LineRateLimit> rejections{LineRateLimit(kRejectionLinesPerSecond, std::chrono::seconds(1))};
};

// Writes the lines counted over the rate as one, once their window is over.
asio::awaitable<void> report_counted_rejections(std::shared_ptr<Server> srv,
                                                LineRateLimit::Clock::time_point at) {
  co_await sleep_for(at - LineRateLimit::Clock::now());
  const auto n = srv->rejections.write([](LineRateLimit& l) { return l.take_counted(); });
  if (n > 0) log_line("… " + std::to_string(n) + " more rejected");
}

// The token is never part of the line: only the peer's address is.
void log_rejection(const std::shared_ptr<Server>& srv, const std::string& peer) {
  LineRateLimit::Clock::time_point flush_at{};
  const auto verdict = srv->rejections.write([&](LineRateLimit& l) {
    const auto v = l.note(LineRateLimit::Clock::now());
    flush_at = l.window_end();
    return v;
  });
  if (verdict == LineRateLimit::Verdict::write)
    log_line(peer + " rejected — bad or missing token");
  else if (verdict == LineRateLimit::Verdict::count_and_flush)
    spawn_detached(report_counted_rejections(srv, flush_at));
}

void change_console_count(AppState& state, bool up) {
  state.agent_server_status.write([up](AgentServerStatus& s) {
    if (up && s.connected_consoles < std::numeric_limits<std::uint32_t>::max()) ++s.connected_consoles;
    if (!up && s.connected_consoles > 0) --s.connected_consoles;
  });
}

// A valid RFC 6455 upgrade request, checked before the token so that anything else gets no answer
// at all (the WebSocket layer would otherwise answer it with a 400 or 426 of its own).
bool valid_upgrade(const http::request<http::empty_body>& req) {
  if (req.method() != http::verb::get || req.version() < 11 || !websocket::is_upgrade(req)) return false;
  const auto key = req[http::field::sec_websocket_key];
  if (key.empty() || key.size() > 24) return false;
  return req[http::field::sec_websocket_version] == "13";
}

std::string current_token(const AppState& state) {
  return state.config.read([](const Config& c) { return c.agent_pair_token; });
}

// The key a connection's upgrade is counted under: its address, an IPv6 host cut to its /64 network
// (one host there holds many addresses).
std::string source_key(const asio::ip::address& address) {
  if (!address.is_v6() || address.to_v6().is_v4_mapped()) return address.to_string();
  auto bytes = address.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::make_address_v6(bytes).to_string() + "/64";
}

// Where to reach an upgrade in progress from another thread, to push it out: the close runs on the
// connection's strand.
struct PendingUpgrade {
  beast::tcp_stream* stream = nullptr;  // while the handshake owns one
  bool pushed_out = false;

  void push_out() {
    pushed_out = true;
    if (stream) close_socket(stream->socket());
  }
};

// Lets a token change close the link from another thread: the close runs on the connection's strand.
// Also bounds the console's silence while the agent waits for it: pinged after half the bound, closed at
// the end; and while a method is served, sends the heartbeat. One timer checks the times that starting
// and ending a wait note, so serving a message touches no timer. Hearing a whole message or a control
// frame (a pong) is what ends the silence.
struct LinkControl {
  using Clock = std::chrono::steady_clock;

  LinkControl(const asio::any_io_executor& executor, const AgentServerOptions& options)
      : idle_timer(executor),
        half_idle(options.link_idle_timeout / 2),
        heartbeat(options.heartbeat),
        heard_at(Clock::now()) {}

  WsStream* ws = nullptr;
  bool revoked = false;
  bool close_received = false;  // the console sent a Close: how the link ends is then no error

  asio::steady_timer idle_timer;
  Clock::duration half_idle;
  Clock::duration heartbeat;
  Clock::time_point heard_at{};  // when the wait began, or the console was last heard during it
  Clock::time_point beat_at{};   // when the method began, or the last heartbeat went out
  bool waiting = true;           // a link begins by waiting for the console's first message
  bool pinged = false;           // pinged since last heard
  // A ping or a heartbeat is on its way out: the WebSocket layer takes one at a time.
  bool controlling = false;
  bool timed_out = false;

  void start_waiting() {
    waiting = true;
    pinged = false;
    heard_at = Clock::now();
  }
  void start_serving() {
    waiting = false;
    beat_at = Clock::now();
  }
  void heard() {
    pinged = false;
    heard_at = Clock::now();
  }
};

void check_idle(std::shared_ptr<LinkControl> c);

void check_idle_at(std::shared_ptr<LinkControl> c, LinkControl::Clock::time_point at) {
  c->idle_timer.expires_at(at);
  c->idle_timer.async_wait([c](beast::error_code ec) mutable {
    if (!ec) check_idle(std::move(c));
  });
}

// A ping or a pong, unless one is still on its way out (a write in progress holds it back).
void send_control(const std::shared_ptr<LinkControl>& c, bool ping) {
  if (c->controlling) return;
  c->controlling = true;
  auto sent = [c](beast::error_code) { c->controlling = false; };
  if (ping)
    c->ws->async_ping({}, std::move(sent));
  else
    c->ws->async_pong({}, std::move(sent));
}

void check_idle(std::shared_ptr<LinkControl> c) {
  if (!c->ws) return;
  const auto now = LinkControl::Clock::now();
  if (!c->waiting) {
    // A running method is no silence; the console hears a heartbeat instead.
    if (now >= c->beat_at + c->heartbeat) {
      c->beat_at = now;
      send_control(c, false);
    }
    return check_idle_at(c, c->beat_at + c->heartbeat);
  }
  // Checked at least once a heartbeat, so that a method that starts meanwhile gets its first one on time.
  if (now < c->heard_at + c->half_idle)
    return check_idle_at(c, std::min(c->heard_at + c->half_idle, now + c->heartbeat));
  if (c->pinged) {
    c->timed_out = true;
    close_socket(beast::get_lowest_layer(*c->ws));
    return;
  }
  c->pinged = true;
  c->heard_at = now;
  send_control(c, true);
  check_idle_at(c, now + std::min(c->half_idle, c->heartbeat));
}

// An admitted stream and the pairing token that let it in.
struct Admission {
  std::unique_ptr<WsStream> ws;
  std::string token;
};

// The upgrade request as read. Kept off the handshake's coroutine frame: the runtime hands a finished
// frame's memory on to the next frame that fits, often one that lives as long as the link.
struct UpgradeRead {
  beast::flat_buffer buffer{kMaxUpgradeReadBytes};
  http::request_parser<http::empty_body> parser;
};

// The handshake: the upgrade request read under the time limit, the token checked, then 101 or the
// 401 refusal. Answers the admitted stream (its console slot taken), or no stream once the connection
// is closed.
asio::awaitable<Admission> agent_handshake(tcp::socket socket, const AppState& state, PendingUpgrade& pending,
                                           ConnectionSlots& slots, std::uint64_t slot) {
  beast::tcp_stream stream(std::move(socket));
  pending.stream = &stream;
  struct Unlink {
    PendingUpgrade& p;
    ~Unlink() { p.stream = nullptr; }
  } unlink{pending};
  if (pending.pushed_out) co_return Admission{};
  const auto deadline = std::chrono::steady_clock::now() + kUpgradeTimeout;
  stream.expires_at(deadline);
  auto read = std::make_unique<UpgradeRead>();
  auto [read_ec, read_n] = co_await http::async_read(stream, read->buffer, read->parser, as_result);
  (void)read_n;
  const auto& req = read->parser.get();
  if (read_ec || !valid_upgrade(req)) {
    close_socket(stream.socket());
    co_return Admission{};
  }
  std::string token = current_token(state);
  if (!target_admits_token(req.target(), token)) {
    auto [write_ec, write_n] = co_await asio::async_write(stream, asio::buffer(kRefusal), as_result);
    (void)write_ec, (void)write_n;
    close_socket(stream.socket());
    co_return Admission{};
  }
  // Admitted before the 101 is written; once admitted it can no longer be pushed out.
  if (!slots.admit(slot)) {
    close_socket(stream.socket());
    co_return Admission{};
  }
  // What the console sent after its request (its first message, say) is read by the WebSocket layer.
  // From here on the WebSocket layer's own limits cover the link: the 101 within what is left of the
  // handshake's time, then an idle link and the closing handshake.
  auto ws = std::make_unique<WsStream>(
      LinkTransport(stream.release_socket(), beast::buffers_to_string(read->buffer.data())));
  ws->read_message_max(kMaxConsoleMessageBytes);
  ws->auto_fragment(false);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  ws->set_option(websocket::stream_base::timeout{std::max(left, std::chrono::milliseconds(1)),
                                                 websocket::stream_base::none(), false});
  auto [accept_ec] = co_await ws->async_accept(req, as_result);
  if (accept_ec) {
    close_socket(beast::get_lowest_layer(*ws));
    slots.end_console();
    co_return Admission{};
  }
  keep_link_alive(beast::get_lowest_layer(*ws));
  ws->text(true);
  co_return Admission{std::move(ws), std::move(token)};
}

// The encoded answer to one message from the console; nothing for a message that gets none. A coroutine
// of its own, so that its frame (the decoded request, the method's outcome) lives only while it runs.
asio::awaitable<std::optional<std::string>> answer_message(AppState& state, std::string_view text) {
  std::optional<WireResponse> reply;
  auto frame = decode_wire_frame(text);
  if (!frame) {
    reply = WireResponse{"", std::nullopt, "parse: " + frame.error()};
  } else if (auto* request = std::get_if<WireRequest>(&*frame)) {
    auto outcome = co_await agent_dispatch(state, std::move(request->method), std::move(request->params));
    if (outcome)
      reply = WireResponse{std::move(request->id), std::move(*outcome), std::nullopt};
    else
      reply = WireResponse{std::move(request->id), std::nullopt, outcome.error()};
  }
  if (!reply) co_return std::nullopt;
  co_return *encode_wire_frame(*reply);
}

// An admitted link while it is served.
struct OpenLink {
  std::unique_ptr<WsStream> ws;
  std::shared_ptr<LinkControl> control;
  std::uint64_t id = 0;
};

// Lists the link with the token that let it in, before the count; a token changed since the check
// closes it.
OpenLink open_link(Server& srv, Admission admission, const std::string& peer) {
  AppState& state = *srv.state;
  auto control = std::make_shared<LinkControl>(admission.ws->get_executor(), srv.options);
  OpenLink link{std::move(admission.ws), std::move(control)};
  link.control->ws = link.ws.get();
  link.ws->control_callback([c = link.control.get()](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close) c->close_received = true;
    c->heard();
  });
  link.id = admit_agent_link(
      state.agent_links, state.config,
      AgentLink{std::move(admission.token),
                [executor = link.ws->get_executor(), weak = std::weak_ptr<LinkControl>(link.control)] {
                  asio::post(executor, [weak] {
                    auto c = weak.lock();
                    if (!c || !c->ws) return;
                    c->revoked = true;
                    close_socket(beast::get_lowest_layer(*c->ws));
                  });
                }});
  change_console_count(state, true);
  emit_status(srv.app, nlohmann::json{{"console_connected", true}, {"peer", peer}});
  return link;
}

void close_link(Server& srv, OpenLink& link) {
  AppState& state = *srv.state;
  unregister_agent_link(state.agent_links, link.id);
  srv.slots.end_console();  // before the count, so a console let in on seeing it finds the slot free
  change_console_count(state, false);
  link.control->ws = nullptr;
  link.control->idle_timer.cancel();
  link.ws->control_callback();
  close_socket(beast::get_lowest_layer(*link.ws));
}

// How a served link ended, in the log; nothing for an end the console asked for.
void log_link_end(const std::string& peer, const LinkControl& control, beast::error_code ec, bool reading) {
  const bool asked =
      reading && (ec == websocket::error::closed || ec == asio::error::eof || (ec && control.close_received));
  // The revoking close shuts the socket down first, so the read may see a plain end of stream.
  if (asked && !control.revoked && !control.timed_out) return;
  const auto why = control.revoked     ? std::string("pair token changed")
                   : control.timed_out ? beast::error_code(beast::error::timeout).message()
                                       : ec.message();
  log_line("client " + peer + " closed: " + why);
}

// One connection: the handshake, then the admitted console served one message at a time, each answered
// before the next is read. The link's one long-lived coroutine frame, so it holds little.
asio::awaitable<void> agent_connection_task(tcp::socket socket, std::string peer, std::shared_ptr<Server> srv,
                                            std::uint64_t slot, std::shared_ptr<PendingUpgrade> pending) {
  auto admission = co_await agent_handshake(std::move(socket), *srv->state, *pending, srv->slots, slot);
  srv->slots.end_upgrade(slot);  // nothing once admitted
  pending.reset();               // nothing can push the connection out any more
  if (!admission.ws) {
    log_rejection(srv, peer);
    co_return;
  }
  auto link = open_link(*srv, std::move(admission), peer);
  WsStream& ws = *link.ws;
  // The WebSocket layer bounds only the closing handshake; the console's silence is the link's own check.
  ws.set_option(websocket::stream_base::timeout{kUpgradeTimeout, websocket::stream_base::none(), false});
  check_idle(link.control);
  beast::flat_buffer buffer;
  for (;;) {
    link.control->start_waiting();
    auto [read_ec, read_n] = co_await ws.async_read(buffer, as_result);
    (void)read_n;
    link.control->start_serving();
    if (read_ec) {
      log_link_end(peer, *link.control, read_ec, true);
      break;
    }
    if (!ws.got_text()) {
      buffer.consume(buffer.size());
      continue;
    }
    // Nothing is read into the buffer while the message is answered: the text stays where it is.
    auto reply = co_await answer_message(
        *srv->state, std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()));
    buffer.consume(buffer.size());
    if (!reply) continue;
    if (link.control->revoked) {
      log_line("client " + peer + " closed: pair token changed");
      break;
    }
    auto [write_ec, write_n] = co_await ws.async_write(asio::buffer(*reply), as_result);
    (void)write_n;
    // What building a big answer took (its value, its text) goes back to the system once it is sent.
    if (reply->size() > kBigMessageBytes) {
      reply.reset();
      request_free_memory_release();
    }
    if (write_ec) {
      log_link_end(peer, *link.control, write_ec, false);
      break;
    }
  }
  close_link(*srv, link);
}

asio::awaitable<void> agent_accept_loop(std::shared_ptr<tcp::acceptor> listener,
                                        std::shared_ptr<Server> srv) {
  for (;;) {
    // Work handed on within a connection (a completion, the strand's next turn, a timer's cancel) goes on
    // on the same thread rather than waking another one.
    auto [ec, accepted] = co_await listener->async_accept(
        asio::make_strand(asio::prefer(runtime().get_executor(), asio::execution::relationship.continuation)),
        as_result);
    tcp::socket socket(std::move(accepted));  // one strand per connection
    if (ec) {
      log_line("accept error: " + ec.message());
      co_await sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    beast::error_code peer_ec;
    const auto remote = socket.remote_endpoint(peer_ec);
    std::string peer =
        peer_ec ? std::string("unknown peer") : socket_address_text(remote.address(), remote.port());
    // A full table makes room by pushing the oldest upgrade out; only when every slot is an admitted
    // console is the connection closed at once, before anything is read.
    auto pending = std::make_shared<PendingUpgrade>();
    auto executor = socket.get_executor();
    const auto slot = srv->slots.start_upgrade(peer_ec ? peer : source_key(remote.address()),
                                               [executor, weak = std::weak_ptr<PendingUpgrade>(pending)] {
                                                 asio::post(executor, [weak] {
                                                   if (auto p = weak.lock()) p->push_out();
                                                 });
                                               });
    if (!slot) {
      close_socket(socket);
      continue;
    }
    socket.set_option(tcp::no_delay(true), peer_ec);
    spawn_detached(executor,
                   agent_connection_task(std::move(socket), std::move(peer), srv, *slot, std::move(pending)));
  }
}

}  // namespace

asio::awaitable<void> run_agent_server(SharedState state, AppHandle app, AgentServerOptions options) {
  const auto [addr, port] = state->config.read([](const Config& c) {
    return std::pair<std::string, std::uint16_t>(c.agent_listen_addr, c.agent_listen_port);
  });
  auto parsed = parse_socket_address(addr + ":" + std::to_string(port));
  if (!parsed) {
    log_line("failed to start: " + parsed.error());
    co_return;
  }

  auto listener = std::make_shared<tcp::acceptor>(runtime_executor());
  const tcp::endpoint endpoint(parsed->address, parsed->port);
  beast::error_code ec;
  listener->open(endpoint.protocol(), ec);
  if (!ec) listener->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) listener->bind(endpoint, ec);
  if (!ec) listener->listen(128, ec);
  if (ec) {
    const std::string os_text = os_error_text(ec.value());
    state->agent_server_status.write([&](AgentServerStatus& s) {
      s.listening = false;
      s.last_error = "bind " + socket_address_text(parsed->address, parsed->port) + ": " + os_text;
    });
    log_line("failed to start: " + os_text);
    co_return;
  }

  std::optional<std::string> bound;
  const auto local = listener->local_endpoint(ec);
  if (!ec) bound = socket_address_text(local.address(), local.port());

  const std::uint16_t echo_port = echo_port_for(parsed->port);
  std::optional<std::uint16_t> echo;
  auto echo_socket = bind_udp_echo(parsed->address, echo_port);
  if (!echo_socket) {
    log_line("UDP echo bind failed on port " + std::to_string(echo_port) + ": " + echo_socket.error());
  } else {
    start_udp_echo(std::move(*echo_socket));
    echo = echo_port;
  }

  state->agent_server_status.write([&](AgentServerStatus& s) {
    s.listening = true;
    s.bound_addr = bound;
    s.started_at = now_ts();
    s.last_error.reset();
    s.udp_echo_port = echo;
  });
  emit_status(app, nlohmann::json{{"bound", bound ? nlohmann::json(*bound) : nlohmann::json(nullptr)},
                                  {"listening", true},
                                  {"udp_echo_port", echo ? nlohmann::json(*echo) : nlohmann::json(nullptr)}});

  auto srv = std::make_shared<Server>();
  srv->state = std::move(state);
  srv->app = std::move(app);
  srv->options = options;
  spawn_detached(agent_accept_loop(std::move(listener), std::move(srv)));
}

}  // namespace brelqadin
