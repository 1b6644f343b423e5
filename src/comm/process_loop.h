// The cycle both side processes share: count, clear the slots, wait, trim
// outMsg, act on runState, catch what escapes, publish the state.
#pragma once
#include <exception>
#include <string>

#include "dim/dim_record.h"
#include "platform/clock.h"

// `act(runState)` performs one cycle's work for the state; returns nothing.
// `init()` is the initialisation routine of the first and last cycle.
// `errorLabel` is "...TX process error: " or "...RX process error: ".
// `wait(sleepMs)` is the pause at the start of a cycle (sleepMs clamped to
// 0..1000): the side decides whether it sleeps that long or waits for work.
template <typename Init, typename Act, typename NotRunning, typename Wait>
void RunProcessCycles(TrxtxProc& proc, TrxtxLog& log, const char* errorLabel, Init init, Act act,
                      NotRunning notRunning, Wait wait) {
  for (;;) {
    int32_t count = proc.cycleCount.load(std::memory_order_relaxed) + 1;
    if (count < 0 || count > 999999) count = 0;
    proc.cycleCount.store(count, std::memory_order_relaxed);
    proc.scratch.clear();
    proc.mainCmd.Clear();
    proc.mainCmdResult.Clear();
    proc.mainCmdPending.store(false, std::memory_order_release);
    int32_t sleepMs = proc.sleepMs.load(std::memory_order_relaxed);
    wait(sleepMs < 0 ? 0 : (sleepMs > 1000 ? 1000 : sleepMs));
    proc.outMsg.KeepLast(kOutMsgKeep);
    if (proc.procStatus.load() != 2) notRunning();
    int32_t rs = proc.runState.load();
    bool ending = rs == 0;
    try {
      if (rs == 0) {
        init();
      } else if (rs == 1) {
        init();
        proc.runState.store(2);
      } else {
        act(rs);
      }
    } catch (const std::exception& e) {
      proc.runState.store(3);
      proc.outMsg.Append(std::string(errorLabel) + e.what() + "\n", kOutMsgKeep);
    } catch (...) {
      proc.runState.store(3);
      proc.outMsg.Append(std::string(errorLabel) + "unknown error\n", kOutMsgKeep);
    }
    log.logWasOn.store(log.logOn.load());
    if (ending) {
      // The last act: COM stop waits for this 0, and a new thread may start
      // right after it.
      proc.procStatus.store(0);
      return;
    }
    // A stop that arrived during this cycle is published on the next cycle,
    // after the initialisation routine, so procStatus 0 always means the
    // thread is gone.
    int32_t now = proc.runState.load();
    proc.procStatus.store(now == 0 ? (rs == 1 ? 2 : rs) : now);
  }
}
