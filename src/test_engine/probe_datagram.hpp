#pragma once
// The probe's UDP payload, on its own so that it is read and written in one place (and fuzzed alone).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace brelqadin {

// The 16-byte payload: sequence number and wall-clock send time in ns since the Unix epoch, both u64
// little-endian.
struct ProbeDatagram {
  static constexpr std::size_t kSize = 16;
  std::uint64_t seq = 0;
  std::uint64_t sent_ns = 0;

  std::array<unsigned char, kSize> encode() const;
  // Absent for fewer than 16 bytes; bytes beyond 16 are not read.
  static std::optional<ProbeDatagram> decode(std::span<const unsigned char> bytes);

  bool operator==(const ProbeDatagram&) const = default;
};

}  // namespace brelqadin
