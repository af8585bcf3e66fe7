// The agent's UDP echo against a plain echo that answers back (no guard of its own), the real agent
// (bq_drive with role agent) on loopback: the exchange dies out when the peer holds the echo's answers in a
// deep queue, and when it answers only seconds later.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "remote/plain_echo_peer.hpp"
#include "remote/raw_udp.hpp"
#include "support/agent_process.hpp"

namespace brelqadin {
namespace {

using namespace std::chrono_literals;
using testing::PlainEchoPeer;

std::chrono::milliseconds ms(PlainEchoPeer::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

TEST(AgentUdpEcho, ABurstHeldInADeepQueueDiesOut) {
  // Each forged datagram names the peer as its sender: the echo answers it into the peer's queue, and only
  // once the whole burst is there does the peer send everything back, each answer a second or more after
  // the echo sent it.
  testing::AgentProcess agent;
  const testing::UdpEndpoint echo{"127.0.0.1", static_cast<std::uint16_t>(agent.port() + 1)};
  PlainEchoPeer peer({.receive_buffer_bytes = 32 << 20, .reading = false});
  ASSERT_NE(peer.endpoint().port, 0);
  ASSERT_GE(peer.receive_buffer(), std::size_t{64} << 20) << "SO_RCVBUFFORCE needs root";
  testing::RawUdp raw;
  ASSERT_TRUE(raw.ok()) << "raw socket: " << std::strerror(errno);
  constexpr std::uint64_t kForged = 100'000;
  for (std::uint64_t i = 0; i < kForged; ++i)
    ASSERT_TRUE(raw.send(peer.endpoint(), echo, "forged " + std::to_string(i))) << i;
  // The echo has answered all it got once its answers stop coming.
  ASSERT_TRUE(peer.wait_queue_settled(500ms, 60s));
  const auto queued = peer.queued_bytes();
  peer.start_reading();
  // Once the peer has sent back its queue, nothing more comes (how soon depends on the peer's own pace, a
  // figure for bench/probe/echo_loop): each forged datagram was answered once, and what the peer sent back
  // was refused. The wait only bounds an exchange that never ends.
  ASSERT_TRUE(peer.wait_quiet(1s, 60s))
      << "still going: " << peer.received() << " answers, " << peer.repeated() << " of them again, " << queued
      << " bytes were queued";
  EXPECT_EQ(peer.repeated(), 0u) << "of " << peer.received() << " answers; " << queued
                                 << " bytes were queued";
}

TEST(AgentUdpEcho, APeerThatAnswersSecondsLaterDiesOut) {
  testing::AgentProcess agent;
  const testing::UdpEndpoint echo{"127.0.0.1", static_cast<std::uint16_t>(agent.port() + 1)};
  PlainEchoPeer peer({.delay = 3s});
  ASSERT_NE(peer.endpoint().port, 0);
  testing::RawUdp raw;
  ASSERT_TRUE(raw.ok()) << "raw socket: " << std::strerror(errno);
  constexpr std::uint64_t kForged = 100;
  for (std::uint64_t i = 0; i < kForged; ++i)
    ASSERT_TRUE(raw.send(peer.endpoint(), echo, "forged " + std::to_string(i))) << i;
  // Quiet within 12 s of the first read, as a bound on an exchange that never ends.
  ASSERT_TRUE(peer.wait_quiet(1s, 30s)) << "still going: " << peer.received() << " answers";
  EXPECT_LE(ms(peer.last_received() - peer.first_received()), 12s);
  EXPECT_EQ(peer.received(), kForged);
  EXPECT_EQ(peer.repeated(), 0u);
}

}  // namespace
}  // namespace brelqadin
