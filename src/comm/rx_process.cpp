// The RX process: each cycle asks the receiver of the side's kind for new
// data, cuts it into lines, decompresses and decodes them as the side's
// parameters ask and queues them for the executor. ZEB packets are decoded
// into the ZEB DIM by their receiver; here they are only logged and echoed.
#include <chrono>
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
#include "interp/flags.h"
#include "interp/lists.h"
#include "mqtt/mqtt_link.h"
#include "payload/link_codec.h"
#include "payload/link_sign.h"
#include "platform/clock.h"
#include "platform/safe_file.h"
#include "process/main_proc_state.h"
#include "platform/terminal.h"

namespace {
const double kSecond = 1.0 / 86400.0;
constexpr int kUdpSilenceMs = 15000;  // a UDP side silent this long reconnects (with auto-reconnect)
constexpr size_t kRxQueueCapacity = 100;

// State of one RX thread.
struct RxLocal {
  std::string text;                 // raw data of this cycle
  std::vector<std::string> datagrams;  // UDP: the accepted datagrams of this cycle
  TsignReplay signReplay;           // SIGN=Y: numbers seen per origin
  bool signLoaded = false;          // SIGN=Y: signReplay taken from the installation's memory
  bool signSaveFailed = false;      // SIGN=Y: a failed save of the memory was noted
  std::vector<std::string> lines;   // text lines, or decoded ZEB packets
  std::vector<std::string> dumps;   // one hex dump per ZEB packet
  std::string packetBuffer;         // incomplete ZEB packet bytes
  double lastReception = 0.0;       // UTC date-time
  double watchdog = 0.0;            // AT232 watchdog (UTC date-time)
  std::string pendingFile;          // FILE: mailbox whose lines await the executor
  std::vector<std::string> held;    // AT232, IMAP, POP3: SMS or mails whose lines await the executor
  uint64_t pendingPass = 0;         // executor pass count when they were queued
  double heldRetry = 0.0;           // IMAP, POP3: no deletion session before this (UTC date-time)
  std::string fileRefusal;          // FILE: last refusal noted
  // What the wait at the start of this cycle saw on the side's descriptor
  // (UDP, ZEB UDP and ZEB serial kinds in state 2); notPolled when the
  // cycle slept instead.
  enum Polled { notPolled, inputReady, woken, silent } polled = notPolled;
  bool quietTurn = false;           // the descriptor was ready but gave nothing to queue
};

bool IsShare(const std::vector<std::string>& pars) { return !pars.empty() && UpperCase(pars[0]) == "_SHARE_"; }

void Note(TdimH& d, const std::string& text) { d.rxProc.outMsg.Append(UtcStampPrefix() + text, kOutMsgKeep); }

void Init(TdimH& d, RxLocal& L) {
  d.rxProc.outMsg.Clear();
  L.lines.clear();
  L.dumps.clear();
  L.packetBuffer.clear();
  L.text.clear();
  d.modemTurn.store(false);
  d.rxProc.cycleCount.store(0);
  L.watchdog = NowUtc();
  if (!IsShare(d.rxConnPars.Get())) d.rxConnOk.store(true);
  if (!MainProcessRunning()) {
    d.rxQueue.Clear();
    d.backQueue.Clear();
  }
}

bool SerialBroken(const TconnRef& conn) {
  if (!conn || !conn->serial) return true;
  SerialPort& port = *conn->serial;
  if (port.IsOpen() && port.LastError() == 0) port.WaitingBytes();  // notices a hang-up
  return port.LastError() != 0 || !port.IsOpen();
}

// Datagrams read in one turn at most: a flood cannot keep the thread from
// its other duties, and what waits beyond is read on the next turn.
constexpr int kDatagramsPerTurn = 256;

// Waits up to one second for a datagram (in slices, so a stop is noticed
// quickly), then reads what is waiting, up to kDatagramsPerTurn datagrams.
// Datagrams from senders not accepted are dropped on the spot, so a flood
// from a refused address does not crowd out the accepted peers. Accepted
// datagrams go to `L.datagrams`, one entry each. False with "ERR_timeout"
// in L.text after 15 seconds of silence.
bool UdpReceive(TdimH& d, const TconnRef& conn, const std::vector<std::string>& pars, RxLocal& L) {
  L.text.clear();
  L.datagrams.clear();
  if (!conn || !conn->udp) return false;
  UdpSocket& s = *conn->udp;
  bool readable = false;
  if (L.polled == RxLocal::inputReady) {
    readable = true;
  } else if (L.polled == RxLocal::woken) {
    return true;  // woken for something else: nothing received this turn
  } else if (L.polled == RxLocal::notPolled) {
    for (int slice = 0; slice < 10 && !readable; ++slice) {
      readable = s.WaitReadable(100);
      if (d.rxProc.runState.load() != 2) break;
    }
  }
  double now = NowUtc();
  if (readable) {
    L.lastReception = now;
  } else {
    if (now > L.lastReception + kUdpSilenceMs / 1000.0 * kSecond) {
      L.text = "ERR_timeout";
      return false;
    }
    return true;
  }
  const std::string senders = pars.size() > 1 ? pars[1] : std::string();
  int read = 0;
  for (; read < kDatagramsPerTurn; ++read) {
    std::string data = s.Receive(read == 0 ? 10 : 0);
    if (data.empty()) break;
    if (SenderAccepted(senders, s.SenderAddress())) L.datagrams.push_back(std::move(data));
  }
  // A turn that brought nothing for the executor (no datagram, or only
  // refused ones) does not earn an immediate next turn: the next cycle
  // sleeps its cycle time first, so a flood from a refused sender costs what
  // it always did and cannot crowd the executor off the machine.
  L.quietTurn = L.datagrams.empty();
  return true;
}

// The largest mailbox file taken: the program's 1 MB text limit. A bigger
// file stays where it is, with one note.
constexpr size_t kMailboxMax = 1 << 20;

// Takes the mailbox file named by the last FILE= parameter. A mailbox file is
// a stored message: it is read only while the executor runs, and deleted
// only once the executor has run its lines (see FileDelivered), so a crash
// or a stop delivers it again rather than never. Only a regular file is
// read, without following a link and without blocking.
bool FileReceive(TdimH& d, const std::vector<std::string>& pars, RxLocal& L) {
  std::string path = LastParamValue(pars, "FILE=");
  if (path.empty() || !MainProcessRunning()) return false;
  std::string data, err;
  long long size = 0;
  FileTake t = ReadRegularFile(path, kMailboxMax, data, size, err);
  std::string refusal;
  if (t == FileTake::notRegular) {
    refusal = "file \"" + path + "\" refused: " + err;
  } else if (t == FileTake::tooBig) {
    refusal = "file \"" + path + "\" refused: " + std::to_string(size) + " bytes, more than " +
              std::to_string(kMailboxMax);
  } else if (t == FileTake::error) {
    refusal = "file \"" + path + "\" error: " + err;
  }
  if (!refusal.empty()) {
    if (refusal != L.fileRefusal) Note(d, refusal + "\n");
    L.fileRefusal = refusal;
    return false;
  }
  L.fileRefusal.clear();
  if (t != FileTake::ok) return false;
  L.text = std::move(data);
  L.pendingFile = path;
  return true;
}

// True once the executor has run the lines queued at `L.pendingPass`: the
// RX queue is empty and a whole pass has finished after they were taken.
bool LinesRan(TdimH& d, const RxLocal& L) {
  bool queued = d.rxQueue.CollectingSize() > 0 || d.rxQueue.ReadySize() > 0;
  return !queued && gProcShared.dimCommandPasses.load(std::memory_order_acquire) >= L.pendingPass + 2;
}

// A stored message (mailbox file, SMS, mail) is taken only while the
// executor runs and the RX queue has room for its lines; otherwise it stays
// where it is for a later turn.
bool CanTakeStored(TdimH& d) {
  return MainProcessRunning() && d.rxQueue.CollectingSize() < kRxQueueCapacity;
}

// A mailbox file whose lines were queued is deleted once the executor has
// finished a whole pass after taking them; until then no new file is read.
// True while a file is still pending.
bool FileDelivered(TdimH& d, RxLocal& L) {
  if (L.pendingFile.empty()) return false;
  if (!LinesRan(d, L)) return true;
  std::remove(L.pendingFile.c_str());
  L.pendingFile.clear();
  return false;
}

void StoreZebReply(TdimH& d, const std::string& line) {
  TdimZeb* z = AsZeb(&d);
  if (!z) return;
  std::lock_guard<DataMutex> lock(d.dataMu);
  z->stat.reply = line;
}

// Cuts `text` into lines, opens their signed envelopes (SIGN=Y), decodes
// them and queues the non-empty ones for the executor as one batch, while
// the collecting half holds fewer than `whileBelow` entries. True when the
// batch was queued (or was empty) while the executor runs.
bool QueueReceived(TdimH& d, const std::vector<std::string>& pars, RxLocal& L, const std::string& text,
                   size_t whileBelow = kRxQueueCapacity) {
  L.lines = SplitLineBreaks(text);
  bool signedLink = SignWanted(pars);
  std::string key = signedLink ? SignKey(pars) : std::string();
  std::string receiver = signedLink ? SignReceiverOfRx(pars, d.name) : std::string();
  int64_t window = SignWindowMs(pars);
  bool accepted = false;
  if (signedLink && !L.signLoaded) {
    // What this side accepted before a restart still counts once.
    L.signReplay = LoadSignReplay(d.name);
    L.signLoaded = true;
  }
  for (std::string& line : L.lines) {
    if (line.empty()) continue;
    if (signedLink) {
      std::string payload;
      SignCheck c = key.empty() ? SignCheck::badTag
                                : OpenSignedLine(key, receiver, line, SignNowMs(), window, L.signReplay, payload,
                                                 IsOwnOrigin);
      accepted = accepted || c == SignCheck::ok;
      if (c != SignCheck::ok) {
        Note(d, std::string("ERR_SIGN: ") + SignCheckText(c) + "\n");
        ReportLinkState(d, true, true, std::string("sign:") + SignCheckText(c),
                        std::string("SIGN=Y: ") + SignCheckText(c));
        line.clear();
        continue;
      }
      ReportLinkState(d, true, false, "sign:ok", "SIGN=Y: signed lines accepted again", true);
      line = std::move(payload);
      if (line.empty()) continue;
    }
    std::string err;
    if (!LinkDecodeLine(pars, line, err)) {
      line.clear();
      if (!err.empty()) Note(d, err + "\n");
    }
  }
  // The numbers are on disk before their lines can run.
  if (accepted && !SaveSignReplay(d.name, L.signReplay, SignNowMs()) && !L.signSaveFailed) {
    Note(d, "ERR_SIGN: the accepted numbers could not be saved (zolma.signseen)\n");
    L.signSaveFailed = true;
  }
  if (!MainProcessRunning()) return false;
  std::vector<std::string> batch;
  for (std::string& line : L.lines) {
    if (!line.empty()) batch.push_back(std::move(line));
  }
  L.lines.clear();
  return batch.empty() || d.rxQueue.PushBatch(std::move(batch), whileBelow);
}

void ReceiveStep(const TdimPtr& dp, RxLocal& L) {
  TdimH& d = *dp;
  TrxtxProc& proc = d.rxProc;
  L.text.clear();
  L.lines.clear();
  if (!d.rxConnState.Equals("ON")) return;
  std::vector<std::string> pars = d.rxConnPars.Get();
  if (pars.empty()) return;
  std::vector<std::string> txPars = d.txConnPars.Get();
  std::string kind = SideKind(pars, txPars);
  bool shared = IsShare(pars);
  bool received = false;
  auto services = CurrentLinkServices();
  TconnRef conn = d.RxConn();

  if (kind == "ZEB232" || kind == "ZEBUDP") {
    L.dumps.clear();
    bool decoded = false;
    size_t residue = L.packetBuffer.size();
    if (kind == "ZEB232" && !shared && proc.autoReconnect.load() > 0 && SerialBroken(conn)) {
      SleepMs(1000);
      proc.runState.store(4);
    }
    bool on = d.rxConnState.Equals("ON");
    if (kind == "ZEB232" && on && proc.runState.load() == 2) {
      if (services->zebReceiveSerial) decoded = services->zebReceiveSerial(dp, L.packetBuffer, L.lines, L.dumps);
    } else if (kind == "ZEBUDP" && on && L.polled != RxLocal::woken) {
      if (services->zebReceiveUdp) {
        if (L.polled == RxLocal::silent) {
          // The wait for a datagram was the receiver's one second, spent
          // already: only its silence time-out is left to look at.
          if (NowUtc() > L.lastReception + 15 * kSecond) L.lines.assign(1, "ERR_timeout");
        } else {
          decoded = services->zebReceiveUdp(dp, L.packetBuffer, L.lines, L.dumps, L.lastReception);
        }
        if (!decoded && proc.autoReconnect.load() > 0 && L.lines.size() == 1 && L.lines[0].rfind("ERR_", 0) == 0) {
          L.lines.clear();
          proc.runState.store(4);
        }
      }
    }
    if (decoded && !L.lines.empty()) {
      StoreZebReply(d, L.lines.back());
      bool dumpsMatch = L.lines.size() == L.dumps.size();
      if (LogActive(d.rxLog)) {
        for (size_t i = 0; i < L.lines.size(); ++i) {
          std::string e = RxLogEntry(d.rxLog, L.lines[i], dumpsMatch ? L.dumps[i] : std::string(), dumpsMatch);
          if (!e.empty()) d.rxLog.lineQueue.Push(e);
        }
      }
      if (d.sendBack.load()) {
        for (size_t i = 0; i < L.lines.size(); ++i) {
          std::string e = "[" + d.name + "] " + L.lines[i];
          if (HasFlag(cvf_binEcho)) e += "\n" + (dumpsMatch ? L.dumps[i] : std::string("(...???...)"));
          d.backQueue.Push(e);
        }
        HandOverEcho(d);
      }
    }
    // Input that was ready but made nothing (an empty datagram, a line
    // that reports ready without data): the next cycle sleeps instead of
    // polling again at once.
    L.quietTurn = L.polled == RxLocal::inputReady && L.lines.empty() && L.packetBuffer.size() == residue;
    L.lines.clear();
    L.dumps.clear();
  } else if (kind == "UDP") {
    if (UdpReceive(d, conn, pars, L)) {
      received = true;
    } else if (L.text.rfind("ERR_", 0) == 0) {
      if (proc.autoReconnect.load() > 0) proc.runState.store(4);
      L.text.clear();
    }
  } else if (kind == "MQTT") {
    // A batch not yet handed over goes first: no waiting for new messages.
    // With the collecting half full the messages wait in the session's
    // receive queue (the executor's taking the batch wakes this side), so a
    // burst is not dropped here.
    size_t waiting = d.rxQueue.CollectingSize();
    received = conn && waiting < kRxQueueCapacity && MqttReceive(d, conn->mqtt, L.datagrams, waiting == 0);
  } else if (kind == "FILE") {
    if (!FileDelivered(d, L)) received = FileReceive(d, pars, L);
  } else if (kind == "IMAP" || kind == "POP3") {
    // Mails whose lines were queued are deleted from the server once the
    // lines ran; until then no new mail is taken. A failed deletion session
    // is tried again half a minute later.
    if (!L.held.empty()) {
      if (LinesRan(d, L) && NowUtc() >= L.heldRetry) {
        if (services->mailDelete && services->mailDelete(dp, L.held)) {
          L.held.clear();
        } else {
          L.heldRetry = NowUtc() + 30 * kSecond;
        }
      }
    } else if (CanTakeStored(d) && services->mailReceive) {
      received = services->mailReceive(dp, L.text, L.held);
      L.pendingPass = gProcShared.dimCommandPasses.load(std::memory_order_acquire);
      L.heldRetry = 0.0;
    }
  } else if (kind == "AT232") {
    if (d.txProc.procStatus.load() != 2) d.modemTurn.store(false);
    if (!d.modemTurn.load()) {
      if (!shared) {
        double now = NowUtc();
        if (d.rxConnOk.load()) L.watchdog = now;
        if (now > L.watchdog + 5 * kSecond) proc.runState.store(4);
      }
      if (proc.runState.load() == 2 && d.rxConnState.Equals("ON")) {
        // SMS whose lines were queued are deleted from the modem once the
        // lines ran; until then no new SMS is read.
        if (!L.held.empty()) {
          if (LinesRan(d, L) && services->smsDelete && services->smsDelete(dp, L.held)) L.held.clear();
        } else if (CanTakeStored(d) && services->smsReceive) {
          received = services->smsReceive(dp, L.text, L.held);
          L.pendingPass = gProcShared.dimCommandPasses.load(std::memory_order_acquire);
        }
      }
      d.modemTurn.store(true);
    }
  }
  // RKUUDP and ATSMS receive nothing here.

  if (received) {
    if (kind == "UDP" || kind == "MQTT") {
      // Each datagram (MQTT: message) is one batch, as if it had come alone.
      // MQTT messages were taken only while the collecting half had room,
      // all of them at once (the session's queue bounds them): none is
      // dropped here.
      size_t whileBelow = kind == "MQTT" ? HandoverQueue::kUnbounded : kRxQueueCapacity;
      for (std::string& dg : L.datagrams) QueueReceived(d, pars, L, dg, whileBelow);
      L.datagrams.clear();
    } else {
      bool queued = QueueReceived(d, pars, L, L.text);
      // A mailbox, SMS or mail whose lines found the queue full or the
      // executor gone stays where it is and is read again later.
      if (!queued) {
        L.pendingFile.clear();
        L.held.clear();
      }
      if (!L.pendingFile.empty() || !L.held.empty()) {
        L.pendingPass = gProcShared.dimCommandPasses.load(std::memory_order_acquire);
      }
    }
  }
  d.rxQueue.HandOver();
  d.rxLog.lineQueue.HandOver();
}

void Reconnect(const TdimPtr& dp, RxLocal& L) {
  TdimH& d = *dp;
  if (IsShare(d.rxConnPars.Get())) return;  // the owning TX side reconnects both
  bool ok = false;
  if (IsShare(d.txConnPars.Get())) {
    d.txProc.runState.store(4);
    d.txProc.wake.Signal();
    int32_t ps = d.txProc.procStatus.load();
    // A sharer without a running process uses nothing: no need to wait.
    if (ps == 4 || ps == 0) {
      DisconnectDim(dp, true, true);
      if (ConnectDim(dp, true, true)) {
        d.rxProc.runState.store(2);
        d.txProc.runState.store(ps == 0 ? 0 : 2);
        d.txProc.wake.Signal();
        d.rxConnOk.store(true);
        d.txConnOk.store(true);
        ok = true;
      }
    }
  } else {
    DisconnectDim(dp, true, false);
    if (ConnectDim(dp, true, false)) {
      d.rxProc.runState.store(2);
      d.rxConnOk.store(true);
      ok = true;
    }
  }
  // A new socket starts a new silence period; otherwise a quiet link would be
  // torn down again every second.
  if (ok) L.lastReception = NowUtc();
}
// The longest wait of a ZEB UDP side for its next datagram: the receiver's
// own wait of one second, after which it looks at its silence time-out.
constexpr int kUdpWaitMs = 1000;
// A UDP side has nothing to do between datagrams but to notice 15 seconds
// of silence (kUdpSilenceMs), which matters only with auto-reconnect: it
// sleeps until then (a stop, a reconnection or a log switch wakes it), at
// least one second and at most the silence period, so a quiet link costs a
// wake-up every 15 seconds instead of every second.
int UdpWaitMs(const TdimH& d, const RxLocal& L) {
  if (d.rxProc.autoReconnect.load() <= 0) return kUdpSilenceMs;
  double left = (L.lastReception + kUdpSilenceMs / 1000.0 * kSecond - NowUtc()) * 86400000.0;
  if (!(left < kUdpSilenceMs)) return kUdpSilenceMs;  // also a clock set back
  if (left < kUdpWaitMs) return kUdpWaitMs;
  return static_cast<int>(left) + 1;  // just past the moment, so the look finds it over
}

// Sleeps `ms`; a change of runState (a stop, a reconnection handshake)
// or another wake-up cuts the sleep short.
void SleepWakeable(TdimH& d, int ms) { WaitWake(d.rxProc.wake, ms); }

// The pause at the start of an RX cycle. A UDP, ZEB UDP or healthy ZEB
// serial side in state 2 blocks in poll() on its descriptor and its wake-up
// until data comes, it is woken (stop, reconnection, room in its queue) or,
// on UDP, the receiver's one-second wait is over; a side that receives
// nothing itself (RKUUDP, ATSMS) blocks on its wake-up alone. Every other
// side and state sleeps its cycle time as before, woken early only by its
// wake-up.
void RxWait(TdimH& d, RxLocal& L, int ms) {
  L.polled = RxLocal::notPolled;
  // A sharing side that wants its link reconnected has published state 4:
  // the owning TX side is told at once.
  if (d.rxProc.procStatus.load() == 4 && IsShare(d.rxConnPars.Get())) d.txProc.wake.Signal();
  if (!CurrentClock().RealTime()) {
    SleepMs(ms);
    return;
  }
  bool quiet = L.quietTurn;
  L.quietTurn = false;
  if (d.rxProc.runState.load() != 2 || !d.rxConnState.Equals("ON") || quiet) {
    SleepWakeable(d, ms);
    return;
  }
  std::string kind = SideKind(d.rxConnPars.Get(), d.txConnPars.Get());
  TconnRef conn = d.RxConn();
  int fd = -1;
  int timeout = -1;
  if ((kind == "UDP" || kind == "ZEBUDP") && conn && conn->udp && conn->udp->IsOpen()) {
    fd = conn->udp->Fd();
    timeout = kind == "UDP" ? UdpWaitMs(d, L) : kUdpWaitMs;
  } else if (kind == "ZEB232" && conn && conn->serial && conn->serial->IsOpen() &&
             conn->serial->LastError() == 0) {
    fd = conn->serial->Fd();
  } else if (kind == "RKUUDP" || kind == "ATSMS") {
    d.rxProc.wake.Wait(-1);
    return;
  } else if (kind == "MQTT" && conn && conn->mqtt) {
    // The receive step itself waits for the next message. Only while a
    // received batch still waits for the executor does the side wait here,
    // until the executor takes it (which wakes it) or a cycle has passed.
    if (d.rxQueue.CollectingSize() > 0) SleepWakeable(d, ms);
    return;
  } else {
    SleepWakeable(d, ms);
    return;
  }
  switch (d.rxProc.wake.WaitWithFd(fd, timeout)) {
    case WakeEvent::fdReady:
      L.polled = RxLocal::inputReady;
      break;
    case WakeEvent::signalled:
      L.polled = RxLocal::woken;
      break;
    case WakeEvent::timedOut:
      L.polled = RxLocal::silent;
      break;
  }
}
}  // namespace

void RxProcessMain(TdimPtr dim) {
  MarkBackgroundThread();
  RxLocal L;
  L.lastReception = NowUtc();
  L.watchdog = L.lastReception;
  TdimH& d = *dim;
  RunProcessCycles(
      d.rxProc, d.rxLog, "...RX process error: ", [&] { Init(d, L); },
      [&](int32_t rs) {
        if (rs == 2) {
          // A sharing TX process that found its link broken asks its owner.
          if (IsShare(d.txConnPars.Get()) && d.txProc.procStatus.load() == 4 &&
              d.txProc.runState.load() == 4) {
            d.rxProc.runState.store(4);
          }
          ReceiveStep(dim, L);
          // The reading side watches the port, also one it borrows.
          ReportSerialHealth(d, true, d.RxConn());
        } else if (rs == 4) {
          Reconnect(dim, L);
        }
        L.lines.clear();
        L.dumps.clear();
      },
      [&] { L.watchdog = NowUtc(); }, [&](int ms) { RxWait(d, L, ms); });
}

void StartRxProcess(const TdimPtr& dim) {
  // Marked started before the thread exists, so a second start right after
  // this one sees a running process and does not start another thread.
  dim->rxProc.procStatus.store(1);
  std::thread(RxProcessMain, dim).detach();
}
