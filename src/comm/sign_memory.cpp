/*
 * Keeps two in-memory maps behind one mutex and mirrors them to a text file. Every public call
 * except the reset first loads the file if that has not happened yet, then works on the maps.
 * Saving a replay record or adding a new own origin rewrites the file from both maps, while the
 * lookups never write. Helpers ending in Locked expect the caller to hold gMu, which is not
 * recursive.
 */
#include "comm/sign_memory.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/safe_file.h"

namespace {
// The file, relative to the current directory (the installation directory).
const char* const kFileName = "zolma.signseen";
// Applied only when the file is written: an entry aged exactly 86460000 ms stays, one a
// millisecond older goes.
constexpr int64_t kForgetMs = 86400000 + 60000;  // the largest SIGNWIN= and a minute
constexpr size_t kMaxFileBytes = 4u << 20;
constexpr size_t kMaxOwnOrigins = 4096;

std::mutex gMu;  // guards everything below
bool gLoaded = false;
std::map<std::string, TsignReplay> gReplays;  // by DIM name
std::map<uint64_t, int64_t> gOwn;             // origin -> when first used (ms)

// Lines of the file:
//   own <origin hex> <ms>
//   rx <DIM> <origin hex> <highest> <seen hex> <ms>
void LoadLocked() {
  if (gLoaded) return;
  // Set before reading, so a missing or unreadable file counts as empty memory and is not tried
  // again until a reset.
  gLoaded = true;
  std::string data, err;
  long long size = 0;
  if (ReadRegularFile(kFileName, kMaxFileBytes, data, size, err) != FileTake::ok) return;
  std::istringstream in(data);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string kind;
    f >> kind;
    if (kind == "own") {
      std::string o;
      long long ms = 0;
      if (f >> o >> ms) gOwn[std::strtoull(o.c_str(), nullptr, 16)] = ms;
    } else if (kind == "rx") {
      std::string dim, o, seen;
      unsigned long long highest = 0;
      long long ms = 0;
      if (!(f >> dim >> o >> highest >> seen >> ms)) continue;
      TsignReplay& r = gReplays[dim];
      if (r.origins.size() >= kSignOrigins) continue;
      TsignReplay::Origin e;
      e.id = std::strtoull(o.c_str(), nullptr, 16);
      e.highest = highest;
      e.seen = std::strtoull(seen.c_str(), nullptr, 16);
      e.lastMs = ms;
      // Numbers the origins in file order, so later lines rank as more recently used.
      e.lastUse = ++r.uses;
      r.origins.push_back(e);
    }
  }
}

bool WriteLocked(int64_t nowMs) {
  std::string out;
  char buf[160];
  for (auto it = gOwn.begin(); it != gOwn.end();) {
    if (nowMs - it->second > kForgetMs) {
      it = gOwn.erase(it);
      continue;
    }
    std::snprintf(buf, sizeof buf, "own %016" PRIx64 " %" PRId64 "\n", it->first, it->second);
    out += buf;
    ++it;
  }
  for (const auto& [dim, r] : gReplays) {
    for (const TsignReplay::Origin& o : r.origins) {
      // An expired RX origin is left out of the file but stays in gReplays, unlike own origins,
      // which are erased above.
      if (nowMs - o.lastMs > kForgetMs) continue;
      std::snprintf(buf, sizeof buf, " %016" PRIx64 " %" PRIu64 " %016" PRIx64 " %" PRId64 "\n", o.id, o.highest,
                    o.seen, o.lastMs);
      // The loader splits at whitespace, so the DIM name must be a single word.
      out += "rx " + dim + buf;
    }
  }
  std::string err;
  return ReplaceFileAtomically(kFileName, out, err);
}
}  // namespace

TsignReplay LoadSignReplay(const std::string& dim) {
  std::lock_guard<std::mutex> lock(gMu);
  LoadLocked();
  auto it = gReplays.find(dim);
  return it == gReplays.end() ? TsignReplay{} : it->second;
}

bool SaveSignReplay(const std::string& dim, const TsignReplay& replay, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(gMu);
  LoadLocked();
  // Replaces the whole record, so the caller must pass every origin it wants kept.
  gReplays[dim] = replay;
  return WriteLocked(nowMs);
}

void RememberOwnOrigin(uint64_t origin, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(gMu);
  LoadLocked();
  // A known origin keeps its first time and causes no write.
  if (gOwn.count(origin)) return;
  if (gOwn.size() >= kMaxOwnOrigins) {
    auto oldest = gOwn.begin();
    // Linear search for the smallest time, since the map is ordered by origin.
    for (auto it = gOwn.begin(); it != gOwn.end(); ++it) {
      if (it->second < oldest->second) oldest = it;
    }
    gOwn.erase(oldest);
  }
  gOwn[origin] = nowMs;
  WriteLocked(nowMs);
}

bool IsOwnOrigin(uint64_t origin) {
  std::lock_guard<std::mutex> lock(gMu);
  LoadLocked();
  return gOwn.count(origin) != 0;
}

void ResetSignMemoryForTest() {
  std::lock_guard<std::mutex> lock(gMu);
  gLoaded = false;
  gReplays.clear();
  gOwn.clear();
}
