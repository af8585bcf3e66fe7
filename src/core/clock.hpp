#pragma once
// Wall-clock time stamps.

#include <cstdint>

namespace brelqadin {

// The current UTC time as whole Unix seconds.
std::int64_t now_ts();

}  // namespace brelqadin
