// The SMTP sender: a batch of TX messages goes out as one mail each, in one
// session, at most once every EVERY= seconds.
#include <ctime>

#include "comm/connection.h"
#include "comm/link_state.h"
#include "interp/command.h"
#include "interp/dispatcher.h"
#include "messaging/mail_compose.h"
#include "messaging/mail_link.h"
#include "messaging/mail_options.h"
#include "payload/base64.h"
#include "payload/compression.h"
#include "payload/encryption.h"
#include "platform/clock.h"
#include "platform/mail_session.h"

namespace {

constexpr double kSecondDays = 1.0 / 86400.0;

// Header values and envelope addresses never carry line breaks or other
// control characters: a message word cannot add header lines or commands.
std::string Clean(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 32 && c != 127) r += c;
  }
  return r;
}

// "Tue, 15 Dec 2026 09:14:03 +0100": the local time of the clock in force,
// English names whatever the locale.
std::string Rfc822Date() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = time_t(UnixFromDateTime(NowUtc()));
  struct tm lt {};
  localtime_r(&t, &lt);
  long off = lt.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[lt.tm_wday % 7], lt.tm_mday,
           kMonths[lt.tm_mon % 12], lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec, sign, off / 60, off % 60);
  return buf;
}

// ENC=_B64 / ENC=_CRYP, then _ZIP=Y. False (with the reason) when the body
// cannot be encoded; the message is then dropped.
bool Encode(const TmailOptions& o, std::string& body, std::string& err) {
  if (o.enc == "_B64") {
    body = Base64Encode(body);
  } else if (o.enc == "_CRYP") {
    try {
      body = (!o.kmod.empty() && o.kmod[0] == '_') ? EncryptTextIdea(body, o.key, o.kmod)
                                                   : EncryptText(body, o.key, o.kmod);
    } catch (const PayloadError& e) {
      err = e.what();
      return false;
    }
    if (body.empty()) {
      err = "message not encrypted (mode " + o.kmod + ")";
      return false;
    }
  }
  if (o.zip) {
    try {
      body = CompressText(body);
    } catch (const PayloadError& e) {
      err = e.what();
      return false;
    }
  }
  return true;
}

void Note(TdimH& d, const std::string& text) { d.txProc.outMsg.Append(UtcStampPrefix() + text + "\n", kOutMsgKeep); }

}  // namespace

bool MailSend(const TdimPtr& dim, std::vector<std::string>& batch) {
  TdimH& d = *dim;
  if (batch.size() > kMailBatchMax) {
    size_t drop = batch.size() - kMailBatchMax;
    batch.erase(batch.begin(), batch.begin() + long(drop));
    Note(d, "mail batch full: " + std::to_string(drop) + " oldest message(s) dropped");
  }
  TmailOptions o = ReadMailOptions(d.txConnPars.Get(), true);
  double now = NowLocal();
  double last = d.mailSendTime.load();
  if (last != 0 && now <= last + o.everySec * kSecondDays) return false;
  d.mailSendTime.store(now);

  std::vector<std::string> work;
  work.swap(batch);
  MailSession session(MailProtocol::smtp, MailEndpointOf(o));
  std::string errors;
  bool anySent = false;
  for (size_t i = 0; i < work.size(); ++i) {
    o = ReadMailOptions(d.txConnPars.Get(), true);
    TmailOut m = SplitMailMessage(work[i], o.subj, o.to);
    std::string err;
    if (!Encode(o, m.body, err)) {
      Note(d, "mail not sent: " + err);
      continue;
    }
    std::string data = ComposeMail(Clean(o.from), Clean(m.recipients), Rfc822Date(), Clean(m.subject), m.body);
    std::vector<std::string> rcpts;
    for (const std::string& r : SplitOutsideQuotes(m.recipients, ',')) {
      std::string a = Clean(MailAddressPart(r));
      if (!a.empty()) rcpts.push_back(a);
    }
    if (rcpts.empty()) {
      Note(d, "mail not sent: no recipient");
      continue;
    }
    MailResult r = session.Send(Clean(MailAddressPart(o.from)), rcpts, data);
    if (r.ok) {
      if (!anySent) ReportMailLogin(d, false, "SMTP", "");
      anySent = true;
    } else if (r.loginFailed) {
      // Unreachable server or refused login: this message and the rest wait
      // for the next session instead of being lost.
      errors += "ERROR: login KO\n";
      Note(d, "SMTP " + o.server + ":" + o.port + ": " + r.error + "; " + std::to_string(work.size() - i) +
                  " message(s) kept for the next session");
      ReportMailLogin(d, false, "SMTP", "SMTP " + o.server + ":" + o.port + ": " + r.error);
      batch.insert(batch.begin(), work.begin() + long(i), work.end());
      break;
    } else {
      Note(d, "mail to " + Clean(m.recipients) + " not sent: " + r.error);
    }
  }
  bool wasLoggedIn = session.LoggedIn();
  if (!session.Logout() && wasLoggedIn) errors += "ERROR: logout KO\n";
  if (!errors.empty()) d.txProc.outMsg.Append(UtcStampPrefix() + errors, kOutMsgKeep);
  return anySent;
}
