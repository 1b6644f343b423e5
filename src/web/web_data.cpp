/*
 * Turns DIM elements, link states, the process program and stored history into JSON for the web
 * server, and writes one element back from JSON. ValueJson and StoredJson settle how a live and a
 * stored value look; both send 64-bit integers as text. WriteElementJson turns the JSON value into
 * text, parses it by the element's type, writes it and reads the result back through ElementJson.
 * History times leave through IsoUtcText, and ParseIsoUtc reads that form.
 */
#include "web/web_data.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "dim/dim_text.h"
#include "dim/dim_value.h"
#include "dim/registry.h"
#include "persist/persist.h"
#include "platform/clock.h"
#include "process/main_proc.h"

namespace {
bool IsSecretPar(const std::string& par) {
  return StartsWithNoCase(par, "KEY=") || StartsWithNoCase(par, "KMOD=") || StartsWithNoCase(par, "PWD=");
}

Json ValueJson(TdimKind kind, const TdimVal& v) {
  switch (kind) {
    case dk_byte: return v.asByte;
    case dk_i16: return v.asI16;
    case dk_i32: return v.asI32;
    case dk_u16: return v.asU16;
    case dk_u32: return v.asU32;
    // Sent as text, since a JavaScript number is a double and exact just up to 2^53:
    // 9007199254740993 would arrive as 9007199254740992.
    case dk_i64: return std::to_string(v.asI64);
    case dk_u64: return std::to_string(v.asU64);
    case dk_r32:
    case dk_r64:
      if (std::isfinite(v.asR64)) return kind == dk_r32 ? static_cast<double>(v.asR32) : v.asR64;
      return v.text;
    case dk_dt:
      if (v.text.empty()) return nullptr;
      return v.text;
    case dk_str: return v.text;
    default: return nullptr;
  }
}

// A date-time, a 64-bit integer or a double that is not finite passes both tests by and falls
// through to StoredValueText; JSON has no NaN or infinity.
Json StoredJson(const StoredValue& v, const std::string& type) {
  if (auto* d = std::get_if<double>(&v)) {
    if (type != "DT" && std::isfinite(*d)) return *d;
  } else if (auto* i = std::get_if<int64_t>(&v)) {
    if (type != "I64" && type != "U64") return *i;
  }
  try {
    return StoredValueText(v, type);
  } catch (const std::exception&) {
    return nullptr;  // a date-time without a stamp
  }
}
}  // namespace

// Bytes that are not valid UTF-8 are replaced, as dump would otherwise throw on them.
std::string JsonText(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json ElementJson(TdimH& dim, int32_t index) {
  if (!IsDataKind(dim.kind)) return nullptr;
  TdimVal v;
  if (!ReadDimElement(dim, {std::to_string(index)}, v, true)) return nullptr;
  return ValueJson(dim.kind, v);
}

Json DimListJson() {
  Json out = Json::array();
  for (const TdimPtr& d : DimSnapshot()) {
    out.push_back({{"name", d->name}, {"type", d->dimType}, {"size", DimElementCount(*d)}});
  }
  return out;
}

Json DimValuesJson(TdimH& dim) {
  Json values = Json::array();
  int32_t n = DimElementCount(dim);
  // An element that cannot be read leaves null in its place, so the position in the array stays
  // the element's index.
  for (int32_t i = 0; i < n; ++i) values.push_back(ElementJson(dim, i));
  return {{"name", dim.name}, {"type", dim.dimType}, {"values", std::move(values)}};
}

bool WriteElementJson(TdimH& dim, int32_t index, const Json& value, Json& stored, std::string& error) {
  const std::string address = dim.name + "." + std::to_string(index);
  std::string literal;
  // The unsigned test must come before the integer one, which is also true for unsigned numbers:
  // 18446744073709551615 read as int64_t would become -1. Booleans, null, arrays and objects end
  // in the error.
  if (value.is_string()) literal = value.get<std::string>();
  else if (value.is_number_unsigned()) literal = std::to_string(value.get<uint64_t>());
  else if (value.is_number_integer()) literal = std::to_string(value.get<int64_t>());
  else if (value.is_number_float()) literal = FloatText(value.get<double>());
  else {
    error = "...error writing to " + address + " [the value is no number and no text]";
    return false;
  }
  std::string source = CompactSpaces(literal);
  if (source.empty() || source.find_first_of("\r\n") != std::string::npos) {
    error = "...error writing \"" + source + "\" to " + address + " [empty or several lines]";
    return false;
  }
  std::vector<std::string> parts = {std::to_string(index)};
  TdimVal v;
  // Reading first fills `v` with the element's type, which ParseValueText needs, and refuses an
  // element that cannot be read before anything is written.
  if (!IsDataKind(dim.kind) || !ReadDimElement(dim, parts, v, true)) {
    error = address + " error";
    return false;
  }
  std::string why;
  bool ok;
  try {
    ok = ParseValueText(source, v.dimType, v, &why);
  } catch (const std::exception& e) {
    ok = false;
    why = e.what();
  }
  if (!ok) {
    error = "...error writing \"" + source + "\" to " + address + " [" + why + "]";
    return false;
  }
  if (!WriteDimElement(dim, parts, v)) {
    error = "...error writing \"" + source + "\" to " + address;
    return false;
  }
  stored = ElementJson(dim, index);
  return true;
}

// Gives the last line of the message without its line end: "a\nb\r\n" gives "b".
std::string LastNote(TdimH& dim, bool rx) {
  std::string msg = (rx ? dim.rxProc : dim.txProc).outMsg.Get();
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
  size_t nl = msg.rfind('\n');
  return nl == std::string::npos ? msg : msg.substr(nl + 1);
}

Json LinkSideJson(TdimH& dim, bool rx) {
  std::vector<std::string> pars = (rx ? dim.rxConnPars : dim.txConnPars).Get();
  std::string kind;
  // The kind is the first parameter without "="; those of the NAME=value form, keys and passwords
  // among them, are not copied into the answer. With no such word the kind stays empty.
  for (const std::string& p : pars) {
    if (!IsSecretPar(p) && p.find('=') == std::string::npos) {
      kind = UpperCase(p);
      break;
    }
  }
  size_t queue = rx ? dim.rxQueue.TotalSize() : dim.txQueue.TotalSize();
  return {{"kind", kind},
          {"state", (rx ? dim.rxConnState : dim.txConnState).Get()},
          {"queue", queue},
          {"note", LastNote(dim, rx)}};
}

Json LinksJson() {
  Json out = Json::array();
  for (const TdimPtr& d : DimSnapshot()) {
    if (d->rxConnPars.Size() == 0 && d->txConnPars.Size() == 0) continue;
    out.push_back({{"name", d->name}, {"rx", LinkSideJson(*d, true)}, {"tx", LinkSideJson(*d, false)}});
  }
  return out;
}

Json ProgramJson() {
  Json lines = Json::array();
  // The shared pointer keeps this program alive to the end of the loop, even if another replaces
  // it meanwhile.
  std::shared_ptr<TprocProgram> prog = gMainProc.Program();
  if (prog) {
    for (size_t n = 1; n < prog->program.size() && n < prog->lines.size(); ++n) {
      const TprocLineStatus st = prog->program[n].Status();
      Json last = nullptr;
      if (st.hasRun) {
        try {
          last = StampText(st.lastRun);
        } catch (const std::exception&) {
        }
      }
      lines.push_back({{"n", n},
                       {"text", prog->lines[n]},
                       {"enabled", st.enabled},
                       {"cond", st.condsTrue},
                       {"runs", st.runCount},
                       {"last", last}});
    }
  }
  return {{"running", gProcShared.state.load() == pc_run}, {"lines", std::move(lines)}};
}

std::string IsoUtcText(double utc) {
  TdateParts p;
  if (!DecodeDateTime(utc, p)) return std::string();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.year, p.month, p.day, p.hour, p.minute,
                p.second, p.msec);
  return buf;
}

bool ParseIsoUtc(const std::string& text, double& utc) {
  if (ParseInputDateTime(text, utc)) return true;
  TdateParts p{};
  // Receives the number of characters read. %2d also takes a single digit, so demanding 19 refuses
  // shortened fields such as 2024-3-5.
  int n = 0;
  char z = 0;
  // YYYY-MM-DDTHH:MM:SS[.mmm]Z, nothing after the Z.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &p.year, &p.month, &p.day, &p.hour, &p.minute, &p.second,
                  &n) != 6 ||
      n != 19)
    return false;
  std::string rest = text.substr(19);
  if (!rest.empty() && rest[0] == '.') {
    // Index of the first character after the fraction, so 2 to 4 means one to three digits: in
    // ".5Z" it is 2, and "5" is filled up to "500" milliseconds.
    size_t digits = rest.find_first_not_of("0123456789", 1);
    if (digits == std::string::npos || digits < 2 || digits > 4) return false;
    std::string ms = rest.substr(1, digits - 1);
    while (ms.size() < 3) ms += "0";
    p.msec = std::stoi(ms);
    rest = rest.substr(digits);
  }
  if (rest.size() != 1) return false;
  z = rest[0];
  if (z != 'Z' && z != 'z') return false;
  // Ranges, such as a month of 13, are not tested here; the result of EncodeDateTime decides.
  return EncodeDateTime(p, utc);
}

bool HistoryJson(const std::string& element, double fromUtc, double toUtc, Json& out, std::string& error) {
  std::vector<HistoryRow> rows;
  std::string type;
  // `type` comes back with the rows, and StoredJson needs it to tell a date-time from a plain
  // number. On failure `out` is left as it was.
  if (!PersistReadHistory(UpperCase(element), fromUtc, toUtc, rows, type, error)) return false;
  out = Json::array();
  for (const HistoryRow& r : rows) out.push_back(Json::array({IsoUtcText(r.time), StoredJson(r.value, type)}));
  return true;
}
