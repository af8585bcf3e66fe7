// Console link measurements (figures, never pass/fail): an agent server and a console in this process,
// linked over 127.0.0.1, the calls going through the real command dispatcher as the page's do.
//
//   bq_console_link_probe seq N        N remote_ping calls one after another: calls/s, p50 and p99
//   bq_console_link_probe burst N K    N remote_ping calls with K in flight at once: calls/s
//
// Every figure is one "name value" line on standard output.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/free_port.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "remote/agent_server.hpp"
#include "remote/console_client.hpp"

namespace {

using namespace brelqadin;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "0123456789ab";

struct Pair {
  SharedState agent;
  SharedState console;
  Dispatcher dispatcher;
};

Pair start_pair() {
  const auto port = bench::free_port_pair(22000);
  Config a;
  a.role = Role::agent;
  a.agent_listen_addr = "127.0.0.1";
  a.agent_listen_port = port;
  a.agent_pair_token = kToken;
  auto agent = std::make_shared<AppState>(a);
  std::promise<void> started;
  spawn_detached([](SharedState s, std::promise<void>& p) -> asio::awaitable<void> {
    co_await run_agent_server(s, nullptr);
    p.set_value();
  }(agent, started));
  started.get_future().get();
  if (!agent->agent_server_status.read([](const AgentServerStatus& s) { return s.listening; })) {
    std::fprintf(stderr, "agent did not start\n");
    std::exit(1);
  }

  Config c;
  c.console_agent_addr = "127.0.0.1";
  c.console_agent_port = port;
  c.console_pair_token = kToken;
  auto console = std::make_shared<AppState>(c);
  std::promise<bool> connected;
  spawn_detached([](SharedState s, std::promise<bool>& p) -> asio::awaitable<void> {
    auto r = co_await connect_to_agent(nullptr, s);
    if (!r) std::fprintf(stderr, "connect failed: %s\n", r.error().c_str());
    p.set_value(r.has_value());
  }(console, connected));
  if (!connected.get_future().get()) std::exit(1);
  return Pair{agent, console, Dispatcher(console, nullptr)};
}

// One remote_ping through the dispatcher; `done` gets whether it answered "pong".
void call_ping(const Dispatcher& d, std::function<void(bool)> done) {
  PageCall call;
  call.command = "remote_ping";
  call.payload = "{}";
  call.reply = [done = std::move(done)](Answer a) { done(a.ok && a.text == "\"pong\""); };
  d.invoke(std::move(call));
}

double percentile(std::vector<double>& v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

int seq(int n) {
  auto pair = start_pair();
  std::vector<double> us;
  us.reserve(n);
  int failed = 0;
  // A short warm-up outside the figures.
  for (int i = 0; i < n / 10 + 1; ++i) {
    std::promise<bool> p;
    call_ping(pair.dispatcher, [&p](bool ok) { p.set_value(ok); });
    p.get_future().get();
  }
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    std::promise<bool> p;
    const auto t0 = Clock::now();
    call_ping(pair.dispatcher, [&p](bool ok) { p.set_value(ok); });
    if (!p.get_future().get()) ++failed;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("console_ping_seq_per_s %.0f\n", n / secs);
  std::printf("console_ping_p50_us %.1f\n", percentile(us, 0.50));
  std::printf("console_ping_p99_us %.1f\n", percentile(us, 0.99));
  std::printf("console_ping_failed %d\n", failed);
  const auto pending = pair.console->console_link_status.copy().pending_requests;
  std::printf("console_pending_after %u\n", pending);
  return 0;
}

int burst(int n, int k) {
  auto pair = start_pair();
  std::mutex m;
  std::condition_variable cv;
  int in_flight = 0, done = 0, failed = 0;
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return in_flight < k; });
    ++in_flight;
    lock.unlock();
    call_ping(pair.dispatcher, [&](bool ok) {
      std::lock_guard l(m);
      --in_flight;
      ++done;
      if (!ok) ++failed;
      cv.notify_all();
    });
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done == n; });
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("console_ping_burst_%d_per_s %.0f\n", k, n / secs);
  std::printf("console_ping_burst_failed %d\n", failed);
  std::printf("console_pending_after %u\n", pair.console->console_link_status.copy().pending_requests);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "seq" && argc > 2) return seq(std::atoi(argv[2]));
  if (mode == "burst" && argc > 3) return burst(std::atoi(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr, "usage: bq_console_link_probe seq N | burst N K\n");
  return 2;
}
