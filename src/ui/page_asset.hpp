#pragma once
// The page files stored inside the program: Brotli-compressed bodies keyed by absolute request path.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace brelqadin {

struct PageAsset {
  std::string_view key;                // "/index.html", matched exactly (letter case included)
  std::span<const std::uint8_t> body;  // Brotli (RFC 7932)
};

using AssetTable = std::map<std::string, std::span<const std::uint8_t>, std::less<>>;

// The four page files, compressed by the build; generated at build time.
std::span<const PageAsset> embedded_page_assets();

AssetTable make_asset_table(std::span<const PageAsset> assets);

}  // namespace brelqadin
