#include "interp/printline.h"

#include <algorithm>
#include <cstdlib>

#include "interp/output.h"

namespace {
const std::string kPrintLineHelp = MakeHelp("PRINTLINE",
    "PRINTLINE [word ...] [S=n] [FL=e|E|?] [HELP]\n"
    "Prints its parameters on one line, separated by one blank.\n"
    "S=n inserts n-1 further blanks (PRINTLINE A S=4 B prints A, four blanks and B).\n"
    "A word starting with a double quote followed by FL= or HELP is printed\n"
    "without the double quote. Without parameters an empty line is printed.\n"
    "Example: PRINTLINE Tank S=3 full   prints \"Tank   full\"");

// The longest line PRINTLINE builds: the program's text limit. S= blanks
// beyond it are not added, so a received S=2000000000 cannot exhaust memory.
constexpr size_t kMaxPrintLine = 1 << 20;

// 64 bits on every platform (long has 32 on 32-bit ARM): S= takes the same
// numbers everywhere.
bool ParseInt(const std::string& s, long long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtoll(s.c_str(), &end, 10);
  return end && *end == '\0' && errno == 0;
}
}  // namespace

std::string CmdPrintLine(const Params& p) {
  Cmd c(p, kPrintLineHelp);
  std::string text;
  auto append = [&](const std::string& w) {
    if (c.current != 1) text += ' ';
    text += w;
  };
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        if (prm.size() > 1 && prm[0] == '"' && (up.compare(1, 3, "FL=") == 0 || up.substr(1) == "HELP")) {
          append(prm.substr(1));
        } else if (up.rfind("S=", 0) == 0) {
          long long n;
          if (!ParseInt(prm.substr(2), n)) {
            text.clear();
          } else {
            // |n| without overflow: LLONG_MIN has no positive counterpart.
            unsigned long long mag =
                n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
            size_t room = text.size() < kMaxPrintLine ? kMaxPrintLine - text.size() : 0;
            if (mag > 1) text.append(static_cast<size_t>(std::min<unsigned long long>(mag - 1, room)), ' ');
          }
        } else {
          append(prm);
        }
        return true;
      }))
    return c.result;
  if (c.execute && c.Echo()) OutLine(VisibleControls(text));
  return "0";
}
