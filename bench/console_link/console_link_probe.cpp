// Console link measurements (figures, never pass/fail).
//
//   bq_console_link_probe compare DRIVE ROUNDS N
//       An agent and a console, each a bq_drive process (DRIVE is its path), linked over 127.0.0.1. Each
//       round measures, in alternating order: the agent's `ping` sent directly over a bare WebSocket,
//       `remote_ping` through the console's command pipe, and the pipe alone (`app_version`); one call at
//       a time (N calls: calls/s, p50, p99) and with 64 and 1,000 in flight (N calls: calls/s). Figures are
//       the median of the rounds; the derived ones are worked out per round, then the median taken.
//   bq_console_link_probe remote DRIVE N K [COMMAND]
//       Only remote_ping (or COMMAND) through the console's pipe, K in flight, with context switches per
//       call and CPU time per call of the console and of the agent; the process ids go to standard error,
//       for a profiler.
//   bq_console_link_probe direct DRIVE N K
//       Only the agent's `ping` over a bare WebSocket, K in flight, with the agent's CPU time per call; the
//       reference the console is measured against, alone, for a profiler.
//   bq_console_link_probe stations DRIVE N [IDLE]
//       The agent holds 100,000 stations; the console lists them N times through its pipe, one list at a
//       time. The resident memory of the console and of the agent before, after the first list, after N,
//       and after IDLE more seconds without a call (default 30).
//   bq_console_link_probe seq N        in this process, no pipe: N remote_ping calls one after another
//   bq_console_link_probe burst N K    in this process, no pipe: N remote_ping calls, K in flight at once
//
// Every figure is one "name value" line on standard output.

#include <algorithm>
#include <atomic>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/free_port.hpp"
#include "console_link/drive_pipe.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "json/writer.hpp"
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
  call.reply = [done = std::move(done)](const Answer& a) { done(a.ok && a.text == R"("pong")"); };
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

// ---- side by side: the agent and the console as bq_drive processes ----

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The frame the console sends for remote_ping, a UUID id included, so both paths carry the same bytes.
const std::string kPingFrame = R"({"id":"6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab","method":"ping","params":{}})";

// The agent's ping over a bare WebSocket connection of its own, as any client would send it.
class DirectPing {
 public:
  explicit DirectPing(std::uint16_t port) : ws_(io_) {
    ws_.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), std::string("/?token=") + kToken);
    ws_.text(true);
  }
  void send() { ws_.write(asio::buffer(kPingFrame)); }
  bool receive() {
    ws_.read(buffer_);
    const auto d = buffer_.cdata();
    const bool ok =
        std::string_view(static_cast<const char*>(d.data()), d.size()).find(R"("result":"pong")") !=
        std::string_view::npos;
    buffer_.consume(buffer_.size());
    return ok;
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
};

// One command through the console's command pipe; an answer is good when it starts with `expect`.
class PipeCall {
 public:
  PipeCall(bench::DrivePipe& drive, std::string line, std::string expect)
      : drive_(drive), line_(std::move(line) + "\n"), expect_(std::move(expect)) {}
  void send() { drive_.send(line_); }
  bool receive() { return drive_.line().starts_with(expect_); }

 private:
  bench::DrivePipe& drive_;
  std::string line_;
  std::string expect_;
};

struct Sample {
  double per_s = 0;
  double p50_us = 0;
  double p99_us = 0;
  int failed = 0;
};

template <class C>
Sample one_at_a_time(C& c, int n) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(n));
  Sample s;
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    c.send();
    if (!c.receive()) ++s.failed;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  s.per_s = n / std::chrono::duration<double>(Clock::now() - start).count();
  s.p50_us = percentile(us, 0.50);
  s.p99_us = percentile(us, 0.99);
  return s;
}

// n calls, k in flight: k sent at once, then one more for each answer.
template <class C>
Sample in_flight(C& c, int n, int k) {
  Sample s;
  const auto start = Clock::now();
  int sent = 0;
  for (; sent < std::min(k, n); ++sent) c.send();
  for (int done = 0; done < n; ++done) {
    if (!c.receive()) ++s.failed;
    if (sent < n) {
      c.send();
      ++sent;
    }
  }
  s.per_s = n / std::chrono::duration<double>(Clock::now() - start).count();
  return s;
}

std::string drive_err_path() { return "/tmp/bq_console_link_drive." + std::to_string(::getpid()) + ".log"; }

Config agent_config(std::uint16_t port) {
  Config a;
  a.role = Role::agent;
  a.agent_listen_addr = "127.0.0.1";
  a.agent_listen_port = port;
  a.agent_pair_token = kToken;
  a.console_agent_addr = "127.0.0.1";
  return a;
}

Config console_config(std::uint16_t port) {
  Config c;
  c.role = Role::console;
  c.console_agent_addr = "127.0.0.1";
  c.console_agent_port = port;
  c.console_pair_token = kToken;
  return c;
}

// Reads event lines until one holds `text` (the agent listening, the console's start-up connect done).
void wait_for_event(bench::DrivePipe& d, const char* text) {
  for (;;) {
    const std::string l = d.line(true);
    if (l.starts_with("{\"event\":") && l.find(text) != std::string::npos) return;
  }
}

double median(std::vector<double> v) { return v.empty() ? 0 : percentile(v, 0.50); }

// The agent and the console; the console's pipe takes calls at once (--concurrent) and connects by itself
// at start-up. The process ids go to standard error, for a profiler.
struct DrivePair {
  explicit DrivePair(const std::string& drive)
      : port(bench::free_port_pair(23000)),
        agent(drive, {}, json::to_text(agent_config(port), true), drive_err_path()) {
    wait_for_event(agent, R"("listening":true)");
    console.emplace(drive, std::vector<std::string>{"--concurrent"},
                    json::to_text(console_config(port), true), drive_err_path());
    wait_for_event(*console, R"("connected":true)");
    std::fprintf(stderr, "agent pid %d, console pid %d\n", agent.pid(), console->pid());
  }

  std::uint16_t port;
  bench::DrivePipe agent;
  std::optional<bench::DrivePipe> console;
};

int compare(const std::string& drive, int rounds, int n) {
  DrivePair pair(drive);
  DirectPing direct(pair.port);
  PipeCall remote(*pair.console, R"({"cmd":"remote_ping"})", R"({"ok":"pong"})");
  PipeCall floor(*pair.console, R"({"cmd":"app_version"})", R"({"ok":)");

  one_at_a_time(direct, n / 10 + 1);  // warm-up, outside the figures
  one_at_a_time(remote, n / 10 + 1);
  one_at_a_time(floor, n / 10 + 1);

  std::map<std::string, std::vector<double>> fig;
  int failed = 0;
  const auto keep = [&](const std::string& name, const Sample& s, bool latency) {
    fig[name + "_per_s"].push_back(s.per_s);
    if (latency) {
      fig[name + "_p50_us"].push_back(s.p50_us);
      fig[name + "_p99_us"].push_back(s.p99_us);
    }
    failed += s.failed;
  };
  for (int r = 0; r < rounds; ++r) {
    // Each round starts with the other side, so drift in the machine's load falls on both alike.
    const bool direct_first = r % 2 == 0;
    Sample d1, r1, f1, d64, r64, f64, d1000, r1000, f1000;
    if (direct_first) {
      d1 = one_at_a_time(direct, n), r1 = one_at_a_time(remote, n), f1 = one_at_a_time(floor, n);
      d64 = in_flight(direct, n, 64), r64 = in_flight(remote, n, 64), f64 = in_flight(floor, n, 64);
      d1000 = in_flight(direct, n, 1000), r1000 = in_flight(remote, n, 1000),
      f1000 = in_flight(floor, n, 1000);
    } else {
      f1 = one_at_a_time(floor, n), r1 = one_at_a_time(remote, n), d1 = one_at_a_time(direct, n);
      f64 = in_flight(floor, n, 64), r64 = in_flight(remote, n, 64), d64 = in_flight(direct, n, 64);
      f1000 = in_flight(floor, n, 1000), r1000 = in_flight(remote, n, 1000),
      d1000 = in_flight(direct, n, 1000);
    }
    keep("direct_ping_seq", d1, true);
    keep("remote_ping_seq", r1, true);
    keep("pipe_floor_seq", f1, true);
    keep("direct_ping_64", d64, false);
    keep("remote_ping_64", r64, false);
    keep("pipe_floor_64", f64, false);
    keep("pipe_floor_1000", f1000, false);
    keep("direct_ping_1000", d1000, false);
    keep("remote_ping_1000", r1000, false);
    fig["console_extra_p50_us"].push_back(r1.p50_us - (d1.p50_us + f1.p50_us));
    fig["ratio_seq"].push_back(r1.per_s / d1.per_s);
    fig["ratio_64"].push_back(r64.per_s / d64.per_s);
    fig["ratio_1000"].push_back(r1000.per_s / d1000.per_s);
  }
  std::printf("rounds %d\n", rounds);
  for (const auto& [name, values] : fig) {
    const int digits = name.starts_with("ratio") ? 2 : name.ends_with("_per_s") ? 0 : 1;
    std::printf("%s %.*f\n", name.c_str(), digits, median(values));
  }
  std::printf("failed_calls %d\n", failed);
  std::fflush(stdout);
  std::remove(drive_err_path().c_str());
  return 0;
}

// Context switches of all threads of a process so far (voluntary: a thread went to sleep waiting).
std::pair<long, long> context_switches(pid_t pid) {
  long voluntary = 0, forced = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) voluntary += std::stol(line.substr(24));
      if (line.starts_with("nonvoluntary_ctxt_switches:")) forced += std::stol(line.substr(27));
    }
  }
  return {voluntary, forced};
}

// CPU time used so far by all threads of a process, in microseconds.
double cpu_us(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold spaces): state is field 3, utime 14 and stime 15.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Only one command (remote_ping unless `command` says otherwise) through the console's pipe, k in
// flight (1: one at a time), with the context switches per call of each process; for a profiler.
int remote_only(const std::string& drive, int n, int k, const std::string& command) {
  DrivePair pair(drive);
  const bool ping = command == "remote_ping";
  PipeCall remote(*pair.console, R"({"cmd":")" + command + R"("})", ping ? R"({"ok":"pong"})" : R"({"ok":)");
  one_at_a_time(remote, n / 10 + 1);
  const auto console_before = context_switches(pair.console->pid());
  const auto agent_before = context_switches(pair.agent.pid());
  const double console_cpu = cpu_us(pair.console->pid()), agent_cpu = cpu_us(pair.agent.pid());
  const Sample s = k <= 1 ? one_at_a_time(remote, n) : in_flight(remote, n, k);
  const auto console_after = context_switches(pair.console->pid());
  const auto agent_after = context_switches(pair.agent.pid());
  std::printf("console_cpu_us_per_call %.1f\nagent_cpu_us_per_call %.1f\n",
              (cpu_us(pair.console->pid()) - console_cpu) / n, (cpu_us(pair.agent.pid()) - agent_cpu) / n);
  std::printf("%s_%d_per_s %.0f\n%s_p50_us %.1f\nfailed_calls %d\n", command.c_str(), k, s.per_s,
              command.c_str(), s.p50_us, s.failed);
  const auto per_call = [n](long after, long before) { return static_cast<double>(after - before) / n; };
  std::printf("console_voluntary_switches_per_call %.2f\nconsole_forced_switches_per_call %.2f\n",
              per_call(console_after.first, console_before.first),
              per_call(console_after.second, console_before.second));
  std::printf("agent_voluntary_switches_per_call %.2f\nagent_forced_switches_per_call %.2f\n",
              per_call(agent_after.first, agent_before.first),
              per_call(agent_after.second, agent_before.second));
  std::fflush(stdout);
  std::remove(drive_err_path().c_str());
  return 0;
}

// Only the direct ping, k in flight (1: one at a time), with the agent's CPU time per call.
int direct_only(const std::string& drive, int n, int k) {
  DrivePair pair(drive);
  DirectPing direct(pair.port);
  one_at_a_time(direct, n / 10 + 1);
  const double agent_cpu = cpu_us(pair.agent.pid());
  const Sample s = k <= 1 ? one_at_a_time(direct, n) : in_flight(direct, n, k);
  std::printf("agent_cpu_us_per_call %.1f\ndirect_%d_per_s %.0f\n",
              (cpu_us(pair.agent.pid()) - agent_cpu) / n, k, s.per_s);
  std::fflush(stdout);
  std::remove(drive_err_path().c_str());
  return 0;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return -1;
}

int stations(const std::string& drive, int n, int idle_secs) {
  DrivePair pair(drive);
  const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  const auto both = [&](const char* when) {
    std::printf("console_rss_%s_mib %.0f\nagent_rss_%s_mib %.0f\n", when, mib(rss_kib(pair.console->pid())),
                when, mib(rss_kib(pair.agent.pid())));
  };
  pair.agent.send(R"({"cmd":"stations_create_batch","args":{"req":{"radio_iface":"wlan0","count":100000,)"
                  R"("ssid":"rig-ssid"}}})"
                  "\n");
  if (!pair.agent.line().starts_with(R"({"ok":[)")) {
    std::fprintf(stderr, "stations_create_batch failed\n");
    return 1;
  }
  both("before");
  for (int i = 1; i <= n; ++i) {
    const auto t0 = Clock::now();
    pair.console->send("{\"cmd\":\"remote_stations_list\"}\n");
    const std::string answer = pair.console->line();
    if (!answer.starts_with(R"({"ok":[)")) {
      std::fprintf(stderr, "list %d failed: %.200s\n", i, answer.c_str());
      return 1;
    }
    if (i == 1) {
      std::printf("list_s %.2f\n", std::chrono::duration<double>(Clock::now() - t0).count());
      both("first");
    }
  }
  std::printf("lists %d\n", n);
  both("last");
  std::this_thread::sleep_for(std::chrono::seconds(idle_secs));
  std::printf("idle_s %d\n", idle_secs);
  both("idle");
  std::fflush(stdout);
  std::remove(drive_err_path().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "seq" && argc > 2) return seq(std::atoi(argv[2]));
  if (mode == "burst" && argc > 3) return burst(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "compare" && argc > 4) return compare(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "remote" && argc > 4)
    return remote_only(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argc > 5 ? argv[5] : "remote_ping");
  if (mode == "direct" && argc > 4) return direct_only(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "stations" && argc > 3)
    return stations(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 30);
  std::fprintf(stderr,
               "usage: bq_console_link_probe seq N | burst N K | compare DRIVE ROUNDS N | remote DRIVE N K | "
               "direct DRIVE N K | stations DRIVE N [IDLE]\n");
  return 2;
}
