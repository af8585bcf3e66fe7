#pragma once
// What the console hands on to the page of the events its agent sends. Each event reaches the page as a
// script, and the page process keeps what it ran for minutes: whatever answers at the agent's address could
// grow it by gigabytes with big events, or with many just under any size bound. The system's own events are
// tiny; an event over the size bound, or over the second's budget, is dropped and only counted.

#include <chrono>
#include <cstddef>
#include <optional>

namespace brelqadin {

// An event message (its whole text) longer than this is dropped before any of it is built.
inline constexpr std::size_t kEventMaxBytes = 64 << 10;
// What goes on to the page in one second, in events and in their messages' bytes.
inline constexpr std::size_t kEventsPerSecond = 64;
inline constexpr std::size_t kEventBytesPerSecond = 256 << 10;

class EventForwardLimit {
 public:
  using Clock = std::chrono::steady_clock;

  struct Bounds {
    std::size_t max_bytes = kEventMaxBytes;
    std::size_t events_per_second = kEventsPerSecond;
    std::size_t bytes_per_second = kEventBytesPerSecond;
  };

  EventForwardLimit() = default;
  explicit EventForwardLimit(Bounds bounds) : bounds_(bounds) {}

  // Whether an event message `bytes` long goes on; one that does is taken from this second's budget.
  bool admit(std::size_t bytes, Clock::time_point now);
  // The events dropped since the last report, when one is due: at the first drop, then at most once a
  // second. Zero when none is due.
  std::size_t take_report(Clock::time_point now);
  // Every dropped event not reported yet.
  std::size_t take_dropped();

 private:
  Bounds bounds_;
  std::optional<Clock::time_point> second_start_;
  std::size_t events_ = 0;  // in this second
  std::size_t bytes_ = 0;   // in this second
  std::size_t dropped_ = 0;
  std::optional<Clock::time_point> last_report_;
};

}  // namespace brelqadin
