/*
 * Encodes and decodes the 16-byte probe payload. Its two u64 fields are written byte by byte in
 * little-endian order, so the layout does not depend on the host's byte order.
 */
#include "test_engine/probe_datagram.hpp"

namespace brelqadin {
namespace {

void put_u64_le(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t get_u64_le(const unsigned char* p) {
  std::uint64_t v = 0;
  // Reads from the highest byte down, shifting left each step, so byte 0 lands lowest: bytes 01 00
  // 00 00 00 00 00 00 give 1.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::array<unsigned char, ProbeDatagram::kSize> ProbeDatagram::encode() const {
  std::array<unsigned char, kSize> out{};
  put_u64_le(out.data(), seq);
  put_u64_le(out.data() + 8, sent_ns);
  return out;
}

std::optional<ProbeDatagram> ProbeDatagram::decode(std::span<const unsigned char> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  return ProbeDatagram{get_u64_le(bytes.data()), get_u64_le(bytes.data() + 8)};
}

}  // namespace brelqadin
