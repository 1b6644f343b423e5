/*
 * Prints the framed banner and builds the time-stamped status line that follows it.
 */
#include "shell/banner.h"

#include "interp/output.h"
#include "platform/clock.h"
#include "process/main_proc_state.h"

namespace {
std::string Framed(const std::string& text) {
  const size_t inner = 36;
  // An odd number of blanks puts the extra one on the right: 9 characters leave 27, split 13 and
  // 14. Text must not exceed 36 characters, or the size_t subtraction wraps.
  size_t left = (inner - text.size()) / 2;
  size_t right = inner - text.size() - left;
  return "|" + std::string(left, ' ') + text + std::string(right, ' ') + "|";
}
}  // namespace

void PrintBanner() {
  OutLine(std::string(38, '-'));
  OutLine(Framed("Corvantix"));
  OutLine(Framed("ZOLMA automation controller"));
  OutLine(Framed("www.corvantix.example"));
  OutLine(std::string(38, '-'));
  OutLine("[ZOLMA_V3.5] (press \"? ENTER\" for help)");
}

std::string PromptStatusLine() {
  if (gProcShared.utcTime.load()) return StampText(NowUtc()) + " UTC > ";
  return StampText(NowLocal()) + " > ";
}

void PrintBannerAndStatus() {
  OutLine("");
  PrintBanner();
  OutLine(PromptStatusLine());
}
