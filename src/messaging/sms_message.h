// SMS messages of the modem links, without any port: how a message is cut
// into SMS with their heads, how the answer to AT+CMGL="ALL" is read into
// records, and how those records are filtered, joined and marked for
// deletion. Pure functions; the AT dialogue lives in at_modem.h.
//
// Heads: a message that fits one SMS goes as "." + subject + " " + text; a
// longer one as parts "IIIPPCC" + subject + " " + text, with a message
// identifier III (000-999), the part number PP (01 up) and the part count CC.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// One SMS found in the modem while a read is evaluated.
struct Tsms {
  std::string index;      // storage index given by the modem (for AT+CMGD)
  std::string stamp;      // service-centre date and time, "yy/MM/dd hh:mm:ss+zz"
  std::string sender;     // originating number
  std::string msgId;      // part head: three digits; empty for a single SMS
  std::string partNo;     // part head: two digits
  std::string partCount;  // part head: two digits
  std::string subject;    // from the head, upper-cased
  std::string text;       // after the head and its space
  bool rejected = false;  // not usable (sender, head, or another DIM's subject)
  bool toDelete = false;  // delete from the modem after this read
  bool inUse = false;     // taken into a joined multi-part message
};

// The error texts of a message that needs too many SMS.
inline constexpr const char* kSmsTooManyAllowed = "total number of SMS > than allowed.";
inline constexpr const char* kSmsTooMany99 = "total number of SMS > 99.";

// The MAX= value: missing, not a number or below 1 means 99.
int SmsMaxCount(std::string_view value);

// Cuts `text` into the SMS texts to send. With subject length S: one SMS
// when the text has at most 152 - S characters; otherwise parts of at most
// 160 - (S + 8) characters of text each. False with `error` set to one of
// the texts above when the count exceeds `maxCount` or 99 (nothing to
// send). `msgId` (0-999) is the identifier written into every part head.
bool CutSmsParts(const std::string& text, const std::string& subject, int maxCount, int msgId,
                 std::vector<std::string>& parts, std::string& error);

// Reads the answer to AT+CMGL (text mode) into records. Header fields:
// 0 index, 2 sender, 4 and 5 the stamp (quotes removed). When the first
// header carries the text length (AT+CSDH=1: "...,<tooa>,<length>"), every
// text is taken by its length. Otherwise the answer is cut at "+CMGL:" and
// each piece with a header line and at least one text line is a record,
// its text being the further lines joined again with CR LF. Never fails;
// junk gives no records or records without a sender.
std::vector<Tsms> ParseCmglResponse(std::string_view response);

// True when `index` may be given to AT+CMGD: one to five decimal digits.
// Anything else came from text inside a listing, not from the modem.
bool SmsIndexValid(std::string_view index);

// Evaluates the records of one read for one SMS DIM. `senders` is the
// FROM= list ("/"-separated, exact matches), `subject` the SUBJ= value.
// `otherSenders` joins the FROM= lists of the other SMS DIMs on the same
// modem: an SMS from one of those is left for their reads, not deleted.
// Returns the usable message texts: every single SMS first, then every
// multi-part message whose parts 1..count are all present, joined in part
// order. Sets `rejected`, `toDelete` and `inUse` on the records: strangers
// and malformed heads are marked for deletion, other subjects and parts of
// incomplete messages stay in the modem.
std::vector<std::string> EvaluateSms(std::vector<Tsms>& list, const std::string& senders, const std::string& subject,
                                     const std::string& otherSenders = "");

// Reads the answer to AT+CMGL=4 in PDU mode (3GPP TS 27.005 3.4.2, PDU
// mode): "+CMGL: <index>,<stat>,[<alpha>],<length>" lines, each followed by
// the message as one line of hexadecimal digits. Every message text travels
// as hexadecimal digits, so no text can pass for an entry, a final result
// code or an index. An entry whose PDU cannot be decoded gives a record
// without a sender. Text outside the layout is skipped.
std::vector<Tsms> ParseCmglPdu(std::string_view response);

// Decodes one message PDU (hexadecimal digits, service-centre address
// first; 3GPP TS 23.040): an SMS-DELIVER gives the originating address
// ("+" in front of an international number), the service-centre stamp as
// "yy/MM/dd hh:mm:ss+zz" and the text (GSM 7-bit default alphabet with its
// extension table, 8-bit data as bytes, UCS2) in UTF-8; a user data header
// is skipped. An SMS-SUBMIT stored in the modem gives its destination as
// the sender. False for a PDU that does not hold together.
bool DecodeSmsPdu(std::string_view hex, Tsms& sms);
