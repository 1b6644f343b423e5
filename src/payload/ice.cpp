/*
 * Computes the ICE block ciphers from tables and shifts. The constructor turns the key into
 * rounds_ subkeys through BuildSchedule, and Round mixes one 32-bit half with one subkey using the
 * tables that Boxes() fills on first use. EncryptBlock walks schedule_ forwards and DecryptBlock
 * walks it backwards through the same Round. After construction both only read the object.
 */
#include "payload/ice.h"

namespace {
// Moduli (irreducible polynomials of degree 8) and XOR offsets of the four
// S-boxes, by S-box and row.
constexpr int kSMod[4][4] = {
    {333, 313, 505, 369}, {379, 375, 319, 391}, {361, 445, 451, 397}, {397, 425, 395, 505}};
constexpr int kSXor[4][4] = {
    {0x83, 0x85, 0x9b, 0xcd}, {0xcc, 0xa7, 0xad, 0x41}, {0x4b, 0x2e, 0xd4, 0x33}, {0xea, 0xcb, 0x2e, 0x04}};
// Where each input bit of the 32-bit permutation goes.
constexpr uint32_t kPBox[32] = {
    0x00000001, 0x00000080, 0x00000400, 0x00002000, 0x00080000, 0x00200000, 0x01000000, 0x40000000,
    0x00000008, 0x00000020, 0x00000100, 0x00004000, 0x00010000, 0x00800000, 0x04000000, 0x20000000,
    0x00000004, 0x00000010, 0x00000200, 0x00008000, 0x00020000, 0x00400000, 0x08000000, 0x10000000,
    0x00000002, 0x00000040, 0x00000800, 0x00001000, 0x00040000, 0x00100000, 0x02000000, 0x80000000};
// Key-word rotation of the first (0..7) and second (8..15) half of the schedule.
constexpr int kKeyRot[16] = {0, 1, 2, 3, 2, 1, 3, 0, 1, 3, 2, 0, 3, 1, 0, 2};

// Product in GF(2^8) modulo m by shift and add, with XOR as addition. `a` must start below 256:
// the moduli have bit 8 set, so one XOR after a doubling brings it back under 256. With a = 0x80,
// b = 2, m = 333 (0x14d), doubling gives 0x100, which reduces to 0x4d, the result.
unsigned GfMult(unsigned a, unsigned b, unsigned m) {
  unsigned r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a <<= 1;
    b >>= 1;
    if (a >= 256) a ^= m;
  }
  return r;
}

// b^7 in GF(2^8) modulo m.
unsigned GfExp7(unsigned b, unsigned m) {
  if (b == 0) return 0;
  unsigned x = GfMult(b, b, m);  // b^2
  x = GfMult(b, x, m);           // b^3
  x = GfMult(x, x, m);           // b^6
  return GfMult(b, x, m);        // b^7
}

uint32_t Perm32(uint32_t x) {
  uint32_t r = 0;
  for (int i = 0; x; ++i, x >>= 1) {
    if (x & 1) r |= kPBox[i];
  }
  return r;
}

struct SBoxes {
  uint32_t s[4][1024];
  SBoxes() {
    for (int i = 0; i < 1024; ++i) {
      const unsigned col = (i >> 1) & 0xff;
      // Bits 9 and 0 of the index pick the row, bits 1 to 8 the column: i = 0x201 gives row 3,
      // column 0.
      const int row = (i & 0x1) | ((i & 0x200) >> 8);
      for (int b = 0; b < 4; ++b) {
        const uint32_t x = GfExp7(col ^ unsigned(kSXor[b][row]), unsigned(kSMod[b][row]));
        // kPBox sends each input bit to a different output bit, so the four boxes fill disjoint
        // bits and Round can join them with OR.
        s[b][i] = Perm32(x << (24 - 8 * b));
      }
    }
  }
};

const SBoxes& Boxes() {
  static const SBoxes boxes;  // built once, thread-safe initialisation
  return boxes;
}
}  // namespace

IceCipher::IceCipher(int level, const uint8_t* key) {
  const size_t size = level < 1 ? 1 : static_cast<size_t>(level);
  rounds_ = level < 1 ? 8 : size * 16;
  schedule_.assign(rounds_, Subkey{0, 0, 0});
  if (rounds_ == 8) {
    uint16_t kb[4];
    for (int i = 0; i < 4; ++i) kb[3 - i] = uint16_t((key[i * 2] << 8) | key[i * 2 + 1]);
    BuildSchedule(kb, 0, kKeyRot);
    return;
  }
  // Key block i fills eight subkeys from the front and eight from the back: with 32 rounds, block
  // 0 fills 0..7 and 24..31, block 1 fills 8..15 and 16..23. kb is not reloaded in between, so the
  // second call continues from the bits the first one left.
  for (size_t i = 0; i < size; ++i) {
    uint16_t kb[4];
    for (int j = 0; j < 4; ++j) kb[3 - j] = uint16_t((key[i * 8 + j * 2] << 8) | key[i * 8 + j * 2 + 1]);
    BuildSchedule(kb, i * 8, kKeyRot);
    BuildSchedule(kb, rounds_ - 8 - i * 8, kKeyRot + 8);
  }
}

// Eight subkeys from the four key words, consuming (and rotating) their bits.
void IceCipher::BuildSchedule(uint16_t kb[4], size_t first, const int* rotation) {
  for (int i = 0; i < 8; ++i) {
    const int kr = rotation[i];
    Subkey& sk = schedule_[first + i];
    sk = {0, 0, 0};
    for (int j = 0; j < 15; ++j) {
      // Fifteen steps of four bits over three words leave 20 bits in each, the width Round works
      // with.
      uint32_t& cur = sk[j % 3];
      for (int k = 0; k < 4; ++k) {
        uint16_t& w = kb[(kr + k) & 3];
        const unsigned bit = w & 1;
        cur = (cur << 1) | bit;
        // The bit taken from the low end comes back inverted at the top: 0x0001 becomes 0x0000,
        // and 0x0000 becomes 0x8000.
        w = uint16_t((w >> 1) | ((bit ^ 1) << 15));
      }
    }
  }
}

// The four 10-bit table indices overlap by two bits: they start from bits 0-9, 8-17, 16-25 and
// 24-31 plus 0-1 of p.
uint32_t IceCipher::Round(uint32_t p, const Subkey& sk) const {
  // Expand the 32-bit half to two 20-bit halves.
  const uint32_t tl = ((p >> 16) & 0x3ff) | (((p >> 14) | (p << 18)) & 0xffc00);
  const uint32_t tr = (p & 0x3ff) | ((p << 2) & 0xffc00);
  // Keyed permutation, then key XOR.
  uint32_t al = sk[2] & (tl ^ tr);
  // Where a bit of sk[2] is 1, tl and tr exchange that bit; where it is 0, both keep theirs.
  uint32_t ar = al ^ tr;
  al ^= tl;
  al ^= sk[0];
  ar ^= sk[1];
  const auto& s = Boxes().s;
  return s[0][al >> 10] | s[1][al & 0x3ff] | s[2][ar >> 10] | s[3][ar & 0x3ff];
}

void IceCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  uint32_t l = (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | in[3];
  uint32_t r = (uint32_t(in[4]) << 24) | (uint32_t(in[5]) << 16) | (uint32_t(in[6]) << 8) | in[7];
  for (size_t i = 0; i < rounds_; i += 2) {
    l ^= Round(r, schedule_[i]);
    r ^= Round(l, schedule_[i + 1]);
  }
  // The halves go out swapped, so DecryptBlock finds the half changed last in its own l and can
  // undo the rounds with the same loop shape.
  for (int i = 0; i < 4; ++i) {
    out[3 - i] = uint8_t(r);
    out[7 - i] = uint8_t(l);
    r >>= 8;
    l >>= 8;
  }
}

void IceCipher::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  uint32_t l = (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | in[3];
  uint32_t r = (uint32_t(in[4]) << 24) | (uint32_t(in[5]) << 16) | (uint32_t(in[6]) << 8) | in[7];
  for (size_t i = rounds_; i > 0; i -= 2) {
    l ^= Round(r, schedule_[i - 1]);
    r ^= Round(l, schedule_[i - 2]);
  }
  for (int i = 0; i < 4; ++i) {
    out[3 - i] = uint8_t(r);
    out[7 - i] = uint8_t(l);
    r >>= 8;
    l >>= 8;
  }
}
