// The agent against peers that attack it or vanish: half-upgrades that try to lock consoles out, links
// whose peer stops answering, floods of refused handshakes, large messages of tiny values, and the
// exact bytes of the upgrade's answer.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>

#include "remote/agent_server.hpp"
#include "remote/console_fixture.hpp"
#include "support/agent_process.hpp"
#include "support/fake_tools.hpp"
#include "support/ws_client.hpp"

namespace brelqadin {
namespace {

using namespace std::chrono_literals;
using testing::AgentProcess;
using testing::upgrade_request;
using testing::WsClient;

// A plain TCP peer of the agent, from any loopback address, for what no well-behaved console does.
class RawPeer {
 public:
  explicit RawPeer(std::uint16_t port, const std::string& from = "127.0.0.1")
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawPeer() { ::close(fd_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return connected_; }
  std::uint16_t local_port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Reads until `done` holds for what was received, the peer closes or `timeout` passes.
  template <class Done>
  const std::string& read_until(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (!done(got_) && !closed_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0)
        closed_ = true;
      else
        got_.append(buf, static_cast<std::size_t>(n));
    }
    return got_;
  }
  const std::string& read_header(std::chrono::milliseconds timeout) {
    return read_until([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }, timeout);
  }
  bool wait_closed(std::chrono::milliseconds timeout) {
    read_until([](const std::string&) { return false; }, timeout);
    return closed_;
  }
  // Closed by the agent already (looks without waiting).
  bool closed_now() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char buf[256];
      if (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) <= 0) closed_ = true;
    }
    return closed_;
  }
  void drop() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string got_;
};

// A client frame: final, masked, short payload.
std::string client_frame(unsigned opcode, std::string_view payload) {
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  f += static_cast<char>(0x80 | payload.size());
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

bool admitted_by_101(RawPeer& peer, std::chrono::milliseconds timeout) {
  return peer.read_header(timeout).starts_with("HTTP/1.1 101 ");
}

// Connections from `sources` (round-robin) that each sent half an upgrade request and wait; with
// `reconnect` every one the agent closes is opened again, the way a simple attacker keeps its hold.
class HalfUpgrades {
 public:
  HalfUpgrades(std::uint16_t port, std::vector<std::string> sources, int count, bool reconnect)
      : port_(port), sources_(std::move(sources)) {
    for (int i = 0; i < count; ++i) peers_.push_back(open(i));
    if (reconnect) keeper_ = std::thread([this] { keep(); });
  }
  ~HalfUpgrades() {
    stop_ = true;
    if (keeper_.joinable()) keeper_.join();
  }
  int reopened() const { return reopened_; }

 private:
  std::unique_ptr<RawPeer> open(std::size_t i) {
    auto p = std::make_unique<RawPeer>(port_, sources_[i % sources_.size()]);
    p->send("GET / HTTP/1.1\r\n");
    return p;
  }
  void keep() {
    while (!stop_) {
      for (std::size_t i = 0; i < peers_.size(); ++i)
        if (peers_[i]->closed_now()) {
          peers_[i] = open(i);
          ++reopened_;
        }
      std::this_thread::sleep_for(100ms);
    }
  }

  std::uint16_t port_;
  std::vector<std::string> sources_;
  std::vector<std::unique_ptr<RawPeer>> peers_;
  std::thread keeper_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
};

TEST(AgentHostilePeers, HalfUpgradesDoNotLockConsolesOut) {
  AgentProcess agent;
  std::vector<std::string> twelve;
  for (int i = 2; i <= 13; ++i) twelve.push_back("127.0.0." + std::to_string(i));
  struct Case {
    std::string name;
    std::vector<std::string> sources;
    bool reconnect;
  };
  const std::vector<Case> cases = {
      {"one other address, reconnecting", {"127.0.0.2"}, true},
      {"twelve other addresses, reconnecting", twelve, true},
      // A reconnecting attacker on the console's own address is indistinguishable from the console;
      // one that merely holds its connections cannot lock it out.
      {"the console's own address, held", {"127.0.0.1"}, false},
  };
  for (const auto& c : cases) {
    HalfUpgrades attack(agent.port(), c.sources, 96, c.reconnect);
    // Held until the agent has closed some (at least the 32 over the cap) and they came back.
    if (c.reconnect) {
      ASSERT_TRUE(testing::eventually([&] { return attack.reopened() >= 32; })) << c.name;
    }
    int connected = 0;
    for (int i = 0; i < 8; ++i) {
      RawPeer console(agent.port());
      ASSERT_TRUE(console.connected()) << c.name << ": " << std::strerror(errno) << agent.stderr_text();
      ASSERT_TRUE(console.send(upgrade_request("/?token=" + agent.token())))
          << c.name << ": " << std::strerror(errno);
      if (admitted_by_101(console, 3s)) ++connected;
    }
    EXPECT_GE(connected, 7) << c.name;
    std::printf("%s: %d of 8 consoles connected, %d half-upgrades reopened\n", c.name.c_str(), connected,
                attack.reopened());
  }
  EXPECT_EQ(agent.wait_consoles(0), 0u);
}

TEST(AgentHostilePeers, TheUpgradeAnswerHasNoServerLineAndWhatFollowsTheRequestIsServed) {
  AgentProcess agent;
  RawPeer peer(agent.port());
  // The request and the first message in one write.
  const std::string request = R"({"id":"a","method":"ping"})";
  ASSERT_TRUE(peer.send(upgrade_request("/?token=" + agent.token()) + client_frame(0x1, request)));
  const std::string answer = R"({"id":"a","result":"pong"})";
  const auto& got = peer.read_until(
      [&](const std::string& s) {
        const auto end = s.find("\r\n\r\n");
        return end != std::string::npos && s.size() >= end + 4 + 2 + answer.size();
      },
      10s);
  const auto end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << got;
  const std::string header = got.substr(0, end + 4);
  EXPECT_TRUE(header.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << header;
  EXPECT_FALSE(std::regex_search(header, std::regex("\r\nserver:", std::regex::icase))) << header;
  EXPECT_NE(header.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos)
      << header;
  EXPECT_EQ(got.substr(end + 4), std::string("\x81\x1a") + answer);
}

TEST(AgentHostilePeers, ACloseFollowedByADropLogsNothing) {
  AgentProcess agent;
  for (int i = 0; i < 20; ++i) {
    RawPeer peer(agent.port());
    ASSERT_TRUE(peer.send(upgrade_request("/?token=" + agent.token())));
    ASSERT_TRUE(admitted_by_101(peer, 10s));
    ASSERT_TRUE(peer.send(client_frame(0x8, "\x03\xe8")));
    peer.drop();
  }
  EXPECT_EQ(agent.wait_consoles(0), 0u);
  // A reset without a Close is a read error: its line, once seen, comes after any of the drops'.
  auto marker = WsClient::connect(agent.port(), "/?token=" + agent.token());
  ASSERT_TRUE(marker);
  EXPECT_EQ(agent.wait_consoles(1), 1u);
  marker->reset();
  ASSERT_TRUE(agent.wait_stderr(" closed: "));
  const auto err = agent.stderr_text();
  std::size_t lines = 0;
  for (std::size_t at = err.find(" closed: "); at != std::string::npos; at = err.find(" closed: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << err;
}

TEST(AgentHostilePeers, ARejectionFloodWritesAFewLinesAndCountsTheRest) {
  AgentProcess agent;
  constexpr int kThreads = 4, kEach = 800;
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string wrong = "wrong-" + std::to_string(t * kEach + i);
        if (testing::raw_exchange(agent.port(), upgrade_request("/?token=" + wrong), 10s).closed) ++refused;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused, kThreads * kEach);
  // Every rejection is either a line of its own or counted in a summary line.
  EXPECT_TRUE(agent.wait_rejections(kThreads * kEach)) << agent.rejections_told();
  const auto err = agent.stderr_text();
  std::size_t lines = 0;
  for (auto at = err.find(" rejected — bad"); at != std::string::npos;
       at = err.find(" rejected — bad", at + 1))
    ++lines;
  std::printf("%d rejections: %zu lines of their own\n", kThreads * kEach, lines);
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 300u);
  EXPECT_EQ(err.find(agent.token()), std::string::npos);
  EXPECT_EQ(err.find("wrong-"), std::string::npos);
}

// The largest message the agent accepts, made of tiny values: a request whose params are zeros.
std::string largest_message_of_zeros() {
  std::string m = R"({"id":"m","method":"ping","params":[0)";
  const std::string tail = "]}";
  while (m.size() + 2 + tail.size() <= kMaxConsoleMessageBytes) m += ",0";
  while (m.size() + tail.size() < kMaxConsoleMessageBytes) m += ' ';
  return m + tail;
}

TEST(AgentHostilePeers, EightConsolesSendingTheLargestMessageOfTinyValues) {
  // Under the address sanitizer, freed memory is held back for a while and would count as the peak.
  const char* asan = std::getenv("ASAN_OPTIONS");
  AgentProcess agent(AgentProcess::default_config(),
                     {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0"}});
  const std::string message = largest_message_of_zeros();
  ASSERT_EQ(message.size(), kMaxConsoleMessageBytes);
  std::vector<std::unique_ptr<WsClient>> consoles;
  for (int i = 0; i < 8; ++i) {
    consoles.push_back(WsClient::connect(agent.port(), "/?token=" + agent.token()));
    ASSERT_TRUE(consoles.back());
  }
  ASSERT_EQ(consoles[0]->call("w", "ping"), R"({"id":"w","result":"pong"})");
  const auto before = agent.peak_rss_kib();
  std::vector<std::thread> senders;
  std::atomic<int> answered{0};
  for (auto& c : consoles)
    senders.emplace_back([&, raw = c.get()] {
      if (raw->send_text(message) && raw->read(60s) == R"({"id":"m","result":"pong"})") ++answered;
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(answered, 8);
  const auto after = agent.peak_rss_kib();
  std::printf("8 consoles x %zu-byte messages of zeros: peak %zu KiB -> %zu KiB (+%zu KiB)\n", message.size(),
              before, after, after - before);
#if !defined(__SANITIZE_THREAD__)
  // The race checker's shadow of every touched page counts in its peak, so the bound holds only elsewhere.
  EXPECT_LT(after - before, 160u * 1024);
#endif
  // One byte more ends that console's link only.
  ASSERT_TRUE(consoles[0]->send_text(message + " "));
  EXPECT_FALSE(consoles[0]->read(10s));
  EXPECT_EQ(consoles[1]->call("a", "ping"), R"({"id":"a","result":"pong"})");
}

// The agent's frames (unmasked, short payloads) in `bytes` from `at` on, as opcode and payload; stops at
// the first incomplete one.
std::vector<std::pair<unsigned, std::string>> server_frames(const std::string& bytes, std::size_t at) {
  std::vector<std::pair<unsigned, std::string>> frames;
  while (at + 2 <= bytes.size()) {
    const std::size_t len = static_cast<unsigned char>(bytes[at + 1]) & 0x7f;
    if (len >= 126 || at + 2 + len > bytes.size()) break;
    frames.emplace_back(static_cast<unsigned char>(bytes[at]) & 0x0f, bytes.substr(at + 2, len));
    at += 2 + len;
  }
  return frames;
}

std::size_t frames_size(const std::vector<std::pair<unsigned, std::string>>& frames) {
  std::size_t n = 0;
  for (const auto& f : frames) n += 2 + f.second.size();
  return n;
}

TEST(AgentHostilePeers, PipelinedMessagesOfEveryKindAreAnsweredInOrderRoundAfterRound) {
  AgentProcess agent;
  RawPeer peer(agent.port());
  ASSERT_TRUE(peer.send(upgrade_request("/?token=" + agent.token())));
  ASSERT_TRUE(admitted_by_101(peer, 10s));
  std::size_t offset = peer.read_header(10s).find("\r\n\r\n") + 4;
  // Each round in one write: a request, a binary message and a response (neither answered), a message
  // that is no frame, a ping, a request for no method. Three answers and the pong, in order.
  for (int round = 0; round < 300; ++round) {
    const std::string id = "r" + std::to_string(round);
    std::string burst = client_frame(0x1, R"({"id":")" + id + R"(a","method":"ping"})");
    burst += client_frame(0x2, R"({"id":"bin","method":"ping"})");
    burst += client_frame(0x1, R"({"id":"x","result":"pong"})");
    burst += client_frame(0x1, "not json " + id);
    burst += client_frame(0x9, id);
    burst += client_frame(0x1, R"({"id":")" + id + R"(b","method":"no_such_method"})");
    ASSERT_TRUE(peer.send(burst));
    const auto& got =
        peer.read_until([&](const std::string& s) { return server_frames(s, offset).size() >= 4; }, 20s);
    const auto frames = server_frames(got, offset);
    ASSERT_EQ(frames.size(), 4u) << "round " << round << ": " << got.substr(offset);
    offset += frames_size(frames);
    std::vector<std::string> texts;
    for (const auto& [op, payload] : frames) {
      if (op == 0xA) {
        EXPECT_EQ(payload, id);
        continue;
      }
      EXPECT_EQ(op, 0x1u);
      texts.push_back(payload);
    }
    ASSERT_EQ(texts.size(), 3u) << round;
    EXPECT_EQ(texts[0], R"({"id":")" + id + R"(a","result":"pong"})");
    EXPECT_TRUE(texts[1].starts_with(R"({"id":"","error":"parse: )")) << texts[1];
    EXPECT_TRUE(texts[2].starts_with(R"({"id":")" + id + R"(b","error":)")) << texts[2];
  }
  EXPECT_EQ(offset, peer.read_until([](const std::string&) { return false; }, 200ms).size());
  EXPECT_EQ(agent.wait_consoles(1), 1u);
}

TEST(AgentHostilePeers, IdleConsolesHoldLittleMemoryEach) {
  // Under the address sanitizer, freed memory is held back for a while and would count.
  const char* asan = std::getenv("ASAN_OPTIONS");
  AgentProcess agent(AgentProcess::default_config(),
                     {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0"}});
  const std::string ping = client_frame(0x1, R"({"id":"i","method":"ping"})");
  const auto open_console = [&] {
    auto peer = std::make_unique<RawPeer>(agent.port());
    EXPECT_TRUE(peer->send(upgrade_request("/?token=" + agent.token()) + ping));
    peer->read_until([](const std::string& s) { return s.ends_with(R"("result":"pong"})"); }, 20s);
    return peer;
  };
  std::vector<std::unique_ptr<RawPeer>> consoles;
  for (int i = 0; i < 8; ++i) consoles.push_back(open_console());  // every worker thread has served one
  consoles.clear();
  ASSERT_EQ(agent.wait_consoles(0), 0u);
  const auto before = agent.rss_kib();
  constexpr int kConsoles = 128;
  for (int i = 0; i < kConsoles; ++i) consoles.push_back(open_console());
  ASSERT_EQ(agent.wait_consoles(kConsoles), static_cast<std::uint32_t>(kConsoles));
  const auto after = agent.rss_kib();
  const double per_console = static_cast<double>(after - before) / kConsoles;
  std::printf("%d idle consoles: %zu KiB -> %zu KiB, %.2f KiB each\n", kConsoles, before, after, per_console);
#if !defined(__SANITIZE_THREAD__)
  // Under the address sanitizer each console took 38.5 to 40 KiB while its link held a coroutine frame
  // per layer and a TCP stream of its own, 32.3 to 34.3 KiB since; the optimised build takes about 9.
  EXPECT_LT(per_console, 36.0);
#endif
}

boost::asio::awaitable<bool> start_in_process(SharedState state, AgentServerOptions options) {
  co_await run_agent_server(std::move(state), nullptr, options);
  co_return true;
}

TEST(AgentHostilePeers, AVanishedConsoleLosesItsSlotAndALiveOneKeepsIt) {
  // An agent in this process with a short bound on silence, so the test need not wait a minute.
  Config cfg = AgentProcess::default_config();
  cfg.agent_listen_port = testing::free_port_pair();
  auto state = std::make_shared<AppState>(cfg);
  const AgentServerOptions options{std::chrono::milliseconds(2000)};
  ::testing::internal::CaptureStderr();
  testing::on_runtime(start_in_process(state, options));
  ASSERT_TRUE(state->agent_server_status.copy().listening);
  const auto consoles = [&] { return state->agent_server_status.copy().connected_consoles; };

  // A console that is idle, one whose method outlasts the bound, and one that vanished: it neither
  // reads nor answers the agent's pings.
  testing::Console idle("127.0.0.1", cfg.agent_listen_port, cfg.agent_pair_token);
  ASSERT_TRUE(idle.connect());
  testing::FakeTools tools;
  tools.add("ping", "sleep 5; exit 0");
  testing::ScopedPath path(tools.path());
  testing::Console busy("127.0.0.1", cfg.agent_listen_port, cfg.agent_pair_token);
  ASSERT_TRUE(busy.connect());
  const auto long_call = busy.start("criteria_run_one", {{"test_id", "basic_ping_rtt"}}, 60);
  RawPeer vanished(cfg.agent_listen_port);
  ASSERT_TRUE(vanished.send(upgrade_request("/?token=" + cfg.agent_pair_token)));
  ASSERT_TRUE(admitted_by_101(vanished, 10s));
  ASSERT_TRUE(testing::eventually([&] { return consoles() == 3; }));

  EXPECT_TRUE(vanished.wait_closed(30s));
  EXPECT_TRUE(testing::eventually([&] { return consoles() == 2; }));
  const auto answer = long_call.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["test_id"], "basic_ping_rtt");
  // Three more bounds of idleness later, the live ones are still served.
  std::this_thread::sleep_for(3 * options.link_idle_timeout);
  EXPECT_EQ(consoles(), 2u);
  for (auto* console : {&idle, &busy}) {
    const auto pong = console->request("ping");
    EXPECT_TRUE(pong) << pong.error();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::printf("%s", err.c_str());
  EXPECT_NE(err.find("[agent] client 127.0.0.1:" + std::to_string(vanished.local_port()) + " closed: "),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find(" closed: ", err.find(" closed: ") + 1), std::string::npos) << err;
}

}  // namespace
}  // namespace brelqadin
