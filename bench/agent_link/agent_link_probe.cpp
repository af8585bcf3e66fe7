// Agent link measurements (figures, never pass/fail), with the agent server running in this process:
//
//   bq_agent_link_probe link N C R     the agent beside a bare Beast echo, each in a process of its own,
//                                      in R rounds of alternating order: N ping requests on one console
//                                      one at a time, N with 64 in flight, and the memory C idle admitted
//                                      consoles add to the server process (per console)
//   bq_agent_link_probe udp PORT N     sequential 16-byte datagrams to the agent's echo, then to PORT
//                                      (a `sockperf server`; the datagram is in its ping-pong format)
//   bq_agent_link_probe churn N        N connect-and-drop cycles and N refused handshakes; connected
//                                      consoles, open descriptors and resident memory before and after
//
// Every figure is one "name value" line on standard output.

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/free_port.hpp"
#include "core/runtime.hpp"
#include "remote/agent_server.hpp"
#include "remote/link_keepalive.hpp"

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

// The agent's kernel socket options on an accepted link.
void agent_socket_options(tcp::socket& socket) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  brelqadin::keep_link_alive(socket);
}

// A bare Beast echo on the runtime, shaped as Beast's own WebSocket server examples: one strand per
// connection, a WebSocket stream over a TCP stream with the suggested server timeouts, one flat buffer
// per connection; each text message is sent back as it came. The agent's socket options, message limit
// and fragmentation setting, so that only the agent's own work differs. `Next` = tcp::socket gives the
// leaner echo with no TCP stream and no timeouts below the WebSocket layer.
template <class Next>
asio::awaitable<void> bare_echo_connection(tcp::socket s) {
  websocket::stream<Next> ws(std::move(s));
  if constexpr (std::is_same_v<Next, beast::tcp_stream>)
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(brelqadin::kMaxConsoleMessageBytes);
  ws.auto_fragment(false);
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
}

void start_bare_echo(std::uint16_t port, bool plain_socket) {
  auto acceptor = std::make_shared<tcp::acceptor>(
      brelqadin::runtime_executor(), tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  // Coroutine lambdas take what they use as parameters: captures would die with the lambda object.
  brelqadin::spawn_detached([](std::shared_ptr<tcp::acceptor> acceptor, bool plain) -> asio::awaitable<void> {
    for (;;) {
      auto [aec, accepted] = co_await acceptor->async_accept(asio::make_strand(brelqadin::runtime_executor()),
                                                             asio::as_tuple(asio::use_awaitable));
      if (aec) continue;
      tcp::socket socket(std::move(accepted));
      agent_socket_options(socket);
      auto executor = socket.get_executor();
      if (plain)
        brelqadin::spawn_detached(executor, bare_echo_connection<tcp::socket>(std::move(socket)));
      else
        brelqadin::spawn_detached(executor, bare_echo_connection<beast::tcp_stream>(std::move(socket)));
    }
  }(acceptor, plain_socket));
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

const std::string kPing = R"({"id":"a","method":"ping"})";

using Console = websocket::stream<tcp::socket>;

std::unique_ptr<Console> open_console(asio::io_context& io, std::uint16_t port) {
  auto ws = std::make_unique<Console>(io);
  ws->next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
  ws->next_layer().set_option(tcp::no_delay(true));
  ws->handshake("127.0.0.1", std::string("/?token=") + kToken);
  ws->text(true);
  return ws;
}

void ping_once(Console& ws, beast::flat_buffer& buffer) {
  ws.write(asio::buffer(kPing));
  ws.read(buffer);
  buffer.consume(buffer.size());
}

struct OneAtATime {
  double per_s = 0, p50_us = 0, p99_us = 0;
};

OneAtATime one_at_a_time(std::uint16_t port, int n) {
  asio::io_context io;
  auto ws = open_console(io, port);
  beast::flat_buffer buffer;
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n / 10; ++i) ping_once(*ws, buffer);  // warm-up
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    ping_once(*ws, buffer);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ws->close(websocket::close_code::normal);
  return {static_cast<double>(n) / seconds, percentile(us, 0.5), percentile(us, 0.99)};
}

// `depth` requests kept in flight on one console: a new one is written as each answer comes.
double in_flight(std::uint16_t port, int n, int depth) {
  asio::io_context io;
  auto ws = open_console(io, port);
  beast::flat_buffer buffer;
  for (int i = 0; i < n / 10; ++i) ping_once(*ws, buffer);  // warm-up
  const auto start = Clock::now();
  int sent = 0;
  for (; sent < depth && sent < n; ++sent) ws->write(asio::buffer(kPing));
  for (int got = 0; got < n; ++got) {
    ws->read(buffer);
    buffer.consume(buffer.size());
    if (sent < n) {
      ws->write(asio::buffer(kPing));
      ++sent;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ws->close(websocket::close_code::normal);
  return static_cast<double>(n) / seconds;
}

// A server in a process of its own (`serve agent|bare`), so that its heap holds nothing of the client's
// or of the other server's. It prints its port, answers "stat" lines with its memory and ends when its
// standard input closes.
class ServerProcess {
 public:
  explicit ServerProcess(const char* kind) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) std::exit(1);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::close(to[0]), ::close(to[1]), ::close(from[0]), ::close(from[1]);
      ::execl("/proc/self/exe", "bq_agent_link_probe", "serve", kind, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to[0]), ::close(from[1]);
    in_ = ::fdopen(to[1], "w");
    out_ = ::fdopen(from[0], "r");
    port_ = static_cast<std::uint16_t>(std::stoul(line().substr(5)));
  }
  ~ServerProcess() {
    std::fclose(in_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::fclose(out_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }

  struct Stat {
    double rss_kib = 0, heap_kib = 0;
    unsigned consoles = 0;
  };
  Stat stat() {
    std::fputs("stat\n", in_);
    std::fflush(in_);
    Stat s;
    std::sscanf(line().c_str(), "%lf %lf %u", &s.rss_kib, &s.heap_kib, &s.consoles);
    return s;
  }

 private:
  std::string line() {
    char buf[256];
    if (!std::fgets(buf, sizeof buf, out_)) {
      std::fprintf(stderr, "server process ended\n");
      std::exit(1);
    }
    return buf;
  }

  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  std::uint16_t port_ = 0;
};

std::size_t rss_kib();

void serve(const std::string& kind) {
  const std::uint16_t port = bench::free_port_pair(21000);
  brelqadin::SharedState state;
  if (kind == "agent")
    state = start_agent(port);
  else
    start_bare_echo(port, kind == "bare_socket");
  std::printf("port %u\n", port);
  std::fflush(stdout);
  char buf[64];
  while (std::fgets(buf, sizeof buf, stdin)) {
    const auto heap = mallinfo2();
    std::printf("%zu %.1f %u\n", rss_kib(), static_cast<double>(heap.uordblks + heap.hblkhd) / 1024.0,
                state ? state->agent_server_status.copy().connected_consoles : 0U);
    std::fflush(stdout);
  }
}

struct LinkFigures {
  OneAtATime one;
  double in_flight_per_s = 0;
  double rss_kib_per_console = 0, heap_kib_per_console = 0;
};

// Each figure in a fresh server process: ping one at a time, then with 64 in flight, then the memory that
// `consoles` idle admitted consoles add (each has had one answer, so it waits in its read).
LinkFigures measure_link(const char* kind, int n, int consoles) {
  ServerProcess server(kind);
  LinkFigures f;
  f.one = one_at_a_time(server.port(), n);
  f.in_flight_per_s = in_flight(server.port(), n, 64);
  const bool agent = std::string(kind) == "agent";
  for (int i = 0; i < 500 && agent && server.stat().consoles != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  asio::io_context io;
  beast::flat_buffer buffer;
  {  // one more console opened and closed first: the server's threads have all made their heaps
    auto ws = open_console(io, server.port());
    ping_once(*ws, buffer);
    ws->close(websocket::close_code::normal);
  }
  for (int i = 0; i < 500 && agent && server.stat().consoles != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto before = server.stat();
  std::vector<std::unique_ptr<Console>> open;
  for (int i = 0; i < consoles; ++i) {
    open.push_back(open_console(io, server.port()));
    ping_once(*open.back(), buffer);
  }
  auto after = server.stat();
  if (agent && after.consoles != static_cast<unsigned>(consoles))
    std::fprintf(stderr, "agent lists %u consoles of %d\n", after.consoles, consoles);
  f.rss_kib_per_console = (after.rss_kib - before.rss_kib) / consoles;
  f.heap_kib_per_console = (after.heap_kib - before.heap_kib) / consoles;
  for (auto& ws : open) ws->close(websocket::close_code::normal);
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Rounds of the agent, the bare echo and the plain-socket echo, their order turning from round to round;
// each figure is the median of the rounds', each ratio (agent / echo) the median of the rounds' ratios.
// A line: name, the three medians, the two ratios.
void link(int n, int consoles, int rounds) {
  constexpr std::array<const char*, 3> kinds{"agent", "bare", "bare_socket"};
  std::vector<std::array<LinkFigures, 3>> figures(static_cast<std::size_t>(rounds));
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < 3; ++k) {
      const int kind = (k + r) % 3;
      figures[r][kind] = measure_link(kinds[kind], n, consoles);
    }
  const auto emit = [&](const char* name, auto field) {
    std::array<std::vector<double>, 3> v;
    std::array<std::vector<double>, 2> ratio;
    for (int r = 0; r < rounds; ++r) {
      for (int k = 0; k < 3; ++k) v[k].push_back(field(figures[r][k]));
      for (int k = 1; k < 3; ++k) ratio[k - 1].push_back(v[0].back() / v[k].back());
      std::printf("round%d.%s %.2f %.2f %.2f\n", r + 1, name, v[0].back(), v[1].back(), v[2].back());
    }
    std::printf("%s %.2f %.2f %.2f %.3f %.3f\n", name, median(v[0]), median(v[1]), median(v[2]),
                median(ratio[0]), median(ratio[1]));
  };
  emit("ping_one_at_a_time_per_s", [](const LinkFigures& f) { return f.one.per_s; });
  emit("ping_one_at_a_time_p50_us", [](const LinkFigures& f) { return f.one.p50_us; });
  emit("ping_one_at_a_time_p99_us", [](const LinkFigures& f) { return f.one.p99_us; });
  emit("ping_64_in_flight_per_s", [](const LinkFigures& f) { return f.in_flight_per_s; });
  emit("rss_kib_per_console", [](const LinkFigures& f) { return f.rss_kib_per_console; });
  emit("heap_kib_per_console", [](const LinkFigures& f) { return f.heap_kib_per_console; });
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
    std::fprintf(stderr, "usage: %s link N CONSOLES ROUNDS | udp PORT N | churn N\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "serve") {
    std::freopen("/dev/null", "w", stderr);
    serve(argv[2]);
    std::quick_exit(0);
  }
  if (mode == "link" && argc >= 5) {
    link(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    std::fflush(stdout);
    std::quick_exit(0);
  }
  // The agent's diagnostics (one line per refused handshake) would drown the figures.
  if (mode == "churn") std::freopen("/dev/null", "w", stderr);
  const std::uint16_t port = bench::free_port_pair(21000);
  auto state = start_agent(port);
  if (mode == "udp" && argc >= 4) {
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
