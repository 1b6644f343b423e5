// Turning a loaded process list into a program: the rewriting that makes
// every command silent and drops invalid lines, and the building of one
// TprocLine per kept line.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "process/main_proc.h"

// Rewrites lines 1.. of a loaded list (line 0, the header, stays) and keeps
// the header and every line whose fields are all valid, in order.
std::vector<std::string> RewriteProcessLines(const std::vector<std::string>& loaded);

// Fills `out` from one kept line. `now` is the reference time: falseSince
// starts there (a FOR counts from loading), lastRun stays 0 (an EVERY line
// may run at its first satisfied evaluation).
void BuildProcLine(const std::string& line, double now, TprocLine& out);

// The whole program from the kept lines (element 0 the header).
std::shared_ptr<TprocProgram> BuildProgram(const std::vector<std::string>& kept, double now);
