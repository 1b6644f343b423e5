// The salted frame and the mode fields both methods share.
#include <gtest/gtest.h>

#include "payload/encryption.h"
#include "payload/mode_text.h"

TEST(Frame, UnframeShapes) {
  struct Case {
    std::string text;
    size_t s;
    std::string message;
  } cases[] = {
      {"abcde!hello!vwxyz", 10, "hello"},
      {"abcde!a!b!c!vwxyz", 10, "a!b!c"},                      // "!" inside the message
      {std::string("\0\n abcde!m!vwxyz\0\0\0", 19), 10, "m"},  // codes 0..32 trimmed at both ends
      {"abcde!!vwxyz", 10, ""},                                // empty message
      {"abcd!hello!vwxyz", 10, ""},                            // salt1 shorter than s/2
      {"abcde!hello!vwxyzabcdef", 10, ""},                     // salt2 longer than s
      {"abcdehellovwxyz", 10, ""},                             // one piece
      {"abcde!hello", 10, ""},                                 // two pieces
      {"!m!", 0, "m"},                                         // s = 0 takes only empty salts
      {"a!m!b", 0, ""},
      {"", 10, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Unframe(c.text, c.s), c.message) << c.text;
  for (size_t s : {10u, 11u, 40u}) {
    for (int i = 0; i < 50; ++i) {
      const std::string f = Frame("msg!x", s);
      ASSERT_EQ(Unframe(f, s), "msg!x");
      for (char ch : f) ASSERT_TRUE(ch >= 33 && ch <= 126) << f;  // no blanks, no control codes
    }
  }
}

TEST(ModeText, FieldsAndNumbers) {
  EXPECT_EQ(SplitMode(""), (std::vector<std::string>{""}));
  EXPECT_EQ(SplitMode("_"), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(SplitMode("AES_SHA1__"), (std::vector<std::string>{"AES", "SHA1", "", ""}));
  const std::pair<const char*, size_t> salts[] = {
      {"5", 10}, {"10", 10}, {"11", 11}, {"+12", 12}, {"-40", 10}, {"x", 10}, {"", 10}, {"12x", 10},
      {"99999999999999999999", 10}};
  for (auto [f, v] : salts) EXPECT_EQ(SaltLengthField(f), v) << f;
  const std::pair<const char*, int> passes[] = {{"0", 0}, {"3", 3}, {"15", 15}, {"20", 15}, {"-1", 0}, {"X", 0}, {"", 0}};
  for (auto [f, v] : passes) EXPECT_EQ(PassesField(f), v) << f;
}
