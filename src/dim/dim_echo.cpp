/*
 * Carries reply lines queued by the RX and TX processes to the console. InitDimStore, run at
 * start-up, registers ShowDimEchoes as the display callback, which then drains the backQueue of
 * each DIM that has lines ready. A replaceable hook, kept under gZebHookMu, can add a decoded line
 * for ZEB DIMs.
 */
#include "dim/dim_echo.h"

#include <mutex>
#include <thread>

#include "dim/registry.h"
#include "interp/exit_commands.h"
#include "interp/output.h"
#include "shell/background_display.h"

std::thread::id gDimConsoleThread;

namespace {
std::mutex gZebHookMu;  // guards gZebHook
ZebSymbolHook gZebHook;

// The first piece of `entry` cut at "\n\r", "\r\n", "\r" or "\n".
bool FirstPiece(const std::string& entry, std::string& piece) {
  if (entry.empty()) return false;
  // Without a line break, find_first_of gives npos and substr keeps the whole entry; a leading
  // break gives an empty piece.
  size_t end = entry.find_first_of("\r\n");
  piece = entry.substr(0, end);
  return true;
}
}  // namespace

void SetZebSymbolHook(ZebSymbolHook hook) {
  std::lock_guard<std::mutex> lock(gZebHookMu);
  gZebHook = std::move(hook);
}

void ShowDimEchoes() {
  std::vector<TdimPtr> dims = DimSnapshot();
  ZebSymbolHook hook;
  {
    // Copied out so that the hook runs without the lock and may itself call SetZebSymbolHook.
    std::lock_guard<std::mutex> lock(gZebHookMu);
    hook = gZebHook;
  }
  for (const TdimPtr& d : dims) {
    if (!d->backQueue.Ready()) continue;
    for (const std::string& e : d->backQueue.Take()) {
      OutLine(VisibleControls(" RX> " + e));
      std::string piece;
      if (d->kind == dk_zeb && d->sendBackSym.load() && hook && FirstPiece(e, piece)) {
        std::string text = hook(d->name, piece);
        OutLine(VisibleControls("[" + (text.empty() ? std::string("...???...") : text) + "]"));
      }
    }
  }
}

void InitDimStore() {
  gDimConsoleThread = std::this_thread::get_id();
  SetDimProcessesIdleCheck(DimProcessesIdle);
  SetReleaseRegistry(ReleaseAllDims);
  SetDimEchoDisplay(ShowDimEchoes);
}
