#pragma once
// Brotli decompression of the stored page files.

#include <cstdint>
#include <span>
#include <string>

#include "core/result.hpp"

namespace brelqadin {

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace brelqadin
