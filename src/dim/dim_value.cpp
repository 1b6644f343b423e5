/*
 * Reads and writes single DIM elements through TdimVal, a record that carries one value in every
 * numeric width and as text at once. A read fills these fields from the stored type, and a write
 * takes the one field that matches the destination, so a conversion is just a read into a TdimVal
 * followed by a write from it. Addresses are normalised, split at the dots and looked up by their
 * first part; the remaining parts choose the element. Array DIMs go through ReadArray and
 * WriteArray, ZEB DIMs through ReadZeb and WriteZeb, each taking the lock of the DIM around its
 * data access. ParseValueText fills the same record from a literal.
 */
#include "dim/dim_value.h"

#include <cstring>
#include <limits>
#include <mutex>

#include "dim/dim_change.h"
#include "dim/dim_commands.h"
#include "dim/dim_text.h"
#include "dim/registry.h"
#include "interp/command.h"
#include "interp/dispatcher.h"
#include "platform/clock.h"

namespace {
// Keeps empty parts, so the number of parts is the number of dots plus one, even for an empty
// text. Callers rely on this count to tell the address forms apart.
std::vector<std::string> SplitDots(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Every integer field from a signed value, reduced to each width.
void SetIntsSigned(TdimVal& v, int64_t x) {
  // The casts keep the low bits: 300 gives 44 in asByte, and -1 gives 255, 65535 and 4294967295 in
  // the unsigned fields of 8, 16 and 32 bits.
  v.asByte = static_cast<uint8_t>(x);
  v.asI16 = static_cast<int16_t>(x);
  v.asI32 = static_cast<int32_t>(x);
  v.asI64 = x;
  v.asU16 = static_cast<uint16_t>(x);
  v.asU32 = static_cast<uint32_t>(x);
  v.asU64 = static_cast<uint64_t>(x);
}

// Types whose elements hold more than 32 bits of a whole number.
bool IsWide(std::string_view dimType) {
  // ParseValueText uses this to decide whether a "$" literal may have more than 32 bits.
  switch (DimKindOf(dimType)) {
    case dk_i64:
    case dk_u64:
    case dk_r32:
    case dk_r64:
    case dk_dt: return true;
    default: return false;
  }
}

// asDT takes the same number as asR64, so a plain number can be written to a DT element as its raw
// value.
void SetFloats(TdimVal& v, double x) {
  v.asR32 = ToSingle(x);
  v.asR64 = x;
  v.asDT = x;
}

void SetFromSigned(TdimVal& v, int64_t x) {
  SetIntsSigned(v, x);
  SetFloats(v, static_cast<double>(x));
  v.text = std::to_string(x);
}

void SetFromUnsigned(TdimVal& v, uint64_t x) {
  // The cast keeps the bit pattern, so asU64 gets x back unchanged even from 2^63 up, where asI64
  // turns negative. The floats and the text below are made from the unsigned x.
  SetIntsSigned(v, static_cast<int64_t>(x));
  SetFloats(v, static_cast<double>(x));
  v.text = std::to_string(x);
}

// Sets the numeric fields from a float, cutting the fraction: 300.7 gives 300 in asI32 and,
// reduced to its width, 44 in asByte. The text is left alone, so each caller has to set it in the
// form it needs.
void SetFromStoredFloat(TdimVal& v, double x) {
  SetIntsSigned(v, TruncToI64(x));
  // From 2^63 up the signed truncation saturates, but the unsigned field
  // still holds the value up to 2^64 - 1 (1e19 is a valid U64).
  if (x >= 9223372036854775808.0) {
    // The upper test is against 2^64 exactly; at or above it the cast would be undefined, so the
    // largest value is used.
    v.asU64 = x < 18446744073709551616.0 ? static_cast<uint64_t>(x) : std::numeric_limits<uint64_t>::max();
  }
  SetFloats(v, x);
}

// Tries every reader on the text. A field whose reader refuses the text keeps what v held before,
// so the result depends on the record passed in. "70000" gives 70000 in asI32, 4464 in asI16 and
// 112 in asByte, while "2.5" changes only asR32 and asR64.
void SetFromString(TdimVal& v, const std::string& s) {
  v.text = s;
  int32_t i32;
  if (ReadI32(s, i32)) {
    v.asByte = static_cast<uint8_t>(i32);
    v.asI16 = static_cast<int16_t>(i32);
    v.asI32 = i32;
  }
  int64_t i64;
  if (ReadI64(s, i64)) v.asI64 = i64;
  uint32_t u32;
  if (ReadU32(s, u32)) {
    v.asU16 = static_cast<uint16_t>(u32);
    v.asU32 = u32;
  }
  uint64_t u64;
  if (ReadU64(s, u64)) v.asU64 = u64;
  double x;
  // A date-time text has too many dots for ReadFloat, so the second reader gets its turn and the
  // float fields receive the date as a number.
  if (ReadFloat(s, x) || ParseInputDateTime(s, x)) {
    v.asR32 = ToSingle(x);
    v.asR64 = x;
  }
  // asDT is set from a date-time text only; a plain number in a string does not reach it.
  if (ParseInputDateTime(s, x)) v.asDT = x;
}

void SetAllNumbers(TdimVal& v, uint8_t b) {
  SetIntsSigned(v, b);
  SetFloats(v, b);
}

// Both tables are indexed by the two-bit speed code 0 to 3. ReadZeb tests the range before use,
// and WriteZeb masks the code to two bits.
const char* const kSpeedNumbers[] = {"9600", "19200", "57600", "115200"};
const char* const kSpeedTexts[] = {"9600b/s", "19200b/s", "57600b/s", "115200b/s"};

// A node number outside the name table is shown as a decimal number instead of indexing past its
// end.
std::string NodeNameOf(uint8_t node) {
  return node < kZebNodes ? gZebNodeNames[node] : std::to_string(node);
}

// Each blank is replaced on its own, so two blanks in a row give the replacement twice.
std::string ReplaceBlanks(const std::string& s, const char* with) {
  std::string r;
  for (char c : s) {
    if (c == ' ') r += with;
    else r += c;
  }
  return r;
}

// Reads one element of an array DIM whose storage type is T and fills v from it. It fails when the
// DIM does not hold an array of T or the index is out of range. lenient matters only for DT
// elements.
template <typename T>
bool ReadArray(TdimH& dim, int32_t index, TdimVal& v, bool lenient) {
  auto* a = AsArray<T>(&dim);
  if (!a || index < 0 || static_cast<size_t>(index) >= a->data.size()) return false;
  T x;
  {
    // The lock covers just the copy of the element; the conversions below work on x, so number and
    // text come from the same stored value.
    std::lock_guard<DataMutex> lock(dim.dataMu);
    x = a->data[static_cast<size_t>(index)];
  }
  if constexpr (std::is_same_v<T, std::string>) {
    SetFromString(v, x);
  } else if constexpr (std::is_same_v<T, float>) {
    SetFromStoredFloat(v, x);
    // Made from the float itself, so the text shows the exact stored single value.
    v.text = FloatTextR32(x);
  } else if constexpr (std::is_same_v<T, double>) {
    SetFromStoredFloat(v, x);
    // R64 and DT share this branch because both are stored as double; only the kind tells them
    // apart. In the lenient case the numbers are already set and just the text is empty, which
    // lets a caller use the type or overwrite the element.
    if (dim.kind != dk_dt) {
      v.text = FloatText(x);
    } else {
      TdateParts parts;
      if (DecodeDateTime(x, parts)) v.text = StampText(x);
      else if (lenient) v.text.clear();
      else return false;  // no stamp for this value: the read fails
    }
  } else if constexpr (std::is_signed_v<T>) {
    SetFromSigned(v, x);
  } else {
    SetFromUnsigned(v, x);
  }
  return true;
}

// Stores one element under the lock. It does not report the change; WriteDimElement does so after
// this returns, when the lock is free again.
template <typename T>
bool WriteArray(TdimH& dim, int32_t index, const T& x) {
  auto* a = AsArray<T>(&dim);
  if (!a || index < 0 || static_cast<size_t>(index) >= a->data.size()) return false;
  std::lock_guard<DataMutex> lock(dim.dataMu);
  a->data[static_cast<size_t>(index)] = x;
  return true;
}

// The number of parts selects the form: three for a data byte, two for a password, one for a
// status field. The Zeb index helpers signal an unknown name with a negative number.
bool ReadZeb(TdimZeb& z, const std::vector<std::string>& parts, TdimVal& v) {
  if (parts.size() == 3) {
    int ev = ZebEventIndex(parts[0]), node = ZebNodeIndex(parts[1]), d = ZebDataIndex(parts[2]);
    if (ev < 0 || node < 0 || d < 0) return false;
    uint8_t b;
    {
      std::lock_guard<DataMutex> lock(z.dataMu);
      b = z.data[ev][node][d];
    }
    SetAllNumbers(v, b);
    v.text = std::to_string(b);
    return true;
  }
  if (parts.size() == 2) {
    int node = ZebNodeIndex(parts[0]), k = ZebPwdIndex(parts[1]);
    if (node < 0 || k < 0) return false;
    std::lock_guard<DataMutex> lock(z.dataMu);
    // The passwords lie in one flat row, kZebPwds for each node. Only the text of v is set; its
    // numeric fields keep what they held.
    v.text = z.passwords[static_cast<size_t>(node * kZebPwds + k)];
    return true;
  }
  if (parts.size() != 1) return false;
  const std::string& f = parts[0];
  // The whole status is copied under the lock, so the comparisons and text building below run
  // without holding it and see one consistent state.
  TdimZebStat st;
  {
    std::lock_guard<DataMutex> lock(z.dataMu);
    st = z.stat;
  }
  uint8_t n;
  std::string text;
  if (f == "FW") n = st.fw;
  else if (f == "TXOK") n = st.txOk;
  else if (f == "SPEED") n = st.speed;
  else if (f == "ERRORS") n = st.errors;
  else if (f == "PKT") n = st.pkt;
  else if (f == "NODE") n = st.node;
  else if (f == "PHASE") n = st.phase;
  else if (f == "CRC") n = st.crc;
  else if (f == "STAT") n = st.status;
  else if (f == "SPEEDSTR") {
    n = st.speed;
    // The text is the rate for codes 0 to 3 and the bare code otherwise, while the numeric fields
    // carry the code itself: code 1 reads as 1 and as "19200".
    text = st.speed < 4 ? kSpeedNumbers[st.speed] : std::to_string(st.speed);
  } else if (f == "STATSTR") {
    n = st.status;
    text = ReplaceBlanks(st.statStr, "_");
  } else if (f == "REPLY") {
    // A reply has no number, so all numeric fields become 0 and the value is found in the text
    // only.
    n = 0;
    text = ReplaceBlanks(st.reply, "___");
  } else {
    return false;
  }
  // The three text fields already have their own text; for the others it is the decimal form of
  // the byte.
  if (f != "SPEEDSTR" && f != "STATSTR" && f != "REPLY") text = std::to_string(n);
  SetAllNumbers(v, n);
  v.text = text;
  return true;
}

// Takes the same three address forms as ReadZeb, but of the status fields only STAT, NODE, PHASE,
// REPLY and CRC can be written.
bool WriteZeb(TdimZeb& z, const std::vector<std::string>& parts, const TdimVal& v) {
  if (parts.size() == 3) {
    int ev = ZebEventIndex(parts[0]), node = ZebNodeIndex(parts[1]), d = ZebDataIndex(parts[2]);
    if (ev < 0 || node < 0 || d < 0) return false;
    std::lock_guard<DataMutex> lock(z.dataMu);
    z.data[ev][node][d] = v.asByte;
    return true;
  }
  if (parts.size() == 2) {
    int node = ZebNodeIndex(parts[0]), k = ZebPwdIndex(parts[1]);
    if (node < 0 || k < 0) return false;
    std::lock_guard<DataMutex> lock(z.dataMu);
    z.passwords[static_cast<size_t>(node * kZebPwds + k)] = v.text;
    return true;
  }
  if (parts.size() != 1) return false;
  const std::string& f = parts[0];
  uint8_t b = v.asByte;
  // Held until return, so a reader cannot see a new status byte next to old decoded fields or an
  // old status text.
  std::lock_guard<DataMutex> lock(z.dataMu);
  TdimZebStat& st = z.stat;
  if (f == "STAT") {
    // The byte is unpacked into its fields: $9A gives fw 2, txOk 1, speed 1, errors 0 and pkt 1,
    // so the text after the node name reads "19200b/s Pkt NOerrors TxOk Firmware:2".
    st.status = b;
    st.fw = b & 7;
    st.txOk = (b >> 3) & 1;
    st.speed = (b >> 4) & 3;
    st.errors = (b >> 6) & 1;
    st.pkt = (b >> 7) & 1;
    // Uses the node held at this moment. Writing NODE does not rebuild this text, so NODE has to
    // be written before STAT for the text to name the new node.
    st.statStr = NodeNameOf(st.node) + " " + kSpeedTexts[st.speed] + " " + (st.pkt ? "Pkt" : "Raw") + " " +
                 (st.errors ? "ERRORS" : "NOerrors") + " " + (st.txOk ? "TxOk" : "TxBusy") +
                 " Firmware:" + std::to_string(st.fw);
    return true;
  }
  if (f == "NODE") {
    st.node = b;
    return true;
  }
  if (f == "PHASE") {
    // The phase is compared as text. Anything but "0" or "1" leaves it unchanged, yet the write
    // counts as done.
    if (v.text == "0") st.phase = 0;
    else if (v.text == "1") st.phase = 1;
    return true;
  }
  if (f == "REPLY") {
    st.reply = v.text;
    return true;
  }
  if (f == "CRC") {
    int32_t n;
    // The number is taken from the text and not from asByte, so 256 is seen as out of range
    // instead of wrapping to 0. Text that is no integer fails; an integer outside 0 to 6 is
    // accepted but ignored.
    if (!ReadI32(v.text, n)) return false;
    if (n >= 0 && n <= 6) st.crc = static_cast<uint8_t>(n);
    return true;
  }
  return false;  // FW, TXOK, SPEED, SPEEDSTR, ERRORS, PKT, STATSTR and unknown fields
}

TdimPtr Resolve(std::string_view address, std::vector<std::string>& rest) { return ResolveDimAddress(address, rest); }
}  // namespace

// Finds the DIM by the first part and returns the others in rest: "tank.3" gives TANK and {"3"}.
// The element itself is not checked here, which is left to ReadDimElement or WriteDimElement. On
// failure the result is null and rest is not touched.
TdimPtr ResolveDimAddress(std::string_view address, std::vector<std::string>& rest) {
  std::vector<std::string> parts = SplitDots(UpperCase(CompactSpaces(address)));
  if (parts.size() < 2) return nullptr;
  TdimPtr dim = FindDim(parts[0]);
  if (!dim) return nullptr;
  rest.assign(parts.begin() + 1, parts.end());
  return dim;
}

// Makes the numeric conversion available outside this unit; the caller still has to set v.text.
void SetNumbersFromFloat(TdimVal& v, double x) { SetFromStoredFloat(v, x); }

bool ReadDimElement(TdimH& dim, const std::vector<std::string>& parts, TdimVal& v, bool lenient) {
  // Set before any test, so v.dimType names the type of this DIM even when the read then fails.
  v.dimType = dim.dimType;
  if (dim.kind == dk_zeb) return ReadZeb(static_cast<TdimZeb&>(dim), parts, v);
  if (parts.size() != 1) return false;
  int32_t index;
  // The literal rules apply to the index as well, so NAME.$A means element 10. A negative index
  // parses but is refused by ReadArray.
  if (!ReadI32(parts[0], index)) return false;
  switch (dim.kind) {
    case dk_byte: return ReadArray<uint8_t>(dim, index, v, lenient);
    case dk_i16: return ReadArray<int16_t>(dim, index, v, lenient);
    case dk_i32: return ReadArray<int32_t>(dim, index, v, lenient);
    case dk_i64: return ReadArray<int64_t>(dim, index, v, lenient);
    case dk_u16: return ReadArray<uint16_t>(dim, index, v, lenient);
    case dk_u32: return ReadArray<uint32_t>(dim, index, v, lenient);
    case dk_u64: return ReadArray<uint64_t>(dim, index, v, lenient);
    case dk_r32: return ReadArray<float>(dim, index, v, lenient);
    case dk_r64:
    case dk_dt: return ReadArray<double>(dim, index, v, lenient);
    case dk_str: return ReadArray<std::string>(dim, index, v, lenient);
    default: return false;
  }
}

// Picks the field of v that belongs to the stored type, so v must have been filled by a read or by
// ParseValueText beforehand. A failed write is not reported as a change.
bool WriteDimElement(TdimH& dim, const std::vector<std::string>& parts, const TdimVal& v) {
  bool ok = false;
  if (dim.kind == dk_zeb) {
    ok = WriteZeb(static_cast<TdimZeb&>(dim), parts, v);
  } else if (parts.size() == 1) {
    int32_t index;
    if (!ReadI32(parts[0], index)) return false;
    switch (dim.kind) {
      case dk_byte: ok = WriteArray<uint8_t>(dim, index, v.asByte); break;
      case dk_i16: ok = WriteArray<int16_t>(dim, index, v.asI16); break;
      case dk_i32: ok = WriteArray<int32_t>(dim, index, v.asI32); break;
      case dk_i64: ok = WriteArray<int64_t>(dim, index, v.asI64); break;
      case dk_u16: ok = WriteArray<uint16_t>(dim, index, v.asU16); break;
      case dk_u32: ok = WriteArray<uint32_t>(dim, index, v.asU32); break;
      case dk_u64: ok = WriteArray<uint64_t>(dim, index, v.asU64); break;
      case dk_r32: ok = WriteArray<float>(dim, index, v.asR32); break;
      case dk_r64: ok = WriteArray<double>(dim, index, v.asR64); break;
      // Stored as double like R64 but taken from asDT, because a string source may fill asR64 from
      // a plain number without touching asDT.
      case dk_dt: ok = WriteArray<double>(dim, index, v.asDT); break;
      case dk_str: ok = WriteArray<std::string>(dim, index, v.text); break;
      default: ok = false;
    }
  }
  if (ok) {
    // ZEB DIMs have no single element index and report -1; array DIMs report the index written.
    int32_t index = -1;
    if (dim.kind != dk_zeb && !ReadI32(parts[0], index)) index = -1;
    NoteDimChange(dim, index);
  }
  return ok;
}

bool ReadDimValue(std::string_view address, TdimVal& v, bool lenient) {
  std::vector<std::string> rest;
  TdimPtr dim = Resolve(address, rest);
  if (!dim) return false;
  return ReadDimElement(*dim, rest, v, lenient);
}

bool WriteDimValue(std::string_view address, const TdimVal& v) {
  std::vector<std::string> rest;
  TdimPtr dim = Resolve(address, rest);
  if (!dim) return false;
  return WriteDimElement(*dim, rest, v);
}

// Describes an address without returning its value. Every failure returns the record with its
// default contents, so the caller sees an empty description.
TdimAdrData ParseDimAddress(std::string_view address) {
  TdimAdrData a;
  std::vector<std::string> parts = SplitDots(UpperCase(CompactSpaces(address)));
  if (parts.size() < 2) return a;
  int32_t index;
  TdimPtr dim = FindDim(parts[0], &index);
  if (!dim) return a;
  std::vector<std::string> rest(parts.begin() + 1, parts.end());
  TdimVal scratch;
  // The read serves only as a test that the address names an existing element. It is lenient so
  // that a DT element without a valid stamp still has an address.
  if (!ReadDimElement(*dim, rest, scratch, true)) return a;
  a.name = dim->name;
  a.dim = dim;
  a.dimIndex = index;
  a.dimType = dim->dimType;
  if (dim->kind == dk_zeb) {
    a.lastIndex = kZebElements - 1;
    // Only NAME.EVENT.NODE.DATA has an element number; passwords and status fields leave it at its
    // default. The number counts data fastest, then nodes, then events, which matches
    // z.data[ev][node][d].
    if (parts.size() == 4) {
      a.element = ZebEventIndex(parts[1]) * kZebNodes * kZebData + ZebNodeIndex(parts[2]) * kZebData +
                  ZebDataIndex(parts[3]);
      a.invalid = !(a.element >= 0 && a.element <= a.lastIndex);
    }
  } else if (IsDataKind(dim->kind)) {
    a.isData = true;
    a.lastIndex = DimElementCount(*dim) - 1;
    int32_t el;
    if (parts.size() == 2 && ReadI32(parts[1], el)) {
      a.element = el;
      a.invalid = !(el >= 0 && el <= a.lastIndex);
    }
  }
  return a;
}

// Tries system data first and element data second, then formats the value as the specifier asks.
// text is changed only on success.
bool DimValueText(std::string_view address, std::string_view specifier, std::string& text) {
  std::string typeSpec = UpperCase(specifier);
  bool quote = false;
  // The Q is taken off first, so the rest is compared as an ordinary type: QHR64 becomes HR64 with
  // quoting.
  if (!typeSpec.empty() && typeSpec[0] == 'Q') {
    quote = true;
    typeSpec.erase(0, 1);
  }
  std::string adr = UpperCase(address);
  auto finish = [&](std::string t) {
    text = quote ? QuotedText(t) : std::move(t);
    return true;
  };
  std::string sys = DimStatValue(adr, false);
  // "-1" means that the address is no system key, as with TANK.3, and the search goes on with the
  // elements. For system data only STR or S changes the form; other types are ignored.
  if (sys != "-1") {
    if (typeSpec == "STR" || typeSpec == "S") {
      std::string s = DimStatValue(adr, true);
      // Both spellings are needed because DimStatValue quotes its failure marker in the string
      // form.
      if (s == "-1" || s == "'-1'") return false;
      return finish(s);
    }
    return finish(sys);
  }
  TdimVal v;
  // Not lenient, so a DT element without a valid stamp makes the whole read fail, even when a
  // numeric type was asked for.
  if (!ReadDimValue(adr, v)) return false;
  TdimKind kind = DimKindOf(v.dimType);
  std::string t;
  // The form used when no type is given. A ZEB address gives its byte, so the text of a field such
  // as STATSTR has to be asked for with the type STR.
  switch (kind) {
    case dk_zeb:
    case dk_byte: t = std::to_string(v.asByte); break;
    case dk_i16: t = std::to_string(v.asI16); break;
    case dk_i32: t = std::to_string(v.asI32); break;
    case dk_i64: t = std::to_string(v.asI64); break;
    case dk_u16: t = std::to_string(v.asU16); break;
    case dk_u32: t = std::to_string(v.asU32); break;
    case dk_u64: t = std::to_string(v.asU64); break;
    case dk_r32: t = FloatTextR32(v.asR32); break;
    case dk_r64: t = FloatText(v.asR64); break;
    case dk_dt: t = FloatText(v.asDT); break;
    case dk_str: t = v.text; break;
    default: return false;
  }
  // Copies the raw bytes of a float or double into an integer; a cast would convert the value
  // instead. R32 1.0 gives 3F800000. The argument must be 4 or 8 bytes wide.
  auto bitsOf = [](auto x) {
    uint64_t b = 0;
    if constexpr (sizeof(x) == 4) {
      uint32_t u;
      std::memcpy(&u, &x, 4);
      b = u;
    } else {
      std::memcpy(&b, &x, 8);
    }
    return b;
  };
  // A type given by the caller replaces the default text with another field of the same record, so
  // 300 in an I32 element read as B gives 44. The H forms show the bits, at the full width of the
  // type.
  if (typeSpec == "ZEB" || typeSpec == "BYTE" || typeSpec == "B") t = std::to_string(v.asByte);
  else if (typeSpec == "I16") t = std::to_string(v.asI16);
  else if (typeSpec == "I32" || typeSpec == "I") t = std::to_string(v.asI32);
  else if (typeSpec == "I64") t = std::to_string(v.asI64);
  else if (typeSpec == "U16") t = std::to_string(v.asU16);
  else if (typeSpec == "U32" || typeSpec == "U") t = std::to_string(v.asU32);
  else if (typeSpec == "U64") t = std::to_string(v.asU64);
  else if (typeSpec == "R32" || typeSpec == "R") t = FloatTextR32(v.asR32);
  else if (typeSpec == "R64") t = FloatText(v.asR64);
  else if (typeSpec == "DT") t = FloatText(v.asDT);
  else if (typeSpec == "STR" || typeSpec == "S") t = v.text;
  else if (typeSpec == "HZEB" || typeSpec == "HBYTE" || typeSpec == "HB") t = "$" + HexDigits(v.asByte, 2);
  else if (typeSpec == "HI16") t = "$" + HexDigits(static_cast<uint16_t>(v.asI16), 4);
  else if (typeSpec == "HI32" || typeSpec == "HI") t = "$" + HexDigits(static_cast<uint32_t>(v.asI32), 8);
  else if (typeSpec == "HI64") t = "$" + HexDigits(static_cast<uint64_t>(v.asI64), 16);
  else if (typeSpec == "HU16") t = "$" + HexDigits(v.asU16, 4);
  else if (typeSpec == "HU32" || typeSpec == "HU") t = "$" + HexDigits(v.asU32, 8);
  else if (typeSpec == "HU64") t = "$" + HexDigits(v.asU64, 16);
  else if (typeSpec == "HR32" || typeSpec == "HR") t = "$" + HexDigits(bitsOf(v.asR32), 8);
  else if (typeSpec == "HR64") t = "$" + HexDigits(bitsOf(v.asR64), 16);
  else if (typeSpec == "HDT") t = "$" + HexDigits(bitsOf(v.asDT), 16);
  return finish(std::move(t));
}

// Tries the rules in a fixed order: text for STR, the current time, "$" numbers, floats,
// date-times, then whole numbers. Except for STR, the result is built in r and moved to v at the
// end, so a failed conversion leaves v as it was.
bool ParseValueText(std::string_view literal, std::string_view dimType, TdimVal& v, std::string* error) {
  std::string t(literal);
  auto fail = [&](const char* what) {
    if (error) *error = "'" + t + "' is not a valid " + what;
    return false;
  };
  if (dimType == "STR") {
    // A lone quote stands for the empty text, since an empty source does not get this far from
    // DIMWRITE. The numeric fields are not filled.
    v.text = t == "'" ? std::string() : t;
    return true;
  }
  std::string up = UpperCase(t);
  TdimVal r = v;  // filled completely before it replaces v
  if (up == "NOW" || up == "NOWUTC") {
    double x = up == "NOW" ? NowLocal() : NowUtc();
    SetFromStoredFloat(r, x);
    // Written after the numeric fields, which leave the text alone, so the record holds both the
    // number and its stamp.
    r.text = StampText(x);
    v = std::move(r);
    return true;
  }
  if (t.size() >= 2 && t[0] == '$') {
    // The 64-bit pattern; a destination of at most 32 bits takes at most
    // 8 digits, as the 32-bit reading always did.
    int64_t i64;
    int32_t i32;
    // i32 is read only to test the width: "$1FFFFFFFF" is refused for an I32 element and accepted
    // for an I64 one.
    if (!ReadI64(t, i64) || (!IsWide(dimType) && !ReadI32(t, i32))) return fail("integer value");
    r.text = t;
    SetIntsSigned(r, i64);
    // The floats take the pattern as an unsigned number, so $FFFFFFFFFFFFFFFF is -1 for I64 but
    // about 1.8E19 for R64.
    SetFloats(r, static_cast<double>(static_cast<uint64_t>(i64)));
    v = std::move(r);
    return true;
  }
  size_t parts = 1;
  // Counts the parts between dots, which tells the forms apart: 7 has one, 2.5 two, a date-time
  // seven.
  for (char c : t) parts += c == '.';
  bool hasE = t.find_first_of("eE") != std::string::npos;
  // An exponent makes a number a float even without a point, as in 25E1. Hexadecimal texts
  // containing the digit E were already handled above.
  if (parts == 2 || (hasE && parts <= 2)) {
    double x;
    if (!ReadFloat(t, x)) return fail("floating point value");
    r.text = t;
    // Whole-number destinations get the value without its fraction, so 2.5 is written to an I32
    // element as 2.
    SetFromStoredFloat(r, x);
    v = std::move(r);
    return true;
  }
  // Shared by the three date forms. The numeric fields are the same in each; stampText decides
  // only whether an STR reader of v.text sees the stamp or the number.
  auto dateRule = [&](std::string_view dtText, bool stampText) {
    double x;
    if (!ParseInputDateTime(dtText, x)) return fail("date and time");
    SetFromStoredFloat(r, x);
    r.text = stampText ? StampText(x) : FloatText(x);
    v = std::move(r);
    return true;
  };
  if (parts == 7) {
    size_t firstDot = t.find('.');
    // The first dot must lie beyond the prefix, so that at least one character of the year follows
    // "<D>".
    if (StartsWithNoCase(t, "<D>") && firstDot > 3) return dateRule(std::string_view(t).substr(3), false);
    return dateRule(t, true);
  }
  // The ".D" suffix adds an eighth part. Both of its characters are cut off before the remaining
  // seven are read.
  if (parts == 8 && (t.back() == 'D' || t.back() == 'd') && t.size() >= 2 && t[t.size() - 2] == '.') {
    return dateRule(std::string_view(t).substr(0, t.size() - 2), false);
  }
  if (parts == 1) {
    // A whole number, taken by every destination that can hold it: the
    // 64-bit types up to their limits (an unsigned one also takes a negative
    // number in two's complement), U32 up to 2^32 - 1, the floats any
    // number; the narrower types reduce a 32-bit number to their width.
    int64_t i64 = 0;
    uint64_t u64 = 0;
    // The unsigned reader is needed only from 2^63 to 2^64 - 1, where the signed one fails.
    bool sOk = ReadI64(t, i64), uOk = !sOk && ReadU64(t, u64);
    uint64_t bits = sOk ? static_cast<uint64_t>(i64) : u64;
    bool fits;
    switch (DimKindOf(dimType)) {
      case dk_i64: fits = sOk; break;
      case dk_u64: fits = sOk || uOk; break;
      // Negative numbers down to the signed 32-bit limit are taken in two's complement, so -1 is
      // stored as 4294967295.
      case dk_u32: fits = sOk && i64 >= INT32_MIN && i64 <= static_cast<int64_t>(UINT32_MAX); break;
      case dk_r32:
      case dk_r64:
      case dk_dt: fits = sOk || uOk; break;
      // BYTE, I16, I32 and U16 come here: 300 is accepted for a BYTE element and stored as 44.
      default: fits = sOk && i64 >= INT32_MIN && i64 <= INT32_MAX; break;
    }
    if (!fits) return fail("integer value");
    SetIntsSigned(r, static_cast<int64_t>(bits));
    r.text = t;
    double x;
    // The floats are read from the text itself, so the sign and size of the number do not depend
    // on the bit pattern used for the integer fields.
    if (ReadFloat(t, x)) SetFloats(r, x);
    v = std::move(r);
    return true;
  }
  return true;  // no rule applies: nothing changes
}
