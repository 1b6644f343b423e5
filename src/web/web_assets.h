// The dashboard's files, compiled into the program so a board serves its
// pages with no outside host and no files beside the program.
#pragma once
#include <cstddef>
#include <string_view>

struct WebAsset {
  std::string_view path;          // request path, "/" for the start page, "/app.js", ...
  std::string_view contentType;   // "text/html; charset=utf-8", ...
  const unsigned char* data;
  size_t size;
};

// The asset served at `path`, or nullptr.
const WebAsset* FindWebAsset(std::string_view path);
