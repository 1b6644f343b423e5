// LOG: what the RX and TX processes of a DIM write to their log files.
#include <string>
#include <vector>

#include "comm/comm_commands.h"
#include "dim/registry.h"
#include "platform/clock.h"
#include "process/main_proc_state.h"

namespace {
const std::string kLogHelp = MakeHelp("LOG",
    "LOG [FL=e|E|l|L|?] [HELP] DIM=name [options...]\n"
    "Sets the logging of the data received (RX) and sent (TX) by a DIM.\n"
    "Each option exists with the RX and the TX prefix:\n"
    "  RXLOG=ON|OFF        logging on or off\n"
    "  RXREGEXP=ON|OFF     patterns are regular expressions (else plain text)\n"
    "  RXFILE=path         log file\n"
    "  RXMAXSIZE=n         file size limit in KB (n > 0)\n"
    "  RXSAVETIME=n        seconds between appends to the file (0 stops logging)\n"
    "  RXDATA=p1,p2,...    text patterns: a received or sent line matching one is logged\n"
    "  RXBINDATA=[pos>]pattern,...  patterns of the hex dump of received packets,\n"
    "                      starting at byte pos (anywhere without pos)\n"
    "FL=L lists the log settings of the DIM after the changes.\n"
    "Example: LOG DIM=Z RXLOG=ON RXFILE=z.log RXSAVETIME=10 RXDATA=SET,RESET FL=L");

// Accepts an optional sign and decimal digits, at most 10 characters with the sign: "-12" gives
// -12, while "", "+" and "12x" fail. `v` is written only on success, so callers must test the
// result before using it.
bool ParseInt(const std::string& s, long& v) {
  if (s.empty() || s.size() > 10) return false;
  size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (i == s.size()) return false;
  long r = 0;
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9') return false;
    r = r * 10 + (s[j] - '0');
  }
  v = s[0] == '-' ? -r : r;
  return true;
}

// Empty entries are dropped: "SET,,RESET," gives SET and RESET. An empty list gives no entries,
// which is how an option such as RXDATA= with nothing after it clears the patterns.
std::vector<std::string> SplitComma(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = list.find(',', start);
    std::string e = list.substr(start, p == std::string::npos ? std::string::npos : p - start);
    if (!e.empty()) out.push_back(e);
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

struct Option {
  bool rx;
  std::string key;    // option name without the side prefix, upper case
  std::string value;  // as written
};

const char* OnOff(bool b) { return b ? "ON" : "OFF"; }

// Turns a side's logging off and waits until its process has seen it (or is
// not running). Returns the status the process had.
bool PauseLogging(TrxtxProc& proc, TrxtxLog& log) {
  // Read before logOn is cleared, since the process copies logOn into logWasOn at the end of each
  // cycle and the old status would be lost.
  bool was = log.logWasOn.load();
  log.logOn.store(false);
  proc.wake.Signal();  // a side sleeping until its next datagram looks now
  while (log.logWasOn.load() && proc.procStatus.load() == 2) SleepMs(1);
  // When the wait ended because the process is not in state 2, nobody has copied logOn, so the
  // flag may still be true here.
  log.logWasOn.store(false);
  return was;
}

// Applies one option to a side whose logging is paused. LOG= is not stored here but handed back
// through logGiven and logValue, so logging stays off until CmdLog has applied the whole list. A
// value other than ON or OFF leaves the switch as it was.
void Apply(Cmd& c, TrxtxLog& log, const Option& o, bool& logGiven, bool& logValue) {
  const char* side = o.rx ? "RX" : "TX";
  std::string up = UpperCase(o.value);
  if (o.key == "LOG") {
    if (up == "ON" || up == "OFF") {
      logGiven = true;
      logValue = up == "ON";
    }
  } else if (o.key == "REGEXP") {
    if (up == "ON" || up == "OFF") log.regExpOn.store(up == "ON");
  } else if (o.key == "FILE") {
    std::lock_guard<std::mutex> lock(log.mu);
    log.filePath = o.value;
  } else if (o.key == "MAXSIZE") {
    // Text that is no number gets a message, but a number out of range is ignored silently:
    // RXMAXSIZE=0 keeps the old limit.
    long v;
    if (!ParseInt(o.value, v)) {
      c.Say(std::string("Wrong ") + side + " log file max size.");
    } else if (v > 0 && v <= 2147483647L) {
      log.maxSizeKB.store(static_cast<int32_t>(v));
    }
  } else if (o.key == "SAVETIME") {
    long v;
    if (!ParseInt(o.value, v)) {
      c.Say(std::string("Wrong ") + side + " interval save time.");
    } else if (v >= 0 && v <= 2147483647L) {
      // Zero is accepted here, unlike for the size. The last save time moves to the present along
      // with the interval, on the UTC or local clock as utcTime says.
      log.saveIntervalSec.store(static_cast<int32_t>(v));
      log.lastSave.store(gProcShared.utcTime.load() ? NowUtc() : NowLocal());
    }
  } else if (o.key == "DATA") {
    // The new list replaces the old one, so with two DATA options for a side the later wins.
    // Splitting is done before the lock is taken, to hold it only for the move.
    std::vector<std::string> patterns = SplitComma(o.value);
    std::lock_guard<std::mutex> lock(log.mu);
    log.dataPatterns = std::move(patterns);
  } else if (o.key == "BINDATA") {
    // Two parallel lists, filled in pairs so that entry i of one belongs to entry i of the other.
    // "5>0A,FF,1>2>3" gives the patterns 0A and FF with positions 5 and -1; the third entry has
    // two ">" and is skipped.
    std::vector<std::string> patterns;
    std::vector<int32_t> positions;
    for (const std::string& e : SplitComma(o.value)) {
      size_t gt = e.find('>');
      if (gt == std::string::npos) {
        patterns.push_back(e);
        positions.push_back(-1);
        continue;
      }
      if (e.find('>', gt + 1) != std::string::npos) continue;
      long pos;
      // -1 may also be written out, which matches how ListSide prints a pattern without a
      // position. An entry with nothing before the ">" fails in ParseInt and is skipped.
      if (!ParseInt(e.substr(0, gt), pos) || pos < -1 || pos > 100000) continue;
      patterns.push_back(e.substr(gt + 1));
      positions.push_back(static_cast<int32_t>(pos));
    }
    std::lock_guard<std::mutex> lock(log.mu);
    // Both lists change under one lock, so a reader holding it never sees patterns paired with the
    // positions of another command.
    log.binPatterns = std::move(patterns);
    log.binPatternPos = std::move(positions);
  }
}

void ListSide(Cmd& c, const std::string& name, TrxtxLog& log, const char* side) {
  std::string s = side;
  std::vector<std::string> data, bin;
  std::vector<int32_t> pos;
  std::string path;
  {
    // The strings and lists are copied under the lock, and the output is written after it is
    // released.
    std::lock_guard<std::mutex> lock(log.mu);
    data = log.dataPatterns;
    bin = log.binPatterns;
    pos = log.binPatternPos;
    path = log.filePath;
  }
  c.Say("DIM " + name + " " + s + " log parameters");
  // "command" is the setting asked for, "status" the one the process took over at the end of its
  // last cycle; they can differ for a while after a change.
  c.Say(" " + s + " command: " + OnOff(log.logOn.load()));
  c.Say(" " + s + " status: " + OnOff(log.logWasOn.load()));
  c.Say(" " + s + " file: " + path);
  c.Say(" " + s + " file size: " + std::to_string(log.maxSizeKB.load()) + " KB.");
  c.Say(" " + s + " save time: " + std::to_string(log.saveIntervalSec.load()) + " sec.");
  c.Say(" " + s + " last save time: " + StampText(log.lastSave.load()));
  c.Say(" " + s + " regExp: " + OnOff(log.regExpOn.load()));
  std::string line = " " + s + " data: ";
  for (size_t i = 0; i < data.size(); ++i) line += (i ? " " : "") + data[i];
  c.Say(line);
  line = " " + s + " binary data: ";
  for (size_t i = 0; i < bin.size(); ++i) {
    // Guards the read of pos[i] should the position list be the shorter one.
    if (i >= pos.size()) {
      line += "  ..." + s + " binary data index error: " + std::to_string(i);
      break;
    }
    line += (i ? " " : "") + std::to_string(pos[i]) + ">" + bin[i];
  }
  c.Say(line);
}
}  // namespace

std::string CmdLog(const Params& p) {
  Cmd c(p, kLogHelp);
  std::string name;
  std::vector<Option> options;
  // The "=" is part of each key and the match starts right after the side prefix, so "DATA="
  // cannot match inside "RXBINDATA=".
  static const char* const kKeys[] = {"LOG=", "REGEXP=", "FILE=", "MAXSIZE=", "SAVETIME=", "DATA=", "BINDATA="};
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        if (StartsWithNoCase(up, "DIM=")) {
          name = up.substr(4);
          return true;
        }
        if (up.size() > 2 && (up.compare(0, 2, "RX") == 0 || up.compare(0, 2, "TX") == 0)) {
          for (const char* k : kKeys) {
            std::string key = k;
            if (up.compare(2, key.size(), key) == 0) {
              // The key is matched in upper case, but the value is cut from the word as written,
              // so paths and patterns keep their case: "rxfile=z.log" gives key FILE and, from
              // position 2 + 5, the value "z.log".
              options.push_back({up[0] == 'R', key.substr(0, key.size() - 1), prm.substr(2 + key.size())});
              return true;
            }
          }
        }
        return true;  // other words are ignored
      }))
    return c.result;
  if (!c.execute || name.empty()) return "0";
  TdimPtr dim = FindDim(name);
  if (!dim) {
    c.Say("...error reading DIM: " + name + " no exists.");
    return "0";
  }
  // A command that only lists does not interrupt logging.
  if (!options.empty()) {
    // Both sides are paused even when the options name only one; the other gets its former status
    // back below.
    bool rxWas = PauseLogging(dim->rxProc, dim->rxLog);
    bool txWas = PauseLogging(dim->txProc, dim->txLog);
    bool rxGiven = false, txGiven = false, rxOn = false, txOn = false;
    for (const Option& o : options) {
      if (o.rx) {
        Apply(c, dim->rxLog, o, rxGiven, rxOn);
      } else {
        Apply(c, dim->txLog, o, txGiven, txOn);
      }
    }
    // Without a LOG= option the side returns to the status PauseLogging found; with several, the
    // last valid one counts.
    dim->rxLog.logOn.store(rxGiven ? rxOn : rxWas);
    dim->txLog.logOn.store(txGiven ? txOn : txWas);
    // Sides asleep until their next message take the setting now.
    dim->rxProc.wake.Signal();
    dim->txProc.wake.Signal();
    // Gives the processes time to finish a cycle and copy logOn to logWasOn, so that the listing
    // below can show the new status.
    SleepMs(1000);
  }
  if (c.HasLetter('l') || c.HasLetter('L')) {
    ListSide(c, dim->name, dim->rxLog, "RX");
    ListSide(c, dim->name, dim->txLog, "TX");
  }
  return "0";
}
