// The remote console: a Unix socket in the installation directory through
// which `zolma --attach` clients type lines as if at the prompt.
//
// A listener thread accepts clients, reads their lines and writes their
// output; it never runs commands and never prints. The console thread runs
// the received lines (RemoteConsoleRunPending) through the same path as
// typed lines, with the line's output routed to its own client. Output of
// the background (process messages, reply echoes, other threads) reaches
// every client. A client that stops reading is dropped once its output
// backlog passes a bound: it never blocks the program. A client whose lines
// wait to run is not read from meanwhile (its writes wait). At most 32
// clients are attached at once; more are refused with a line.
#pragma once
#include <string>

// Starts listening on `path` (mode 0660). False when the socket cannot be
// made or another running program already listens there (its socket is left
// alone); a stale socket file is replaced.
bool RemoteConsoleStart(const std::string& path);
// Closes every client and the listener and removes the socket file.
void RemoteConsoleStop();

// Console thread: runs one line received from a client, if any; true when
// a line ran.
bool RemoteConsoleRunPending();

// True on the console thread while a client's line runs: console reads
// (confirmations, secret prompts) then read from that client.
bool RemoteSessionActive();
// Reads the next line from the client whose line runs; `secret` asks the
// client not to echo it. Empty when the client has gone.
std::string RemoteSessionReadLine(bool secret);

// `zolma --attach[=PATH]`: connects to a running program and relays the
// terminal's lines and the program's output until either side ends.
// Returns the program's exit status.
int RunAttachClient(const std::string& path);

// The word a client recognises as "read the next line without echo".
extern const char kSecretRequest[];
// The word that ends a session normally (every line sent has run); a
// client closed without it was dropped.
extern const char kSessionEnd[];
// The longest line a client sends (the program's text limit).
extern const size_t kMaxConsoleLine;
