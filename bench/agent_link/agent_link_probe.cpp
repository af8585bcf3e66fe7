// Agent link measurements (figures, never pass/fail), with the agent server running in this process:
//
//   bq_agent_link_probe ws N           sequential ping requests on one console connection, then the same
//                                      frames through a bare Beast echo server
//   bq_agent_link_probe udp PORT N     sequential 16-byte datagrams to the agent's echo, then to PORT
//                                      (a `sockperf server`; the datagram is in its ping-pong format)
//   bq_agent_link_probe churn N        N connect-and-drop cycles and N refused handshakes; connected
//                                      consoles, open descriptors and resident memory before and after
//
// Every figure is one "name value" line on standard output.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/free_port.hpp"
#include "core/runtime.hpp"
#include "remote/agent_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "0123456789ab";

// The agent server of this process, on 127.0.0.1; answers its shared state.
brelqadin::SharedState start_agent(std::uint16_t port) {
  brelqadin::Config c;
  c.role = brelqadin::Role::agent;
  c.agent_listen_addr = "127.0.0.1";
  c.agent_listen_port = port;
  c.agent_pair_token = kToken;
  auto state = std::make_shared<brelqadin::AppState>(c);
  brelqadin::spawn_detached(brelqadin::run_agent_server(state, nullptr));
  for (int i = 0; i < 500 && !state->agent_server_status.copy().listening; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!state->agent_server_status.copy().listening) {
    std::fprintf(stderr, "agent did not start\n");
    std::exit(1);
  }
  return state;
}

// A bare Beast echo on the runtime: each text message is sent back as it came.
void start_bare_echo(std::uint16_t port) {
  auto acceptor = std::make_shared<tcp::acceptor>(
      brelqadin::runtime_executor(), tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  // Coroutine lambdas take what they use as parameters: captures would die with the lambda object.
  brelqadin::spawn_detached([](std::shared_ptr<tcp::acceptor> acceptor) -> asio::awaitable<void> {
    for (;;) {
      tcp::socket socket(co_await acceptor->async_accept(asio::make_strand(brelqadin::runtime_executor()),
                                                         asio::use_awaitable));
      socket.set_option(tcp::no_delay(true));
      auto executor = socket.get_executor();
      brelqadin::spawn_detached(executor, [](tcp::socket s) -> asio::awaitable<void> {
        websocket::stream<tcp::socket> ws(std::move(s));
        auto [ec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        ws.text(true);
        beast::flat_buffer buffer;
        for (;;) {
          auto [rec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
          if (rec) co_return;
          auto [wec, m] = co_await ws.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
          buffer.consume(n);
          if (wec) co_return;
        }
      }(std::move(socket)));
    }
  }(acceptor));
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

void report(const char* name, const std::vector<double>& us, double seconds) {
  std::printf("%s_per_s %.0f\n%s_p50_us %.1f\n%s_p99_us %.1f\n", name,
              static_cast<double>(us.size()) / seconds, name, percentile(us, 0.5), name,
              percentile(us, 0.99));
}

void ws_round_trips(const char* name, std::uint16_t port, int n) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
  ws.next_layer().set_option(tcp::no_delay(true));
  ws.handshake("127.0.0.1", std::string("/?token=") + kToken);
  ws.text(true);
  const std::string request = R"({"id":"a","method":"ping"})";
  beast::flat_buffer buffer;
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n / 10; ++i) {  // warm-up
    ws.write(asio::buffer(request));
    ws.read(buffer);
    buffer.consume(buffer.size());
  }
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    ws.write(asio::buffer(request));
    ws.read(buffer);
    buffer.consume(buffer.size());
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report(name, us, std::chrono::duration<double>(Clock::now() - start).count());
  ws.close(websocket::close_code::normal);
}

// Sequential datagrams, each numbered: a round trip is timed on its own echo only, so an echo that comes
// late (after the 200 ms wait) is counted as late and never taken for a later datagram's answer.
void udp_round_trips(const char* name, std::uint16_t port, int n) {
  // sockperf's ping-pong request: sequence number (bytes 0..7, big-endian), client and pong-request
  // flags, length 16. sockperf's server and the agent's echo both send the sequence number back.
  unsigned char probe[16] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 3, 0, 0, 0, 0x10, 0x9a, 0x66};
  const auto put_seq = [&](std::uint64_t seq) {
    for (int i = 0; i < 8; ++i) probe[i] = static_cast<unsigned char>(seq >> (8 * (7 - i)));
  };
  const auto get_seq = [](const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
  };
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  unsigned char reply[64];
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(n));
  int late = 0;   // not answered within the wait
  int stale = 0;  // echoes of earlier datagrams that came while waiting for a later one
  const auto start = Clock::now();
  const int total = n + n / 10;  // the first tenth warms up
  for (int i = 0; i < total; ++i) {
    const auto seq = static_cast<std::uint64_t>(i) + 1;
    put_seq(seq);
    const auto t0 = Clock::now();
    const auto give_up = t0 + std::chrono::milliseconds(200);
    ::send(fd, probe, sizeof probe, 0);
    bool answered = false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left < 0 || ::poll(&p, 1, static_cast<int>(left) + 1) <= 0) break;
      const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
      if (got < 8) continue;
      if (get_seq(reply) != seq) {
        ++stale;
        continue;
      }
      answered = true;
      break;
    }
    const auto t1 = Clock::now();
    if (!answered) {
      ++late;
      continue;
    }
    if (i >= n / 10) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  if (us.empty()) {
    std::printf("%s_no_replies 1\n", name);
    return;
  }
  report(name, us, seconds * static_cast<double>(us.size()) / static_cast<double>(total));
  std::printf("%s_round_trips %d\n%s_late %d\n%s_stale %d\n%s_max_us %.1f\n", name, total, name, late, name,
              stale, name, *std::max_element(us.begin(), us.end()));
}

std::size_t open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::size_t rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  return 0;
}

void churn(const brelqadin::SharedState& state, std::uint16_t port, int n) {
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  const std::string refused_request =
      "GET /?token=wrong HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  const auto one_round = [&](int count) {
    asio::io_context io;
    for (int i = 0; i < count; ++i) {
      {
        websocket::stream<tcp::socket> ws(io);
        ws.next_layer().connect(ep);
        ws.handshake("127.0.0.1", std::string("/?token=") + kToken);
      }  // dropped without a Close message
      tcp::socket raw(io);
      raw.connect(ep);
      asio::write(raw, asio::buffer(refused_request));
      std::string reply;
      beast::error_code ec;
      asio::read(raw, asio::dynamic_buffer(reply), ec);
      if (reply != "HTTP/1.1 401 Unauthorized\r\n\r\nbad or missing token")
        std::printf("unexpected_refusal 1\n");
    }
  };
  const auto settle = [&] {
    for (int i = 0; i < 500 && state->agent_server_status.copy().connected_consoles != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  one_round(200);  // warm-up
  settle();
  const auto fds = open_fds();
  const auto rss = rss_kib();
  const auto start = Clock::now();
  one_round(n);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  settle();
  std::printf("churn_cycles %d\nchurn_refused %d\nchurn_seconds %.1f\n", n, n, seconds);
  std::printf("connected_consoles_after %u\n", state->agent_server_status.copy().connected_consoles);
  std::printf("open_fds_before %zu\nopen_fds_after %zu\n", fds, open_fds());
  std::printf("rss_kib_before %zu\nrss_kib_after %zu\n", rss, rss_kib());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ws N | udp PORT N | churn N\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  // The agent's diagnostics (one line per refused handshake) would drown the figures.
  if (mode == "churn") std::freopen("/dev/null", "w", stderr);
  const std::uint16_t port = bench::free_port_pair(21000);
  auto state = start_agent(port);
  if (mode == "ws") {
    const int n = std::atoi(argv[2]);
    const std::uint16_t bare = bench::free_port_pair(21000);
    start_bare_echo(bare);
    ws_round_trips("agent_ping", port, n);
    ws_round_trips("bare_beast_echo", bare, n);
  } else if (mode == "udp" && argc >= 4) {
    const int n = std::atoi(argv[3]);
    udp_round_trips("agent_udp_echo", brelqadin::echo_port_for(port), n);
    udp_round_trips("sockperf_server", static_cast<std::uint16_t>(std::atoi(argv[2])), n);
  } else if (mode == "churn") {
    churn(state, port, std::atoi(argv[2]));
  } else {
    return 2;
  }
  std::fflush(stdout);
  std::quick_exit(0);
}
