/*
 * Answers the questions a link's TX and RX cycles ask on the way: whether a sender is accepted,
 * whether a message belongs in the log, and how much a TX queue may hold. The log entry builders
 * copy the patterns under the log's mutex, match without it and return the finished text, writing
 * nothing themselves. TxLogEntry asks LogActive first; RxLogEntry does not, so that check rests
 * with its caller.
 */
#include "comm/link_common.h"

// Must come before pcre2.h, which uses it to map the generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <map>
#include <memory>

#include "comm/connection.h"
#include "interp/command.h"
#include "platform/clock.h"
#include "process/main_proc_state.h"

bool MainProcessRunning() { return gProcShared.executorAlive.load(std::memory_order_acquire); }

std::string LastParamValue(const std::vector<std::string>& pars, std::string_view prefix) {
  std::string v;
  // Element 0 is the kind word, so the search starts after it. Later matches overwrite earlier
  // ones: a trailing bare prefix resets the value to empty.
  for (size_t i = 1; i < pars.size(); ++i) {
    if (StartsWithNoCase(pars[i], prefix)) v = pars[i].substr(prefix.size());
  }
  return v;
}

bool SenderAccepted(const std::string& list, const std::string& sender) {
  size_t start = 0;
  for (;;) {
    size_t slash = list.find('/', start);
    std::string entry = list.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (entry == sender || UpperCase(entry) == "ANY") return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

namespace {
struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeFree>;

// Compiled patterns of this thread; a few dozen at most in practice, and
// bounded all the same.
pcre2_code* Compiled(const std::string& pattern) {
  // Kept per thread, so no lock is needed. A pattern that fails to compile is stored as null and
  // is not compiled again for each message.
  thread_local std::map<std::string, CodePtr> cache;
  auto it = cache.find(pattern);
  if (it != cache.end()) return it->second.get();
  // Clearing frees every compiled pattern, so a pointer returned earlier on this thread must not
  // be used after another call.
  if (cache.size() >= 256) cache.clear();
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &err, &off, nullptr);
  return cache.emplace(pattern, CodePtr(code)).first->second.get();
}

std::string Upper(std::string_view s) { return UpperCase(s); }
}  // namespace

bool LogPatternMatches(const std::string& pattern, std::string_view text, bool regExp) {
  // An empty pattern is found in every text here.
  if (!regExp) return Upper(text).find(Upper(pattern)) != std::string::npos;
  pcre2_code* code = Compiled(pattern);
  if (!code) return false;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  if (!md) return false;
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  return rc >= 0;
}

std::string LogStamp() {
  return StampText(gProcShared.utcTime.load(std::memory_order_relaxed) ? NowUtc() : NowLocal());
}

bool LogActive(TrxtxLog& log) {
  if (!MainProcessRunning() || !log.logOn.load() || log.saveIntervalSec.load() <= 0) return false;
  std::lock_guard<std::mutex> lock(log.mu);
  return !log.filePath.empty() && (!log.dataPatterns.empty() || !log.binPatterns.empty());
}

std::string TxLogEntry(TrxtxLog& log, const std::string& msg) {
  if (msg.empty() || !LogActive(log)) return "";
  std::vector<std::string> patterns;
  {
    // Taken only now because LogActive locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(log.mu);
    patterns = log.dataPatterns;
  }
  bool re = log.regExpOn.load();
  std::string hits;
  for (const std::string& p : patterns) {
    if (LogPatternMatches(p, msg, re)) hits += "<" + Upper(p) + ">";
  }
  if (hits.empty()) return "";
  return "\n" + hits + "\n[" + LogStamp() + "] \n" + msg + "\n";
}

std::string RxLogEntry(TrxtxLog& log, const std::string& line, const std::string& dump, bool dumpsMatch) {
  std::vector<std::string> patterns, binPatterns;
  std::vector<int32_t> binPos;
  {
    std::lock_guard<std::mutex> lock(log.mu);
    patterns = log.dataPatterns;
    binPatterns = log.binPatterns;
    binPos = log.binPatternPos;
  }
  bool re = log.regExpOn.load();
  std::string hits;
  for (const std::string& p : patterns) {
    if (LogPatternMatches(p, line, re)) hits += "<" + Upper(p) + ">";
  }
  // Positions pair with patterns by index; when the counts differ, the binary patterns are skipped
  // altogether.
  if (dumpsMatch && binPatterns.size() == binPos.size()) {
    for (size_t i = 0; i < binPatterns.size(); ++i) {
      const std::string& p = binPatterns[i];
      if (re) {
        if (LogPatternMatches(p, dump, true)) hits += "<" + Upper(p) + ">";
        continue;
      }
      std::string up = Upper(dump), pu = Upper(p);
      bool match;
      if (binPos[i] < 0) {
        match = up.find(pu) != std::string::npos;
      } else {
        // Byte n of the dump "[xx-xx-..." begins at character 3n+2 (from 1).
        size_t at = static_cast<size_t>(binPos[i]) * 3 + 1;
        // Position 2 in "[0A-1B-2C" gives offset 7, the "2" of "2C". The bound comes first because
        // compare throws when the offset lies past the end; a pattern cut off by the end does not
        // match.
        match = at <= up.size() && up.compare(at, pu.size(), pu) == 0;
      }
      if (match) hits += "<[" + std::to_string(binPos[i]) + "]" + pu + ">";
    }
  }
  if (hits.empty()) return "";
  std::string e = "\n" + hits + "\n[" + LogStamp() + "] \n" + line;
  e += dumpsMatch ? "\n" + dump + "\n" : std::string("\n(...???...)\n");
  return e;
}

void HandOverEcho(TdimH& dim) {
  dim.backQueue.CutCollecting(1000, "...");
  dim.backQueue.HandOver();
}

bool NetworkKind(const std::string& kind) { return kind == "UDP" || kind == "MQTT" || kind == "SMTP"; }

bool DrainingKind(const std::string& kind) { return kind == "UDP" || kind == "MQTT" || kind == "SMTP"; }

TtxQueueLimits TxQueueLimits(const TdimH& dim, const std::string& kind) {
  // The largest size_t stands for no limit; a configured value of zero or less selects the default
  // instead.
  constexpr size_t kNone = static_cast<size_t>(-1);
  if (!NetworkKind(kind)) return {kTxQueueCapacity, kNone, kNone};
  int64_t m = dim.txQueueMaxMessages.load(std::memory_order_relaxed);
  int64_t b = dim.txQueueMaxBytes.load(std::memory_order_relaxed);
  return {kNone, m > 0 ? static_cast<size_t>(m) : kNetTxQueueMessages, b > 0 ? static_cast<size_t>(b) : kNetTxQueueBytes};
}

void NoteTxQueueRefusals(TdimH& dim) {
  // Reads and zeroes the count in one step, so refusals arriving meanwhile go into the next note.
  int64_t n = dim.txQueueRefused.exchange(0);
  if (n > 0) {
    dim.txProc.outMsg.Append(UtcStampPrefix() + "TX queue full: " + std::to_string(n) + " message(s) dropped\n",
                             kOutMsgKeep);
  }
}
