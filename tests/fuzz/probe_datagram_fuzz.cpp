// The probe's datagram reader on any bytes: read only from 16 bytes on, and what it reads encodes back
// to exactly the first 16 bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.hpp"
#include "test_engine/probe_datagram.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using brelqadin::ProbeDatagram;
  const auto d = ProbeDatagram::decode(std::span<const unsigned char>(data, size));
  BQ_FUZZ_CHECK(d.has_value() == (size >= ProbeDatagram::kSize));
  if (!d) return 0;
  const auto bytes = d->encode();
  BQ_FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), data));
  BQ_FUZZ_CHECK(ProbeDatagram::decode(bytes) == d);
  return 0;
}
