// The ICE family of 64-bit block ciphers (M. Kwan, "The Design of the ICE
// Encryption Algorithm", FSE '97): level 0 is Thin-ICE (8 rounds, 64-bit
// key), level 1 is ICE (16 rounds, 64-bit key), level n > 1 is ICE-n
// (16n rounds, 64n-bit key).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "payload/block_cipher.h"

class IceCipher : public BlockEncryptor {
 public:
  // `key` holds KeyBytes(level) bytes.
  IceCipher(int level, const uint8_t* key);
  static size_t KeyBytes(int level) { return 8 * static_cast<size_t>(level < 1 ? 1 : level); }

  size_t BlockSize() const override { return 8; }
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override;
  void DecryptBlock(const uint8_t* in, uint8_t* out) const;

 private:
  using Subkey = std::array<uint32_t, 3>;
  void BuildSchedule(uint16_t kb[4], size_t first, const int* rotation);
  uint32_t Round(uint32_t p, const Subkey& sk) const;

  size_t rounds_;
  std::vector<Subkey> schedule_;
};
