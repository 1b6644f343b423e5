// The payload steps of the TX (encode, then compress) and RX (decompress,
// then decode) sides, with the parameter lists as COM stores them.
#include <gtest/gtest.h>

#include "payload/base64.h"
#include "payload/compression.h"
#include "payload/encryption.h"
#include "payload/link_codec.h"

namespace {
using Pars = std::vector<std::string>;

std::string Send(const Pars& pars, std::string msg) {
  std::string err;
  EXPECT_TRUE(LinkEncodeMessage(pars, msg, err)) << err;
  return msg;
}

std::pair<bool, std::string> Receive(const Pars& pars, std::string line) {
  std::string err;
  bool ok = LinkDecodeLine(pars, line, err);
  return {ok, line};
}
}  // namespace

TEST(LinkCodec, RoundTripsEveryStepCombination) {
  const std::string msg = "dimwrite fl=e X[0]=42";
  const Pars cases[] = {
      {"UDP"},
      {"UDP", "ENC=B64"},
      {"UDP", "enc=b64", "ZIP=Y"},
      {"UDP", "ZIP=y"},
      {"UDP", "ENC=CRYP", "KEY=Secret", "KMOD=AES_SHA256"},
      {"UDP", "ENC=CRYP", "KEY=Secret", "KMOD=mars_sha512_12", "ZIP=Y"},
      {"UDP", "ENC=CRYP", "KEY=Secret", "KMOD=_10_2", "ZIP=Y"},
      {"FILE", "ENC=XYZ", "ENC=CRYP", "KEY=a", "KEY=Secret", "KMOD=BLOWFISH_MD5", "KMOD=serpent_tiger"},
  };
  for (const Pars& pars : cases) {
    const std::string sent = Send(pars, msg);
    auto [ok, got] = Receive(pars, sent);
    EXPECT_TRUE(ok) << pars.back();
    // A decompressed line carries its line end.
    EXPECT_EQ(got.substr(0, msg.size()), msg) << pars.back();
  }
}

TEST(LinkCodec, EncodesBeforeCompressingAndHonoursTheLastKeyAndMode) {
  const Pars pars = {"UDP", "ENC=CRYP", "KEY=first", "KMOD=AES_MD5", "KEY=Second", "KMOD=twofish_sha256", "ZIP=Y"};
  const std::string sent = Send(pars, "hello");
  // The compressed stream holds the base64 cipher text of the last KEY=/KMOD=.
  std::string inner = DecompressText(sent);
  inner.pop_back();
  EXPECT_EQ(DecryptText(inner, "Second", "TWOFISH_SHA256"), "hello");
  // The modem forms are left to the modem links.
  EXPECT_EQ(Send({"AT232", "ENC=_CRYP", "KEY=k", "KMOD=AES_SHA256"}, "hello"), "hello");
  EXPECT_EQ(Send({"AT232", "ENC=_B64"}, "hello"), "hello");
  // Element 0 is the kind and never an option.
  EXPECT_EQ(Send({"ENC=B64"}, "hello"), "hello");
}

TEST(LinkCodec, FailuresDropTheMessageWithoutShowingTheKey) {
  std::string err;
  std::string msg(200, 'x');  // longer than a cipher/hash frame carries
  EXPECT_FALSE(LinkEncodeMessage({"UDP", "ENC=CRYP", "KEY=TopSecret", "KMOD=AES_SHA256"}, msg, err));
  EXPECT_EQ(err.find("TopSecret"), std::string::npos);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.find("AES_SHA256"), std::string::npos) << err;

  // An empty "_xx_yy" key is the TX process's own error.
  msg = "hello";
  EXPECT_THROW(LinkEncodeMessage({"UDP", "ENC=CRYP", "KMOD=_10_0"}, msg, err), PayloadError);

  const Pars zipCryp = {"UDP", "ZIP=Y", "ENC=CRYP", "KEY=TopSecret", "KMOD=AES_SHA256"};
  const std::pair<std::string, std::string> bad[] = {
      {"not compressed", "ERR_ZIP"},
      {CompressText("not encrypted"), "ERR_CRYP"},
      {CompressText(""), "ERR_CRYP"},
  };
  for (const auto& [line, code] : bad) {
    std::string l = line;
    err.clear();
    EXPECT_FALSE(LinkDecodeLine(zipCryp, l, err));
    EXPECT_EQ(err.rfind(code, 0), 0u) << err;
    EXPECT_EQ(err.find("TopSecret"), std::string::npos);
    EXPECT_EQ(err.find("AES_SHA256"), std::string::npos) << err;  // KMOD= is a secret too
  }
  // Wrong key on the receiver.
  std::string sent = Send({"UDP", "ENC=CRYP", "KEY=a", "KMOD=_"}, "hello");
  EXPECT_FALSE(Receive({"UDP", "ENC=CRYP", "KEY=b", "KMOD=_"}, sent).first);
}
