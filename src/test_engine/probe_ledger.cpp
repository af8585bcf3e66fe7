/*
 * Keeps two bitmaps of 64-bit words, one bit per sequence number. The sender sets and clears sent
 * bits atomically; the receiver alone tests them and records first echoes in a plain bitmap.
 */
#include "test_engine/probe_ledger.hpp"

#include <algorithm>

namespace brelqadin {
namespace {

// Rounds up, so 65 bits need 2 words.
std::uint64_t words_for(std::uint64_t bits) { return bits / 64 + (bits % 64 != 0 ? 1 : 0); }

std::uint64_t bit(std::uint64_t seq) { return std::uint64_t{1} << (seq % 64); }

}  // namespace

// Capacity is clamped to kMaxProbeSequences. Any sequence at or above the clamped capacity is
// ignored by the markers and refused by first_echo.
ProbeLedger::ProbeLedger(std::uint64_t capacity)
    : capacity_(std::min(capacity, kMaxProbeSequences)),
      sent_(std::make_unique<std::atomic<std::uint64_t>[]>(words_for(capacity_))),
      echoed_(std::make_unique<std::uint64_t[]>(words_for(capacity_))) {}

void ProbeLedger::mark_sent(std::uint64_t seq) {
  if (seq < capacity_) sent_[seq / 64].fetch_or(bit(seq), std::memory_order_release);
}

void ProbeLedger::unmark_sent(std::uint64_t seq) {
  if (seq < capacity_) sent_[seq / 64].fetch_and(~bit(seq), std::memory_order_release);
}

bool ProbeLedger::first_echo(std::uint64_t seq) {
  if (seq >= capacity_) return false;
  // This acquire load pairs with the sender's release, so a mark made before the send is seen.
  if ((sent_[seq / 64].load(std::memory_order_acquire) & bit(seq)) == 0) return false;
  std::uint64_t& word = echoed_[seq / 64];
  if ((word & bit(seq)) != 0) return false;
  word |= bit(seq);
  return true;
}

}  // namespace brelqadin
