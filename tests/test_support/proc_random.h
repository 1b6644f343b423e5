// Random process programs over random DIMs of every type and random
// substitution and symbol tables, run once with the text path forced and
// once compiled from the same state, pass by pass; the differential test and
// the fuzz target share it. Everything a pass leaves behind is compared: the
// DIM contents (exact bits), the line statuses, msgOut (with verbose on, the
// reports of every command result starting with "_ERR") and what was
// printed.
#pragma once
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "dim/registry.h"
#include "interp/dispatcher.h"
#include "interp/output.h"
#include "interp/substitutions.h"
#include "process/compiled_line.h"
#include "process/executor.h"
#include "process/main_proc.h"
#include "process/proc_program.h"

namespace proc_random {

// A small deterministic generator (the same sequence on every platform).
class Rng {
 public:
  // The shifts in Next turn a zero state into zero again, so the 1 is added to keep seed 0 usable:
  // it starts from state 1.
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // Draws from `data` first (a fuzzer's input steers the choices), then
  // from the generator.
  Rng(const uint8_t* data, size_t size) : s_(size * 0x9E3779B97F4A7C15ull + 1), data_(data), left_(size) {}
  // While input bytes remain, a draw is one byte, 0 to 255, and leaves s_ alone; after the last
  // byte the shift steps deliver full 64-bit values.
  uint64_t Next() {
    if (left_ > 0) {
      --left_;
      return *data_++;
    }
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // Returns 0 to n - 1, for example 9 for an input byte 137 and n = 16. For n = 0 it returns 0 and
  // draws nothing.
  size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }
  // An input byte 230 gives 30 here, so Chance(40) holds and Chance(30) does not.
  bool Chance(int percent) { return Below(100) < static_cast<size_t>(percent); }
  // The vector must not be empty, since Below(0) is 0 and would index past its end. The result
  // refers into the vector, so one picked from a temporary has to be copied within the same
  // expression.
  template <class T>
  const T& Pick(const std::vector<T>& v) { return v[Below(v.size())]; }

 private:
  uint64_t s_;
  const uint8_t* data_ = nullptr;
  size_t left_ = 0;
};

struct DimDef {
  const char* name;
  const char* type;
  // 0 stands for a type made without a size; CreateDims then leaves out s=.
  int size;
};

// One DIM of every type (the ZEB one as a destination and source only).
inline const std::vector<DimDef>& Dims() {
  // ZEB has to stay last: Element leaves it out by drawing from one entry fewer than the list
  // holds.
  static const std::vector<DimDef> d = {
      {"B", "BYTE", 4}, {"I", "I16", 4}, {"L", "I32", 4}, {"Q", "I64", 4}, {"W", "U16", 4}, {"U", "U32", 4},
      {"V", "U64", 4},  {"F", "R32", 4}, {"R", "R64", 4}, {"D", "DT", 4},  {"S", "STR", 6}, {"Z", "ZEB", 0},
  };
  return d;
}

inline void CreateDims() {
  gProcShared.command.store(pc_end);
  gProcShared.state.store(pc_end);  // DELALLDIM deletes only while no process runs
  Dispatch("delalldim fl=e");
  for (const DimDef& s : Dims()) {
    std::string line = std::string("dimnew fl=e n=") + s.name + " t=" + s.type;
    if (s.size) line += " s=" + std::to_string(s.size);
    Dispatch(line);
  }
}

// T must be the element type that belongs to the DIM's kind, because AsArray is told the type and
// not asked for it. Each element takes one draw, made with the DIM's lock held.
template <typename T>
void Fill(TdimH& dim, Rng& rng, const std::vector<T>& choices) {
  auto* a = AsArray<T>(&dim);
  std::lock_guard<DataMutex> lock(dim.dataMu);
  for (T& x : a->data) x = rng.Pick(choices);
}

// Random element values, edge values often.
inline void RandomValues(Rng& rng) {
  // NaN is unequal even to itself, so a comparison of values would report a difference where both
  // paths agree; DimState therefore writes bits.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const TdimPtr& d : DimSnapshot()) {
    switch (d->kind) {
      case dk_byte: Fill<uint8_t>(*d, rng, {0, 1, 2, 7, 127, 128, 255}); break;
      case dk_i16: Fill<int16_t>(*d, rng, {0, 1, -1, 5, -7, 32767, -32768}); break;
      // The smallest int32_t is written as a difference because 2147483648 alone does not fit an
      // int.
      case dk_i32: Fill<int32_t>(*d, rng, {0, 1, -1, 3, 12, -40, 2147483647, -2147483647 - 1}); break;
      case dk_i64:
        Fill<int64_t>(*d, rng, {0, 1, -2, 99, 4294967296LL, std::numeric_limits<int64_t>::max(),
                                std::numeric_limits<int64_t>::min()});
        break;
      case dk_u16: Fill<uint16_t>(*d, rng, {0, 1, 2, 65535, 300}); break;
      case dk_u32: Fill<uint32_t>(*d, rng, {0, 1, 9, 4294967295u, 2147483648u}); break;
      case dk_u64:
        Fill<uint64_t>(*d, rng, {0, 1, 3, 9223372036854775807ull, 9223372036854775808ull, 18446744073709551615ull});
        break;
      case dk_r32: Fill<float>(*d, rng, {0.0f, 1.0f, 0.1f, -2.5f, 3.75f, 1e20f, 7.0f}); break;
      case dk_r64: Fill<double>(*d, rng, {0.0, 1.0, 0.5, -1.5, 2.0, 1e300, 1e-7, 123456.789, nan}); break;
      case dk_dt: Fill<double>(*d, rng, {0.0, 45000.5, 46000.25, -1.25, 1e9, nan, 2.0}); break;
      case dk_str:
        Fill<std::string>(*d, rng,
                          {"", "abc", "5", "-3", "1.5", "'q'", "true", "a b", "it's", "$FF", "L.0", "1E3", "pi",
                           "_ERR_", "  x", "2024.01.02.03.04.05.006"});
        break;
      case dk_zeb: {
        TdimZeb* z = AsZeb(d);
        std::lock_guard<DataMutex> lock(d->dataMu);
        for (auto& ev : z->data)
          for (auto& node : ev)
            for (uint8_t& b : node) b = static_cast<uint8_t>(rng.Below(3));
        break;
      }
      default: break;
    }
  }
}

// The whole content of every DIM, exact (floats by their bits).
inline std::string DimState() {
  std::string out;
  // The eight bytes of the double are printed as one integer. This tells 0.0 (0) from -0.0
  // (9223372036854775808) and lets two NaNs with the same bits compare equal.
  auto bits = [](double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return std::to_string(b);
  };
  for (const TdimPtr& d : DimSnapshot()) {
    out += d->name + ":";
    std::lock_guard<DataMutex> lock(d->dataMu);
    auto ints = [&](auto* a) {
      for (auto x : a->data) out += " " + std::to_string(x);
    };
    switch (d->kind) {
      case dk_byte: ints(AsArray<uint8_t>(d)); break;
      case dk_i16: ints(AsArray<int16_t>(d)); break;
      case dk_i32: ints(AsArray<int32_t>(d)); break;
      case dk_i64: ints(AsArray<int64_t>(d)); break;
      case dk_u16: ints(AsArray<uint16_t>(d)); break;
      case dk_u32: ints(AsArray<uint32_t>(d)); break;
      case dk_u64: ints(AsArray<uint64_t>(d)); break;
      case dk_r32:
        // Widening a finite float to double is exact, so two different values stay different in
        // the text.
        for (float x : AsArray<float>(d)->data) out += " " + bits(static_cast<double>(x));
        break;
      case dk_r64:
      case dk_dt:
        for (double x : AsArray<double>(d)->data) out += " " + bits(x);
        break;
      case dk_str:
        // The brackets make empty texts and outer blanks visible: "  x" is written as [  x] and ""
        // as [].
        for (const std::string& x : AsArray<std::string>(d)->data) out += " [" + x + "]";
        break;
      case dk_zeb: {
        TdimZeb* z = AsZeb(d);
        for (auto& ev : z->data)
          for (auto& node : ev)
            for (uint8_t b : node) out += static_cast<char>('0' + b % 10);
        break;
      }
      default: break;
    }
    out += "\n";
  }
  return out;
}

// Puts back a state taken by Snapshot on the same records.
struct Saved {
  // The content of one DIM. Its kind decides which one of the containers is filled; the others
  // stay empty.
  struct One {
    TdimPtr dim;
    std::vector<uint64_t> nums;
    std::vector<double> reals;
    std::vector<std::string> texts;
    TdimZebD zeb{};
  };
  std::vector<One> dims;

  // Each DIM is locked by itself, not all of them together, so the result is one consistent state
  // only if nothing else writes to the DIMs meanwhile.
  static Saved Take() {
    Saved s;
    for (const TdimPtr& d : DimSnapshot()) {
      One o;
      o.dim = d;
      std::lock_guard<DataMutex> lock(d->dataMu);
      auto ints = [&](auto* a) {
        // Signed values wrap into uint64_t and come back by the cast in Restore: -7 is kept as
        // 18446744073709551609 and becomes -7 again.
        for (auto x : a->data) o.nums.push_back(static_cast<uint64_t>(x));
      };
      switch (d->kind) {
        case dk_byte: ints(AsArray<uint8_t>(d)); break;
        case dk_i16: ints(AsArray<int16_t>(d)); break;
        case dk_i32: ints(AsArray<int32_t>(d)); break;
        case dk_i64: ints(AsArray<int64_t>(d)); break;
        case dk_u16: ints(AsArray<uint16_t>(d)); break;
        case dk_u32: ints(AsArray<uint32_t>(d)); break;
        case dk_u64: ints(AsArray<uint64_t>(d)); break;
        case dk_r32:
          for (float x : AsArray<float>(d)->data) o.reals.push_back(static_cast<double>(x));
          break;
        case dk_r64:
        case dk_dt: o.reals = AsArray<double>(d)->data; break;
        case dk_str: o.texts = AsArray<std::string>(d)->data; break;
        case dk_zeb: o.zeb = AsZeb(d)->data; break;
        default: break;
      }
      s.dims.push_back(std::move(o));
    }
    return s;
  }

  // Writes into the same records Take saw, without looking them up by name. The numeric loops run
  // over the DIM's present element count and index the saved values, so a DIM must not have grown
  // in between.
  void Restore() const {
    for (const One& o : dims) {
      TdimH* d = o.dim.get();
      std::lock_guard<DataMutex> lock(d->dataMu);
      auto ints = [&](auto* a) {
        using T = typename std::remove_reference_t<decltype(a->data)>::value_type;
        for (size_t k = 0; k < a->data.size(); ++k) a->data[k] = static_cast<T>(o.nums[k]);
      };
      switch (d->kind) {
        case dk_byte: ints(AsArray<uint8_t>(d)); break;
        case dk_i16: ints(AsArray<int16_t>(d)); break;
        case dk_i32: ints(AsArray<int32_t>(d)); break;
        case dk_i64: ints(AsArray<int64_t>(d)); break;
        case dk_u16: ints(AsArray<uint16_t>(d)); break;
        case dk_u32: ints(AsArray<uint32_t>(d)); break;
        case dk_u64: ints(AsArray<uint64_t>(d)); break;
        case dk_r32: {
          auto& v = AsArray<float>(d)->data;
          // These values were floats before Take widened them, so narrowing them loses nothing.
          for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<float>(o.reals[k]);
          break;
        }
        case dk_r64:
        case dk_dt: AsArray<double>(d)->data = o.reals; break;
        case dk_str: AsArray<std::string>(d)->data = o.texts; break;
        case dk_zeb: AsZeb(d)->data = o.zeb; break;
        default: break;
      }
    }
  }
};

// ---- programs ----

class Generator {
 public:
  // Only a reference to the generator is kept, so it must outlive this object. Tables, program and
  // element values drawn from the same Rng share one sequence, and changing the order of the calls
  // changes all that follows.
  explicit Generator(Rng& rng) : r_(rng) {}

  // Symbols KEY0..KEY4 name random elements; substitutions give words for
  // operators and a whole PUT.
  void RandomTables() {
    // After the leading name the table goes in pairs, first the replacement marked with ">", then
    // the word it replaces: ">B.1", "KEY0".
    std::vector<std::string> sym = {"rand.sym"};
    for (int k = 0; k < 5; ++k) {
      sym.push_back(">" + Element(true));
      sym.push_back("KEY" + std::to_string(k));
    }
    SetSymbols(sym);
    std::vector<std::string> sub = {"rand.sub"};
    if (r_.Chance(80)) sub.insert(sub.end(), {">+", "PLUS", ">* 2", "TWICE"});
    if (r_.Chance(50)) sub.insert(sub.end(), {">" + Element(true), "FIRST_ONE"});
    if (r_.Chance(10)) sub.insert(sub.end(), {">evaluate", "EVAL"});  // rewrites the inner EVAL lines
    SetSubstitutions(sub);
  }

  // The program's first line is "RAM"; the random lines come after it, so the result has lines + 1
  // entries.
  std::vector<std::string> Program(int lines) {
    std::vector<std::string> p = {"RAM"};
    for (int k = 0; k < lines; ++k) p.push_back(Line());
    return p;
  }

  std::string Element(bool inRange) {
    const DimDef& s = Dims()[r_.Below(Dims().size() - 1)];  // not ZEB
    // Chance is drawn only when inRange is false. One time in ten or so the index is then size +
    // 1, which is past the end: B.5 for the four elements of B.
    int index = inRange || !r_.Chance(10) ? static_cast<int>(r_.Below(static_cast<size_t>(s.size))) : s.size + 1;
    return std::string(s.name) + "." + std::to_string(index);
  }

  std::string Atom() {
    switch (r_.Below(16)) {
      case 0: case 1: case 2: case 3: return Element(false);
      // KEY5 can come up here although RandomTables defines only KEY0 to KEY4, so a word without a
      // symbol is tried too.
      case 4: return "KEY" + std::to_string(r_.Below(6));
      case 5: return r_.Pick(std::vector<std::string>{"0", "1", "2", "7", "100", "2147483647", "2147483648",
                                                       "9223372036854775807", "$FF", "&17", "%101"});
      case 6: return r_.Pick(std::vector<std::string>{"0.5", "1.5E3", "2.5", "1E308", "3.0"});
      case 7: return r_.Pick(std::vector<std::string>{"'abc'", "'a b'", "''", "'5'", "'it''s'"});
      case 8: return r_.Chance(50) ? "true" : "false";
      case 9: return "abs( " + Element(true) + " )";
      case 10: return r_.Pick(std::vector<std::string>{"length( 'xyz' )", "pi", "sqrt( 16 )", "int( 2.7 )",
                                                        "inttostr( 12 )", "uppercase( 'q' )"});
      case 11: return Element(true) + ">Q";
      // Mixed special operands. Z.STS.A1.IO is how the ZEB DIM gets read, as Element never names
      // it, and NOSUCH is no DIM that CreateDims makes.
      case 12: return r_.Pick(std::vector<std::string>{"<D>2024.01.02.03.04.05.006",
                                                        "2024.01.02.03.04.05.006.D", "\"" + Element(true),
                                                        Element(true) + ">I16", "Z.STS.A1.IO", "NOSUCH.1"});
      case 13: return "if( " + Element(true) + " > 1 , 1 , 2 )";
      // RandomTables defines this word only about half the time; otherwise it stays in the line as
      // an unknown name.
      case 14: return "FIRST_ONE";
      default: return Element(true);
    }
  }

  std::string Expr(int depth = 0) {
    // Depths 0, 1 and 2 may branch and depth 3 is always an atom, so recursion ends and an
    // expression has at most 8 atoms.
    if (depth > 2 || r_.Chance(40)) return Atom();
    switch (r_.Below(5)) {
      case 0: return "( " + Expr(depth + 1) + " )";
      case 1: return "- " + Expr(depth + 1);
      case 2: return "not " + Expr(depth + 1);
      default: {
        static const std::vector<std::string> ops = {"+", "-", "*", "/", "mod", "^", "=", "<>", "<", ">",
                                                     "<=", ">=", "and", "or", "xor", "PLUS", "TWICE"};
        std::string op = r_.Pick(ops);
        // TWICE stands after its operand and takes no right side: with the substitution "* 2" in
        // place, "B.0 TWICE" becomes "B.0 * 2".
        if (op == "TWICE") return Expr(depth + 1) + " TWICE";
        return Expr(depth + 1) + " " + op + " " + Expr(depth + 1);
      }
    }
  }

  std::string Condition() {
    // Draws 5 to 9 give the regular form, such as "cmp < B.0 , 2". Most of the others move or drop
    // the operator, so that both paths must also agree on lines that are not well formed.
    switch (r_.Below(10)) {
      case 0: return "1";
      case 1: return "cmp = " + Expr();  // a format error or an expression with a ","
      case 2: return "cmp " + Expr() + " , " + Expr();  // no operator
      case 3: return "cmp fl=V " + Op() + " " + Expr() + " , " + Expr();
      case 4: return "cmp " + Expr() + " , " + Op() + " " + Expr();
      default: return "cmp " + Op() + " " + Expr() + " , " + Expr();
    }
  }

  std::string Op() { return r_.Pick(std::vector<std::string>{"=", "<>", "<", ">", "<=", ">="}); }

  std::string Destination() {
    // Some targets are meant to miss: NOSUCH.0 has no DIM, and Element(false) may give an index
    // past the end. Both paths must then fail alike.
    switch (r_.Below(12)) {
      case 0: return "NOSUCH.0";
      case 1: return "Z.STS.A" + std::to_string(1 + r_.Below(3)) + ".IO";
      case 2: return "KEY" + std::to_string(r_.Below(5));
      default: return Element(false);
    }
  }

  std::string Command() {
    // Draws 6 to 11 are a plain put of a random expression, so about half the commands exercise
    // expressions; the rest cover writes, putval and printing.
    switch (r_.Below(12)) {
      case 0: return "write " + Destination() + " " + Atom();
      case 1: return "dimwrite fl=s " + Destination() + " " + Element(true);
      case 2: return "write " + Destination() + " " + r_.Pick(std::vector<std::string>{"-7", "$FFFF", "1.5",
                                                                                     "2.5E1", "hall", "'",
                                                                                     "2024.08.04.09.16.52.727"});
      case 3: return "putval fl=V " + Destination() + " " + Expr();
      case 4: return "printline fl=E hello";
      case 5: return "put " + Destination() + " " + Element(true) + " + 1";
      default: return "put " + Destination() + " " + Expr();
    }
  }

  // Builds one or two conditions, each closed by ";", then one or two commands parted by "|", for
  // example "cmp < B.0 , 2; 1; put I.1 7 | printline fl=E hello".
  std::string Line() {
    std::string l;
    int conds = 1 + static_cast<int>(r_.Below(2));
    for (int k = 0; k < conds; ++k) l += Condition() + "; ";
    int cmds = 1 + static_cast<int>(r_.Below(2));
    for (int k = 0; k < cmds; ++k) l += (k ? " | " : "") + Command();
    return l;
  }

 private:
  Rng& r_;
};

// What one pass left behind.
struct PassResult {
  std::string dims, msgOut, printed, statuses;
};

inline std::string Statuses(const TprocProgram& p) {
  std::string s;
  for (const TprocLine& l : p.program) {
    TprocLineStatus st = l.Status();
    // One group for each line: run count, T or F for the conditions, R or - for having run. "1TR
    // 0F- " is a line that ran once followed by one that did not.
    s += std::to_string(st.runCount) + (st.condsTrue ? "T" : "F") + (st.hasRun ? "R" : "-") + " ";
  }
  return s;
}

// Runs one RUN pass of `prog` with the text path forced or not. The caller
// holds an output sink that appends to `printed`.
inline PassResult RunOnePass(const std::shared_ptr<TprocProgram>& prog, bool text, std::string& printed) {
  // The path is chosen by a global flag, so it has to be set before the cycle; it is put back to
  // false below so that later code is not left on the text path.
  gProcTextPath.store(text);
  gMainProc.SetProgram(prog);
  // Messages and printed text of the pass before are dropped here, so that the result holds only
  // what this pass made.
  gMainProc.ClearMsgOut();
  printed.clear();
  // The pass starts at the first line, and the run command must be stored before ExecutorCycle,
  // which is called directly on this thread.
  gMainProc.pointer.store(0);
  gProcShared.command.store(pc_run);
  ExecutorCycle();
  gProcTextPath.store(false);
  return {DimState(), gMainProc.MsgOut(), printed, Statuses(*prog)};
}

// Runs `passes` passes of the program by both paths from the same state
// (the state the compiled pass left is the next pass's start) and returns
// an empty text, or a description of the first difference.
inline std::string Compare(const std::vector<std::string>& lines, int passes) {
  std::string printed;
  // The sink writes to a local string and must be taken out before returning. It is set to null
  // and not to what was there before, so a Capture alive in the caller gathers nothing more.
  SetOutputSink([&printed](std::string_view s) { printed.append(s); });
  // Two separate programs are built from the same lines because the statuses live in the program's
  // lines; one shared program would mix the run counts of both paths.
  auto textProg = BuildProgram(RewriteProcessLines(lines), ProcNow());
  auto compiledProg = BuildProgram(RewriteProcessLines(lines), ProcNow());
  std::string diff;
  for (int k = 0; k < passes && diff.empty(); ++k) {
    // The text pass changes the DIMs, so the state is saved first and put back before the compiled
    // pass; otherwise the second run would start from the first one's results.
    Saved start = Saved::Take();
    PassResult t = RunOnePass(textProg, true, printed);
    start.Restore();
    PassResult c = RunOnePass(compiledProg, false, printed);
    auto note = [&](const char* what, const std::string& a, const std::string& b) {
      // Only the first mismatch is kept, so the order of the calls below decides which is
      // reported: DIM contents come before messages, output and statuses.
      if (diff.empty() && a != b) {
        diff = "pass " + std::to_string(k) + ": " + what + " differ\ntext path:\n" + a + "\ncompiled:\n" + b;
      }
    };
    note("DIM contents", t.dims, c.dims);
    note("msgOut", t.msgOut, c.msgOut);
    note("printed output", t.printed, c.printed);
    note("line statuses", t.statuses, c.statuses);
  }
  SetOutputSink(nullptr);
  // The lines are listed as they were generated, before RewriteProcessLines, so words such as KEY0
  // or TWICE still appear in them.
  if (!diff.empty()) {
    std::string program;
    for (const std::string& l : lines) program += l + "\n";
    diff = "program:\n" + program + diff;
  }
  return diff;
}

}  // namespace proc_random
