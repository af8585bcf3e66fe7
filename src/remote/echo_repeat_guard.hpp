#pragma once
// What the UDP echo answered lately, so that it answers an identical datagram from the same sender only once
// a minute. A probe never sends the same bytes twice (its sequence number is in them), but a peer that
// answers back (another echo, on any port, or a service answering everything with one text) sends the echo's
// answer straight back: the second time round it goes unanswered and the exchange ends, even when the peer
// held it in a queue of a hundred thousand datagrams, or for seconds on a busy machine.
//
// A fixed table of 262,144 answers (4 MiB), allocated once: sets of 8 slots, each a 64-bit keyed hash of
// sender, length and bytes with the time it was answered. A datagram has two candidate sets; a newcomer
// takes the oldest slot of the one with fewer entries still inside the window, so a burst of 100,000 leaves
// no set short of room and is remembered whole. A full table forgets its oldest answers first (a probe at
// 20,000 datagrams/s fills it in 13 s). Only a hash collision could refuse a new datagram: about 2^-60 per
// datagram.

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
  static constexpr std::int64_t kWindowNs = 60'000'000'000;
  static constexpr std::size_t kWays = 8;
  static constexpr std::size_t kSlots = std::size_t{1} << 18;

  // `slots` is rounded up to a power of two, at least 2 sets.
  explicit EchoRepeatGuard(const SipKey& key, std::size_t slots = kSlots);

  // True when this datagram (`length` bytes long, `head` its first bytes as read) from `sender` was not
  // answered in the last window (and remembers it now), false for a repeat. `now_ns` is a steady clock.
  bool first_time(const sockaddr_storage& sender, std::span<const unsigned char> head, std::size_t length,
                  std::int64_t now_ns);

  std::size_t slots() const { return slots_.size(); }
  std::size_t bytes() const { return slots_.size() * sizeof(Slot); }

 private:
  struct Slot {
    std::uint64_t key = 0;  // 0: empty
    std::int64_t answered_ns = 0;
  };

  std::uint64_t key_of(const sockaddr_storage& sender, std::span<const unsigned char> head,
                       std::size_t length) const;

  SipKey hash_key_;
  std::vector<Slot> slots_;
  std::uint64_t set_mask_;
  unsigned set_shift_;
};

}  // namespace brelqadin
