// The "_xx_yy" method: IDEA with words low byte first, nested base64 layers.
#include <gtest/gtest.h>

#include "payload/base64.h"
#include "payload/encryption.h"

namespace {
const char kMsg[] = "dimsend fl=e name=LAMP msg=on ! done";

// Bytes of 16-bit words written low byte first.
std::string LowFirst(std::initializer_list<uint16_t> words) {
  std::string s;
  for (uint16_t w : words) {
    s += char(w & 0xff);
    s += char(w >> 8);
  }
  return s;
}
}  // namespace

TEST(IdeaMethod, PublishedVectorWithWordsLowByteFirst) {
  // Lai's example: key words 1..8, plaintext words 0..3 -> 11FB ED2B 0198 6DE5.
  const std::string key = LowFirst({1, 2, 3, 4, 5, 6, 7, 8});
  const std::string plain = LowFirst({0, 1, 2, 3});
  const std::string cipher = LowFirst({0x11fb, 0xed2b, 0x0198, 0x6de5});
  EXPECT_EQ(IdeaEcbLowByteFirst(plain, key, true), cipher);
  EXPECT_EQ(IdeaEcbLowByteFirst(cipher, key, false), plain);
  // A short last block is completed with zero bytes; a short key likewise.
  EXPECT_EQ(IdeaEcbLowByteFirst(std::string("\0\0\x01", 3), key, true).substr(0, 8),
            IdeaEcbLowByteFirst(LowFirst({0, 1, 0, 0}), key, true));
  EXPECT_EQ(IdeaEcbLowByteFirst(plain, "ab", true), IdeaEcbLowByteFirst(plain, std::string("ab") + std::string(14, '\0'), true));
}

TEST(IdeaMethod, RoundTripsAndPassCounts) {
  struct Case {
    const char* send;
    const char* receive;
    bool opens;
  } cases[] = {
      {"_", "_10_0", true},        {"_10_0", "_", true},         {"_10", "_10_0", true},
      {"_20_3", "_20_3", true},    {"_20_3", "_20_2", false},    {"_10_20", "_10_15", true},
      {"_10_20", "_10_14", false}, {"_10_2_X", "_10", true},     {"_abc_", "_10_0", true},
      {"_10_", "_10_0", true},     {"_40_1", "_10_1", false},    {"_x_y", "_10_0", true},
  };
  for (const Case& c : cases) {
    const std::string sealed = EncryptTextIdea(kMsg, "key text", c.send);
    ASSERT_FALSE(sealed.empty()) << c.send;
    EXPECT_EQ(DecryptTextIdea(sealed, "key text", c.receive) == kMsg, c.opens) << c.send << " -> " << c.receive;
  }
}

TEST(IdeaMethod, EachPassIsOneBase64Layer) {
  // Peeling the layers by hand: each deciphered layer is the base64 text of
  // the next one (plus zero padding), the innermost the salted frame.
  std::string text = EncryptTextIdea(kMsg, "k", "_10_2");
  for (int layer = 0; layer < 3; ++layer) {
    const std::string bytes = Base64DecodeLenient(text);
    ASSERT_EQ(Base64Encode(bytes), text) << layer;
    ASSERT_EQ(bytes.size() % 8, 0u);
    text = IdeaEcbLowByteFirst(bytes, "k", false);
    while (!text.empty() && text.back() == '\0') text.pop_back();
  }
  EXPECT_EQ(Unframe(text, 10), kMsg);
}

TEST(IdeaMethod, KeyRulesAndFailures) {
  // Only the first 16 bytes of the key text count.
  const std::string sealed = EncryptTextIdea(kMsg, "0123456789abcdefIGNORED", "_");
  EXPECT_EQ(DecryptTextIdea(sealed, "0123456789abcdefOTHER", "_"), kMsg);
  // A wrong key can, with a small chance, decode a random-salted frame into
  // one that passes the salt checks, so the "nothing" answer is checked on a
  // fixed text sealed once with that key (deterministic), and on fresh texts
  // only that the message never comes out.
  const std::string fixed = "SJWbo8dIBvexyO6lrkRY0WSXpkKT2mUnLaI1QjmhbIAzucS7tsvINRq3YFANHjMzZ92q3RuFTJg=";
  EXPECT_EQ(DecryptTextIdea(fixed, "0123456789abcdefOTHER", "_"), kMsg);
  EXPECT_EQ(DecryptTextIdea(fixed, "0123456789abcdeX", "_"), "");
  for (int i = 0; i < 50; ++i) {
    EXPECT_NE(DecryptTextIdea(EncryptTextIdea(kMsg, "0123456789abcdef", "_"), "0123456789abcdeX", "_"), kMsg);
  }
  // An empty key is the caller's error, once the mode has been accepted.
  EXPECT_THROW(EncryptTextIdea(kMsg, "", "_10_0"), PayloadError);
  EXPECT_THROW(DecryptTextIdea(sealed, "", "_10_0"), PayloadError);
  try {
    EncryptTextIdea(kMsg, "", "_");
  } catch (const PayloadError& e) {
    EXPECT_STREQ(e.what(), "String Key may not be empty");
  }
  EXPECT_EQ(EncryptTextIdea(kMsg, "", "AES_SHA256"), "");
  EXPECT_EQ(DecryptTextIdea("", "", "_"), "");  // nothing to decipher: fails before the key is needed
  // Modes that are not "_xx_yy" modes.
  for (const char* mode : {"", "AES", "X_10_0", "__3", "__"}) EXPECT_EQ(EncryptTextIdea(kMsg, "k", mode), "") << mode;
  // Received junk.
  for (const char* junk : {"", "!!!!", "QUJD", "not base64 at all"}) EXPECT_EQ(DecryptTextIdea(junk, "k", "_"), "") << junk;
  // Empty message: nothing to tell apart from a failure.
  EXPECT_EQ(DecryptTextIdea(EncryptTextIdea("", "k", "_"), "k", "_"), "");
}
