// The CMGL listing readers (text mode, PDU mode) and the evaluation of what
// they found, on arbitrary bytes: the first byte picks the sender and
// subject lists and (bit 6) the PDU-mode reader, the rest is the modem's
// answer. Nothing may crash or read outside its buffer, and an index
// handed to AT+CMGD is always a plain number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "messaging/sms_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kSenders[] = {"", "+4917012345", "+4917012345/+4999", "/"};
  static const char* const kSubjects[] = {"", "WOW", " wow ", "ZZZ"};
  std::string response(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<Tsms> list = (data[0] & 0x40) ? ParseCmglPdu(response) : ParseCmglResponse(response);
  Tsms one;
  DecodeSmsPdu(response, one);
  std::vector<std::string> texts = EvaluateSms(list, kSenders[data[0] & 3], kSubjects[(data[0] >> 2) & 3],
                                               kSenders[(data[0] >> 4) & 3]);
  for (const Tsms& s : list) {
    if (s.toDelete && SmsIndexValid(s.index)) {
      for (char c : s.index) {
        if (c < '0' || c > '9') std::abort();
      }
    }
    if (s.inUse && !s.toDelete) std::abort();
  }
  std::vector<std::string> parts;
  std::string error;
  CutSmsParts(response, kSubjects[data[0] & 3], 1 + data[0] % 100, data[0], parts, error);
  for (const std::string& p : parts) {
    if (p.size() > 160) std::abort();
  }
  return 0;
}
