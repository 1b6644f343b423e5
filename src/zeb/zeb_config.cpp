// ZEBCONFR and ZEBCONFW: reading the configuration of a whole bus into a
// file and writing such a file back. They never touch the bus themselves:
// they run FLAG, PUT, READ and SEND lines through the dispatcher and learn
// the devices' answers from the REPLY field the DIM's RX process keeps.
#include "zeb/zeb_config.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "dim/registry.h"
#include "interp/dispatcher.h"
#include "interp/lists.h"
#include "platform/clock.h"
#include "zeb/zeb_tables.h"

namespace {

// NowUtc counts in days: 0.5 s / 86400 s.
constexpr double kHalfSecond = 5.787037037037037e-6;  // days

// Ties a request to the reply that answers it. The word count covers the whole reply, four leading
// words included, so 5 means one value and 12 means eight.
struct ReplyRow {
  const char* request;
  const char* reply;
  int words;  // negative: at least that many
};
// Requests are in upper case because ZebConfigRequest looks them up that way. A request without a
// row can still be sent, but no reply will match it and it ends in the time-out. GET_OUTMAP takes
// four or more words, so an empty map is accepted.
const ReplyRow kReplyRows[] = {
    {"PUT_INFO", "GET_INFO", 5},
    {"PUT_COMENABLE", "GET_COMENABLE", 12},
    {"PUT_ADMPWD", "GET_ADMPWD", 5},
    {"PUT_IO1PWD", "GET_IO1PWD", 5},
    {"PUT_IO2PWD", "GET_IO2PWD", 5},
    {"PUT_IO3PWD", "GET_IO3PWD", 5},
    {"PUT_INPTIMERS", "GET_INPTIMERS", 10},
    {"PUT_CMDTIMERS", "GET_CMDTIMERS", 20},
    {"PUT_WATCH1PRT", "GET_WATCH1PRT", 6},
    {"PUT_WATCH2PRT", "GET_WATCH2PRT", 6},
    {"PUT_CMD14", "GET_CMD14", 8},
    {"PUT_CMD58", "GET_CMD58", 8},
    {"PUT_WATCHCORR", "GET_WATCHCORR", 5},
    {"PUT_OUTMAP", "GET_OUTMAP", -4},
    {"PUT_OUT1PLSPRT", "GET_OUT1PLSPRT", 5},
    {"PUT_OUT2PLSPRT", "GET_OUT2PLSPRT", 5},
    {"PUT_OUT3PLSPRT", "GET_OUT3PLSPRT", 5},
    {"PUT_OUTLOCK", "GET_OUTLOCK", 5},
    {"PUT_OUT1LOCKPRT", "GET_OUT1LOCKPRT", 5},
    {"PUT_OUT2LOCKPRT", "GET_OUT2LOCKPRT", 5},
    {"PUT_OUT3LOCKPRT", "GET_OUT3LOCKPRT", 5},
    {"PUT_OUT3LNKPRT", "GET_OUT3LNKPRT", 6},
};

// The order here and in kOutputRequests is the order of the lines in the saved file. Each request
// needs its row in kReplyRows.
const char* const kInputRequests[] = {"PUT_INPTIMERS", "PUT_CMDTIMERS", "PUT_WATCH1PRT", "PUT_WATCH2PRT",
                                      "PUT_CMD14",     "PUT_CMD58",     "PUT_WATCHCORR"};
const char* const kOutputRequests[] = {"PUT_OUTMAP",      "PUT_OUT1PLSPRT",  "PUT_OUT2PLSPRT",
                                       "PUT_OUT3PLSPRT",  "PUT_OUTLOCK",     "PUT_OUT1LOCKPRT",
                                       "PUT_OUT2LOCKPRT", "PUT_OUT3LOCKPRT", "PUT_OUT3LNKPRT"};

// Empty parts are kept: "A1,,B2" gives three parts, and an empty string gives one empty part, so
// the result has at least one element. The separator must not be empty, or the loop would never
// advance.
std::vector<std::string> SplitOn(const std::string& s, std::string_view sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

bool IsZebDim(const std::string& name) { return AsZeb(FindDim(name)) != nullptr; }

bool IsDevName(const std::string& node) { return ZebIndex(gZebDevNames, node) >= 0; }

// For commands whose result is a status. READ lines return the value itself and are checked
// against "_ERR_" instead.
bool Ok(const std::string& line) { return Dispatch(line, true) == "0"; }

// Waits until the DIM's TX process has taken every queued message. The TX
// process sends one message per cycle (100 ms by default on a ZEB DIM), so
// after a burst of SENDs a request queued behind them would leave long after
// its reply window began. Returns at once when nothing will drain the queue
// (no such DIM, side not connected, process not running); gives up when no
// message has left for two seconds plus a cycle.
void WaitTxDrained(const std::string& dimName) {
  TdimPtr dim = FindDim(dimName);
  if (!dim) return;
  // The largest possible value, so the first count of a filled queue is taken as progress and sets
  // the real deadline.
  size_t last = static_cast<size_t>(-1);
  auto giveUp = std::chrono::steady_clock::now();
  for (;;) {
    // Checked in each round, so the wait also ends when the side disconnects or the process stops
    // half way.
    if (!dim->txConnState.Equals("ON") || dim->txProc.procStatus.load() != 2) return;
    size_t waiting = dim->txQueue.CollectingSize() + dim->txQueue.ReadySize();
    if (waiting == 0) return;
    auto now = std::chrono::steady_clock::now();
    // `last` is the lowest count seen. Only a count below it moves the deadline, so messages added
    // by other senders do not pass for progress. With a cycle of 100 ms the limit is 2.1 s after
    // the last fall.
    if (waiting < last) {
      last = waiting;
      giveUp = now + std::chrono::milliseconds(2000 + dim->txProc.sleepMs.load());
    } else if (now > giveUp) {
      // The caller is not told that messages are still queued; it simply goes on.
      return;
    }
    SleepMs(1);
  }
}

// "enterconfmode" or "exitconfmode" to every device of the bus, each with
// its stored administrator password.
void ConfModeAll(const Cmd& c, const std::string& dim, const char* word) {
  c.Say(std::string("...sending \"") + word + "\" command to " + dim + " devices ");
  // Goes through all device nodes, also when DEV= names only a few. An error at one node is shown
  // and the next node is tried.
  for (std::string_view node : gZebDevNames) {
    std::string n(node);
    std::string pwd = Dispatch("read fl=e " + dim + "." + n + ".admpwd>S", true);
    if (pwd == "_ERR_") {
      c.Say("...error reading " + dim + "." + n + " password");
    } else if (!Ok("send fl=e " + dim + " nophase purge " + word + " " + n + " " + pwd)) {
      c.Say(std::string("...error sending \"") + word + "\" command to device " + dim + "." + n);
    }
  }
}

// The end actions X, P and 0. With `stopAfterFailedP` a failing P skips 0.
void EndActions(const Cmd& c, const std::string& dim, bool x, bool p, bool zero, bool stopAfterFailedP) {
  // The order is fixed: the exit commands go out while the interface is still at node D8, and
  // setzebnode_0 is the last step.
  if (x) ConfModeAll(c, dim, "exitconfmode");
  if (p) {
    c.Say("...setting \"phase\" mode for DIM " + dim);
    // ZEBCONFR passes true, so a failed P leaves its interface at D8; ZEBCONFW passes false and
    // goes on to 0.
    if (!Ok("put fl=e " + dim + ".PHASE 1") && stopAfterFailedP) return;
  }
  if (zero) {
    c.Say("...sending \"setzebnode_0\" command to DIM " + dim);
    if (!Ok("send fl=e " + dim + " nophase purge setzebnode_0"))
      c.Say("...error sending \"setzebnode_0\" command to DIM " + dim);
  }
}

void SayBlock(const Cmd& c, const std::string& text) {
  for (const std::string& line : SplitLineBreaks(text)) c.Say(line);
}

const std::string kConfRHelp = MakeHelp("ZEBCONFR",
    "ZEBCONFR DIM=zebdim [FILE=path|FILE=_] [DEV=A1,B2,...] [FL=e|E|V|v|X|x|0|P|p|?] [HELP]\n"
    "Reads the configuration of the devices of a ZEB bus and saves it as a text\n"
    "file that ZEBCONFW can write back. FILE=_ names the file\n"
    "ZEBCONF_<dim>_<UTC stamp>.cvconf in the current directory; without FILE= the\n"
    "blocks are only shown (with V). DEV= limits the devices read (default all).\n"
    "The bus interface is set to node D8 (silent) and phased sending is turned off;\n"
    "every device is put in configuration mode with its stored ADMPWD.\n"
    "Flags: V shows every block, X exits configuration mode at the end, P turns\n"
    "phased sending on at the end, 0 sets the interface back to node D0.\n"
    "Each device is announced with its place (\"3 of 14\"); a device that does not\n"
    "answer takes about 3 s. A total closes the run.\n"
    "Stop other senders to the DIM (the process program) while it runs: their\n"
    "replies disturb the matching. Result 0 when a file was written.\n"
    "Example: ZEBCONFR DIM=BUS FILE=_ DEV=A1,B1 FL=VX0");

const std::string kConfWHelp = MakeHelp("ZEBCONFW",
    "ZEBCONFW FILE=path|RAM=base64 [LIST] [FL=e|E|V|v|X|x|0|P|p|C|c|?] [HELP]\n"
    "Writes a configuration file made by ZEBCONFR back to the devices: every\n"
    "\\\\\\KEY= value line under a \\\\\\ZEB= dim.node line becomes a WRITE_KEY command\n"
    "(INFO is skipped). LIST only shows the lines. Flags: V shows every line and\n"
    "command, C reads every value back and reports differences, X, P and 0 as in\n"
    "ZEBCONFR for every DIM configured. Stop other senders to the DIM while it\n"
    "runs. Result 1 (0 after LIST).\n"
    "Example: ZEBCONFW FILE=ZEBCONF_BUS_2026.01.05.10.00.00.000.cvconf FL=CX0");

}  // namespace

// Sends one PUT_ request and returns a finished file line, with line break, on success and failure
// alike. On failure a text starting with ERROR stands in place of the value, which is how callers
// can tell. The call blocks until the reply has come or the time is up.
std::string ZebConfigRequest(const std::string& dim, const std::string& node, const std::string& request) {
  std::string req = UpperCase(request);
  // Drops the four characters of "PUT_": put_cmd14 gives CMD14. The request may come in either
  // case, since only the upper-case copy is compared.
  std::string key = req.size() > 4 ? req.substr(4) : std::string();
  std::string head = "\\\\\\" + key + "= ";
  // The request goes out only after everything queued before it, and the
  // half-second reply window opens when it has left the queue: measured
  // from the SEND, a queue draining at the DIM's TX cycle would eat it.
  WaitTxDrained(dim);
  // Empties REPLY first. The answer to an earlier identical request would otherwise match at once
  // and be taken for the new one.
  if (!Ok("put fl=e " + dim + ".reply 0")) return head + "ERROR_INIT_REPLY\n";
  if (!Ok("send fl=e " + dim + " " + request + " " + node)) return head + "ERROR_SEND\n";
  // Second wait: now for the request itself to leave, so that the half second starts with the
  // device's chance to answer.
  WaitTxDrained(dim);
  double start = NowUtc();
  const ReplyRow* row = nullptr;
  for (const ReplyRow& r : kReplyRows) {
    if (req == r.request) row = &r;
  }
  const std::string upNode = UpperCase(node);
  for (;;) {
    std::string r = Dispatch("read fl=e " + dim + ".reply>S", true);
    if (r == "_ERR_") return head + "ERROR_REPLY_READ\n";
    // Tested before the match, so a reply first seen after the half second counts as a time-out.
    // The last content of REPLY is put in brackets to show what was there instead.
    if (NowUtc() - start > kHalfSecond) return head + "ERROR_REPLY_TOMEOUT [" + r + "]\n";
    std::vector<std::string> w = SplitOn(r, "___");
    // Node, keyword and word count must all fit, because REPLY may hold another device's answer or
    // a different reply of this one. In that case the loop reads on until the time is up.
    if (row && w.size() >= 4 && w[1] == upNode && w[2] == row->reply &&
        (row->words < 0 ? static_cast<int>(w.size()) >= -row->words : static_cast<int>(w.size()) == row->words)) {
      std::string value;
      // The values start at word 4 and are joined by single spaces. A reply of just four words
      // gives an empty value.
      for (size_t i = 4; i < w.size(); ++i) value += (i > 4 ? " " : "") + w[i];
      return head + value + "\n";
    }
    // The RX process updates REPLY every few milliseconds; a short sleep
    // keeps this loop from taking a whole core while it waits.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Replies of input and output devices share codes (COMENABLE's names,
// WATCHCORR and OUT1PLSPRT), so the decoder reads them by the device kind
// it learned from the device's INFO reply. A check of written settings in a
// session that has not heard from the device yet asks it first.
static void LearnDeviceKind(const std::string& dim, const std::string& node) {
  // The field holds one of the three types once the kind is known; then no request is sent, and no
  // half second is at stake.
  std::string io = Dispatch("read fl=e " + dim + ".RX." + node + ".IO", true);
  if (io == std::to_string(zt_input) || io == std::to_string(zt_output) || io == std::to_string(zt_io)) return;
  // The returned line is not needed. What counts is that the call waits for the INFO reply, from
  // which the kind is learned.
  ZebConfigRequest(dim, node, "put_info");
}

// Returns true when INFO shows an input or output device; single values that failed do not change
// that and stand in the text as ERROR lines. With a bad DIM or node name `text` stays empty, but
// with an unknown kind it holds a partial block, so callers must go by the result.
bool ZebReadDeviceConfig(const std::string& dimName, const std::string& nodeName, std::string& text) {
  text.clear();
  std::string dim = UpperCase(dimName), node = UpperCase(nodeName);
  if (!IsZebDim(dim) || !IsDevName(node)) return false;
  text = "\\\\\\ZEB= " + dim + "." + node + "\n";
  // INFO goes first, since its answer decides which requests follow.
  std::string info = ZebConfigRequest(dim, node, "put_info");
  char kind = 0;
  if (info.size() > 24 && info.starts_with("\\\\\\INFO= Corvantix.CV.D")) kind = info[23];
  text += info;
  // Sent whatever the kind. A silent device costs INFO plus these five, 6 * 0.5 s = 3 s, and is
  // then left without the longer lists.
  for (const char* r : {"put_comenable", "put_admpwd", "put_io1pwd", "put_io2pwd", "put_io3pwd"})
    text += ZebConfigRequest(dim, node, r);
  bool ok = true;
  if (kind == 'I') {
    for (const char* r : kInputRequests) text += ZebConfigRequest(dim, node, r);
  } else if (kind == 'O') {
    for (const char* r : kOutputRequests) text += ZebConfigRequest(dim, node, r);
  } else {
    ok = false;
  }
  // ZEBCONFW forgets the current device at the END line, so nothing after it can be written to
  // this device by mistake.
  text += "\\\\\\END\n\n";
  return ok;
}

// Quiets the bus, puts the devices in configuration mode, reads them one by one, saves the text
// and runs the end actions. The result is "0" only when the file was written.
std::string CmdZebConfR(const Params& p) {
  Cmd c(p, kConfRHelp);
  std::string dim, file, dev;
  bool haveDim = false, haveFile = false;
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        // DIM and DEV take the upper-case copy, FILE the text as typed, because file names can
        // depend on case.
        if (up.starts_with("DIM=")) dim = up.substr(4), haveDim = true;
        else if (up.starts_with("FILE=")) file = prm.substr(5), haveFile = true;
        else if (up.starts_with("DEV=")) dev = up.substr(4);
        else return false;
        return true;
      }))
    return c.result;
  if (!c.execute || !haveDim) return "1";
  const bool verbose = c.Letter('V', 'v', false), x = c.Letter('X', 'x', false), ph = c.Letter('P', 'p', false),
             zero = c.HasLetter('0');
  if (!IsZebDim(dim)) {
    c.Say("...error reading DIM: " + dim + " no exists or not ZEB type");
    return "1";
  }
  std::vector<std::string> nodes;
  if (dev.empty()) {
    for (std::string_view n : gZebDevNames) nodes.emplace_back(n);
  } else {
    nodes = SplitOn(dev, ",");
  }
  // From here to ConfModeAll the order counts: a failing step returns before any device is put in
  // configuration mode, and so without end actions.
  if (!Ok("flag fl=e binecho_off")) {
    c.Say("...error turning off \"BINECHO\" flag");
    return "1";
  }
  if (!Ok("put fl=e " + dim + ".PHASE 0")) {
    c.Say("...error turning off \"PHASE\" mode");
    return "1";
  }
  if (!Ok("send fl=e " + dim + " nophase purge setzebnode_8")) {
    c.Say("...error sending \"SETZEBNODE_8\"");
    return "1";
  }
  ConfModeAll(c, dim, "enterconfmode");
  SleepMs(10);
  std::string all;
  // A device that does not answer costs several half-second time-outs, so
  // a whole bus takes a while: each device is announced with its place in
  // the list, and a total closes the run.
  size_t total = 0, done = 0, read = 0;
  // Empty names, as in DEV=A1,,B2, are left out here and in the loop below, so the places shown
  // run up to the total.
  for (const std::string& node : nodes) total += node.empty() ? 0 : 1;
  auto startTime = std::chrono::steady_clock::now();
  for (const std::string& node : nodes) {
    if (node.empty()) continue;
    ++done;
    c.Say("...reading device " + dim + "." + node + " (" + std::to_string(done) + " of " + std::to_string(total) +
          ") ...");
    std::string block;
    // The text of a device that failed is dropped and does not reach the file.
    if (ZebReadDeviceConfig(dim, node, block)) {
      all += block;
      ++read;
      c.Say("...configuration data read from device " + dim + "." + node);
      if (verbose) SayBlock(c, block);
    } else {
      c.Say("...error reading configuration data from device " + dim + "." + node);
    }
  }
  if (total > 0) {
    long secs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startTime).count());
    c.Say("...devices read: " + std::to_string(read) + " of " + std::to_string(total) + ", " +
          std::to_string(total - read) + " not read, " + std::to_string(secs) + " s");
  }
  std::string result = "1";
  if (!all.empty() && haveFile) {
    std::string path = file == "_" ? "./ZEBCONF_" + dim + "_" + StampText(NowUtc()) + ".cvconf" : file;
    c.Say("");
    c.Say("...saving configuration file " + path);
    // Binary mode keeps the line breaks as they are on every platform, and an existing file is
    // replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << all;
    // Closed before the test because buffered data may only be written now; a full disk can show
    // up as late as this.
    out.close();
    if (out) result = "0";
    else c.Say("...error saving configuration file " + path);
  }
  // Runs whether or not the file was saved, so the bus is brought back in both cases.
  EndActions(c, dim, x, ph, zero, true);
  return result;
}

// Works through the file with a current DIM and node set by the ZEB= lines. Clearing either one is
// how errors are handled: the value lines that follow are passed over until another ZEB= line sets
// them. Write errors appear in the closing report, not in the result.
std::string CmdZebConfW(const Params& p) {
  Cmd c(p, kConfWHelp);
  std::string source;
  bool list = false;
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        if (up.starts_with("FILE=") || up.starts_with("RAM=")) {
          // The first source given wins. It keeps its case, which base64 data needs.
          if (source.empty()) source = prm;
        } else if (up == "LIST") {
          list = true;
        } else {
          return false;
        }
        return true;
      }))
    return c.result;
  if (!c.execute || source.empty() || c.result != "0") return "1";
  const bool verbose = c.Letter('V', 'v', false), x = c.Letter('X', 'x', false), ph = c.Letter('P', 'p', false),
             zero = c.HasLetter('0'), check = c.Letter('C', 'c', false);
  if (StartsWithNoCase(source, "RAM=")) c.Say("...loading configuration RAM data ...");
  else c.Say("...loading configuration file " + CurrentDirJoin(source.substr(5)) + " ...");
  std::string text = LoadList(source, true);
  if (text.empty()) {
    c.Say("...load error.");
    return "1";
  }
  c.Say("...loaded.");
  std::vector<std::string> lines = SplitLineBreaks(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (list) {
    for (size_t i = 0; i < lines.size(); ++i)
      c.Say("configuration cmd line " + std::to_string(i) + ": " + CompactSpaces(lines[i]));
    c.Say("");
    return "0";
  }
  std::vector<std::string> configured, errors;
  if (!Ok("flag fl=e binecho_off")) {
    c.Say("...error turning off \"BINECHO\" flag");
    lines.resize(1);
  }
  std::string curDim, curNode, lastDim;
  for (size_t i = 1; i < lines.size(); ++i) {
    // Blank lines, single characters and lines starting with '>' are passed over.
    if (lines[i].size() < 2 || lines[i][0] == '>') continue;
    std::string line = UpperCase(CompactSpaces(lines[i]));
    if (verbose) c.Say(std::to_string(i) + "> " + line + " ...");
    // Only lines with exactly one '=' count as settings, so a value containing another '=' matches
    // no branch below. Both sides are trimmed next: "CMD14= x" gives CMD14 and X.
    std::vector<std::string> parts = SplitOn(line, "=");
    for (std::string& part : parts) part = CompactSpaces(part);
    if (parts.size() == 1 && parts[0] == "END") {
      curDim.clear();
      curNode.clear();
    } else if (parts.size() == 2 && parts[0] == "ZEB") {
      std::vector<std::string> pieces = SplitOn(parts[1], ".");
      if (pieces.size() != 2) continue;
      curDim = pieces[0];
      curNode = pieces[1];
      if (!IsZebDim(curDim)) {
        c.Say("...error reading DIM: " + curDim + " no exists or not ZEB type");
        curDim.clear();
        curNode.clear();
        continue;
      }
      // A copy, because a failed setup clears curDim and the message about a wrong node further
      // down still needs the name.
      const std::string dim = curDim;
      // The setup is done when the DIM differs from that of the block before, so several devices
      // of one bus in a row share a single setup.
      if (dim != lastDim) {
        lastDim = dim;
        configured.push_back(dim);
        if (!Ok("put fl=e " + dim + ".PHASE 0")) {
          c.Say("...error turning off \"PHASE\" mode for DIM " + dim);
          curDim.clear();
        } else if (!Ok("send fl=e " + dim + " nophase purge setzebnode_8")) {
          c.Say("...error sending \"SETZEBNODE_8\" to DIM " + dim);
          curDim.clear();
        } else {
          ConfModeAll(c, dim, "enterconfmode");
        }
        SleepMs(10);
      }
      if (!IsDevName(curNode)) {
        c.Say("...error wrong node: " + dim + "." + curNode);
        curNode.clear();
      } else if (check && !curDim.empty()) {
        // Only needed with C: the replies read back cannot be decoded properly before the device's
        // kind is known.
        LearnDeviceKind(curDim, curNode);
      }
    } else if (parts.size() == 2 && !curDim.empty() && !curNode.empty()) {
      const std::string& key = parts[0];
      const std::string& value = parts[1];
      if (key == "INFO") continue;
      std::string cmd = "SEND FL=e " + curDim + " NOPHASE PURGE WRITE_" + key + " " + curNode + " " + value;
      // A password is sent twice, the form in which WRITE_ takes it.
      if (key == "ADMPWD" || key == "IO1PWD" || key == "IO2PWD" || key == "IO3PWD") cmd += " " + value;
      if (verbose) c.Say(" ...sending " + cmd);
      WaitTxDrained(curDim);  // a long file must not overflow the TX queue
      Dispatch(cmd, !c.Echo());
      SleepMs(10);
      if (check) {
        // Waits for the write to leave the queue before asking, so the value read back is the one
        // after the write.
        std::string r = ZebConfigRequest(curDim, curNode, "PUT_" + key);
        std::vector<std::string> rp = SplitOn(r, "=");
        // The returned line normally holds one '=', so two parts mean key and value. An '=' inside
        // the reply gives more parts and is reported as an error with the whole line.
        if (rp.size() == 2) {
          std::string got = UpperCase(CompactSpaces(rp[1]));
          // Both sides are in upper case with spaces compacted, so case and spacing do not count
          // as differences. The ERROR test stands on its own because a saved file can itself hold
          // ERROR lines, and the same text on both sides must not pass as OK.
          if (got != value || got.starts_with("ERROR")) {
            c.Say("...write ERROR: " + got);
            errors.push_back(curDim + "." + curNode + "." + key + ":" + got);
          } else {
            c.Say("...write OK");
          }
        } else {
          c.Say("...write ERROR: " + r);
          errors.push_back(curDim + "." + curNode + "." + key);
        }
        SleepMs(10);
      }
    }
  }
  c.Say("");
  if (configured.empty()) {
    c.Say("...no DIMS configured");
  } else {
    c.Say("...configured DIMS:");
    for (const std::string& d : configured) c.Say(" > " + d);
  }
  c.Say("");
  if (errors.empty()) {
    c.Say("...no configuration errors");
  } else {
    c.Say("...configuration errors:");
    for (const std::string& e : errors) c.Say(" > " + e);
  }
  // Only after the whole file, since the devices must stay in configuration mode until their last
  // value is written.
  for (const std::string& d : configured) EndActions(c, d, x, ph, zero, false);
  return "1";
}
