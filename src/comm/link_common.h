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

// The reply-echo queue: the collecting half is cut to its last 1000 entries
// (preceded by "...") and handed over.
void HandOverEcho(TdimH& dim);
