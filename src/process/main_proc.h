// The background process: the loaded process program and the executor's
// settings. One instance, gMainProc. The requested command, the executor's
// state, the UTC switch and the executor-alive flag live in gProcShared
// (main_proc_state.h) because the console reads them without this header.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process/main_proc_state.h"

// The status fields of one process line, copied together.
struct TcompiledLine;  // process/compiled_line.h
struct TlineConds;     // process/line_conds.h
struct TlineWatch;     // process/line_watch.h

struct TprocLineStatus {
  double falseSince = 0;
  double lastRun = 0;
  int32_t runCount = 0;
  bool enabled = true;
  bool condsTrue = false;
  bool hasRun = false;
};

// One process line. The texts and durations are fixed once the line is
// built; the status fields change while the executor runs and are read by
// the console (INFO, PROCTEST), hence atomics. The executor, their one
// writer, changes the fields that belong together (condsTrue with
// falseSince; hasRun, runCount and lastRun) inside a StatusWrite, so
// Status() never sees half an update: a sequence count, odd while a write
// is under way, tells a reader to copy again (no lock on the executor's
// path).
struct TprocLine {
  std::string id;                     // from an "ID=" first condition
  std::vector<std::string> condText;  // conditions as loaded
  std::vector<std::string> cmdText;   // commands as loaded
  std::vector<std::string> conds;     // conditions with substitutions and symbols applied
  std::vector<std::string> cmds;      // commands with substitutions and symbols applied
  double forTime = 0;                 // days
  double everyTime = 0;               // days
  std::atomic<double> falseSince{0};  // date-time the conditions were last found false
  std::atomic<double> lastRun{0};     // date-time the commands last ran
  // The same two moments on the monotonic clock (MonotonicMs): FOR and EVERY
  // are measured with these, so a step of the wall clock (the autumn
  // daylight-saving change, a time correction) neither freezes nor fires
  // the lines. The date-times above are what is shown.
  std::atomic<int64_t> falseSinceMs{0};
  std::atomic<int64_t> lastRunMs{0};
  std::atomic<int32_t> runCount{0};
  std::atomic<bool> enabled{true};
  std::atomic<bool> condsTrue{false};
  std::atomic<bool> hasRun{false};
  std::atomic<uint32_t> statusSeq{0};  // odd while the executor writes status fields
  // The line's compiled form (process/compiled_line.h): built, used and
  // replaced only by the thread running the pass.
  std::shared_ptr<TcompiledLine> compiled;
  // The state of the line's CHG, RISE, FALL, AT, DAYS=, TIME, SUNRISE and
  // SUNSET conditions (process/line_conds.h); null when it has none.
  // Built with the line, so loading the program again starts them afresh.
  std::shared_ptr<TlineConds> words;
  // What the executor knew of the line at its last evaluation (what it
  // reads, its outcome), so a pass can leave it out while nothing it reads
  // changed (process/line_watch.h). Executor thread only; made at first use.
  std::shared_ptr<TlineWatch> watch;

  // A consistent copy of the status fields; any thread.
  TprocLineStatus Status() const {
    for (;;) {
      uint32_t before = statusSeq.load(std::memory_order_acquire);
      if (before & 1u) {  // a write is under way: a few instructions
        std::this_thread::yield();
        continue;
      }
      TprocLineStatus s{falseSince.load(), lastRun.load(), runCount.load(), enabled.load(), condsTrue.load(),
                        hasRun.load()};
      std::atomic_thread_fence(std::memory_order_acquire);
      if (statusSeq.load(std::memory_order_relaxed) == before) return s;
    }
  }

  // Brackets the executor's writes of fields that belong together.
  struct StatusWrite {
    explicit StatusWrite(TprocLine& l) : line(l) {
      line.statusSeq.store(line.statusSeq.load(std::memory_order_relaxed) + 1u, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_release);
    }
    ~StatusWrite() {
      line.statusSeq.store(line.statusSeq.load(std::memory_order_relaxed) + 1u, std::memory_order_release);
    }
    StatusWrite(const StatusWrite&) = delete;
    StatusWrite& operator=(const StatusWrite&) = delete;
    TprocLine& line;
  };
};

// `lines` and `program` of the process: element 0 is the source header
// ("RAM" or the file path), 1 and on the process lines, same index in both.
// Never resized once published; only the atomics of its lines change.
struct TprocProgram {
  std::vector<std::string> lines;
  std::vector<TprocLine> program;
  explicit TprocProgram(size_t n = 0) : program(n) {}
};

struct TmainProc {
  std::atomic<int32_t> sleepMs{10};   // pause at the start of every cycle, 0..1000
  std::atomic<int32_t> pointer{0};    // next process line
  std::atomic<bool> stopAtEnd{false};
  std::atomic<bool> singleStep{false};
  std::atomic<bool> verbose{false};

  // The message texts: PROC (any thread) and the executor both write them.
  std::string MsgIn() const;
  void SetMsgIn(std::string text);
  std::string MsgOut() const;
  void AppendMsgOut(std::string_view text);
  void ClearMsgOut();
  // Keeps the last `max` characters of msgOut.
  void CutMsgOut(size_t max);

  // The installed program. Readers keep the snapshot they took; replacing
  // it never disturbs them.
  std::shared_ptr<TprocProgram> Program() const;
  void SetProgram(std::shared_ptr<TprocProgram> p);

  // A program loaded by PROC on the executor's own thread: the executor
  // installs it at the end of the cycle in which it was loaded.
  void SetPendingProgram(std::shared_ptr<TprocProgram> p);
  std::shared_ptr<TprocProgram> TakePendingProgram();

  // Start values: everything empty or false, sleepMs 10.
  void Reset();

 private:
  mutable std::mutex mu_;
  std::string msgIn_;   // guarded by mu_
  std::string msgOut_;  // guarded by mu_
  std::shared_ptr<TprocProgram> program_;  // guarded by mu_
  std::shared_ptr<TprocProgram> pending_;  // guarded by mu_
};

extern TmainProc gMainProc;

// "now" for process timing: UTC when gProcShared.utcTime is set, else local.
double ProcNow();

// END, RESET, RUN, PAUSE, STOP, ERROR; "?" for other codes.
const char* ProcCodeName(int32_t code);

// A duration text ("15S", "1S.500MS", "2D.3H.4M.5S.6MS") in days; -1 when
// the text is empty or invalid.
double ParseDuration(std::string_view text);

// Appends `text` to the log file at `path` (keeping the file's last
// maxSizeKB KiB; 0 or less keeps everything) and one line end. Returns an
// empty text on success, otherwise the error text.
std::string SaveLog(const std::string& path, const std::string& text, int32_t maxSizeKB);
