/*
 * Holds the program's flag byte and the FLAG command, whose Parse callback changes or reports
 * gFlags as it meets each word, so a word sees the effect of those before it.
 */
#include "interp/flags.h"

#include "interp/command.h"

// cvf_echo is bit 0, so the start value is 1: messages on, the other three flags clear.
std::atomic<uint8_t> gFlags{uint8_t(1u << cvf_echo)};

namespace {
const std::string kFlagHelp = MakeHelp("FLAG",
    "FLAG [ECHO_ON|ECHO_OFF] [BINECHO_ON|BINECHO_OFF] [MENU_ON|MENU_OFF] [INFO]\n"
    "     [FL=e|E|?] [HELP]\n"
    "Switches the global flags, each parameter at once and in order:\n"
    "ECHO_ON/ECHO_OFF    commands print their messages, or stay silent\n"
    "BINECHO_ON/_OFF     data packets are also shown in binary form\n"
    "MENU_ON/MENU_OFF    the console is driven through the menu\n"
    "INFO                shows the current flags\n"
    "Example: FLAG ECHO_OFF   (FLAG ECHO_ON speaks again)");
}  // namespace

std::string CmdFlag(const Params& p) {
  Cmd c(p, kFlagHelp);
  if (!c.Parse([&](const std::string&, const std::string& up) {
        if (up == "ECHO_ON") SetFlag(cvf_echo);
        else if (up == "ECHO_OFF") ClearFlag(cvf_echo);
        else if (up == "BINECHO_ON") SetFlag(cvf_binEcho);
        else if (up == "BINECHO_OFF") ClearFlag(cvf_binEcho);
        else if (up == "MENU_ON") SetFlag(cvf_menu);
        else if (up == "MENU_OFF") ClearFlag(cvf_menu);
        else if (up == "INFO") {
          // FLAG MENU_ON INFO reports MENU ON; FLAG INFO MENU_ON reports the state before the
          // change.
          c.Say("Flags:");
          c.Say(HasFlag(cvf_echo) ? "ECHO ON" : "ECHO OFF");
          c.Say(HasFlag(cvf_binEcho) ? "BINECHO ON" : "BINECHO OFF");
          c.Say(HasFlag(cvf_menu) ? "MENU ON" : "MENU OFF");
        } else {
          // An unknown word is refused, but flags switched by earlier words stay switched.
          return false;
        }
        return true;
      }))
    return c.result;
  return c.result;
}
