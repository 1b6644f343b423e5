#include "zeb/zeb_link.h"

#include <exception>

#include "comm/connection.h"
#include "comm/link_common.h"
#include "comm/link_services.h"
#include "interp/command.h"
#include "platform/clock.h"
#include "zeb/zeb_decode.h"
#include "zeb/zeb_dim.h"
#include "zeb/zeb_encode.h"
#include "zeb/zeb_packet.h"

namespace {

constexpr double kSecondDays = 1.0 / 86400.0;

void Note(TrxtxProc& proc, const std::string& text) { proc.outMsg.Append(UtcStampPrefix() + text, kOutMsgKeep); }

// A port failure is noted when it first appears and again only when its text
// changes; `last` (kept per side by its own thread) forgets it once the port
// works, so a later failure is noted anew. Without this a closed port would
// fill the messages with the same line every cycle.
void NoteOnChange(TrxtxProc& proc, std::string& last, const std::string& text) {
  if (text == last) return;
  last = text;
  Note(proc, text);
}
thread_local std::string tRxPortFailure;  // the RX thread's last noted port failure
thread_local std::string tTxPortFailure;  // the TX thread's

// Applies the directives to the DIM and encodes what is left.
ZebBytes Prepare(TdimZeb& z, const std::string& text, bool withPurge, ZebDirectives& d) {
  std::string rest = ZebStripDirectives(text, withPurge, d);
  if (d.crc >= 0) ZebSetCheckLevel(z, d.crc);
  if (d.phase >= 0) ZebSetPhase(z, d.phase == 1);
  return ZebEncode(z.name, rest);
}

// The phased wait: TXOK is set again by the RX process when the interface's
// status says it can take a packet. Polled every millisecond, at most 1000
// times, giving up early when the process is told to stop.
bool WaitTxOk(TdimZeb& z) {
  for (int i = 0; i < 1000; ++i) {
    if (ZebTxOk(z)) return true;
    if (z.txProc.runState.load() != 2) return false;
    SleepMs(1);
  }
  return ZebTxOk(z);
}

void CutAndDecode(const TdimPtr& dim, std::string& residue, const std::string& data, std::vector<std::string>& lines,
                  std::vector<std::string>& dumps, const char* overflowText) {
  ZebBytes rest(residue.begin(), residue.end());
  std::vector<ZebBytes> packets;
  bool overflow = ZebCutPackets(rest, reinterpret_cast<const uint8_t*>(data.data()), data.size(), packets);
  residue.assign(rest.begin(), rest.end());
  for (const ZebBytes& p : packets) {
    dumps.push_back(HexDump(p));
    lines.push_back(ZebDecode(dim->name, p, true));
  }
  if (overflow) Note(dim->rxProc, overflowText);
}

}  // namespace

bool ZebSendSerial(const TdimPtr& dim, const std::string& text) {
  TdimZeb* z = AsZeb(dim);
  if (!z) return false;
  ZebDirectives d;
  ZebBytes packet = Prepare(*z, text, true, d);
  if (packet.size() <= 4) return false;
  TconnRef conn = dim->TxConn();
  SerialPort* port = conn ? conn->serial.get() : nullptr;
  if (!port || !port->IsOpen() || port->LastError() != 0) {
    if (port && port->LastError() != 0) {
      NoteOnChange(dim->txProc, tTxPortFailure, " Cannot transmit: " + port->LastErrorText() + " ");
    } else {
      NoteOnChange(dim->txProc, tTxPortFailure, " Cannot transmit: Unknown error ");
    }
    return false;
  }
  tTxPortFailure.clear();
  if (d.purge && !MainProcessRunning()) port->Purge();
  ZebSetTxOk(*z, false);
  if (ZebPhase(*z) && !WaitTxOk(*z)) {
    Note(dim->txProc, " Transmit timeout: Bus busy ");
    return false;
  }
  size_t n = port->Write(std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size()), 1000);
  return n >= 1;
}

bool ZebSendUdp(const TdimPtr& dim, std::string& text) {
  TdimZeb* z = AsZeb(dim);
  if (!z) return true;
  // PURGE/PG are taken out here too, although there is nothing to purge:
  // left in, they would make "nophase purge enterconfmode ..." (the lines
  // of the configuration commands) an unknown keyword and nothing would go.
  ZebDirectives d;
  ZebBytes packet = Prepare(*z, text, true, d);
  if (packet.size() <= 4) return true;
  std::string failure, code;
  try {
    std::vector<std::string> pars = dim->txConnPars.Get();
    TconnRef conn = dim->TxConn();
    UdpSocket* s = conn ? conn->udp.get() : nullptr;
    if (!s || pars.size() < 3) throw std::runtime_error("no socket");
    if (!s->Connect(pars[1], pars[2])) {
      failure = "cannot transmit: " + s->LastErrorText() + " ";
      code = "ERR_transmit";
    } else {
      ZebSetTxOk(*z, false);
      bool phased = ZebPhase(*z);
      if (phased && !WaitTxOk(*z)) {
        failure = "Transmit timeout. Bus busy.";
      } else {
        long sent = s->Send(std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size()));
        if (sent >= 1 && s->LastError() != 0 && sent < static_cast<long>(packet.size())) {
          failure = (phased ? "error sending: " : "cannot send: ") + s->LastErrorText() + " ";
          code = phased ? "ERR_sending" : "ERR_send";
        } else if (sent < 1) {
          failure = "cannot send: " + s->LastErrorText() + " ";
          code = "ERR_send";
        }
      }
    }
  } catch (const std::exception&) {
    failure = "parameter error...";
    code = "ERR_parameters";
  }
  if (!failure.empty()) Note(dim->txProc, failure);
  if (!code.empty()) text = code;
  return true;
}

bool ZebReceiveSerial(const TdimPtr& dim, std::string& residue, std::vector<std::string>& lines,
                      std::vector<std::string>& dumps) {
  TconnRef conn = dim->RxConn();
  SerialPort* port = conn ? conn->serial.get() : nullptr;
  if (port && port->IsOpen() && port->LastError() == 0) {
    tRxPortFailure.clear();
    int waiting = port->WaitingBytes();
    if (waiting > 0) {
      std::string data = port->Read(static_cast<size_t>(waiting), 10);
      if (port->LastError() != 0) data.clear();
      if (!data.empty()) CutAndDecode(dim, residue, data, lines, dumps, "Error: end of packet not found. ");
    }
  } else if (port && port->LastError() != 0) {
    NoteOnChange(dim->rxProc, tRxPortFailure, port->LastErrorText() + " ");
  }
  return !lines.empty();
}

bool ZebReceiveUdp(const TdimPtr& dim, std::string& residue, std::vector<std::string>& lines,
                   std::vector<std::string>& dumps, double& lastRx) {
  TconnRef conn = dim->RxConn();
  UdpSocket* s = conn ? conn->udp.get() : nullptr;
  if (!s) return false;
  std::vector<std::string> pars = dim->rxConnPars.Get();
  // Up to one second in slices, so a stop request is seen quickly.
  bool readable = false;
  for (int slice = 0; slice < 10 && !readable; ++slice) {
    readable = s->WaitReadable(100);
    if (dim->rxProc.runState.load() != 2) break;
  }
  double now = NowUtc();
  if (readable) {
    lastRx = now;
  } else {
    if (now > lastRx + 15 * kSecondDays) {
      lines.assign(1, "ERR_timeout");
      return false;
    }
    return false;
  }
  std::string data;
  while (s->WaitingBytes() > 0 && data.size() < 65536) {
    std::string one = s->Receive(10);
    if (one.empty()) break;
    if (SenderAccepted(pars.size() > 1 ? pars[1] : std::string(), s->SenderAddress())) data += one;
  }
  if (!data.empty()) CutAndDecode(dim, residue, data, lines, dumps, "Error: end of acket not found.\n");
  return !lines.empty();
}

void InstallZebLinks() {
  EditLinkServices([](TlinkServices& s) {
    s.zebSendSerial = ZebSendSerial;
    s.zebSendUdp = ZebSendUdp;
    s.zebReceiveSerial = ZebReceiveSerial;
    s.zebReceiveUdp = ZebReceiveUdp;
  });
}
