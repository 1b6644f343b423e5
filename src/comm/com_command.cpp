// COM: stores a DIM's connection parameters, connects and disconnects its
// sides, sets the process options and starts and stops its TX and RX
// processes.
#include <chrono>
#include <string>
#include <vector>

#include "comm/comm_commands.h"
#include "comm/connection.h"
#include "comm/link_state.h"
#include "comm/processes.h"
#include "dim/registry.h"
#include "interp/dispatcher.h"
#include "interp/output.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include "shell/line_editor.h"

namespace {
const std::string kComHelp = MakeHelp("COM",
    "COM [FL=e|E|?] [HELP] DIM=name|_ALL_ [options...] [RX rx-parameters...]\n"
    "    [TX tx-parameters...]\n"
    "Sets the connection of a DIM and controls its RX and TX processes.\n"
    "Options:\n"
    "  CLROUTMSGRX, CLROUTMSGTX, CLROUTMSG  empty the RX, TX, both outgoing messages\n"
    "  RXMS=n, TXMS=n, MS=n   process sleep time in milliseconds (0..1000)\n"
    "  ON, RXON, TXON         start both, the RX, the TX process\n"
    "  OFF, RXOFF, TXOFF      stop both, the RX, the TX process\n"
    "  CONN, RXCONN, TXCONN   connect both, the RX, the TX side\n"
    "  DISC, RXDISC, TXDISC   disconnect both, the RX, the TX side\n"
    "  RECONN, RXRECONN, TXRECONN  reconnect automatically after a failure\n"
    "  LINKMSG=OFF|ON, RXLINKMSG=, TXLINKMSG=  hide or show the side's link state\n"
    "                         lines at the console (connected, lost, refused, ...;\n"
    "                         shown by default, each change once)\n"
    "  TXQ=n[,MB]             TX queue limit of a UDP, MQTT or SMTP side: n messages\n"
    "                         (default 100000) and MB megabytes (default 64); 0: default\n"
    "The first RX or TX word ends the options: the words after RX form the RX\n"
    "parameters, the words after TX the TX parameters. The first parameter is the\n"
    "connection kind (see INFO COM):\n"
    "  ZEB232|ZEBUSB device speed        ZEBUDP senders|address port [bindaddress]\n"
    "  RKU232|RKUUSB device speed (TX)   RKUUDP, UDP  as ZEBUDP\n"
    "  FILE FILE=path                    SMTP (TX), IMAP, POP3 (RX) e-mail options\n"
    "  AT232 device speed bits-parity-stop[-SW|-HW]   ATSMS|SMS modemdim\n"
    "  MQTT SERVER=host PORT=n TOPIC=... broker options (INFO COM:MQTT); TX:\n"
    "       MIRROR=dims DISCOVERY=Y HA=NAME:component[:unit[:class]],...\n"
    "       (Home Assistant)\n"
    "  _SHARE_  use the connection of the other side\n"
    "E-mail options: SERVER=host PORT=n USER=name PWD=password|_ASK_ FROM=address\n"
    "  TO=a/b (TX) SUBJ=subject EVERY=seconds TLS_SSL=Y STARTTLS=Y CLEAN=Y (RX)\n"
    "  ENC=_B64|_CRYP _ZIP=Y (TX) CAFILE=path: CA certificates of a private server\n"
    "  (certificates are always verified).\n"
    "Payload options: ENC=B64|CRYP KEY=key KMOD=mode ZIP=Y. KEY=_ASK_, KMOD=_ASK_\n"
    "and PWD=_ASK_ ask for the value at the keyboard; secrets are never shown.\n"
    "Parameters can be changed only while the side is disconnected.\n"
    "Sending: UDP and MQTT sides send every queued message as soon as they can, and\n"
    "SMTP takes everything queued (up to 100 mails) into its next batch. FILE hands\n"
    "over one mailbox file at a time. Device kinds (ZEB232, ZEBUDP, RKU232, RKUUDP,\n"
    "AT232, ATSMS) send one message per TX cycle (TXMS=), the pause their bus needs,\n"
    "and SEND holds at most 100 waiting messages for them and for FILE. A full queue\n"
    "refuses SEND, said once per burst; the count goes to the TX outgoing messages.\n"
    "Example: COM DIM=D1 CONN ON RX UDP ANY 5000 TX UDP 127.0.0.1 5001");

struct ComRequest {
  std::string dimName;
  bool clrRx = false, clrTx = false;
  int rxMs = -1, txMs = -1;
  bool rxOn = false, txOn = false, rxOff = false, txOff = false;
  bool rxConn = false, txConn = false, rxDisc = false, txDisc = false;
  bool rxReconn = false, txReconn = false;
  bool haveRx = false, haveTx = false;
  int64_t txqMessages = -1, txqBytes = -1;  // TXQ=: -1 not given
  std::vector<std::string> rxList, txList;
  int rxQuiet = -1, txQuiet = -1;  // LINKMSG=: 1 off (quiet), 0 on, -1 not given
};

bool IsSecretWord(const std::string& w) {
  return StartsWithNoCase(w, "KEY=") || StartsWithNoCase(w, "KMOD=") || StartsWithNoCase(w, "PWD=");
}

std::string Shown(const std::vector<std::string>& list) {
  std::string r;
  for (const std::string& w : list) {
    if (IsSecretWord(w)) continue;
    if (!r.empty()) r += ' ';
    r += w;
  }
  return r;
}

// Replaces every KEY=_ASK_, KMOD=_ASK_ and PWD=_ASK_ of `list` by the value
// typed at the keyboard (without echo). The prompts are shown whatever the
// echo flags say.
void AskSecrets(std::vector<std::string>& list, const std::string& dimName, const char* side) {
  for (std::string& w : list) {
    std::string up = UpperCase(w);
    const char* key = nullptr;
    if (up == "KEY=_ASK_") key = "KEY";
    else if (up == "KMOD=_ASK_") key = "KMOD";
    else if (up == "PWD=_ASK_") key = "PWD";
    if (!key) continue;
    OutText("...insert " + dimName + " " + side + " " + key + ": ");
    std::string secret = ReadSecretLine();
    w = std::string(key) + "=" + secret;
    OutLine("");
  }
}

bool ParseSleep(const std::string& v, int& out, bool& notNumber) {
  notNumber = false;
  if (v.empty() || v.size() > 9) {
    notNumber = true;
    return false;
  }
  size_t i = v[0] == '-' || v[0] == '+' ? 1 : 0;
  if (i == v.size()) {
    notNumber = true;
    return false;
  }
  long n = 0;
  for (size_t j = i; j < v.size(); ++j) {
    if (v[j] < '0' || v[j] > '9') {
      notNumber = true;
      return false;
    }
    n = n * 10 + (v[j] - '0');
  }
  if (v[0] == '-') n = -n;
  if (n < 0 || n > 1000) return false;
  out = static_cast<int>(n);
  return true;
}

// TXQ=n[,MB]: whole numbers, 0 for the default; false when not that.
bool ParseTxQueue(const std::string& v, int64_t& messages, int64_t& bytes) {
  auto whole = [](const std::string& t, int64_t max, int64_t& out) {
    if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoll(t);
    return out <= max;
  };
  size_t comma = v.find(',');
  int64_t mb = 0;
  if (!whole(v.substr(0, comma), 1000000000, messages)) return false;
  if (comma != std::string::npos && !whole(v.substr(comma + 1), 1 << 20, mb)) return false;
  bytes = mb << 20;
  return true;
}

void StopProcess(TrxtxProc& proc) {
  // Blocks until the thread has run its last cycle and published 0.
  while (proc.procStatus.load() != 0) {
    proc.runState.store(0);
    proc.wake.Signal();  // a thread waiting for work or input wakes at once
    SleepMs(1);
  }
}

// Waits until a process started by this command has finished its first
// cycle (procStatus leaves the "started" value 1), so a SEND on the next
// line finds it running. Bounded: the first cycle sleeps at most one second
// and only initialises, so five seconds cover a loaded machine, and a
// process that is slow to start does not hang the console.
void WaitFirstCycle(const TrxtxProc& proc) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (proc.procStatus.load() == 1 && std::chrono::steady_clock::now() < end) SleepMs(1);
}

// The TX and RX stops the request asks for, of processes still running.
void StopAsked(Cmd& c, const ComRequest& r, const TdimPtr& dim) {
  if (r.txOff && !r.txOn && dim->txProc.procStatus.load() != 0) {
    c.Say("...stopping TX process for DIM " + dim->name);
    StopProcess(dim->txProc);
  }
  if (r.rxOff && !r.rxOn && dim->rxProc.procStatus.load() != 0) {
    c.Say("...stopping RX process for DIM " + dim->name);
    StopProcess(dim->rxProc);
  }
}

void ApplyToDim(Cmd& c, ComRequest& r, const TdimPtr& dim, bool& asked) {
  const std::string& name = dim->name;
  c.Say("...setting DIM " + name + " comm. parameters");
  if (r.clrRx) {
    c.Say("...clearing DIM " + name + " RX outgoing messages");
    dim->rxProc.outMsg.Clear();
  }
  if (r.clrTx) {
    c.Say("...clearing DIM " + name + " TX outgoing messages");
    dim->txProc.outMsg.Clear();
  }
  if (r.haveRx) {
    if (!asked) AskSecrets(r.rxList, name, "RX");
    c.Say("...RX: " + Shown(r.rxList));
    if (!dim->rxConnState.Equals("ON")) {
      dim->rxConnState.Set("OFF");
      dim->rxConnPars.Set(r.rxList);
    } else {
      c.Say("...error setting RX parameters");
    }
  }
  if (r.haveTx) {
    if (!asked) AskSecrets(r.txList, name, "TX");
    c.Say("...TX: " + Shown(r.txList));
    if (!dim->txConnState.Equals("ON")) {
      dim->txConnState.Set("OFF");
      dim->txConnPars.Set(r.txList);
    } else {
      c.Say("...error setting TX parameters");
    }
  }
  // The lists were changed in place: later DIMs of _ALL_ get the same values.
  asked = true;
  if (r.rxConn || r.txConn) {
    bool rxAsked = r.rxConn && !r.rxDisc, txAsked = r.txConn && !r.txDisc;
    // A side connected afresh reports its states afresh.
    if (rxAsked && !dim->rxConnState.Equals("ON")) ResetLinkState(name, true);
    if (txAsked && !dim->txConnState.Equals("ON")) ResetLinkState(name, false);
    std::string failure;
    bool ok = ConnectDim(dim, rxAsked, txAsked, &failure);
    c.Say(ok ? "...DIM " + name + " connected" : "...error connecting DIM " + name);
    if (!failure.empty()) c.Say("..." + failure);
  }
  if (r.rxDisc || r.txDisc) {
    // A running process keeps its side connected: stops asked on the same
    // line come first, so OFF DISC ends both.
    StopAsked(c, r, dim);
    bool ok = DisconnectDim(dim, r.rxDisc && !r.rxConn, r.txDisc && !r.txConn);
    c.Say(ok ? "...DIM " + name + " disconnected" : "...error disconnecting DIM " + name);
  }
  if (r.txReconn) {
    c.Say("...setting TX process auto reconnect");
    dim->txProc.autoReconnect.store(1);
  }
  if (r.rxReconn) {
    c.Say("...setting RX process auto reconnect");
    dim->rxProc.autoReconnect.store(1);
  }
  if (r.rxQuiet >= 0) {
    c.Say(std::string("...setting DIM ") + name + " RX link messages " + (r.rxQuiet ? "off" : "on"));
    SetLinkQuiet(name, true, r.rxQuiet == 1);
  }
  if (r.txQuiet >= 0) {
    c.Say(std::string("...setting DIM ") + name + " TX link messages " + (r.txQuiet ? "off" : "on"));
    SetLinkQuiet(name, false, r.txQuiet == 1);
  }
  if (r.txqMessages >= 0) {
    c.Say("...setting TX queue size");
    dim->txQueueMaxMessages.store(r.txqMessages);
    dim->txQueueMaxBytes.store(r.txqBytes);
  }
  if (r.txMs >= 0) {
    c.Say("...setting TX process sleep time");
    dim->txProc.sleepMs.store(r.txMs);
  }
  if (r.rxMs >= 0) {
    c.Say("...setting RX process sleep time");
    dim->rxProc.sleepMs.store(r.rxMs);
  }
  bool startedTx = false, startedRx = false;
  if (r.txOn && !r.txOff && dim->txProc.procStatus.load() == 0) {
    c.Say("...starting TX process for DIM " + name);
    dim->txProc.runState.store(1);
    StartTxProcess(dim);
    startedTx = true;
  }
  if (r.rxOn && !r.rxOff && dim->rxProc.procStatus.load() == 0) {
    c.Say("...starting RX process for DIM " + name);
    dim->rxProc.runState.store(1);
    StartRxProcess(dim);
    startedRx = true;
  }
  // A process just started reports its state at the end of its first
  // cycle; until then SEND would call it not running. Wait for that, but
  // never longer than a few cycles (a cycle sleeps at most one second).
  if (startedTx) WaitFirstCycle(dim->txProc);
  if (startedRx) WaitFirstCycle(dim->rxProc);
  StopAsked(c, r, dim);
}
}  // namespace

std::string CmdCom(const Params& p) {
  // Options end at the first RX or TX word; the parameter lists follow.
  Params outer;
  ComRequest r;
  std::vector<std::string>* list = nullptr;
  for (size_t i = 0; i < p.size(); ++i) {
    std::string up = UpperCase(p[i]);
    if (i > 0 && (up == "RX" || up == "TX")) {
      list = up == "RX" ? &r.rxList : &r.txList;
      (up == "RX" ? r.haveRx : r.haveTx) = true;
      continue;
    }
    if (list) {
      if (!p[i].empty()) list->push_back(p[i]);
    } else {
      outer.push_back(p[i]);
    }
  }
  Cmd c(outer, kComHelp);
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        auto sleepWord = [&](size_t len, int& target) {
          int v;
          bool notNumber;
          if (ParseSleep(prm.substr(len), v, notNumber)) {
            target = v;
          } else if (notNumber) {
            c.Say("Wrong process sleep time. Must be between 0 and 1000 milliseconds.");
          }
        };
        if (StartsWithNoCase(up, "DIM=")) r.dimName = up.substr(4);
        else if (up == "CLROUTMSGRX") r.clrRx = true;
        else if (up == "CLROUTMSGTX") r.clrTx = true;
        else if (up == "CLROUTMSG") r.clrRx = r.clrTx = true;
        else if (StartsWithNoCase(up, "RXMS=")) sleepWord(5, r.rxMs);
        else if (StartsWithNoCase(up, "TXMS=")) sleepWord(5, r.txMs);
        else if (StartsWithNoCase(up, "MS=")) {
          int v = -1;
          sleepWord(3, v);
          if (v >= 0) r.rxMs = r.txMs = v;
        } else if (up == "ON") r.rxOn = r.txOn = true;
        else if (up == "RXON") r.rxOn = true;
        else if (up == "TXON") r.txOn = true;
        else if (up == "OFF") r.rxOff = r.txOff = true;
        else if (up == "RXOFF") r.rxOff = true;
        else if (up == "TXOFF") r.txOff = true;
        else if (up == "CONN") r.rxConn = r.txConn = true;
        else if (up == "RXCONN") r.rxConn = true;
        else if (up == "TXCONN") r.txConn = true;
        else if (up == "DISC") r.rxDisc = r.txDisc = true;
        else if (up == "RXDISC") r.rxDisc = true;
        else if (up == "TXDISC") r.txDisc = true;
        else if (up == "RECONN") r.rxReconn = r.txReconn = true;
        else if (up == "RXRECONN") r.rxReconn = true;
        else if (up == "TXRECONN") r.txReconn = true;
        else if (up == "LINKMSG=OFF" || up == "LINKMSG=ON") r.rxQuiet = r.txQuiet = up == "LINKMSG=OFF";
        else if (up == "RXLINKMSG=OFF" || up == "RXLINKMSG=ON") r.rxQuiet = up == "RXLINKMSG=OFF";
        else if (up == "TXLINKMSG=OFF" || up == "TXLINKMSG=ON") r.txQuiet = up == "TXLINKMSG=OFF";
        else if (StartsWithNoCase(up, "TXQ=")) {
          if (!ParseTxQueue(up.substr(4), r.txqMessages, r.txqBytes)) {
            r.txqMessages = r.txqBytes = -1;
            c.Say("Wrong TX queue size. TXQ=messages[,megabytes], whole numbers (0: default).");
          }
        }
        return true;  // other words are ignored
      }))
    return c.result;
  if (!c.execute || r.dimName.empty()) return "0";
  // A secret is asked at the keyboard, which only the console thread reads.
  if (!OnConsoleThread()) {
    for (const auto* list : {&r.rxList, &r.txList}) {
      for (const std::string& w : *list) {
        std::string up = UpperCase(w);
        if (up == "KEY=_ASK_" || up == "KMOD=_ASK_" || up == "PWD=_ASK_") {
          c.Say("...secret prompt refused: only the console asks for secrets");
          return "1";
        }
      }
    }
  }
  bool asked = false;
  if (r.dimName == "_ALL_") {
    for (const TdimPtr& dim : DimSnapshot()) ApplyToDim(c, r, dim, asked);
    return "0";
  }
  TdimPtr dim = FindDim(r.dimName);
  if (!dim) {
    c.Say("...error DIM: " + r.dimName + " no exists");
    return "0";
  }
  ApplyToDim(c, r, dim, asked);
  return "0";
}
