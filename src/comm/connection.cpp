#include "comm/connection.h"

#include <mutex>

#include "dim/registry.h"
#include "interp/command.h"
#include "mqtt/mqtt_link.h"
#include "platform/clock.h"

namespace {
// Serialises the connect and disconnect operations of every DIM: COM may run
// on the console and on the executor while a process reconnects. Held only
// for the operation itself (opening a device or binding a socket), never
// across a wait for another thread.
std::mutex gConnectMu;

const char* const kShare = "_SHARE_";

bool ParseInt(const std::string& s, int& v) {
  if (s.empty() || s.size() > 10) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return false;
  long long r = 0;
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9') return false;
    r = r * 10 + (s[j] - '0');
  }
  v = static_cast<int>(s[0] == '-' ? -r : r);
  return true;
}

std::vector<std::string> SplitAt(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = text.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, p - start));
    start = p + 1;
  }
}

// A serial object opened on `path` and configured; the side counts as
// connected even when the device did not open (the processes see the port's
// error and reconnect). nullptr only for a conversion error.
TconnRef OpenSerial(const std::string& path, const std::string& speedText, const TlineFormat& fmt) {
  int speed;
  if (!ParseInt(speedText, speed)) return nullptr;
  auto conn = std::make_shared<TconnObject>();
  conn->serial = std::make_unique<SerialPort>();
  if (conn->serial->Open(path)) {
    conn->serial->Configure(speed, fmt.dataBits, fmt.parity, fmt.stopBits, fmt.softwareFlow, fmt.hardwareFlow);
  }
  return conn;
}

// RX socket: bound to the local port of element 2 and the optional address
// of element 3, joined to that address when it is a 234.x group.
TconnRef OpenUdpRx(const std::vector<std::string>& pars, std::string& err) {
  auto conn = std::make_shared<TconnObject>();
  conn->udp = std::make_unique<UdpSocket>();
  std::string bindAdr = pars.size() > 3 && IsDottedIpv4(pars[3]) ? pars[3] : "0.0.0.0";
  if (!conn->udp->IsOpen() || !conn->udp->Bind(bindAdr, pars[2])) {
    err = "UDP error";
    return nullptr;
  }
  if (bindAdr.rfind("234.", 0) == 0 && !conn->udp->JoinMulticast(bindAdr)) {
    err = "UDP error";
    return nullptr;
  }
  return conn;
}

// TX socket: bound to the optional address of element 3 with any port; a
// multicast destination or bind address gets a time-to-live of 1.
TconnRef OpenUdpTx(const std::vector<std::string>& pars, std::string& err) {
  auto conn = std::make_shared<TconnObject>();
  conn->udp = std::make_unique<UdpSocket>();
  std::string bindAdr = pars.size() > 3 && IsDottedIpv4(pars[3]) ? pars[3] : "0.0.0.0";
  if (!conn->udp->IsOpen() || !conn->udp->Bind(bindAdr, "0")) {
    err = "UDP error";
    return nullptr;
  }
  if ((bindAdr.rfind("234.", 0) == 0 || pars[1].rfind("234.", 0) == 0) && !conn->udp->SetMulticastTtl(1)) {
    err = "UDP error";
    return nullptr;
  }
  return conn;
}

enum class Side { rx, tx };

// A serial object whose device did not open: the reason, named by the side
// that owns the device, and the object is let go (the side stays off).
void DropUnopenedPort(TconnRef& conn, const std::string& path, Side side, std::string* failure) {
  if (!conn || !conn->serial || conn->serial->IsOpen()) return;
  if (failure) {
    *failure = std::string(side == Side::rx ? "RX" : "TX") + " port " + path + " not opened: " +
               conn->serial->LastErrorText();
  }
  conn.reset();
}

// Connects one side by its kind. Returns true when the side is now "ON".
// `failure` receives the reason a serial device did not open.
bool ConnectSide(TdimH& dim, Side side, std::string* failure) {
  SharedText& state = side == Side::rx ? dim.rxConnState : dim.txConnState;
  SharedList& parList = side == Side::rx ? dim.rxConnPars : dim.txConnPars;
  TrxtxProc& proc = side == Side::rx ? dim.rxProc : dim.txProc;
  std::vector<std::string> pars = parList.Get();
  if (pars.empty()) return false;
  std::string word = UpperCase(pars[0]);
  std::string kind = CanonicalKind(word);
  if (kind != word && (word == "ZEBUSB" || word == "RKUUSB" || word == "SMS")) {
    pars[0] = kind;
    parList.Set(pars);
  }
  bool isZeb = dim.kind == dk_zeb;
  bool rx = side == Side::rx;
  TconnRef conn;
  bool on = false;
  std::string err;
  if (kind == "ZEB232" || (!rx && kind == "RKU232")) {
    if (pars.size() >= 3 && (isZeb || kind == "RKU232")) {
      conn = OpenSerial(pars[1], pars[2], TlineFormat{});
      DropUnopenedPort(conn, pars[1], side, failure);
      on = conn != nullptr;
    }
  } else if (kind == "FILE" || (rx && (kind == "IMAP" || kind == "POP3")) || (!rx && kind == "SMTP")) {
    on = true;
  } else if (kind == "AT232") {
    TlineFormat fmt;
    if (pars.size() >= 4 && ParseLineFormat(pars[3], fmt)) {
      conn = OpenSerial(pars[1], pars[2], fmt);
      DropUnopenedPort(conn, pars[1], side, failure);
      on = conn != nullptr;
    }
  } else if (kind == "ATSMS") {
    if (pars.size() >= 3) {
      on = true;
    } else {
      proc.outMsg.Append(UtcStampPrefix() + " connection error !!!\n", kOutMsgKeep);
    }
  } else if (kind == "MQTT") {
    conn = std::make_shared<TconnObject>();
    conn->mqtt = OpenMqttSide(dim, pars, rx, err);
    on = conn->mqtt != nullptr;
    if (!on) proc.outMsg.Append(UtcStampPrefix() + err + "\n", kOutMsgKeep);
  } else if ((kind == "ZEBUDP" && isZeb) || kind == "UDP" || kind == "RKUUDP") {
    if (pars.size() >= 3) {
      conn = rx ? OpenUdpRx(pars, err) : OpenUdpTx(pars, err);
      if (conn) {
        on = true;
      } else {
        proc.outMsg.Append(UtcStampPrefix() + err + "\n", kOutMsgKeep);
      }
    }
  }
  if (!on) return false;  // an object made for a side that did not connect is released here
  {
    std::lock_guard<std::mutex> lock(dim.connMu);
    (rx ? dim.rxConn : dim.txConn) = conn;
  }
  state.Set("ON");
  return true;
}

// A "_SHARE_" side borrows the owner's object, only while the owner is on.
void ShareFrom(TdimH& dim, Side sharer) {
  bool rx = sharer == Side::rx;
  SharedText& state = rx ? dim.rxConnState : dim.txConnState;
  SharedText& ownerState = rx ? dim.txConnState : dim.rxConnState;
  std::vector<std::string> pars = (rx ? dim.rxConnPars : dim.txConnPars).Get();
  if (pars.empty() || UpperCase(pars[0]) != kShare || state.Equals("ON") || !ownerState.Equals("ON")) return;
  {
    std::lock_guard<std::mutex> lock(dim.connMu);
    if (rx) {
      dim.rxConn = dim.txConn;
    } else {
      dim.txConn = dim.rxConn;
    }
  }
  state.Set("ON");
}

// Disconnects one side. True when the side is not "ON" afterwards.
bool DisconnectSide(TdimH& dim, Side side) {
  bool rx = side == Side::rx;
  SharedText& state = rx ? dim.rxConnState : dim.txConnState;
  if (!state.Equals("ON")) return true;
  TrxtxProc& proc = rx ? dim.rxProc : dim.txProc;
  int32_t ps = proc.procStatus.load();
  bool idle = ps == 0 || ps == 4 || (!rx && ps == 6);
  std::vector<std::string> pars = (rx ? dim.rxConnPars : dim.txConnPars).Get();
  if (!idle || pars.empty()) return false;
  std::string kind = UpperCase(pars[0]);
  static const char* const kRxRelease[] = {"ZEB232", "ZEBUSB", "AT232", "ATSMS", "SMS", "ZEBUDP", "UDP", "RKUUDP", "MQTT"};
  static const char* const kTxRelease[] = {"ZEB232", "ZEBUSB", "RKU232", "RKUUSB", "AT232",
                                           "ATSMS",  "SMS",    "ZEBUDP", "RKUUDP", "UDP", "MQTT"};
  static const char* const kRxPlain[] = {"FILE", "IMAP", "POP3", "_SHARE_"};
  static const char* const kTxPlain[] = {"FILE", "SMTP", "_SHARE_"};
  bool known = false;
  if (rx) {
    for (const char* k : kRxRelease) known = known || kind == k;
    for (const char* k : kRxPlain) known = known || kind == k;
  } else {
    for (const char* k : kTxRelease) known = known || kind == k;
    for (const char* k : kTxPlain) known = known || kind == k;
  }
  if (!known) return false;
  TconnRef released;
  {
    std::lock_guard<std::mutex> lock(dim.connMu);
    released.swap(rx ? dim.rxConn : dim.txConn);
  }
  state.Set("OFF");
  // The other side borrowing this object goes with it.
  if (kind != kShare) {
    std::vector<std::string> other = (rx ? dim.txConnPars : dim.rxConnPars).Get();
    SharedText& otherState = rx ? dim.txConnState : dim.rxConnState;
    if (!other.empty() && UpperCase(other[0]) == kShare && otherState.Equals("ON")) {
      TconnRef borrowed;
      {
        std::lock_guard<std::mutex> lock(dim.connMu);
        borrowed.swap(rx ? dim.txConn : dim.rxConn);
      }
      otherState.Set("OFF");
    }
  }
  return true;
}
}  // namespace

std::string UtcStampPrefix() { return "[" + StampText(NowUtc()) + "] "; }

std::string CanonicalKind(std::string_view word) {
  std::string k = UpperCase(word);
  if (k == "ZEBUSB") return "ZEB232";
  if (k == "RKUUSB") return "RKU232";
  if (k == "SMS") return "ATSMS";
  return k;
}

std::string SideKind(const std::vector<std::string>& own, const std::vector<std::string>& other) {
  if (own.empty()) return "";
  std::string k = UpperCase(own[0]);
  if (k == kShare) return other.empty() ? "" : CanonicalKind(other[0]);
  return CanonicalKind(k);
}

bool ParseLineFormat(std::string_view word, TlineFormat& out) {
  std::vector<std::string> parts = SplitAt(word, '-');
  if (parts.size() < 3 || parts.size() > 5) return false;
  TlineFormat f;
  if (!ParseInt(parts[0], f.dataBits)) return false;
  f.parity = parts[1].empty() ? 'N' : UpperCase(parts[1].substr(0, 1))[0];
  if (parts[2] != "1" && parts[2] != "1.5" && parts[2] != "2") return false;
  f.stopBits = parts[2];
  // Four parts: the fourth names the flow control; five: only the fifth.
  if (parts.size() >= 4) {
    std::string flow = UpperCase(parts.back());
    f.softwareFlow = flow == "SW";
    f.hardwareFlow = flow == "HW";
  }
  out = f;
  return true;
}

bool ConnectDim(const TdimPtr& dim, bool rx, bool tx, std::string* failure) {
  if (!dim) return false;
  std::lock_guard<std::mutex> lock(gConnectMu);
  bool rxWasOn = dim->rxConnState.Equals("ON");
  bool txWasOn = dim->txConnState.Equals("ON");
  bool rxOk = true;
  if (rx && !rxWasOn) rxOk = ConnectSide(*dim, Side::rx, failure);
  if (!rx || rxOk) ShareFrom(*dim, Side::tx);
  bool txOk = true;
  if (tx && !dim->txConnState.Equals("ON")) txOk = ConnectSide(*dim, Side::tx, failure);
  if (!tx || txOk) ShareFrom(*dim, Side::rx);
  bool ok = true;
  if (rx) ok = ok && !rxWasOn && dim->rxConnState.Equals("ON");
  if (tx) ok = ok && !txWasOn && dim->txConnState.Equals("ON");
  return ok;
}

bool ConnectDim(std::string_view name, bool rx, bool tx) { return ConnectDim(FindDim(name), rx, tx); }

bool DisconnectDim(const TdimPtr& dim, bool rx, bool tx) {
  if (!dim) return false;
  std::lock_guard<std::mutex> lock(gConnectMu);
  bool ok = true;
  if (rx) ok = DisconnectSide(*dim, Side::rx) && ok;
  if (tx) ok = DisconnectSide(*dim, Side::tx) && ok;
  return ok;
}

bool DisconnectDim(std::string_view name, bool rx, bool tx) { return DisconnectDim(FindDim(name), rx, tx); }
