#include "messaging/mail_link.h"

#include "comm/connection.h"
#include "comm/link_services.h"
#include "comm/link_state.h"
#include "interp/command.h"
#include "messaging/mail_options.h"
#include "platform/clock.h"

namespace {
constexpr double kSecondDays = 1.0 / 86400.0;

std::string Kind(const TdimH& d) {
  std::vector<std::string> rx = d.rxConnPars.Get();
  if (rx.empty()) return "";
  std::string k = UpperCase(rx[0]);
  if (k == "_SHARE_") {
    std::vector<std::string> tx = d.txConnPars.Get();
    k = tx.empty() ? "" : UpperCase(tx[0]);
  }
  return k;
}
}  // namespace

bool MailReceive(const TdimPtr& dim, std::string& text, std::vector<std::string>& held) {
  TdimH& d = *dim;
  text.clear();
  held.clear();
  const std::string kind = Kind(d);
  if (kind != "IMAP" && kind != "POP3") return false;
  TmailOptions o = ReadMailOptions(d.rxConnPars.Get(), false);
  double now = NowLocal();
  double last = d.mailPollTime.load();
  if (last != 0 && now <= last + o.everySec * kSecondDays) return false;
  d.mailPollTime.store(now);

  std::vector<std::string> senders;
  for (const std::string& s : SplitOutsideQuotes(o.from, '/')) {
    std::string a = MailAddressPart(s);
    if (!a.empty()) senders.push_back(a);
  }
  std::string errors;
  std::vector<std::string> notes;
  if (kind == "IMAP") {
    ImapPoll(o, senders, text, held, errors, notes);
  } else {
    Pop3Poll(o, senders, text, held, errors, notes);
  }
  for (const std::string& n : notes) d.rxProc.outMsg.Append(UtcStampPrefix() + n + "\n", kOutMsgKeep);
  ReportMailLogin(d, true, kind, errors.find("login KO") != std::string::npos && !notes.empty() ? notes.back() : "");
  if (!errors.empty()) d.rxProc.outMsg.Append(UtcStampPrefix() + errors, kOutMsgKeep);
  return !text.empty();
}

bool MailDelete(const TdimPtr& dim, const std::vector<std::string>& held) {
  TdimH& d = *dim;
  const std::string kind = Kind(d);
  if (kind != "IMAP" && kind != "POP3") return true;
  TmailOptions o = ReadMailOptions(d.rxConnPars.Get(), false);
  std::string errors;
  std::vector<std::string> notes;
  bool done = kind == "IMAP" ? ImapDelete(o, held, errors, notes) : Pop3Delete(o, held, errors, notes);
  for (const std::string& n : notes) d.rxProc.outMsg.Append(UtcStampPrefix() + n + "\n", kOutMsgKeep);
  if (!errors.empty()) d.rxProc.outMsg.Append(UtcStampPrefix() + errors, kOutMsgKeep);
  return done;
}

void InstallMailLinks() {
  EditLinkServices([](TlinkServices& s) {
    s.mailSend = MailSend;
    s.mailReceive = MailReceive;
    s.mailDelete = MailDelete;
  });
}
