// The executor: the one background thread that runs the process program,
// the prompt's SEND lines and the command lines handed over by DIMs.
#pragma once
#include <cstdint>
#include <string_view>

// Starts the executor unless one is alive. The alive flag is set here,
// before the thread starts, and cleared by the thread as its last action.
// True when a new executor was started. Throws when no thread can be made.
bool StartExecutor();

// The thread's body: clears the display hand-over, sleeps 1000 ms, then
// runs cycles until END has been handled; leaves state END and clears
// gProcShared.executorAlive last.
void ExecutorMain();

// One cycle: wait sleepMs, act on command, copy command into state. While
// it waits (on the system clock) it takes hand-overs as they are signalled
// when the command is RUN. False once END has been handled. Tests drive it
// directly with a set clock.
bool ExecutorCycle();

// What a waiting executor does when woken in RUN: takes the hand-overs,
// then evaluates at once the lines whose inputs changed (an early pass).
// Tests call it between cycles, on the executor's behalf, with a set clock.
void ReactToWake();

// True while the calling thread is inside an executor cycle (a process
// line, a SEND line or a DIM command is running).
bool InExecutorCycle();

// Counts of process line turns since start, for tests and benchmarks:
// evaluated in regular passes, left out of them (nothing they read changed,
// their timers not due), evaluated in early passes. Written by the executor
// only.
struct ExecutorLineCounts {
  uint64_t evaluated = 0, leftOut = 0, early = 0;
};
ExecutorLineCounts LineCounts();

// Appends a report to msgOut and to the executor's outbox.
void ProcReport(std::string_view text);
