/*
 * Tracks two owed releases, one at once and one kGap after the latest request, and keeps each
 * release kGap after the previous one.
 */
#include "core/release_schedule.hpp"

#include <algorithm>

namespace brelqadin {

void ReleaseSchedule::request(Clock::time_point now) {
  owed_now_ = true;
  owed_at_ = now + kGap;
}

std::optional<ReleaseSchedule::Clock::time_point> ReleaseSchedule::next_due() const {
  if (!owed_now_ && !owed_at_) return std::nullopt;
  auto due = owed_now_ ? Clock::time_point::min() : *owed_at_;
  if (last_) due = std::max(due, *last_ + kGap);
  return due;
}

void ReleaseSchedule::released(Clock::time_point at) {
  last_ = at;
  owed_now_ = false;
  // Only a follow-up due by at is settled; a later one stays owed.
  if (owed_at_ && *owed_at_ <= at) owed_at_.reset();
}

}  // namespace brelqadin
