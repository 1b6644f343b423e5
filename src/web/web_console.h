// Command lines from the HTTP API (POST /api/command), run by the console
// thread through the same path as a remote console's lines: the line is
// handed over, the console's main loop runs it between its other work with
// the line's output routed to the request, and the request's worker thread
// waits for the output. The executor and the console never wait for the
// web server.
//
// While such a line runs, reads from the console (a confirmation, a secret
// prompt) answer an empty line at once: nobody sits at the keyboard for it.
#pragma once
#include <string>
#include <vector>

enum class WebLineResult { done, timedOut, stopped };

// Worker thread: hands `line` to the console and waits up to `timeoutMs`
// for it to have run; `output` receives its lines. A line that has not
// started when the wait ends is withdrawn; one that runs still ends, its
// output is dropped.
WebLineResult WebRunLine(const std::string& line, int timeoutMs, std::vector<std::string>& output);

// Console thread (main loop): runs one handed-over line; true when one ran.
bool WebRunPendingLine();
// True on the console thread while a line of the API runs.
bool WebLineActive();

// Every waiting request ends with `stopped`, and no line is taken any more
// until WebConsoleOpen (the server stops or starts).
void WebConsoleClose();
void WebConsoleOpen();
