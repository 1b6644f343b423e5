/*
 * Both directions run through one loop that uses only the cipher's forward operation; they differ
 * just in which byte is fed back into the register.
 */
#include "payload/cfb8.h"

#include <cstring>
#include <stdexcept>

namespace {
constexpr size_t kMaxBlock = 32;

std::string Run(const BlockEncryptor& cipher, std::string_view iv, std::string_view in, bool decrypt) {
  const size_t n = cipher.BlockSize();
  // Must come before the copy into reg: it holds n to 1..32, so the fixed buffers suffice and n -
  // 1 below cannot wrap.
  if (n == 0 || n > kMaxBlock || iv.size() != n) throw std::invalid_argument("CFB-8: bad block or IV size");
  uint8_t reg[kMaxBlock];
  uint8_t ks[kMaxBlock];
  std::memcpy(reg, iv.data(), n);
  std::string out(in.size(), '\0');
  for (size_t i = 0; i < in.size(); ++i) {
    cipher.EncryptBlock(reg, ks);
    const uint8_t x = static_cast<uint8_t>(in[i]);
    const uint8_t y = static_cast<uint8_t>(x ^ ks[0]);
    out[i] = static_cast<char>(y);
    // Source and destination overlap, hence memmove.
    std::memmove(reg, reg + 1, n - 1);
    reg[n - 1] = decrypt ? x : y;  // the register always takes in the ciphertext byte
  }
  return out;
}
}  // namespace

std::string Cfb8Encrypt(const BlockEncryptor& cipher, std::string_view iv, std::string_view plain) {
  return Run(cipher, iv, plain, false);
}

std::string Cfb8Decrypt(const BlockEncryptor& cipher, std::string_view iv, std::string_view cipherText) {
  return Run(cipher, iv, cipherText, true);
}
