#pragma once
// A cap on how many diagnostic lines of one kind are written per time window, so that a flood of
// hostile connections cannot flood the log. Lines over the cap are only counted; the count is reported
// in one summary line once the window is over.

#include <chrono>
#include <cstddef>

namespace brelqadin {

class LineRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Verdict {
    write,           // write the line
    count,           // do not write it; it is counted
    count_and_flush  // the first line counted in this window: arrange a summary at window_end()
  };

  LineRateLimit(std::size_t lines_per_window, Clock::duration window)
      : lines_per_window_(lines_per_window), window_(window) {}

  Verdict note(Clock::time_point now);
  Clock::time_point window_end() const { return window_start_ + window_; }
  // The lines counted since the last call.
  std::size_t take_counted();

 private:
  std::size_t lines_per_window_;
  Clock::duration window_;
  Clock::time_point window_start_{};
  std::size_t written_ = 0;
  std::size_t counted_ = 0;
  bool flush_pending_ = false;
};

}  // namespace brelqadin
