#include "process/dim_handover.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "comm/connection.h"
#include "comm/link_guard.h"
#include "interp/dispatcher.h"
#include "interp/output.h"
#include "interp/flags.h"
#include "process/executor.h"
#include "platform/clock.h"
#include "process/main_proc.h"

namespace {
// Log entries taken from a queue whose save failed, waiting for the next
// attempt, in front of anything handed over since. Executor thread only.
// Keyed by the log record; the weak reference tells when its DIM is gone.
struct Retry {
  std::weak_ptr<TdimH> dim;
  HandoverQueue::Items entries;
};
std::map<const TrxtxLog*, Retry> gRetries;

// When each log was last saved on the monotonic clock, and the wall-clock
// time of that save as the log record holds it (a different value there
// means LOG set it anew). Executor thread only.
constexpr int64_t kNeverSaved = INT64_MIN;
struct SaveClock {
  std::weak_ptr<TdimH> dim;
  double wall = 0;
  int64_t mono = kNeverSaved;
};
std::map<const TrxtxLog*, SaveClock> gSaveClocks;

bool EchoAndVerbose() { return HasFlag(cvf_echo) && gMainProc.verbose.load(std::memory_order_relaxed); }

// True when entries are left waiting for a later save (not due yet, or the
// save failed).
bool SaveOne(const TdimPtr& dim, TrxtxLog& log, const char* side, double now) {
  auto retry = gRetries.find(&log);
  if (retry != gRetries.end() && retry->second.dim.lock() != dim) {  // a new DIM at a freed address
    gRetries.erase(retry);
    retry = gRetries.end();
  }
  // Measured on the monotonic clock: a wall clock set back an hour must not
  // hold the saves for an hour.
  int64_t mono = MonotonicMs();
  SaveClock& sc = gSaveClocks[&log];
  double wall = log.lastSave.load();
  if (sc.dim.lock() != dim || wall != sc.wall) {
    // A new log, or LOG SAVETIME= set the time of the last save to its now:
    // as long ago as the wall clock says (never ahead of now).
    sc.dim = dim;
    sc.wall = wall;
    double agoMs = std::max(0.0, std::min((now - wall) * 86400000.0, 1e15));
    sc.mono = wall == 0.0 ? kNeverSaved : mono - static_cast<int64_t>(std::llround(agoMs));
  }
  bool held = retry != gRetries.end() && !retry->second.entries.empty();
  if (!held && !log.lineQueue.Ready()) return false;
  int64_t dueMs = int64_t{log.saveIntervalSec.load()} * 1000;
  if (sc.mono != kNeverSaved && !(mono - sc.mono > dueMs)) return true;
  HandoverQueue::Items entries;
  if (held) entries.swap(retry->second.entries);
  for (std::string& e : log.lineQueue.Take()) entries.push_back(std::move(e));
  if (entries.empty()) return false;
  std::string text;
  for (const std::string& e : entries) text += e;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(log.mu);
    path = log.filePath;
  }
  std::string err = SaveLog(path, text, log.maxSizeKB.load());
  if (err.empty()) {
    log.lastSave.store(now);
    sc.wall = now;
    sc.mono = mono;
    if (retry != gRetries.end()) gRetries.erase(retry);
    return false;
  }
  Retry& r = gRetries[&log];
  r.dim = dim;
  r.entries = std::move(entries);
  if (EchoAndVerbose()) ProcReport(std::string("...error saving ") + side + " log file " + err + "\n");
  return true;
}

// `received`: the lines came from the DIM's RX side, whose ALLOW= list
// (when given) says which command words may run.
void RunQueue(const TdimPtr& dim, HandoverQueue& queue, bool received) {
  if (!queue.Ready()) return;
  std::vector<std::string> rxPars;
  if (received) rxPars = dim->rxConnPars.Get();
  for (const std::string& cmd : queue.Take()) {
    std::string word;
    if (received && !ReceivedLineAllowed(rxPars, cmd, word)) {
      if (word.size() > 40) word = word.substr(0, 40) + "...";
      dim->rxProc.outMsg.Append(UtcStampPrefix() + "command " + VisibleControls(word) + " not allowed, line refused\n",
                                kOutMsgKeep);
      continue;
    }
    std::string r = RunQuiet(cmd);
    if (r.rfind("_ERR", 0) == 0 && EchoAndVerbose()) {
      ProcReport(r + " executing DIM " + dim->name + " command \"" + cmd + "\" ...\n");
    }
  }
}

void RunSlot(TrxtxProc& proc) {
  if (!proc.mainCmdPending.load(std::memory_order_acquire)) return;
  std::string cmd = proc.mainCmd.Get();
  if (cmd.empty()) return;
  cmd = CompactSpaces(cmd);
  std::string result;
  if (!cmd.empty()) result = RunQuiet(cmd);
  proc.mainCmdResult.Set(CompactSpaces(result));
  proc.mainCmdPending.store(false, std::memory_order_release);
}
}  // namespace

bool SaveDimLogs(const std::vector<TdimPtr>& dims) {
  for (auto it = gRetries.begin(); it != gRetries.end();) {
    it = it->second.dim.expired() ? gRetries.erase(it) : std::next(it);
  }
  for (auto it = gSaveClocks.begin(); it != gSaveClocks.end();) {
    it = it->second.dim.expired() ? gSaveClocks.erase(it) : std::next(it);
  }
  if (dims.empty()) return false;
  double now = ProcNow();
  bool waiting = false;
  for (const TdimPtr& d : dims) {
    waiting |= SaveOne(d, d->rxLog, "RX", now);
    waiting |= SaveOne(d, d->txLog, "TX", now);
  }
  return waiting;
}

void FlushDimLogs(const std::vector<TdimPtr>& dims) {
  for (const TdimPtr& d : dims) {
    for (TrxtxLog* log : {&d->rxLog, &d->txLog}) {
      HandoverQueue::Items entries;
      auto retry = gRetries.find(log);
      if (retry != gRetries.end()) {
        if (retry->second.dim.lock() == d) entries.swap(retry->second.entries);
        gRetries.erase(retry);
      }
      for (std::string& e : log->lineQueue.Take()) entries.push_back(std::move(e));
      // What the side still collects moves across and goes too.
      log->lineQueue.HandOver();
      for (std::string& e : log->lineQueue.Take()) entries.push_back(std::move(e));
      if (entries.empty()) continue;
      std::string text;
      for (const std::string& e : entries) text += e;
      std::string path;
      {
        std::lock_guard<std::mutex> lock(log->mu);
        path = log->filePath;
      }
      if (path.empty()) continue;
      if (SaveLog(path, text, log->maxSizeKB.load()).empty()) log->lastSave.store(ProcNow());
    }
  }
}

void RunDimCommands(const std::vector<TdimPtr>& dims) {
  for (const TdimPtr& d : dims) {
    RunQueue(d, d->rxQueue, true);
    RunSlot(d->rxProc);
  }
  for (const TdimPtr& d : dims) {
    RunQueue(d, d->cmdQueue, false);
    RunSlot(d->txProc);
  }
}
