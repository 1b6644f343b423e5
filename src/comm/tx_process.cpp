// The TX process: each cycle takes at most one queued message, logs it,
// applies its reply-echo prefix, encodes and compresses it as the side's
// parameters ask, and hands it to the sender of the side's kind. It also
// notices broken connections and reconnects them when auto-reconnect is on.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <thread>

#include "comm/connection.h"
#include "comm/link_common.h"
#include "comm/link_guard.h"
#include "comm/sign_memory.h"
#include "comm/link_services.h"
#include "comm/process_loop.h"
#include "comm/processes.h"
#include "interp/command.h"
#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "interp/lists.h"
#include "mqtt/mqtt_link.h"
#include "mqtt/mqtt_options.h"
#include "payload/link_codec.h"
#include "payload/link_sign.h"
#include "platform/clock.h"
#include "platform/safe_file.h"
#include "platform/terminal.h"

std::atomic<long long> gTxMessagesDiscarded{0};

namespace {
const double kSecond = 1.0 / 86400.0;

// State of one TX thread.
struct TxLocal {
  std::string current;                 // the message being sent
  bool retry = false;                  // offer `current` again next cycle
  std::vector<std::string> mailBatch;  // collected for the SMTP sender
  double watchdog = 0.0;               // AT232 watchdog (UTC date-time)
  std::string fileError;               // last FILE write error noted
  int fileTooBig = 0;                  // FILE: attempts of `current` refused for its size
  std::string mqttTopic;               // MQTT: the TOPIC= word of `current`
  TsignSender signer = NewSignSender();  // SIGN=Y: this thread's origin and numbers
  std::chrono::steady_clock::time_point lastCycle;  // when the previous cycle began
  bool tookMessage = false;  // the previous sending step took a message from the queue
  bool hurried = false;      // the previous cycle came at once for a message it did not find
  bool backlog = false;      // more messages were queued when the previous one was taken
};

// With SIGN=Y, wraps the wire text of a UDP or FILE message into the signed
// envelope (at the moment it goes out, so its time stamp is fresh). False,
// with a note, when the side has no KEY= to sign with: the message is not
// sent unsigned.
bool SignForWire(TdimH& d, TxLocal& L, const std::vector<std::string>& pars, std::string& wire);

bool IsShare(const std::vector<std::string>& pars) { return !pars.empty() && UpperCase(pars[0]) == "_SHARE_"; }

void Note(TdimH& d, const std::string& text) { d.txProc.outMsg.Append(UtcStampPrefix() + text, kOutMsgKeep); }

bool QueueHolds(TdimH& d) { return d.txQueue.CollectingSize() > 0 || d.txQueue.ReadySize() > 0; }

void Missing(TdimH& d, const std::string& kind) { Note(d, kind + " service missing\n"); }

void Init(TdimH& d, TxLocal& L) {
  d.txProc.outMsg.Clear();
  bool pending = L.retry && !L.current.empty();
  L.retry = false;
  d.modemTurn.store(false);
  d.txProc.cycleCount.store(0);
  L.current.clear();
  if (!IsShare(d.txConnPars.Get())) d.txConnOk.store(true);
  if (!MainProcessRunning()) {
    size_t dropped = d.txQueue.Clear() + (pending ? 1 : 0);
    if (dropped > 0) gTxMessagesDiscarded.fetch_add(static_cast<long long>(dropped));
    d.txQueueInBusy.store(false);
    d.txQueueOutBusy.store(false);
  }
}

// True when the side's serial line reports an error or is not open.
bool SerialBroken(const TconnRef& conn) {
  if (!conn || !conn->serial) return true;
  SerialPort& port = *conn->serial;
  if (port.IsOpen() && port.LastError() == 0) port.WaitingBytes();  // notices a hang-up
  return port.LastError() != 0 || !port.IsOpen();
}

// Writes `msg` and a line end as the whole content of a new file at `path`;
// fails while anything is at that name (the reader has not taken the
// previous message). The file appears whole, never through a planted link
// or FIFO. A failure other than the waiting mailbox is noted once.
// `dropped` is set when the message can never be written (larger than the
// program may make a file) after kFileTooBigTries attempts: it is given up
// with a note, so the messages behind it go on.
constexpr int kFileTooBigTries = 3;
bool FileSend(TdimH& d, TxLocal& L, const std::string& path, const std::string& msg, bool& dropped) {
  dropped = false;
  if (path.empty()) return false;
  std::string content;
  content.reserve(msg.size() + 1);
  content.append(msg).push_back('\n');
  std::string err;
  if (CreateFileExclusive(path, content, err)) {
    L.fileError.clear();
    L.fileTooBig = 0;
    return true;
  }
  if (err == kWriteStage + std::string(std::strerror(EFBIG)) && ++L.fileTooBig >= kFileTooBigTries) {
    Note(d, "file \"" + path + "\" error: " + err + ", message of " + std::to_string(content.size()) +
                " bytes dropped after " + std::to_string(L.fileTooBig) + " attempts\n");
    L.fileTooBig = 0;
    L.fileError.clear();
    dropped = true;
    return false;
  }
  if (err != std::strerror(EEXIST) && err != L.fileError) Note(d, "file \"" + path + "\" error: " + err + "\n");
  L.fileError = err;
  return false;
}

bool SignForWire(TdimH& d, TxLocal& L, const std::vector<std::string>& pars, std::string& wire) {
  if (!SignWanted(pars)) return true;
  std::string key = SignKey(pars);
  if (key.empty()) {
    Note(d, "ERR_SIGN: SIGN=Y needs KEY=, message dropped\n");
    return false;
  }
  int64_t now = SignNowMs();
  RememberOwnOrigin(L.signer.origin, now);  // before any line of it leaves
  wire = SignLine(key, SignReceiverOfTx(pars, d.name), L.signer, now, wire);
  return true;
}

// Sends `msg` as one datagram to element 1 (address) and element 2 (port) of
// the TX parameters. `msg` is emptied, or becomes an "ERR_" text on failure
// (the reason goes to outMsg). A socket shared with the RX side is not
// pointed at the destination, so it keeps receiving from every sender.
void UdpSend(TdimH& d, const std::vector<std::string>& pars, const TconnRef& conn, bool sharedSocket,
             std::string& msg) {
  if (msg.empty()) return;
  if (pars.size() < 3 || !conn || !conn->udp) {
    Note(d, "parameter error...");
    msg = "ERR_parameters";
    return;
  }
  UdpSocket& s = *conn->udp;
  long n;
  if (sharedSocket) {
    int port = 0;
    for (char c : pars[2]) port = (c >= '0' && c <= '9' && port < 100000) ? port * 10 + (c - '0') : 100000;
    if (port <= 0 || port > 65535) {
      Note(d, "parameter error...");
      msg = "ERR_parameters";
      return;
    }
    n = s.SendTo(msg, pars[1], port);
  } else {
    if (!s.Connect(pars[1], pars[2])) {
      Note(d, "cannot transmit: " + s.LastErrorText() + " ");
      msg = "ERR_transmit";
      return;
    }
    n = s.Send(msg);
  }
  if (n < 1) {
    Note(d, "cannot send: " + s.LastErrorText() + " ");
    msg = "ERR_send";
    return;
  }
  if (s.LastError() != 0) {
    Note(d, "error sending: " + s.LastErrorText() + " ");
    msg = "ERR_sending";
    return;
  }
  msg.clear();
}

void EchoReply(TdimH& d, const std::string& reply, const std::string& dump) {
  if (!d.sendBack.load() || (reply.empty() && dump.empty())) return;
  std::string e = "[" + d.name + "] " + reply;
  if (HasFlag(cvf_binEcho)) e += "\n" + dump;
  d.backQueue.Push(e);
  HandOverEcho(d);
}

void SendStep(const TdimPtr& dp, TxLocal& L) {
  TdimH& d = *dp;
  L.tookMessage = false;
  if (!d.txConnState.Equals("ON")) {
    L.retry = false;
    return;
  }
  std::vector<std::string> pars = d.txConnPars.Get();
  if (pars.empty()) return;
  std::vector<std::string> rxPars = d.rxConnPars.Get();
  std::string kind = SideKind(pars, rxPars);
  bool shared = IsShare(pars);
  bool isNew = false;
  if (!L.retry) {
    L.current.clear();
    d.txQueueOutBusy.store(true);
    if (!d.txQueueInBusy.load()) d.txQueue.MoveAcross();
    d.txQueueOutBusy.store(false);
    std::string m;
    // An empty entry is taken out too: left in front it would block the queue.
    if (d.txQueue.PopFront(m) && !m.empty()) {
      L.current = std::move(m);
      isNew = true;
    }
    L.tookMessage = isNew;
    L.backlog = isNew && QueueHolds(d);
  }
  L.retry = false;
  std::string msg = L.current;
  if (isNew) {
    msg = CompactSpaces(msg);
    std::string entry = TxLogEntry(d.txLog, msg);
    if (!entry.empty()) d.txLog.lineQueue.Push(entry);
    if (StartsWithNoCase(msg, "_NOBACK_")) {
      d.sendBack.store(false);
      d.sendBackSym.store(false);
      msg.erase(0, 8);
    } else if (StartsWithNoCase(msg, "_BACK_")) {
      d.sendBack.store(true);
      d.sendBackSym.store(false);
      msg.erase(0, 6);
    } else if (StartsWithNoCase(msg, "_BACKSYM_")) {
      d.sendBack.store(true);
      d.sendBackSym.store(true);
      msg.erase(0, 9);
    }
    L.mqttTopic.clear();
    if (kind == "MQTT") TakeTopicWord(msg, L.mqttTopic);
    std::string err;
    if (!LinkEncodeMessage(pars, msg, err)) {
      Note(d, err + "\n");
      msg.clear();
    }
    L.current = msg;
  }
  TrxtxProc& proc = d.txProc;
  bool on = d.txConnState.Equals("ON");
  auto services = CurrentLinkServices();
  TconnRef conn = d.TxConn();

  if (kind == "ZEB232" || kind == "ZEBUDP") {
    if (msg.empty()) return;
    if (kind == "ZEB232" && !shared && proc.autoReconnect.load() > 0 && SerialBroken(conn)) {
      SleepMs(1000);
      proc.runState.store(4);
    }
    if (proc.runState.load() == 2 && on) {
      if (kind == "ZEB232") {
        if (services->zebSendSerial) {
          services->zebSendSerial(dp, msg);
        } else {
          Missing(d, kind);
        }
      } else if (services->zebSendUdp) {
        services->zebSendUdp(dp, msg);
        if (msg.rfind("ERR_", 0) == 0 && proc.autoReconnect.load() > 0) proc.runState.store(4);
      } else {
        Missing(d, kind);
      }
    }
    L.current.clear();
  } else if (kind == "RKU232" || kind == "RKUUDP") {
    if (msg.empty()) return;
    if (kind == "RKU232" && SerialBroken(conn) && proc.autoReconnect.load() > 0) proc.runState.store(6);
    std::string reply, dump;
    if (proc.runState.load() == 2 && on) {
      auto& fn = kind == "RKU232" ? services->rkuRequestSerial : services->rkuRequestUdp;
      if (fn) {
        fn(dp, msg, reply, dump);
        if (kind == "RKUUDP" && reply.rfind("ERR", 0) == 0 && proc.autoReconnect.load() > 0) proc.runState.store(6);
      } else {
        Missing(d, kind);
      }
    }
    EchoReply(d, reply, dump);
    L.current.clear();
  } else if (kind == "AT232") {
    if (d.rxProc.procStatus.load() != 2) d.modemTurn.store(true);
    if (d.modemTurn.load()) {
      if (!shared) {
        double now = NowUtc();
        if (d.txConnOk.load()) L.watchdog = now;
        if (now > L.watchdog + 5 * kSecond) proc.runState.store(4);
      }
      if (!msg.empty()) {
        if (proc.runState.load() == 2 && on) {
          if (services->smsSend) {
            services->smsSend(dp, msg);
          } else {
            Missing(d, kind);
          }
        }
        L.current.clear();
      }
      d.modemTurn.store(false);
    } else if (!msg.empty()) {
      L.retry = true;  // waits for the TX turn
    }
  } else if (kind == "ATSMS") {
    // Forwarded lines wait in the command queue until the executor has
    // taken the previous batch; hand them over on every cycle.
    d.cmdQueue.HandOver();
    if (msg.empty()) return;
    if (services->smsForward) {
      services->smsForward(dp, msg);
    } else {
      Missing(d, kind);
    }
    L.current.clear();
  } else if (kind == "SMTP") {
    std::string m = CompactSpaces(msg);
    if (!m.empty()) L.mailBatch.push_back(m);
    L.current.clear();
    if (!L.mailBatch.empty()) {
      if (services->mailSend) {
        services->mailSend(dp, L.mailBatch);
      } else {
        Missing(d, kind);
        L.mailBatch.clear();
      }
    }
  } else if (kind == "FILE") {
    if (msg.empty()) return;
    // Signed at each attempt: the time stamp tells when the file was written.
    std::string wire = msg;
    bool dropped = false;
    if (!SignForWire(d, L, pars, wire)) {
      L.current.clear();
    } else if (FileSend(d, L, LastParamValue(pars, "FILE="), wire, dropped) || dropped) {
      L.current.clear();
    } else {
      L.retry = true;
    }
  } else if (kind == "MQTT") {
    std::shared_ptr<MqttClient> client = conn ? conn->mqtt : nullptr;
    MqttTxCycle(d, client);
    if (msg.empty()) return;
    if (SignForWire(d, L, pars, msg)) MqttSend(d, client, pars, L.mqttTopic, msg);
    L.current.clear();
  } else if (kind == "UDP") {
    if (msg.empty()) return;
    if (!SignForWire(d, L, pars, msg)) msg.clear();
    UdpSend(d, pars, conn, shared || IsShare(rxPars), msg);
    L.current.clear();
    if (msg.rfind("ERR_", 0) == 0 && proc.autoReconnect.load() > 0) proc.runState.store(4);
  }
}

// Empties the TX queue after a reconnection, once no SEND is appending.
void EmptyQueueAfterReconnect(TdimH& d) {
  for (int i = 0; i < 2000 && d.txQueueInBusy.load(); ++i) SleepMs(1);
  d.txQueue.Clear();
  d.txQueueOutBusy.store(false);
}

void Reconnect(const TdimPtr& dp, int32_t state) {
  TdimH& d = *dp;
  std::vector<std::string> pars = d.txConnPars.Get();
  if (IsShare(pars)) return;  // the owning RX side reconnects both
  if (state == 6) {
    DisconnectDim(dp, false, true);
    if (ConnectDim(dp, false, true)) {
      d.txProc.runState.store(2);
      d.txConnOk.store(true);
    }
    DisconnectDim(dp, true, false);
    if (ConnectDim(dp, true, false)) {
      d.txProc.runState.store(2);
      d.txConnOk.store(true);
    }
    EmptyQueueAfterReconnect(d);
    return;
  }
  if (IsShare(d.rxConnPars.Get())) {
    d.rxProc.runState.store(4);
    d.rxProc.wake.Signal();
    int32_t ps = d.rxProc.procStatus.load();
    // A sharer without a running process uses nothing: no need to wait.
    if (ps == 4 || ps == 0) {
      DisconnectDim(dp, true, true);
      if (ConnectDim(dp, true, true)) {
        d.txProc.runState.store(2);
        d.rxProc.runState.store(ps == 0 ? 0 : 2);
        d.rxProc.wake.Signal();
        d.rxConnOk.store(true);
        d.txConnOk.store(true);
      }
    }
  } else {
    DisconnectDim(dp, false, true);
    if (ConnectDim(dp, false, true)) {
      d.txProc.runState.store(2);
      d.txConnOk.store(true);
    }
  }
  EmptyQueueAfterReconnect(d);
}
// Kinds whose TX side has nothing to do in state 2 while its queue is empty:
// the thread blocks until SEND (or a stop) wakes it. The others (AT232 with
// its turns and watchdog, SMTP with its batch, kinds this file does not
// know) keep waking every cycle.
bool WaitsForMessages(const std::string& kind) {
  return kind == "UDP" || kind == "FILE" || kind == "ZEB232" || kind == "ZEBUDP" || kind == "RKU232" ||
         kind == "RKUUDP" || kind == "ATSMS";
}

// Kinds that also have periodic duties in state 2 (MQTT: flushing kept
// messages, mirroring values): with an empty queue the thread waits for a
// message at most until its next cycle is due.
bool WaitsForMessagesOrCycle(const std::string& kind) { return kind == "MQTT"; }

// Device kinds keep the cycle time between two messages even when the
// second finds the thread idle: the cycle time paces what goes onto a
// device bus. Link kinds send a message that finds the thread idle at once.
bool PacedKind(const std::string& kind) { return kind != "UDP" && kind != "FILE" && kind != "MQTT"; }

// Waits until the thread is woken or the cycle that began at L.lastCycle
// has run its `ms`.
void WaitWokenOrCycle(TdimH& d, const TxLocal& L, int ms) {
  auto end = L.lastCycle + std::chrono::milliseconds(ms);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  if (left.count() > 0) d.txProc.wake.Wait(static_cast<int>(left.count()) + 1);
}


// Waits `ms` from the start of the previous cycle; only a change of runState
// (a stop, a reconnection handshake) cuts the wait short.
void WaitCycle(TdimH& d, TxLocal& L, int32_t rs, int ms) {
  auto end = L.lastCycle + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || d.txProc.runState.load() != rs) return;
    d.txProc.wake.Wait(static_cast<int>(left.count()) + 1);
  }
}

// The pause at the start of a TX cycle. In state 2 with nothing queued the
// thread blocks until a message or a stop comes; with messages waiting (a
// burst) cycles keep their cycle time apart, so a burst leaves at the
// cycle rate as it always did; other states keep their cycle time.
void TxWait(TdimH& d, TxLocal& L, int ms) {
  // A sharing side that wants its link reconnected has published state 4:
  // the owning RX side is told at once.
  if (d.txProc.procStatus.load() == 4 && IsShare(d.txConnPars.Get())) d.rxProc.wake.Signal();
  if (!CurrentClock().RealTime()) {
    SleepMs(ms);
    return;
  }
  int32_t rs = d.txProc.runState.load();
  if (rs == 2) {
    std::string kind = SideKind(d.txConnPars.Get(), d.rxConnPars.Get());
    bool periodic = WaitsForMessagesOrCycle(kind);
    if ((WaitsForMessages(kind) || periodic) && !L.retry) {
      bool idle = !QueueHolds(d);
      // A message that came while the previous cycle ran goes at once (once,
      // when that cycle found nothing to take); messages that were queued
      // together (a burst) leave one per cycle time.
      bool again = !idle && (L.tookMessage ? !L.backlog : !L.hurried);
      L.hurried = again && !L.tookMessage;
      // Any signal gives one cycle: a message, a stop, or the executor
      // having taken a batch this side may now hand over.
      if (idle && periodic) {
        WaitWokenOrCycle(d, L, ms);
      } else if (idle) {
        d.txProc.wake.Wait(-1);
      }
      if (idle || again) {
        if (PacedKind(kind)) WaitCycle(d, L, 2, ms);
        L.lastCycle = std::chrono::steady_clock::now();
        return;
      }
    }
  }
  if (rs != 0) WaitCycle(d, L, rs, ms);
  L.lastCycle = std::chrono::steady_clock::now();
}
}  // namespace

void TxProcessMain(TdimPtr dim) {
  MarkBackgroundThread();
  TxLocal L;
  L.watchdog = NowUtc();
  L.lastCycle = std::chrono::steady_clock::now();
  TdimH& d = *dim;
  RunProcessCycles(
      d.txProc, d.txLog, "...TX process error: ", [&] { Init(d, L); },
      [&](int32_t rs) {
        if (rs == 2) {
          // A sharing RX process that found its link broken asks its owner.
          if (IsShare(d.rxConnPars.Get()) && d.rxProc.procStatus.load() == 4 &&
              d.rxProc.runState.load() == 4) {
            d.txProc.runState.store(4);
          }
          SendStep(dim, L);
        } else if (rs == 4 || rs == 6) {
          Reconnect(dim, rs);
        }
        // Every cycle, not only after a message: an entry that could not move
        // while the writer still held the previous batch moves as soon as it
        // can, even when the link has gone quiet.
        d.txLog.lineQueue.HandOver();
      },
      [&] { L.watchdog = NowUtc(); }, [&](int ms) { TxWait(d, L, ms); });
}

void StartTxProcess(const TdimPtr& dim) {
  // Marked started before the thread exists, so a second start right after
  // this one sees a running process and does not start another thread.
  dim->txProc.procStatus.store(1);
  std::thread(TxProcessMain, dim).detach();
}
