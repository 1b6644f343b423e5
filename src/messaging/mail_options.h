// The e-mail options of a link side: words of the TX or RX parameter list
// from element 1 on. A prefix is compared without regard to case and the
// value keeps its case; the last occurrence wins, except that the TX side
// takes the first EVERY=. Flag words (TLS_SSL=Y, STARTTLS=Y, CLEAN=Y,
// _ZIP=Y) count only as whole words, in any case.
#pragma once
#include <string>
#include <vector>

#include "platform/mail_session.h"

struct TmailOptions {
  std::string user, pwd, subj, from, to, server, port;
  std::string caFile;  // CAFILE=: CA certificates for a private server
  int everySec = 180;  // never below 1
  bool tls = false;       // TLS_SSL=Y
  bool startTls = false;  // STARTTLS=Y
  bool clean = false;     // CLEAN=Y (RX)
  std::string enc;        // ENC=_B64 or ENC=_CRYP (TX), upper-cased; else empty
  bool zip = false;       // _ZIP=Y (TX)
  std::string key;        // last KEY=, case kept
  std::string kmod;       // last KMOD=, upper-cased
};

TmailOptions ReadMailOptions(const std::vector<std::string>& pars, bool txSide);

// The session end point of the options (5000 ms time-out).
MailEndpoint MailEndpointOf(const TmailOptions& o);

// The address part of a mailbox text: what stands between angle brackets
// when there are any, else the trimmed text.
std::string MailAddressPart(const std::string& text);

// Splits at `sep` outside double quotes; the pieces are trimmed.
std::vector<std::string> SplitOutsideQuotes(const std::string& text, char sep);

// A TX message made ready for sending: a first word SUBJ= (or the second of
// at least three words) replaces the subject, then the same for TO= and the
// recipients; the rest is the body. The recipients "/" become ",".
struct TmailOut {
  std::string subject;
  std::string recipients;
  std::string body;
};
TmailOut SplitMailMessage(const std::string& msg, const std::string& subject, const std::string& to);
