// MISTY1 (RFC 2994): 64-bit block, 128-bit key, eight rounds.
#pragma once
#include <cstdint>

#include "payload/block_cipher.h"

class Misty1Cipher : public BlockEncryptor {
 public:
  // `key` holds 16 bytes.
  explicit Misty1Cipher(const uint8_t* key);

  size_t BlockSize() const override { return 8; }
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override;

 private:
  uint32_t FO(uint32_t in, int k) const;
  uint32_t FL(uint32_t in, int k) const;

  uint16_t ek_[16];  // expanded key: EK[0..7] the key words, EK[8..15] their FI images
};
