// Small helpers for the RKU tests: packets written as "FA 06 8B ...", and
// replies framed by the test itself (not by the code under test).
#pragma once
#include <cstdint>
#include <sstream>
#include <string>

#include "rku/rku_packet.h"

inline RkuBytes Hex(const std::string& s) {
  RkuBytes b;
  std::istringstream in(s);
  std::string t;
  while (in >> t) b.push_back(static_cast<uint8_t>(std::stoul(t, nullptr, 16)));
  return b;
}

inline std::string Spaced(const RkuBytes& b) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 15];
  }
  return s;
}

// A 25-byte reply of `node` carrying `payload` (zero-filled to 20 bytes),
// framed here by the rule "bytes 0..23 add up to 0 modulo 256".
inline RkuBytes FramedReply(uint8_t node, const std::string& payload) {
  RkuBytes r(25, 0);
  r[0] = 0xFA;
  r[1] = 24;
  r[3] = node;
  for (size_t i = 0; i < 20 && i < payload.size(); ++i) r[4 + i] = static_cast<uint8_t>(payload[i]);
  r[24] = 0xF5;
  unsigned sum = 0;
  for (int i = 0; i < 24; ++i) sum += r[i];
  r[2] = static_cast<uint8_t>(-static_cast<int>(sum) & 0xFF);
  return r;
}

// The reply record of a reply that arrived whole.
inline RkuRecord RecordOf(const RkuBytes& reply) {
  RkuRecord rec{};
  for (size_t i = 0; i < reply.size() && i < 25; ++i) rec[i] = reply[i];
  rec[25] = static_cast<uint8_t>(reply.size() < 25 ? reply.size() : 25);
  return rec;
}
