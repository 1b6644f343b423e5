// The cipher/hash method: key-length rule, modes, frame, limits, and that
// its output is standard CFB-8.
#include <gtest/gtest.h>

#include <thread>

#include <crypto++/aes.h>
#include <crypto++/algparam.h>
#include <crypto++/des.h>
#include <crypto++/modes.h>
#include <crypto++/rc2.h>

#include "payload/base64.h"
#include "payload/cfb8.h"
#include "payload/ciphers.h"
#include "payload/encryption.h"
#include "payload/hashes.h"
#include "payload/mars_cipher.h"

namespace {
const char kText[] = "dimwrite LAMP[0]=1 ! with a bang";

std::string Hex(std::string_view b) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Salt lengths of a frame deciphered without unframing.
std::pair<size_t, size_t> SaltLengths(const std::string& sealed, const std::string& key) {
  const std::string frame = RunCipher("AES", HashKeyText("SHA256", key).digest, sealed, false);
  return {frame.find('!'), frame.size() - frame.rfind('!') - 1};
}

// Standard AES-CFB8 (Crypto++'s own mode, feedback size 1) under `key`.
std::string LibraryAesCfb8Decrypt(std::string key, std::string_view sealed) {
  key.resize(key.size() <= 16 ? 16 : key.size() <= 24 ? 24 : 32, '\0');
  CryptoPP::byte iv[16] = {0};
  CryptoPP::AES::Encryption(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size()).ProcessBlock(iv);
  CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption d;
  d.SetKey(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(),
           CryptoPP::MakeParameters(CryptoPP::Name::FeedbackSize(), 1)(CryptoPP::Name::IV(),
                                                                      CryptoPP::ConstByteArrayParameter(static_cast<const CryptoPP::byte*>(iv), size_t(16))));
  std::string data = Base64DecodeLenient(sealed);
  d.ProcessString(reinterpret_cast<CryptoPP::byte*>(data.data()), data.size());
  return data;
}
}  // namespace

TEST(CipherHashMethod, EveryPairRoundTripsExactlyWhenTheDigestFits) {
  for (const std::string& hash : HashNames()) {
    const size_t digestBits = HashKeyText(hash, "k").digest.size() * 8;
    for (const std::string& cipher : CipherNames()) {
      SCOPED_TRACE(cipher + "_" + hash);
      const bool fits = FindCipher(cipher)->maxKeyBits >= digestBits;
      const std::string mode = cipher + "_" + hash + "_10_0";
      const std::string sealed = EncryptText(kText, "secret key", mode);
      EXPECT_EQ(!sealed.empty(), fits);
      if (fits) {
        EXPECT_EQ(DecryptText(sealed, "secret key", mode), kText);
        // With random salts a wrong key decodes, with a small chance, into a
        // frame that passes the salt checks (then the answer is garbage, not
        // empty); what must never happen is the message coming out.
        EXPECT_NE(DecryptText(sealed, "other key", mode), kText);
      }
    }
  }
}

TEST(CipherHashMethod, TestcrypAnswersFollowTheLargestKey) {
  auto yesFor = [](const std::string& hash) {
    std::string yes;
    const TDigest d = HashKeyText(hash, "zolma").digest;
    for (const std::string& c : CipherNames()) {
      if (RunCipher(c, d, kText, false).empty() && RunCipher(c, d, RunCipher(c, d, kText, true), false) == kText)
        yes += c + " ";
    }
    return yes;
  };
  EXPECT_EQ(yesFor("SHA512"), "MARS RC2 RC4 RC5 RC6 ");
  EXPECT_EQ(yesFor("MD5"),
            "BLOWFISH CAST128 CAST256 3DES ICE2 IDEA MARS MISTY1 RC2 RC4 RC5 RC6 AES SERPENT TEA TWOFISH ");
  EXPECT_EQ(yesFor("SHA1"), "BLOWFISH CAST256 3DES MARS RC2 RC4 RC5 RC6 AES SERPENT TWOFISH ");
  EXPECT_EQ(yesFor("TIGER"), "BLOWFISH CAST256 3DES MARS RC2 RC4 RC5 RC6 AES SERPENT TWOFISH ");
  EXPECT_EQ(yesFor("SHA256"), "BLOWFISH CAST256 MARS RC2 RC4 RC5 RC6 AES SERPENT TWOFISH ");
}

TEST(CipherHashMethod, AesOutputIsStandardCfb8WithZeroPaddedDigest) {
  // MD5 -> AES-128, SHA1/RIPEMD160 -> AES-192 with four zero bytes, TIGER ->
  // AES-192, SHA256/HAVAL -> AES-256; the IV is AES of a zero block.
  for (const char* hash : {"MD5", "RIPEMD128", "SHA1", "RIPEMD160", "TIGER", "SHA256", "HAVAL"}) {
    SCOPED_TRACE(hash);
    const std::string mode = std::string("AES_") + hash;
    const std::string sealed = EncryptText(kText, "k3y", mode);
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(Unframe(LibraryAesCfb8Decrypt(HashKeyText(hash, "k3y").digest, sealed), 10), kText);
  }
  EXPECT_EQ(EncryptText(kText, "k3y", "AES_SHA512"), "");
}

TEST(CipherHashMethod, KeyLengthsTheDefinitionDoesNotNameAreZeroPadded) {
  const std::string frame = "frame bytes to encipher";
  auto viaLibrary = [&](CryptoPP::BlockTransformation& t) {
    struct Wrap : BlockEncryptor {
      CryptoPP::BlockTransformation& t;
      explicit Wrap(CryptoPP::BlockTransformation& x) : t(x) {}
      size_t BlockSize() const override { return t.BlockSize(); }
      void EncryptBlock(const uint8_t* in, uint8_t* out) const override { t.ProcessBlock(in, out); }
    } w(t);
    std::string iv(w.BlockSize(), '\0');
    w.EncryptBlock(reinterpret_cast<const uint8_t*>(iv.data()), reinterpret_cast<uint8_t*>(iv.data()));
    return Base64Encode(Cfb8Encrypt(w, iv, frame));
  };
  auto b = [](const std::string& s) { return reinterpret_cast<const CryptoPP::byte*>(s.data()); };

  // Triple DES: 160 bits -> K1|K2|K3 with K3 ending in four zero bytes.
  const TDigest sha1 = HashKeyText("SHA1", "pin").digest;
  std::string k24 = sha1 + std::string(4, '\0');
  CryptoPP::DES_EDE3::Encryption ede3(b(k24), 24);
  EXPECT_EQ(RunCipher("3DES", sha1, frame, true), viaLibrary(ede3));
  // 128 bits is the two-key form K1|K2|K1 the definition names.
  const TDigest md5 = HashKeyText("MD5", "pin").digest;
  CryptoPP::DES_EDE2::Encryption ede2(b(md5), 16);
  EXPECT_EQ(RunCipher("3DES", md5, frame, true), viaLibrary(ede2));
  // RC2: the effective key length is the key's own length in bits.
  const TDigest sha256 = HashKeyText("SHA256", "pin").digest;
  CryptoPP::RC2::Encryption rc2(b(sha256), 32, 256);
  EXPECT_EQ(RunCipher("RC2", sha256, frame, true), viaLibrary(rc2));
}

TEST(CipherHashMethod, MarsUsesTheFirstKeyScheduleForEveryLength) {
  // No published vectors of the first (1998) schedule were at hand: these
  // values pin this implementation so a change of schedule cannot pass unseen.
  const std::string zero16(16, '\0');
  const uint8_t* z = reinterpret_cast<const uint8_t*>(zero16.data());
  uint8_t out[16];
  MarsCipher first(z, 16);
  first.EncryptBlock(z, out);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 16)), "3251b3dede96c2836b9e063938244c99");
  MarsCipher revised(z, 16, MarsCipher::Schedule::kRevised1999);
  revised.EncryptBlock(z, out);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 16)), "dcc07b8dfb0738d6e30a22dfcf27e886");

  const std::string key64(64, '\x5a');
  MarsCipher wide(reinterpret_cast<const uint8_t*>(key64.data()), 64);
  wide.EncryptBlock(z, out);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 16)), "9f8376368bf23f1b020c9ce985f7b183");
  EXPECT_THROW(MarsCipher(z, 12), std::invalid_argument);
  EXPECT_THROW(MarsCipher(reinterpret_cast<const uint8_t*>(key64.data()), 60, MarsCipher::Schedule::kRevised1999),
               std::invalid_argument);
}

TEST(CipherHashMethod, ModeTextCompletion) {
  // Fewer than two fields: AES, SHA256, 10, 0, whatever the one field says.
  for (const char* mode : {"", "BLOWFISH", "AES"}) {
    const std::string sealed = EncryptText(kText, "k", mode);
    EXPECT_EQ(DecryptText(sealed, "k", "AES_SHA256_10_0"), kText) << mode;
  }
  // Two fields get _10_0; names are upper-cased; the passes field has no effect.
  EXPECT_EQ(DecryptText(EncryptText(kText, "k", "twofish_md5"), "k", "TWOFISH_MD5_10_0"), kText);
  EXPECT_EQ(DecryptText(EncryptText(kText, "k", "AES_SHA256_10_3"), "k", "AES_SHA256_10_0"), kText);
  // Empty names, an empty salt field when sending, unknown names.
  for (const char* mode : {"_SHA256", "AES_", "AES__10", "AES_SHA256_", "FOO_SHA256", "AES_FOO_10"})
    EXPECT_EQ(EncryptText(kText, "k", mode), "") << mode;
  // A receiver without a salt length accepts only empty salts.
  EXPECT_EQ(DecryptText(EncryptText(kText, "k", "AES_SHA256"), "k", "AES_SHA256_"), "");
}

TEST(CipherHashMethod, SaltLengthsAndReceiverRange) {
  struct Case {
    const char* field;
    size_t lo, hi;
  } cases[] = {{"5", 5, 10}, {"x", 5, 10}, {"10", 5, 10}, {"40", 20, 40}, {"-3", 5, 10}};
  for (const Case& c : cases) {
    for (int i = 0; i < 40; ++i) {
      auto [a, b] = SaltLengths(EncryptText("m", "k", std::string("AES_SHA256_") + c.field), "k");
      EXPECT_GE(a, c.lo);
      EXPECT_LE(a, c.hi);
      EXPECT_GE(b, c.lo);
      EXPECT_LE(b, c.hi);
    }
  }
  // Salts of 20..40 always fall outside a receiver's 5..10.
  EXPECT_EQ(DecryptText(EncryptText(kText, "k", "AES_SHA256_40"), "k", "AES_SHA256_10"), "");
}

TEST(CipherHashMethod, MessagesKeysAndLimits) {
  EXPECT_EQ(DecryptText(EncryptText("a!b!!c", "k", "AES_SHA256"), "k", "AES_SHA256"), "a!b!!c");
  EXPECT_EQ(DecryptText(EncryptText("", "k", "AES_SHA256"), "k", "AES_SHA256"), "");
  // An empty key text is valid: the digest of the empty input is the key.
  EXPECT_EQ(DecryptText(EncryptText(kText, "", "SERPENT_SHA1"), "", "SERPENT_SHA1"), kText);
  // At most 189 framed bytes: with salts up to 10, 167 message bytes always fit.
  const std::string fits(167, 'x'), tooLong(168, 'x');
  const std::string sealed = EncryptText(fits, "k", "AES_SHA256");
  EXPECT_LE(sealed.size(), 255u);
  EXPECT_EQ(DecryptText(sealed, "k", "AES_SHA256"), fits);
  EXPECT_EQ(EncryptText(tooLong, "k", "AES_SHA256"), "");
  EXPECT_EQ(EncryptText(std::string(107, 'x'), "k", "AES_SHA256_40").empty(), false);
  EXPECT_EQ(EncryptText(std::string(108, 'x'), "k", "AES_SHA256_40"), "");
  // A salt length too large to fit is refused; one too large to be a number counts as 10.
  EXPECT_EQ(EncryptText("x", "k", "AES_SHA256_1000000"), "");
  EXPECT_EQ(DecryptText(EncryptText("x", "k", "AES_SHA256_99999999999999999999"), "k", "AES_SHA256_10"), "x");
  // The receiver reads only the first 255 characters: a full 189-byte frame
  // is 252 characters, so what follows it is never looked at.
  const std::string frame189 = std::string(10, 's') + "!" + fits + "!" + std::string(10, 't');
  const std::string full = RunCipher("AES", HashKeyText("SHA256", "k").digest, frame189, true);
  ASSERT_EQ(full.size(), 252u);
  EXPECT_EQ(DecryptText(full + "QUJDRA==", "k", "AES_SHA256"), fits);
  // Damaged base64 or a damaged frame is refused, never deciphered into garbage.
  std::string bad = sealed;
  bad[4] = '*';
  EXPECT_EQ(DecryptText(bad, "k", "AES_SHA256"), "");
  EXPECT_EQ(DecryptText("", "k", "AES_SHA256"), "");
}

TEST(CipherHashMethod, SafeFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      const std::string mode = t % 2 ? "BLOWFISH_SHA1" : "AES_SHA256";
      for (int i = 0; i < 100; ++i) {
        const std::string msg = "thread " + std::to_string(t) + " message " + std::to_string(i);
        if (DecryptText(EncryptText(msg, "k", mode), "k", mode) != msg) ++failures;
        if (DecryptTextIdea(EncryptTextIdea(msg, "k", "_10_1"), "k", "_10_1") != msg) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}
