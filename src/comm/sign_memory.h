// What SIGN=Y sides remember across restarts, in the file zolma.signseen of
// the installation directory:
//  - per RX side (by DIM name), the origins and numbers it accepted, so a
//    line sent again after a restart, still inside SIGNWIN=, runs only once;
//  - the origins this installation's TX sides sign with, so a line of ours
//    sent back to us (the other direction of a link, even after a restart)
//    is refused.
// Entries older than the largest window (one day) are forgotten. The file
// is replaced whole (written beside it, flushed, renamed) before the lines
// it covers run, so a kill at any moment loses nothing that ran. Any thread
// may call these; one mutex guards the memory.
#pragma once
#include <cstdint>
#include <string>

#include "payload/link_sign.h"

// The remembered numbers of the RX side of DIM `dim` (empty when none).
TsignReplay LoadSignReplay(const std::string& dim);
// Records the RX side's numbers and writes the file. False when it cannot be
// written (the numbers are still remembered for this run).
bool SaveSignReplay(const std::string& dim, const TsignReplay& replay, int64_t nowMs);

// Records an origin a TX side signs with (written at once when new).
void RememberOwnOrigin(uint64_t origin, int64_t nowMs);
// Whether this installation signs with `origin` (now or in the last day).
bool IsOwnOrigin(uint64_t origin);

// Tests: forget everything and read the file again at the next use.
void ResetSignMemoryForTest();
