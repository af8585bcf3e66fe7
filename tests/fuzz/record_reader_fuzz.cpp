// The record reader, through the settings record (its largest user: every field kind, object and array
// form): never a crash, and a record read is written in both forms of the file and read back the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/config.hpp"
#include "fuzz_check.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = brelqadin::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto node = json::parse(text);
  if (!node) return 0;
  auto config = brelqadin::read_config(*node);
  if (!config) {
    BQ_FUZZ_CHECK(!config.error().empty());
    return 0;
  }
  for (const bool pretty : {false, true}) {
    auto reread = json::parse(json::to_text(*config, pretty));
    BQ_FUZZ_CHECK(reread.has_value());
    auto back = brelqadin::read_config(*reread);
    BQ_FUZZ_CHECK(back.has_value());
    BQ_FUZZ_CHECK(*back == *config);
  }
  // The value form (as the page and the link see it) reads as the same record.
  auto from_value = brelqadin::read_config(json::from_value(config->to_value()));
  BQ_FUZZ_CHECK(from_value.has_value());
  BQ_FUZZ_CHECK(*from_value == *config);
  return 0;
}
