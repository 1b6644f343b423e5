/*
 * Prints what other threads have queued: persist entries, link state lines, process messages, then
 * the registered DIM hook's output. Each queue is taken only when Ready.
 */
#include "shell/background_display.h"

#include <mutex>

#include "comm/link_state.h"
#include "interp/output.h"
#include "interp/output_journal.h"
#include "persist/persist.h"
#include "platform/service_notify.h"

HandoverQueue gProcShow{HandoverQueue::kUnbounded, &gConsoleWake};

namespace {
std::mutex gHookMu;                 // guards gDimEchoDisplay
std::function<void()> gDimEchoDisplay;
}  // namespace

void SetDimEchoDisplay(std::function<void()> show) {
  std::lock_guard<std::mutex> lock(gHookMu);
  gDimEchoDisplay = std::move(show);
}

void ShowBackgroundOutput() {
  if (gPersistShow.Ready()) {
    for (const std::string& e : gPersistShow.Take()) OutLine(e);
  }
  // Link state lines: a producer's hand-over may have found the last batch
  // still waiting; the console moves what is left itself.
  gLinkShow.HandOver();
  if (gLinkShow.Ready()) {
    for (const std::string& e : gLinkShow.Take()) {
      // The code below needs a first character; substr(1) would throw on an empty entry.
      if (e.empty()) continue;
      if (StderrIsJournal()) {
        // The first character is a mark, dropped from the text: "!down" gives "down" at level 4,
        // other marks level 5.
        OutJournalLine(e.substr(1), e[0] == '!' ? 4 : 5);
      } else {
        OutLine(VisibleControls(e.substr(1)));
      }
    }
  }
  if (gProcShow.Ready()) {
    for (const std::string& e : gProcShow.Take()) OutLine(VisibleControls(" RX> [PROC] " + e));
  }
  std::function<void()> dims;
  {
    std::lock_guard<std::mutex> lock(gHookMu);
    // Copied so that the hook runs without gHookMu held.
    dims = gDimEchoDisplay;
  }
  if (dims) dims();
}
