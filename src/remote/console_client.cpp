// The console's WebSocket link: connecting to the agent, and the link's writer and reader tasks.

#include "remote/console_client.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "core/free_memory.hpp"
#include "core/runtime.hpp"
#include "core/stderr_line.hpp"
#include "remote/continued_handler.hpp"
#include "remote/event_forward_limit.hpp"
#include "remote/link_keepalive.hpp"
#include "remote/wire_frame.hpp"

namespace brelqadin {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The link's executor: a strand of the runtime, by its own type (no type-erased executor per operation).
// Work handed on within the link (a completion, the strand's next turn) continues on the thread that
// hands it on rather than waking another one.
using LinkExecutor = decltype(asio::prefer(std::declval<asio::io_context::executor_type>(),
                                           asio::execution::relationship.continuation));
using LinkStrand = asio::strand<LinkExecutor>;
using LinkSocket = asio::basic_stream_socket<tcp, LinkStrand>;

// The link's transport below the WebSocket layer: the TCP socket, its completions marked as above. While
// the writer holds writes, what the WebSocket layer writes is gathered instead of sent, so frames waiting
// in line go out in one send with the last of them (the agent then reads them in one go as well).
class LinkTransport {
 public:
  using executor_type = LinkStrand;
  using next_layer_type = LinkSocket;

  explicit LinkTransport(const LinkStrand& strand) : socket_(strand) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  next_layer_type& next_layer() noexcept { return socket_; }
  const next_layer_type& next_layer() const noexcept { return socket_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          socket_.async_read_some(b, Continued<decltype(handler)>{std::move(handler)});
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          if (!holding_ && held_.empty()) {
            socket_.async_write_some(b, Continued<decltype(handler)>{std::move(handler)});
            return;
          }
          const std::size_t n = asio::buffer_size(b);
          held_ += beast::buffers_to_string(b);
          if (holding_ && held_.size() < kMaxHeldBytes) {
            auto done = beast::bind_front_handler(std::move(handler), error_code{}, n);
            asio::post(Continued<decltype(done)>{std::move(done)});
            return;
          }
          // What was held and this go out together; the WebSocket layer writes nothing else meanwhile.
          auto sent = [this, handler = std::move(handler), n](error_code ec, std::size_t) mutable {
            std::string().swap(held_);
            std::move(handler)(ec, ec ? 0 : n);
          };
          asio::async_write(socket_, asio::buffer(held_), Continued<decltype(sent)>{std::move(sent)});
        },
        token, buffers);
  }

  // On the strand, between the WebSocket layer's writes.
  void hold_writes(bool on) { holding_ = on; }
  void drop_held() { std::string().swap(held_); }

  // Told when the WebSocket layer gives the connection up (the agent's Close, or a protocol error after
  // which it has sent its own Close), before it waits for the agent to close its side.
  void on_teardown(std::function<void()> hook) { teardown_hook_ = std::move(hook); }
  void tearing_down() {
    if (teardown_hook_) teardown_hook_();
  }

 private:
  // Big frames go out as they come: holding them would only copy them.
  static constexpr std::size_t kMaxHeldBytes = 64 << 10;

  LinkSocket socket_;
  bool holding_ = false;
  std::string held_;
  std::function<void()> teardown_hook_;
};

// The WebSocket layer's closing steps are the socket's (only asynchronous ones are used). The socket's
// teardown waits for the agent's end of stream without a bound: the link is marked down first, and its
// close timer bounds the wait.
template <class Handler>
void async_teardown(beast::role_type role, LinkTransport& transport, Handler&& handler) {
  using websocket::async_teardown;
  transport.tearing_down();
  async_teardown(role, transport.next_layer(), std::forward<Handler>(handler));
}

// Every operation on a link's stream runs on the link's strand: its reader, its writes, its deadline
// timer, its connect and its close. Calls queue their frames in the outbox; only a call that finds the
// writer idle goes to the strand, by dispatch, so on a runtime thread with the strand free its frame is
// written at once without waking another thread. While a write is under way, frames just wait in line.
class Link final : public LinkHandle, public std::enable_shared_from_this<Link> {
 public:
  explicit Link(const LinkStrand& strand)
      : ws(strand), close_timer(strand), deadline_timer(strand), silence_timer(strand) {
    // The transport is the link's own: the hook never outlives it.
    ws.next_layer().on_teardown([this] { gave_up(); });
  }

  // Set before the link is published; for the writer's and the timers' marks.
  void serve(AppHandle a, const SharedState& s, std::string t, std::chrono::milliseconds silence) {
    app = std::move(a);
    state = s;
    target = std::move(t);
    silence_bound = silence;
  }

  bool enqueue(std::shared_ptr<OutgoingFrame> frame) override {
    enum class Then { refuse, wait, write };
    const Then then = outbox.write([&](Outbox& o) {
      if (o.closed) return Then::refuse;
      o.frames.push_back(std::move(frame));
      if (o.writing) return Then::wait;
      o.writing = true;
      return Then::write;
    });
    if (then == Then::refuse) return false;
    if (then == Then::write)
      asio::dispatch(ws.get_executor(), [self = shared_from_this()] { self->write_next(); });
    return true;
  }

  void wake_at(std::chrono::steady_clock::time_point at) override {
    asio::dispatch(ws.get_executor(), [self = shared_from_this(), at] { self->arm(at); });
  }

  void close() override {
    // The frames' memory goes now; the writer finds nothing more to write.
    const auto dropped = outbox.write([](Outbox& o) {
      o.closed = true;
      return std::exchange(o.frames, {});
    });
    asio::post(ws.get_executor(), [self = shared_from_this()] {
      self->deadline_timer.cancel();
      self->stop_watching();
      // Once the WebSocket layer gave up, the reader ends the closing handshake, under its own bound.
      if (!self->closing) self->shut();
    });
  }

  // On the strand: the WebSocket layer gave the connection up. The link is down at once, and the closing
  // handshake has a bounded time, whether or not the agent ever closes its side.
  void gave_up() {
    if (closing) return;
    closing = true;
    stop_watching();
    close_timer.expires_after(std::chrono::seconds(kConsoleCloseSecs));
    close_timer.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->shut();
    });
    if (auto s = state.lock()) mark_link_disconnected(*s, app, this, target, "reader closed");
  }

  // On the strand, the agent's silence: the reader tells when it waits for the agent and when it hears
  // from it (a message, or a control frame such as a pong); one timer checks the times it noted.
  void heard() {
    heard_at = std::chrono::steady_clock::now();
    pinged = false;
  }
  void start_watching() {
    watching = true;
    heard();
    check_silence();
  }
  void stop_watching() {
    watching = false;
    silence_timer.cancel();
  }
  bool reading = false;  // the reader waits for the agent

  // On the strand.
  void shut() {
    auto& socket = ws.next_layer().next_layer();
    error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  websocket::stream<LinkTransport> ws;
  asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                             LinkStrand>
      close_timer;
  bool closing = false;  // on the strand: the WebSocket layer gave up, the closing handshake is bounded

 private:
  struct Outbox {
    std::deque<std::shared_ptr<OutgoingFrame>> frames;
    bool writing = false;  // a write is under way or about to start: the writer takes the next frame
    bool closed = false;   // nothing more is queued or written
  };

  // On the strand, with `writing` set: writes the next frame still wanted, in the order they came (a
  // withdrawn frame is skipped), or clears `writing` when there is none. The frame after it is taken too:
  // while there is one, this one is held back and goes out with it.
  void write_next() {
    auto& transport = ws.next_layer();
    auto text = outbox.write([&](Outbox& o) -> std::optional<std::string> {
      const auto take_next = [&o]() -> std::optional<std::string> {
        while (!o.closed && !o.frames.empty()) {
          auto t = o.frames.front()->take();
          o.frames.pop_front();
          if (t) return t;
        }
        return std::nullopt;
      };
      if (o.closed) next_text.reset();
      auto t = next_text ? std::exchange(next_text, std::nullopt) : take_next();
      if (t) next_text = take_next();
      if (!t) o.writing = false;
      return t;
    });
    if (!text) {
      transport.drop_held();  // only when closed: the last frame taken always ends a held run
      return;
    }
    in_write = std::move(*text);
    transport.hold_writes(next_text.has_value());
    ws.async_write(asio::buffer(in_write),
                   [self = shared_from_this()](error_code ec, std::size_t) { self->written(ec); });
  }

  void written(error_code ec) {
    ws.next_layer().hold_writes(false);
    std::string().swap(in_write);
    if (!ec) return write_next();
    // Nothing more is written on this link; its calls are dropped when it is marked down.
    outbox.write([](Outbox& o) {
      o.closed = true;
      o.frames.clear();
    });
    if (auto s = state.lock()) mark_link_disconnected(*s, app, this, target, "writer closed");
  }

  // Half the bound without a word from the agent brings a ping, and the whole bound marks the link down,
  // calls waiting or not: the agent answers pings while it waits for the console and sends a heartbeat
  // while it serves a method, so only a frozen agent or a vanished network stays silent that long. The
  // console's own work on a message is no silence.
  void check_silence() {
    if (!watching) return;
    const auto now = std::chrono::steady_clock::now();
    const auto half = silence_bound / 2;
    if (!reading) {
      heard();
      return watch_at(now + half);
    }
    if (now < heard_at + half) return watch_at(heard_at + half);
    if (pinged) {
      stop_watching();
      if (auto s = state.lock()) mark_link_disconnected(*s, app, this, target, silent_text());
      return;
    }
    pinged = true;
    heard_at = now;
    if (!pinging) {
      pinging = true;
      ws.async_ping({}, [self = shared_from_this()](error_code) { self->pinging = false; });
    }
    watch_at(now + half);
  }

  void watch_at(std::chrono::steady_clock::time_point at) {
    silence_timer.expires_at(at);
    silence_timer.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->check_silence();
    });
  }

  std::string silent_text() const {
    const auto ms = silence_bound.count();
    return "agent silent (" + (ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms") +
           ")";
  }

  // On the strand: the timer fires no later than `at`.
  void arm(std::chrono::steady_clock::time_point at) {
    if (armed && *armed <= at) return;
    armed = at;
    deadline_timer.expires_at(at);
    deadline_timer.async_wait([self = shared_from_this()](error_code ec) {
      if (ec) return;
      self->armed.reset();
      auto s = self->state.lock();
      if (!s) return;
      if (const auto next = expire_due_calls(*s, self.get())) self->arm(*next);
    });
  }

  AppHandle app;
  std::weak_ptr<AppState> state;
  std::string target;
  Guarded<Outbox> outbox;
  // On the strand:
  std::string in_write;
  std::optional<std::string> next_text;  // taken from the outbox, written after in_write
  asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                             LinkStrand>
      deadline_timer;
  std::optional<std::chrono::steady_clock::time_point> armed;
  std::chrono::milliseconds silence_bound{kConsoleSilenceSecs * 1000};
  asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                             LinkStrand>
      silence_timer;
  std::chrono::steady_clock::time_point heard_at{};
  bool watching = false;
  bool pinged = false;   // pinged since last heard
  bool pinging = false;  // a ping is on its way out
};

// The parts of a ws:// URL that the connection needs.
struct WsUrl {
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string target;
};

Result<WsUrl> parse_ws_url(std::string_view url) {
  constexpr std::string_view scheme = "ws://";
  if (!url.starts_with(scheme)) return fail("invalid URL: unsupported scheme");
  url.remove_prefix(scheme.size());
  const auto end = url.find_first_of("/?#");
  const std::string_view authority = url.substr(0, end);
  std::string target(end == std::string_view::npos ? std::string_view("/") : url.substr(end));
  if (target.front() != '/') target.insert(0, "/");
  if (const auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);

  WsUrl out;
  std::string_view rest;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid URL: invalid IPv6 address");
    out.host = std::string(authority.substr(1, close - 1));
    error_code ec;
    asio::ip::make_address_v6(out.host, ec);
    if (ec) return fail("invalid URL: invalid IPv6 address");
    rest = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    if (out.host.empty()) return fail("invalid URL: empty host");
    for (const char c : out.host)
      if (static_cast<unsigned char>(c) <= ' ' ||
          std::string_view("<>@\\^|[]%\"").find(c) != std::string_view::npos)
        return fail("invalid URL: invalid domain character");
  }
  if (rest.empty()) {
    out.port = "80";
  } else {
    if (rest.front() != ':') return fail("invalid URL: invalid port number");
    rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 5 || rest.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(rest)) > 65535)
      return fail("invalid URL: invalid port number");
    out.port = std::string(rest);
  }
  out.host_header = std::string(authority);
  out.target = std::move(target);
  return out;
}

// The handshake's failure; a declined upgrade names the agent's answer, as "… (HTTP 401 Unauthorized)".
std::string handshake_error(const error_code& ec, const websocket::response_type& res) {
  std::string text = ec.message();
  if (ec == websocket::error::upgrade_declined && res.result_int() != 0) {
    text += " (HTTP " + std::to_string(res.result_int());
    // The standard phrase, never the peer's own text.
    const auto phrase = beast::http::obsolete_reason(res.result());
    if (phrase != "<unknown-status>") text += " " + std::string(phrase);
    text += ")";
  }
  return text;
}

// An open link, or why there is none.
struct Opened {
  std::shared_ptr<Link> link;
  std::string error;
};

// Name lookup, TCP connect and the client handshake, on the new link's strand; the connect and the
// handshake share one deadline.
asio::awaitable<Opened> open_link(WsUrl url, LinkStrand strand) {
  auto link = std::make_shared<Link>(strand);
  tcp::resolver resolver(strand);
  auto [rec, results] =
      co_await resolver.async_resolve(url.host, url.port, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return Opened{nullptr, rec.message()};

  // The connect and the handshake share one deadline: when it passes, the socket is closed under them.
  // Its handler may already be queued when the connect ends (cancel cannot recall it), and may then run
  // after this frame is gone or once the link serves: it touches only its own shared mark and a weak
  // reference, and does nothing once the connect has ended.
  struct Deadline {
    bool ended = false;      // on the strand
    bool timed_out = false;  // on the strand
  };
  auto mark = std::make_shared<Deadline>();
  auto& socket = link->ws.next_layer().next_layer();
  asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                             LinkStrand>
      deadline(strand, std::chrono::seconds(kConsoleConnectSecs));
  deadline.async_wait([mark, weak = std::weak_ptr<Link>(link)](error_code ec) {
    if (ec || mark->ended) return;
    mark->timed_out = true;
    if (auto l = weak.lock()) l->shut();
  });
  const auto end_deadline = [&deadline, &mark] {
    mark->ended = true;
    deadline.cancel();
  };
  const auto why = [&mark](const error_code& ec) {
    return mark->timed_out ? error_code(beast::error::timeout).message() : ec.message();
  };
  auto [cec, endpoint] = co_await asio::async_connect(socket, results, asio::as_tuple(asio::use_awaitable));
  if (cec) {
    end_deadline();
    co_return Opened{nullptr, why(cec)};
  }
  (void)endpoint;
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  keep_tcp_alive(socket.native_handle(), std::chrono::seconds(kConsoleSilenceSecs));

  // The reader enforces the reply limit itself.
  link->ws.read_message_max(std::numeric_limits<std::uint64_t>::max());
  link->ws.auto_fragment(false);
  websocket::response_type res;
  auto [hec] = co_await link->ws.async_handshake(res, url.host_header, url.target,
                                                 asio::as_tuple(asio::use_awaitable));
  end_deadline();
  // A handshake that ended after the deadline closed the socket leaves no link, whatever it answered.
  if (mark->timed_out) co_return Opened{nullptr, why(hec)};
  if (hec) co_return Opened{nullptr, handshake_error(hec, res)};
  link->ws.text(true);
  co_return Opened{std::move(link), {}};
}

std::atomic<std::uint64_t> messages_built{0};

// Only a count goes to the log: an event's content is the peer's.
void report_dropped_events(std::size_t n) {
  if (n > 0)
    write_stderr_line("[console] " + std::to_string(n) + " agent event(s) dropped: over " +
                      std::to_string(kEventMaxBytes >> 10) + " KiB, or over " +
                      std::to_string(kEventsPerSecond) + " events or " +
                      std::to_string(kEventBytesPerSecond >> 10) + " KiB in a second");
}

bool forward_event(EventForwardLimit& events, std::size_t bytes) {
  const auto now = EventForwardLimit::Clock::now();
  const bool admitted = events.admit(bytes, now);
  report_dropped_events(events.take_report(now));
  return admitted;
}

// A reply's values are built only once the whole text is checked, they are known to be few enough and a
// call waits for them; an event's only once it is known to go on to the page.
void handle_message(const AppHandle& app, AppState& state, const Link& link, EventForwardLimit& events,
                    std::string_view text) {
  auto outline = outline_wire_frame(text);
  if (!outline) return;
  switch (outline->kind) {
    case WireOutline::Kind::request:
      return;
    case WireOutline::Kind::response:
      // A reply for an unknown or finished call is dropped unread.
      if (!call_waits(state, &link, outline->id)) return;
      // The agent's error wins over a result beside it, which is then never built.
      if (outline->error)
        return deliver_reply(state, &link, outline->id, std::nullopt, std::move(outline->error));
      if (outline->values > kConsoleReplyMaxValues)
        return deliver_reply(state, &link, outline->id, std::nullopt, std::string(kReplyTooLarge));
      break;
    case WireOutline::Kind::event:
      if (!forward_event(events, text.size())) return;
      break;
  }
  messages_built.fetch_add(1, std::memory_order_relaxed);
  auto frame = build_wire_frame(std::move(*outline));
  if (auto* response = std::get_if<WireResponse>(&frame)) {
    deliver_reply(state, &link, response->id, std::move(response->result), std::move(response->error));
  } else if (auto* event = std::get_if<WireEvent>(&frame)) {
    if (app) app->emit("agent-event:" + event->event, event->data);
  }
}

// Messages up to this size are read on the link's strand; a bigger one is read on another worker while
// the reader waits, so that the link's deadlines and writes never wait behind it.
constexpr std::size_t kReadOnStrandBytes = 256 << 10;

asio::awaitable<void> handle_elsewhere(AppHandle app, SharedState state, std::shared_ptr<Link> link,
                                       EventForwardLimit& events, std::string_view text) {
  // A task spawned from the strand starts on the strand's thread, inside its turn: leave it first.
  co_await asio::post(runtime_executor(), asio::use_awaitable);
  handle_message(app, *state, *link, events, text);
}

asio::awaitable<void> console_reader_task(AppHandle app, SharedState state, std::string target,
                                          std::shared_ptr<Link> link) {
  // The agent's Close marks the link down at once; the closing handshake then has a bounded time.
  link->ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
    link->heard();
    if (kind == websocket::frame_type::close) link->gave_up();
  });
  link->start_watching();

  beast::flat_buffer buffer;
  EventForwardLimit events;  // only the reader and what it waits for use it
  for (;;) {
    // Never more than one byte past the limit is buffered.
    const std::size_t room = kConsoleReplyMax + 1 - buffer.size();
    link->reading = true;
    auto [ec, n] = co_await link->ws.async_read_some(buffer, room, asio::as_tuple(asio::use_awaitable));
    (void)n;
    link->reading = false;
    if (ec) break;
    link->heard();
    if (buffer.size() > kConsoleReplyMax) {
      mark_link_disconnected(*state, app, link.get(), target, "reader closed");
      link->shut();
      break;
    }
    if (!link->ws.is_message_done()) continue;
    if (link->ws.got_text()) {
      const auto data = buffer.cdata();
      const std::string_view text(static_cast<const char*>(data.data()), data.size());
      if (text.size() <= kReadOnStrandBytes)
        handle_message(app, *state, *link, events, text);
      else
        co_await asio::co_spawn(runtime_executor(), handle_elsewhere(app, state, link, events, text),
                                asio::use_awaitable);
    }
    buffer.consume(buffer.size());
    // The room a big message needed is not kept for the life of the link, nor what handling it left in
    // the heap of the worker that did.
    if (buffer.capacity() > kReadOnStrandBytes) {
      buffer.shrink_to_fit();
      request_free_memory_release();
    }
  }
  report_dropped_events(events.take_dropped());
  link->ws.control_callback();
  link->close_timer.cancel();
  link->stop_watching();
  mark_link_disconnected(*state, app, link.get(), target, "reader closed");
}

}  // namespace

std::uint64_t console_messages_built() { return messages_built.load(std::memory_order_relaxed); }

asio::awaitable<Result<ConsoleStatus>> connect_to_agent(AppHandle app, SharedState state,
                                                        ConsoleLinkOptions options) {
  struct Saved {
    std::string addr;
    std::uint16_t port = 0;
    std::string token;
  };
  const Saved saved = state->config.read([](const Config& c) {
    return Saved{c.console_agent_addr, c.console_agent_port, c.console_pair_token};
  });
  if (saved.port == 0 || saved.addr.empty()) co_return fail("agent address and port required");

  const std::string port = std::to_string(saved.port);
  const std::string target = saved.addr + ":" + port;
  // The URL carries the token: it never goes into a log line or an error text.
  const std::string url = "ws://" + saved.addr + ":" + port + "/?token=" + percent_encode_token(saved.token);

  auto parsed = parse_ws_url(url);
  Opened opened;
  if (!parsed) {
    opened.error = parsed.error();
  } else {
    const LinkStrand strand(
        asio::prefer(runtime().get_executor(), asio::execution::relationship.continuation));
    opened = co_await asio::co_spawn(strand, open_link(std::move(*parsed), strand), asio::use_awaitable);
  }
  if (!opened.link) {
    std::string error = "connect " + target + ": " + opened.error;
    state->console_link_status.write([&](ConsoleStatus& s) {
      s.target = target;
      s.connected = false;
      s.last_error = error;
    });
    co_return fail(std::move(error));
  }
  std::shared_ptr<Link> link = std::move(opened.link);
  link->serve(app, state, target, options.silence_bound);

  // The new link replaces any link that is up: the old one ends quietly, its waiting calls are dropped.
  // Status and event are written under the link lock so that no mark-down can slip in between.
  ConsoleStatus answer;
  state->console_link.write([&](ConsoleClient& client) {
    if (client.link) client.link->close();
    client.target = target;
    client.connected = true;
    client.link = link;
    // The calls of the previous link wake (dropped) only once the status describes the new one.
    const auto dropped = std::move(client.pending);
    client.pending.clear();
    client.deadlines.clear();
    client.wake_asked.reset();
    state->console_link_status.write([&](ConsoleStatus& s) {
      s.target = target;
      s.connected = true;
      s.connected_at = now_ts();
      s.last_error.reset();
      s.pending_requests = 0;
      answer = s;
      if (app) {
        nlohmann::json payload = nlohmann::json::object();
        payload["connected"] = true;
        payload["target"] = target;
        app->emit("console-status", payload);
      }
    });
  });

  spawn_detached(link->ws.get_executor(), console_reader_task(app, state, target, link));
  co_return answer;
}

}  // namespace brelqadin
