#include "persist/persist.h"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "dim/dim_text.h"
#include "dim/registry.h"
#include "interp/output.h"
#include "persist/state_store.h"
#include "platform/clock.h"

HandoverQueue gPersistShow{HandoverQueue::kUnbounded, &gConsoleWake};

namespace {
std::mutex gDirMu;  // guards gDir: the first PersistPath() may come from any command thread
std::string gDir;   // set before first use (tests) or taken from the current directory

constexpr double kPruneEveryDays = 1.0 / 24;  // history pruning once an hour

// One DIM name the writer looks after: persistent values, history elements,
// or both. Writer thread only.
struct Tracked {
  bool persistent = false;
  std::string type;  // type and size the values were saved with
  int32_t size = 0;
  double saved = 0;  // UTC of the last write of its values
  bool needsMark = false;    // mark row and every value still to be written
  bool needsUnmark = false;  // mark row and values still to be deleted
  std::weak_ptr<TdimH> adopted;  // the record whose values are saved
  StoredValues last;             // what the store holds for that record
  std::map<int32_t, double> history;   // element -> keep days
  std::map<int32_t, bool> historyDirty;  // element -> mark row to write (true) or delete (false)
};

class Writer {
 public:
  ~Writer() { Stop(); }

  // Runs `job` on the writer thread (starting it if needed) and waits.
  // While the writer is stopping (the exit sequence) the job is dropped and
  // an empty answer returned.
  template <typename F>
  auto Run(F job) -> decltype(job()) {
    using R = decltype(job());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
    std::future<R> result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) return R();
      StartLocked();
      jobs_.push_back([task] { (*task)(); });
    }
    cv_.notify_one();
    return result.get();
  }

  bool Running() const { return running_.load(); }

  // Last save, then the thread ends. Safe to call when it never ran.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!thread_.joinable() || stop_) return;  // never ran, or another caller stops it
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();  // Run() starts no thread while stop_ is set
    std::lock_guard<std::mutex> lock(mu_);
    running_.store(false);
    stop_ = false;
  }

  // Writer thread only (inside jobs): the state below.
  StateStore store;
  bool opened = false;       // store open and marks read
  std::string failure;       // the error last reported, "" when writing works
  std::map<std::string, Tracked> tracked;
  std::atomic<int> everySec{1};
  double nextPrune = 0;

  // One save cycle; true when the store holds everything tracked.
  bool Cycle();
  // The last save times are kept in memory while the program runs (writing
  // them every cycle would double the bytes written); the exit stores them.
  void WriteSaveTimes();
  bool EnsureOpen();
  // A line for the user: to the command that runs the job when there is one
  // (`sink`), else to the console through gPersistShow.
  void Report(const std::string& text);
  std::vector<std::string>* sink = nullptr;

 private:
  void StartLocked() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "zolma-persist");  // visible in /proc and ps
      Loop();
    });
    running_.store(true);
  }

  void Loop() {
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(everySec.load());
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait_until(lock, next, [&] { return stop_ || !jobs_.empty(); });
      while (!jobs_.empty()) {
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
      }
      if (stop_) {
        lock.unlock();
        Cycle();
        WriteSaveTimes();
        gPersistShow.HandOver();
        store.Close();
        opened = false;
        return;
      }
      if (std::chrono::steady_clock::now() >= next) {
        lock.unlock();
        Cycle();
        gPersistShow.HandOver();
        lock.lock();
        next = std::chrono::steady_clock::now() + std::chrono::seconds(everySec.load());
      }
    }
  }

  std::mutex mu_;  // guards jobs_, stop_ and thread_
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
  std::atomic<bool> running_{false};  // thread_ started and not yet joined
};

Writer& TheWriter() {
  static Writer w;
  return w;
}

std::string Prefix() { return "[" + StampText(NowUtc()) + "] "; }

void Writer::Report(const std::string& text) {
  if (sink) {
    sink->push_back(text);
    return;
  }
  gPersistShow.Push(Prefix() + text);
  gPersistShow.HandOver();
}

// The first of the store and its side files that is a symbolic link, or
// "": a link planted there would make SQLite write wherever it points.
std::string LinkedStoreFile(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path + suffix, ec))) return path + suffix;
  }
  return "";
}

bool Writer::EnsureOpen() {
  if (opened) return true;
  std::string link = LinkedStoreFile(PersistPath());
  if (!link.empty()) {
    std::string msg = "...PERSIST: store " + PersistPath() + " not opened: " + link +
                      " is a symbolic link; remove it to use the store.";
    if (failure != msg) Report(msg);  // once: PERSIST LIST shows it while it lasts
    failure = msg;
    return false;
  }
  std::string movedTo, readOnlyWhy;
  StoreError e = store.Open(PersistPath(), &movedTo, &readOnlyWhy);
  if (!movedTo.empty()) {
    Report("...PERSIST: store " + PersistPath() + " was damaged; moved aside to " + movedTo +
           ", a new store was started.");
    // What the damaged file held is gone: every tracked DIM is written anew.
    for (auto& [name, t] : tracked) {
      if (t.persistent) t.needsMark = true;
      for (auto& [idx, keep] : t.history) t.historyDirty[idx] = true;
    }
  }
  if (e.Failed()) {
    std::string msg = "...PERSIST: store " + PersistPath() + " not opened (" + e.text + ")";
    if (failure != msg || sink) Report(msg + "; values stay in memory and are written when it works again.");
    failure = msg;
    return false;
  }
  std::vector<StoredDim> dims;
  std::vector<HistoryMark> marks;
  int skipped = 0;
  e = store.ReadMarks(dims, marks, &skipped);
  if (e.Failed()) {
    store.Close();
    std::string msg = "...PERSIST: store " + PersistPath() + " not readable (" + e.text + ")";
    if (failure != msg || sink) Report(msg);
    failure = msg;
    return false;
  }
  if (store.ReadOnly()) {
    std::string msg = "...PERSIST: store " + PersistPath() + " is not writable (" + readOnlyWhy +
                      "): saved values are restored, saving is off.";
    if (failure != msg || sink) Report(msg);
    failure = msg;
  }
  if (skipped > 0) {
    Report("...PERSIST: store " + PersistPath() + ": " + std::to_string(skipped) +
           " damaged row(s) skipped; the DIMs they named are not restored.");
  }
  // Marks in the file join what this run tracks; this run's own choices win.
  for (const StoredDim& d : dims) {
    Tracked& t = tracked[d.name];
    if (!t.persistent && !t.needsUnmark) {
      t.persistent = true;
      t.type = d.type;
      t.size = d.size;
      t.saved = d.saved;
    }
  }
  for (const HistoryMark& m : marks) {
    Tracked& t = tracked[m.name];
    if (!t.historyDirty.count(m.index)) t.history.emplace(m.index, m.keepDays);
    if (t.type.empty()) t.type = m.type;
  }
  opened = true;
  return true;
}

// A change list of one DIM for one cycle.
struct Pending {
  Tracked* t;
  std::string name;
  TdimPtr dim;
  StoredValues snap;
  std::vector<int32_t> changed;
  bool all = false;
};

bool Writer::Cycle() {
  if (!EnsureOpen()) return false;
  double now = NowUtc();
  std::vector<Pending> work;
  bool markWork = false;
  for (auto& [name, t] : tracked) {
    if (t.needsUnmark || !t.historyDirty.empty()) markWork = true;
    TdimPtr dim = FindDim(name);
    if (!dim || !IsDataKind(dim->kind)) continue;
    TdimPtr own = t.adopted.lock();
    if (t.persistent && own != dim) continue;  // not loaded into this record (yet)
    if (!t.persistent && own != dim) {
      if (t.history.empty()) continue;
      t.adopted = dim;  // history only: follow whatever record has the name
      t.last.clear();
      t.type = DimKindName(dim->kind);
    }
    Pending p{&t, name, dim, SnapshotDim(*dim), {}, false};
    p.all = t.needsMark || (t.last.empty() && !p.snap.empty());
    if (!p.all) {
      for (size_t i = 0; i < p.snap.size(); ++i) {
        if (i >= t.last.size() || !(p.snap[i] == t.last[i])) p.changed.push_back(static_cast<int32_t>(i));
      }
    }
    if (p.all || !p.changed.empty()) work.push_back(std::move(p));
  }
  bool prune = now >= nextPrune;
  if (work.empty() && !markWork && !prune) return true;

  StoreError e = store.Begin();
  auto check = [&](StoreError r) {
    if (!e.Failed()) e = r;
  };
  for (auto& [name, t] : tracked) {
    if (t.needsUnmark) check(store.UnmarkDim(name));
    for (auto& [idx, on] : t.historyDirty) {
      if (on) {
        auto it = t.history.find(idx);
        if (it != t.history.end()) check(store.MarkHistory({name, idx, t.type, it->second}));
      } else {
        check(store.UnmarkHistory(name, idx));
      }
    }
  }
  for (Pending& p : work) {
    Tracked& t = *p.t;
    if (t.persistent) {
      if (t.needsMark) check(store.MarkDim({p.name, t.type, t.size, now}));
      if (p.all) {
        for (size_t i = 0; i < p.snap.size(); ++i) check(store.WriteValue(p.name, static_cast<int32_t>(i), p.snap[i]));
      } else {
        for (int32_t i : p.changed) check(store.WriteValue(p.name, i, p.snap[static_cast<size_t>(i)]));
      }
    }
    for (auto& [idx, keep] : t.history) {
      if (idx < 0 || static_cast<size_t>(idx) >= p.snap.size()) continue;
      bool ch = p.all || t.last.size() <= static_cast<size_t>(idx) ||
                !(p.snap[static_cast<size_t>(idx)] == t.last[static_cast<size_t>(idx)]);
      if (ch) check(store.AddHistory(p.name, idx, now, p.snap[static_cast<size_t>(idx)]));
    }
  }
  if (prune) check(store.PruneHistory(now));
  if (!e.Failed()) check(store.Commit());
  if (e.Failed() && store.ReadOnly()) {
    // Said when it was opened; the next cycle with changes tries to open it
    // for writing again.
    store.Rollback();
    store.Close();
    opened = false;
    return false;
  }
  if (e.Failed()) {
    store.Rollback();
    int primary = e.code & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
      store.Close();
      opened = false;  // the next cycle moves the damaged file aside
    }
    std::string msg = "...PERSIST: store " + PersistPath() + " not written (" + e.text + ")";
    if (failure != msg || sink) Report(msg + "; values stay in memory and are written when it works again.");
    failure = msg;
    return false;
  }
  if (!failure.empty()) Report("...PERSIST: store " + PersistPath() + " written again.");
  failure.clear();
  if (prune) nextPrune = now + kPruneEveryDays;
  for (Pending& p : work) {
    p.t->last = std::move(p.snap);
    p.t->needsMark = false;
    if (p.t->persistent) p.t->saved = now;
  }
  for (auto it = tracked.begin(); it != tracked.end();) {
    Tracked& t = it->second;
    t.historyDirty.clear();
    if (t.needsUnmark) {
      t.needsUnmark = false;
      t.saved = 0;
    }
    if (!t.persistent && t.history.empty() && !t.needsMark) it = tracked.erase(it);
    else ++it;
  }
  return true;
}

bool StoreExists() {
  std::error_code ec;  // a link counts, dangling or not: opening refuses it
  return std::filesystem::exists(std::filesystem::symlink_status(PersistPath(), ec));
}

// Sends the writer's report lines of one command's job to its reply.
struct Sink {
  Sink(Writer& w, PersistReply& r) : w_(w) { w_.sink = &r.lines; }
  ~Sink() { w_.sink = nullptr; }
  Writer& w_;
};

void Writer::WriteSaveTimes() {
  if (!opened || store.Begin().Failed()) return;
  StoreError e;
  for (const auto& [name, t] : tracked) {
    if (t.persistent && t.saved > 0 && !e.Failed()) e = store.SetSaved(name, t.saved);
  }
  if (e.Failed() || store.Commit().Failed()) store.Rollback();
}

std::string SizeText(const TdimH& d) { return std::string(DimKindName(d.kind)) + "[" + std::to_string(DimElementCount(d)) + "]"; }

bool SplitElement(const std::string& text, std::string& name, int32_t& index) {
  size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= text.size()) return false;
  name = text.substr(0, dot);
  std::string num = text.substr(dot + 1);
  if (num.find_first_not_of("0123456789") != std::string::npos || num.size() > 6) return false;
  index = std::stoi(num);
  return true;
}

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos && (s.empty() || (s.front() != ' ' && s.back() != ' '))) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}
}  // namespace

void SetPersistDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(gDirMu);
  gDir = dir;
}

std::string PersistPath() {
  std::lock_guard<std::mutex> lock(gDirMu);
  if (gDir.empty()) {
    std::error_code ec;
    gDir = std::filesystem::current_path(ec).string();
  }
  return (std::filesystem::path(gDir) / kPersistFileName).string();
}

void PersistOnDimCreated(const TdimPtr& dim, bool echo) {
  if (!dim || !IsDataKind(dim->kind)) return;
  Writer& w = TheWriter();
  if (!w.Running() && !StoreExists()) return;  // PERSIST never used here
  PersistReply r = w.Run([&w, dim, echo] {
    PersistReply out;
    Sink sink(w, out);
    if (!w.EnsureOpen()) return out;
    auto it = w.tracked.find(dim->name);
    if (it == w.tracked.end()) return out;
    Tracked& t = it->second;
    if (!t.persistent) return out;
    std::string now = DimKindName(dim->kind);
    int32_t size = DimElementCount(*dim);
    if (t.type != now || t.size != size) {
      out.ok = false;
      out.lines.push_back("...PERSIST: DIM " + dim->name + " not loaded: saved as " + t.type + "[" +
                          std::to_string(t.size) + "], created as " + now + "[" + std::to_string(size) +
                          "]; PERSIST DIM=" + dim->name + " saves it anew.");
      return out;
    }
    StoredValues values;
    std::vector<int32_t> unfit;
    StoreError e = w.store.ReadValues(dim->name, size, values, &unfit);
    if (e.Failed()) {
      out.ok = false;
      out.lines.push_back("...PERSIST: DIM " + dim->name + " not loaded (" + e.text + ")");
      return out;
    }
    // A value of the wrong type or range, or a text above the limit, is
    // damage: that element keeps the value the DIM was created with.
    StoredValues created = SnapshotDim(*dim);
    for (size_t i = 0; i < values.size() && i < created.size(); ++i) {
      if (!StoredValueFits(values[i], dim->kind)) unfit.push_back(static_cast<int32_t>(i));
    }
    std::sort(unfit.begin(), unfit.end());
    unfit.erase(std::unique(unfit.begin(), unfit.end()), unfit.end());
    for (int32_t i : unfit) {
      if (static_cast<size_t>(i) < created.size()) values[static_cast<size_t>(i)] = created[static_cast<size_t>(i)];
    }
    if (!unfit.empty()) {
      std::string list;
      for (size_t k = 0; k < unfit.size() && k < 10; ++k) list += (k ? ", " : "") + std::to_string(unfit[k]);
      if (unfit.size() > 10) list += ", ...";
      out.lines.push_back("...PERSIST: DIM " + dim->name + ": " + std::to_string(unfit.size()) +
                          " saved value(s) do not fit " + std::string(DimKindName(dim->kind)) + " and were not loaded (element " +
                          list + ").");
    }
    RestoreDim(*dim, values);
    t.adopted = dim;
    t.last = std::move(values);
    // The damaged rows are written anew at the next save.
    for (int32_t i : unfit) {
      if (static_cast<size_t>(i) < t.last.size()) t.last[static_cast<size_t>(i)] = StoredValue{std::string("\x01unfit")};
    }
    if (echo) out.lines.push_back("...PERSIST: DIM " + dim->name + ": saved values loaded.");
    return out;
  });
  for (const std::string& l : r.lines) OutLine(l);
}

void PersistShutdown() { TheWriter().Stop(); }

PersistReply PersistMark(const std::vector<std::string>& names, bool on) {
  Writer& w = TheWriter();
  return w.Run([&w, &names, on] {
    PersistReply out;
    Sink sink(w, out);
    bool any = false;
    if (StoreExists()) w.EnsureOpen();  // the file's marks first
    for (const std::string& name : names) {
      TdimPtr dim = FindDim(name);
      if (on) {
        if (!dim) {
          out.ok = false;
          out.lines.push_back("...PERSIST: DIM " + name + " not found.");
          continue;
        }
        if (!IsDataKind(dim->kind)) {
          out.ok = false;
          out.lines.push_back("...PERSIST: DIM " + dim->name + " is not a data DIM.");
          continue;
        }
        Tracked& t = w.tracked[dim->name];
        std::string type = DimKindName(dim->kind);
        int32_t size = DimElementCount(*dim);
        bool same = t.persistent && t.type == type && t.size == size && t.adopted.lock() == dim;
        if (!same) {
          t.persistent = true;
          t.needsUnmark = false;
          t.needsMark = true;
          t.type = type;
          t.size = size;
          t.adopted = dim;
          t.last.clear();
        }
        any = true;
        out.lines.push_back("...PERSIST: DIM " + dim->name + ":" + SizeText(*dim) + " is persistent.");
      } else {
        std::string up = dim ? dim->name : name;
        auto it = w.tracked.find(up);
        if (it == w.tracked.end() || !it->second.persistent) {
          out.lines.push_back("...PERSIST: DIM " + up + " was not persistent.");
          continue;
        }
        it->second.persistent = false;
        it->second.needsMark = false;
        it->second.needsUnmark = true;
        any = true;
        out.lines.push_back("...PERSIST: DIM " + up + " is no longer persistent; its saved values are deleted.");
      }
    }
    if (any && !w.Cycle()) out.ok = false;
    return out;
  });
}

PersistReply PersistHistory(const std::vector<std::string>& elements, double keepDays, bool on) {
  Writer& w = TheWriter();
  return w.Run([&w, &elements, keepDays, on] {
    PersistReply out;
    Sink sink(w, out);
    bool any = false;
    if (StoreExists()) w.EnsureOpen();
    for (const std::string& el : elements) {
      std::string name;
      int32_t idx = 0;
      TdimPtr dim;
      if (SplitElement(el, name, idx)) dim = FindDim(name);
      if (!dim || !IsDataKind(dim->kind) || idx >= DimElementCount(*dim)) {
        out.ok = false;
        out.lines.push_back("...PERSIST: " + el + " is not an element of a data DIM.");
        continue;
      }
      any = true;
      Tracked& t = w.tracked[dim->name];
      std::string label = dim->name + "." + std::to_string(idx);
      if (on) {
        t.history[idx] = keepDays;
        t.historyDirty[idx] = true;
        if (!t.persistent) t.type = DimKindName(dim->kind);
        // Record the value it has now as the history's first row.
        if (t.last.size() > static_cast<size_t>(idx)) t.last[static_cast<size_t>(idx)] = StoredValue{std::string("\x01unseen")};
        out.lines.push_back("...PERSIST: history of " + label + " is recorded, kept " + FloatText(keepDays) + " days.");
      } else {
        t.history.erase(idx);
        t.historyDirty[idx] = false;
        out.lines.push_back("...PERSIST: history of " + label + " is no longer recorded.");
      }
    }
    if (any && !w.Cycle()) out.ok = false;
    return out;
  });
}

PersistReply PersistExport(const std::string& element, const std::string& file, double fromUtc, double toUtc) {
  Writer& w = TheWriter();
  return w.Run([&] {
    PersistReply out;
    Sink sink(w, out);
    std::string name;
    int32_t idx = 0;
    if (!SplitElement(element, name, idx)) {
      out.ok = false;
      out.lines.push_back("...PERSIST: " + element + " is not an element address.");
      return out;
    }
    if (!StoreExists()) {
      out.ok = false;
      out.lines.push_back("...PERSIST: no store " + PersistPath() + " yet.");
      return out;
    }
    w.Cycle();  // what changed up to now is part of the export
    if (!w.opened) {
      out.ok = false;
      return out;
    }
    std::vector<HistoryRow> rows;
    StoreError e = w.store.ReadHistory(name, idx, fromUtc, toUtc, rows);
    if (e.Failed()) {
      out.ok = false;
      out.lines.push_back("...PERSIST: history not read (" + e.text + ")");
      return out;
    }
    std::string type;
    auto it = w.tracked.find(name);
    if (it != w.tracked.end()) type = it->second.type;
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    if (!f) {
      out.ok = false;
      out.lines.push_back("...PERSIST: file " + file + " not written.");
      return out;
    }
    f << "time_utc," << CsvField(name + "." + std::to_string(idx)) << "\r\n";
    for (const HistoryRow& r : rows) f << StampText(r.time) << "," << CsvField(StoredValueText(r.value, type)) << "\r\n";
    f.close();
    if (!f) {
      out.ok = false;
      out.lines.push_back("...PERSIST: file " + file + " not written completely.");
      return out;
    }
    out.lines.push_back("...PERSIST: " + std::to_string(rows.size()) + " rows of " + name + "." + std::to_string(idx) +
                        " written to " + file + ".");
    return out;
  });
}

bool PersistReadHistory(const std::string& element, double fromUtc, double toUtc, std::vector<HistoryRow>& rows,
                        std::string& type, std::string& error) {
  std::string name;
  int32_t idx = 0;
  if (!SplitElement(element, name, idx)) {
    error = element + " is not an element address";
    return false;
  }
  // A program that never used PERSIST starts no writer for a question.
  if (!StoreExists()) {
    error = "no store " + PersistPath() + " yet";
    return false;
  }
  Writer& w = TheWriter();
  error = "the store is closing";
  return w.Run([&] {
    w.Cycle();
    if (!w.opened) {
      error = "the store cannot be opened";
      return false;
    }
    StoreError e = w.store.ReadHistory(name, idx, fromUtc, toUtc, rows);
    if (e.Failed()) {
      error = "history not read (" + e.text + ")";
      return false;
    }
    auto it = w.tracked.find(name);
    if (it != w.tracked.end()) type = it->second.type;
    return true;
  });
}

PersistReply PersistList() {
  Writer& w = TheWriter();
  return w.Run([&w] {
    PersistReply out;
    Sink sink(w, out);
    if (StoreExists()) w.EnsureOpen();
    out.lines.push_back("Persistent DIMs, store " + PersistPath() + " (" +
                        std::to_string(w.opened ? w.store.SizeOnDisk() : 0) + " bytes), checked every " +
                        std::to_string(w.everySec.load()) + " s:");
    size_t n = 0;
    for (const auto& [name, t] : w.tracked) {
      if (t.persistent) {
        ++n;
        std::string state = t.adopted.lock() ? "" : "  (not loaded)";
        out.lines.push_back("  " + name + ":" + t.type + "[" + std::to_string(t.size) + "]  last save " +
                            (t.saved > 0 ? StampText(t.saved) + " UTC" : std::string("never")) + state);
      }
      for (const auto& [idx, keep] : t.history) {
        ++n;
        out.lines.push_back("  history " + name + "." + std::to_string(idx) + "  kept " + FloatText(keep) + " days");
      }
    }
    if (n == 0) out.lines.push_back("  (none)");
    if (!w.failure.empty()) out.lines.push_back("  " + w.failure);
    return out;
  });
}

PersistReply PersistSetEvery(int seconds) {
  TheWriter().everySec.store(seconds);
  PersistReply out;
  out.lines.push_back("...PERSIST: changes are saved every " + std::to_string(seconds) + " s.");
  return out;
}

void PersistSaveNow() {
  Writer& w = TheWriter();
  w.Run([&w] { return w.Cycle(); });
}

void PersistResetForTest() {
  Writer& w = TheWriter();
  w.Stop();
  w.tracked.clear();
  w.failure.clear();
  w.opened = false;
  w.nextPrune = 0;
  w.store.Close();
}
