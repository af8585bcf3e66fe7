// The strict JSON reader on any bytes: never a crash, only UTF-8 accepted, and what it reads is
// written back to a text that reads the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utf8.hpp"
#include "fuzz_check.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = brelqadin::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto node = json::parse(text);
  if (!node) {
    // Every refusal says where: "… at line L column C".
    BQ_FUZZ_CHECK(node.error().find(" at line ") != std::string::npos);
    return 0;
  }
  BQ_FUZZ_CHECK(brelqadin::utf8_lossy(text) == text);
  // The node as written (member order, duplicates, numbers' own text) reads back to the same text.
  const std::string written = json::node_text(*node);
  auto reread = json::parse(written);
  BQ_FUZZ_CHECK(reread.has_value());
  BQ_FUZZ_CHECK(json::node_text(*reread) == written);
  // The value form writes and reads back to an equal value when every number fits a double.
  if (!json::first_out_of_range(*node)) {
    const auto value = json::to_value(*node);
    auto back = json::parse_value(json::dump(value));
    BQ_FUZZ_CHECK(back.has_value());
    BQ_FUZZ_CHECK(*back == value);
  }
  return 0;
}
