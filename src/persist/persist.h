// Persistent DIMs and element history: the store's one writer thread and
// the operations the PERSIST command, DIMNEW and the exit sequence use.
//
// Nothing here runs, and no file is touched, until either PERSIST is used
// or a DIM is created while the store file already exists (a previous run
// used PERSIST). Until then the only cost is one existence test of the file
// per DIM creation.
//
// The writer thread owns the SQLite connection. Every EVERY seconds it takes
// a copy of each tracked DIM (one element at a time under the DIM's dataMu),
// compares it with what it wrote last and writes the differences in one
// transaction; nothing is written when nothing changed. RX/TX threads never
// wait for it; commands that ask it something (PERSIST, DIMNEW of a saved
// DIM) wait for their answer.
#pragma once
#include <string>
#include <vector>

#include "comm/handover_queue.h"
#include "dim/dim_record.h"
#include "persist/state_store.h"

// The store file's name in the installation directory.
inline constexpr const char* kPersistFileName = "zolma.state.db";

// Lines of the writer thread (store errors, recovery, a damaged file moved
// aside) for the console's main loop, with the "[UTC stamp] " prefix.
extern HandoverQueue gPersistShow;

// The directory of the store: by default the current directory when the
// store is first needed (the program's own directory after start-up).
// Tests set it before anything else; not thread-safe.
void SetPersistDir(const std::string& dir);
std::string PersistPath();

// DIMNEW, after a data DIM was published: when the store holds values saved
// for a DIM of this name, type and size, loads them at once; a DIM whose
// type or size changed is not loaded and one line says why. Lines are
// printed with OutLine when `echo` is on, except the "not loaded" line,
// which is always printed.
void PersistOnDimCreated(const TdimPtr& dim, bool echo);

// The exit sequence, before the DIMs are deleted: a last save, then the
// writer stops. Nothing happens when the writer never ran.
void PersistShutdown();

// Outcome of a PERSIST operation: the lines to print and whether it worked.
struct PersistReply {
  bool ok = true;
  std::vector<std::string> lines;
};

// Each starts the writer when needed and waits for it.
PersistReply PersistMark(const std::vector<std::string>& names, bool on);
PersistReply PersistHistory(const std::vector<std::string>& elements, double keepDays, bool on);
PersistReply PersistExport(const std::string& element, const std::string& file, double fromUtc, double toUtc);
PersistReply PersistList();
// The recorded history of NAME.INDEX between two UTC times (inclusive),
// oldest first, with the type its values were saved as. What changed up to
// now is saved first, as for EXPORT. False with a text in `error` when there
// is no store or the element is no address.
bool PersistReadHistory(const std::string& element, double fromUtc, double toUtc, std::vector<HistoryRow>& rows,
                        std::string& type, std::string& error);
PersistReply PersistSetEvery(int seconds);

// Tests: runs one save cycle now and waits for it.
void PersistSaveNow();
// Tests: stops the writer (with a last save) and forgets every tracked DIM,
// so the next use starts afresh from the file.
void PersistResetForTest();
