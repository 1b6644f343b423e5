// The ciphers of the cipher/hash method and the key-length rule that turns a
// digest into a cipher key.
//
// Key-length rule: a digest longer than the cipher's largest key is refused.
// A length the cipher's definition names is used as it is (with the
// definition's own key schedule for that length). A length the definition
// does not name is zero-padded to the next length it does name - the rule
// the method fixes for AES, applied to every cipher (for example a 160-bit
// digest gives Triple DES K1|K2|K3 with four zero bytes ending K3, and 128
// bits give its two-key form K1|K2|K1). RC2's effective key length, a
// parameter its definition leaves to the user, is the key's own length in
// bits.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "payload/block_cipher.h"
#include "payload/hashes.h"

struct CipherInfo {
  const char* name;
  size_t blockBytes;   // 0 for the stream cipher RC4
  size_t maxKeyBits;   // the largest key the method gives this cipher
};

// The cipher names, in the order TESTCRYP lists them.
const std::vector<std::string>& CipherNames();
// The table entry for an upper-case name, or nullptr.
const CipherInfo* FindCipher(std::string_view upperName);

// The named block cipher keyed with `key` under the rule above. Throws
// std::invalid_argument for an unknown or stream cipher name or a refused key.
std::unique_ptr<BlockEncryptor> MakeBlockCipher(std::string_view upperName, std::string_view key);

// RC4: `data` XOR the keystream of `key` from its first byte.
std::string Rc4Transform(std::string_view key, std::string_view data);

// Encrypt: the base64 text of the ciphertext of `text`. Decrypt: `text` is a
// received base64 text; at most its first 255 characters are group-decoded
// and deciphered, and the result is the deciphered bytes. Block ciphers run
// in 8-bit CFB from IV = the cipher applied to a zero block; RC4 is a plain
// keystream. Empty for a name outside the table, an empty or too long digest,
// undecodable input or any failure.
std::string RunCipher(std::string_view cipherName, const TDigest& digest, std::string_view text, bool encrypt);

// What RunCipher decrypts at most of a received text, in characters, and
// therefore the most bytes a sender may encipher (189).
constexpr size_t kMaxCipherTextChars = 255;
constexpr size_t kMaxCipherBytes = kMaxCipherTextChars / 4 * 3;
