/*
 * Indexes the stored page files by key; for a repeated key, the first body is kept.
 */
#include "ui/page_asset.hpp"

namespace brelqadin {

AssetTable make_asset_table(std::span<const PageAsset> assets) {
  AssetTable t;
  for (const auto& a : assets) t.emplace(std::string(a.key), a.body);
  return t;
}

}  // namespace brelqadin
