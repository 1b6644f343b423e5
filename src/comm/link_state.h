// Link state reports: each change of a link side's state (connected, lost,
// login or certificate refused, a refused send, a serial port gone, signed
// lines dropped, and back to working) is shown once at the console, through
// the background display so a line being typed is not disturbed. A state
// that repeats is counted, not shown again; the count goes with the next
// change. Under systemd, when standard error is the journal, the line goes
// there with a priority instead of to standard output (attached consoles
// still see it). The side's outMsg keeps its own detailed notes as before.
#pragma once
#include <cstdint>
#include <string>

#include "base/handover_queue.h"
#include "dim/dim_record.h"

// Lines for the console, printed by the main loop. Each entry begins with
// "!" (a failure) or " " (working again), then the line.
extern HandoverQueue gLinkShow;

// Reports the state `key` of a side of `dim` (any thread). A key equal to the
// side's last one only counts. `failure`: the link does not work. A working
// state with `onlyAfterFailure` is shown only when it ends a failure (for
// states that are the normal course, such as a send that went out).
// `textAfterFailure`, when given, replaces `text` after a failure ("...
// reconnected" instead of "... connected").
void ReportLinkState(const TdimH& dim, bool rx, bool failure, const std::string& key, const std::string& text,
                     bool onlyAfterFailure = false, const std::string& textAfterFailure = std::string());

// A wake-up for a watcher of link states (the web server's event stream):
// signalled after every change of a side's state, quiet or not. nullptr
// (the default) signals nothing. The event must outlive its registration.
void SetLinkChangeWake(WakeEvent* wake);
// Counts the changes of any side's state since the start (any thread).
uint64_t LinkStateChanges();

// Forgets a side's last state (COM connects it afresh), so its next state is
// shown whatever the old one was. LINKMSG= stays.
void ResetLinkState(const std::string& dimName, bool rx);

// COM LINKMSG=OFF|ON: keeps a side's reports off the console, or shows them.
void SetLinkQuiet(const std::string& dimName, bool rx, bool quiet);
bool LinkQuiet(const std::string& dimName, bool rx);

// A serial side's port: a failure when it is not open or reports an error
// (the device is gone), working again otherwise. Called by the side's
// process after each step.
void ReportSerialHealth(const TdimH& dim, bool rx, const TconnRef& conn);

// A mail session's login (IMAP, POP3, SMTP): `failedNote` is the session's
// note on a failed login ("IMAP host:port: why"), empty when it logged in.
// A failure is named as a refused certificate, a refused login or a server
// not reached.
void ReportMailLogin(const TdimH& dim, bool rx, const std::string& proto, const std::string& failedNote);
