// Helpers shared by the TX and RX processes and the traffic commands.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "dim/dim_record.h"

// The executor ("main background process") is running: received lines are
// queued for it and the processes keep their queues when they start or stop.
bool MainProcessRunning();

// The value after `prefix` (compared without regard to case) of the last
// parameter from element 1 on that begins with it; empty when none does.
std::string LastParamValue(const std::vector<std::string>& pars, std::string_view prefix);

// The sender check of the UDP receivers: `list` is the RX side's sender
// parameter, addresses separated by "/"; ANY (in any case), alone or as one
// of the entries, accepts every sender. Other entries are compared exactly.
bool SenderAccepted(const std::string& list, const std::string& sender);

// A log pattern test: with `regExp` a Perl-style regular expression that
// matches anywhere in `text` (an invalid pattern matches nothing), otherwise
// a substring compared without regard to case.
bool LogPatternMatches(const std::string& pattern, std::string_view text, bool regExp);

// The date-time text of a log entry: UTC when the executor runs on UTC time.
std::string LogStamp();

// The TX log entry for one message, or empty when no pattern matches.
std::string TxLogEntry(TrxtxLog& log, const std::string& msg);
// The RX log entry for one received line and its dump; `dumpsMatch` says
// whether lines and dumps are equal in number. Empty when nothing matches.
std::string RxLogEntry(TrxtxLog& log, const std::string& line, const std::string& dump, bool dumpsMatch);
// Whether the side's log collects entries now (logging on, file and interval
// set, at least one pattern, executor running).
bool LogActive(TrxtxLog& log);

// Kinds whose far end is a network peer rather than a device bus or a
// mailbox file (UDP, MQTT, SMTP): their TX queue holds far more than 100.
bool NetworkKind(const std::string& kind);
// Kinds whose TX process sends every ready message as soon as it can
// (UDP, MQTT; SMTP takes everything queued into its batch). FILE hands over
// one mailbox file at a time and the device kinds keep one message per TX
// cycle, the pauses their bus needs.
bool DrainingKind(const std::string& kind);

// Default TX queue limits of a network kind.
constexpr size_t kNetTxQueueMessages = 100000;
constexpr size_t kNetTxQueueBytes = size_t(64) << 20;
// The TX queue limits of a side of `kind`: device kinds 100 messages in the
// collecting half; network kinds `txQueueMaxMessages` (default 100,000)
// messages and `txQueueMaxBytes` (default 64 MB) in both halves together.
struct TtxQueueLimits {
  size_t collecting;
  size_t total;
  size_t bytes;
};
TtxQueueLimits TxQueueLimits(const TdimH& dim, const std::string& kind);

// Notes in the TX outMsg how many messages SEND refused for a full queue
// since the last note (nothing when none).
void NoteTxQueueRefusals(TdimH& dim);

// The reply-echo queue: the collecting half is cut to its last 1000 entries
// (preceded by "...") and handed over.
void HandOverEcho(TdimH& dim);
