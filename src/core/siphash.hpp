#pragma once
// SipHash-2-4: a 64-bit hash under a secret 128-bit key, so a peer that cannot learn the key cannot choose
// inputs that collide.

#include <array>
#include <cstdint>
#include <span>

namespace brelqadin {

using SipKey = std::array<std::uint64_t, 2>;

std::uint64_t siphash24(const SipKey& key, std::span<const unsigned char> data);

// A key from the operating system's entropy; all zero only if that fails.
SipKey random_sip_key();

}  // namespace brelqadin
