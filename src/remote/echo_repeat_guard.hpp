#pragma once
// What the UDP echo answered lately, so that it answers the same bytes from the same sender only once
// within a short window. A probe never sends the same bytes twice (its sequence number is in them), but a
// peer that answers back (another echo, on any port, or a service answering everything with one text)
// sends the echo's answer straight back: the second time round it goes unanswered and the exchange ends.
//
// A fixed table, allocated once: sets of 8 slots, each a 64-bit keyed hash of sender and bytes with the
// time it was answered; a newcomer takes the oldest slot of its set. A full 64-bit key means two
// different datagrams are taken for one with odds of about 2^-61 per lookup.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/siphash.hpp"

namespace brelqadin {

class EchoRepeatGuard {
 public:
  static constexpr std::int64_t kWindowNs = 1'000'000'000;
  static constexpr std::size_t kWays = 8;
  static constexpr std::size_t kMinSlots = 4096;
  static constexpr std::size_t kMaxSlots = std::size_t{1} << 18;

  // Room for about 8 times what a receive buffer of `receive_buffer_bytes` holds, in kMinSlots..kMaxSlots:
  // the answers of one exchange come back after at most the datagrams queued on both sides, and each must
  // still be found then.
  static std::size_t slots_for(std::size_t receive_buffer_bytes);

  EchoRepeatGuard(std::size_t slots, const SipKey& key);

  // True when `bytes` from `sender` were not answered in the last window (and remembers them now), false
  // for a repeat. `now_ns` is a steady clock.
  bool first_time(const sockaddr_storage& sender, std::span<const unsigned char> bytes, std::int64_t now_ns);

  std::size_t slots() const { return slots_.size(); }

 private:
  struct Slot {
    std::uint64_t key = 0;  // 0: empty
    std::int64_t answered_ns = 0;
  };

  std::uint64_t key_of(const sockaddr_storage& sender, std::span<const unsigned char> bytes) const;

  SipKey hash_key_;
  std::vector<Slot> slots_;
  unsigned set_shift_;
};

}  // namespace brelqadin
