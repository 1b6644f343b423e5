#include <gtest/gtest.h>

#include "payload/base64.h"

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [in, out] : cases) {
    EXPECT_EQ(Base64Encode(in), out);
    EXPECT_EQ(Base64DecodeLenient(out), in);
    EXPECT_EQ(Base64DecodeGroups(out), std::optional<std::string>(in));
  }
  const std::string all = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += char(i);
    return s;
  }();
  EXPECT_EQ(Base64DecodeLenient(Base64Encode(all)), all);
  EXPECT_EQ(Base64DecodeGroups(Base64Encode(all)), std::optional<std::string>(all));
}

TEST(Base64, LenientDecoderSkipsEverythingOutsideTheAlphabet) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {" Z m 9 v ", "foo"},
      {"Zg==Zm8=", "f\x06" "f"},  // "=" is skipped, not an end: ZgZm gives 3 bytes, the lone 8 none
      {std::string("Zm9v\0\0\0\0", 8), "foo"},
      {"Zm9vY", "foo"},      // a lone left-over character is dropped
      {"Zm9vYg", "foob"},    // two give one byte
      {"Zm9vYmE", "fooba"},  // three give two
      {"!!!", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64DecodeLenient(in), out) << in;
}

TEST(Base64, GroupDecoderReadsWholeGroupsAndRefusesForeignCharacters) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Zm9vYmFy\n", "foobar"},      // a line end beyond the last group is ignored
      {"Zm9vYmFyYm", "foobar"},      // so is a partial group
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9v YmFy", std::nullopt},   // a blank inside a group
      {"Zg==Zm9v", "ffoo"},          // each group stands alone
      {"Zm=v", std::nullopt},        // "=" inside a group
      {"Z===", std::nullopt},        // padding in the second place
      {"=m9v", std::nullopt},
      {"Zm9\x80", std::nullopt},
      {"", ""},
      {"abc", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64DecodeGroups(in), out) << in;
}
