/*
 * Turns a raw reply record into text and, on request, into elements of a destination DIM. Decoding
 * goes in steps: the frame is checked, the destination is resolved, the payload is decoded by its
 * leading characters, and the resulting words are parsed back into numbers and written. Matching a
 * reply to its request is a separate test that looks at node and payload but not at the checksum,
 * so a reply that passes it can still decode to "ERR". Writers of several elements note the DIM's
 * change once, after the last one.
 */
#include "rku/rku_reply.h"

#include <algorithm>
#include <vector>

#include "dim/dim_change.h"
#include "dim/dim_text.h"
#include "dim/registry.h"
#include "interp/dispatcher.h"
#include "platform/clock.h"

namespace {

// Writes one element, or returns false when the DIM has no array of type T or the index is outside
// it. The lock covers this one store, so the elements of a reply do not change together.
template <typename T>
bool Put(TdimH& dim, int32_t index, const T& value) {
  TdimArray<T>* a = AsArray<T>(&dim);
  if (!a || index < 0 || static_cast<size_t>(index) >= a->data.size()) return false;
  std::lock_guard<DataMutex> lock(dim.dataMu);
  a->data[static_cast<size_t>(index)] = value;
  return true;
}

bool Between(uint8_t c, char lo, char hi) { return c >= static_cast<uint8_t>(lo) && c <= static_cast<uint8_t>(hi); }

// Both ends are included: 11 to 18 gives eight characters.
std::string Chars(const uint8_t* r, size_t from, size_t to) {
  return std::string(reinterpret_cast<const char*>(r) + from, to - from + 1);
}

std::string Numbers(const uint8_t* r, size_t from, size_t to) {
  std::string t;
  for (size_t i = from; i <= to; ++i) {
    if (i > from) t += ' ';
    t += std::to_string(r[i]);
  }
  return t;
}

bool StartsWith(const uint8_t* r, size_t at, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (r[at + i] != static_cast<uint8_t>(s[i])) return false;
  }
  return true;
}

// The text of a valid reply's payload; `isString` tells an RS reply apart.
// Returns false for a payload of no known kind.
bool Decode(const uint8_t* r, std::string& text, bool& isString) {
  text.clear();
  isString = false;
  // The order of the tests matters: the datasets with a known layout come before the bare 'D', and
  // the "C " forms with values before the general "C " confirmation, which would otherwise swallow
  // them and give empty text.
  if (StartsWith(r, 4, "DR")) {
    text = Numbers(r, 8, 23);
  } else if (StartsWith(r, 4, "D0")) {
    text = Numbers(r, 6, 23);
  } else if (StartsWith(r, 4, "D1")) {
    text = Numbers(r, 6, 9);
    // Seven 16-bit values follow the four single bytes, high byte first: bytes 1 and 44 give 300.
    for (size_t i = 10; i < 24; i += 2) text += ' ' + std::to_string(r[i] * 256 + r[i + 1]);
  } else if (r[4] == 'D') {
    // another dataset: nothing to show
  } else if (StartsWith(r, 4, "C RS")) {
    std::string s = Chars(r, 11, 18);
    // Eight blanks stand for an empty string. The quotes keep the text from being empty, so it is
    // still copied to a destination.
    text = s == std::string(8, ' ') ? "''" : "'" + s + "'";
    isString = true;
  } else if (StartsWith(r, 4, "C GI") || StartsWith(r, 4, "C GU") || StartsWith(r, 4, "C RI") ||
             StartsWith(r, 4, "C RU")) {
    // The number takes five characters, or six when it begins with a minus sign.
    text = Chars(r, 12, r[12] == '-' ? 17 : 16);
  } else if (StartsWith(r, 4, "C GB") && Between(r[11], '0', '7') && (r[13] == '0' || r[13] == '1')) {
    // A digit 0 to 7 in byte 11 means a single 0 or 1 in byte 13; a blank there, tested next,
    // means a three-character value from byte 12 on.
    text = std::string(1, static_cast<char>(r[13]));
  } else if ((StartsWith(r, 4, "C GB") || StartsWith(r, 4, "C RB")) && r[11] == ' ') {
    text = Chars(r, 12, 14);
  } else if (StartsWith(r, 4, "C ")) {
    // a confirmation of a write or mode change: nothing to show
  } else {
    return false;
  }
  return true;
}

bool ValidReply(const uint8_t* r, size_t n) {
  // The size is tested first, so the later reads stay inside the record. A short read fails on its
  // count even though the record is zero-filled to full length.
  return n == kRkuRecordSize && r[25] == kRkuReplySize && r[0] == kRkuStart && r[1] == 24 && r[24] == kRkuEnd &&
         r[2] == RkuChecksum(r, kRkuReplySize);
}

// "NAME.START" -> the DIM and its start element; null when the destination
// names no DIM that can take the values.
TdimPtr Destination(std::string_view dest, int32_t& start) {
  size_t dot = dest.find('.');
  // Exactly one dot is accepted: "ABC.4" gives DIM "ABC" and start element 4, while "ABC" and
  // "A.B.4" are refused.
  if (dot == std::string_view::npos || dest.find('.', dot + 1) != std::string_view::npos) return nullptr;
  if (!ReadI32(dest.substr(dot + 1), start) || start < 0) return nullptr;
  TdimPtr dim = FindDim(dest.substr(0, dot));
  // A date-time DIM cannot hold board values (they are not dates).
  if (!dim || !IsDataKind(dim->kind) || dim->kind == dk_dt) return nullptr;
  if (start >= DimElementCount(*dim)) return nullptr;
  return dim;
}

// RkuPutNumber without the change note: the callers that write several
// elements note the change once.
bool PutNumber(TdimH& dim, int32_t index, int64_t value) {
  switch (dim.kind) {
    case dk_byte: return Put<uint8_t>(dim, index, static_cast<uint8_t>(value));
    // Narrowing keeps the low 16 bits, so 40000 is stored as -25536; in a BYTE DIM 300 becomes 44.
    case dk_i16: return Put<int16_t>(dim, index, static_cast<int16_t>(static_cast<uint16_t>(value)));
    case dk_u16: return Put<uint16_t>(dim, index, static_cast<uint16_t>(value));
    case dk_i32: return Put<int32_t>(dim, index, static_cast<int32_t>(value));
    case dk_u32: return Put<uint32_t>(dim, index, static_cast<uint32_t>(value));
    case dk_i64: return Put<int64_t>(dim, index, value);
    case dk_u64: return Put<uint64_t>(dim, index, static_cast<uint64_t>(value));
    case dk_r32: return Put<float>(dim, index, static_cast<float>(value));
    case dk_r64: return Put<double>(dim, index, static_cast<double>(value));
    case dk_str: return Put<std::string>(dim, index, std::to_string(value));
    default: return false;
  }
}

}  // namespace

bool RkuPutNumber(TdimH& dim, int32_t index, int64_t value) {
  if (!PutNumber(dim, index, value)) return false;
  NoteDimChange(dim, index);
  return true;
}

void RkuStoreRecord(TdimH& dim, const RkuRecord& record) {
  if (DimElementCount(dim) < static_cast<int32_t>(kRkuRecordSize)) return;
  for (size_t i = 0; i < kRkuRecordSize; ++i) PutNumber(dim, static_cast<int32_t>(i), record[i]);
  NoteDimChange(dim);
}

std::string RkuReplyText(const uint8_t* r, size_t n, std::string_view destination) {
  if (!r || !ValidReply(r, n)) return "ERR";
  TdimPtr dest;
  int32_t start = 0;
  if (!destination.empty()) {
    // Resolved before decoding, so a bad destination gives "ERR" even for a reply that has no
    // values to copy.
    dest = Destination(destination, start);
    if (!dest) return "ERR";
  }
  std::string text;
  bool isString;
  if (!Decode(r, text, isString)) return "ERR";
  // Blanks inside a quoted string belong to its value, so only number text is compacted.
  if (!isString) text = CompactSpaces(text);
  if (!dest || text.empty()) return text;
  if (isString && dest->kind == dk_str) {
    Put<std::string>(*dest, start, text);
  } else {
    std::vector<std::string> words = SplitWords(CompactSpaces(text));
    // Checked before the first write, so a reply that does not fit leaves the DIM untouched: from
    // start 8 in a DIM of 10 elements, three values are refused.
    if (words.size() > static_cast<size_t>(DimElementCount(*dest) - start)) return "ERR";
    for (size_t i = 0; i < words.size(); ++i) {
      int64_t v;
      // A word that is not a whole number ends the copy. Elements already written stay, and the
      // text is still returned.
      if (!ReadI64(words[i], v) || !PutNumber(*dest, start + static_cast<int32_t>(i), v)) break;
    }
  }
  NoteDimChange(*dest);
  return text;
}

bool RkuReplyAnswers(const RkuBytes& request, const RkuRecord& record) {
  if (request.size() < 6 || record[kRkuReplySize] != kRkuReplySize) return false;
  if (record[3] != request[3]) return false;
  // The payload alone, without the four header bytes and the end mark; the size test above keeps
  // this range valid.
  const std::string q(request.begin() + 4, request.end() - 1);
  const std::string r(record.begin() + 4, record.begin() + 4 + kRkuReplyPayload);
  auto starts = [&r](const std::string& head) { return r.compare(0, head.size(), head) == 0; };
  // A refusal repeats up to four characters of the request after "NA": for "C GB0510" it must
  // begin "NAC GB".
  if (starts("NA")) return r.compare(2, std::min<size_t>(4, q.size()), q, 0, std::min<size_t>(4, q.size())) == 0;
  if (q.compare(0, 2, "C ") == 0) {
    if (q.size() > 2 && q[2] == '$') return starts("C $");
    // Seven characters cover the command and its three-digit address: "C GB0510" is compared as "C
    // GB051", leaving out the digit after the address.
    return starts(q.substr(0, std::min<size_t>(7, q.size())));
  }
  if (q.size() >= 3 && q.compare(0, 2, "DR") == 0) return starts(q.substr(0, 3));
  if (q.size() >= 3 && (q.compare(0, 2, "WR") == 0 || q.compare(0, 2, "WE") == 0)) {
    // A write is answered by the dataset it wrote to, so only the first letter differs from the
    // request; the third byte must match as well.
    return r[0] == 'D' && r[1] == q[1] && r[2] == q[2];
  }
  if (q.size() == 2 && q[0] == 'D') return starts(q);
  return true;
}
