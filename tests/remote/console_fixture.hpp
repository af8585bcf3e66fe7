#pragma once
// An in-process console for the link's tests: its own shared state and a sink that records events, with
// calls run on the real runtime.

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_state.hpp"
#include "core/events.hpp"
#include "core/runtime.hpp"
#include "remote/console_client.hpp"

namespace brelqadin::testing {

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override {
    std::unique_lock lock(mutex_);
    if (held_ && name == *held_) {
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
      --waiting_;
    }
    events_.emplace_back(std::string(name), payload);
  }
  // From now on an event of that name waits in emit until release().
  void hold(std::string name) {
    std::lock_guard lock(mutex_);
    held_ = std::move(name);
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_.reset();
    changed_.notify_all();
  }
  // An emit is waiting.
  bool holding() const {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<nlohmann::json> named(std::string_view name) const {
    std::vector<nlohmann::json> out;
    for (auto& [n, p] : events())
      if (n == name) out.push_back(p);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> held_;
  int waiting_ = 0;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// Runs a task on the shared runtime and waits for its value.
template <class T>
T on_runtime(boost::asio::awaitable<T> task) {
  std::promise<T> done;
  auto f = done.get_future();
  spawn_detached([](boost::asio::awaitable<T> t, std::promise<T>& p) -> boost::asio::awaitable<void> {
    p.set_value(co_await std::move(t));
  }(std::move(task), done));
  return f.get();
}

struct Console {
  explicit Console(std::string addr, std::uint16_t port, std::string token = "tok")
      : state(std::make_shared<AppState>(config(std::move(addr), port, std::move(token)))),
        sink(std::make_shared<RecordingSink>()) {}
  ~Console() { console_disconnect_link(*state, nullptr); }

  static Config config(std::string addr, std::uint16_t port, std::string token) {
    Config c;
    c.console_agent_addr = std::move(addr);
    c.console_agent_port = port;
    c.console_pair_token = std::move(token);
    return c;
  }

  Result<ConsoleStatus> connect() { return on_runtime(connect_to_agent(sink, state, options)); }
  Result<nlohmann::json> request(std::string method, nlohmann::json params = nlohmann::json::object(),
                                 std::uint64_t secs = 20) {
    return on_runtime(console_request(state, std::move(method), std::move(params), secs));
  }
  // Starts a call and hands back its future answer.
  std::shared_future<Result<nlohmann::json>> start(std::string method, nlohmann::json params,
                                                   std::uint64_t secs) {
    auto p = std::make_shared<std::promise<Result<nlohmann::json>>>();
    std::shared_future<Result<nlohmann::json>> f = p->get_future().share();
    spawn_detached(
        [](SharedState s, std::string m, nlohmann::json a, std::uint64_t t,
           std::shared_ptr<std::promise<Result<nlohmann::json>>> p) -> boost::asio::awaitable<void> {
          p->set_value(co_await console_request(std::move(s), std::move(m), std::move(a), t));
        }(state, std::move(method), std::move(params), secs, p));
    return f;
  }
  ConsoleStatus status() const { return state->console_link_status.copy(); }
  std::size_t pending_entries() const {
    return state->console_link.read([](const ConsoleClient& c) { return c.pending.size(); });
  }

  SharedState state;
  std::shared_ptr<RecordingSink> sink;
  ConsoleLinkOptions options;  // for the connects to come
};

// Holds every worker thread of the runtime until it goes out of scope: meanwhile nothing queued on the
// runtime runs, so completions that become due pile up and then run together.
class HeldWorkers {
 public:
  HeldWorkers() {
    const unsigned n = runtime_threads();
    for (unsigned i = 0; i < n; ++i)
      boost::asio::post(runtime(), [this] {
        std::unique_lock lock(mutex_);
        ++holding_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        ++done_;
        changed_.notify_all();
      });
    std::unique_lock lock(mutex_);
    all_ = changed_.wait_for(lock, std::chrono::seconds(60), [&] { return holding_ == n; });
  }
  ~HeldWorkers() {
    std::unique_lock lock(mutex_);
    released_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return done_ == runtime_threads(); });
  }
  HeldWorkers(const HeldWorkers&) = delete;
  HeldWorkers& operator=(const HeldWorkers&) = delete;
  // Every worker is held.
  bool all() const { return all_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned holding_ = 0;
  unsigned done_ = 0;
  bool released_ = false;
  bool all_ = false;
};

// Polls `pred` for up to 10 s.
template <class F>
bool eventually(F&& pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace brelqadin::testing
