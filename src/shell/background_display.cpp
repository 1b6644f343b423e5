#include "shell/background_display.h"

#include <mutex>

#include "interp/output.h"
#include "persist/persist.h"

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
  if (gProcShow.Ready()) {
    for (const std::string& e : gProcShow.Take()) OutLine(VisibleControls(" RX> [PROC] " + e));
  }
  std::function<void()> dims;
  {
    std::lock_guard<std::mutex> lock(gHookMu);
    dims = gDimEchoDisplay;
  }
  if (dims) dims();
}
