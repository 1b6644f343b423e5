// Reading a fetched mail: its senders, its subject and the command lines of
// its text part. Any byte string is accepted; what is not MIME gives a mail
// without senders, subject or lines.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct TreceivedMail {
  std::vector<std::string> fromAddresses;  // the bare address (no display name) of every From mailbox
  std::string subject;                     // RFC 2047 words decoded (UTF-8)
  std::vector<std::string> bodyLines;      // non-blank lines of the decoded text part
};

TreceivedMail ParseReceivedMail(std::string_view raw);

// A mail is accepted when one of its From addresses equals an entry of the
// accepted list (case-insensitive). Only the address counts: a display name
// that merely contains "<entry>" is not the sender.
bool MailSenderAccepted(const std::vector<std::string>& accepted, const TreceivedMail& mail);
