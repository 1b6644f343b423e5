// The executor's side of the DIMs' hand-overs: saving the collected RX/TX
// log entries, and running the command lines the DIMs queued for it. Both
// run on the executor in RUN, over one snapshot of the registry per cycle.
#pragma once
#include <vector>

#include "dim/dim_record.h"

// For each DIM in order, rxLog then txLog: when entries are waiting and the
// save interval has passed, appends them to the log file. Entries that
// could not be written are kept and tried again at the next cycle. True
// when entries are left waiting (not due yet, or kept after a failure).
bool SaveDimLogs(const std::vector<TdimPtr>& dims);
// Saves every entry still waiting, due or not: the ones kept after a failed
// save, the ready half and what the sides still collect. Executor thread,
// as it ends, so nothing logged while it ran is lost with it.
void FlushDimLogs(const std::vector<TdimPtr>& dims);
// For each DIM: its RX queue and rxProc command slot; then, in a second
// pass, its command queue and txProc command slot.
void RunDimCommands(const std::vector<TdimPtr>& dims);
