// The parts of the background-process state that the console thread reads:
// the requested command, the executor's state, the UTC switch and the
// executor-alive flag. All atomics: the executor writes, the console polls.
#pragma once
#include <atomic>
#include <cstdint>

enum TprocCode : int32_t {
  pc_end = 0,
  pc_reset = 1,
  pc_run = 2,
  pc_pause = 3,
  pc_stop = 4,
  pc_error = 5,
};

struct TmainProcShared {
  std::atomic<int32_t> command{pc_end};
  std::atomic<int32_t> state{pc_end};
  std::atomic<bool> utcTime{false};
  std::atomic<bool> executorAlive{false};  // true from executor start until it has ended
  // RUN passes that have finished running the commands received by the
  // DIMs. A line queued at count n has been run once the count reaches n + 2
  // and the queue is empty (the FILE receiver deletes a mailbox only then).
  std::atomic<uint64_t> dimCommandPasses{0};
  std::atomic<uint64_t> heartbeat{0};      // counts executor cycles (service watchdog)
};

extern TmainProcShared gProcShared;
