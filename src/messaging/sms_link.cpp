/*
 * Carries messages between SMS DIMs and the modem DIM whose serial port moves them. Outgoing text
 * is first queued as a SEND line on the SMS DIM, and SmsSend later compresses, encodes and cuts it
 * before writing the parts to the port. SmsReceive asks the modem once per reading SMS DIM, undoes
 * the coding and hands back the indices that SmsDeleteHeld needs afterwards. A side whose list
 * starts with _SHARE_ uses the connection but leaves the txConnOk and rxConnOk flags alone. The
 * functions are reached through the service table, so InstallSmsLinks has to run first.
 */
#include "messaging/sms_link.h"

#include <random>

#include "comm/connection.h"
#include "comm/link_common.h"
#include "comm/link_services.h"
#include "dim/registry.h"
#include "interp/command.h"
#include "messaging/at_modem.h"
#include "messaging/sms_message.h"
#include "payload/base64.h"
#include "payload/compression.h"
#include "payload/encryption.h"

namespace {

// An empty list counts as owning, so such a side does write the connection flags.
bool IsShare(const std::vector<std::string>& pars) { return !pars.empty() && UpperCase(pars[0]) == "_SHARE_"; }

// Value of the last option from element `from` on that begins with `prefix`.
std::string LastOption(const std::vector<std::string>& pars, size_t from, std::string_view prefix) {
  // A later option overrides an earlier one: TO=1 followed by TO=2 gives "2". A missing option and
  // one with no value both give an empty string.
  std::string v;
  for (size_t i = from; i < pars.size(); ++i) {
    if (StartsWithNoCase(pars[i], prefix)) v = pars[i].substr(prefix.size());
  }
  return v;
}

// The whole element must match, ignoring case, so "COMPRESS=YES" does not switch compression on.
bool HasCompress(const std::vector<std::string>& pars) {
  for (size_t i = 2; i < pars.size(); ++i) {
    if (UpperCase(pars[i]) == "COMPRESS=Y") return true;
  }
  return false;
}

// The encoding in force: the first ENC=_ option of the SMS DIM's list (from
// element 2) or, when it has none, of the modem DIM's list (from element 1).
// `key`/`kmod` come from the same list as the option.
struct Encoding {
  std::string mode;  // "B64", "CRYP", other text (none), or empty (none)
  std::string key;
  std::string kmod;
};

bool FindEncoding(const std::vector<std::string>& pars, size_t from, Encoding& e) {
  for (size_t i = from; i < pars.size(); ++i) {
    if (!StartsWithNoCase(pars[i], "ENC=_")) continue;
    e.mode = UpperCase(pars[i].substr(5));
    // The key keeps its case, while the mode words are compared in upper case. The first ENC=_
    // decides, but the last KEY= and KMOD= count.
    e.key = LastOption(pars, from, "KEY=");
    e.kmod = UpperCase(LastOption(pars, from, "KMOD="));
    return true;
  }
  return false;
}

Encoding EncodingFor(const std::vector<std::string>& smsPars, const std::vector<std::string>& modemPars) {
  Encoding e;
  // Any ENC=_ in the SMS DIM's list stops the fallback, even with an unknown mode: ENC=_NONE there
  // sends plain text although the modem DIM has ENC=_B64.
  if (!FindEncoding(smsPars, 2, e)) FindEncoding(modemPars, 1, e);
  return e;
}

std::vector<std::string> SplitWords(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  // The bound includes s.size() because start moves one past each word's end. Runs of spaces give
  // no empty words: "A  B" yields "A" and "B".
  while (start <= s.size()) {
    size_t p = s.find(' ', start);
    if (p == std::string::npos) p = s.size();
    if (p > start) out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
  return out;
}

// The range fits the three digits that CutSmsParts writes at the head of each part. One generator
// per thread avoids sharing its state.
int RandomMessageId() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 999)(gen);
}

void SendError(TdimH& modem, const std::string& smsName, const std::string& error) {
  modem.txProc.outMsg.Append(UtcStampPrefix() + " " + smsName + ": " + error + "\n", kOutMsgKeep);
}

// The decoded text of one received message, or empty when it cannot be
// decoded (`error` says why).
std::string DecodeText(std::string text, const std::vector<std::string>& smsPars,
                       const std::vector<std::string>& modemPars, std::string& error) {
  Encoding e = EncodingFor(smsPars, modemPars);
  if (e.mode == "B64") {
    text = Base64DecodeLenient(text);
  } else if (e.mode == "CRYP") {
    text = DecryptText(text, e.key, e.kmod);
    if (text.empty()) error = "message not decrypted";
  }
  // Failed decryption leaves the text empty, which skips decompression and keeps the first error.
  if (!text.empty() && HasCompress(smsPars)) {
    try {
      text = DecompressText(text);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    } catch (const PayloadError& ex) {
      error = std::string("message not decompressed: ") + ex.what();
      // Clearing keeps undecoded data out of the lines SmsReceive returns.
      text.clear();
    }
  }
  return text;
}

}  // namespace

bool SmsForward(const TdimPtr& smsDim, std::string& msg) {
  std::vector<std::string> pars = smsDim->txConnPars.Get();
  if (pars.size() < 2) return false;
  std::string modemName = UpperCase(pars[1]);
  TdimPtr modem = FindDim(modemName);
  if (!modem || !modem->txConnState.Equals("ON")) return false;
  if (SideKind(modem->txConnPars.Get(), modem->rxConnPars.Get()) != "AT232") return false;
  if (!MainProcessRunning()) {
    smsDim->txProc.outMsg.Append(UtcStampPrefix() + kSmsNotForwarded + "\n", kOutMsgKeep);
    return false;
  }
  // With modem GSM and SMS DIM INFO, "hello" becomes "SEND fl=e GSM INFO ATSMS hello"; the part
  // from INFO on is what SmsSend takes apart.
  smsDim->cmdQueue.Push("SEND fl=e " + modemName + " " + UpperCase(smsDim->name) + " ATSMS " + msg);
  smsDim->cmdQueue.HandOver();
  return true;
}

bool SmsSend(const TdimPtr& modemDim, std::string& msg) {
  TdimH& modem = *modemDim;
  std::vector<std::string> words = SplitWords(msg);
  if (words.size() < 3) return false;
  TdimPtr sms = FindDim(UpperCase(words[0]));
  if (!sms || !sms->txConnState.Equals("ON")) return false;
  std::vector<std::string> pars = sms->txConnPars.Get();
  // The SMS DIM must name this very modem. modem.name is compared as it stands, so only an
  // upper-case name can match.
  if (pars.size() < 3 || UpperCase(pars[1]) != modem.name || UpperCase(pars[0]) != UpperCase(words[1])) return false;
  const std::string smsName = UpperCase(sms->name);

  // Rejoining with single spaces shortens runs of spaces inside the text.
  std::string text = words[2];
  for (size_t i = 3; i < words.size(); ++i) text += " " + words[i];
  if (HasCompress(pars)) {
    try {
      text = CompressText(text);
    } catch (const PayloadError&) {
      return false;
    }
  }
  std::vector<std::string> modemTx = modem.txConnPars.Get();
  Encoding e = EncodingFor(pars, modemTx);
  if (e.mode == "B64") {
    text = Base64Encode(text);
  } else if (e.mode == "CRYP") {
    text = EncryptText(text, e.key, e.kmod);
    if (text.empty()) {
      SendError(modem, smsName, "message not encrypted.");
      return false;
    }
  }
  std::string subject = LastOption(pars, 2, "SUBJ=");
  int maxCount = SmsMaxCount(LastOption(pars, 2, "MAX="));
  std::string to = LastOption(pars, 2, "TO=");
  if (to.empty()) return false;

  std::vector<std::string> parts;
  std::string error;
  // Cutting comes after encoding because the encoded length is what fills an SMS: 120 bytes become
  // 160 characters in Base64. With a two-character subject each part has room for 150, so 300
  // characters give two parts, headed for id 42 "0420102" and "0420202" plus the subject.
  if (!CutSmsParts(text, subject, maxCount, RandomMessageId(), parts, error)) {
    SendError(modem, smsName, error);
    return false;
  }
  const bool owner = !IsShare(modemTx);
  TconnRef conn = modem.TxConn();
  SerialPort* port = conn ? conn->serial.get() : nullptr;
  bool allSent = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (port && SendOneSms(*port, to, parts[i])) {
      if (owner) modem.txConnOk.store(true);
      continue;
    }
    // An owning side stops at the first failure, while a sharing side still tries the remaining
    // parts. If part 2 of 3 fails, only the sharing side attempts part 3, and both return false. A
    // missing port takes this same path.
    allSent = false;
    SendError(modem, smsName, "error sending SMS " + std::to_string(i + 1) + " of " + std::to_string(parts.size()));
    if (owner) {
      modem.txConnOk.store(false);
      break;
    }
  }
  return allSent;
}

bool SmsReceive(const TdimPtr& modemDim, std::string& text, std::vector<std::string>& held) {
  TdimH& modem = *modemDim;
  text.clear();
  held.clear();
  std::vector<std::string> modemRx = modem.rxConnPars.Get();
  const bool owner = !IsShare(modemRx);
  TconnRef conn = modem.RxConn();
  SerialPort* port = conn ? conn->serial.get() : nullptr;
  // The SMS DIMs reading through this modem, in list order.
  std::vector<std::pair<TdimPtr, std::vector<std::string>>> readers;
  for (const TdimPtr& x : DimSnapshot()) {
    if (!x->rxConnState.Equals("ON")) continue;
    std::vector<std::string> pars = x->rxConnPars.Get();
    if (pars.size() < 3 || UpperCase(pars[1]) != modem.name || UpperCase(pars[0]) != "ATSMS") continue;
    readers.emplace_back(x, std::move(pars));
  }
  for (const auto& [x, pars] : readers) {
    // A sender listed by another SMS DIM is no stranger: its SMS wait for
    // that DIM's read instead of being deleted by this one.
    std::string others;
    // Lists of FROM=1/2 and FROM=3 give "/1/2/3". The empty entry before the first slash matches
    // nobody, since EvaluateSms ignores empty senders.
    for (const auto& [y, yPars] : readers) {
      if (y != x) others += "/" + LastOption(yPars, 2, "FROM=");
    }
    std::vector<std::string> texts, used;
    if (!port ||
        !SmsRead(*port, LastOption(pars, 2, "FROM="), LastOption(pars, 2, "SUBJ="), texts, others, &used)) {
      // Texts and indices gathered from earlier readers are still returned when an owning side
      // stops here.
      if (owner) {
        modem.rxConnOk.store(false);
        break;
      }
      continue;
    }
    // An owning side takes the texts once it has set rxConnOk. A sharing
    // side never sets it and takes them all the same.
    if (owner) modem.rxConnOk.store(true);
    // Indices are added before decoding, so an SMS that cannot be decoded is also up for deletion.
    held.insert(held.end(), used.begin(), used.end());
    for (const std::string& t : texts) {
      if (t.empty()) continue;
      std::string error;
      std::string decoded = DecodeText(t, pars, modemRx, error);
      if (!error.empty()) {
        modem.rxProc.outMsg.Append(UtcStampPrefix() + " " + UpperCase(x->name) + ": " + error + "\n", kOutMsgKeep);
      }
      if (!decoded.empty()) text += decoded + "\r\n";
    }
  }
  // The extra line end closes the whole batch: "A" and "B" come back as "A", "B" and an empty
  // line.
  if (!text.empty()) text += "\r\n";
  // False does not mean held is empty: when every text fails to decode, the indices are there all
  // the same.
  return !text.empty();
}

bool SmsDeleteHeld(const TdimPtr& modemDim, const std::vector<std::string>& held) {
  TdimH& modem = *modemDim;
  TconnRef conn = modem.RxConn();
  SerialPort* port = conn ? conn->serial.get() : nullptr;
  if (port && SmsDelete(*port, held)) return true;
  // Only failure touches the flag; a successful delete does not set rxConnOk again.
  if (!IsShare(modem.rxConnPars.Get())) modem.rxConnOk.store(false);
  return false;
}

void InstallSmsLinks() {
  EditLinkServices([](TlinkServices& s) {
    s.smsForward = SmsForward;
    s.smsSend = SmsSend;
    s.smsReceive = SmsReceive;
    s.smsDelete = SmsDeleteHeld;
  });
}
