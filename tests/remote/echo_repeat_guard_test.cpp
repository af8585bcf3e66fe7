// The echo's memory of what it answered: a repeat from the same sender within the window goes unanswered,
// anything else is answered, a burst of distinct datagrams is remembered whole, and a probe's datagrams,
// however many, are never refused.

#include "remote/echo_repeat_guard.hpp"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/ip/udp.hpp>
#include <cstring>
#include <string>
#include <vector>

namespace brelqadin {
namespace {

constexpr SipKey kKey{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kWindow = EchoRepeatGuard::kWindowNs;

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

// A whole datagram as read into a buffer of its size.
bool first_time(EchoRepeatGuard& guard, const sockaddr_storage& from, const std::string& datagram,
                std::int64_t now_ns) {
  return guard.first_time(from, bytes(datagram), datagram.size(), now_ns);
}

TEST(EchoRepeatGuard, RefusesOnlyAnIdenticalDatagramFromTheSameSenderWithinTheWindow) {
  const std::string text = "fixed text";
  const std::string head(256, 'h');  // what the echo reads of a longer datagram
  const auto sender = sender_at("127.0.0.1", 40000);
  struct Case {
    std::string name;
    sockaddr_storage from;
    std::string bytes;
    std::size_t length;
    std::int64_t after_ns;
    bool answered;
  };
  const std::vector<Case> cases{
      {"the same again at once", sender, text, text.size(), 0, false},
      {"the same again 3 s later", sender, text, text.size(), 3 * kSecond, false},
      {"the same again just inside the window", sender, text, text.size(), kWindow - 1, false},
      {"the same again once the window is over", sender, text, text.size(), kWindow, true},
      {"other bytes", sender, "fixed texT", text.size(), 0, true},
      {"one byte more", sender, text + '\0', text.size() + 1, 0, true},
      {"another port", sender_at("127.0.0.1", 40001), text, text.size(), 0, true},
      {"another address", sender_at("127.0.0.2", 40000), text, text.size(), 0, true},
      {"the same address over IPv6", sender_at("::ffff:127.0.0.1", 40000), text, text.size(), 0, true},
  };
  for (const auto& c : cases) {
    EchoRepeatGuard guard(kKey, 1024);
    const std::int64_t t0 = 1000 * kSecond;
    ASSERT_TRUE(first_time(guard, sender, text, t0)) << c.name;
    EXPECT_EQ(guard.first_time(c.from, bytes(c.bytes), c.length, t0 + c.after_ns), c.answered) << c.name;
  }
  // Past the 256 bytes the echo reads, the length still tells datagrams apart; the bytes beyond it cannot.
  EchoRepeatGuard guard(kKey, 1024);
  const std::int64_t t0 = 1000 * kSecond;
  ASSERT_TRUE(guard.first_time(sender, bytes(head), 300, t0));
  EXPECT_TRUE(guard.first_time(sender, bytes(head), 301, t0)) << "another length";
  EXPECT_TRUE(guard.first_time(sender, bytes(head), 256, t0)) << "the echo's answer of it, sent back";
  EXPECT_FALSE(guard.first_time(sender, bytes(head), 256, t0)) << "that answer sent back again";
  EXPECT_FALSE(guard.first_time(sender, bytes(head), 300, t0)) << "the same length and first 256 bytes";
}

// Datagram number `n`, 16 bytes as a probe's: a sequence number and a time.
std::array<unsigned char, 16> numbered(std::uint64_t n) {
  std::array<unsigned char, 16> d{};
  std::memcpy(d.data(), &n, sizeof n);
  const std::uint64_t time = 1'700'000'000'000'000'000ULL + n * 50'000;
  std::memcpy(d.data() + 8, &time, sizeof time);
  return d;
}

TEST(EchoRepeatGuard, ABurstOfDistinctDatagramsIsRememberedWhole) {
  // A peer that answers back may hold the echo's answers in a deep queue: 100,000 of them, sent back
  // most of a window later, must each still be known. The agent's key is random: two keys.
  const auto sender = sender_at("127.0.0.1", 40000);
  constexpr std::uint64_t kBurst = 100'000;
  for (const SipKey& key : {kKey, SipKey{0x9e3779b97f4a7c15ULL, 42}}) {
    EchoRepeatGuard guard(key);
    const std::int64_t t0 = 1000 * kSecond;
    for (std::uint64_t i = 0; i < kBurst; ++i) {
      const auto d = numbered(i);
      ASSERT_TRUE(guard.first_time(sender, d, d.size(), t0 + static_cast<std::int64_t>(i))) << i;
    }
    std::uint64_t forgotten = 0;
    for (std::uint64_t i = 0; i < kBurst; ++i) {
      const auto d = numbered(i);
      forgotten += guard.first_time(sender, d, d.size(), t0 + kWindow - kSecond);
    }
    EXPECT_EQ(forgotten, 0u) << "key " << key[0];
  }
}

TEST(EchoRepeatGuard, AProbesDatagramsAreNeverRefused) {
  // A probe at 20,000 datagrams/s for 50 s, each datagram new: four times what the table holds, and none
  // refused.
  EchoRepeatGuard guard(kKey);
  const auto probe = sender_at("127.0.0.1", 40000);
  const std::int64_t t0 = 1000 * kSecond;
  for (std::uint64_t seq = 0; seq < 1'000'000; ++seq) {
    const auto d = numbered(seq);
    ASSERT_TRUE(guard.first_time(probe, d, d.size(), t0 + static_cast<std::int64_t>(seq) * 50'000)) << seq;
  }
}

}  // namespace
}  // namespace brelqadin
