// Pieces of the decoder shared by its source files.
#pragma once
#include <cstdint>
#include <string>

#include "zeb/zeb_decode.h"

namespace zeb_dec {

// Thrown for any read outside the packet or any value the texts cannot
// show; the packet then decodes to "ERR: decode error".
struct DecodeError {};

// A received device packet after the checks: bounds-checked bytes, the
// nibble count after the checksum step, and who sent it to whom.
struct Frame {
  const uint8_t* p;
  size_t n;
  int c;         // nibble count
  int sender;    // node index of the source
  int receiver;  // node index of the destination
  ZebBusImage* image;
  bool store;    // store requested and the sender is a device (not D0/D8)
  bool storeAny; // store requested (some replies store for D0 and D8 too)

  uint8_t b(size_t i) const {
    if (i >= n) throw DecodeError{};
    return p[i];
  }
  // 16 * low nibble of b(7+k) + high nibble of b(8+k).
  unsigned v(size_t k) const { return 16u * (b(7 + k) & 0x0Fu) + (b(8 + k) >> 4); }
  // Nibble i of the stream that starts with the low nibble of b7.
  unsigned nib(size_t i) const { return i % 2 == 0 ? (b(7 + i / 2) & 0x0Fu) : (b(8 + i / 2) >> 4); }
  uint8_t senderIo() const { return image->RxByte(sender, zd_io); }
  uint8_t receiverIo() const { return image->RxByte(receiver, zd_io); }
};

inline const char* kHexDigits = "0123456789ABCDEF";
inline std::string HH(unsigned v) {
  std::string s(2, '0');
  s[0] = kHexDigits[(v >> 4) & 15];
  s[1] = kHexDigits[v & 15];
  return s;
}

// Table D: configuration replies (byte 3 = 0x09 GET_, 0x0B WRITE_). Returns
// the keyword and data; the caller adds T, S and R.
bool DecodeConfigReply(const Frame& f, std::string& keyword, std::string& data);

}  // namespace zeb_dec
