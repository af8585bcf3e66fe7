#pragma once
// Start instants and elapsed whole milliseconds on the steady clock.

#include <chrono>
#include <cstdint>

namespace brelqadin {

using Instant = std::chrono::steady_clock::time_point;

inline Instant instant_now() { return std::chrono::steady_clock::now(); }

// Whole milliseconds since `start`, the remainder dropped.
inline std::uint64_t elapsed_ms(Instant start) {
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(instant_now() - start).count();
  return d > 0 ? static_cast<std::uint64_t>(d) : 0;
}

// `t + d`, held at the clock's last instant instead of overflowing.
inline Instant saturating_add(Instant t, std::chrono::steady_clock::duration d) {
  if (d.count() <= 0) return t;
  if (t > Instant::max() - d) return Instant::max();
  return t + d;
}

// Whole milliseconds as a clock duration, held at its largest value instead of overflowing.
inline std::chrono::steady_clock::duration saturating_ms(std::uint64_t ms) {
  using D = std::chrono::steady_clock::duration;
  constexpr auto max_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(D::max()).count());
  if (ms >= max_ms) return D::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

}  // namespace brelqadin
