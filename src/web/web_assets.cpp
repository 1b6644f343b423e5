// A start page that stands in until the dashboard's files are generated
// into the build.
#include "web/web_assets.h"

namespace {

constexpr char kIndex[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>ZOLMA</title></head>"
    "<body><h1>ZOLMA</h1><p>The API is at /api/.</p></body></html>";

const WebAsset kAssets[] = {
    {"/", "text/html; charset=utf-8", reinterpret_cast<const unsigned char*>(kIndex), sizeof kIndex - 1},
};

}  // namespace

const WebAsset* FindWebAsset(std::string_view path) {
  for (const WebAsset& a : kAssets)
    if (a.path == path) return &a;
  return nullptr;
}
