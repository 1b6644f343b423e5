// The signed-link envelope (option SIGN=Y): integrity, origin and freshness
// for the text lines that travel between installations. It does not depend
// on the connection kind; UDP and FILE sides use it now and any other line
// carrying kind can wrap its lines the same way.
//
// One signed line on the wire:
//
//   ZS2 <origin> <seq> <ms> <to> <tag> <payload>
//
//   ZS2      the envelope's name and version
//   origin   16 lower-case hexadecimal digits a sending side draws at random
//            when it starts (it names the sequence, not the address)
//   seq      sequence number, decimal without leading zeros, 1..2^64-1,
//            starting at 1 and rising by one per line the origin sends
//   ms       the sender's UTC time in milliseconds since 1970, decimal
//   to       the name of the receiver the line is meant for: 1..64 of
//            upper-case letters, digits and "_.:-" (SignReceiverName)
//   tag      64 lower-case hexadecimal digits:
//            HMAC-SHA256(K, "ZS2 <origin> <seq> <ms> <to> <payload>") with
//            K = HMAC-SHA256(KEY, "ZOLMA link signing 2"), KEY being the
//            bytes of the side's KEY= value
//   payload  the line as it would travel without SIGN=Y (after ENC= and
//            ZIP=), which must not contain a line break
//
// Fields are separated by exactly one blank. A receiver accepts a line only
// when the tag is right, `to` is its own name, the origin is not one its
// own installation sends with, `ms` is within its window of its own clock, and
// `seq` was not seen before from that origin (the highest seen number and
// the 64 numbers below it are tracked, as IPsec does, so lines reordered on
// the way still count once). A receiver remembers the last 64 origins.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <vector>

// Receiver state of one side: per origin, the highest accepted sequence
// number and a bit for each of the 64 numbers below it.
struct TsignReplay {
  struct Origin {
    uint64_t id = 0;
    uint64_t highest = 0;
    uint64_t seen = 0;      // bit i: highest - 1 - i was accepted
    uint64_t lastUse = 0;   // for evicting the least recently used
    int64_t lastMs = 0;     // receiver's clock (ms) when a number was last accepted
  };
  std::vector<Origin> origins;  // at most kSignOrigins
  uint64_t uses = 0;
};
constexpr size_t kSignOrigins = 64;

// A sending side: its origin and next sequence number.
struct TsignSender {
  uint64_t origin = 0;
  uint64_t next = 1;
};
// A sender with a fresh random origin (OpenSSL's generator).
TsignSender NewSignSender();

enum class SignCheck { ok, malformed, badTag, stale, replay, otherReceiver, ownLine };

// The text for a refusal, for the side's outMsg.
const char* SignCheckText(SignCheck c);

// Milliseconds since 1970 (UTC) of the system clock.
int64_t SignNowMs();

// A receiver name as it travels: upper case, characters other than letters,
// digits and "_.:-" left out, at most 64; "-" for a name left empty.
std::string SignReceiverName(std::string_view name);

// Wraps `payload` into a signed line for `receiver` with the sender's next
// number.
std::string SignLine(std::string_view key, std::string_view receiver, TsignSender& sender, int64_t ms,
                     std::string_view payload);
// The same for a given origin and number (tests, other tools).
std::string SignLineWith(std::string_view key, std::string_view receiver, uint64_t origin, uint64_t seq, int64_t ms,
                         std::string_view payload);

// Checks a signed line against `key`, the receiver's own name `receiver`,
// `ownOrigin` (true for the origins this installation sends with; may be
// empty), the receiver's time `nowMs` and the window `windowMs` (either
// side), and `replay`. On ok `payload` holds the line's payload and
// `replay` records the number; on any refusal `replay` is unchanged and
// `payload` empty.
SignCheck OpenSignedLine(std::string_view key, std::string_view receiver, std::string_view line, int64_t nowMs,
                         int64_t windowMs, TsignReplay& replay, std::string& payload,
                         const std::function<bool(uint64_t)>& ownOrigin = {});
