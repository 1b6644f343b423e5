// The embedded web server (cpp-httplib): the JSON API under /api/ and the
// dashboard's files compiled into the program (web/web_assets.h).
//
// Off until WEB PORT= starts it; until then it has no thread, no socket and
// no DIM change listener. It runs on its own threads: one accepts, a pool of
// kWebWorkers serves connections (an event stream keeps one worker). The
// executor and the console never wait for it: API writes of DIMs take the
// DIM's element lock like any writer, command lines are handed to the
// console (web/web_console.h), history questions go to the PERSIST writer.
//
// Threads: WebStart, WebStop and WebShutdown from the thread that runs the
// WEB command or the exit sequence; the rest from any thread.
#pragma once
#include <string>
#include <vector>

#include "web/web_credentials.h"
#include "web/web_sessions.h"

inline constexpr int kWebWorkers = 192;
// The longest a command line of the API waits for the console.
inline constexpr int kWebCommandWaitMs = 30000;
inline constexpr const char* kSessionCookie = "zolma_session";

struct WebConfig {
  int port = 0;
  std::string bind = "127.0.0.1";
  std::string cert;   // PEM file of the certificate (chain); TLS when set
  std::string key;    // PEM file of its private key
};

// The command words POST /api/command may run ("A/B/C", upper case); ""
// lets every command run. Kept while the program runs, across WEB OFF and
// PORT=; any thread.
void SetWebAllow(const std::string& words);
std::string WebAllow();

// Starts serving with `cfg` (a running server is stopped first). False with
// `err` when the address cannot be bound or the certificate and key do not
// load; nothing runs then.
bool WebStart(const WebConfig& cfg, std::string& err);
// Stops serving: streams end, waiting command lines are withdrawn, sessions
// end. Nothing when not running.
void WebStop();
// The exit sequence: the same, before the DIMs go.
void WebShutdown();
bool WebRunning();
WebConfig WebCurrentConfig();

// The users and tokens of zolma.web.auth in the current directory (the
// installation), read on first use.
WebCredentials& WebAuth();
// The first use's read error, "" when it worked.
std::string WebAuthLoadError();
WebSessions& WebSessionTable();
LoginBrake& WebLoginBrake();

// Lines for INFO WEB: the server's state, users and tokens by name and role.
std::vector<std::string> WebStateLines();
