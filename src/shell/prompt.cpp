/*
 * Carries prompt lines from the console to the interpreter. RunPromptLine reads a line, and on a
 * terminal also records it in the history; HandlePromptLine queues it and then either dispatches
 * the whole queue here or offers it to the executor through gProcInbox. CmdPrompt changes the
 * width and history limits that later reads use. Neither mutex is held while a line is read or
 * dispatched, because commands may take them too.
 */
#include "shell/prompt.h"

#include <cstdlib>

#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "interp/output.h"
#include "platform/terminal.h"
#include "process/main_proc_state.h"
#include "shell/banner.h"
#include "shell/line_editor.h"

std::atomic<int32_t> gPromptMaxLen{40};
std::atomic<int32_t> gPromptMaxHist{20};
std::mutex gHistoryMu;
std::vector<std::string> gHistory;
std::mutex gPromptQueueMu;
std::vector<std::string> gPromptQueue;
HandoverQueue gProcInbox{HandoverQueue::kUnbounded, &gExecutorWake};

namespace {
const std::string kPromptHelp = MakeHelp("PROMPT",
    "PROMPT [MAXLEN=n] [MAXHIST=n] [INFO] [FL=e|E|?] [HELP]\n"
    "MAXLEN=n   visible width of the input line, 10..250 (default 40)\n"
    "MAXHIST=n  number of lines kept in the history, 0..250 (default 20)\n"
    "INFO       shows the settings and the number of lines in the history\n"
    "Keys: arrows (or Alt-U/D/L/R), Home/End (Alt-H/E), Insert (Alt-I),\n"
    "Delete (Alt-C), Backspace (Alt-B), Enter (INFO SHELL).\n"
    "Example: PROMPT MAXLEN=80 MAXHIST=50");

// Accepts a number only when it uses up the whole text: "12" passes, "12x" does not. errno is
// cleared first because strtol sets it on overflow but does not reset it on success.
bool ParseWhole(const std::string& s, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtol(s.c_str(), &end, 10);
  return *end == '\0' && errno == 0;
}

// True for "send abc", false for "SEND HELP", which is answered on the console thread.
bool StartsSendToProcess(const std::string& line) {
  if (!StartsWithNoCase(line, "SEND ")) return false;
  return !StartsWithNoCase(std::string_view(line).substr(5), "HELP");
}
}  // namespace

std::string CmdPrompt(const Params& p) {
  Cmd c(p, kPromptHelp);
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        long v;
        if (up.rfind("MAXLEN=", 0) == 0) {
          if (!ParseWhole(prm.substr(7), v) || v < 10 || v > 250) {
            // A bad value leaves the old setting in place; true still marks the parameter as
            // recognised.
            c.BadParam(prm, "3");
          } else {
            gPromptMaxLen.store(static_cast<int32_t>(v));
          }
          return true;
        }
        if (up.rfind("MAXHIST=", 0) == 0) {
          if (!ParseWhole(prm.substr(8), v) || v < 0 || v > 250) {
            c.BadParam(prm, "3");
          } else {
            gPromptMaxHist.store(static_cast<int32_t>(v));
            std::lock_guard<std::mutex> lock(gHistoryMu);
            // The newest entry is at index 0, so resize cuts off the oldest ones.
            if (gHistory.size() > static_cast<size_t>(v)) gHistory.resize(static_cast<size_t>(v));
          }
          return true;
        }
        if (up == "INFO") {
          size_t n;
          {
            std::lock_guard<std::mutex> lock(gHistoryMu);
            n = gHistory.size();
          }
          c.Say("Prompt settings:");
          c.Say("Command line length: " + std::to_string(gPromptMaxLen.load()));
          c.Say("Command line max history: " + std::to_string(gPromptMaxHist.load()));
          c.Say("Command line act. history: " + std::to_string(n));
          return true;
        }
        return false;
      }))
    return c.result;
  return c.result;
}

void ClearPromptQueue() {
  std::lock_guard<std::mutex> lock(gPromptQueueMu);
  gPromptQueue.clear();
}

void HandlePromptLine(std::string line) {
  // Decided before "B " is removed below, so "B SEND x" is dispatched here even while the process
  // runs.
  bool toExecutor = gProcShared.state.load() == pc_run && gProcShared.command.load() == pc_run &&
                    StartsSendToProcess(line);
  std::vector<std::string> lines;
  bool handedOver = false;
  {
    std::lock_guard<std::mutex> lock(gPromptQueueMu);
    // An empty line adds nothing, but the lines already waiting are still run.
    if (!line.empty()) {
      if (StartsWithNoCase(line, "B ")) line.erase(0, 2);
      gPromptQueue.push_back(line);
    }
    if (toExecutor) {
      handedOver = gProcInbox.Offer(gPromptQueue);
    } else {
      // Taking the queue out lets the lines run after the lock is released; a command that calls
      // ClearPromptQueue would otherwise block on gPromptQueueMu.
      lines.swap(gPromptQueue);
    }
  }
  if (toExecutor) {
    if (handedOver) OutLine("...command sent to background process...");
  } else {
    for (std::string& l : lines) {
      bool raw = false;
      // Checked after "B " is gone, so "B NOSUB x" dispatches "x" with raw set.
      if (StartsWithNoCase(l, "NOSUB ")) {
        l.erase(0, 6);
        raw = true;
      }
      Dispatch(l, false, raw);
    }
  }
  if (!HasFlag(cvf_finish)) PrintBannerAndStatus();
}

void RunPromptLine() {
  std::string line;
  if (ConsoleIsTerminal()) {
    std::vector<std::string> history;
    {
      std::lock_guard<std::mutex> lock(gHistoryMu);
      // The editor works on a copy, so PROMPT on another thread need not wait while the user
      // types.
      history = gHistory;
    }
    line = ReadLine(gPromptMaxLen.load(), std::move(history));
    std::lock_guard<std::mutex> lock(gHistoryMu);
    // The limit is read again here, so a MAXHIST changed during typing already applies.
    AddToHistory(gHistory, line, gPromptMaxHist.load());
  } else {
    bool tooLong = false;
    if (!ConsoleReadPlainLine(line, &tooLong)) return;  // end of input: nothing to run
    if (tooLong) {
      OutLine("...line longer than " + std::to_string(kMaxPlainLine) + " characters dropped");
      return;
    }
    // ReadLine compacts its own result; plain input needs it done here.
    line = CompactSpaces(line);
  }
  HandlePromptLine(std::move(line));
}
