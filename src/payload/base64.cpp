/*
 * Turns bytes into base64 text and back, with both decoders sharing one reverse table built from
 * the alphabet at compile time. The lenient decoder counts only alphabet characters, while the
 * group decoder goes by position, so a line break inside a complete group is skipped by the first
 * and refused by the second.
 */
#include "payload/base64.h"

#include <array>
#include <cstdint>

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks a character outside the alphabet, "=" included.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();
}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The uint8_t cast comes first: where char is signed, a byte of 0x80 or more would otherwise
    // fill the upper bits with ones.
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    // "M" (0x4D) gives the values 19 and 16, so "TQ==".
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Base64DecodeLenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int n = 0;
  for (char ch : text) {
    int8_t d = kDecode[static_cast<unsigned char>(ch)];
    if (d < 0) continue;
    acc = (acc << 6) | uint32_t(d);
    if (++n == 4) {
      out += char((acc >> 16) & 0xFF);
      out += char((acc >> 8) & 0xFF);
      out += char(acc & 0xFF);
      acc = 0;
      n = 0;
    }
  }
  // Two characters carry 12 bits, of which the low 4 are filler: "TQ" is 1232, and 1232 >> 4 is
  // 77, "M". Three carry 18 bits with 2 of filler.
  if (n == 2) {
    out += char((acc >> 4) & 0xFF);
  } else if (n == 3) {
    out += char((acc >> 10) & 0xFF);
    out += char((acc >> 2) & 0xFF);
  }
  return out;
}

std::optional<std::string> Base64DecodeGroups(std::string_view text) {
  const size_t groups = text.size() / 4;
  std::string out;
  out.reserve(groups * 3);
  for (size_t g = 0; g < groups; ++g) {
    const char* q = text.data() + g * 4;
    int pad = 0;
    // "ab=c" counts as unpadded, so its "=" meets the table's -1 and fails.
    if (q[3] == '=') pad = (q[2] == '=') ? 2 : 1;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (i >= 4 - pad) {
        v <<= 6;
        continue;
      }
      int8_t d = kDecode[static_cast<unsigned char>(q[i])];
      if (d < 0) return std::nullopt;
      v = (v << 6) | uint32_t(d);
    }
    out += char((v >> 16) & 0xFF);
    // Padding is taken in each group, not just the last: "TQ==TQ==" gives "MM".
    if (pad < 2) out += char((v >> 8) & 0xFF);
    if (pad < 1) out += char(v & 0xFF);
  }
  return out;
}
