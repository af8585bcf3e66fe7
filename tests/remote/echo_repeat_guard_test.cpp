// The echo's memory of what it answered: a repeat from the same sender within the window goes unanswered,
// anything else is answered, and a burst of distinct datagrams is neither refused nor forgotten too soon.

#include "remote/echo_repeat_guard.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>
#include <cstring>
#include <string>
#include <vector>

namespace brelqadin {
namespace {

constexpr SipKey kKey{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
constexpr std::int64_t kSecond = 1'000'000'000;

// A sender as the echo's recvfrom gives it.
sockaddr_storage sender_at(const char* addr, std::uint16_t port) {
  const boost::asio::ip::udp::endpoint at(boost::asio::ip::make_address(addr), port);
  sockaddr_storage s{};
  std::memcpy(&s, at.data(), at.size());
  return s;
}

std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(EchoRepeatGuard, RefusesOnlyTheSameBytesFromTheSameSenderWithinTheWindow) {
  const std::string text = "fixed text";
  const auto sender = sender_at("127.0.0.1", 40000);
  struct Case {
    std::string name;
    sockaddr_storage from;
    std::string bytes;
    std::int64_t after_ns;
    bool answered;
  };
  const std::vector<Case> cases{
      {"the same again at once", sender, text, 0, false},
      {"the same again just inside the window", sender, text, kSecond - 1, false},
      {"the same again once the window is over", sender, text, kSecond, true},
      {"other bytes", sender, "fixed texT", 0, true},
      {"one byte more", sender, text + '\0', 0, true},
      {"another port", sender_at("127.0.0.1", 40001), text, 0, true},
      {"another address", sender_at("127.0.0.2", 40000), text, 0, true},
      {"the same address over IPv6", sender_at("::ffff:127.0.0.1", 40000), text, 0, true},
  };
  for (const auto& c : cases) {
    EchoRepeatGuard guard(EchoRepeatGuard::kMinSlots, kKey);
    const std::int64_t t0 = 1000 * kSecond;
    ASSERT_TRUE(guard.first_time(sender, bytes(text), t0)) << c.name;
    EXPECT_EQ(guard.first_time(c.from, bytes(c.bytes), t0 + c.after_ns), c.answered) << c.name;
  }
}

TEST(EchoRepeatGuard, ABurstOfDistinctDatagramsIsAllAnsweredAndAllRemembered) {
  // A probe's datagrams each differ: none may be refused. Peers that answer back send each answer back
  // after at most what both receive buffers queue (about 256 datagrams each by default): by then every
  // one must still be remembered.
  EchoRepeatGuard guard(EchoRepeatGuard::slots_for(212992), kKey);
  ASSERT_EQ(guard.slots(), EchoRepeatGuard::kMinSlots);
  const auto sender = sender_at("127.0.0.1", 40000);
  const std::int64_t t0 = 1000 * kSecond;
  const std::size_t burst = guard.slots() / 8;
  for (std::size_t i = 0; i < burst; ++i)
    ASSERT_TRUE(guard.first_time(sender, bytes("datagram " + std::to_string(i)), t0)) << i;
  std::size_t forgotten = 0;
  for (std::size_t i = 0; i < burst; ++i)
    if (guard.first_time(sender, bytes("datagram " + std::to_string(i)), t0 + 1)) ++forgotten;
  EXPECT_EQ(forgotten, 0u);
  // Far more than the table holds, as a probe sends in a few seconds: every one answered.
  for (std::size_t i = 0; i < 20 * guard.slots(); ++i)
    ASSERT_TRUE(guard.first_time(sender, bytes("probe " + std::to_string(i)), t0 + 2)) << i;
}

TEST(EchoRepeatGuard, SizedFromTheReceiveBuffer) {
  struct Case {
    std::size_t buffer_bytes, slots;
  };
  const std::vector<Case> cases{
      {0, EchoRepeatGuard::kMinSlots},
      {212992, EchoRepeatGuard::kMinSlots},  // the usual default
      {4 * 1024 * 1024, 65536},
      {std::size_t{1} << 40, EchoRepeatGuard::kMaxSlots},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EchoRepeatGuard::slots_for(c.buffer_bytes), c.slots) << c.buffer_bytes;
}

}  // namespace
}  // namespace brelqadin
