// The echo's memory of what it answered: a repeat from the same sender within the window goes unanswered,
// anything else is answered, and a burst of distinct datagrams is neither refused nor forgotten too soon.

#include "remote/echo_repeat_guard.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelqadin {
namespace {

constexpr SipKey kKey{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
constexpr std::int64_t kSecond = 1'000'000'000;

sockaddr_storage v4(const char* addr, std::uint16_t port) {
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in&>(s);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, addr, &a.sin_addr);
  return s;
}

sockaddr_storage v6(const char* addr, std::uint16_t port) {
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in6&>(s);
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  ::inet_pton(AF_INET6, addr, &a.sin6_addr);
  return s;
}

std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(EchoRepeatGuard, RefusesOnlyTheSameBytesFromTheSameSenderWithinTheWindow) {
  const std::string text = "fixed text";
  const auto sender = v4("127.0.0.1", 40000);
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
      {"another port", v4("127.0.0.1", 40001), text, 0, true},
      {"another address", v4("127.0.0.2", 40000), text, 0, true},
      {"the same address over IPv6", v6("::ffff:127.0.0.1", 40000), text, 0, true},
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
  const auto sender = v4("127.0.0.1", 40000);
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
