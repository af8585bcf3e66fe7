// The link's frame decoder on any text: never a crash, and a decoded frame encodes to a text that
// decodes to the same frame and encodes the same again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "json/reader.hpp"
#include "remote/wire_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto frame = brelqadin::decode_wire_frame(text);
  if (!frame) {
    BQ_FUZZ_CHECK(!frame.error().empty());
    return 0;
  }
  auto encoded = brelqadin::encode_wire_frame(*frame);
  BQ_FUZZ_CHECK(encoded.has_value());
  auto again = brelqadin::decode_wire_frame(*encoded);
  BQ_FUZZ_CHECK(again.has_value());
  // A number beyond a double reads as an infinity and is written as null: that value alone may change.
  auto lead = brelqadin::json::parse_leading(text, brelqadin::kWireMaxDepth);
  BQ_FUZZ_CHECK(lead.has_value());
  if (!brelqadin::json::first_out_of_range(lead->node)) {
    BQ_FUZZ_CHECK(*again == *frame);
    BQ_FUZZ_CHECK(*brelqadin::encode_wire_frame(*again) == *encoded);
  }
  return 0;
}
