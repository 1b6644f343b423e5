// DIMSTAT and EMPTYQ.
#include <thread>

#include "dim/dim_commands.h"
#include "dim/dim_echo.h"
#include "dim/dim_text.h"
#include "dim/registry.h"
#include "interp/output.h"
#include "platform/clock.h"
#include "shell/prompt.h"


namespace {
const std::string kDimStatHelp = MakeHelp("DIMSTAT/STAT",
    "DIMSTAT | STAT [FL=e|E|s|S|?] [HELP] NAME.KEY[.S]\n"
    "Returns system data of the DIM NAME. KEY: TYPE, CRT (created), CHG (changed),\n"
    "RXCONN, TXCONN, RXPROC, TXPROC, RXQLEN, TXQLEN, DATALEN. FL=S or .S gives the\n"
    "string form between single quotes (time stamps, ON/OFF, OFF/INIT/RUN/ERR).\n"
    "Result: the value, or -1 when the DIM, the address or the key is not valid.\n"
    "Examples: DIMSTAT TANK.TYPE   STAT BUS.RXCONN.S   STAT FL=S TANK.CHG");
const std::string kEmptyQHelp = MakeHelp("EMPTYQ",
    "EMPTYQ [FL=e|E|?] [HELP] Q=name [TX] [RX]  |  EMPTYQ Q=_PROC_\n"
    "Empties the RX and/or TX queue of the DIM name, or with Q=_PROC_ the command\n"
    "lines waiting for the main background process.\n"
    "Result: 0, 1 after a parameter not valid, 2 after a second Q=.\n"
    "Examples: EMPTYQ Q=BUS TX   EMPTYQ Q=_PROC_");

// Gives null for a status without a word; KeyValue then falls back to the number even in the
// string form.
const char* ProcWord(int32_t s) {
  switch (s) {
    case 0: return "OFF";
    case 1: return "INIT";
    case 2: return "RUN";
    case 3: return "ERR";
    default: return nullptr;
  }
}

// Gives the text of one system key, with str choosing between words or stamps and plain numbers.
// An unknown key gives "-1", the same marker that StatValue uses for a bad address, so callers
// need only one test.
std::string KeyValue(const TdimH& d, const std::string& key, bool str) {
  if (key == "TYPE") return d.dimType;
  if (key == "CRT") return str ? StampText(d.created) : FloatText(d.created);
  if (key == "CHG") {
    // Loaded once into t, so the value that gets formatted is a single reading even if another
    // thread changes the DIM meanwhile.
    double t = d.changed.load();
    return str ? StampText(t) : FloatText(t);
  }
  if (key == "RXCONN" || key == "TXCONN") {
    // Anything other than "ON" counts as off, so the result has just two forms: ON/OFF or 1/0.
    bool on = (key == "RXCONN" ? d.rxConnState : d.txConnState).Equals("ON");
    return str ? (on ? "ON" : "OFF") : (on ? "1" : "0");
  }
  if (key == "RXPROC" || key == "TXPROC") {
    int32_t s = (key == "RXPROC" ? d.rxProc : d.txProc).procStatus.load();
    const char* w = str ? ProcWord(s) : nullptr;
    return w ? w : std::to_string(s);
  }
  if (key == "RXQLEN") return std::to_string(d.rxQueue.ReadySize());
  if (key == "TXQLEN") return std::to_string(d.txQueue.ReadySize());
  if (key == "DATALEN") {
    // Only ZEB DIMs and data DIMs have an element count; the other kinds answer "-1" like an
    // unknown key.
    if (d.kind == dk_zeb || IsDataKind(d.kind)) return std::to_string(DimElementCount(d));
    return "-1";
  }
  return "-1";
}

// Steps 3 to 5 of DIMSTAT: the value, and with `echo` its messages.
std::string StatValue(const std::string& address, bool& str, bool echo, std::string& name, std::string& key) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The loop runs one step past the end so that the last piece is pushed as well. Empty pieces are
  // kept: "TANK." gives "TANK" and "", which has the right number of parts but fails on the key.
  for (size_t i = 0; i <= address.size(); ++i) {
    if (i == address.size() || address[i] == '.') {
      parts.push_back(address.substr(start, i - start));
      start = i + 1;
    }
  }
  // TANK.CHG.S becomes TANK.CHG with str switched on. Since str is a reference, the caller learns
  // of the suffix and quotes its result accordingly. The suffix must be upper case here, so
  // callers convert the address first.
  if (parts.size() == 3 && parts[2] == "S") {
    str = true;
    parts.pop_back();
  }
  if (parts.size() != 2) {
    if (echo) OutLine("...error DIM address format");
    return "-1";
  }
  // Filled before the lookup, so CmdDimStat can show name and key even when the DIM does not
  // exist. After a format error both stay as the caller passed them.
  name = parts[0];
  key = parts[1];
  TdimPtr dim = FindDim(name);
  if (!dim) {
    if (echo) OutLine("...error addressing DIM: " + name + " no exists");
    return "-1";
  }
  return KeyValue(*dim, key, str);
}
}  // namespace

// The silent form of DIMSTAT, used by DimValueText. In the string form a failure is quoted too, so
// callers have to test for '-1' in quotes as well as for the bare -1.
std::string DimStatValue(const std::string& address, bool stringForm) {
  std::string name, key;
  // A copy that StatValue may switch on through ".S"; the quoting below must follow this copy and
  // not stringForm.
  bool str = stringForm;
  std::string v = StatValue(UpperCase(address), str, false, name, key);
  return str ? "'" + v + "'" : v;
}

// DIMSTAT reads its parameters itself: flags up to the address, then stops.
std::string CmdDimStat(const Params& p) {
  Cmd c(p, kDimStatHelp);
  bool str = false;
  bool execute = true;
  std::string address;
  for (size_t i = 1; i < p.size(); ++i) {
    if (StartsWithNoCase(p[i], "FL=")) {
      std::string fl = p[i].substr(3);
      if (fl.find('?') != std::string::npos) return kDimStatHelp;
      // Here case carries the meaning: a small letter switches off, a capital switches on. When
      // both occur in one FL=, the small letter wins because it is tested first.
      if (fl.find('e') != std::string::npos) c.echo = false;
      else if (fl.find('E') != std::string::npos) c.echo = true;
      if (fl.find('s') != std::string::npos) str = false;
      else if (fl.find('S') != std::string::npos) str = true;
      continue;
    }
    std::string up = UpperCase(p[i]);
    if (up == "HELP") {
      execute = false;
      c.Say(kDimStatHelp);
    } else {
      address = up;
    }
    // The first parameter that is not a flag ends the loop, so flags after the address have no
    // effect.
    break;
  }
  if (!execute) return "-1";
  std::string name, key;
  std::string value = StatValue(address, str, c.Echo(), name, key);
  if (c.Echo()) {
    if (str && value == "-1") value = "ERROR";
    OutLine(VisibleControls("..." + name + "." + key + ": " + value));
  }
  return str ? "'" + value + "'" : value;
}

// EMPTYQ reads its parameters itself: a bad one cancels the action.
std::string CmdEmptyQ(const Params& p) {
  Cmd c(p, kEmptyQHelp);
  bool execute = true, tx = false, rx = false;
  std::string queue;
  for (size_t i = 1; i < p.size(); ++i) {
    const std::string& prm = p[i];
    std::string up = UpperCase(prm);
    if (StartsWithNoCase(prm, "FL=")) {
      std::string fl = prm.substr(3);
      if (fl.find('?') != std::string::npos) return kEmptyQHelp;
      if (fl.find('e') != std::string::npos) c.echo = false;
      else if (fl.find('E') != std::string::npos) c.echo = true;
    } else if (up == "HELP") {
      execute = false;
      c.Say(kEmptyQHelp);
    } else if (StartsWithNoCase(prm, "Q=")) {
      // A second Q= is an error only once a name is set; it gives result 2 and cancels the action.
      // The name comes from the upper-cased parameter.
      if (queue.empty()) {
        queue = up.substr(2);
      } else {
        c.result = "2";
        execute = false;
        c.Say(c.word + " err.2: queue \"" + queue + "\" already set.");
      }
    } else if ((up == "TX" || up == "RX") && !queue.empty()) {
      (up == "TX" ? tx : rx) = true;
    } else {
      // TX or RX placed before Q= also ends here, because those words are accepted only after a
      // queue name is known. The loop goes on, so later bad parameters are reported too, but
      // nothing is emptied.
      execute = false;
      c.BadParam(prm, "1");
    }
  }
  if (!execute || queue.empty()) return c.result;
  // Tested before the DIM lookup, so this name always means the background process; TX and RX play
  // no part. Two stores are cleared, the inbox and the prompt queue.
  if (queue == "_PROC_") {
    c.Say("...emptying main background process user command queue...");
    gProcInbox.Clear();
    ClearPromptQueue();
    return c.result;
  }
  TdimPtr dim = FindDim(queue);
  if (!dim) {
    c.Say("...error emptying DIM " + queue + " queue. DIM no exists");
    return c.result;
  }
  // Each direction must be asked for. With neither TX nor RX given, the DIM is found but both
  // queues are left as they are.
  if (rx) {
    c.Say("...emptying DIM " + queue + " RX queue...");
    dim->rxQueue.Clear();
  }
  if (tx) {
    c.Say("...emptying DIM " + queue + " TX queue...");
    dim->txQueue.Clear();
  }
  return c.result;
}
