#include "payload/mars_cipher.h"

#include <stdexcept>

#include <crypto++/mars.h>

namespace {
inline uint32_t Rotl(uint32_t x, unsigned n) {
  n &= 31;
  return n ? (x << n) | (x >> (32 - n)) : x;
}
}  // namespace

uint32_t MarsKeyFixMask(uint32_t w) {
  uint32_t m = 0;
  int start = 0;
  for (int i = 1; i <= 32; ++i) {
    if (i < 32 && ((w >> i) & 1) == ((w >> start) & 1)) continue;
    // Run of equal bits from `start` to i-1.
    if (i - start >= 10) {
      for (int l = start + 1; l <= i - 2; ++l) {
        if (l >= 2 && l <= 30) m |= uint32_t(1) << l;
      }
    }
    start = i;
  }
  return m;
}

uint32_t MarsKeyFixMask1998(uint32_t w) {
  // The first definition reads the word as if a zero bit stood above bit 31:
  // a top run of zeros (bits 31 down to 22 at least) has bit 31 inside it.
  const uint32_t topTen = 0xffc00000u;
  return MarsKeyFixMask(w) | ((w & topTen) == 0 ? 0x80000000u : 0u);
}

// Crypto++'s MARS encryptor with the expanded key written by us. The S-box and
// the round keys are protected members of the library's class.
class MarsCipher::Engine : public CryptoPP::MARS::Encryption {
 public:
  Engine(const uint8_t* key, size_t len, Schedule schedule) {
    const size_t n = len / 4;
    uint32_t k[39];
    for (size_t i = 0; i < n; ++i) {
      k[i] = uint32_t(key[4 * i]) | (uint32_t(key[4 * i + 1]) << 8) | (uint32_t(key[4 * i + 2]) << 16) |
             (uint32_t(key[4 * i + 3]) << 24);
    }
    uint32_t out[40];
    if (schedule == Schedule::kFirst1998) {
      ExpandFirst(k, n, out);
    } else {
      ExpandRevised(k, n, out);
    }
    for (int i = 0; i < 40; ++i) m_k[i] = out[i];
  }

 private:
  static uint32_t S(uint32_t i) { return Sbox[i & 511]; }

  // Multiplication keys K[5], K[7], ..., K[35] get their long runs of equal
  // bits broken; `rotFrom` picks the key word whose low five bits rotate the
  // fixing pattern (K[i+3] in the first definition, K[i-1] in the revised one).
  static void FixMultiplicationKeys(uint32_t K[40], int rotFrom, uint32_t (*mask)(uint32_t)) {
    for (int i = 5; i <= 35; i += 2) {
      const uint32_t j = K[i] & 3;
      const uint32_t w = K[i] | 3;
      const uint32_t p = Rotl(S(265 + j), K[i + rotFrom] & 31);
      K[i] = w ^ (p & mask(w));
    }
  }

  // First definition: T[0..6] are the first S-box words, T[7..45] mix in the
  // key, T[46] holds its length in words; seven stirring passes over T[7..46];
  // T[7+i] becomes K[7i mod 40].
  static void ExpandFirst(const uint32_t* k, size_t n, uint32_t K[40]) {
    uint32_t T[47];
    for (int i = 0; i < 7; ++i) T[i] = S(i);
    for (uint32_t i = 0; i < 39; ++i) T[i + 7] = Rotl(T[i] ^ T[i + 5], 3) ^ k[i % n] ^ i;
    T[46] = uint32_t(n);
    for (int pass = 0; pass < 7; ++pass) {
      for (int i = 1; i < 40; ++i) T[i + 7] = Rotl(T[i + 7] + S(T[i + 6]), 9);
      T[7] = Rotl(T[7] + S(T[46]), 9);
    }
    for (int i = 0; i < 40; ++i) K[(7 * i) % 40] = T[i + 7];
    FixMultiplicationKeys(K, 3, MarsKeyFixMask1998);
  }

  // Revised definition (the one Crypto++ implements); kept to check the shared
  // parts of the key fix against the library's published vectors.
  static void ExpandRevised(const uint32_t* k, size_t n, uint32_t K[40]) {
    uint32_t T[15] = {0};
    for (size_t i = 0; i < n; ++i) T[i] = k[i];
    T[n] = uint32_t(n);
    for (uint32_t j = 0; j < 4; ++j) {
      for (uint32_t i = 0; i < 15; ++i) T[i] ^= Rotl(T[(i + 8) % 15] ^ T[(i + 13) % 15], 3) ^ (4 * i + j);
      for (int r = 0; r < 4; ++r) {
        for (int i = 0; i < 15; ++i) T[i] = Rotl(T[i] + S(T[(i + 14) % 15]), 9);
      }
      for (int i = 0; i < 10; ++i) K[10 * j + i] = T[(4 * i) % 15];
    }
    FixMultiplicationKeys(K, -1, MarsKeyFixMask);
  }
};

MarsCipher::MarsCipher(const uint8_t* key, size_t len, Schedule schedule) {
  const size_t maxLen = schedule == Schedule::kFirst1998 ? 156 : 56;
  if (len < 16 || len > maxLen || len % 4 != 0) throw std::invalid_argument("MARS: invalid key length");
  engine_ = std::make_unique<Engine>(key, len, schedule);
}

MarsCipher::~MarsCipher() = default;

void MarsCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const { engine_->ProcessBlock(in, out); }
