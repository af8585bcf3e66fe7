// The agent's UDP echo answers each datagram when it arrives, not when the next one comes, answers a
// datagram once, never a privileged port, and ends any exchange with a peer that answers back: the real
// agent (bq_drive with role agent) on loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "remote/raw_udp.hpp"
#include "support/agent_process.hpp"
#include "support/ws_client.hpp"

namespace brelqadin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The descriptor of process `pid` holding the UDP socket bound to `port`, or -1.
int udp_socket_fd(int pid, std::uint16_t port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  for (const char* table : {"/net/udp", "/net/udp6"}) {
    std::ifstream in(proc + table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
      fields >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port)
        inodes.insert("socket:[" + inode + "]");
    }
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) {
    const auto target = fs::read_symlink(e.path(), ec);
    if (!ec && inodes.contains(target.string())) return std::stoi(e.path().filename().string());
  }
  return -1;
}

// Descriptors that an epoll set of process `pid` watches.
std::set<int> epoll_watched(int pid) {
  std::set<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("tfd:")) continue;
      std::istringstream fields(line.substr(4));
      int fd = -1;
      if (fields >> fd) out.insert(fd);
    }
  }
  return out;
}

TEST(AgentUdpEcho, SocketBelongsToNoEventLoop) {
  // A thread blocked in a receive on a socket that an edge-triggered epoll set also watches can lose
  // the wake-up to the epoll waiter: the datagram then waits for the next one.
  testing::AgentProcess agent;
  const int fd = udp_socket_fd(agent.pid(), static_cast<std::uint16_t>(agent.port() + 1));
  ASSERT_GE(fd, 0);
  const auto watched = epoll_watched(agent.pid());
  ASSERT_FALSE(watched.empty());  // the runtime's own set is there to be seen
  EXPECT_FALSE(watched.contains(fd)) << "echo socket " << fd << " is in an epoll set";
}

TEST(AgentUdpEcho, AnswersSparseDatagramsBeforeTheNextIsSent) {
  // Each echo must come within 1 s although the next datagram follows only 3 s later: an echo held
  // until the next arrival misses its bound by seconds, whatever the machine's load.
  testing::AgentProcess agent;
  const auto echo = static_cast<std::uint16_t>(agent.port() + 1);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(3s);
    const std::string payload = "sparse-datagram-" + std::to_string(i);
    const auto back = testing::udp_exchange(echo, payload, 1000ms);
    ASSERT_TRUE(back) << "datagram " << i << " not answered within 1 s";
    EXPECT_EQ(back->bytes, payload);
  }
}

using Endpoint = testing::UdpEndpoint;
using testing::RawUdp;

struct UdpPacket {
  Endpoint from, to;
  // Loopback shows each packet twice: going out, taken in the sender's own call (so in the senders'
  // order), and coming in, taken on its way to the receiving socket.
  bool outgoing = false;
};

// The UDP packets on loopback to or from one port.
class LoopbackCapture {
 public:
  explicit LoopbackCapture(std::uint16_t port) : fd_(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) return;
    // IPv4 UDP with `port` as source or destination, everything else dropped in the kernel.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PROTOCOL)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, 8),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 6),
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 2, 0),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffff),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
    // Room for a burst of thousands of packets, so a count of them loses none.
    const int room = 16 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);  // a tap on one protocol sees only what comes in
    at.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    // The filter goes on before the bind, so nothing unfiltered is queued.
    if (::setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackCapture() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // The next packet within `wait`; absent when none came.
  std::optional<UdpPacket> next(std::chrono::milliseconds wait) {
    const auto give_up = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100))) <= 0) continue;
      std::array<unsigned char, 2048> buf{};
      sockaddr_ll from{};
      socklen_t from_len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < static_cast<ssize_t>(sizeof(iphdr) + sizeof(udphdr))) continue;
      iphdr ip{};
      std::memcpy(&ip, buf.data(), sizeof ip);
      udphdr udp{};
      std::memcpy(&udp, buf.data() + ip.ihl * 4u, sizeof udp);
      char src[INET_ADDRSTRLEN], dst[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &ip.saddr, src, sizeof src);
      ::inet_ntop(AF_INET, &ip.daddr, dst, sizeof dst);
      return UdpPacket{{src, ntohs(udp.source)}, {dst, ntohs(udp.dest)}, from.sll_pkttype == PACKET_OUTGOING};
    }
  }

  // Packets seen until (not including) the first that `last` matches; absent when none matches in
  // `guard`, a bound on a broken echo only.
  template <class Last>
  std::optional<std::vector<UdpPacket>> until(Last&& last, std::chrono::milliseconds guard = 30s) {
    std::vector<UdpPacket> out;
    const auto give_up = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < give_up) {
      auto packet = next(100ms);
      if (!packet) continue;
      if (last(*packet)) return out;
      out.push_back(std::move(*packet));
    }
    return std::nullopt;
  }

  // Datagrams sent (each counted once, going out) until none has been sent for `quiet`; absent when more
  // than `most` were sent or `guard` passed first, bounds on an exchange that never ends.
  std::optional<std::size_t> sent_until_quiet(std::chrono::milliseconds quiet, std::size_t most,
                                              std::chrono::milliseconds guard = 60s) {
    std::size_t sent = 0;
    const auto give_up = std::chrono::steady_clock::now() + guard;
    auto last_seen = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < give_up) {
      const auto packet = next(100ms);
      const auto now = std::chrono::steady_clock::now();
      if (!packet) {
        if (now - last_seen >= quiet) return sent;
        continue;
      }
      last_seen = now;
      if (packet->outgoing && ++sent > most) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  int fd_;
};

TEST(AgentUdpEcho, AnswersOnceAndNeverAPrivilegedPort) {
  // Two agents whose echoes share a port number on two loopback addresses, as two rigs would.
  testing::AgentProcess a;
  Config second = testing::AgentProcess::default_config();
  second.agent_listen_addr = "127.0.0.2";
  second.agent_listen_port = a.port();
  testing::AgentProcess b(second);
  const auto port = static_cast<std::uint16_t>(a.port() + 1);
  const Endpoint echo_a{"127.0.0.1", port}, echo_b{"127.0.0.2", port};

  struct Case {
    std::string name;
    Endpoint from, to;
    bool answered;
  };
  const std::vector<Case> cases{
      {"an ordinary port", {"127.0.0.1", 40000}, echo_a, true},
      {"the first unprivileged port", {"127.0.0.1", 1024}, echo_a, true},
      // Once: its answer comes back to it as the same bytes from the same sender, and goes unanswered.
      {"the echo itself", echo_a, echo_a, true},
      // Once: the other echo's answer comes back the same way.
      {"the other agent's echo", echo_b, echo_a, true},
      {"the echo's port on another address", {"127.0.0.3", port}, echo_b, true},
      {"the echo service", {"127.0.0.1", 7}, echo_a, false},
      {"chargen", {"127.0.0.1", 19}, echo_b, false},
      {"DNS", {"127.0.0.1", 53}, echo_a, false},
      {"NTP", {"127.0.0.1", 123}, echo_a, false},
      {"the last privileged port", {"127.0.0.1", 1023}, echo_a, false},
  };
  RawUdp raw;
  ASSERT_TRUE(raw.ok()) << "raw socket: " << std::strerror(errno);
  for (const auto& c : cases) {
    LoopbackCapture capture(port);
    ASSERT_TRUE(capture.ok()) << "packet socket: " << std::strerror(errno);
    ASSERT_TRUE(raw.send(c.from, c.to, "from " + c.name)) << c.name;
    // Once it is on its way into the echo's socket, a plain probe sent now queues behind it; the echo
    // answers in turn, so any answer to it goes out before the probe's echo.
    ASSERT_TRUE(capture.until([&](const UdpPacket& p) {
      return !p.outgoing && p.from == c.from && p.to == c.to;
    })) << c.name;
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(c.to.port);
    to.sin_addr = c.to.in();
    ASSERT_EQ(::sendto(probe, "probe", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
    sockaddr_in self{};
    socklen_t self_len = sizeof self;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&self), &self_len);
    const auto probe_port = ntohs(self.sin_port);
    const auto seen = capture.until(
        [&](const UdpPacket& p) { return p.outgoing && p.from == c.to && p.to.port == probe_port; });
    ::close(probe);
    ASSERT_TRUE(seen.has_value()) << c.name << ": the probe was not answered";
    std::size_t answers = 0;
    for (const auto& p : *seen)
      if (p.outgoing && p.from == c.to && p.to == c.from) ++answers;
    EXPECT_EQ(answers, c.answered ? 1u : 0u) << c.name;
  }
}

// A UDP service on an ordinary port that answers every datagram with one fixed text.
class FixedTextService {
 public:
  FixedTextService() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    port_ = testing::bind_loopback_udp(fd_);
    if (port_ == 0) return;
    thread_ = std::thread([this] {
      while (!done_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        std::array<unsigned char, 512> buf{};
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        if (::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                       &from_len) < 0)
          continue;
        ::sendto(fd_, "fixed answer", 12, 0, reinterpret_cast<sockaddr*>(&from), from_len);
      }
    });
  }
  ~FixedTextService() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Two agents whose echoes are on different ports and addresses, as two rigs on one network may be.
struct TwoEchoes {
  testing::AgentProcess a;
  testing::AgentProcess b{[] {
    Config c = testing::AgentProcess::default_config();
    c.agent_listen_addr = "127.0.0.2";
    return c;
  }()};
  Endpoint echo_a{"127.0.0.1", static_cast<std::uint16_t>(a.port() + 1)};
  Endpoint echo_b{"127.0.0.2", static_cast<std::uint16_t>(b.port() + 1)};
};

TEST(AgentUdpEcho, AnExchangeWithAPeerThatAnswersBackEnds) {
  TwoEchoes echoes;
  ASSERT_NE(echoes.echo_a.port, echoes.echo_b.port);
  FixedTextService service;
  ASSERT_NE(service.port(), 0);
  const Endpoint fixed_text{"127.0.0.1", service.port()};
  const Endpoint& echo_a = echoes.echo_a;
  const Endpoint& echo_b = echoes.echo_b;

  // One forged datagram each: every exchange goes through echo A's port, where the capture looks.
  struct Case {
    std::string name;
    Endpoint from, to;
  };
  const std::vector<Case> cases{
      {"another echo on another port", echo_b, echo_a},
      {"the same, the other way round", echo_a, echo_b},
      {"a service that answers everything with one text", fixed_text, echo_a},
      {"the echo itself", echo_a, echo_a},
  };
  RawUdp raw;
  ASSERT_TRUE(raw.ok()) << "raw socket: " << std::strerror(errno);
  for (const auto& c : cases) {
    LoopbackCapture capture(echo_a.port);
    ASSERT_TRUE(capture.ok()) << "packet socket: " << std::strerror(errno);
    ASSERT_TRUE(raw.send(c.from, c.to, "forged as from " + c.name)) << c.name;
    // A handful, then silence (16 at most, as a bound; 2 to 5 are sent). Looping peers send tens of
    // thousands a second.
    const auto sent = capture.sent_until_quiet(2s, 16);
    ASSERT_TRUE(sent.has_value()) << c.name << ": the exchange went on";
    EXPECT_GE(*sent, 2u) << c.name << ": the forged datagram was not answered at all";
  }
  // Ordinary datagrams are still answered, unchanged.
  const auto back = testing::udp_exchange(echo_a.port, "an ordinary datagram");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes, "an ordinary datagram");
}

TEST(AgentUdpEcho, ThousandsOfForgedDatagramsDieOut) {
  // Each with its own bytes, from one echo to the other: every one of them would bounce between the two.
  TwoEchoes echoes;
  ASSERT_NE(echoes.echo_a.port, echoes.echo_b.port);
  RawUdp raw;
  ASSERT_TRUE(raw.ok()) << "raw socket: " << std::strerror(errno);
  LoopbackCapture capture(echoes.echo_a.port);
  ASSERT_TRUE(capture.ok()) << "packet socket: " << std::strerror(errno);
  constexpr std::size_t kForged = 2000;
  for (std::size_t i = 0; i < kForged; ++i)
    ASSERT_TRUE(raw.send(echoes.echo_b, echoes.echo_a, "forged " + std::to_string(i))) << i;
  // The receive buffers drop much of the burst; what gets through is answered a few times at most.
  const auto sent = capture.sent_until_quiet(1s, 8 * kForged);
  ASSERT_TRUE(sent.has_value()) << "the datagrams still bounce";
  const auto back = testing::udp_exchange(echoes.echo_a.port, "after the storm");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes, "after the storm");
}

}  // namespace
}  // namespace brelqadin
