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

#include "dim/dim_record.h"

// ATSMS TX: queues the SEND line for the executor. True when the modem DIM
// exists, its TX side is on and its kind is AT232.
bool SmsForward(const TdimPtr& smsDim, std::string& msg);
// AT232 TX: `msg` is "SMSDIM ATSMS text". True when every SMS was sent.
bool SmsSend(const TdimPtr& modemDim, std::string& msg);
// AT232 RX: reads the SMS of every SMS DIM on this modem; `text` gets the
// decoded messages, each followed by CR LF. True when text was received.
bool SmsReceive(const TdimPtr& modemDim, std::string& text);

// Installs the three services into the TX and RX processes.
void InstallSmsLinks();
