// The executor's side of the DIMs' hand-overs: saving the collected RX/TX
// log entries, and running the command lines the DIMs queued for it.
#pragma once

// For each DIM in registry order, rxLog then txLog: save what is due.
void SaveDimLogs();
// For each DIM: its RX queue and rxProc command slot; then, in a second
// pass, its command queue and txProc command slot.
void RunDimCommands();
