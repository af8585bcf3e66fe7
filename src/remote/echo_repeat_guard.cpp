#include "remote/echo_repeat_guard.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace brelqadin {
namespace {

// Bytes a queued datagram takes of a receive buffer at the least (a 16-byte datagram on loopback takes 832).
constexpr std::size_t kQueuedDatagramBytes = 768;
// Address family, port, address and IPv6 scope, then the datagram.
constexpr std::size_t kSenderBytes = 1 + 2 + 16 + 4;
constexpr std::size_t kMaxHashedBytes = 512;

}  // namespace

std::size_t EchoRepeatGuard::slots_for(std::size_t receive_buffer_bytes) {
  const std::size_t want = receive_buffer_bytes / kQueuedDatagramBytes * 8;
  return std::clamp(std::bit_ceil(std::max<std::size_t>(want, 1)), kMinSlots, kMaxSlots);
}

EchoRepeatGuard::EchoRepeatGuard(std::size_t slots, const SipKey& key)
    : hash_key_(key),
      slots_(std::clamp(std::bit_ceil(std::max(slots, kWays)), kWays, kMaxSlots)),
      set_shift_(static_cast<unsigned>(64 - std::countr_zero(slots_.size() / kWays))) {}

std::uint64_t EchoRepeatGuard::key_of(const sockaddr_storage& sender,
                                      std::span<const unsigned char> bytes) const {
  std::array<unsigned char, kSenderBytes + kMaxHashedBytes> buf{};
  std::size_t n = 0;
  buf[n++] = static_cast<unsigned char>(sender.ss_family);
  if (sender.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(sender);
    std::memcpy(&buf[n], &a.sin6_port, 2);
    std::memcpy(&buf[n + 2], &a.sin6_addr, 16);
    std::memcpy(&buf[n + 18], &a.sin6_scope_id, 4);
  } else if (sender.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(sender);
    std::memcpy(&buf[n], &a.sin_port, 2);
    std::memcpy(&buf[n + 2], &a.sin_addr, 4);
  }
  n = kSenderBytes;
  const std::size_t len = std::min(bytes.size(), kMaxHashedBytes);
  std::memcpy(&buf[n], bytes.data(), len);
  const std::uint64_t key = siphash24(hash_key_, std::span<const unsigned char>(buf.data(), n + len));
  return key == 0 ? 1 : key;
}

bool EchoRepeatGuard::first_time(const sockaddr_storage& sender, std::span<const unsigned char> bytes,
                                 std::int64_t now_ns) {
  const std::uint64_t key = key_of(sender, bytes);
  // The top bits pick the set; the whole key is kept to tell datagrams apart.
  const std::size_t set = set_shift_ >= 64 ? 0 : static_cast<std::size_t>(key >> set_shift_);
  Slot* const first = &slots_[set * kWays];
  Slot* oldest = first;
  for (Slot* s = first; s != first + kWays; ++s) {
    if (s->key == key) {
      if (now_ns - s->answered_ns < kWindowNs) return false;
      s->answered_ns = now_ns;
      return true;
    }
    if (s->key == 0) {
      oldest = s;
      break;
    }
    if (s->answered_ns < oldest->answered_ns) oldest = s;
  }
  *oldest = Slot{key, now_ns};
  return true;
}

}  // namespace brelqadin
