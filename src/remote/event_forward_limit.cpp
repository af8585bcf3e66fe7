/*
 * Checks each event message against a per-second budget of events and bytes, and reports the drops
 * at most once a second.
 */
#include "remote/event_forward_limit.hpp"

namespace brelqadin {

namespace {
constexpr auto kSecond = std::chrono::seconds(1);
}  // namespace

bool EventForwardLimit::admit(std::size_t bytes, Clock::time_point now) {
  // A second starts at the first event after the last second ended, not on clock boundaries.
  if (!second_start_ || now >= *second_start_ + kSecond) {
    second_start_ = now;
    events_ = 0;
    bytes_ = 0;
  }
  // Subtracting keeps the sum from overflowing: with 250 KiB used, an 8 KiB event fails because
  // 8192 > 6144.
  if (bytes > bounds_.max_bytes || events_ >= bounds_.events_per_second ||
      bytes > bounds_.bytes_per_second - bytes_) {
    ++dropped_;
    return false;
  }
  ++events_;
  bytes_ += bytes;
  return true;
}

std::size_t EventForwardLimit::take_report(Clock::time_point now) {
  if (dropped_ == 0 || (last_report_ && now < *last_report_ + kSecond)) return 0;
  last_report_ = now;
  return take_dropped();
}

std::size_t EventForwardLimit::take_dropped() {
  const auto n = dropped_;
  dropped_ = 0;
  return n;
}

}  // namespace brelqadin
