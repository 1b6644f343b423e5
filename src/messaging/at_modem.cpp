#include "messaging/at_modem.h"

#include <chrono>

#include "messaging/sms_message.h"
#include "platform/clock.h"

namespace {

long long MonoMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The line is a final result code; `ok` tells which kind.
bool FinalCode(std::string line, bool& ok) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  size_t s = line.find_first_not_of("\r ");
  line = s == std::string::npos ? std::string() : line.substr(s);
  if (line == "OK") {
    ok = true;
    return true;
  }
  static const char* const kFail[] = {"ERROR", "+CMS ERROR:", "+CME ERROR:", "NO CARRIER"};
  for (const char* f : kFail) {
    if (line.rfind(f, 0) == 0) {
      ok = false;
      return true;
    }
  }
  return false;
}

// The AT commands every dialogue begins with, each of which must answer OK.
// Whatever the modem said since the last dialogue (a late answer, an
// unsolicited notice) is read away first, so it cannot pass for an answer.
bool Prepare(SerialPort& port) {
  for (int i = 0; i < 64 && !port.Read(4096, 0).empty(); ++i) {
  }
  return AtExchange(port, "ATE0", "\r", 1000) && AtExchange(port, "AT+CMGF=1", "\r", 1000) &&
         AtExchange(port, "AT+CSCS=\"IRA\"", "\r", 1000);
}

bool SendAttempt(SerialPort& port, const std::string& number, const std::string& text) {
  if (!Prepare(port)) return false;
  std::string cmd = "AT+CMGS=\"" + number + "\"\r";
  long long start = MonoMs();
  if (port.Write(cmd, 1000) != cmd.size()) return false;
  // The modem asks for the text with "> ": single bytes (1000 ms each)
  // until ">", for at most two seconds after the command.
  for (;;) {
    long long left = 2000 - (MonoMs() - start);
    if (left <= 0 || port.LastError() != 0) return false;
    if (port.Read(1, static_cast<int>(left < 1000 ? left : 1000)) == ">") break;
  }
  SleepMs(100);
  bool ok = AtExchange(port, text, std::string_view(&kCtrlZ, 1), 10000);
  return ok;
}

// The listing is taken in PDU mode (AT+CMGF=0, AT+CMGL=4: all messages),
// where every message travels as hexadecimal digits: no text, whatever it
// holds (CR LF, "+CMGL: ...", "ERROR", "OK"), can pass for a listing entry
// or a final result code, on any modem. The preparing commands of text mode
// come first, as for sending.
bool ListAttempt(SerialPort& port, std::string& listing) {
  if (!Prepare(port)) return false;
  return AtExchange(port, "AT+CMGF=0", "\r", 1000) && AtExchange(port, "AT+CMGL=4", "\r", 1000, &listing);
}

void DeleteOne(SerialPort& port, const std::string& index) {
  // An index that is not a plain number is never written to the modem.
  if (!SmsIndexValid(index)) return;
  for (int tries = 0; tries < 6; ++tries) {
    if (AtExchange(port, "AT+CMGD=" + index, "\r", 1000)) break;
  }
}

}  // namespace

bool AtExchange(SerialPort& port, std::string_view text, std::string_view terminator, int timeoutMs,
                std::string* reply) {
  std::string local;
  std::string& r = reply ? *reply : local;
  r.clear();
  std::string out(text);
  out += terminator;
  if (port.Write(out, timeoutMs) != out.size()) return false;
  long long deadline = MonoMs() + timeoutMs;
  size_t scanned = 0;
  for (;;) {
    size_t end;
    while ((end = r.find('\n', scanned)) != std::string::npos) {
      std::string line = r.substr(scanned, end - scanned);
      scanned = end + 1;
      bool ok;
      if (FinalCode(line, ok)) return ok;
    }
    long long left = deadline - MonoMs();
    if (left <= 0) return false;
    std::string part = port.Read(4096, static_cast<int>(left));
    if (part.empty() && port.LastError() != 0) return false;
    r += part;
  }
}

bool SendOneSms(SerialPort& port, const std::string& number, const std::string& text) {
  if (text.find(kCtrlZ) != std::string::npos || text.find(kEscape) != std::string::npos) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) {
      SleepMs(1500);
      port.Write(std::string_view(&kEscape, 1), 1000);
    }
    if (SendAttempt(port, number, text)) return true;
  }
  return false;
}

bool SmsRead(SerialPort& port, const std::string& senders, const std::string& subject,
             std::vector<std::string>& texts, const std::string& otherSenders, std::vector<std::string>* used) {
  texts.clear();
  if (used) used->clear();
  std::string listing;
  bool ok = false;
  for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
    if (attempt > 0) {
      SleepMs(1500);
      port.Write(std::string_view(&kEscape, 1), 1000);
    }
    ok = ListAttempt(port, listing);
  }
  if (!ok) return false;
  std::vector<Tsms> list = ParseCmglPdu(listing);
  texts = EvaluateSms(list, senders, subject, otherSenders);
  for (const Tsms& s : list) {
    if (!s.toDelete) continue;
    // What was taken for the texts stays until the caller has delivered it.
    bool taken = !s.rejected && (s.msgId.empty() || s.inUse);
    if (taken && used) {
      if (SmsIndexValid(s.index)) used->push_back(s.index);
      continue;
    }
    DeleteOne(port, s.index);
  }
  return true;
}

bool SmsDelete(SerialPort& port, const std::vector<std::string>& indices) {
  bool ok = true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) {
      SleepMs(1500);
      port.Write(std::string_view(&kEscape, 1), 1000);
    }
    ok = Prepare(port);
    if (ok) break;
  }
  if (!ok) return false;
  for (const std::string& index : indices) DeleteOne(port, index);
  return true;
}
