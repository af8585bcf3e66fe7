/*
 * Remembers which datagrams the UDP echo answered, as keyed hashes of sender, length and leading
 * bytes, each stamped with its answer time. key_of builds the hash, and first_time looks for it in
 * two candidate 8-slot sets, then either reports a repeat or records the datagram.
 */
#include "remote/echo_repeat_guard.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace brelqadin {
namespace {

// Address family, port, address and IPv6 scope; the datagram's length; then its bytes as read.
constexpr std::size_t kSenderBytes = 1 + 2 + 16 + 4;
constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kMaxHashedBytes = 256;

}  // namespace

// The default 262,144 slots give 32,768 sets, so the mask is 0x7FFF and the shift is 49: a key's
// top 15 bits pick one set and its bottom 15 bits pick the other.
EchoRepeatGuard::EchoRepeatGuard(const SipKey& key, std::size_t slots)
    : hash_key_(key),
      slots_(std::bit_ceil(std::max(slots, 2 * kWays))),
      set_mask_(slots_.size() / kWays - 1),
      set_shift_(static_cast<unsigned>(64 - std::countr_zero(slots_.size() / kWays))) {}

std::uint64_t EchoRepeatGuard::key_of(const sockaddr_storage& sender, std::span<const unsigned char> head,
                                      std::size_t length) const {
  // The buffer starts zero-filled, so sender bytes that an IPv4 or other-family address leaves
  // unwritten hash as zeros and the layout stays fixed.
  std::array<unsigned char, kSenderBytes + kLengthBytes + kMaxHashedBytes> buf{};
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
  const auto len32 = static_cast<std::uint32_t>(std::min<std::size_t>(length, UINT32_MAX));
  std::memcpy(&buf[n], &len32, kLengthBytes);
  n += kLengthBytes;
  const std::size_t hashed = std::min(head.size(), kMaxHashedBytes);
  std::memcpy(&buf[n], head.data(), hashed);
  const std::uint64_t key = siphash24(hash_key_, std::span<const unsigned char>(buf.data(), n + hashed));
  // A key of 0 marks an empty slot, so a hash of 0 is stored as 1.
  return key == 0 ? 1 : key;
}

bool EchoRepeatGuard::first_time(const sockaddr_storage& sender, std::span<const unsigned char> head,
                                 std::size_t length, std::int64_t now_ns) {
  const std::uint64_t key = key_of(sender, head, length);
  // The top and the bottom bits of the key pick the two sets; the whole key tells datagrams apart.
  Slot* const sets[2] = {&slots_[(key >> set_shift_) * kWays], &slots_[(key & set_mask_) * kWays]};
  Slot* oldest[2] = {sets[0], sets[1]};
  std::size_t live[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    for (Slot* s = sets[i]; s != sets[i] + kWays; ++s) {
      // Example: a datagram answered at t is a repeat at t+30 s; at t+61 s its slot is refreshed
      // and it is answered again.
      const bool inside = s->key != 0 && now_ns - s->answered_ns < kWindowNs;
      if (s->key == key) {
        if (inside) return false;
        s->answered_ns = now_ns;
        return true;
      }
      live[i] += inside;
      if (s->answered_ns < oldest[i]->answered_ns) oldest[i] = s;
    }
  }
  // The newcomer goes to the set with fewer live entries, and on a tie to the set whose oldest
  // slot is older; with 8 and 3 live it lands in the second set.
  const bool second =
      live[1] < live[0] || (live[1] == live[0] && oldest[1]->answered_ns < oldest[0]->answered_ns);
  *oldest[second ? 1 : 0] = Slot{key, now_ns};
  return true;
}

}  // namespace brelqadin
