// Every row of the published known-answer file, run through the same cipher
// and hash constructions the payload methods use.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <crypto++/mars.h>
#include <crypto++/rc2.h>

#include "payload/cfb8.h"
#include "payload/ciphers.h"
#include "payload/hashes.h"
#include "payload/mars_cipher.h"

namespace {
struct Row {
  std::string algorithm, kind, key, iv, plain, expected, source;
};

std::string Unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

std::string Hex(std::string_view b) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::vector<Row> LoadRows(const char* file = "crypto-published.tsv") {
  std::ifstream in(std::string(ZOLMA_SOURCE_DIR) + "/tests/data/" + file);
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) f.push_back(cell);
    f.resize(7);
    rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
  }
  return rows;
}

std::string Ecb(const BlockEncryptor& c, const std::string& plain) {
  std::string out(plain.size(), '\0');
  for (size_t b = 0; b + c.BlockSize() <= plain.size(); b += c.BlockSize()) {
    c.EncryptBlock(reinterpret_cast<const uint8_t*>(plain.data() + b), reinterpret_cast<uint8_t*>(out.data() + b));
  }
  return out;
}

template <class T>
std::string EcbLib(T& t, const std::string& plain) {
  std::string out(plain.size(), '\0');
  for (size_t b = 0; b < plain.size(); b += t.BlockSize()) {
    t.ProcessBlock(reinterpret_cast<const CryptoPP::byte*>(plain.data() + b),
                   reinterpret_cast<CryptoPP::byte*>(out.data() + b));
  }
  return out;
}

std::string BaseName(const std::string& algorithm) {
  if (algorithm.rfind("AES", 0) == 0) return "AES";
  if (algorithm.rfind("RC2", 0) == 0) return "RC2";
  return algorithm;
}
}  // namespace

TEST(PublishedVectors, EveryRowPasses) {
  const std::vector<Row> rows = LoadRows();
  ASSERT_GT(rows.size(), 100u);
  std::set<std::string> seen;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.algorithm + " " + r.kind + " key=" + r.key + " pt=" + r.plain + " (" + r.source + ")");
    const std::string key = Unhex(r.key), plain = Unhex(r.plain);
    std::string got;
    if (r.kind == "hash") {
      got = HashKeyText(r.algorithm, plain).digest;
    } else if (r.kind == "stream") {
      got = Rc4Transform(key, plain);
    } else if (r.kind == "cfb8") {
      auto c = MakeBlockCipher("AES", key);
      got = Cfb8Encrypt(*c, Unhex(r.iv), plain);
      EXPECT_EQ(Cfb8Decrypt(*c, Unhex(r.iv), got), plain);
    } else if (r.algorithm == "MARS") {
      // The shared rows are of the revised schedule: check it, and with it the
      // injected round keys and the key-fix mask the first schedule shares.
      MarsCipher revised(reinterpret_cast<const uint8_t*>(key.data()), key.size(), MarsCipher::Schedule::kRevised1999);
      got = Ecb(revised, plain);
      CryptoPP::MARS::Encryption lib(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size());
      EXPECT_EQ(Hex(EcbLib(lib, plain)), r.expected);
    } else if (r.algorithm.rfind("RC2[eff=", 0) == 0) {
      const int eff = std::stoi(r.algorithm.substr(8));
      if (eff == int(key.size() * 8)) {
        got = Ecb(*MakeBlockCipher("RC2", key), plain);  // the method's own rule
      } else {
        CryptoPP::RC2::Encryption lib(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(), eff);
        got = EcbLib(lib, plain);
      }
    } else {
      got = Ecb(*MakeBlockCipher(BaseName(r.algorithm), key), plain);
    }
    EXPECT_EQ(Hex(got), r.expected);
    seen.insert(BaseName(r.algorithm));
  }
  // Every cipher and hash of the method has published rows, except DES-keyed
  // ICE levels covered above and RC4/DES covered by their own rows.
  for (const std::string& h : HashNames()) EXPECT_TRUE(seen.count(h)) << h;
  for (const std::string& c : CipherNames()) EXPECT_TRUE(seen.count(c)) << c;
}

TEST(MarsKeyFixMask, MarksInnerBitsOfLongRunsOnly) {
  struct Case {
    uint32_t w, mask;
  } cases[] = {
      {0x00000003, 0x7ffffff8},               // zeros 2..31: inner bits 3..30
      {0xffffffff, 0x7ffffffc},               // ones 0..31: inner bits limited to 2..30
      {0x000ffc03, 0x0007f800 | 0x7fe00000},  // 8 zeros (too short), ones 10..19, zeros 20..31
      {0x55555557, 0},
      {0x0007fc03, 0x7ff00000},               // ones 10..18 is a run of nine only; zeros 19..31
  };
  for (const Case& c : cases) EXPECT_EQ(MarsKeyFixMask(c.w), c.mask) << std::hex << c.w;
}

// The first schedule's mask differs only in bit 31, for words whose top ten
// bits are zero.
TEST(MarsKeyFixMask, FirstDefinitionAlsoMarksBit31UnderTopZeros) {
  struct Case {
    uint32_t w, mask1998;
  } cases[] = {
      {0x00000003, 0xfffffff8},               // zeros 2..31
      {0x003fffff, 0xff800000 | 0x001ffffc},  // zeros 22..31: bit 31 and the inner 23..30
      {0x007fffff, 0x003ffffc},               // zeros 23..31: nine only; ones 0..22
      {0xffffffff, 0x7ffffffc},               // a top run of ones ends at bit 31
      {0x800fffff, 0x3fe00000 | 0x0007fffc},  // bit 31 set: as the revised mask
      {0x55555557, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarsKeyFixMask1998(c.w), c.mask1998) << std::hex << c.w;
    EXPECT_EQ(MarsKeyFixMask1998(c.w) & 0x7fffffff, MarsKeyFixMask(c.w)) << std::hex << c.w;
  }
}

// Known answers of the first schedule from two independent implementations
// of its definition; one key among them needs the bit-31 rule above.
TEST(PublishedVectors, Mars1998Schedule) {
  const std::vector<Row> rows = LoadRows("mars-1998.tsv");
  ASSERT_GE(rows.size(), 5u);
  for (const Row& r : rows) {
    SCOPED_TRACE("key=" + r.key + " pt=" + r.plain);
    ASSERT_EQ(r.algorithm, "MARS-1998");
    const std::string key = Unhex(r.key), plain = Unhex(r.plain);
    MarsCipher first(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    EXPECT_EQ(Hex(Ecb(first, plain)), r.expected);
  }
}

// The method's RC2 takes the effective key length from the key: a 128-bit
// digest gives 128 effective bits, not the library's default of 1024.
TEST(Rc2EffectiveBits, EqualToTheKeyLength) {
  const std::string key = Unhex("000102030405060708090a0b0c0d0e0f"), plain = Unhex("0001020304050607");
  const std::string ours = Ecb(*MakeBlockCipher("RC2", key), plain);
  CryptoPP::RC2::Encryption pinned(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(), 128);
  CryptoPP::RC2::Encryption defaulted(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size());
  EXPECT_EQ(ours, EcbLib(pinned, plain));
  EXPECT_NE(ours, EcbLib(defaulted, plain));
}
