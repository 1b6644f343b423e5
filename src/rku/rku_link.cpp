#include "rku/rku_link.h"

#include <chrono>
#include <vector>

#include "comm/connection.h"
#include "comm/link_common.h"
#include "comm/link_services.h"
#include "interp/command.h"
#include "interp/dispatcher.h"
#include "rku/rku_encode.h"
#include "rku/rku_reply.h"
#include "zeb/zeb_packet.h"

namespace {

constexpr int kSerialReplyMs = 200;
constexpr int kUdpReplyMs = 2000;

// Splits off a leading "DST=" word (only when a request follows it) and
// returns the rest of the compacted, upper-cased message.
std::string TakeDestination(const std::string& message, std::string& destination) {
  std::vector<std::string> words = SplitWords(CompactSpaces(UpperCase(message)));
  destination.clear();
  size_t first = 0;
  if (words.size() > 2 && words[0].rfind("DST=", 0) == 0) {
    destination = words[0].substr(4);
    first = 1;
  }
  std::string rest;
  for (size_t i = first; i < words.size(); ++i) {
    if (!rest.empty()) rest += ' ';
    rest += words[i];
  }
  return rest;
}

// Takes the PURGE words out of a serial request, or else the PG words.
// Whole words only: the letters may belong to a password or an EEPROM
// string, which must reach the board as typed.
bool TakePurge(std::string& message) {
  std::vector<std::string> words = SplitWords(CompactSpaces(message));
  for (const char* word : {"PURGE", "PG"}) {
    std::string rest;
    bool found = false;
    for (const std::string& w : words) {
      if (EqualsNoCase(w, word)) {
        found = true;
        continue;
      }
      if (!rest.empty()) rest += ' ';
      rest += w;
    }
    if (found) {
      message = rest;
      return true;
    }
  }
  return false;
}

std::string AsText(const RkuBytes& p) { return std::string(p.begin(), p.end()); }

}  // namespace

bool RkuRequestSerial(const TdimPtr& dim, const std::string& message, std::string& reply, std::string& dump) {
  reply.clear();
  dump.clear();
  std::string text = message;
  bool purge = TakePurge(text);
  std::string destination;
  RkuBytes packet = RkuEncode(dim->name, TakeDestination(text, destination));
  if (packet.size() <= 6) return false;
  TconnRef conn = dim->TxConn();
  SerialPort* port = conn ? conn->serial.get() : nullptr;
  if (!port || !port->IsOpen()) return false;
  if (purge && !MainProcessRunning()) {
    port->Purge();
    if (port->LastError() != 0) return false;
  }
  // What waits on the line (a reply that came after its request gave up)
  // is read away first: it must not pass for the answer to this request.
  for (int i = 0; i < 64 && !port->Read(4096, 0).empty(); ++i) {
  }
  size_t written = port->Write(AsText(packet));
  if (written < 1 || port->LastError() != 0) return false;
  // The reply window is 200 ms. A late reply to an earlier request that
  // arrives within it does not answer this one (another node, dataset,
  // command or address): it is skipped and the window goes on.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSerialReplyMs);
  RkuRecord record = RkuMakeRecord("");
  bool answered = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 && record[kRkuReplySize] != 0) break;
    std::string bytes = port->ReadExact(kRkuReplySize, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (bytes.empty()) break;
    record = RkuMakeRecord(bytes);
    answered = RkuReplyAnswers(packet, record);
    if (answered || bytes.size() < kRkuReplySize) break;
  }
  RkuStoreRecord(*dim, record);
  if (record[kRkuReplySize] == 0) return false;
  reply = answered ? RkuReplyText(record, destination) : "ERR";
  dump = HexDump(record.data(), record.size());
  return true;
}

bool RkuRequestUdp(const TdimPtr& dim, const std::string& message, std::string& reply, std::string& dump) {
  reply.clear();
  dump.clear();
  std::string destination;
  RkuBytes packet = RkuEncode(dim->name, TakeDestination(message, destination));
  if (packet.size() <= 6) return true;
  std::vector<std::string> txPars = dim->txConnPars.Get();
  std::vector<std::string> rxPars = dim->rxConnPars.Get();
  TconnRef txConn = dim->TxConn();
  TconnRef rxConn = dim->RxConn();
  UdpSocket* tx = txConn ? txConn->udp.get() : nullptr;
  UdpSocket* rx = rxConn ? rxConn->udp.get() : nullptr;
  std::string bytes;
  bool sent = false;
  if (tx && txPars.size() >= 3) {
    // A reply that came after its request gave up must not pass for the
    // answer to this one.
    while (rx && rx->WaitReadable(0)) rx->Receive(0);
    if (tx->Connect(txPars[1], txPars[2])) {
      sent = tx->Send(AsText(packet)) >= 1 && tx->LastError() == 0;
      // Node 0 reaches every board and none answers: nothing to wait for.
      if (sent && rx && packet[3] != 0) {
        // Datagrams from senders the RX parameters do not accept are
        // skipped, like on a UDP link; the wait is 2000 ms in all.
        std::string accepted = rxPars.size() > 1 ? rxPars[1] : std::string();
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUdpReplyMs);
        for (;;) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
          if (left.count() <= 0) break;
          std::string got = rx->Receive(static_cast<int>(left.count()));
          if (got.empty()) break;  // the time is up (or the socket failed)
          if (SenderAccepted(accepted, rx->SenderAddress())) {
            bytes = std::move(got);
            break;
          }
        }
      }
    }
  }
  RkuRecord record = RkuMakeRecord(bytes);
  RkuStoreRecord(*dim, record);
  // A request to node 0 that went out is no failure (an "ERR" would make
  // the TX process reconnect and drop the queued requests).
  if (sent && packet[3] == 0) return true;
  reply = record[kRkuReplySize] == kRkuReplySize ? RkuReplyText(record, destination) : "ERR";
  dump = HexDump(record.data(), record.size());
  return true;
}

void InitRku() {
  EditLinkServices([](TlinkServices& s) {
    s.rkuRequestSerial = RkuRequestSerial;
    s.rkuRequestUdp = RkuRequestUdp;
  });
}
