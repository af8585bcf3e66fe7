// Calls over the console's link: reply slots, the pending map and its count, marking the link down.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <limits>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "core/stderr_line.hpp"
#include "core/uuid.hpp"
#include "remote/console_client.hpp"
#include "remote/wire_frame.hpp"

namespace brelqadin {

// ---- status record ----

void ConsoleStatus::write(json::Writer& w) const {
  w.begin_object();
  w.key("target"), w.string(target);
  w.key("connected"), w.boolean(connected);
  w.key("last_error"), w.optional(last_error);
  w.key("connected_at");
  if (connected_at)
    w.i64(*connected_at);
  else
    w.null();
  w.key("pending_requests"), w.u64(pending_requests);
  w.end_object();
}

nlohmann::json ConsoleStatus::to_value() const {
  nlohmann::json v = nlohmann::json::object();
  v["target"] = target;
  v["connected"] = connected;
  v["last_error"] = last_error ? nlohmann::json(*last_error) : nlohmann::json(nullptr);
  v["connected_at"] = connected_at ? nlohmann::json(*connected_at) : nlohmann::json(nullptr);
  v["pending_requests"] = pending_requests;
  return v;
}

// ---- reply slots ----

namespace {

struct Reply {
  enum class Kind { value, error, dropped } kind = Kind::dropped;
  nlohmann::json value;
  std::string error;
};

using ReplyChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Reply)>;

std::uint32_t count_of(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

// Sets the page's count to the calls really waiting. Called with console_link held.
void recount(AppState& state, const ConsoleClient& link) {
  const auto n = count_of(link.pending.size());
  state.console_link_status.write([n](ConsoleStatus& s) { s.pending_requests = n; });
}

}  // namespace

struct CallSlot {
  explicit CallSlot(const asio::any_io_executor& ex) : channel(ex, 1) {}
  ReplyChannel channel;
};

CallSender& CallSender::operator=(CallSender&& other) noexcept {
  if (this != &other) {
    drop();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

CallSender::~CallSender() { drop(); }

void CallSender::drop() {
  if (!slot_) return;
  slot_->channel.try_send(boost::system::error_code{}, Reply{});
  slot_.reset();
}

void CallSender::send_value(nlohmann::json value) {
  if (!slot_) return;
  Reply r;
  r.kind = Reply::Kind::value;
  r.value = std::move(value);
  slot_->channel.try_send(boost::system::error_code{}, std::move(r));
  slot_.reset();
}

void CallSender::send_error(std::string text) {
  if (!slot_) return;
  Reply r;
  r.kind = Reply::Kind::error;
  r.error = std::move(text);
  slot_->channel.try_send(boost::system::error_code{}, std::move(r));
  slot_.reset();
}

// ---- calls ----

namespace {

Result<nlohmann::json> outcome(Reply r) {
  switch (r.kind) {
    case Reply::Kind::value:
      return std::move(r.value);
    case Reply::Kind::error:
      return fail(std::move(r.error));
    case Reply::Kind::dropped:
      break;
  }
  return fail(std::string(kAgentDropped));
}

// Takes the call's entry out of the pending map, if still there, and recounts.
void forget_call(AppState& state, const std::string& id) {
  state.console_link.write([&](ConsoleClient& link) {
    if (link.pending.erase(id) > 0) recount(state, link);
  });
}

}  // namespace

asio::awaitable<Result<nlohmann::json>> console_request(SharedState state, std::string method,
                                                        nlohmann::json params, std::uint64_t secs) {
  const std::string id = new_uuid_v4();
  auto slot = std::make_shared<CallSlot>(co_await asio::this_coro::executor);

  // Register the call and encode its frame under the link lock; the count is set to the calls really
  // waiting before the lock is let go, so it never runs ahead of or behind the map.
  std::optional<std::string> refusal;
  std::shared_ptr<LinkHandle> writer;
  std::shared_ptr<OutgoingFrame> frame;
  state->console_link.write([&](ConsoleClient& link) {
    if (!link.connected) {
      refusal = std::string(kNotConnected);
      return;
    }
    if (!link.link) {
      refusal = std::string(kSendChannelGone);
      return;
    }
    auto encoded = encode_wire_frame(WireFrame{WireRequest{id, method, std::move(params)}});
    if (!encoded) {
      refusal = encoded.error();
      return;
    }
    frame = std::make_shared<OutgoingFrame>(std::move(*encoded));
    writer = link.link;
    link.pending.emplace(id, CallSender(slot));
    recount(*state, link);
  });
  if (refusal) co_return fail(std::move(*refusal));

  if (!writer->enqueue(frame)) {
    forget_call(*state, id);
    co_return fail(std::string(kWriterChannelClosed));
  }
  writer.reset();
  // However the call ends, a frame the writer has not taken yet is never sent.
  struct Withdraw {
    OutgoingFrame& frame;
    ~Withdraw() { frame.withdraw(); }
  } withdraw{*frame};

  const auto now = std::chrono::steady_clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now);
  if (secs > static_cast<std::uint64_t>(room.count())) {
    // A deadline past the clock's range: no limit.
    auto [ec, reply] = co_await slot->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    co_return ec ? fail(std::string(kAgentDropped)) : outcome(std::move(reply));
  }
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           now + std::chrono::seconds(static_cast<std::int64_t>(secs)));
  // Whichever ends first, a reply that made it into the slot wins over the clock.
  auto [order, ec, reply, timer_ec] =
      co_await asio::experimental::make_parallel_group(slot->channel.async_receive(asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)timer_ec;
  if (!ec) co_return outcome(std::move(reply));

  // Time is up. A reply already in the slot still counts; otherwise the entry goes and the count follows.
  std::optional<Reply> arrived;
  state->console_link.write([&](ConsoleClient& link) {
    slot->channel.try_receive([&](boost::system::error_code e, Reply r) {
      if (!e) arrived = std::move(r);
    });
    if (arrived) return;
    if (link.pending.erase(id) > 0) recount(*state, link);
  });
  if (arrived) co_return outcome(std::move(*arrived));
  co_return fail("agent timed out (" + std::to_string(secs) + "s)");
}

void deliver_reply(AppState& state, const LinkHandle* which, const std::string& id,
                   std::optional<nlohmann::json> result, std::optional<std::string> error) {
  state.console_link.write([&](ConsoleClient& link) {
    if (!link.link || link.link.get() != which) return;
    auto it = link.pending.find(id);
    if (it == link.pending.end()) {
      recount(state, link);
      return;
    }
    CallSender sender = std::move(it->second);
    link.pending.erase(it);
    // The count is right before the caller can wake and look at it.
    recount(state, link);
    if (error)
      sender.send_error(std::move(*error));
    else
      sender.send_value(result ? std::move(*result) : nlohmann::json(nullptr));
  });
}

// ---- marking the link down ----

namespace {

void mark_down_locked(AppState& state, const AppHandle& app, ConsoleClient& link, const std::string& target,
                      const std::string& why) {
  link.connected = false;
  if (link.link) link.link->close();
  link.link.reset();
  // The waiting calls wake (dropped) only once the status says the link is down.
  const auto dropped = std::move(link.pending);
  link.pending.clear();
  state.console_link_status.write([&](ConsoleStatus& s) {
    s.connected = false;
    s.last_error = why;
    s.pending_requests = 0;
    if (app) {
      nlohmann::json payload = nlohmann::json::object();
      payload["connected"] = false;
      payload["target"] = target;
      payload["why"] = why;
      app->emit("console-status", payload);
    }
  });
}

}  // namespace

void mark_disconnected(AppState& state, const AppHandle& app, const std::string& target,
                       const std::string& why) {
  state.console_link.write([&](ConsoleClient& link) { mark_down_locked(state, app, link, target, why); });
}

void console_disconnect_link(AppState& state, const AppHandle& app) {
  state.console_link.write([&](ConsoleClient& link) {
    const std::string target = link.target;
    mark_down_locked(state, app, link, target, "user disconnect");
  });
}

void mark_link_disconnected(AppState& state, const AppHandle& app, const LinkHandle* which,
                            const std::string& target, const std::string& why) {
  state.console_link.write([&](ConsoleClient& link) {
    if (!link.link || link.link.get() != which) return;
    mark_down_locked(state, app, link, target, why);
  });
}

// ---- token and start-up ----

std::string percent_encode_token(std::string_view token) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(token.size());
  for (const char ch : token) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

asio::awaitable<void> console_auto_reconnect(AppHandle app, SharedState state) {
  co_await sleep_for(std::chrono::milliseconds(300));
  const bool named = state->config.read([](const Config& c) {
    return c.console_agent_port != 0 && !c.console_agent_addr.empty() && !c.console_pair_token.empty();
  });
  if (!named) co_return;
  auto r = co_await connect_to_agent(std::move(app), std::move(state));
  if (!r) {
    write_stderr_line("[console] auto-reconnect failed: " + r.error());
  }
}

}  // namespace brelqadin
