// DIMNEW, DIMDEL, DELALLDIM.
#include "dim/dim_commands.h"

#include <algorithm>
#include <new>

#include "dim/registry.h"
#include "interp/dispatcher.h"
#include "persist/persist.h"
#include "process/main_proc_state.h"

namespace {
// The size range and the default are written out by hand here; the code takes them from
// kDimMaxSize and from the starting value of `size` in CmdDimNew, so a change there has to be
// repeated in this text.
const std::string kDimNewHelp = MakeHelp("DIMNEW/NEWDIM",
    "DIMNEW | NEWDIM [FL=e|E|?] [HELP] NAME=|N=name TYPE=|T=type [SIZE=|S=n]\n"
    "        [LIST] [LIST=name] [LISTH=name] [LISTSPLIT=n]\n"
    "Creates a DIM (data process image) named name (case-insensitive; it must not\n"
    "begin with \"_\") of one of the types ZEB, BYTE, I16, I32, I64, U16, U32, U64,\n"
    "R32, R64, DT, STR. SIZE= gives the number of elements of a data DIM, 0 to 1000\n"
    "(default 100); a ZEB DIM holds the image of a whole ZEB bus.\n"
    "LIST lists all DIMs; LIST=name lists one DIM with its data, LISTH=name in\n"
    "hexadecimal; LISTSPLIT=n sets the values per line of the LIST=/LISTH= that\n"
    "follow it (for a ZEB DIM, LIST=name.RX.UP lists only the events named).\n"
    "Result: 0 done, 1 a parameter not valid, 2 a size not valid (nothing created).\n"
    "Examples: DIMNEW N=TANK T=R64 S=10   DIMNEW N=BUS T=ZEB LIST");
const std::string kDimDelHelp = MakeHelp("DIMDEL/DELDIM",
    "DIMDEL | DELDIM [FL=e|E|?] [HELP] NAME=|N=name [LIST] [LIST=name] [LISTH=name]\n"
    "        [LISTSPLIT=n]\n"
    "Deletes the DIM name. A DIM whose RX or TX side is connected or whose RX/TX\n"
    "process runs is not deleted. The LIST parameters are those of DIMNEW.\n"
    "Result: 0, or 1 after a parameter not valid.\n"
    "Example: DIMDEL N=TANK");
const std::string kDelAllHelp = MakeHelp("DELALLDIM/DIMDELALL",
    "DELALLDIM | DIMDELALL [FL=e|E|?] [HELP] [LIST]\n"
    "Deletes every DIM, one at a time, when the main background process is stopped.\n"
    "DIMs still connected or with a running RX/TX process stay. LIST only lists\n"
    "all DIMs and deletes nothing.\n"
    "Result: 0, or 1 after a parameter not valid.\n"
    "Example: PROC END, then DELALLDIM");

// A decimal integer, optional sign; false for anything else or overflow.
bool DecimalNumber(const std::string& s, long long& out) {
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  // Refuses an empty text and a lone sign. At most 18 digits are let through, leading zeros
  // included, because any such number fits a long long; std::stoll below therefore cannot throw
  // for overflow.
  if (i >= s.size() || s.size() - i > 18) return false;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
  }
  out = std::stoll(s);
  return true;
}

// Turns the LISTSPLIT= text into a column count. Anything that is not a plain number, or lies
// beyond a million either way, becomes 0, the same value the commands start with: "8" gives 8,
// "8x" gives 0. Negative numbers within the range pass through unchanged.
int ColumnsValue(const std::string& s) {
  long long v;
  if (!DecimalNumber(s, v) || v > 1000000 || v < -1000000) return 0;
  return static_cast<int>(v);
}

// The LIST parameters shared by DIMNEW and DIMDEL. True when `up` was one.
bool ListParam(Cmd& c, const std::string& up, int& columns) {
  if (up == "LIST") {
    // The listing runs while the parameters are still being parsed, so it shows the DIMs as they
    // are before the command creates or deletes its own. Without echo the word still counts as
    // recognised.
    if (c.Echo()) ListDims("", 4, false);
    return true;
  }
  if (up.rfind("LIST=", 0) == 0) {
    if (c.Echo()) ListDims(up.substr(5), columns, false);
    return true;
  }
  if (up.rfind("LISTH=", 0) == 0) {
    if (c.Echo()) ListDims(up.substr(6), columns, true);
    return true;
  }
  if (up.rfind("LISTSPLIT=", 0) == 0) {
    // Kept in the caller's variable, so it acts only on a LIST= or LISTH= further right: in
    // "LISTSPLIT=8 LIST=TANK" the listing gets 8, in the reverse order it gets the earlier value.
    columns = ColumnsValue(up.substr(10));
    return true;
  }
  return false;
}

// Matches either spelling of a key together with its "=": for NAME and N, both "NAME=TANK" and
// "N=TANK" give "TANK". "N=" matches too and gives an empty value, which the callers must check;
// without a match `value` stays untouched.
bool ValueOf(const std::string& up, const char* longKey, const char* shortKey, std::string& value) {
  std::string l = std::string(longKey) + "=", s = std::string(shortKey) + "=";
  if (up.rfind(l, 0) == 0) {
    value = up.substr(l.size());
    return true;
  }
  if (up.rfind(s, 0) == 0) {
    value = up.substr(s.size());
    return true;
  }
  return false;
}
}  // namespace

std::string CmdDimNew(const Params& p) {
  Cmd c(p, kDimNewHelp);
  int32_t size = 100;
  std::string name, type;
  int columns = 0;
  bool wanted = true;
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        std::string v;
        if (ValueOf(up, "NAME", "N", v)) {
          name = v;
          return true;
        }
        if (ValueOf(up, "TYPE", "T", v)) {
          type = v;
          return true;
        }
        if (ValueOf(up, "SIZE", "S", v)) {
          long long n;
          // 0 is a valid size. For a refused one, such as S=-1 or S=abc, `wanted` blocks the
          // creation, so the DIM is not made with the default size instead. The parameter still
          // counts as recognised.
          if (DecimalNumber(v, n) && n >= 0 && n <= kDimMaxSize) {
            size = static_cast<int32_t>(n);
          } else {
            c.BadParam(prm, "2");
            wanted = false;
          }
          return true;
        }
        return ListParam(c, up, columns);
      }))
    return c.result;
  if (!c.execute || !wanted || name.empty() || name[0] == '_' || type.empty()) return c.result;
  // Only an early answer that spares building a record. Another thread can add the name after this
  // check, so the result of AddDim below decides.
  if (FindDim(name)) {
    c.Say("...error creating new DIM: " + name + " already exists.");
    return c.result;
  }
  c.Say("...creating new DIM " + name + ":" + type + "....");
  TdimPtr rec;
  try {
    // Two failures are told apart: running out of memory throws, while a null record is reported
    // as a type that is not implemented.
    rec = NewDimRecord(name, type, size);
  } catch (const std::bad_alloc&) {
    c.Say("...error creating new DIM " + name);
    return c.result;
  }
  if (!rec) {
    c.Say("...error creating new DIM: type " + type + " not implemented.");
    return c.result;
  }
  if (!AddDim(rec)) {  // created meanwhile by the other command thread
    c.Say("...error creating new DIM: " + name + " already exists.");
    return c.result;
  }
  c.Say("...new DIM " + name + ":" + type + " created.");
  PersistOnDimCreated(rec, c.Echo());
  return c.result;
}

std::string CmdDimDel(const Params& p) {
  Cmd c(p, kDimDelHelp);
  std::string name;
  int columns = 0;
  if (!c.Parse([&](const std::string&, const std::string& up) {
        std::string v;
        if (ValueOf(up, "NAME", "N", v)) {
          name = v;
          return true;
        }
        return ListParam(c, up, columns);
      }))
    return c.result;
  if (!c.execute || name.empty()) return c.result;
  TdimPtr dim = FindDim(name);
  if (!dim) {
    c.Say("...error deleting DIM: " + name + " no exists");
    return c.result;
  }
  // Both sides must be disconnected and both processes ended. StartTxProcess sets procStatus to 1
  // before its thread exists, so a process that has only just been started already blocks the
  // deletion.
  if (dim->txConnState.Equals("ON") || dim->rxConnState.Equals("ON") || dim->txProc.procStatus.load() != 0 ||
      dim->rxProc.procStatus.load() != 0) {
    c.Say("...error deleting DIM " + name + ". RX/TX process still running or connected.");
    return c.result;
  }
  if (dim->kind == dk_unknown) {
    c.Say("...error deleting DIM: type " + dim->dimType + " unknown");
    return c.result;
  }
  c.Say("...deleting DIM " + name);
  // The queues are emptied at once; the record itself (elements included)
  // is freed when the last holder lets go of it, so a command still working
  // on it never sees it change under its feet.
  dim->txQueue.Clear();
  dim->rxQueue.Clear();
  dim->backQueue.Clear();
  dim->cmdQueue.Clear();
  dim->txLog.lineQueue.Clear();
  dim->rxLog.lineQueue.Clear();
  if (!RemoveDim(dim)) {
    c.Say("...error deleting DIM " + name);
    return c.result;
  }
  // `dim` still holds the record after its removal from the registry, so its name and type can be
  // read here.
  c.Say("...DIM " + dim->name + ":" + dim->dimType + " deleted");
  return c.result;
}

std::string CmdDelAllDim(const Params& p) {
  Cmd c(p, kDelAllHelp);
  bool wanted = true;
  if (!c.Parse([&](const std::string&, const std::string& up) {
        if (up == "LIST") {
          if (c.Echo()) ListDims("", 4, false);
          wanted = false;
          return true;
        }
        return false;
      }))
    return c.result;
  if (!c.execute || !wanted || gProcShared.state.load() != pc_end) return c.result;
  // Always the first DIM not yet refused: a DIM that refuses deletion (still
  // connected or running) is skipped, so the loop ends.
  std::vector<TdimPtr> refused;
  for (;;) {
    TdimPtr next;
    // A fresh snapshot is taken on each pass. With A connected and B and C free, the passes refuse
    // A, delete B, delete C, then find only A and end.
    for (const TdimPtr& d : DimSnapshot()) {
      if (std::find(refused.begin(), refused.end(), d) == refused.end()) {
        next = d;
        break;
      }
    }
    if (!next) break;
    // Going through DIMDEL applies its connection and process checks to each DIM.
    Dispatch((c.Echo() ? "dimdel name=" : "dimdel fl=e name=") + next->name, false, true);
    // Success is read from the registry by comparing records, not names: a new DIM made meanwhile
    // under the same name does not count as a refusal.
    if (FindDim(next->name) == next) refused.push_back(next);
  }
  return c.result;
}
