// The one Beast translation unit of the agent side: listener, handshake, connection task, echo start.

#include "remote/agent_server.hpp"

#include <array>
#include <atomic>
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
#include "core/runtime.hpp"
#include "core/settings_store.hpp"
#include "core/stderr_line.hpp"
#include "remote/agent_links.hpp"
#include "remote/agent_methods.hpp"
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
using WsStream = websocket::stream<beast::tcp_stream>;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kRefusal = "HTTP/1.1 401 Unauthorized\r\n\r\nbad or missing token";

void log_line(const std::string& text) { write_stderr_line("[agent] " + text); }

void emit_status(const AppHandle& app, const nlohmann::json& payload) {
  if (app) app->emit("agent-status", payload);
}

// What every task of one started server shares. Lives as long as any of them.
struct Server {
  SharedState state;
  AppHandle app;
  std::atomic<std::size_t> handshaking{0};
  std::atomic<std::size_t> admitted{0};
};

// Gives a slot back when the scope ends, however it ends.
class SlotRelease {
 public:
  explicit SlotRelease(std::atomic<std::size_t>& count) : count_(&count) {}
  SlotRelease(const SlotRelease&) = delete;
  SlotRelease& operator=(const SlotRelease&) = delete;
  ~SlotRelease() { release(); }
  void release() {
    if (count_) count_->fetch_sub(1);
    count_ = nullptr;
  }

 private:
  std::atomic<std::size_t>* count_;
};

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

// Lets a token change close the link from another thread: the close runs on the connection's strand.
struct LinkControl {
  WsStream* ws = nullptr;
  bool revoked = false;
};

void close_socket(tcp::socket& socket) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// An admitted stream and the pairing token that let it in.
struct Admission {
  std::unique_ptr<WsStream> ws;
  std::string token;
};

// The handshake: the upgrade request read under the time limit, the token checked, then 101 or the
// 401 refusal. Answers the admitted stream, or no stream once the connection is closed.
asio::awaitable<Admission> agent_handshake(tcp::socket socket, const AppState& state) {
  beast::tcp_stream stream(std::move(socket));
  stream.expires_after(kUpgradeTimeout);
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  auto [read_ec, read_n] = co_await http::async_read(stream, buffer, parser, as_result);
  (void)read_n;
  if (read_ec || !valid_upgrade(parser.get())) {
    close_socket(stream.socket());
    co_return Admission{};
  }
  auto req = parser.release();
  std::string token = current_token(state);
  if (!target_admits_token(req.target(), token)) {
    auto [write_ec, write_n] = co_await asio::async_write(stream, asio::buffer(kRefusal), as_result);
    (void)write_ec, (void)write_n;
    close_socket(stream.socket());
    co_return Admission{};
  }
  auto ws = std::make_unique<WsStream>(std::move(stream));
  ws->set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.erase(http::field::server); }));
  ws->read_message_max(kMaxConsoleMessageBytes);
  ws->auto_fragment(false);
  auto [accept_ec] = co_await ws->async_accept(req, as_result);
  if (accept_ec) {
    close_socket(beast::get_lowest_layer(*ws).socket());
    co_return Admission{};
  }
  // From here on the WebSocket layer's own limit covers the closing handshake; an open link may idle.
  beast::get_lowest_layer(*ws).expires_never();
  ws->set_option(websocket::stream_base::timeout{kUpgradeTimeout, websocket::stream_base::none(), false});
  ws->text(true);
  co_return Admission{std::move(ws), std::move(token)};
}

// Serves one admitted console: one message at a time, each answered before the next is read.
asio::awaitable<void> serve_console(WsStream& ws, AppState& state, const std::string& peer,
                                    const LinkControl& control) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [read_ec, read_n] = co_await ws.async_read(buffer, as_result);
    (void)read_n;
    if (read_ec == websocket::error::closed || read_ec == asio::error::eof) {
      // The revoking close shuts the socket down first, so the read may see a plain end of stream.
      if (control.revoked) log_line("client " + peer + " closed: pair token changed");
      co_return;
    }
    if (read_ec) {
      log_line("client " + peer + " closed: " + (control.revoked ? "pair token changed" : read_ec.message()));
      co_return;
    }
    if (!ws.got_text()) {
      buffer.consume(buffer.size());
      continue;
    }
    const std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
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
    if (!reply) continue;
    if (control.revoked) {
      log_line("client " + peer + " closed: pair token changed");
      co_return;
    }
    const auto out = encode_wire_frame(*reply);
    auto [write_ec, write_n] = co_await ws.async_write(asio::buffer(*out), as_result);
    (void)write_n;
    if (write_ec) {
      log_line("client " + peer +
               " closed: " + (control.revoked ? "pair token changed" : write_ec.message()));
      co_return;
    }
  }
}

asio::awaitable<void> agent_connection_task(tcp::socket socket, std::string peer,
                                            std::shared_ptr<Server> srv) {
  SlotRelease handshake_slot(srv->handshaking);
  AppState& state = *srv->state;
  auto admission = co_await agent_handshake(std::move(socket), state);
  if (!admission.ws) {
    log_line(peer + " rejected — bad or missing token");
    co_return;
  }
  const std::unique_ptr<WsStream> ws = std::move(admission.ws);

  // Listed with the token that let it in, before the count; a token changed since the check closes it.
  const auto executor = co_await asio::this_coro::executor;
  auto control = std::make_shared<LinkControl>();
  control->ws = ws.get();
  const auto link_id = admit_agent_link(
      state.agent_links, state.config,
      AgentLink{std::move(admission.token), [executor, weak = std::weak_ptr<LinkControl>(control)] {
                  asio::post(executor, [weak] {
                    auto c = weak.lock();
                    if (!c || !c->ws) return;
                    c->revoked = true;
                    close_socket(beast::get_lowest_layer(*c->ws).socket());
                  });
                }});
  srv->admitted.fetch_add(1);
  handshake_slot.release();
  SlotRelease console_slot(srv->admitted);
  change_console_count(state, true);
  emit_status(srv->app, nlohmann::json{{"console_connected", true}, {"peer", peer}});

  co_await serve_console(*ws, state, peer, *control);

  unregister_agent_link(state.agent_links, link_id);
  change_console_count(state, false);
  control->ws = nullptr;
  close_socket(beast::get_lowest_layer(*ws).socket());
}

asio::awaitable<void> agent_accept_loop(std::shared_ptr<tcp::acceptor> listener,
                                        std::shared_ptr<Server> srv) {
  for (;;) {
    auto [ec, accepted] = co_await listener->async_accept(asio::make_strand(runtime_executor()), as_result);
    tcp::socket socket(std::move(accepted));  // one strand per connection
    if (ec) {
      log_line("accept error: " + ec.message());
      co_await sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    // Over the limits the connection is closed at once, before anything is read.
    if (srv->handshaking.load() >= kMaxHandshakes ||
        srv->handshaking.load() + srv->admitted.load() >= kMaxConsoles) {
      close_socket(socket);
      continue;
    }
    beast::error_code peer_ec;
    const auto remote = socket.remote_endpoint(peer_ec);
    std::string peer =
        peer_ec ? std::string("unknown peer") : socket_address_text(remote.address(), remote.port());
    socket.set_option(tcp::no_delay(true), peer_ec);
    srv->handshaking.fetch_add(1);
    auto executor = socket.get_executor();
    spawn_detached(executor, agent_connection_task(std::move(socket), std::move(peer), srv));
  }
}

}  // namespace

asio::awaitable<void> run_agent_server(SharedState state, AppHandle app) {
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
  spawn_detached(agent_accept_loop(std::move(listener), std::move(srv)));
}

}  // namespace brelqadin
