/*
 * Maps a hash name to a digest of the key text, together with its hexadecimal form. HashKeyText
 * upper-cases the name, picks a Crypto++ hash through one shared template or the separate HAVAL
 * function, and then formats the result. Callers recognise failure by the empty digest.
 */
#include "payload/hashes.h"

// Needed before the includes so that MD4 and MD5 can be named through the Weak namespace.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/md4.h>
#include <crypto++/md5.h>
#include <crypto++/ripemd.h>
#include <crypto++/sha.h>
#include <crypto++/tiger.h>

#include "base/text.h"
#include "payload/haval.h"

namespace {
template <class H>
TDigest Digest(std::string_view data) {
  H h;
  // The buffer is sized from the hash itself, for example 32 bytes for SHA256, because
  // CalculateDigest writes that many.
  TDigest out(h.DigestSize(), '\0');
  h.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(out.data()),
                    reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
  return out;
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading the bytes as unsigned keeps c >> 4 within 0..15; a negative char would index outside
  // the digits. 0xAF gives "AF".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}
}  // namespace

const std::vector<std::string>& HashNames() {
  // These names must match the comparisons in HashKeyText, which form a separate list.
  static const std::vector<std::string> names = {"HAVAL",     "MD4",  "MD5",    "RIPEMD128", "RIPEMD160",
                                                 "SHA1",      "SHA256", "SHA512", "TIGER"};
  return names;
}

HashResult HashKeyText(std::string_view name, std::string_view keyText) {
  const std::string up = UpperCase(name);
  HashResult r;
  try {
    if (up == "HAVAL") r.digest = Haval256Pass5(keyText);
    else if (up == "MD4") r.digest = Digest<CryptoPP::Weak::MD4>(keyText);
    else if (up == "MD5") r.digest = Digest<CryptoPP::Weak::MD5>(keyText);
    else if (up == "RIPEMD128") r.digest = Digest<CryptoPP::RIPEMD128>(keyText);
    else if (up == "RIPEMD160") r.digest = Digest<CryptoPP::RIPEMD160>(keyText);
    else if (up == "SHA1") r.digest = Digest<CryptoPP::SHA1>(keyText);
    else if (up == "SHA256") r.digest = Digest<CryptoPP::SHA256>(keyText);
    else if (up == "SHA512") r.digest = Digest<CryptoPP::SHA512>(keyText);
    else if (up == "TIGER") r.digest = Digest<CryptoPP::Tiger>(keyText);
    else return r;
  } catch (const std::exception&) {
    return HashResult{};
  }
  r.hex = Hex(r.digest);
  return r;
}
