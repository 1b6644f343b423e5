// The SMS link services of the TX and RX processes. A modem DIM (kind
// AT232, one side owning the serial port, the other "_SHARE_") sends and
// reads SMS; SMS DIMs (kind ATSMS, element 1 = the modem DIM's name) hold
// addressing, subject, compression and encoding. A message sent to an SMS
// DIM is forwarded through its command queue as "SEND fl=e MODEM SMSDIM
// ATSMS text" into the modem DIM's TX queue.
//
// Options of an SMS DIM's lists: TO= (TX), MAX= (TX), SUBJ= (TX and RX),
// FROM= (RX, "/" list), COMPRESS=Y, ENC=_B64 or ENC=_CRYP with KEY= and
// KMOD=. The modem DIM's own ENC=_/KEY=/KMOD= serve when the SMS DIM has no
// ENC=_. Sending compresses first and encodes second; reading reverses it.
#pragma once
#include <string>
#include <vector>

#include "dim/dim_record.h"

// ATSMS TX: queues the SEND line for the executor. True when the modem DIM
// exists, its TX side is on, its kind is AT232 and the executor runs (only
// it can run the line); a message refused for want of the executor leaves a
// line in the SMS DIM's txProc.outMsg instead of passing for sent.
bool SmsForward(const TdimPtr& smsDim, std::string& msg);
// AT232 TX: `msg` is "SMSDIM ATSMS text". True when every SMS was sent.
bool SmsSend(const TdimPtr& modemDim, std::string& msg);
// AT232 RX: reads the SMS of every SMS DIM on this modem; `text` gets the
// decoded messages, each followed by CR LF. The SMS they came from stay in
// the modem; their indices go to `held` (SmsDeleteHeld removes them once
// the lines have run). True when text was received.
bool SmsReceive(const TdimPtr& modemDim, std::string& text, std::vector<std::string>& held);
// AT232 RX: deletes the SMS a receive held back. False when the modem did
// not answer (an owning side then clears rxConnOk).
bool SmsDeleteHeld(const TdimPtr& modemDim, const std::vector<std::string>& held);
// ATSMS TX, no process running: the refusal noted in the SMS DIM's outMsg.
inline constexpr const char* kSmsNotForwarded =
    "SMS not forwarded: the main background process is not running";

// Installs the three services into the TX and RX processes.
void InstallSmsLinks();
