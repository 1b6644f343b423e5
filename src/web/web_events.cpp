/*
 * Gathers changed DIM elements and link states and turns them into event text for the connected
 * clients. A mark goes from OnDimChange into gMarks; HubMain takes the whole set, lets ValueEvents
 * and LinkEvents build one text, and Broadcast appends it to the client backlogs, from which
 * EventClientNext takes it on the caller's thread. No function holds gClientsMu and a client's mu
 * at the same time, so those two need no lock order.
 */
#include "web/web_events.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/wake_event.h"
#include "comm/link_state.h"
#include "dim/dim_change.h"
#include "dim/registry.h"
#include "web/web_data.h"

struct EventClient {
  std::mutex mu;
  std::condition_variable cv;
  std::string backlog;  // guarded by mu
  bool over = false;    // guarded by mu: dropped or the hub stops
};

namespace {
using Clock = std::chrono::steady_clock;
constexpr size_t kMaxMarked = 100000;  // beyond it every element of the marked DIMs is sent

// Index -1 stands for the whole DIM; ValueEvents expands it.
struct Marked {
  const TdimH* dim;  // compared, never dereferenced: the record may be gone
  int32_t index;
  bool operator==(const Marked& o) const { return dim == o.dim && index == o.index; }
};
struct MarkedHash {
  size_t operator()(const Marked& m) const {
    return std::hash<const void*>()(m.dim) ^ (static_cast<size_t>(m.index) * 0x9E3779B97F4A7C15ULL);
  }
};

// The listener's side: the marks. Static, so a writer that read the
// listener slot just before it was removed still finds valid objects.
std::mutex gMarkMu;
std::unordered_set<Marked, MarkedHash> gMarks;  // guarded by gMarkMu
std::atomic<bool> gListening{false};            // clients listen: the listener marks
WakeEvent& gHubWake = *new WakeEvent;           // never destroyed (writers may still signal it)

std::mutex gClientsMu;
std::vector<std::shared_ptr<EventClient>> gClients;  // guarded by gClientsMu
std::atomic<int> gClientCount{0};
std::atomic<long long> gDropped{0};

// Start and stop come from the WEB command and the exit sequence; the hub
// thread is theirs.
std::mutex gHubMu;
std::thread gHub;                   // guarded by gHubMu
int gListenerSlot = -1;             // guarded by gHubMu
std::atomic<bool> gStopping{false};
std::atomic<bool> gRunning{false};

void OnDimChange(TdimH& dim, int32_t index, void*) {
  // Relaxed order is enough: the flag only decides whether to mark, and the set itself is
  // protected by gMarkMu.
  if (!gListening.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard<std::mutex> lock(gMarkMu);
    // Once the set is full, a change of element 7 is stored as index -1. Repeats for the same DIM
    // collapse into that one mark, so further growth is bounded by the number of DIMs.
    if (gMarks.size() < kMaxMarked) gMarks.insert(Marked{&dim, index});
    else gMarks.insert(Marked{&dim, -1});
  }
  gHubWake.Signal();
}

// The empty line at the end makes the reader dispatch the event; without it the next event's
// fields would join this one.
std::string EventText(const char* kind, const Json& data) {
  return std::string("event: ") + kind + "\ndata: " + JsonText(data) + "\n\n";
}

// Works on a copy of the list, so a client's mu is never awaited under gClientsMu. The shared
// pointers keep a client alive that closes meanwhile, and its over flag makes the loop pass it by.
void Broadcast(const std::string& text) {
  if (text.empty()) return;
  std::vector<std::shared_ptr<EventClient>> clients;
  {
    std::lock_guard<std::mutex> lock(gClientsMu);
    clients = gClients;
  }
  for (const auto& c : clients) {
    std::lock_guard<std::mutex> lock(c->mu);
    if (c->over) continue;
    // Text is appended whole or not at all. With 1048000 bytes waiting, 576 more just fit the
    // limit of 1048576; 577 end the stream.
    if (c->backlog.size() + text.size() > kMaxBacklog) {
      c->over = true;  // it does not read: its worker ends the stream
      c->backlog.clear();
      gDropped.fetch_add(1);
    } else {
      c->backlog += text;
    }
    c->cv.notify_one();
  }
}

// Marks carry bare addresses, so they are looked up in a registry snapshot whose pointers keep the
// records alive while they are read. An address not found there is skipped.
std::string ValueEvents(const std::unordered_set<Marked, MarkedHash>& marks) {
  if (marks.empty()) return std::string();
  std::unordered_map<const TdimH*, TdimPtr> live;
  std::vector<TdimPtr> order = DimSnapshot();
  for (const TdimPtr& d : order) live.emplace(d.get(), d);
  // Registry order, then element order: a reader sees changes in a stable order.
  std::map<std::pair<size_t, int32_t>, std::pair<TdimH*, int32_t>> sorted;
  std::unordered_map<const TdimH*, size_t> position;
  for (size_t i = 0; i < order.size(); ++i) position.emplace(order[i].get(), i);
  for (const Marked& m : marks) {
    auto it = live.find(m.dim);
    if (it == live.end() || !IsDataKind(it->second->kind)) continue;
    TdimH* d = it->second.get();
    size_t pos = position[m.dim];
    if (m.index >= 0) {
      sorted[{pos, m.index}] = {d, m.index};
    } else {
      // The map key removes overlap: for a DIM at position 2 with 4 elements, marks 3 and -1 give
      // the keys (2,0) to (2,3), and element 3 is sent once.
      int32_t n = DimElementCount(*d);
      for (int32_t i = 0; i < n; ++i) sorted[{pos, i}] = {d, i};
    }
  }
  std::string text;
  for (const auto& [key, el] : sorted) {
    Json v = ElementJson(*el.first, el.second);
    text += EventText("value", {{"dim", el.first->name}, {"index", el.second}, {"value", v}});
  }
  return text;
}

// Side key -> the state and note last sent.
using LinkSeen = std::map<std::pair<std::string, bool>, std::pair<std::string, std::string>>;

// Returns events for the sides that differ from `seen`, then makes `seen` the current picture.
std::string LinkEvents(LinkSeen& seen) {
  std::string text;
  LinkSeen now;
  for (const TdimPtr& d : DimSnapshot()) {
    for (bool rx : {true, false}) {
      // A side without connection parameters is still looked at when it was seen before, so the
      // change that a disconnect brings is reported too.
      if ((rx ? d->rxConnPars : d->txConnPars).Size() == 0 && seen.count({d->name, rx}) == 0) continue;
      std::pair<std::string, std::string> st{(rx ? d->rxConnState : d->txConnState).Get(), LastNote(*d, rx)};
      auto it = seen.find({d->name, rx});
      if (it == seen.end() || it->second != st)
        text += EventText("link", {{"dim", d->name}, {"side", rx ? "RX" : "TX"}, {"state", st.first}, {"note", st.second}});
      now[{d->name, rx}] = st;
    }
  }
  // Replacing the map forgets DIMs that are gone; a later DIM of the same name counts as new and
  // gets an event.
  seen = std::move(now);
  return text;
}

void HubMain() {
  pthread_setname_np(pthread_self(), "zolma-webevents");
  LinkSeen links;
  LinkEvents(links);  // what is there at start is no change
  // Set one interval back, so the first signal is flushed without delay.
  Clock::time_point lastFlush = Clock::now() - std::chrono::milliseconds(kCoalesceMs);
  Clock::time_point nextLinkLook = Clock::now() + std::chrono::seconds(1);
  uint64_t linkChanges = LinkStateChanges();
  while (!gStopping.load()) {
    int waitMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(nextLinkLook - Clock::now()).count());
    // The cast truncates and the look may be overdue, so the rest can be 0 or negative; at least 1
    // ms is passed.
    bool signalled = gHubWake.Wait(std::max(1, waitMs));
    if (gStopping.load()) break;
    // At most one flush per interval: changes that come meanwhile join it.
    Clock::time_point due = lastFlush + std::chrono::milliseconds(kCoalesceMs);
    // After a flush at 1000 ms, a signal at 1010 is held until 1050. Further signals only end one
    // wait early, and the loop waits again for the rest.
    while (signalled && Clock::now() < due && !gStopping.load()) {
      int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count());
      gHubWake.Wait(std::max(1, ms));
    }
    if (gStopping.load()) break;
    std::unordered_set<Marked, MarkedHash> marks;
    {
      std::lock_guard<std::mutex> lock(gMarkMu);
      // Swapping holds writers up only briefly; later marks belong to the next pass.
      marks.swap(gMarks);
    }
    lastFlush = Clock::now();
    uint64_t changes = LinkStateChanges();
    bool lookAtLinks = changes != linkChanges || lastFlush >= nextLinkLook;
    linkChanges = changes;
    if (lastFlush >= nextLinkLook) nextLinkLook = lastFlush + std::chrono::seconds(1);
    // Without clients the marks are discarded, but `links` keeps its old states, so a later look
    // reports what changed meanwhile.
    if (gClientCount.load() == 0) continue;
    std::string text = ValueEvents(marks);
    if (lookAtLinks) text += LinkEvents(links);
    Broadcast(text);
  }
}
}  // namespace

void EventHubStart() {
  std::lock_guard<std::mutex> lock(gHubMu);
  if (gHub.joinable()) return;
  gStopping.store(false);
  gListenerSlot = AddDimChangeListener(OnDimChange, nullptr);
  SetLinkChangeWake(&gHubWake);
  gHub = std::thread(HubMain);
  // Set last: EventClientOpen refuses clients until the thread exists.
  gRunning.store(true);
}

// The order matters: new clients are refused first, gStopping is set before the signal so the
// woken thread sees it, and the join comes before the listener and the client list are taken down.
void EventHubStop() {
  std::lock_guard<std::mutex> lock(gHubMu);
  if (!gHub.joinable()) return;
  gRunning.store(false);
  gStopping.store(true);
  gHubWake.Signal();
  gHub.join();
  SetLinkChangeWake(nullptr);
  if (gListenerSlot >= 0) RemoveDimChangeListener(gListenerSlot);
  gListenerSlot = -1;
  gListening.store(false);
  std::vector<std::shared_ptr<EventClient>> clients;
  {
    std::lock_guard<std::mutex> clock(gClientsMu);
    clients.swap(gClients);
    gClientCount.store(0);
  }
  for (const auto& c : clients) {
    std::lock_guard<std::mutex> cl(c->mu);
    c->over = true;
    c->cv.notify_all();
  }
  std::lock_guard<std::mutex> mark(gMarkMu);
  gMarks.clear();
}

std::shared_ptr<EventClient> EventClientOpen() {
  if (!gRunning.load()) return nullptr;
  auto c = std::make_shared<EventClient>();
  // Tells the reader to wait 2000 ms before reconnecting. As the backlog is not empty, the first
  // EventClientNext returns at once.
  c->backlog = "retry: 2000\n: stream open\n\n";
  std::lock_guard<std::mutex> lock(gClientsMu);
  // Checked under the lock that also covers the insertion, so two simultaneous opens cannot both
  // take the last place.
  if (static_cast<int>(gClients.size()) >= kMaxEventClients) return nullptr;
  gClients.push_back(c);
  gClientCount.store(static_cast<int>(gClients.size()));
  gListening.store(true);
  return c;
}

bool EventClientNext(EventClient& c, int timeoutMs, std::string& text) {
  text.clear();
  std::unique_lock<std::mutex> lock(c.mu);
  // The condition is tested before waiting, so text already there is returned immediately. A
  // stream that is over wins against waiting text.
  c.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return c.over || !c.backlog.empty(); });
  if (c.over) return false;
  text.swap(c.backlog);
  return true;
}

void EventClientClose(const std::shared_ptr<EventClient>& c) {
  {
    std::lock_guard<std::mutex> lock(c->mu);
    // Set before the client leaves the list, so a Broadcast that still holds a copy adds nothing
    // more.
    c->over = true;
    c->backlog.clear();
  }
  std::lock_guard<std::mutex> lock(gClientsMu);
  gClients.erase(std::remove(gClients.begin(), gClients.end(), c), gClients.end());
  gClientCount.store(static_cast<int>(gClients.size()));
  // Updated under gClientsMu, so a close racing with an open cannot leave the flag false while a
  // client is listed.
  gListening.store(!gClients.empty());
}

void EventClientWriteFailed() { gDropped.fetch_add(1); }

int EventClientCount() { return gClientCount.load(); }
long long EventClientsDropped() { return gDropped.load(); }
