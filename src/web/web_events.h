// The event stream of the web server (GET /api/events): value changes and
// link state changes as Server-Sent Events.
//
// Value changes come from the DIM change notifications (dim/dim_change.h):
// the listener runs on the writer's thread and only marks the element in a
// set under a small mutex and signals the hub's WakeEvent; while no client
// listens it does not even do that (one atomic read). The hub thread takes
// the marked elements at most every kCoalesceMs (so an element gets at most
// one event per interval, with its value at that moment), reads their
// values, and appends the event text to each client's backlog. Link events
// come from a look at the connected sides (state and last note) when a link
// state changes (comm/link_state.h signals the hub) and once a second while
// clients listen.
//
// Each client is served by its own HTTP worker thread, which waits for its
// backlog and writes it; nothing it does holds a lock that a writer of DIMs
// or the hub needs while it writes. A client whose backlog passes
// kMaxBacklog (it does not read) is dropped.
//
// Threads: Start/Stop from the thread that runs WEB; the rest any thread.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

inline constexpr int kCoalesceMs = 50;
inline constexpr size_t kMaxBacklog = 1 << 20;
inline constexpr int kMaxEventClients = 150;
// A comment line keeps idle connections (and proxies) alive.
inline constexpr int kEventKeepAliveMs = 15000;

struct EventClient;

// Starts the hub thread and registers the listeners; nothing when running.
void EventHubStart();
// Ends every client's stream, stops the hub thread and removes the listeners.
void EventHubStop();

// A new client, or nullptr when kMaxEventClients listen already or the hub
// does not run. The first text it receives opens the stream.
std::shared_ptr<EventClient> EventClientOpen();
// Waits up to `timeoutMs` for text for the client; false when the client's
// stream is over (dropped, or the hub stops). `text` may come back empty
// (the wait timed out: send a keep-alive).
bool EventClientNext(EventClient& c, int timeoutMs, std::string& text);
void EventClientClose(const std::shared_ptr<EventClient>& c);

// The client's worker could not write to it (it does not read within the
// write time-out, or it is gone): counted with the dropped ones.
void EventClientWriteFailed();

// Clients listening now, and those dropped since start (backlog full or a
// failed write).
int EventClientCount();
long long EventClientsDropped();
