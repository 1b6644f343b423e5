/*
 * Computes the 256-bit, 5-pass HAVAL digest of a byte string. Haval256Pass5 loads the chaining
 * state from the fraction of pi, feeds each whole 128-byte block to Compress, then pads the
 * remainder into one or two final blocks. Compress mixes a block into the state through Phi, which
 * selects the Boolean function and argument order for the pass. The pi words are computed on first
 * use and shared by later calls.
 */
#include "payload/haval.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <crypto++/integer.h>

namespace {
// HAVAL's initial state and round constants are the first 136 32-bit words
// of the fraction of pi. They are computed once (Machin's formula in
// fixed-point with Crypto++'s big integers) instead of being retyped.
constexpr size_t kPiWords = 8 + 4 * 32;

// Sums the series 1/x - 1/(3x^3) + 1/(5x^5) - ... scaled by `one`. Integer division shrinks power
// to zero, which ends the loop.
CryptoPP::Integer ArctanInverse(unsigned x, const CryptoPP::Integer& one) {
  const CryptoPP::Integer x2(static_cast<long>(x) * x);
  CryptoPP::Integer power = one / CryptoPP::Integer(static_cast<long>(x));  // one / x^(2k+1)
  CryptoPP::Integer sum = power;
  for (long k = 1; !power.IsZero(); ++k) {
    power /= x2;
    const CryptoPP::Integer term = power / CryptoPP::Integer(2 * k + 1);
    if (k % 2) sum -= term;
    else sum += term;
  }
  return sum;
}

const std::array<uint32_t, kPiWords>& PiFraction() {
  static const std::array<uint32_t, kPiWords> words = [] {
    constexpr unsigned kGuardBits = 64;
    // This is 136 * 32 + 64 = 4416 bits. Each division drops less than one unit, and the 64 guard
    // bits absorb the sum of those losses before they are shifted out.
    constexpr unsigned kBits = kPiWords * 32 + kGuardBits;
    const CryptoPP::Integer one = CryptoPP::Integer::Power2(kBits);
    // Machin's formula: pi = 16 arctan(1/5) - 4 arctan(1/239).
    CryptoPP::Integer pi = ArctanInverse(5, one) * CryptoPP::Integer(16L) - ArctanInverse(239, one) * CryptoPP::Integer(4L);
    pi -= one * CryptoPP::Integer(3L);  // keep the fraction
    pi >>= kGuardBits;
    std::array<uint32_t, kPiWords> w{};
    for (size_t i = 0; i < kPiWords; ++i) {
      // The most significant word comes first: word 0 is shifted down by 135 * 32 bits, word 135
      // by none.
      const CryptoPP::Integer word = pi >> static_cast<unsigned>((kPiWords - 1 - i) * 32);
      w[i] = static_cast<uint32_t>(word.GetBits(0, 32));
    }
    return w;
  }();
  return words;
}

// Row = pass, column = step, value = index of the message word to add. Each row is a permutation
// of 0..31, so every pass uses each word of the block once.
constexpr int kOrder[5][32] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {5, 14, 26, 18, 11, 28, 7, 16, 0, 23, 20, 22, 1, 10, 4, 8,
     30, 3, 21, 9, 17, 24, 29, 6, 19, 12, 15, 13, 2, 25, 31, 27},
    {19, 9, 4, 20, 28, 17, 8, 22, 29, 14, 25, 12, 24, 30, 16, 26,
     31, 15, 7, 3, 1, 0, 18, 27, 13, 6, 21, 10, 23, 11, 5, 2},
    {24, 4, 0, 14, 2, 7, 28, 23, 26, 6, 30, 20, 18, 25, 19, 3,
     22, 11, 31, 21, 8, 27, 12, 9, 1, 29, 5, 15, 17, 10, 16, 13},
    {27, 3, 21, 26, 17, 11, 20, 29, 19, 0, 12, 7, 13, 8, 31, 10,
     5, 9, 14, 30, 18, 6, 28, 24, 2, 23, 16, 22, 4, 1, 25, 15}};

// n must lie in 1..31, since a shift by 32 is undefined; the callers use 7 and 11.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The five Boolean functions, arguments named x6..x0 as in the paper.
inline uint32_t F1(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1, uint32_t x0) {
  return (x1 & (x0 ^ x4)) ^ (x2 & x5) ^ (x3 & x6) ^ x0;
}
inline uint32_t F2(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1, uint32_t x0) {
  return (x2 & ((x1 & ~x3) ^ (x4 & x5) ^ x6 ^ x0)) ^ (x4 & (x1 ^ x5)) ^ (x3 & x5) ^ x0;
}
inline uint32_t F3(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1, uint32_t x0) {
  return (x3 & ((x1 & x2) ^ x6 ^ x0)) ^ (x1 & x4) ^ (x2 & x5) ^ x0;
}
inline uint32_t F4(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1, uint32_t x0) {
  return (x4 & ((x5 & ~x2) ^ (x3 & ~x6) ^ x1 ^ x6 ^ x0)) ^ (x3 & ((x1 & x2) ^ x5 ^ x6)) ^ (x2 & x6) ^ x0;
}
inline uint32_t F5(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1, uint32_t x0) {
  return (x0 & ((x1 & x2 & x3) ^ ~x5)) ^ (x1 & x4) ^ (x2 & x5) ^ (x3 & x6);
}

// The functions with the input permutations phi(5,1..5) of the 5-pass
// variant; the paper's table lists which x replaces x6, x5, ..., x0:
//   phi(5,1): 3 4 1 0 5 2 6    phi(5,2): 6 2 1 0 3 4 5    phi(5,3): 2 6 0 4 3 1 5
//   phi(5,4): 1 5 3 2 0 4 6    phi(5,5): 2 5 0 6 4 3 1
uint32_t Phi(int pass, const uint32_t x[7]) {
  // The first argument of each F function is its x6, so a call reads in the same order as its
  // table row above. Passes count from 0, and default serves pass 4.
  switch (pass) {
    case 0: return F1(x[3], x[4], x[1], x[0], x[5], x[2], x[6]);
    case 1: return F2(x[6], x[2], x[1], x[0], x[3], x[4], x[5]);
    case 2: return F3(x[2], x[6], x[0], x[4], x[3], x[1], x[5]);
    case 3: return F4(x[1], x[5], x[3], x[2], x[0], x[4], x[6]);
    default: return F5(x[2], x[5], x[0], x[6], x[4], x[3], x[1]);
  }
}

void Compress(std::array<uint32_t, 8>& fp, const uint8_t* block) {
  uint32_t w[32];
  for (int i = 0; i < 32; ++i) {
    // Words are read low byte first whatever the machine's byte order. Widening before the shift
    // keeps the top byte out of a signed int's sign bit.
    w[i] = uint32_t(block[4 * i]) | (uint32_t(block[4 * i + 1]) << 8) | (uint32_t(block[4 * i + 2]) << 16) |
           (uint32_t(block[4 * i + 3]) << 24);
  }
  uint32_t t[8];
  std::memcpy(t, fp.data(), sizeof t);
  const auto& pi = PiFraction();
  for (int pass = 0; pass < 5; ++pass) {
    for (int i = 0; i < 32; ++i) {
      // Step i updates t[7-i] from the seven words that follow it cyclically downwards.
      uint32_t x[7];
      // The roles rotate instead of the values being moved. At step 1, x0 is t[7], x1 is t[0], x6
      // is t[5], and t[6] is updated. Adding 32 keeps the index positive before the mask, as i
      // reaches 31.
      for (int j = 0; j < 7; ++j) x[j] = t[(j - i + 32) & 7];  // x0..x6
      uint32_t& x7 = t[(7 - i + 32) & 7];
      // The first pass adds no constant. The others continue after the eight state words, from
      // pi[8] up to pi[8 + 96 + 31] = pi[135], the last word computed.
      const uint32_t c = pass == 0 ? 0 : pi[8 + 32 * (pass - 1) + i];
      x7 = Rotr(Phi(pass, x), 7) + Rotr(x7, 11) + w[kOrder[pass][i]] + c;
    }
  }
  // Adds the mixed copy to the previous state modulo 2^32, so every block depends on all blocks
  // before it.
  for (int i = 0; i < 8; ++i) fp[i] += t[i];
}
}  // namespace

std::string Haval256Pass5(std::string_view data) {
  std::array<uint32_t, 8> fp;
  const auto& pi = PiFraction();
  for (int i = 0; i < 8; ++i) fp[i] = pi[i];
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t n = data.size();
  size_t off = 0;
  for (; off + 128 <= n; off += 128) Compress(fp, p + off);

  // Padding: 0x01, zeros up to 118 mod 128, version/passes/length field, bit count.
  uint8_t tail[256] = {0};
  size_t rest = n - off;
  std::memcpy(tail, p + off, rest);
  tail[rest] = 0x01;
  // The marker byte and the 10-byte trailer must both fit. With rest = 117 the marker sits at 117
  // and the trailer starts at 118; with rest = 118 they would collide, so a second block is used.
  const size_t total = rest < 118 ? 128 : 256;
  constexpr unsigned kVersion = 1, kPasses = 5, kBits = 256;
  // For these constants the two bytes are 0x29 (5 << 3 | 1) and 0x40 (256 >> 2).
  tail[total - 10] = uint8_t(((kBits & 0x3) << 6) | ((kPasses & 0x7) << 3) | (kVersion & 0x7));
  tail[total - 9] = uint8_t((kBits >> 2) & 0xff);
  const uint64_t bits = uint64_t(n) * 8;
  // The bit count of the whole input is stored low byte first: 3 bytes of data give 24, so
  // tail[120] is 0x18 and the rest are zero.
  for (int i = 0; i < 8; ++i) tail[total - 8 + i] = uint8_t(bits >> (8 * i));
  for (size_t o = 0; o < total; o += 128) Compress(fp, tail + o);

  std::string out(32, '\0');
  for (int i = 0; i < 8; ++i) {
    // State words are written low byte first, matching the way Compress reads its input.
    for (int b = 0; b < 4; ++b) out[4 * i + b] = char(fp[i] >> (8 * b));
  }
  return out;
}
