// The keyed hash against the reference vectors of its authors (key 00..0f, message 00..n-1).

#include "core/siphash.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brelqadin {
namespace {

TEST(SipHash, MatchesTheReferenceVectors) {
  const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  const std::vector<Case> cases{
      {0, 0x726fdb47dd0e0e31ULL},   // the tail block alone
      {1, 0x74f839c593dc67fdULL},   // one byte in the tail
      {15, 0xa129ca6149be45e5ULL},  // one whole word and a tail of seven
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> message(c.length);
    for (std::size_t i = 0; i < c.length; ++i) message[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(siphash24(key, message), c.hash) << c.length << " bytes";
  }
}

TEST(SipHash, RandomKeysDiffer) { EXPECT_NE(random_sip_key(), random_sip_key()); }

}  // namespace
}  // namespace brelqadin
