// The hashes of the cipher/hash method: a key text becomes a cipher key by
// hashing all its bytes, nothing added.
#pragma once
#include <string>
#include <string_view>
#include <vector>

using TDigest = std::string;  // the raw digest bytes

struct HashResult {
  TDigest digest;   // empty for an unknown hash name
  std::string hex;  // upper-case hexadecimal, two digits per byte
};

// The hash names, in the order TESTCRYP lists them.
const std::vector<std::string>& HashNames();

// `name` is looked up in upper case; an empty key text is valid (the digest
// of the empty input). Both fields are empty for a name outside the table or
// any failure while hashing.
HashResult HashKeyText(std::string_view name, std::string_view keyText);
