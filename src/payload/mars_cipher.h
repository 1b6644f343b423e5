// MARS (IBM's AES candidate) with the key schedule of its first published
// definition (1998), which takes keys of 4 to 39 32-bit words (128 to 1248
// bits). The cipher/hash method keys MARS with whole digests of up to 512
// bits, longer than the revised (1999) schedule's 14 words allow, and uses
// this one schedule for every key length so that one digest always gives one
// key. The encryption rounds are the same in both definitions and run on
// Crypto++'s MARS.
#pragma once
#include <cstdint>
#include <memory>

#include "payload/block_cipher.h"

class MarsCipher : public BlockEncryptor {
 public:
  enum class Schedule { kFirst1998, kRevised1999 };
  // `key` holds `len` bytes, a multiple of 4 between 16 and 156 (kFirst1998)
  // or 16 and 56 (kRevised1999); throws std::invalid_argument otherwise.
  MarsCipher(const uint8_t* key, size_t len, Schedule schedule = Schedule::kFirst1998);
  ~MarsCipher() override;

  size_t BlockSize() const override { return 16; }
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override;

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};

// The mask of the multiplication-key fix of the revised schedule: bit l is
// set when 2 <= l <= 30, w(l-1) = w(l) = w(l+1) and bit l lies in a run of at
// least ten equal bits of w.
uint32_t MarsKeyFixMask(uint32_t w);
// The mask of the first (1998) schedule: the same, except that bit 31 is
// also set when bits 31 to 22 of w are all zero (that definition counts a
// zero above the top bit). About one key in 120 expands differently.
uint32_t MarsKeyFixMask1998(uint32_t w);
