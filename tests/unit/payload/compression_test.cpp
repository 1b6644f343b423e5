#include <gtest/gtest.h>

#include <zlib.h>

#include "payload/base64.h"
#include "payload/compression.h"
#include "payload/encryption.h"

TEST(Compression, RoundTripsInLineForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"dimwrite X[0]=1", "dimwrite X[0]=1\n"},  // a last line gets its line end
      {"a\r\nb\rc\nd\n", "a\nb\nc\nd\n"},         // CR LF and CR become LF
      {"\n", "\n"},
      {std::string("\0\x01\xff", 3), std::string("\0\x01\xff\n", 4)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(DecompressText(CompressText(in)), out);
  EXPECT_EQ(DecompressText(""), "");
}

TEST(Compression, WritesAZlibStreamAtBestCompression) {
  const std::string raw = Base64DecodeLenient(CompressText("hello hello hello"));
  ASSERT_GE(raw.size(), 6u);
  EXPECT_EQ(uint8_t(raw[0]), 0x78);
  EXPECT_EQ(uint8_t(raw[1]), 0xDA);  // level 9
  // Any zlib reader opens it.
  char out[64];
  uLongf n = sizeof out;
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size()), Z_OK);
  EXPECT_EQ(std::string(out, n), "hello hello hello");
}

TEST(Compression, DamagedTruncatedOrOversizedDataRaises) {
  const std::string good = Base64DecodeLenient(CompressText("some command line"));
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  const std::string damaged[] = {
      Base64Encode(good.substr(0, good.size() - 5)),  // truncated stream
      Base64Encode(flipped),
      Base64Encode("not zlib at all"),
      "!!!!",  // decodes to nothing
  };
  for (const std::string& d : damaged) EXPECT_THROW(DecompressText(d), PayloadError) << d;

  // A bomb: 8 MiB of zeros deflate to a few KiB; inflating stops at the cap.
  const std::string zeros(8 << 20, '\0');
  const std::string bomb = CompressText(zeros);
  EXPECT_LT(bomb.size(), 40000u);
  EXPECT_THROW(DecompressText(bomb), PayloadError);
  // Exactly at the cap still works.
  EXPECT_EQ(DecompressText(CompressText(std::string(kMaxInflatedBytes - 1, 'a'))).size(), kMaxInflatedBytes);
}
