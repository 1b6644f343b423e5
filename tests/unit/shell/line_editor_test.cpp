/*
 * Feeds LineEditor keys one at a time through Apply and checks the line, cursor, visible window
 * and history that result. Short helpers build the keys, so a test reads as a typing session, and
 * each step starts from the state the step before it left. The cursor counts the characters to its
 * left, from 0, while windowStart and CursorColumn count from 1. AddToHistory and DecodeKey are
 * tested without an editor.
 */
#include <gtest/gtest.h>

#include "shell/line_editor.h"
#include "shell/prompt.h"

namespace {
Key Ch(char c) { return Key{KeyCode::character, c}; }
Key K(KeyCode k) { return Key{k, 0}; }
Key Alt(char c) { return Key{KeyCode::altLetter, c}; }

void Type(LineEditor& ed, const std::string& s) {
  for (char c : s) ed.Apply(Ch(c));
}
}  // namespace

TEST(LineEditor, LongLineScrollsAndHomeEndJump) {
  LineEditor ed(10, {});
  Type(ed, "abcdefghijklmno");  // 15 characters in a window of 10
  EXPECT_EQ(ed.cursor(), 15);
  EXPECT_EQ(ed.windowStart(), 7);
  // Characters 7 to 15 fill nine of the ten columns; the tenth is left for the cursor after the
  // last character.
  EXPECT_EQ(ed.Visible(), "ghijklmno");
  EXPECT_EQ(ed.CursorColumn(), 10);
  ed.Apply(K(KeyCode::home));
  EXPECT_EQ(ed.cursor(), 0);
  EXPECT_EQ(ed.windowStart(), 1);
  EXPECT_EQ(ed.Visible(), "abcdefghij");
  ed.Apply(Alt('E'));
  EXPECT_EQ(ed.cursor(), 15);
  // The end key fills the whole window with characters 6 to 15, so it starts one earlier than it
  // did after typing.
  EXPECT_EQ(ed.windowStart(), 6);
}

TEST(LineEditor, BackspaceAtTheLeftEdgeMovesTheWindowHalfBack) {
  LineEditor ed(10, {});
  Type(ed, "abcdefghijklmnopqrst");  // 20 characters
  for (int i = 0; i < 9; ++i) ed.Apply(K(KeyCode::left));
  EXPECT_EQ(ed.cursor(), 11);
  // With the cursor at 11, character 12 is next, and it is the first one in the window.
  EXPECT_EQ(ed.windowStart(), 12);
  ed.Apply(K(KeyCode::backspace));
  EXPECT_EQ(ed.cursor(), 10);
  // Deleting k leaves character 11 at the cursor, and 11 - 5 = 6.
  EXPECT_EQ(ed.windowStart(), 6);  // half a window before the cursor's character
  EXPECT_EQ(ed.line(), "abcdefghijlmnopqrst");
  for (int i = 0; i < 7; ++i) ed.Apply(Alt('B'));
  EXPECT_EQ(ed.cursor(), 3);
  // The window start never drops below 1, even where half a window back would give 0.
  EXPECT_EQ(ed.windowStart(), 1);  // cursor within the first half window
}

TEST(LineEditor, InsertOverwriteDeleteAndAltKeys) {
  LineEditor ed(40, {});
  Type(ed, "abc");
  ed.Apply(Alt('L'));
  ed.Apply(Alt('L'));
  Type(ed, "X");
  // Two steps left from 3 put the cursor at 1, so X goes in after a.
  EXPECT_EQ(ed.line(), "aXbc");
  ed.Apply(Alt('I'));
  EXPECT_FALSE(ed.insertMode());
  Type(ed, "Y");
  EXPECT_EQ(ed.line(), "aXYc");
  ed.Apply(Alt('C'));
  EXPECT_EQ(ed.line(), "aXY");
  ed.Apply(K(KeyCode::del));  // nothing right of the cursor
  EXPECT_EQ(ed.line(), "aXY");
  Type(ed, "\x01");  // control characters are ignored
  EXPECT_EQ(ed.line(), "aXY");
  EXPECT_TRUE(ed.Apply(K(KeyCode::enter)));
}

TEST(LineEditor, HistoryBrowsingRestoresTheTypedLine) {
  std::vector<std::string> history;
  for (const char* l : {"a", "b", "c"}) AddToHistory(history, l, 2);
  // The newest line comes first, and the limit of 2 drops a.
  ASSERT_EQ(history, (std::vector<std::string>{"c", "b"}));
  LineEditor ed(40, history);
  Type(ed, "new");
  ed.Apply(K(KeyCode::left));
  ed.Apply(K(KeyCode::up));
  EXPECT_EQ(ed.line(), "c");
  EXPECT_EQ(ed.cursor(), 0);
  ed.Apply(Alt('U'));
  EXPECT_EQ(ed.line(), "b");
  ed.Apply(K(KeyCode::up));  // no older entry
  EXPECT_EQ(ed.line(), "b");
  ed.Apply(K(KeyCode::down));
  EXPECT_EQ(ed.line(), "c");
  ed.Apply(Alt('D'));
  EXPECT_EQ(ed.line(), "new");
  // Browsing put the cursor at 0; coming back restores its place in the typed line too.
  EXPECT_EQ(ed.cursor(), 2);
}

TEST(AddToHistory, SameLineTwiceIsStoredOnceAndZeroStoresNothing) {
  std::vector<std::string> h;
  AddToHistory(h, "x", 20);
  AddToHistory(h, "x", 20);
  AddToHistory(h, "", 20);
  EXPECT_EQ(h.size(), 1u);
  std::vector<std::string> none;
  AddToHistory(none, "x", 0);
  EXPECT_TRUE(none.empty());
}

TEST(DecodeKey, EscapeSequencesAndAltLetters) {
  struct Case {
    const char* bytes;
    KeyCode code;
    char ch;
    // Bytes consumed: an unknown sequence must be taken whole, or its tail would be read as typed
    // text.
    size_t used;
  } cases[] = {
      {"\x1b[A", KeyCode::up, 0, 3},
      {"\x1b[B", KeyCode::down, 0, 3},
      {"\x1b[C", KeyCode::right, 0, 3},
      {"\x1b[D", KeyCode::left, 0, 3},
      {"\x1bOH", KeyCode::home, 0, 3},
      {"\x1b[F", KeyCode::end, 0, 3},
      {"\x1b[1~", KeyCode::home, 0, 4},
      {"\x1b[4~", KeyCode::end, 0, 4},
      {"\x1b[2~", KeyCode::insert, 0, 4},
      {"\x1b[3~", KeyCode::del, 0, 4},
      {"\x1b[15~", KeyCode::other, 0, 5},
      {"\x1bu", KeyCode::altLetter, 'U', 2},
      {"\x1b", KeyCode::escape, 0, 1},
      {"\x7f", KeyCode::backspace, 0, 1},
      {"\r", KeyCode::enter, 0, 1},
      {"q", KeyCode::character, 'q', 1},
  };
  for (const Case& c : cases) {
    Key k;
    size_t used = DecodeKey(reinterpret_cast<const unsigned char*>(c.bytes), strlen(c.bytes), k);
    // Skips the first byte so that no raw escape reaches the terminal.
    EXPECT_EQ(k.code, c.code) << c.bytes + 1;
    EXPECT_EQ(k.ch, c.ch);
    EXPECT_EQ(used, c.used);
  }
}
