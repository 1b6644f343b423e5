// Small helpers for the ZEB tests: packets written as "FA 08 05 ...".
#pragma once
#include <cstdint>
#include <sstream>
#include <string>

#include "zeb/zeb_tables.h"

// Tokens may be split by any white space; std::stoul throws on one that is not hexadecimal.
inline ZebBytes Hex(const std::string& s) {
  ZebBytes b;
  std::istringstream in(s);
  std::string t;
  while (in >> t) b.push_back(static_cast<uint8_t>(std::stoul(t, nullptr, 16)));
  return b;
}

// Reverses Hex: two upper-case digits per byte, no space at the end, and an empty string for no
// bytes.
inline std::string Spaced(const ZebBytes& b) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 15];
  }
  return s;
}
