// The AT dialogues of a GSM modem in text mode (3GPP TS 27.005) on a serial
// line: send one SMS, and list, filter and delete the stored SMS. Each call
// is a complete dialogue; the modem keeps its store between calls.
//
// Threads: one dialogue at a time per port. The modem DIM's TX and RX
// processes take turns (modemTurn), so they never talk to the port at once.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_port.h"

// Byte values of the message entry.
inline constexpr char kCtrlZ = 26;  // ends a message text: send it
inline constexpr char kEscape = 27; // abandons a message text

// Writes `text` + `terminator` and collects the reply until a final result
// code line (OK, ERROR, +CMS ERROR:, +CME ERROR:, NO CARRIER) or `timeoutMs`.
// True only for OK. `reply` (when given) holds everything read.
bool AtExchange(SerialPort& port, std::string_view text, std::string_view terminator, int timeoutMs,
                std::string* reply = nullptr);

// Sends `text` as one SMS to `number`: ATE0, AT+CMGF=1, AT+CSCS="IRA",
// AT+CMGS="number" with the ">" prompt, the text and Ctrl-Z. A failed
// attempt is tried once more after 1500 ms and an Escape byte. A text
// holding Ctrl-Z or Escape is refused without touching the modem: those
// bytes would end the message early and let the rest reach the modem as
// commands.
bool SendOneSms(SerialPort& port, const std::string& number, const std::string& text);

// Lists the modem's SMS (ATE0, AT+CMGF=1, AT+CSCS="IRA", then AT+CMGF=0 and
// AT+CMGL=4: the listing in PDU mode, where no message text can pass for
// an entry or a result code), keeps those from `senders` ("/" list) with
// the head subject `subject`, joins multi-part messages and deletes what
// was rejected (AT+CMGD, up to six tries each). `texts` receives the
// message texts. The SMS the texts came from are deleted too, unless
// `used` is given: then their indices go there, for SmsDelete once the
// texts have been delivered. True when the listing dialogue succeeded (in
// one of two attempts).
// `otherSenders`: the FROM= lists of the modem's other SMS DIMs, whose SMS
// stay for their reads.
bool SmsRead(SerialPort& port, const std::string& senders, const std::string& subject,
             std::vector<std::string>& texts, const std::string& otherSenders = "",
             std::vector<std::string>* used = nullptr);

// Deletes the SMS at `indices` (AT+CMGD, up to six tries each) after the
// preparing commands. False when the modem did not answer them.
bool SmsDelete(SerialPort& port, const std::vector<std::string>& indices);
