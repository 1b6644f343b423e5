// The DIM listing.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "dim/dim_commands.h"
#include "dim/dim_text.h"
#include "dim/registry.h"
#include "interp/output.h"
#include "platform/clock.h"

namespace {
// Element values, parameters and outgoing messages may come from peers:
// their control characters are shown, never sent to the terminal.
void ShowLine(const std::string& line) { OutLine(VisibleControls(line)); }

// Takes procStatus, not runState. The states 1 (start) and 6 (reconnect) have no text of their own
// and read as OFF, like 0.
const char* ProcStateText(int32_t s) {
  switch (s) {
    case 2: return "ON";
    case 3: return "ERR";
    case 4: return "CONN_KO";
    default: return "OFF";
  }
}

// Matches the prefix in either case. ConnLines prints every parameter this does not match, so a
// new kind of secret parameter has to be added here.
bool IsSecret(const std::string& par) {
  return StartsWithNoCase(par, "KEY=") || StartsWithNoCase(par, "KMOD=") || StartsWithNoCase(par, "PWD=");
}

// Q: shows ready/collecting entries. The two sizes come from separate calls, so a handover in
// between can make them disagree for one listing.
std::string ProcSummary(const char* side, const TrxtxProc& proc, const HandoverQueue& q) {
  std::string s = std::string("   ") + side + "(" + ProcStateText(proc.procStatus.load()) +
                  " Q:" + std::to_string(q.ReadySize()) + "/" + std::to_string(q.CollectingSize()) +
                  " MS:" + std::to_string(proc.sleepMs.load()) + "mS" +
                  " Prog:" + std::to_string(proc.cycleCount.load());
  s += proc.autoReconnect.load() > 0 ? " Reconn.)" : ")";
  return s;
}

void ConnLines(const char* side, const SharedText& state, const SharedList& pars, const TrxtxProc& proc) {
  std::string line = std::string("  ") + side + " conn: (" + state.Get() + ")";
  for (const std::string& par : pars.Get()) {
    if (!IsSecret(par)) line += " " + par;
  }
  ShowLine(line);
  std::string msg = proc.outMsg.Get();
  if (!msg.empty()) {
    ShowLine("");
    ShowLine(std::string("  Last ") + side + " outgoing messages:");
    ShowLine(msg);
  }
}

void HeadLines(size_t position, const TdimH& d) {
  std::string line = " DIM " + std::to_string(position) + " > " + d.name + ":" + d.dimType;
  // ZEB is not a data kind, so its header line carries no element count.
  if (IsDataKind(d.kind)) line += " [" + std::to_string(DimElementCount(d)) + "]";
  line += ProcSummary("TX", d.txProc, d.txQueue);
  line += ProcSummary("RX", d.rxProc, d.rxQueue);
  ShowLine(line);
  ShowLine("  Create: " + StampText(d.created) + "   Change: " + StampText(d.changed.load()));
  ConnLines("RX", d.rxConnState, d.rxConnPars, d.rxProc);
  ConnLines("TX", d.txConnState, d.txConnPars, d.txProc);
}

// Pads on the left and never cuts: a text wider than `width` comes back whole and pushes its row
// out of line.
std::string Padded(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Gives the stored bit pattern, not the converted value: 1.0f yields 0x3F800000, where a plain
// cast would yield 1. memcpy avoids the undefined behaviour of reading through a cast pointer.
template <typename F>
uint64_t BitsOf(F x) {
  if constexpr (sizeof(F) == 4) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
  } else {
    uint64_t u;
    std::memcpy(&u, &x, 8);
    return u;
  }
}

std::string Scientific(double v) {
  if (!std::isfinite(v)) return FloatText(v);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.14E", v);
  return buf;
}

std::string Fixed5(double v) {
  if (!std::isfinite(v)) return FloatText(v);
  // The largest double has 309 digits before the point; with sign, point, five decimals and the
  // terminator that is 317 characters, so nothing is cut.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.5f", v);
  return buf;
}

// The text of one element in the listing, with its " | " when due.
template <typename T>
std::string ElementText(const T& x, TdimKind kind, int columns, bool hex) {
  std::string s;
  if (hex) {
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      s = HexDigits(BitsOf(x), sizeof(T) * 2);
    } else {
      // The cast extends the sign: an int16_t of -1 arrives as 64 one bits with 4 digits asked
      // for.
      s = HexDigits(static_cast<uint64_t>(x), sizeof(T) * 2);
    }
    // Hexadecimal returns here, so it keeps the separator even with one column and needs no
    // padding: the digit count follows from the type.
    return s + " | ";
  }
  size_t width;
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    double v = static_cast<double>(x);
    if (kind == dk_dt) {
      s = StampText(v);
      width = 23;
    } else {
      s = columns == 1 ? Scientific(v) : Fixed5(v);
      width = 22;
    }
  } else {
    // Widening by signedness keeps the full range: a large uint64_t is not turned into a negative
    // number.
    s = std::to_string(static_cast<std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(x));
    // Each width holds the longest value of its size: "255" in 4, "-32768" in 6, "-2147483648" in
    // 11, and 20 characters for 64 bits in 22.
    width = sizeof(T) == 1 ? 4 : sizeof(T) == 2 ? 6 : sizeof(T) == 4 ? 11 : 22;
  }
  if (columns == 1) return s;
  return Padded(s, width) + " | ";
}

template <typename T>
void ListArray(TdimH& dim, int columns, bool hex) {
  auto* a = AsArray<T>(&dim);
  if (!a) return;
  // The element count is fixed at creation, so it is read without dataMu.
  size_t n = a->data.size();
  std::string line;
  for (size_t i = 0; i < n; ++i) {
    T x;
    {
      // Locked for one element only, never while printing. The listing is therefore no snapshot:
      // elements may stem from different moments if a writer is active.
      std::lock_guard<DataMutex> lock(dim.dataMu);
      x = a->data[i];
    }
    // Starts a row. With 10 elements and 4 columns, labels appear at 0, 4 and 8; rows go out after
    // 3 and 7, and the line after the loop prints 8 and 9. `columns` must be at least 1, which
    // ListDims ensures, or the modulo divides by zero.
    if (i % static_cast<size_t>(columns) == 0) line = dim.name + "[" + Padded(std::to_string(i), 4) + "]> ";
    try {
      // When the conversion throws, nothing has been appended yet: the element is missing from its
      // row, later ones move left, and the error line appears before the row.
      line += ElementText(x, dim.kind, columns, hex);
    } catch (const std::exception&) {
      // A date-time without a stamp: say so and go on with the next element.
      ShowLine("Error: DIM " + dim.name + " format error.");
    }
    if ((i + 1) % static_cast<size_t>(columns) == 0) {
      ShowLine(line);
      line.clear();
    }
  }
  if (!line.empty()) ShowLine(line);
}

// One string per line whatever the column count; hexadecimal does not apply to strings.
void ListStrings(TdimH& dim) {
  auto* a = AsArray<std::string>(&dim);
  if (!a) return;
  for (size_t i = 0; i < a->data.size(); ++i) {
    std::string s;
    {
      std::lock_guard<DataMutex> lock(dim.dataMu);
      s = a->data[i];
    }
    ShowLine(dim.name + "[" + std::to_string(i) + "]> " + s);
  }
}

void ListZeb(TdimZeb& z, const std::vector<std::string>& events, bool hex) {
  for (const std::string& ev : events) {
    int e = ZebEventIndex(ev);
    // An event name that is not in the table is skipped without a message.
    if (e < 0) continue;
    for (int n = 0; n < kZebNodes; ++n) {
      TzebDevD bytes;
      {
        std::lock_guard<DataMutex> lock(z.dataMu);
        // Copies the node's 18 bytes under one lock, so the values on a line belong together,
        // while lines may differ in age.
        bytes = z.data[e][n];
      }
      std::string line = z.name + "." + ev + "." + gZebNodeNames[n] + "> ";
      for (int d = 0; d < kZebData; ++d) {
        line += std::string(gZebDataNames[d]) + "=" +
                (hex ? HexDigits(bytes[d], 2) : Padded(std::to_string(bytes[d]), 3)) + "|";
      }
      ShowLine(line);
    }
    ShowLine("");
  }
}
}  // namespace

void ListDims(const std::string& selector, int columns, bool hex) {
  if (columns < 1) columns = 4;
  if (selector.empty()) {
    std::vector<TdimPtr> dims = DimSnapshot();
    if (dims.empty()) return;
    ShowLine(std::to_string(dims.size()) + " DIM found");
    for (size_t i = 0; i < dims.size(); ++i) HeadLines(i, *dims[i]);
    return;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the end so that the last piece is stored too: "A.RX" gives "A" and "RX".
  // The selector is not empty here, so parts[0] exists.
  for (size_t i = 0; i <= selector.size(); ++i) {
    if (i == selector.size() || selector[i] == '.') {
      parts.push_back(selector.substr(start, i - start));
      start = i + 1;
    }
  }
  // With no DIM at all the listing stays silent instead of reporting the name as not found.
  if (DimCount() == 0) return;
  int32_t position;
  TdimPtr dim = FindDim(parts[0], &position);
  if (!dim) {
    ShowLine("Error: DIM " + parts[0] + " not found.");
    return;
  }
  HeadLines(static_cast<size_t>(position), *dim);
  ShowLine("");
  switch (dim->kind) {
    case dk_zeb: {
      // Only ZEB uses the pieces after the name; for other kinds they are ignored and the whole
      // array is listed.
      std::vector<std::string> events(parts.begin() + 1, parts.end());
      if (events.empty()) events.assign(gZebEventNames.begin(), gZebEventNames.end());
      ListZeb(*AsZeb(dim), events, hex);
      break;
    }
    case dk_byte: ListArray<uint8_t>(*dim, columns, hex); break;
    case dk_i16: ListArray<int16_t>(*dim, columns, hex); break;
    case dk_i32: ListArray<int32_t>(*dim, columns, hex); break;
    case dk_i64: ListArray<int64_t>(*dim, columns, hex); break;
    case dk_u16: ListArray<uint16_t>(*dim, columns, hex); break;
    case dk_u32: ListArray<uint32_t>(*dim, columns, hex); break;
    case dk_u64: ListArray<uint64_t>(*dim, columns, hex); break;
    case dk_r32: ListArray<float>(*dim, columns, hex); break;
    case dk_r64:
    // DT shares the double array with R64; ElementText tells them apart by dim.kind.
    case dk_dt: ListArray<double>(*dim, columns, hex); break;
    case dk_str: ListStrings(*dim); break;
    default: break;
  }
}
