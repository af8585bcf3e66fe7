#pragma once
// Bytes from the operating system's secure random source.

#include <span>

namespace brelqadin {

// Fills `out` entirely; false only when the source fails (nothing safe to fall back to).
bool fill_secure_random(std::span<unsigned char> out);

}  // namespace brelqadin
