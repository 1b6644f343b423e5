#include "messaging/mail_options.h"

#include <cmath>
#include <cstdlib>

#include "interp/command.h"
#include "interp/dispatcher.h"

namespace {

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A positive number of seconds, or 180 for anything else.
int EverySeconds(const std::string& v) {
  const char* s = v.c_str();
  char* end = nullptr;
  double d = std::strtod(s, &end);
  if (v.empty() || end == s || *end != 0 || !std::isfinite(d) || d <= 0) return 180;
  if (d > 86400.0 * 365) return 86400 * 365;
  return d < 1 ? 1 : int(d);
}

}  // namespace

TmailOptions ReadMailOptions(const std::vector<std::string>& pars, bool txSide) {
  TmailOptions o;
  bool haveEvery = false;
  std::string every;
  for (size_t i = 1; i < pars.size(); ++i) {
    const std::string& w = pars[i];
    const std::string up = UpperCase(w);
    auto value = [&](std::string_view prefix, std::string& into) {
      if (!StartsWithNoCase(w, prefix)) return false;
      into = w.substr(prefix.size());
      return true;
    };
    if (up == "TLS_SSL=Y") {
      o.tls = true;
    } else if (up == "STARTTLS=Y") {
      o.startTls = true;
    } else if (up == "CLEAN=Y") {
      o.clean = true;
    } else if (up == "_ZIP=Y") {
      o.zip = true;
    } else if (StartsWithNoCase(w, "EVERY=")) {
      if (!(txSide && haveEvery)) every = w.substr(6);
      haveEvery = true;
    } else if (StartsWithNoCase(w, "ENC=")) {
      std::string v = UpperCase(w.substr(4));
      o.enc = (v == "_B64" || v == "_CRYP") ? v : "";
    } else if (value("KMOD=", o.kmod)) {
      o.kmod = UpperCase(o.kmod);
    } else if (value("USER=", o.user) || value("PWD=", o.pwd) || value("SUBJ=", o.subj) ||
               value("FROM=", o.from) || value("TO=", o.to) || value("SERVER=", o.server) ||
               value("PORT=", o.port) || value("CAFILE=", o.caFile) || value("KEY=", o.key)) {
    }
  }
  o.everySec = EverySeconds(every);
  return o;
}

MailEndpoint MailEndpointOf(const TmailOptions& o) {
  MailEndpoint e;
  e.host = o.server;
  e.port = o.port;
  e.user = o.user;
  e.password = o.pwd;
  e.caFile = o.caFile;
  e.implicitTls = o.tls;
  e.startTls = o.startTls;
  e.timeoutMs = 5000;
  return e;
}

std::string MailAddressPart(const std::string& text) {
  size_t lt = text.rfind('<');
  if (lt != std::string::npos) {
    size_t gt = text.find('>', lt);
    if (gt != std::string::npos) return Trimmed(text.substr(lt + 1, gt - lt - 1));
  }
  return Trimmed(text);
}

std::vector<std::string> SplitOutsideQuotes(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == sep && !quoted) {
      out.push_back(Trimmed(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(Trimmed(cur));
  return out;
}

TmailOut SplitMailMessage(const std::string& msg, const std::string& subject, const std::string& to) {
  TmailOut m{subject, to, ""};
  std::vector<std::string> words = SplitWords(CompactSpaces(msg));
  auto take = [&](std::string_view prefix, std::string& into) {
    if (words.size() > 1 && StartsWithNoCase(words[0], prefix)) {
      into = words[0].substr(prefix.size());
      words.erase(words.begin());
    } else if (words.size() > 2 && StartsWithNoCase(words[1], prefix)) {
      into = words[1].substr(prefix.size());
      words.erase(words.begin() + 1);
    }
  };
  take("SUBJ=", m.subject);
  take("TO=", m.recipients);
  for (const std::string& w : words) {
    if (!m.body.empty()) m.body += ' ';
    m.body += w;
  }
  size_t b = m.body.find_first_not_of(" \t");
  m.body = b == std::string::npos ? "" : m.body.substr(b);
  for (char& c : m.recipients) {
    if (c == '/') c = ',';
  }
  return m;
}
