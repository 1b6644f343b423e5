/*
 * Turns a cipher name and a digest into a finished encryption or decryption. RunCipher looks the
 * name up in one constant table, then either runs the stream cipher or has MakeBlockCipher pad the
 * key and build a BlockEncryptor, which the 8-bit CFB loop then drives. Library ciphers are
 * wrapped in an adapter, while ICE, MARS and MISTY1 have classes of their own behind the same
 * interface. MakeBlockCipher reports a refusal by throwing; RunCipher turns that into an empty
 * string.
 */
#include "payload/ciphers.h"

#include <stdexcept>

// Has to stand before the Crypto++ headers: it opens the Weak namespace through which ARC4 is
// named below.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/aes.h>
#include <crypto++/algparam.h>
#include <crypto++/arc4.h>
#include <crypto++/blowfish.h>
#include <crypto++/cast.h>
#include <crypto++/des.h>
#include <crypto++/idea.h>
#include <crypto++/rc2.h>
#include <crypto++/rc5.h>
#include <crypto++/rc6.h>
#include <crypto++/serpent.h>
#include <crypto++/tea.h>
#include <crypto++/twofish.h>

#include "base/text.h"
#include "payload/base64.h"
#include "payload/cfb8.h"
#include "payload/ice.h"
#include "payload/mars_cipher.h"
#include "payload/misty1.h"

namespace {
// Columns are name, block bytes and largest key bits. The key limits must agree with the padding
// lengths in MakeBlockCipher: MARS has 1248 bits here and 156 bytes there. A new block cipher
// needs both a row here and a branch there, and its name in upper case, because lookups compare
// exactly.
constexpr CipherInfo kCiphers[] = {
    {"BLOWFISH", 8, 448}, {"CAST128", 8, 128},  {"CAST256", 16, 256}, {"DES", 8, 64},     {"3DES", 8, 192},
    {"ICE", 8, 64},       {"THINICE", 8, 64},   {"ICE2", 8, 128},     {"IDEA", 8, 128},   {"MARS", 16, 1248},
    {"MISTY1", 8, 128},   {"RC2", 8, 1024},     {"RC4", 0, 2048},     {"RC5", 8, 2048},   {"RC6", 16, 2048},
    {"AES", 16, 256},     {"SERPENT", 16, 256}, {"TEA", 8, 128},      {"TWOFISH", 16, 256},
};

const CryptoPP::byte* Bytes(std::string_view s) { return reinterpret_cast<const CryptoPP::byte*>(s.data()); }

// Adapts a Crypto++ block transformation to BlockEncryptor and owns it. The transformation must
// already be keyed for encryption when it is handed over, since nothing here sets a key.
class LibraryCipher : public BlockEncryptor {
 public:
  explicit LibraryCipher(std::unique_ptr<CryptoPP::BlockTransformation> t) : t_(std::move(t)) {}
  size_t BlockSize() const override { return t_->BlockSize(); }
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override { t_->ProcessBlock(in, out); }

 private:
  std::unique_ptr<CryptoPP::BlockTransformation> t_;
};

template <class E>
std::unique_ptr<BlockEncryptor> Library(std::string_view key) {
  // SetKey throws for a length outside the algorithm's list in Crypto++, so callers pad the key
  // first.
  auto e = std::make_unique<E>();
  e->SetKey(Bytes(key), key.size());
  return std::make_unique<LibraryCipher>(std::move(e));
}

// For lengths the algorithm defines but Crypto++'s length list leaves out
// (20-byte keys of Serpent, Twofish and RC6, 64-byte keys of RC6).
template <class E>
std::unique_ptr<BlockEncryptor> LibraryUnchecked(std::string_view key, const CryptoPP::NameValuePairs& params) {
  auto e = std::make_unique<E>();
  // No length check happens in this call, so the size test at the top of MakeBlockCipher is what
  // bounds the key.
  e->UncheckedSetKey(Bytes(key), static_cast<unsigned>(key.size()), params);
  return std::make_unique<LibraryCipher>(std::move(e));
}

// Zero-pads `key` to the first of `lengths` (ascending) that holds it.
std::string PadTo(std::string_view key, std::initializer_list<size_t> lengths) {
  for (size_t n : lengths) {
    if (key.size() <= n) {
      std::string k(key);
      k.resize(n, '\0');
      return k;
    }
  }
  throw std::invalid_argument("key too long");
}

// Zero-pads `key` to the next of the lengths min, min+step, ... max.
std::string PadToStep(std::string_view key, size_t min, size_t max, size_t step) {
  // Rounds the excess over min up to a whole step. With min 16 and step 4, a 21-byte key gives 16
  // + (5 + 3) / 4 * 4 = 24. Keys up to min take the first branch, because key.size() - min would
  // wrap around for shorter ones.
  size_t n = key.size() <= min ? min : min + (key.size() - min + step - 1) / step * step;
  if (n > max) throw std::invalid_argument("key too long");
  std::string k(key);
  k.resize(n, '\0');
  return k;
}
}  // namespace

const std::vector<std::string>& CipherNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const CipherInfo& c : kCiphers) v.emplace_back(c.name);
    return v;
  }();
  return names;
}

const CipherInfo* FindCipher(std::string_view upperName) {
  for (const CipherInfo& c : kCiphers) {
    if (upperName == c.name) return &c;
  }
  return nullptr;
}

std::unique_ptr<BlockEncryptor> MakeBlockCipher(std::string_view name, std::string_view key) {
  const CipherInfo* info = FindCipher(name);
  if (!info || info->blockBytes == 0) throw std::invalid_argument("not a block cipher");
  // This limit equals the largest padding length in the branches below, so their "key too long"
  // errors are not reached from here. Example: a 64-byte digest is 512 bits, which BLOWFISH (448)
  // refuses and RC5 (2048) accepts.
  if (key.empty() || key.size() * 8 > info->maxKeyBits) throw std::invalid_argument("Invalid key size");
  using namespace CryptoPP;
  if (name == "AES") return Library<AES::Encryption>(PadTo(key, {16, 24, 32}));
  if (name == "BLOWFISH") return LibraryUnchecked<Blowfish::Encryption>(key, g_nullNameValuePairs);  // cycles any 1..56 bytes
  if (name == "CAST128") return Library<CAST128::Encryption>(PadToStep(key, 5, 16, 1));
  if (name == "CAST256") return Library<CAST256::Encryption>(PadToStep(key, 16, 32, 4));
  if (name == "DES") return Library<DES::Encryption>(PadTo(key, {8}));
  if (name == "3DES") {
    // Up to 16 bytes selects the two-key form; 17 to 24 bytes are padded to 24 and select the
    // three-key form.
    std::string k = PadTo(key, {16, 24});
    if (k.size() == 16) return Library<DES_EDE2::Encryption>(k);
    return Library<DES_EDE3::Encryption>(k);
  }
  // The padded string is a temporary that lives until the end of this statement, so the cipher has
  // to finish with the key bytes inside its constructor. The same holds for the other ciphers
  // built this way.
  if (name == "ICE") return std::make_unique<IceCipher>(1, Bytes(PadTo(key, {8})));
  if (name == "THINICE") return std::make_unique<IceCipher>(0, Bytes(PadTo(key, {8})));
  if (name == "ICE2") return std::make_unique<IceCipher>(2, Bytes(PadTo(key, {16})));
  if (name == "IDEA") return Library<IDEA::Encryption>(PadTo(key, {16}));
  if (name == "MARS") {
    std::string k = PadToStep(key, 16, 156, 4);
    return std::make_unique<MarsCipher>(Bytes(k), k.size());
  }
  if (name == "MISTY1") return std::make_unique<Misty1Cipher>(Bytes(PadTo(key, {16})));
  if (name == "RC2") {
    auto e = std::make_unique<RC2::Encryption>();
    // The effective length is passed explicitly because the library would otherwise apply its own
    // default and produce different ciphertext. A 20-byte key gives 160.
    e->SetKey(Bytes(key), key.size(), MakeParameters(Name::EffectiveKeyLength(), int(key.size() * 8)));
    return std::make_unique<LibraryCipher>(std::move(e));
  }
  if (name == "RC5") return LibraryUnchecked<RC5::Encryption>(key, MakeParameters(Name::Rounds(), 12));
  if (name == "RC6") return LibraryUnchecked<RC6::Encryption>(key, MakeParameters(Name::Rounds(), 20));
  if (name == "SERPENT") return LibraryUnchecked<Serpent::Encryption>(key, g_nullNameValuePairs);
  if (name == "TEA") return Library<TEA::Encryption>(PadTo(key, {16}));
  if (name == "TWOFISH") return LibraryUnchecked<Twofish::Encryption>(key, g_nullNameValuePairs);
  throw std::invalid_argument("not a block cipher");
}

std::string Rc4Transform(std::string_view key, std::string_view data) {
  // A new object per call starts the keystream at its first byte, so the same function both
  // enciphers and deciphers.
  CryptoPP::Weak::ARC4 rc4(Bytes(key), key.size());
  std::string out(data.size(), '\0');
  rc4.ProcessData(reinterpret_cast<CryptoPP::byte*>(out.data()), Bytes(data), data.size());
  return out;
}

std::string RunCipher(std::string_view cipherName, const TDigest& digest, std::string_view text, bool encrypt) {
  const std::string name = UpperCase(cipherName);
  const CipherInfo* info = FindCipher(name);
  if (!info || digest.empty() || digest.size() * 8 > info->maxKeyBits) return "";
  try {
    std::string data;
    if (encrypt) {
      data = std::string(text);
    } else {
      // Only the decrypting side cuts its input. A sender has to keep within kMaxCipherBytes
      // itself, as EncryptText does before calling.
      auto decoded = Base64DecodeGroups(text.substr(0, kMaxCipherTextChars));
      if (!decoded) return "";
      data = std::move(*decoded);
    }
    std::string out;
    if (info->blockBytes == 0) {
      out = Rc4Transform(digest, data);
    } else {
      auto cipher = MakeBlockCipher(name, digest);
      std::string iv(cipher->BlockSize(), '\0');
      // Encrypts the zero block in place, which BlockEncryptor permits. Both sides derive this IV
      // from the key, so it is not part of the output.
      cipher->EncryptBlock(reinterpret_cast<const uint8_t*>(iv.data()), reinterpret_cast<uint8_t*>(iv.data()));
      out = encrypt ? Cfb8Encrypt(*cipher, iv, data) : Cfb8Decrypt(*cipher, iv, data);
    }
    return encrypt ? Base64Encode(out) : out;
  } catch (const std::exception&) {
    return "";
  }
}
