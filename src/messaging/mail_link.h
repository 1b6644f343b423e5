// The e-mail link kinds: SMTP on the TX side, IMAP and POP3 on the RX side.
// The sender runs on the DIM's TX process thread, the pollers on its RX
// process thread; each talks to the server at most once every EVERY=
// seconds, in one complete session (connect, log in, work, log out).
#pragma once
#include <string>
#include <vector>

#include "dim/dim_record.h"

// Most messages a batch holds while it waits for its session; beyond it the
// oldest are dropped with a line in txProc.outMsg.
constexpr size_t kMailBatchMax = 100;

// SMTP: when a session is due, sends every message of `batch` as one mail in
// one session. Messages that were sent, or refused for good (every recipient
// refused, encryption failed), leave the batch; when the server cannot be
// reached or refuses the login the batch is kept for the next session.
// True when at least one mail was accepted.
bool MailSend(const TdimPtr& dim, std::vector<std::string>& batch);

// IMAP or POP3 (the RX kind): when a poll is due, fetches the accepted
// mails and returns their command lines in `text`, one per line, each ended
// by a line feed. The accepted mails stay on the server: their identifiers
// (IMAP UIDs, POP3 UIDL identifiers) go to `held`, for MailDelete once the
// lines have run. (A POP3 server without UIDL cannot name a mail in a later
// session: its accepted mails are deleted in the poll session itself.)
// Mails nobody accepts are deleted in the poll session as before (CLEAN=Y).
// True when the text is not empty.
bool MailReceive(const TdimPtr& dim, std::string& text, std::vector<std::string>& held);

// IMAP or POP3: deletes the mails a poll held back, in one session of its
// own. True when the session did its work (mails already gone count as
// deleted); false when the server could not be reached or refused the
// login ("ERROR: login KO" in rxProc.outMsg).
bool MailDelete(const TdimPtr& dim, const std::vector<std::string>& held);

// Installs the functions above as the e-mail link services.
void InstallMailLinks();

// Internal to the messaging folder: the pollers of the two RX kinds. They
// add accepted lines to `text`, the identifiers of the accepted mails to
// `held` and error lines to `errors`.
struct TmailOptions;
void ImapPoll(const TmailOptions& o, const std::vector<std::string>& senders, std::string& text,
              std::vector<std::string>& held, std::string& errors, std::vector<std::string>& notes);
void Pop3Poll(const TmailOptions& o, const std::vector<std::string>& senders, std::string& text,
              std::vector<std::string>& held, std::string& errors, std::vector<std::string>& notes);
// The deletion sessions; false when no login succeeded.
bool ImapDelete(const TmailOptions& o, const std::vector<std::string>& held, std::string& errors,
                std::vector<std::string>& notes);
bool Pop3Delete(const TmailOptions& o, const std::vector<std::string>& held, std::string& errors,
                std::vector<std::string>& notes);
