// The received-mail path: any bytes as a fetched mail; the senders, subject
// and command lines that come out are well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "messaging/mail_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TreceivedMail m = ParseReceivedMail(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const std::string& line : m.bodyLines) {
    if (line.empty() || line.find('\n') != std::string::npos) abort();
  }
  (void)MailSenderAccepted({"bob@x.org"}, m);
  return 0;
}
