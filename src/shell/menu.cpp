#include "shell/menu.h"

#include <array>
#include <utility>

#include "interp/command.h"
#include "interp/dispatcher.h"
#include "interp/output.h"
#include "platform/terminal.h"
#include "shell/banner.h"
#include "shell/prompt.h"

std::string gMenuPath;

namespace {
struct Menu {
  const char* path;
  const char* text;
};

const std::array<Menu, 5> kMenus = {{
    {"", "\nMAIN MENU\n1) [X] exit\n2> [.] .....\n3> [.] .....\n4) [C] execute command\n5) [S] clean screen\n"},
    {".2", "\nMENU 2\n2.1) [.] .....\n2.2) [.] .....\n2.3> [.] .....\n2.4> [.] .....\n"},
    {".2.3", "\nMENU 2.3\n2.3.1) [.] .....\n2.3.2) [.] .....\n2.3.3) [.] .....\n2.3.4) [.] .....\n"},
    {".2.4", "\nMENU 2.4\n2.4.1) [.] .....\n2.4.2) [.] .....\n2.4.3) [.] .....\n"},
    {".3", "\nMENU 3\n3.1) [.] .....\n3.2) [.] .....\n3.3) [.] .....\n3.4) [.] .....\n"},
}};

// The placeholder leaves: the path prints its number and goes back to its menu.
struct Leaf {
  const char* path;
  const char* back;
};
const Leaf kLeaves[] = {
    {".2.1", ".2"},     {".2.2", ".2"},     {".2.3.1", ".2.3"}, {".2.3.2", ".2.3"},
    {".2.3.3", ".2.3"}, {".2.3.4", ".2.3"}, {".2.4.1", ".2.4"}, {".2.4.2", ".2.4"},
    {".2.4.3", ".2.4"}, {".3.1", ".3"},     {".3.2", ".3"},     {".3.3", ".3"},
    {".3.4", ".3"},
};

// Reads the choice as plain text. On a terminal (raw mode) the keys are
// echoed here, starting with the one that woke the step, which is still in
// the console's input buffer; Backspace takes back the last character. From a
// pipe the buffered key simply begins the plain line.
std::string ReadMenuLine() {
  std::string line;
  if (!ConsoleIsTerminal()) {
    ConsoleReadPlainLine(line);
    return line;
  }
  for (;;) {
    Key k = ConsoleReadKey();
    if (k.code == KeyCode::none || k.code == KeyCode::enter) break;
    if (k.code == KeyCode::backspace) {
      if (!line.empty()) {
        line.pop_back();
        OutText("\b \b");
      }
    } else if (k.code == KeyCode::character && static_cast<unsigned char>(k.ch) >= 32) {
      line.push_back(k.ch);
      OutText(std::string(1, k.ch));
    }
  }
  OutLine("");
  return line;
}
}  // namespace

std::string MenuText(const std::string& path) {
  for (const Menu& m : kMenus) {
    if (path == m.path) return m.text;
  }
  return "";
}

void MenuApply(const std::string& raw) {
  std::string line = CompactSpaces(raw);
  if (line == ".") {
    gMenuPath.clear();
  } else if (!line.empty()) {
    gMenuPath += "." + line;
  }
  std::string up = UpperCase(gMenuPath);
  if (up == ".1" || up == ".X") {
    gMenuPath.clear();
    Dispatch("finish");
    return;
  }
  if (up == ".4" || up == ".C") {
    gMenuPath.clear();
    RunPromptLine();
    return;
  }
  if (up == ".5" || up == ".S") {
    gMenuPath.clear();
    Dispatch("clrs");
    return;
  }
  if (up == ".2.3.-" || up == ".2.4.-") {
    gMenuPath = ".2";
    return;
  }
  for (const Leaf& l : kLeaves) {
    if (up == l.path) {
      OutLine(up.substr(1));
      gMenuPath = l.back;
      return;
    }
  }
}

void MenuStep() {
  OutLine("");
  PrintBanner();
  std::string text = MenuText(gMenuPath);
  if (text.empty()) {
    // A choice that named nothing: no line is read; the key still waiting
    // brings the next step, which shows the main menu.
    gMenuPath.clear();
    OutText(PromptStatusLine());
    return;
  }
  OutLine(text);
  OutText(PromptStatusLine());
  MenuApply(ReadMenuLine());
}
