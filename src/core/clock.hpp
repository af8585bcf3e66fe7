#pragma once
// Wall-clock time stamps. Durations and deadlines use the steady clock instead.

#include <cstdint>

namespace brelqadin {

// The current UTC time as whole Unix seconds.
std::int64_t now_ts();

}  // namespace brelqadin
