/*
 * Completes packets in place and turns bytes into readable hex. ZebFrame adds the optional
 * checksum first, since the last index depends on the final size and the check nibble on both.
 * ZebCheckNibble XORs high and low nibbles, so FA 07 04 80 00 8F 8F F5 gives 0 ^ 8 ^ 8 = 0.
 */
#include "zeb/zeb_packet.h"

ZebNibbleResult ZebCheckNibble(const uint8_t* p, size_t n) {
  ZebNibbleResult r;
  if (n < 7 || p[1] < 7 || p[2] < 4 || p[1] >= n) return r;
  uint8_t v = static_cast<uint8_t>((p[3] & 0x0F) ^ (p[5] >> 4) ^ (p[6] >> 4));
  if (p[1] > 7 && p[2] > 4) {
    for (size_t i = 7; i < p[1]; ++i) v ^= static_cast<uint8_t>((p[i] >> 4) ^ (p[i] & 0x0F));
  }
  r.computed = true;
  r.value = v;
  return r;
}

uint8_t ZebChecksumSum(const uint8_t* p, size_t dataEnd) {
  unsigned s = (p[3] & 0x0Fu) + (p[5] & 0x7Fu) + p[6];
  for (size_t i = 7; i < dataEnd; ++i) s += p[i];
  return static_cast<uint8_t>(s);
}

void ZebFrame(ZebBytes& p, int checkLevel) {
  if (p.size() < 4) return;
  if (checkLevel == 1 && p.size() >= 7) {
    // The end mark comes off so that the last data byte is at the back for the sum and the split.
    p.pop_back();
    uint8_t c = static_cast<uint8_t>(256u - ZebChecksumSum(p.data(), p.size()));
    if (p[2] & 1) {
      // The low nibble of the last byte is free here: c = 0x3A puts 3 in it and appends A0.
      p.back() = static_cast<uint8_t>(p.back() | (c >> 4));
      p.push_back(static_cast<uint8_t>((c & 0x0F) << 4));
    } else {
      p.push_back(c);
    }
    p[2] = static_cast<uint8_t>(p[2] + 2);
    p.push_back(kZebEnd);
  }
  p[1] = static_cast<uint8_t>(p.size() - 1);
  ZebNibbleResult nib = ZebCheckNibble(p);
  if (nib.computed) p[4] = nib.value;
}

std::string HexDump(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 + n * 3);
  s += '[';
  for (size_t i = 0; i < n; ++i) {
    if (i) s += '-';
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 0x0F];
  }
  s += ']';
  return s;
}
