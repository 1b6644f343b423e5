#include "messaging/mail_parse.h"

#include <gmime/gmime.h>

#include <mutex>

#include "interp/command.h"

namespace {

// Largest text part turned into lines; a mailbox is no place for more.
constexpr size_t kMaxText = 1u << 20;

void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

void CollectAddresses(InternetAddressList* list, std::vector<std::string>& out, int depth) {
  if (!list || depth > 4) return;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      if (addr && *addr) out.emplace_back(addr);
    } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
      CollectAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, depth + 1);
    }
  }
}

bool IsAttachment(GMimeObject* part) {
  GMimeContentDisposition* d = g_mime_object_get_content_disposition(part);
  return d && g_mime_content_disposition_is_attachment(d);
}

// The first text/plain part that is not an attachment; else the first
// text/* part. Depth-first, bounded.
GMimeTextPart* FindText(GMimeObject* obj, bool plainOnly, int depth) {
  if (!obj || depth > 16) return nullptr;
  if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart* mp = GMIME_MULTIPART(obj);
    int n = g_mime_multipart_get_count(mp);
    for (int i = 0; i < n; ++i) {
      if (GMimeTextPart* t = FindText(g_mime_multipart_get_part(mp, i), plainOnly, depth + 1)) return t;
    }
    return nullptr;
  }
  if (!GMIME_IS_TEXT_PART(obj) || IsAttachment(obj)) return nullptr;
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  if (plainOnly && ct && !g_mime_content_type_is_type(ct, "text", "plain")) return nullptr;
  return GMIME_TEXT_PART(obj);
}

void SplitLines(std::string_view text, std::vector<std::string>& out) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t\r") != std::string::npos) out.push_back(std::move(line));
    start = end + 1;
  }
}

}  // namespace

TreceivedMail ParseReceivedMail(std::string_view raw) {
  InitGMime();
  TreceivedMail m;
  // The stream copies the bytes; GMime never writes into them.
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (!msg) return m;
  CollectAddresses(g_mime_message_get_from(msg), m.fromAddresses, 0);
  if (const char* s = g_mime_message_get_subject(msg)) m.subject = s;
  GMimeObject* body = g_mime_message_get_mime_part(msg);
  GMimeTextPart* text = FindText(body, true, 0);
  if (!text) text = FindText(body, false, 0);
  if (text) {
    if (char* t = g_mime_text_part_get_text(text)) {
      std::string_view sv(t);
      if (sv.size() > kMaxText) sv = sv.substr(0, kMaxText);
      SplitLines(sv, m.bodyLines);
      g_free(t);
    }
  }
  g_object_unref(msg);
  return m;
}

bool MailSenderAccepted(const std::vector<std::string>& accepted, const TreceivedMail& mail) {
  for (const std::string& from : mail.fromAddresses) {
    const std::string f = UpperCase(from);
    for (const std::string& a : accepted) {
      if (!a.empty() && UpperCase(a) == f) return true;
    }
  }
  return false;
}
