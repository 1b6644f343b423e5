// The TX process: each cycle takes a queued message, logs it, applies its
// reply-echo prefix, encodes and compresses it as the side's parameters ask,
// and hands it to the sender of the side's kind. Device kinds and FILE send
// at most one message per cycle; UDP and MQTT send every ready message in
// the same cycle, and SMTP takes everything queued into its batch. It also
// notices broken connections and reconnects them when auto-reconnect is on.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <thread>

#include "comm/connection.h"
#include "comm/link_state.h"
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
  std::string kind;          // the side's kind in the last sending step
  // UDP: the connection object and destination the socket was last pointed at.
  std::weak_ptr<TconnObject> udpConn;
  std::string udpAddress, udpPort;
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
  L.udpConn.reset();
  // The last cycle: mails of a batch the server did not take end with the
  // thread, counted like the queued messages that never left.
  if (d.txProc.runState.load() == 0 && !L.mailBatch.empty()) {
    gTxMessagesDiscarded.fetch_add(static_cast<long long>(L.mailBatch.size()));
    L.mailBatch.clear();
  }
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

// The link state of a UDP TX side after a send. A refusal (ICMP port
// unreachable) comes back on the send after the one it answers, so while
// nobody listens every other send fails: the link counts as working again
// only after two sends in a row went out.
void UdpSendReport(TdimH& d, const std::vector<std::string>& pars, const UdpSocket& s, bool sent) {
  thread_local int tSentInARow = 0;  // one TX thread serves one side
  const std::string peer = pars[1] + ":" + pars[2];
  if (!sent) {
    tSentInARow = 0;
    ReportLinkState(d, false, true, "udp:" + s.LastErrorText(), "UDP send to " + peer + " refused: " + s.LastErrorText());
    return;
  }
  if (tSentInARow < 2) ++tSentInARow;
  if (tSentInARow >= 2) ReportLinkState(d, false, false, "udp:ok", "UDP sends to " + peer + " go out again", true);
}

bool SendBufferFull(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS; }

// Runs `send` (one datagram on the non-blocking socket `s`) until it is
// not refused for a full send buffer: the thread waits for the buffer to
// take it (in slices, so a stop or a reconnection is seen) instead of
// dropping it. Returns what the last `send` returned.
template <typename SendFn>
long SendWhenWritable(TdimH& d, UdpSocket& s, SendFn send) {
  for (;;) {
    long n = send();
    if (n >= 0 || !SendBufferFull(s.LastError()) || d.txProc.runState.load() != 2) return n;
    // poll() does not show when ENOBUFS is over: a short pause instead.
    if (s.LastError() == ENOBUFS) {
      SleepMs(1);
    } else {
      s.WaitWritable(100);
    }
  }
}

// Sends `msg` as one datagram to element 1 (address) and element 2 (port) of
// the TX parameters. `msg` is emptied once sent, or becomes an "ERR_" text
// on failure (the reason goes to outMsg). True when a connection failure
// was seen: a failure, or the peer's refusal of an earlier datagram. A
// socket shared with the RX side is not pointed at the destination, so it
// keeps receiving from every sender.
bool UdpSend(TdimH& d, TxLocal& L, const std::vector<std::string>& pars, const TconnRef& conn,
             bool sharedSocket, std::string& msg) {
  if (msg.empty()) return false;
  if (pars.size() < 3 || !conn || !conn->udp) {
    Note(d, "parameter error...");
    msg = "ERR_parameters";
    return true;
  }
  UdpSocket& s = *conn->udp;
  long n;
  bool refused = false;
  if (sharedSocket) {
    int port = 0;
    for (char c : pars[2]) port = (c >= '0' && c <= '9' && port < 100000) ? port * 10 + (c - '0') : 100000;
    if (port <= 0 || port > 65535) {
      Note(d, "parameter error...");
      msg = "ERR_parameters";
      return true;
    }
    n = SendWhenWritable(d, s, [&] { return s.SendTo(msg, pars[1], port); });
  } else {
    // The socket is pointed at the destination once, not for every datagram
    // of a burst; again when the socket or the destination changed.
    bool same = !L.udpConn.expired() && !L.udpConn.owner_before(conn) && !conn.owner_before(L.udpConn) &&
                L.udpAddress == pars[1] && L.udpPort == pars[2];
    if (!same) {
      L.udpConn.reset();
      if (!s.Connect(pars[1], pars[2])) {
        Note(d, "cannot transmit: " + s.LastErrorText() + " ");
        msg = "ERR_transmit";
        return true;
      }
      L.udpConn = conn;
      L.udpAddress = pars[1];
      L.udpPort = pars[2];
    }
    s.ClearError();
    n = SendWhenWritable(d, s, [&] { return s.Send(msg); });
    if (n < 0 && s.LastError() == ECONNREFUSED) {
      // The peer refused an earlier datagram (its port was closed then).
      // The kernel reports that on this send, forgets it, and this datagram
      // has not left: it is said, and this one is sent again, so a message
      // sent while the peer is up arrives.
      Note(d, "cannot send: " + s.LastErrorText() + " ");
      UdpSendReport(d, pars, s, false);
      refused = true;
      s.ClearError();
      n = SendWhenWritable(d, s, [&] { return s.Send(msg); });
    }
  }
  if (n < 1) {
    Note(d, "cannot send: " + s.LastErrorText() + " ");
    msg = "ERR_send";
    UdpSendReport(d, pars, s, false);
    return true;
  }
  if (s.LastError() != 0 && !sharedSocket) {
    Note(d, "error sending: " + s.LastErrorText() + " ");
    msg = "ERR_sending";
    UdpSendReport(d, pars, s, false);
    return true;
  }
  if (!refused) UdpSendReport(d, pars, s, true);
  msg.clear();
  return refused;
}

void EchoReply(TdimH& d, const std::string& reply, const std::string& dump) {
  if (!d.sendBack.load() || (reply.empty() && dump.empty())) return;
  std::string e = "[" + d.name + "] " + reply;
  if (HasFlag(cvf_binEcho)) e += "\n" + dump;
  d.backQueue.Push(e);
  HandOverEcho(d);
}

// Takes the next queued message as the current one: logged, its reply-echo
// prefix acted on, its topic word taken (MQTT) and encoded as the side's
// parameters ask. False when the queue held no message (an empty entry is
// taken out too: left in front it would block the queue).
bool TakeMessage(TdimH& d, TxLocal& L, const std::string& kind, const std::vector<std::string>& pars) {
  L.current.clear();
  // The move is flagged only when there is a move to make: a SEND that meets
  // the flag has to wait, and a draining side takes many messages per move.
  if (d.txQueue.ReadySize() == 0) {
    d.txQueueOutBusy.store(true);
    if (!d.txQueueInBusy.load()) d.txQueue.MoveAcross();
    d.txQueueOutBusy.store(false);
  }
  std::string msg;
  if (!d.txQueue.PopFront(msg) || msg.empty()) return false;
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
  L.current = std::move(msg);
  return true;
}

// The sender's batch takes at most this many mails; the rest wait in the
// TX queue for the next batch.
constexpr size_t kMailBatchTake = 100;

// One sending step. `first`: the first of the cycle (a draining kind may
// run further steps in the same cycle; the once-per-cycle duties run in the
// first only).
void SendStep(const TdimPtr& dp, TxLocal& L, bool first = true) {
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
  L.kind = kind;
  bool shared = IsShare(pars);
  // A full e-mail batch (the server has not taken it yet) takes nothing
  // more: the messages wait in the TX queue, not beyond the batch's end.
  bool batchFull = kind == "SMTP" && L.mailBatch.size() >= kMailBatchTake;
  if (!L.retry && !batchFull) {
    L.tookMessage = TakeMessage(d, L, kind, pars);
    L.backlog = L.tookMessage && QueueHolds(d);
  }
  L.retry = false;
  std::string msg = L.current;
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
    // The batch takes everything queued (up to what one batch carries).
    while (L.mailBatch.size() < kMailBatchTake && QueueHolds(d) && TakeMessage(d, L, kind, pars)) {
      m = CompactSpaces(L.current);
      if (!m.empty()) L.mailBatch.push_back(m);
      L.current.clear();
    }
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
    if (first) MqttTxCycle(d, client);
    if (msg.empty()) return;
    if (SignForWire(d, L, pars, msg)) MqttSend(d, client, pars, L.mqttTopic, msg);
    L.current.clear();
  } else if (kind == "UDP") {
    if (msg.empty()) return;
    if (!SignForWire(d, L, pars, msg)) msg.clear();
    bool failed = UdpSend(d, L, pars, conn, shared || IsShare(rxPars), msg);
    L.current.clear();
    if (failed && proc.autoReconnect.load() > 0) proc.runState.store(4);
  }
}

// The longest a draining side keeps sending before its cycle's other duties
// (the log hand-over, a stop) get their turn; the next cycle follows at once.
constexpr auto kDrainSlice = std::chrono::milliseconds(50);

// UDP and MQTT: after the cycle's first message, every further ready
// message goes in the same cycle, as fast as the link takes them.
void DrainQueue(const TdimPtr& dp, TxLocal& L) {
  TdimH& d = *dp;
  if (L.kind == "UDP" || L.kind == "MQTT") {
    auto until = std::chrono::steady_clock::now() + kDrainSlice;
    while (!L.retry && d.txProc.runState.load() == 2 && QueueHolds(d) && std::chrono::steady_clock::now() < until) {
      SendStep(dp, L, false);
      if (L.kind != "UDP" && L.kind != "MQTT") break;  // the side changed meanwhile
    }
  }
  // A burst that overran the queue is over once the queue is empty: its
  // count is noted and the next overrun is said again.
  if (d.txQueueFullSaid.load(std::memory_order_relaxed) && !QueueHolds(d) && d.txQueueFullSaid.exchange(false)) {
    NoteTxQueueRefusals(d);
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
// burst) a draining kind goes on at once, other kinds keep their cycle time
// apart, so a burst leaves a device at the cycle rate as it always did;
// other states keep their cycle time.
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
      // A draining side with messages waiting sends them at once.
      if (!idle && DrainingKind(kind)) {
        L.lastCycle = std::chrono::steady_clock::now();
        return;
      }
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
          // A port the RX side reads is watched there.
          if (!IsShare(d.txConnPars.Get()) && !IsShare(d.rxConnPars.Get())) ReportSerialHealth(d, false, d.TxConn());
          DrainQueue(dim, L);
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
