// The forward direction of a keyed block cipher: all that 8-bit cipher
// feedback and the initial vector (the cipher applied to a zero block) need.
// Implementations are keyed at construction and are read-only afterwards, so
// one object may serve one call chain without locking.
#pragma once
#include <cstddef>
#include <cstdint>

class BlockEncryptor {
 public:
  virtual ~BlockEncryptor() = default;
  virtual size_t BlockSize() const = 0;
  // `in` and `out` hold BlockSize() bytes; they may be the same buffer.
  virtual void EncryptBlock(const uint8_t* in, uint8_t* out) const = 0;
};
