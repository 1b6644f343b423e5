#include "platform/mail_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace {

// What one answer may hold at most: a mail larger than this is not read.
constexpr size_t kMaxBody = 8u << 20;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string UpperWord(const std::string& line, size_t from) {
  std::string w;
  for (size_t i = from; i < line.size() && line[i] != ' ' && line[i] != '\r' && line[i] != '\n'; ++i) {
    w += char(std::toupper(static_cast<unsigned char>(line[i])));
  }
  return w;
}

// Commands that are sent only once the login is complete. Everything else
// the client sends before one of these (greeting, capabilities, STARTTLS,
// AUTH and its continuation lines) belongs to the login.
bool IsWorkCommand(MailProtocol p, const std::string& verb) {
  static const char* const kSmtp[] = {"MAIL", "RCPT", "DATA", "RSET", "VRFY", "NOOP"};
  static const char* const kImap[] = {"SELECT", "EXAMINE", "STATUS", "SEARCH", "UID",  "FETCH",
                                      "STORE",  "EXPUNGE", "CLOSE",  "LIST",   "NOOP", "LSUB"};
  static const char* const kPop3[] = {"STAT", "LIST", "RETR", "DELE", "UIDL", "TOP", "NOOP", "RSET"};
  auto in = [&](const auto& set) {
    for (const char* v : set) {
      if (verb == v) return true;
    }
    return false;
  };
  switch (p) {
    case MailProtocol::smtp:
      return in(kSmtp);
    case MailProtocol::imap:
      return in(kImap);
    case MailProtocol::pop3:
      return in(kPop3);
  }
  return false;
}

// A host or port text that could change what the URL means is refused.
bool SafeUrlPart(const std::string& s) {
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127 || std::strchr("/@?#\\%", c)) return false;
  }
  return true;
}

}  // namespace

struct MailSession::Impl {
  MailProtocol protocol;
  MailEndpoint ep;
  CURL* curl = nullptr;
  // Protocol tracking fed by the debug callback (commands out, replies in).
  bool loggedIn = false;
  bool workSent = false;  // the request in flight got past the login
  bool quitSent = false;
  bool quitAcked = false;
  // SMTP: what the server's last EHLO answer offered.
  bool authOffered = false;
  bool startTlsOffered = false;
  char errorBuf[CURL_ERROR_SIZE] = {0};

  // The request in flight.
  std::string* body = nullptr;
  std::string* head = nullptr;
  const std::string* upload = nullptr;
  size_t uploadPos = 0;

  std::string BaseUrl() const {
    const char* scheme = "smtp";
    if (protocol == MailProtocol::imap) scheme = "imap";
    if (protocol == MailProtocol::pop3) scheme = "pop3";
    std::string url = std::string(scheme) + (ep.implicitTls ? "s" : "") + "://";
    if (ep.host.find(':') != std::string::npos) {
      url += "[" + ep.host + "]";  // an IPv6 literal
    } else {
      url += ep.host;
    }
    if (!ep.port.empty()) url += ":" + ep.port;
    return url;
  }

  void OnCommand(const std::string& line) {
    std::string verb;
    if (protocol == MailProtocol::imap) {
      // "A004 UID SEARCH ..." (tagged); untagged lines are AUTH continuations.
      size_t sp = line.find(' ');
      if (sp == std::string::npos) return;
      verb = UpperWord(line, sp + 1);
    } else {
      verb = UpperWord(line, 0);
    }
    if (protocol == MailProtocol::smtp && (verb == "EHLO" || verb == "HELO")) {
      // A new greeting (also the one after STARTTLS): its answer tells anew.
      authOffered = startTlsOffered = false;
    }
    if (verb == "QUIT" || verb == "LOGOUT") {
      quitSent = true;
    } else if (IsWorkCommand(protocol, verb)) {
      workSent = true;
      loggedIn = true;
      quitSent = quitAcked = false;
    }
  }

  void OnReply(const std::string& line) {
    if (protocol == MailProtocol::smtp && line.size() > 4 && line.compare(0, 3, "250") == 0 &&
        (line[3] == '-' || line[3] == ' ')) {
      std::string cap = UpperWord(line, 4);
      if (cap == "AUTH" || cap.rfind("AUTH=", 0) == 0) authOffered = true;
      if (cap == "STARTTLS") startTlsOffered = true;
    }
    if (!quitSent || quitAcked) return;
    switch (protocol) {
      case MailProtocol::smtp:
        quitAcked = line.rfind("221", 0) == 0;
        break;
      case MailProtocol::pop3:
        quitAcked = line.rfind("+OK", 0) == 0;
        break;
      case MailProtocol::imap: {
        if (line.empty() || line[0] == '*' || line[0] == '+') break;
        size_t sp = line.find(' ');
        quitAcked = sp != std::string::npos && UpperWord(line, sp + 1) == "OK";
        break;
      }
    }
  }

  static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) return 0;
    // One call may carry several lines (replies); look at each.
    std::string text(data, size);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (type == CURLINFO_HEADER_OUT) {
        self->OnCommand(line);
      } else {
        self->OnReply(line);
      }
      start = end + 1;
    }
    return 0;
  }

  static size_t Write(char* ptr, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t len = size * n;
    if (self->body) {
      if (self->body->size() + len > kMaxBody) return 0;  // ends the request with an error
      self->body->append(ptr, len);
    }
    return len;
  }

  static size_t Header(char* ptr, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t len = size * n;
    if (self->head && self->head->size() + len <= kMaxBody) self->head->append(ptr, len);
    return len;
  }

  static size_t Read(char* buf, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (!self->upload) return 0;
    size_t left = self->upload->size() - self->uploadPos;
    size_t len = std::min(left, size * n);
    std::memcpy(buf, self->upload->data() + self->uploadPos, len);
    self->uploadPos += len;
    return len;
  }

  // Options every request of the session shares.
  void Setup() {
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps,imap,imaps,pop3,pop3s");
    curl_easy_setopt(curl, CURLOPT_USERNAME, ep.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, ep.password.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ep.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, ep.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ep.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ep.caFile.c_str());
    if (!ep.implicitTls && ep.startTls) curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuf);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);  // feeds Debug only, nothing is printed
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Impl::Debug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::Write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::Header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Impl::Read);
    curl_easy_setopt(curl, CURLOPT_READDATA, this);
  }

  MailResult Perform() {
    MailResult r;
    if (!SafeUrlPart(ep.host) || ep.host.empty() ||
        !(ep.port.empty() || ep.port.find_first_not_of("0123456789") == std::string::npos)) {
      r.loginFailed = true;
      r.error = "bad server address";
      return r;
    }
    errorBuf[0] = 0;
    workSent = false;
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) {
      r.ok = true;
      // Some servers let a request through without an explicit command we
      // recognise (a plain LIST): a completed request means a login.
      loggedIn = true;
      return r;
    }
    r.error = errorBuf[0] ? errorBuf : curl_easy_strerror(rc);
    // A request that failed before sending any work command never got past
    // the login (connect, TLS, STARTTLS, credentials, time-out there).
    r.loginFailed = !workSent;
    return r;
  }
};

MailSession::MailSession(MailProtocol protocol, MailEndpoint endpoint) : impl_(new Impl) {
  GlobalInit();
  impl_->protocol = protocol;
  impl_->ep = std::move(endpoint);
  impl_->curl = curl_easy_init();
  if (impl_->curl) impl_->Setup();
}

MailSession::~MailSession() { Logout(); }

MailResult MailSession::Send(const std::string& from, const std::vector<std::string>& recipients,
                             const std::string& data) {
  MailResult r;
  CURL* c = impl_->curl;
  if (!c) {
    r.loginFailed = true;
    r.error = "no mail client";
    return r;
  }
  std::string url = impl_->BaseUrl();
  curl_slist* rcpt = nullptr;
  for (const std::string& a : recipients) rcpt = curl_slist_append(rcpt, ("<" + a + ">").c_str());
  std::string mailFrom = "<" + from + ">";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(data.size()));
  impl_->upload = &data;
  impl_->uploadPos = 0;
  impl_->body = nullptr;
  impl_->head = nullptr;
  r = impl_->Perform();
  if (!r.ok && !r.loginFailed && !impl_->ep.user.empty() && !impl_->authOffered) {
    // Credentials were given but the server offered no login on this
    // connection, so the mail went without one and was refused: that is a
    // failed login, not a refused mail (the caller keeps it for later).
    r.loginFailed = true;
    r.error = "server offers no login (AUTH) on this connection";
    if (impl_->startTlsOffered && !impl_->ep.implicitTls && !impl_->ep.startTls) {
      r.error += "; it offers STARTTLS: login needs STARTTLS=Y (or TLS_SSL=Y on its TLS port)";
    }
    r.error += " (" + std::string(impl_->errorBuf[0] ? impl_->errorBuf : "refused") + ")";
  }
  impl_->upload = nullptr;
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, nullptr);
  curl_slist_free_all(rcpt);
  return r;
}

MailResult MailSession::Request(const std::string& path, const std::string& command, bool noBody, std::string& body,
                                std::string* head) {
  MailResult r;
  CURL* c = impl_->curl;
  if (!c) {
    r.loginFailed = true;
    r.error = "no mail client";
    return r;
  }
  std::string url = impl_->BaseUrl() + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, command.empty() ? nullptr : command.c_str());
  curl_easy_setopt(c, CURLOPT_NOBODY, noBody ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
  body.clear();
  if (head) head->clear();
  impl_->body = &body;
  impl_->head = head;
  r = impl_->Perform();
  impl_->body = nullptr;
  impl_->head = nullptr;
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
  return r;
}

bool MailSession::LoggedIn() const { return impl_->loggedIn; }

bool MailSession::Logout() {
  CURL* c = impl_->curl;
  if (!c) return impl_->loggedIn && impl_->quitAcked;
  curl_socket_t sock = CURL_SOCKET_BAD;
  if (impl_->loggedIn && curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &sock) == CURLE_OK && sock != CURL_SOCKET_BAD) {
    // The connection is closed at the end of this last, harmless request, on
    // this handle, so the QUIT/LOGOUT and the server's answer pass the
    // protocol tracking (a connection closed by the cleanup would not).
    std::string url = impl_->BaseUrl() + (impl_->protocol == MailProtocol::smtp ? "" : "/");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, nullptr);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    impl_->body = nullptr;
    impl_->head = nullptr;
    curl_easy_perform(c);
  }
  curl_easy_cleanup(c);
  impl_->curl = nullptr;
  return impl_->loggedIn && impl_->quitAcked;
}
