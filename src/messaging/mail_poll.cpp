// The IMAP and POP3 pollers: one session each, which reads the accepted
// mails and deletes (with CLEAN=Y) the mails nobody accepts. The accepted
// mails are deleted by a session of their own once their lines have run.
#include <cstdlib>
#include <map>
#include <sstream>

#include "messaging/mail_link.h"
#include "messaging/mail_options.h"
#include "messaging/mail_parse.h"
#include "platform/mail_session.h"

namespace {

// The clear line that goes with "ERROR: login KO": which server said what.
std::string LoginNote(const char* proto, const TmailOptions& o, const MailResult& r) {
  return std::string(proto) + " " + o.server + ":" + o.port + ": " + r.error;
}

// Whether the session's first request went through. When it did not, a
// refused login is said ("ERROR: login KO" and which server said what) and
// the session is closed.
bool SessionOpened(MailSession& s, const MailResult& r, const char* proto, const TmailOptions& o,
                   std::string& errors, std::vector<std::string>& notes) {
  if (r.ok) return true;
  if (r.loginFailed) {
    errors += "ERROR: login KO\n";
    notes.push_back(LoginNote(proto, o, r));
  }
  s.Logout();
  return false;
}

// A quoted IMAP string: backslash and double quote escaped; control
// characters cannot be sent in a quoted string and are dropped.
std::string ImapQuoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) continue;
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// The numbers of the "* SEARCH" lines of an answer.
std::vector<std::string> SearchNumbers(const std::string& answer) {
  std::vector<std::string> out;
  std::istringstream in(answer);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("* SEARCH", 0) != 0) continue;
    std::istringstream words(line.substr(8));
    std::string w;
    while (words >> w) {
      if (w.find_first_not_of("0123456789") == std::string::npos) out.push_back(w);
    }
  }
  return out;
}

// The number after `word` on the last line of an answer that has one
// ("* STATUS INBOX (MESSAGES 3)", "+OK 3 1200"); -1 when none has.
long CountAfter(const std::string& answer, const std::string& word) {
  long n = -1;
  std::istringstream in(answer);
  std::string line;
  while (std::getline(in, line)) {
    size_t p = line.find(word);
    if (p == std::string::npos) continue;
    const char* digits = line.c_str() + p + word.size();
    if (*digits >= '0' && *digits <= '9') n = std::strtol(digits, nullptr, 10);
  }
  return n;
}

void AddLines(const TreceivedMail& m, std::string& text) {
  for (const std::string& l : m.bodyLines) text += l + "\n";
}

// The answer to UIDL: "number identifier" lines. Empty when the server has
// no UIDL.
std::map<std::string, std::string> UidList(MailSession& s) {
  std::map<std::string, std::string> out;
  std::string body;
  if (!s.Request("/", "UIDL", false, body).ok) return out;
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string num, uid, extra;
    if (!(words >> num >> uid) || (words >> extra)) continue;
    if (num.find_first_not_of("0123456789") != std::string::npos) continue;
    out[num] = uid;
  }
  return out;
}

}  // namespace

void ImapPoll(const TmailOptions& o, const std::vector<std::string>& senders, std::string& text,
              std::vector<std::string>& held, std::string& errors, std::vector<std::string>& notes) {
  MailSession s(MailProtocol::imap, MailEndpointOf(o));
  std::string answer;
  MailResult r = s.Request("/", "STATUS INBOX (MESSAGES)", false, answer);
  if (!SessionOpened(s, r, "IMAP", o, errors, notes)) return;
  if (CountAfter(answer, "MESSAGES ") > 0) {
    bool deleted = false;
    auto markDeleted = [&](const std::string& uid) {
      std::string ignored;
      if (s.Request("/INBOX", "UID STORE " + uid + " +FLAGS (\\Deleted)", false, ignored).ok) deleted = true;
    };
    r = s.Request("/INBOX", "UID SEARCH SUBJECT " + ImapQuoted(o.subj), false, answer);
    if (!r.ok) {
      if (o.clean && s.Request("/INBOX", "UID SEARCH ALL", false, answer).ok) {
        for (const std::string& uid : SearchNumbers(answer)) markDeleted(uid);
      }
    } else {
      for (const std::string& uid : SearchNumbers(answer)) {
        std::string raw;
        if (!s.Request("/INBOX;UID=" + uid, "", false, raw).ok) continue;
        TreceivedMail m = ParseReceivedMail(raw);
        if (MailSenderAccepted(senders, m)) {
          if (m.bodyLines.empty()) continue;
          AddLines(m, text);
          held.push_back(uid);
        } else if (o.clean) {
          markDeleted(uid);
        }
      }
    }
    if (deleted) s.Request("/INBOX", "EXPUNGE", false, answer);
    // Last command on the folder: curl still believes it is selected.
    s.Request("/INBOX", "CLOSE", false, answer);
  }
  if (!s.Logout()) errors += "ERROR: logout KO\n";
}

void Pop3Poll(const TmailOptions& o, const std::vector<std::string>& senders, std::string& text,
              std::vector<std::string>& held, std::string& errors, std::vector<std::string>& notes) {
  MailSession s(MailProtocol::pop3, MailEndpointOf(o));
  std::string body, head;
  MailResult r = s.Request("/", "STAT", true, body, &head);
  if (!SessionOpened(s, r, "POP3", o, errors, notes)) return;
  std::map<std::string, std::string> uids;  // message number -> UIDL identifier
  if (CountAfter(head, "+OK ") > 0) uids = UidList(s);
  if (CountAfter(head, "+OK ") > 0 && s.Request("/", "", false, body).ok) {
    std::istringstream list(body);
    std::string line;
    while (std::getline(list, line)) {
      std::istringstream words(line);
      std::string num, size, extra;
      if (!(words >> num >> size) || (words >> extra)) continue;
      if (num.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string raw, ignored;
      if (!s.Request("/" + num, "", false, raw).ok) continue;
      TreceivedMail m = ParseReceivedMail(raw);
      bool accepted = MailSenderAccepted(senders, m) && (!o.clean || m.subject == o.subj);
      bool remove = false;
      if (accepted) {
        if (!m.bodyLines.empty()) {
          AddLines(m, text);
          auto uid = uids.find(num);
          if (uid != uids.end()) {
            held.push_back(uid->second);
          } else {
            remove = true;
          }
        }
      } else if (o.clean) {
        remove = true;
      }
      // DELE takes effect when the session ends with QUIT.
      if (remove) s.Request("/" + num, "DELE", true, ignored);
    }
  }
  if (!s.Logout()) errors += "ERROR: logout KO\n";
}

bool ImapDelete(const TmailOptions& o, const std::vector<std::string>& held, std::string& errors,
                std::vector<std::string>& notes) {
  MailSession s(MailProtocol::imap, MailEndpointOf(o));
  std::string answer;
  MailResult r = s.Request("/", "STATUS INBOX (MESSAGES)", false, answer);
  if (!SessionOpened(s, r, "IMAP", o, errors, notes)) return false;
  bool deleted = false;
  for (const std::string& uid : held) {
    if (uid.empty() || uid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string ignored;
    if (s.Request("/INBOX", "UID STORE " + uid + " +FLAGS (\\Deleted)", false, ignored).ok) deleted = true;
  }
  if (deleted) s.Request("/INBOX", "EXPUNGE", false, answer);
  s.Request("/INBOX", "CLOSE", false, answer);
  if (!s.Logout()) errors += "ERROR: logout KO\n";
  return true;
}

bool Pop3Delete(const TmailOptions& o, const std::vector<std::string>& held, std::string& errors,
                std::vector<std::string>& notes) {
  MailSession s(MailProtocol::pop3, MailEndpointOf(o));
  std::string body, head;
  MailResult r = s.Request("/", "STAT", true, body, &head);
  if (!SessionOpened(s, r, "POP3", o, errors, notes)) return false;
  // The message numbers of this session, found by the identifiers.
  for (const auto& [num, uid] : UidList(s)) {
    for (const std::string& h : held) {
      std::string ignored;
      if (h == uid) s.Request("/" + num, "DELE", true, ignored);
    }
  }
  // DELE takes effect when the session ends with QUIT.
  if (!s.Logout()) {
    errors += "ERROR: logout KO\n";
    return false;
  }
  return true;
}
