// The asset table itself is generated at build time from src/web/assets/
// and Debian's Chart.js (scripts/embed_web_assets.py, cmake/WebAssets.cmake);
// this file only looks paths up in it.
#include "web/web_assets.h"

#include <algorithm>

// Defined in the generated source, sorted by path.
extern const WebAsset kWebAssetTable[];
extern const size_t kWebAssetCount;

const WebAsset* FindWebAsset(std::string_view path) {
  const WebAsset* end = kWebAssetTable + kWebAssetCount;
  const WebAsset* it = std::lower_bound(kWebAssetTable, end, path,
                                        [](const WebAsset& a, std::string_view p) { return a.path < p; });
  if (it != end && it->path == path) return it;
  return nullptr;
}
