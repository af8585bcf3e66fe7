/*
 * Whole-second UTC Unix time; floor rounds toward the past, even before 1970.
 */
#include "core/clock.hpp"

#include <chrono>

namespace brelqadin {

std::int64_t now_ts() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

}  // namespace brelqadin
