// Menu mode: the numbered menus that FLAG MENU_ON puts in place of the line
// reader. The main loop calls MenuStep each time it finds a key waiting.
#pragma once
#include <string>

// The position in the menu tree: "" (main menu), ".2", ".2.3", ".2.4", ".3",
// or, between two steps, a text that names no menu (the next step goes back
// to the main menu). Console thread only; survives FLAG MENU_OFF/MENU_ON.
extern std::string gMenuPath;

// The text of the menu at `path` (title and entries, a line feed before the
// title and after every entry), or "" when `path` names no menu.
std::string MenuText(const std::string& path);

// One step: banner, the current menu and the status line, then one line is
// read (the waiting key is its first character), the position moves and the
// chosen action runs. Console thread only.
void MenuStep();

// The reading part of a step on its own: the moves and actions for a line
// already read. Used by MenuStep and by tests.
void MenuApply(const std::string& line);
