// The UDP echo probe against real sockets on loopback: an echo in the test that misbehaves on demand.

#include "test_engine/udp_probe.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstring>
#include <memory>
#include <thread>

#include "json/writer.hpp"
#include "remote/udp_echo.hpp"
#include "support/await.hpp"
#include "support/netns_pair.hpp"
#include "test_engine/probe_ledger.hpp"
#include "test_engine/test_udp_echo.hpp"

namespace brelqadin {
namespace {

using namespace std::chrono_literals;
using testing::await_sync;
using testing::EchoFaults;
using testing::TestEcho;

ProbeSummary probe(const ProbeTarget& target, std::uint32_t rate, ProbeDuration d) {
  auto r = await_sync(run_probe(target, rate, d));
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *r : ProbeSummary{};
}

void expect_ordered_statistics(const ProbeSummary& s) {
  EXPECT_GT(s.min_us, 0u);
  EXPECT_LE(s.min_us, s.p50_us);
  EXPECT_LE(s.p50_us, s.p95_us);
  EXPECT_LE(s.p95_us, s.p99_us);
  EXPECT_LE(s.p99_us, s.p99_9_us);
  EXPECT_LE(s.p99_9_us, s.max_us);
  EXPECT_LE(s.min_us, s.mean_us);
  EXPECT_LE(s.mean_us, s.max_us);
}

int open_descriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d)) ++n;
  ::closedir(d);
  return n;
}

TEST(ProbeDatagram, SixteenBytesLittleEndian) {
  const auto b = ProbeDatagram{0x0102030405060708ull, 0x1112131415161718ull}.encode();
  const std::array<unsigned char, 16> want{8,    7,    6,    5,    4,    3,    2,    1,
                                           0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11};
  EXPECT_EQ(b, want);

  std::vector<unsigned char> longer(b.begin(), b.end());
  longer.resize(24, 0xff);
  const auto d = ProbeDatagram::decode(longer);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->seq, 0x0102030405060708ull);
  EXPECT_EQ(d->sent_ns, 0x1112131415161718ull);
  EXPECT_FALSE(ProbeDatagram::decode(std::span<const unsigned char>(b.data(), 15)).has_value());
}

TEST(ProbeSummary, CountsAndLoss) {
  auto h = new_probe_histogram();
  ASSERT_TRUE(h.has_value());
  struct Case {
    std::uint64_t sent, received, lost;
    double loss_ratio;
  };
  // More received than sent happens only in a bucket that echoes crossed into.
  const std::vector<Case> cases{{0, 0, 0, 0.0},  {10, 0, 10, 1.0},  {4, 3, 1, 0.25},
                                {2, 4, 0, -1.0}, {20, 19, 1, 0.05}, {1000, 999, 1, 0.001}};
  for (const auto& c : cases) {
    const auto s = summarize_probe(c.sent, c.received, &*h, 7, 200);
    EXPECT_EQ(s.lost, c.lost);
    EXPECT_DOUBLE_EQ(s.loss_ratio, c.loss_ratio);
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.p99_9_us, 0u);
  }
  h->record_n(1500, 3);
  h->record(2050);  // range 2050..2051, middle 2051
  const auto s = summarize_probe(4, 4, &*h, 5000, 200);
  EXPECT_EQ(json::to_text(s),
            R"({"sent":4,"received":4,"lost":0,"loss_ratio":0.0,"count":4,"mean_us":1637,"min_us":1500,)"
            R"("max_us":2051,"p50_us":1500,"p95_us":2051,"p99_us":2051,"p99_9_us":2051,"duration_ms":5000,)"
            R"("rate_pps":200})");
}

TEST(ProbeLedger, CountsEachSentDatagramOnce) {
  ProbeLedger ledger(130);
  for (std::uint64_t seq : {0, 1, 63, 64, 129}) ledger.mark_sent(seq);
  ledger.mark_sent(5);
  ledger.unmark_sent(5);  // its send failed
  ledger.mark_sent(130);  // beyond the ledger: never counted
  struct Case {
    std::uint64_t seq;
    bool first;
  };
  const std::vector<Case> echoes{{0, true},  {0, false}, {1, true},    {64, true},
                                 {63, true}, {1, false}, {129, true},  {129, false},
                                 {2, false}, {5, false}, {130, false}, {~0ull, false}};
  for (const auto& e : echoes) EXPECT_EQ(ledger.first_echo(e.seq), e.first) << e.seq;

  // As many numbers as sends fit in the run at its rate, rate × duration + 1, not capped; a run that needs
  // more than one run holds is refused.
  struct Need {
    std::uint32_t rate;
    ProbeDuration duration;
    std::uint64_t numbers;
    bool refused;
  };
  const std::vector<Need> needs{
      {200, 5s, 1001, false},
      {1, 100ms, 1, false},
      {200, 30min, 360'001, false},
      {74'565, 30min, 134'217'001, false},  // the fastest 30-minute run that fits
      {74'566, 30min, 134'218'801, true},
      {4'000'000'000u, 1s, 4'000'000'001, true},
      {4'000'000'000u, ProbeDuration::max(), std::numeric_limits<std::uint64_t>::max(), true},
      {1, ProbeDuration::zero(), 1, false},
  };
  for (const auto& n : needs) {
    EXPECT_EQ(probe_sequences_needed(n.rate, n.duration), n.numbers) << n.rate;
    EXPECT_EQ(probe_run_refusal(n.rate, n.duration).has_value(), n.refused) << n.rate;
  }
  EXPECT_EQ(ProbeLedger(kMaxProbeSequences * 4).capacity(), kMaxProbeSequences);
}

TEST(ProbeBuckets, CountAndIndex) {
  struct Case {
    ProbeDuration duration, bucket;
    std::uint64_t n;
  };
  const std::vector<Case> counts{
      {30min, 5min, 6},  {3s, 5min, 1},     {1ms, 1ms, 1},
      {301ms, 100ms, 4}, {300ms, 100ms, 3}, {ProbeDuration::max(), 1ms, ProbeDuration::max() / 1ms + 1}};
  for (const auto& c : counts) EXPECT_EQ(probe_bucket_count(c.duration, c.bucket), c.n);
  EXPECT_EQ(probe_bucket_index(0ms, 100ms, 3), 0u);
  EXPECT_EQ(probe_bucket_index(99ms, 100ms, 3), 0u);
  EXPECT_EQ(probe_bucket_index(100ms, 100ms, 3), 1u);
  EXPECT_EQ(probe_bucket_index(10s, 100ms, 3), 2u);
}

TEST(ProbeTime, SaturatesInsteadOfOverflowing) {
  const Instant now = instant_now();
  EXPECT_EQ(saturating_add(now, ProbeDuration::max()), Instant::max());
  EXPECT_EQ(saturating_add(Instant::max(), 200ms), Instant::max());
  EXPECT_EQ(saturating_add(now, 200ms), now + 200ms);
  EXPECT_EQ(saturating_ms(std::numeric_limits<std::uint64_t>::max()), ProbeDuration::max());
  EXPECT_EQ(saturating_ms(9'223'372'036'854ull), ProbeDuration::max());
  EXPECT_EQ(saturating_ms(1800000), 30min);
  EXPECT_EQ(probe_bucket_index(ProbeDuration::max(), 1ms, std::numeric_limits<std::uint64_t>::max()),
            static_cast<std::uint64_t>(ProbeDuration::max() / 1ms));
}

TEST(UdpProbe, RefusesWhatCannotRun) {
  const ProbeTarget local(boost::asio::ip::make_address("127.0.0.1"), 9);
  const ProbeTarget broadcast(boost::asio::ip::make_address("255.255.255.255"), 9);
  struct Case {
    std::string name;
    Result<ProbeSummary> plain;
    Result<BucketedSummary> bucketed;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"rate 0", await_sync(run_probe(local, 0, 100ms)),
                   await_sync(run_bucketed_probe(local, 0, 100ms, 10ms)), "rate_pps must be > 0"});
  cases.push_back({"duration 0", await_sync(run_probe(local, 1, 999us)),
                   await_sync(run_bucketed_probe(local, 1, 0ms, 10ms)), "duration must be > 0"});
  for (const auto& c : cases) {
    ASSERT_FALSE(c.plain.has_value()) << c.name;
    ASSERT_FALSE(c.bucketed.has_value()) << c.name;
    EXPECT_EQ(c.plain.error(), c.error);
    EXPECT_EQ(c.bucketed.error(), c.error);
  }
  // A connected UDP socket may not aim at the broadcast address without asking: connect fails, nothing sent.
  const auto plain = await_sync(run_probe(broadcast, 10, 100ms));
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(testing::is_broadcast_refusal(plain.error())) << plain.error();
  const auto bucketed = await_sync(run_bucketed_probe(broadcast, 10, 100ms, 10ms));
  ASSERT_FALSE(bucketed.has_value());
  EXPECT_TRUE(testing::is_broadcast_refusal(bucketed.error())) << bucketed.error();
  auto b = await_sync(run_bucketed_probe(local, 1, 100ms, 999us));
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), "bucket_duration must be > 0");
}

TEST(UdpProbe, RefusesARunLongerThanItCanNumber) {
  // Beyond 2^27 datagrams a run would stop sending part-way and still report its whole duration.
  TestEcho echo;
  struct Case {
    std::uint32_t rate;
    ProbeDuration duration;
    std::string error;
  };
  const std::vector<Case> cases{
      {4'000'000'000u, 100ms,
       "4000000000 pps for 100 ms may send 400000001 datagrams, above the limit of 134217728 per run"},
      {74'566, 30min,
       "74566 pps for 1800000 ms may send 134218801 datagrams, above the limit of 134217728 per run"},
  };
  for (const auto& c : cases) {
    const auto plain = await_sync(run_probe(echo.target(), c.rate, c.duration));
    ASSERT_FALSE(plain.has_value()) << c.rate;
    EXPECT_EQ(plain.error(), c.error);
    const auto bucketed = await_sync(run_bucketed_probe(echo.target(), c.rate, c.duration, 5min));
    ASSERT_FALSE(bucketed.has_value()) << c.rate;
    EXPECT_EQ(bucketed.error(), c.error);
  }
  EXPECT_EQ(echo.echoed(), 0u);  // nothing was sent
}

TEST(UdpProbe, MeasuresEveryEchoOverIpv4AndIpv6) {
  for (bool v6 : {false, true}) {
    TestEcho echo({}, v6);
    const auto s = probe(echo.target(), 200, 400ms);
    EXPECT_GT(s.sent, 0u) << v6;
    EXPECT_LE(s.sent, 81u);  // never faster than the rate
    EXPECT_EQ(s.received, s.sent);
    EXPECT_EQ(s.count, s.received);
    EXPECT_EQ(s.lost, 0u);
    EXPECT_EQ(s.loss_ratio, 0.0);
    EXPECT_GE(s.duration_ms, 400u);
    EXPECT_EQ(s.rate_pps, 200u);
    expect_ordered_statistics(s);
  }
}

// An echo that, like the agent's of earlier builds, refuses datagrams from its own port number; it counts
// what it refused.
class OwnPortRefusingEcho {
 public:
  OwnPortRefusingEcho(const std::string& address, std::uint16_t port)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), port_(port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    thread_ = std::thread([this] {
      while (!done_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        unsigned char buf[256];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        if (ntohs(from.sin_port) == port_) {
          ++refused_;
          continue;
        }
        ::sendto(fd_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    });
  }
  ~OwnPortRefusingEcho() {
    done_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }
  std::uint64_t refused() const { return refused_; }

 private:
  int fd_;
  std::uint16_t port_;
  bool bound_ = false;
  std::atomic<bool> done_{false};
  std::atomic<std::uint64_t> refused_{0};
  std::thread thread_;
};

TEST(UdpProbe, NeverSendsFromTheEchoPortNumber) {
  // The console's ephemeral ports narrowed to the echo's port and the next one: a probe that took what the
  // kernel gave would send from the echo's port about every other run. The echo on another host (a second
  // namespace): on one host the kernel never hands out a port that the echo holds.
  constexpr std::uint16_t kEchoPort = 7746;
  const std::string refusing_address = "10.213.0.3";
  testing::NetnsPair hosts({refusing_address});
  ASSERT_EQ(hosts.error(), "");
  ASSERT_TRUE(hosts.near_sysctl("net.ipv4.ip_local_port_range", "7746 7747"));
  std::unique_ptr<OwnPortRefusingEcho> refusing;
  hosts.run_far([&] {
    auto fd = bind_udp_echo(boost::asio::ip::make_address(testing::NetnsPair::kFar), kEchoPort);
    ASSERT_TRUE(fd) << fd.error();
    start_udp_echo(std::move(*fd));
    refusing = std::make_unique<OwnPortRefusingEcho>(refusing_address, kEchoPort);
  });
  ASSERT_EQ(hosts.error(), "");
  ASSERT_TRUE(refusing && refusing->bound());

  struct Case {
    std::string name;
    std::string address;
  };
  const std::vector<Case> cases{
      {"the agent's echo", testing::NetnsPair::kFar},
      {"an echo that refuses its own port number", refusing_address},
  };
  for (const auto& c : cases) {
    const ProbeTarget target(boost::asio::ip::make_address(c.address), kEchoPort);
    // One run in two would lose everything: twelve runs miss it once in 4096.
    for (int run = 0; run < 12; ++run) {
      hosts.run_near([&] {
        const auto s = probe(target, 200, 100ms);
        EXPECT_GT(s.sent, 0u) << c.name << ", run " << run;
        EXPECT_EQ(s.received, s.sent) << c.name << ", run " << run;
      });
    }
  }
  ASSERT_EQ(hosts.error(), "");
  EXPECT_EQ(refusing->refused(), 0u);
}

TEST(UdpProbe, OneDatagramForAShortSlowRun) {
  TestEcho echo;
  const auto s = probe(echo.target(), 1, 100ms);
  EXPECT_EQ(s.sent, 1u);
  EXPECT_EQ(s.received, 1u);
}

TEST(UdpProbe, NoEchoServiceMeansNothingReceived) {
  // A port that was just closed: every datagram draws an ICMP port-unreachable.
  ProbeTarget gone;
  { gone = TestEcho().target(); }
  const auto s = probe(gone, 100, 300ms);
  EXPECT_GT(s.sent, 0u);
  EXPECT_EQ(s.received, 0u);
  EXPECT_EQ(s.count, 0u);
  EXPECT_EQ(s.loss_ratio, 1.0);
  EXPECT_EQ(s.mean_us + s.min_us + s.max_us + s.p50_us + s.p95_us + s.p99_us + s.p99_9_us, 0u);
}

TEST(UdpProbe, FaultyEchoes) {
  struct Case {
    std::string name;
    EchoFaults faults;
    // received and count from sent
    std::uint64_t (*received)(std::uint64_t sent);
    std::uint64_t (*count)(std::uint64_t sent);
  };
  const std::vector<Case> cases{
      {"drops every other", EchoFaults::with([](auto& f) { f.drop_even = true; }),
       [](auto s) { return s / 2; }, [](auto s) { return s / 2; }},
      // A repeated echo is neither received nor timed again: loss stays honest.
      {"duplicates", EchoFaults::with([](auto& f) { f.duplicate = true; }), [](auto s) { return s; },
       [](auto s) { return s; }},
      {"drops every other, doubles the rest",
       EchoFaults::with([](auto& f) { f.drop_even = f.duplicate = true; }), [](auto s) { return s / 2; },
       [](auto s) { return s / 2; }},
      {"numbers never sent", EchoFaults::with([](auto& f) { f.renumber = 1'000'000; }),
       [](auto) { return std::uint64_t{0}; }, [](auto) { return std::uint64_t{0}; }},
      {"cut to 15 bytes", EchoFaults::with([](auto& f) { f.cut_to = 15; }),
       [](auto) { return std::uint64_t{0}; }, [](auto) { return std::uint64_t{0}; }},
      {"stamped in the future", EchoFaults::with([](auto& f) { f.shift_send_time_ns = 3'600'000'000'000; }),
       [](auto) { return std::uint64_t{0}; }, [](auto) { return std::uint64_t{0}; }},
      // A round trip above 60 s counts as received but is beyond the histogram.
      {"61 s round trip", EchoFaults::with([](auto& f) { f.shift_send_time_ns = -61'000'000'000; }),
       [](auto s) { return s; }, [](auto) { return std::uint64_t{0}; }},
      {"held back 50 ms", EchoFaults::with([](auto& f) { f.delay = 50ms; }), [](auto s) { return s; },
       [](auto s) { return s; }},
  };
  for (const auto& c : cases) {
    TestEcho echo(c.faults);
    const auto s = probe(echo.target(), 100, 300ms);
    ASSERT_GT(s.sent, 0u) << c.name;
    EXPECT_EQ(s.received, c.received(s.sent)) << c.name;
    EXPECT_EQ(s.count, c.count(s.sent)) << c.name;
    EXPECT_EQ(s.lost, s.sent - s.received) << c.name;
    EXPECT_GE(s.loss_ratio, 0.0) << c.name;
  }
  TestEcho slow(EchoFaults::with([](auto& f) { f.delay = 50ms; }));
  const auto s = probe(slow.target(), 100, 300ms);
  EXPECT_GE(s.min_us, 50'000u);
  EXPECT_EQ(s.received, s.sent);  // the tail after the last send waits for the held-back echoes
}

// Counts the ICMP port-unreachable messages about datagrams to one UDP port on this host.
class PortUnreachables {
 public:
  explicit PortUnreachables(std::uint16_t port)
      : port_(port), fd_(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) {}
  ~PortUnreachables() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Waits until `n` have come; false when `give_up` was set first.
  bool wait(int n, const std::atomic<bool>& give_up) {
    int seen = 0;
    while (seen < n && !give_up) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::array<unsigned char, 512> b{};
      const auto got = ::recv(fd_, b.data(), b.size(), 0);
      // IP header, ICMP type and code, then (from byte 8) the IP and UDP headers of the datagram refused.
      const std::size_t icmp = (b[0] & 0xfu) * 4u;
      if (got < static_cast<ssize_t>(icmp + 8 + 20 + 4) || b[icmp] != 3 || b[icmp + 1] != 3) continue;
      const std::size_t udp = icmp + 8 + (b[icmp + 8] & 0xfu) * 4u;
      if (got >= static_cast<ssize_t>(udp + 4) && ((b[udp + 2] << 8) | b[udp + 3]) == port_) ++seen;
    }
    return seen >= n;
  }

 private:
  std::uint16_t port_;
  int fd_;
};

TEST(UdpProbe, KeepsReceivingAfterTheEchoPortWasClosedForAWhile) {
  TestEcho echo;
  const auto target = echo.target();  // read before the flapping thread rewrites the port
  PortUnreachables refused(target.port());
  ASSERT_TRUE(refused.ok()) << std::strerror(errno);
  std::atomic<bool> probe_done{false};
  bool refused_while_closed = false;
  // Closed once the probe is under way, open again once its datagrams have met the closed port.
  std::thread flap([&] {
    while (echo.echoed() < 10 && !probe_done) std::this_thread::sleep_for(1ms);
    echo.stop();
    refused_while_closed = refused.wait(3, probe_done);
    echo.restart();
  });
  const auto s = probe(target, 100, 600ms);
  probe_done = true;
  flap.join();
  ASSERT_TRUE(refused_while_closed);
  // Every echo that went out came back in, those after the restart included.
  EXPECT_EQ(s.received, echo.echoed());
  EXPECT_LT(s.received, s.sent);
  EXPECT_GT(s.received, 20u);
}

TEST(UdpProbe, BucketsCountSendsAndEchoesWhereTheyHappen) {
  // Echoes held back 210 ms: nothing sent can come back within the first 200 ms bucket, and the first
  // send's echo lands in the second bucket or its receive tail (390 ms of slack for a busy machine).
  // When the last send's echo arrives depends on the scheduler, so it is not counted on.
  TestEcho echo(EchoFaults::with([](auto& f) { f.delay = 210ms; }));
  auto r = await_sync(run_bucketed_probe(echo.target(), 5, 400ms, 200ms));
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->buckets.size(), 2u);
  const auto& first = r->buckets[0];
  const auto& second = r->buckets[1];
  EXPECT_GT(first.sent, 0u);
  EXPECT_EQ(first.received, 0u);
  EXPECT_EQ(first.count, 0u);
  EXPECT_EQ(first.loss_ratio, 1.0);
  EXPECT_GE(second.received, 1u);
  EXPECT_LE(second.received, first.sent + second.sent);
  EXPECT_EQ(second.count, second.received);
  for (const auto& b : r->buckets) {
    EXPECT_EQ(b.duration_ms, 200u);
    EXPECT_EQ(b.rate_pps, 5u);
  }
  EXPECT_EQ(r->bucket_ms, 200u);
  EXPECT_EQ(r->overall.sent, first.sent + second.sent);
  EXPECT_EQ(r->overall.received, second.received);
  EXPECT_EQ(r->overall.count, second.count);
  EXPECT_EQ(r->overall.p50_us, second.p50_us);
  EXPECT_GE(r->overall.duration_ms, 600u);
}

TEST(UdpProbe, BucketedRunCountsARepeatedEchoOnce) {
  TestEcho echo(EchoFaults::with([](auto& f) { f.drop_even = f.duplicate = true; }));
  auto r = await_sync(run_bucketed_probe(echo.target(), 100, 300ms, 100ms));
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_GT(r->overall.sent, 0u);
  EXPECT_EQ(r->overall.received, r->overall.sent / 2);
  EXPECT_EQ(r->overall.count, r->overall.received);
  std::uint64_t received = 0;
  for (const auto& b : r->buckets) received += b.received;
  EXPECT_EQ(received, r->overall.received);
}

TEST(UdpProbe, BucketedRunWithoutEchoesListsEveryBucket) {
  ProbeTarget gone;
  { gone = TestEcho().target(); }
  auto r = await_sync(run_bucketed_probe(gone, 50, 250ms, 100ms));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->buckets.size(), 3u);
  for (const auto& b : r->buckets) {
    EXPECT_EQ(b.received, 0u);
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.p95_us, 0u);
  }
  EXPECT_EQ(r->overall.received, 0u);
  const auto text = json::to_text(*r);
  EXPECT_EQ(text.rfind(R"({"overall":{"sent":)", 0), 0u);
  EXPECT_NE(text.find(R"(,"bucket_ms":100,"buckets":[{"sent":)"), std::string::npos);
}

TEST(UdpProbe, ManyProbesAtOnceLeaveNothingBehind) {
  TestEcho echo;
  const int fds_before = open_descriptors();
  // Never destroyed: the probes' own threads may still be inside their last post when run() returns.
  static boost::asio::io_context& ctx = *new boost::asio::io_context;
  for (int round = 0; round < 4; ++round) {
    ctx.restart();
    std::vector<ProbeSummary> results(25);
    for (auto& out : results)
      boost::asio::co_spawn(
          ctx,
          [&]() -> boost::asio::awaitable<void> {
            auto r = co_await run_probe(echo.target(), 500, 200ms);
            if (r) out = *r;
          },
          boost::asio::detached);
    ctx.run();
    // 25 probes at once on a loaded machine may see echoes dropped or later than the listening
    // tail; the counts must still add up, each probe on its own socket.
    std::uint64_t received = 0;
    for (const auto& s : results) {
      EXPECT_GT(s.sent, 0u);
      EXPECT_LE(s.received, s.sent);
      EXPECT_EQ(s.lost, s.sent - s.received);
      EXPECT_EQ(s.count, s.received);
      received += s.received;
    }
    EXPECT_GT(received, 0u);
  }
  EXPECT_EQ(open_descriptors(), fds_before);
}

}  // namespace
}  // namespace brelqadin
