/*
 * Drives the menu through MenuApply and checks the position it leaves in gMenuPath and the text it
 * prints. The position is a global string, empty for the main menu and otherwise a dot before each
 * level, as in ".2.3". MenuText turns such a path into the menu's text, and Dispatch switches the
 * menu on and off without moving it. Since the path outlives a test, the tests set it first and
 * clear it at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/dispatcher.h"
#include "shell/menu.h"
#include "test_support/capture.h"

// The moves of the menu tree for lines read one after the other. The actions
// that read the console (exit, execute command) are driven end-to-end.
TEST(Menu, MovesAndPlaceholders) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string path;     // gMenuPath afterwards
    std::string printed;  // everything the lines printed
  };
  // A leaf prints its number and the path falls back to its menu: 2, 3, 1 ends at ".2.3". A choice
  // that names nothing stays in the path, as in ".9".
  const Case cases[] = {
      {"open menu 2", {"2"}, ".2", ""},
      {"open menu 3", {"3"}, ".3", ""},
      {"two levels at once", {"2.3"}, ".2.3", ""},
      {"leaf in menu 2.3 stays there", {"2", "3", "1"}, ".2.3", "2.3.1\n"},
      {"leaf typed in one go", {"2.3.4"}, ".2.3", "2.3.4\n"},
      {"minus goes from 2.3 to 2", {"2", "3", "-"}, ".2", ""},
      {"minus goes from 2.4 to 2", {"2", "4", "-"}, ".2", ""},
      {"dot goes back to the main menu", {"2", "4", "."}, "", ""},
      {"menu 2 leaves", {"2", "1", "2"}, ".2", "2.1\n2.2\n"},
      {"menu 2.4 leaves", {"2", "4", "3"}, ".2.4", "2.4.3\n"},
      {"menu 3 leaves", {"3", "1", "4"}, ".3", "3.1\n3.4\n"},
      {"empty line keeps the menu", {"2", ""}, ".2", ""},
      {"blank line keeps the menu", {"2", "   "}, ".2", ""},
      {"blanks around the choice", {" 2 "}, ".2", ""},
      {"choice that names nothing", {"9"}, ".9", ""},
      {"minus in menu 3 names nothing", {"3", "-"}, ".3.-", ""},
      {"leaf number beyond the menu", {"2", "4", "4"}, ".2.4.4", ""},
      {"s clears only in the main menu", {"2", "s"}, ".2.s", ""},
      {"clean screen", {"s"}, "", "\x1b[2J\x1b[H"},
      {"clean screen by number", {"5"}, "", "\x1b[2J\x1b[H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gMenuPath.clear();
    // A new capture for each case, so that the text compared comes from this case's lines alone.
    Capture cap;
    for (const std::string& line : c.lines) MenuApply(line);
    EXPECT_EQ(gMenuPath, c.path);
    EXPECT_EQ(cap.Text(), c.printed);
  }
  gMenuPath.clear();
}

TEST(Menu, TextsOfTheFiveMenus) {
  EXPECT_EQ(MenuText(""),
            "\nMAIN MENU\n1) [X] exit\n2> [.] .....\n3> [.] .....\n4) [C] execute command\n5) [S] clean screen\n");
  EXPECT_EQ(MenuText(".2.4"), "\nMENU 2.4\n2.4.1) [.] .....\n2.4.2) [.] .....\n2.4.3) [.] .....\n");
  for (const char* p : {".2", ".2.3", ".3"}) EXPECT_NE(MenuText(p), "") << p;
  // No text for an unknown path, for a leaf such as ".2.1", or for a path without its leading dot.
  for (const char* p : {".9", ".2.1", ".X", "2"}) EXPECT_EQ(MenuText(p), "") << p;
}

TEST(Menu, PositionSurvivesMenuOffAndOn) {
  gMenuPath = ".2.3";
  EXPECT_EQ(Dispatch("flag fl=e menu_off"), "0");
  EXPECT_EQ(Dispatch("flag fl=e menu_on"), "0");
  EXPECT_EQ(gMenuPath, ".2.3");
  // Leaves the menu off for the tests that follow.
  Dispatch("flag fl=e menu_off");
  gMenuPath.clear();
}
