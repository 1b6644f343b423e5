/*
 * Wraps text lines in an authenticated envelope and checks them on arrival. SignLine takes a
 * number from the sender and has SignLineWith build the line; OpenSignedLine parses it, recomputes
 * the tag, and then checks receiver, origin, time and sequence number. The replay state is changed
 * only after all these checks have passed. Both directions share Tag and SignReceiverName, so a
 * change to either affects what the two ends agree on.
 */
#include "payload/link_sign.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>

namespace {
constexpr std::string_view kMagic = "ZS2";
constexpr std::string_view kKeyLabel = "ZOLMA link signing 2";
constexpr size_t kMaxReceiverName = 64;
constexpr size_t kTagHexLen = 64;
// UINT64_MAX, 18446744073709551615, has 20 digits.
constexpr size_t kMaxDigits = 20;

using Mac = unsigned char[32];

// `out` must have room for the 32 bytes of a SHA-256 result.
void Hmac(std::string_view key, std::string_view data, Mac out) {
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
}

// The tag over the signed part "ZS2 <origin> <seq> <ms> <to> <payload>".
void Tag(std::string_view key, std::string_view signedPart, Mac out) {
  // The link key only derives k; the line itself is authenticated with k, which is bound to the
  // label. Changing the label makes existing peers refuse each other's tags.
  Mac k;
  Hmac(key, kKeyLabel, k);
  Hmac(std::string_view(reinterpret_cast<const char*>(k), sizeof k), signedPart, out);
  // Wipes the derived key with a call the compiler may not drop, as it could a plain memset before
  // return.
  OPENSSL_cleanse(k, sizeof k);
}

std::string Hex(const unsigned char* b, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[b[i] >> 4]);
    s.push_back(kDigits[b[i] & 15]);
  }
  return s;
}

// Accepts just the lower-case form that Hex writes. The length check comes first because the loop
// reads 64 characters without further bounds tests. On a bad digit `out` may be partly written.
bool ParseHex(std::string_view s, Mac out) {
  if (s.size() != kTagHexLen) return false;
  auto v = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < 32; ++i) {
    int hi = v(s[2 * i]), lo = v(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

// A decimal without sign or leading zeros that fits 64 bits.
bool ParseU64(std::string_view s, uint64_t& v) {
  if (s.empty() || s.size() > kMaxDigits || (s.size() > 1 && s[0] == '0')) return false;
  uint64_t r = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With r = 1844674407370955161, the digit 5 still fits
    // and gives UINT64_MAX, while 6 makes the limit 1844674407370955160 and is refused.
    if (r > (UINT64_MAX - d) / 10) return false;
    r = r * 10 + d;
  }
  v = r;
  return true;
}

// Cuts the next blank-terminated field off `rest`.
bool Field(std::string_view& rest, std::string_view& field) {
  // Two blanks in a row give an empty field, which the caller's check of that field then refuses.
  // Without a blank `rest` stays as it was.
  size_t sp = rest.find(' ');
  if (sp == std::string_view::npos) return false;
  field = rest.substr(0, sp);
  rest.remove_prefix(sp + 1);
  return true;
}

// Whether `seq` is new for `o` (not accepted before and not too old to tell).
bool Fresh(const TsignReplay::Origin& o, uint64_t seq) {
  // With highest = 10, 12 is new, 10 is a repeat, and 7 is looked up in bit 2 of `seen`. Numbers
  // more than 64 behind have no bit left and are refused.
  if (seq > o.highest) return true;
  if (seq == o.highest) return false;
  uint64_t back = o.highest - seq;  // 1..
  if (back > 64) return false;
  return (o.seen & (uint64_t{1} << (back - 1))) == 0;
}

// Call only after Fresh said yes: a seq equal to highest would give an invalid shift in the last
// branch. Going from highest 10 to 13 moves `seen` up by 3 and sets bit 2 for the old 10; a late
// 11 then sets bit 1.
void Record(TsignReplay::Origin& o, uint64_t seq) {
  if (seq > o.highest) {
    uint64_t shift = seq - o.highest;
    // The old highest becomes bit shift-1; everything moves up by shift.
    o.seen = shift >= 64 ? 0 : (o.seen << shift);
    // highest is 0 only for an origin with nothing accepted yet, so there is no old number to
    // mark. A shift of exactly 64 still leaves the old highest the top bit.
    if (o.highest != 0 && shift <= 64) o.seen |= uint64_t{1} << (shift - 1);
    o.highest = seq;
  } else {
    o.seen |= uint64_t{1} << (o.highest - seq - 1);
  }
}

bool ParseOrigin(std::string_view s, uint64_t& v) {
  if (s.size() != 16) return false;
  uint64_t r = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    r = (r << 4) | static_cast<uint64_t>(d);
  }
  v = r;
  return true;
}

// A receiver name: 1..64 of letters, digits and "_.:-", compared as upper case.
bool ReceiverName(std::string_view s) {
  if (s.empty() || s.size() > kMaxReceiverName) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Most significant byte first with leading zeros kept, the 16 digits ParseOrigin demands: 0x2a
// gives "000000000000002a".
std::string OriginHex(uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
  return Hex(b, 8);
}
}  // namespace

const char* SignCheckText(SignCheck c) {
  switch (c) {
    case SignCheck::ok: return "signed line accepted";
    case SignCheck::malformed: return "line dropped: not a signed line";
    case SignCheck::badTag: return "line dropped: bad signature";
    case SignCheck::stale: return "line dropped: time stamp outside the window";
    case SignCheck::replay: return "line dropped: replayed sequence number";
    case SignCheck::otherReceiver: return "line dropped: signed for another receiver";
    case SignCheck::ownLine: return "line dropped: sent by this installation";
  }
  return "line dropped";
}

TsignSender NewSignSender() {
  TsignSender s;
  unsigned char b[8] = {};
  if (RAND_bytes(b, sizeof b) != 1) {
    // No entropy: fall back on the clock, still distinct per start.
    uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(t >> (8 * i));
  }
  for (unsigned char c : b) s.origin = (s.origin << 8) | c;
  return s;
}

// Uses the system clock because the value is compared with another machine's time; a steady clock
// has no common starting point.
int64_t SignNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Both ends pass names through here, so differences in case or dropped characters do not matter:
// "Host a/1" becomes "HOSTA1".
std::string SignReceiverName(std::string_view name) {
  std::string up;
  for (char c : name) {
    char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    bool ok = (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '.' || u == ':' || u == '-';
    if (ok && up.size() < kMaxReceiverName) up.push_back(u);
  }
  return up.empty() ? std::string("-") : up;
}

std::string SignLineWith(std::string_view key, std::string_view receiver, uint64_t origin, uint64_t seq, int64_t ms,
                         std::string_view payload) {
  // `head` ends in a blank and is used twice: with the payload it is what the tag covers, and on
  // the wire the tag goes between the two. A negative time is sent as 0, since the format has no
  // sign.
  std::string head = std::string(kMagic) + " " + OriginHex(origin) + " " + std::to_string(seq) + " " +
                     std::to_string(ms < 0 ? 0 : ms) + " " + SignReceiverName(receiver) + " ";
  std::string signedPart = head;
  signedPart.append(payload);
  Mac tag;
  Tag(key, signedPart, tag);
  std::string line = head + Hex(tag, sizeof tag) + " ";
  line.append(payload);
  return line;
}

std::string SignLine(std::string_view key, std::string_view receiver, TsignSender& sender, int64_t ms,
                     std::string_view payload) {
  uint64_t seq = sender.next++;
  if (sender.next == 0) sender = NewSignSender();  // 2^64 lines: a new origin
  return SignLineWith(key, receiver, sender.origin, seq, ms, payload);
}

SignCheck OpenSignedLine(std::string_view key, std::string_view receiver, std::string_view line, int64_t nowMs,
                         int64_t windowMs, TsignReplay& replay, std::string& payload,
                         const std::function<bool(uint64_t)>& ownOrigin) {
  // Clearing first leaves `payload` empty on every refusal. `line` must therefore not be a view
  // into `payload`.
  payload.clear();
  std::string_view rest = line, magic, originText, seqText, msText, toText, tagText;
  uint64_t origin = 0, seq = 0, ms = 0;
  Mac got;
  // The order matters, as each Field call cuts from `rest`. After six fields `rest` is the
  // payload, blanks included. Sequence number 0 is refused because highest == 0 stands for nothing
  // accepted, and the limit on ms keeps the later cast to int64_t exact.
  if (!Field(rest, magic) || magic != kMagic || !Field(rest, originText) || !ParseOrigin(originText, origin) ||
      !Field(rest, seqText) || !ParseU64(seqText, seq) || seq == 0 || !Field(rest, msText) ||
      !ParseU64(msText, ms) || ms > static_cast<uint64_t>(INT64_MAX) || !Field(rest, toText) ||
      !ReceiverName(toText) || !Field(rest, tagText) || !ParseHex(tagText, got)) {
    return SignCheck::malformed;
  }
  // Rebuilds the signed text from the received fields, leaving out the tag.
  std::string signedPart;
  signedPart.reserve(line.size());
  signedPart.append(magic).append(" ").append(originText).append(" ").append(seqText).append(" ");
  signedPart.append(msText).append(" ").append(toText).append(" ").append(rest);
  Mac want;
  Tag(key, signedPart, want);
  // Compares in a time that does not depend on where the bytes differ. The tag is checked before
  // the fields are acted on, so a forged line cannot reach the replay state.
  if (CRYPTO_memcmp(got, want, sizeof want) != 0) return SignCheck::badTag;
  if (toText != SignReceiverName(receiver)) return SignCheck::otherReceiver;
  if (ownOrigin && ownOrigin(origin)) return SignCheck::ownLine;
  int64_t diff = 0;
  // The window includes both ends: with windowMs = 5000, differences from -5000 to 5000 pass. A
  // difference too large for 64 bits counts as stale.
  if (__builtin_sub_overflow(static_cast<int64_t>(ms), nowMs, &diff) || diff > windowMs || diff < -windowMs) {
    return SignCheck::stale;
  }
  TsignReplay::Origin* o = nullptr;
  for (auto& e : replay.origins) {
    if (e.id == origin) o = &e;
  }
  if (o && !Fresh(*o, seq)) return SignCheck::replay;
  if (!o) {
    // Makes room before adding, so the list stays within kSignOrigins. A refused line never gets
    // here and so cannot push out a known origin.
    if (replay.origins.size() >= kSignOrigins) {
      auto oldest = replay.origins.begin();
      for (auto it = replay.origins.begin(); it != replay.origins.end(); ++it) {
        if (it->lastUse < oldest->lastUse) oldest = it;
      }
      replay.origins.erase(oldest);
    }
    replay.origins.push_back(TsignReplay::Origin{origin, 0, 0, 0, 0});
    o = &replay.origins.back();
  }
  Record(*o, seq);
  // A running counter, not the clock, orders the origins for eviction, so clock changes do not
  // disturb it.
  o->lastUse = ++replay.uses;
  o->lastMs = nowMs;
  payload.assign(rest);
  return SignCheck::ok;
}
