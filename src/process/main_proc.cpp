/*
 * Guards the message texts and program pointers with one mutex, while the settings are plain
 * atomics. Each accessor holds the lock just for a copy, move or edit, so the caller works on its
 * own text or program reference once the lock is gone. Reset returns both kinds to their start
 * values.
 */
#include "process/main_proc.h"

#include "platform/clock.h"

TmainProc gMainProc;

std::string TmainProc::MsgIn() const {
  std::lock_guard<std::mutex> lock(mu_);
  return msgIn_;
}

void TmainProc::SetMsgIn(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  msgIn_ = std::move(text);
}

std::string TmainProc::MsgOut() const {
  std::lock_guard<std::mutex> lock(mu_);
  return msgOut_;
}

void TmainProc::AppendMsgOut(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  msgOut_.append(text);
}

void TmainProc::ClearMsgOut() {
  std::lock_guard<std::mutex> lock(mu_);
  msgOut_.clear();
}

void TmainProc::CutMsgOut(size_t max) {
  std::lock_guard<std::mutex> lock(mu_);
  // Cuts from the front, so the newest text stays: 12 characters with max 10 lose the first 2.
  if (msgOut_.size() > max) msgOut_.erase(0, msgOut_.size() - max);
}

std::shared_ptr<TprocProgram> TmainProc::Program() const {
  std::lock_guard<std::mutex> lock(mu_);
  return program_;
}

void TmainProc::SetProgram(std::shared_ptr<TprocProgram> p) {
  std::lock_guard<std::mutex> lock(mu_);
  program_ = std::move(p);
}

void TmainProc::SetPendingProgram(std::shared_ptr<TprocProgram> p) {
  std::lock_guard<std::mutex> lock(mu_);
  pending_ = std::move(p);
}

std::shared_ptr<TprocProgram> TmainProc::TakePendingProgram() {
  std::lock_guard<std::mutex> lock(mu_);
  // Moving out leaves pending_ null, so a queued program is handed over once.
  return std::move(pending_);
}

void TmainProc::Reset() {
  gProcShared.command.store(pc_end);
  gProcShared.state.store(pc_end);
  gProcShared.utcTime.store(false);
  sleepMs.store(10);
  pointer.store(0);
  stopAtEnd.store(false);
  singleStep.store(false);
  verbose.store(false);
  // The atomics above need no lock.
  std::lock_guard<std::mutex> lock(mu_);
  msgIn_.clear();
  msgOut_.clear();
  program_.reset();
  pending_.reset();
}

double ProcNow() { return gProcShared.utcTime.load(std::memory_order_relaxed) ? NowUtc() : NowLocal(); }

const char* ProcCodeName(int32_t code) {
  static const char* const kNames[] = {"END", "RESET", "RUN", "PAUSE", "STOP", "ERROR"};
  return (code >= 0 && code <= 5) ? kNames[code] : "?";
}
