/*
 * Gives each line a verdict against a count per window; the window restarts at the first line
 * after it ends.
 */
#include "remote/line_rate_limit.hpp"

namespace brelqadin {

LineRateLimit::Verdict LineRateLimit::note(Clock::time_point now) {
  if (now >= window_start_ + window_) {
    window_start_ = now;
    written_ = 0;
  }
  if (written_ < lines_per_window_) {
    ++written_;
    return Verdict::write;
  }
  ++counted_;
  if (flush_pending_) return Verdict::count;
  // count_and_flush is returned once, and not again until take_counted clears the flag, even
  // across later windows.
  flush_pending_ = true;
  return Verdict::count_and_flush;
}

std::size_t LineRateLimit::take_counted() {
  const auto n = counted_;
  counted_ = 0;
  flush_pending_ = false;
  return n;
}

}  // namespace brelqadin
