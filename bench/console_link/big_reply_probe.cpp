// What a hostile agent's biggest reply costs the console (figures, never pass/fail).
//
//   bq_big_reply_probe [BYTES] [SECS] [SHAPE]
//
// A stand-in agent in a child process answers the method "big" with one reply of BYTES bytes (default
// just under the console's limit) whose result is an array of SHAPE values ("0", "[]", "{}", "\"\"" or
// "stations": a list of 100,000 stations), and never answers anything else. The console, in this
// process:
//   - calls "big" alone: the reply's read time and the console's CPU time for it, whether the call got
//     the value, and how far the console's peak resident memory rose over what it held before;
//   - then calls "hold" with a time-out of SECS seconds (default 5) while calling "big" again and again
//     beside it: how late the time-out fired after its deadline.
//
//   bq_big_reply_probe repeat COUNT SHAPE [reply|event] [IDLE]
//
// The same stand-in agent answers COUNT calls one after another, each with one reply (or one event sent
// just before its reply) whose result is an array of SHAPE values. SHAPE "cap:ITEM" is exactly as many ITEMs
// as make the message hold the most values the console takes. The console's resident memory after the
// first, its peak rise for it, after COUNT, and after IDLE more seconds without a call (default 30).
// Every figure is one "name value" line on standard output.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "common/station_list.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "remote/console_client.hpp"
#include "remote/wire_frame.hpp"
#include "rig/station.hpp"

namespace {

using namespace brelqadin;
using Clock = std::chrono::steady_clock;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The result text of a reply of about `bytes` bytes in all.
std::string big_result(std::size_t bytes, const std::string& shape) {
  if (shape == "stations") {
    return bench::largest_station_list_text();
  }
  if (shape.starts_with("cap:")) {
    // The envelope object, its id (or event name) and the array are values too.
    const std::string item = shape.substr(4);
    std::string out = "[";
    for (std::size_t i = 0; i + 3 < kConsoleReplyMaxValues; ++i) {
      out += item;
      out += ',';
    }
    out.back() = ']';
    return out;
  }
  const std::string item = shape.empty() ? "0" : shape;
  std::string out = "[";
  // {"id":"<36>","result":[...]}: 55 bytes around the array's items.
  const std::size_t room = bytes > 64 ? bytes - 57 : 1;
  while (out.size() + item.size() + 1 <= room) {
    out += item;
    out += ',';
  }
  out.back() = ']';
  return out;
}

// The stand-in agent: one connection, requests read one by one, "big" answered with the big reply.
[[noreturn]] void serve(int port_pipe, std::size_t bytes, const std::string& shape) {
  const std::string result = big_result(bytes, shape);
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  const std::uint16_t port = acceptor.local_endpoint().port();
  if (::write(port_pipe, &port, sizeof port) != sizeof port) std::_Exit(1);
  ::close(port_pipe);
  websocket::stream<tcp::socket> ws(acceptor.accept());
  ws.next_layer().set_option(tcp::no_delay(true));
  ws.accept();
  ws.text(true);
  beast::flat_buffer buffer;
  for (;;) {
    boost::system::error_code ec;
    ws.read(buffer, ec);
    if (ec) std::_Exit(0);
    auto frame = decode_wire_frame(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    if (!frame || !std::holds_alternative<WireRequest>(*frame)) continue;
    const auto& r = std::get<WireRequest>(*frame);
    if (r.method == "bigevent") {
      const std::string event = R"({"event":"big","data":)" + result + "}";
      ws.write(asio::buffer(event), ec);
      if (ec) std::_Exit(0);
      const std::string done = R"({"id":")" + r.id + R"(","result":null})";
      ws.write(asio::buffer(done), ec);
      if (ec) std::_Exit(0);
      continue;
    }
    if (r.method != "big") continue;
    const std::string text = R"({"id":")" + r.id + R"(","result":)" + result + "}";
    ws.write(asio::buffer(text), ec);
    if (ec) std::_Exit(0);
  }
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return -1;
}

double cpu_secs(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

template <class T>
T on_runtime(asio::awaitable<T> task) {
  std::promise<T> done;
  auto f = done.get_future();
  spawn_detached([](asio::awaitable<T> t, std::promise<T>& p) -> asio::awaitable<void> {
    p.set_value(co_await std::move(t));
  }(std::move(task), done));
  return f.get();
}

// The events' values are dropped as they come, as by a page that shows nothing of them.
struct DropEvents final : EventSink {
  void emit(std::string_view, const nlohmann::json&) override {}
};

pid_t start_agent(std::size_t bytes, const std::string& shape, std::uint16_t& port) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    serve(fds[1], bytes, shape);
  }
  ::close(fds[1]);
  if (::read(fds[0], &port, sizeof port) != sizeof port) std::exit(1);
  ::close(fds[0]);
  return child;
}

SharedState connected_console(std::uint16_t port, AppHandle app) {
  Config c;
  c.console_agent_addr = "127.0.0.1";
  c.console_agent_port = port;
  c.console_pair_token = "tok";
  auto state = std::make_shared<AppState>(c);
  auto connected = on_runtime(connect_to_agent(std::move(app), state));
  if (!connected) {
    std::fprintf(stderr, "connect failed: %s\n", connected.error().c_str());
    std::exit(1);
  }
  return state;
}

int repeat(int count, const std::string& shape, bool as_event, int idle_secs) {
  std::uint16_t port = 0;
  const pid_t child = start_agent(0, shape, port);
  auto state = connected_console(port, std::make_shared<DropEvents>());
  const std::string method = as_event ? "bigevent" : "big";
  const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::printf("as %s\n", as_event ? "event" : "reply");
  std::printf("rss_before_mib %.0f\n", mib(status_kib("VmRSS:")));
  std::ofstream("/proc/self/clear_refs") << "5";
  const long base_kib = status_kib("VmRSS:");
  for (int i = 1; i <= count; ++i) {
    auto r = on_runtime(console_request(state, method, nlohmann::json::object(), 600));
    if (!r) {
      std::fprintf(stderr, "call %d failed: %s\n", i, r.error().c_str());
      return 1;
    }
    if (i == 1) {
      if (!as_event) std::printf("reply_values %zu\n", r->size());
      r = Result<nlohmann::json>(nullptr);
      std::printf("first_peak_rise_mib %.0f\n", mib(status_kib("VmHWM:") - base_kib));
      std::printf("rss_first_mib %.0f\n", mib(status_kib("VmRSS:")));
    }
  }
  std::printf("calls %d\nrss_last_mib %.0f\npeak_mib %.0f\n", count, mib(status_kib("VmRSS:")),
              mib(status_kib("VmHWM:")));
  std::this_thread::sleep_for(std::chrono::seconds(idle_secs));
  std::printf("idle_s %d\nrss_idle_mib %.0f\n", idle_secs, mib(status_kib("VmRSS:")));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "repeat")
    return repeat(std::atoi(argv[2]), argv[3], argc > 4 && std::string(argv[4]) == "event",
                  argc > 5 ? std::atoi(argv[5]) : 30);
  const std::size_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kConsoleReplyMax - 64;
  const int secs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string shape = argc > 3 ? argv[3] : "0";

  int fds[2];
  if (::pipe(fds) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    serve(fds[1], bytes, shape);
  }
  ::close(fds[1]);
  std::uint16_t port = 0;
  if (::read(fds[0], &port, sizeof port) != sizeof port) return 1;

  Config c;
  c.console_agent_addr = "127.0.0.1";
  c.console_agent_port = port;
  c.console_pair_token = "tok";
  auto state = std::make_shared<AppState>(c);
  auto connected = on_runtime(connect_to_agent(nullptr, state));
  if (!connected) {
    std::fprintf(stderr, "connect failed: %s\n", connected.error().c_str());
    return 1;
  }

  // The peak is reset to what is held now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long base_kib = status_kib("VmRSS:");
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto t0 = Clock::now();
  auto r = on_runtime(console_request(state, "big", nlohmann::json::object(), 600));
  const double read_s = std::chrono::duration<double>(Clock::now() - t0).count();
  getrusage(RUSAGE_SELF, &after);
  const long peak_kib = status_kib("VmHWM:");
  std::printf("reply_bytes %zu\n", bytes);
  std::printf("reply_ok %d\n", r.has_value() ? 1 : 0);
  if (r)
    std::printf("reply_values %zu\n", r->size());
  else
    std::printf("reply_error %s\n", r.error().c_str());
  r = Result<nlohmann::json>(nullptr);
  std::printf("read_wall_s %.2f\n", read_s);
  std::printf("read_cpu_user_s %.2f\n", cpu_secs(after.ru_utime) - cpu_secs(before.ru_utime));
  std::printf("read_cpu_sys_s %.2f\n", cpu_secs(after.ru_stime) - cpu_secs(before.ru_stime));
  std::printf("console_peak_rise_mib %.0f\n", static_cast<double>(peak_kib - base_kib) / 1024.0);

  // A call that is never answered, beside big replies one after another.
  std::promise<Result<nlohmann::json>> held;
  auto held_done = held.get_future();
  const auto hold_start = Clock::now();
  spawn_detached([](SharedState s, int t, std::promise<Result<nlohmann::json>>& p) -> asio::awaitable<void> {
    p.set_value(co_await console_request(s, "hold", nlohmann::json::object(), static_cast<std::uint64_t>(t)));
  }(state, secs, held));
  int bigs = 0;
  while (held_done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    auto big = std::make_shared<std::promise<void>>();
    auto f = big->get_future();
    spawn_detached([](SharedState s, std::shared_ptr<std::promise<void>> p) -> asio::awaitable<void> {
      (void)co_await console_request(s, "big", nlohmann::json::object(), 600);
      p->set_value();
    }(state, big));
    while (f.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           held_done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    }
    ++bigs;
  }
  const double late_s = std::chrono::duration<double>(Clock::now() - hold_start).count() - secs;
  auto h = held_done.get();
  std::printf("timeout_secs %d\n", secs);
  std::printf("timeout_text %s\n", h ? "(answered)" : h.error().c_str());
  std::printf("timeout_late_s %.2f\n", late_s);
  std::printf("big_replies_beside %d\n", bigs);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::fflush(stdout);
  std::_Exit(0);
}
