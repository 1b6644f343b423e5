// Mail sessions (SMTP, IMAP, POP3) over one connection each, with implicit
// TLS or STARTTLS, through libcurl. A session object is one easy handle:
// requests made on it reuse the live connection, so a whole batch or poll is
// one login. The connection is logged out and closed by Logout() (or the
// destructor). A session is used by one thread at a time.
//
// TLS certificates are always verified (against the system's CAs, or the
// file named in `caFile`). STARTTLS is enforced: a server that does not offer
// it is refused, the password is never sent in clear after STARTTLS=Y.
// Credentials are never put into URLs or error texts.
#pragma once
#include <memory>
#include <string>
#include <vector>

struct MailEndpoint {
  std::string host;
  std::string port;  // text; empty uses the protocol's standard port
  std::string user;
  std::string password;
  std::string caFile;      // empty: the system's CA store
  bool implicitTls = false;
  bool startTls = false;
  long timeoutMs = 5000;   // connect and per-operation time-out
};

enum class MailProtocol { smtp, imap, pop3 };

// The outcome of one request.
struct MailResult {
  bool ok = false;
  // The request failed before the login was complete: the server could not
  // be reached, TLS failed, or the credentials were refused.
  bool loginFailed = false;
  std::string error;  // libcurl's description, empty when ok
};

class MailSession {
 public:
  MailSession(MailProtocol protocol, MailEndpoint endpoint);
  ~MailSession();
  MailSession(const MailSession&) = delete;
  MailSession& operator=(const MailSession&) = delete;

  // SMTP: one mail. `recipients` are envelope addresses; the mail data is
  // sent when at least one of them was accepted. `data` is the whole mail
  // (header lines, empty line, body) with CR LF line ends.
  MailResult Send(const std::string& from, const std::vector<std::string>& recipients, const std::string& data);

  // IMAP and POP3: one request. `path` is the URL path after the host
  // ("/", "/INBOX", "/INBOX;UID=7", "/3"); `command` a custom command sent
  // instead of the default for that path (empty: none). With `noBody` no
  // multi-line answer is expected (POP3 STAT, DELE); the server's status
  // line is then in `head`. `body` gets what the request returned.
  MailResult Request(const std::string& path, const std::string& command, bool noBody, std::string& body,
                     std::string* head = nullptr);

  // True once a request got past the login.
  bool LoggedIn() const;
  // Ends the session: logs out (QUIT/LOGOUT) and closes the connection.
  // True when the server acknowledged the logout; false when it did not or
  // when no login had succeeded.
  bool Logout();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
