#pragma once
// When the process gives its free heap memory back to the system. A release walks every thread's heap: it
// takes about 10 µs on a quiet small heap but up to a second on a big fragmented one, so one starts at least
// a second after the last one ended. A request asks for one as soon as that allows, and for one more a second
// after it, for what its caller frees a little later (the value it was handed, the text made of it).

#include <chrono>
#include <optional>

namespace brelqadin {

class ReleaseSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kGap = std::chrono::seconds(1);

  void request(Clock::time_point now);
  // When the next release is due (it may be past already); none when none is owed.
  std::optional<Clock::time_point> next_due() const;
  // A release ended at `at`.
  void released(Clock::time_point at);

 private:
  bool owed_now_ = false;
  std::optional<Clock::time_point> owed_at_;  // a second after the last request
  std::optional<Clock::time_point> last_;
};

}  // namespace brelqadin
