/*
 * Computes keyed SipHash-2-4. The key is mixed into four state words. Each whole 8-byte
 * little-endian block gets two rounds. A last block carries the leftover bytes and the length, and
 * four more rounds finish the hash. The file also draws a random key.
 */
#include "core/siphash.hpp"

#include <bit>
#include <cstring>

#include "core/secure_random.hpp"

namespace brelqadin {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return m;
}

}  // namespace

std::uint64_t siphash24(const SipKey& key, std::span<const unsigned char> data) {
  State s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL, key[0] ^ 0x6c7967656e657261ULL,
          key[1] ^ 0x7465646279746573ULL};
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(data.data() + i, 8));
  // The 0 to 7 leftover bytes fill the low end and the length modulo 256 fills the top byte. For
  // 11 bytes, bytes 8 to 10 are combined with 11 << 56, and an empty span gives just 0.
  s.absorb(load_le(data.data() + whole, data.size() - whole) | static_cast<std::uint64_t>(data.size()) << 56);
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

SipKey random_sip_key() {
  unsigned char bytes[16];
  if (!fill_secure_random(bytes)) return {};
  SipKey key;
  // The 16 bytes fill both words in host byte order.
  std::memcpy(key.data(), bytes, sizeof bytes);
  return key;
}

}  // namespace brelqadin
