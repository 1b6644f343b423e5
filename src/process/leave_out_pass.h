// Passes that leave out the lines whose outcome cannot have changed, the
// early pass for DIMs changed between passes, and the wait that sleeps
// while no line needs a pass. The rule is written in leave_out_pass.cpp.
// Executor thread only (tests call them on its behalf, with a set clock).
#pragma once
#include <memory>

#include "process/main_proc.h"

// Passes may leave lines out: the plain RUN of a whole program (not the
// every-line switch, verbose reports, single step, stop at the end, or a
// pointer moved into the program).
bool LeavingOutAllowed();

// A regular pass over the whole program, leaving out what is not due.
void LeaveOutPass(const std::shared_ptr<TprocProgram>& prog, bool logsWaiting);

// Between regular passes, after hand-overs: the lines whose inputs changed.
void EarlyPass(const std::shared_ptr<TprocProgram>& prog);

// The pause of a RUN cycle on the system clock when passes leave lines out.
void WaitReactive(int ms);

// A pass that evaluated lines its own way ran: what the lines recorded is
// forgotten, and the next regular pass evaluates every line.
void ForgetWhatLinesRead();
