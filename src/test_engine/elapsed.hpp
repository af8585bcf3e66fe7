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

}  // namespace brelqadin
