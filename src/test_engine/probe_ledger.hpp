#pragma once
// Which sequence numbers of one probe run went out and which have come back, so that an echo path that
// duplicates datagrams cannot hide loss: each sent datagram is received at most once, the first echo
// being the one timed. Both bitmaps are made before the run; marking allocates nothing.

#include <atomic>
#include <cstdint>
#include <memory>

namespace brelqadin {

// The most datagrams one run numbers: 2^27 is over a week at 200 per second, and keeps the two bitmaps at
// 16 MiB each. A run that may need more is refused before it sends anything.
inline constexpr std::uint64_t kMaxProbeSequences = std::uint64_t{1} << 27;

class ProbeLedger {
 public:
  explicit ProbeLedger(std::uint64_t capacity);

  std::uint64_t capacity() const { return capacity_; }

  // Sender: marks a datagram before it goes out (its echo may be read before the send returns), and
  // takes the mark back when the send failed.
  void mark_sent(std::uint64_t seq);
  void unmark_sent(std::uint64_t seq);

  // Receiver: true for the first echo of a datagram that was sent; a repeat, or a number never sent,
  // answers false.
  bool first_echo(std::uint64_t seq);

 private:
  std::uint64_t capacity_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> sent_;
  std::unique_ptr<std::uint64_t[]> echoed_;  // the receiver's alone
};

}  // namespace brelqadin
