// The bound on a stop asked from outside. SIGTERM, SIGHUP and SIGINT ask the
// console for an orderly exit; a thread stuck in a device, a FIFO or a child
// that never ends must not keep the program alive for ever, nor leave the
// operator's terminal without echo.
#pragma once

// Installs the handlers of SIGTERM, SIGHUP and SIGINT and starts the
// watchdog thread. From then on StopRequested() turns true on such a signal
// (exchanged to false by the console when it begins the exit), and the
// watchdog waits `graceMs` after the signal: if the program is still alive
// then, it restores the terminal, prints one line naming what did not stop
// and ends the process with status 1.
void StartStopWatchdog(int graceMs);

// The signal number once after each stop signal, else 0 (the console's poll).
int TakeStopRequest();
