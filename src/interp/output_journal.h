// A line for the journal, beside the program's one output path (output.h).
#pragma once
#include <string_view>

// Writes `line` to standard error with the syslog priority prefix "<n>"
// (3 error ... 6 info) that the journal reads, and gives it to the attached
// consoles; standard output does not get it.
void OutJournalLine(std::string_view line, int priority);
