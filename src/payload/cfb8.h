// 8-bit cipher feedback (CFB mode of NIST SP 800-38A with an 8-bit segment),
// the one loop every block cipher of the cipher/hash method runs through.
#pragma once
#include <string>
#include <string_view>

#include "payload/block_cipher.h"

// The register starts as `iv` (BlockSize() bytes); for each byte the cipher is
// applied to the register, the output's first byte is XORed into the data,
// and the register shifts left by one byte taking in the ciphertext byte.
// Output length equals input length; no padding.
std::string Cfb8Encrypt(const BlockEncryptor& cipher, std::string_view iv, std::string_view plain);
std::string Cfb8Decrypt(const BlockEncryptor& cipher, std::string_view iv, std::string_view cipherText);
