// Calls over the console's link: reply slots, the pending map and its count, marking the link down.

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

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
  enum class Kind { value, error, dropped, timed_out } kind = Kind::dropped;
  nlohmann::json value;
  std::string error;
};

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

// One call's reply, taken once: the first of reply, drop and time-out wins. The waiting call resumes
// through its own executor; `at_once` lets it run in the completing thread when that thread already runs
// on the call's executor (the link's reader, say), which saves a hand-over between threads per call.
// A completion made while console_link is held is never run at once: the call might take the lock.
struct CallSlot {
  // The waiting call's completion, whatever its type.
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume(Reply r, bool at_once) = 0;
  };
  template <typename Handler>
  struct WaiterOf final : Waiter {
    explicit WaiterOf(Handler h) : handler(std::move(h)) {}
    void resume(Reply r, bool at_once) override {
      const auto ex = asio::get_associated_executor(handler, runtime_executor());
      auto run = [h = std::move(handler), r = std::move(r)]() mutable { std::move(h)(std::move(r)); };
      if (at_once)
        asio::dispatch(ex, std::move(run));
      else
        asio::post(ex, std::move(run));
    }
    Handler handler;
  };

  void complete(Reply r, bool at_once) {
    std::unique_lock lock(m);
    if (done) return;
    done = true;
    if (!waiter) {
      early = std::move(r);
      return;
    }
    auto w = std::move(waiter);
    lock.unlock();
    w->resume(std::move(r), at_once);
  }

  // Waits for the reply (or the drop, or the time-out).
  auto wait() {
    return asio::async_initiate<decltype(asio::use_awaitable), void(Reply)>(
        [this](auto handler) {
          auto w = std::make_unique<WaiterOf<decltype(handler)>>(std::move(handler));
          std::unique_lock lock(m);
          if (early) {
            Reply r = std::move(*early);
            early.reset();
            lock.unlock();
            // Never resumed from inside its own suspension.
            w->resume(std::move(r), false);
            return;
          }
          waiter = std::move(w);
        },
        asio::use_awaitable);
  }

  std::mutex m;
  bool done = false;
  std::optional<Reply> early;  // came before the call waited
  std::unique_ptr<Waiter> waiter;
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
  slot_->complete(Reply{}, false);
  slot_.reset();
}

void CallSender::send_value(nlohmann::json value) {
  if (!slot_) return;
  Reply r;
  r.kind = Reply::Kind::value;
  r.value = std::move(value);
  slot_->complete(std::move(r), true);
  slot_.reset();
}

void CallSender::send_error(std::string text) {
  if (!slot_) return;
  Reply r;
  r.kind = Reply::Kind::error;
  r.error = std::move(text);
  slot_->complete(std::move(r), true);
  slot_.reset();
}

void CallSender::time_out() {
  if (!slot_) return;
  Reply r;
  r.kind = Reply::Kind::timed_out;
  slot_->complete(std::move(r), true);
  slot_.reset();
}

// ---- calls ----

namespace {

Result<nlohmann::json> outcome(Reply r, std::uint64_t secs) {
  switch (r.kind) {
    case Reply::Kind::value:
      return std::move(r.value);
    case Reply::Kind::error:
      return fail(std::move(r.error));
    case Reply::Kind::timed_out:
      return fail("agent timed out (" + std::to_string(secs) + "s)");
    case Reply::Kind::dropped:
      break;
  }
  return fail(std::string(kAgentDropped));
}

// Takes a call out of the pending map with its deadline; its sender is handed back. With console_link held.
CallSender take_call(ConsoleClient& link, std::map<std::string, PendingCall>::iterator it) {
  if (it->second.deadline != link.deadlines.end()) link.deadlines.erase(it->second.deadline);
  CallSender sender = std::move(it->second.sender);
  link.pending.erase(it);
  return sender;
}

// Takes the call's entry out of the pending map, if still there, and recounts.
void forget_call(AppState& state, const std::string& id) {
  state.console_link.write([&](ConsoleClient& link) {
    const auto it = link.pending.find(id);
    if (it == link.pending.end()) return;
    take_call(link, it);
    recount(state, link);
  });
}

}  // namespace

asio::awaitable<Result<nlohmann::json>> console_request(SharedState state, std::string method,
                                                        nlohmann::json params, std::uint64_t secs) {
  const std::string id = new_uuid_v4();
  auto slot = std::make_shared<CallSlot>();

  // A deadline past the clock's range means no limit.
  using SteadyClock = std::chrono::steady_clock;
  const auto now = SteadyClock::now();
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::time_point::max() - now);
  std::optional<SteadyClock::time_point> deadline;
  if (secs <= static_cast<std::uint64_t>(room.count()))
    deadline = now + std::chrono::seconds(static_cast<std::int64_t>(secs));

  // Register the call and encode its frame under the link lock; the count is set to the calls really
  // waiting before the lock is let go, so it never runs ahead of or behind the map.
  std::optional<std::string> refusal;
  std::shared_ptr<LinkHandle> writer;
  std::shared_ptr<OutgoingFrame> frame;
  bool wake = false;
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
    auto when = link.deadlines.end();
    if (deadline) {
      when = link.deadlines.emplace(*deadline, id);
      // The link's timer is woken only when this call is due before the time it was last asked for.
      if (!link.wake_asked || *deadline < *link.wake_asked) {
        link.wake_asked = *deadline;
        wake = true;
      }
    }
    link.pending.emplace(id, PendingCall{CallSender(slot), when});
    recount(*state, link);
  });
  if (refusal) co_return fail(std::move(*refusal));

  if (!writer->enqueue(frame)) {
    forget_call(*state, id);
    co_return fail(std::string(kWriterChannelClosed));
  }
  if (wake) writer->wake_at(*deadline);
  writer.reset();
  // However the call ends, a frame the writer has not taken yet is never sent.
  struct Withdraw {
    OutgoingFrame& frame;
    ~Withdraw() { frame.withdraw(); }
  } withdraw{*frame};

  co_return outcome(co_await slot->wait(), secs);
}

void deliver_reply(AppState& state, const LinkHandle* which, const std::string& id,
                   std::optional<nlohmann::json> result, std::optional<std::string> error) {
  std::optional<CallSender> sender;
  state.console_link.write([&](ConsoleClient& link) {
    if (!link.link || link.link.get() != which) return;
    auto it = link.pending.find(id);
    if (it != link.pending.end()) sender = take_call(link, it);
    // The count is right before the caller can wake and look at it.
    recount(state, link);
  });
  // Outside the lock: the call may resume right here.
  if (!sender) return;
  if (error)
    sender->send_error(std::move(*error));
  else
    sender->send_value(result ? std::move(*result) : nlohmann::json(nullptr));
}

bool call_waits(AppState& state, const LinkHandle* which, const std::string& id) {
  return state.console_link.read([&](const ConsoleClient& link) {
    return link.link && link.link.get() == which && link.pending.contains(id);
  });
}

std::optional<std::chrono::steady_clock::time_point> expire_due_calls(AppState& state,
                                                                      const LinkHandle* which) {
  std::vector<CallSender> due;
  std::optional<std::chrono::steady_clock::time_point> next;
  const auto now = std::chrono::steady_clock::now();
  state.console_link.write([&](ConsoleClient& link) {
    if (!link.link || link.link.get() != which) return;
    while (!link.deadlines.empty() && link.deadlines.begin()->first <= now) {
      const auto it = link.pending.find(link.deadlines.begin()->second);
      if (it == link.pending.end()) {
        link.deadlines.erase(link.deadlines.begin());
        continue;
      }
      due.push_back(take_call(link, it));
    }
    if (!due.empty()) recount(state, link);
    if (!link.deadlines.empty()) next = link.deadlines.begin()->first;
    link.wake_asked = next;
  });
  for (auto& sender : due) sender.time_out();
  return next;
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
  link.deadlines.clear();
  link.wake_asked.reset();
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
