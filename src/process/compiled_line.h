// Process lines compiled once. A pass of the executor runs the common line
// shapes from a compiled form instead of dispatching their text again:
//   - a CMP condition as its operator and two compiled EVAL lines,
//   - a PUT/PUTVAL command as its destination, resolved to the DIM record,
//     and a compiled EVAL line,
//   - a WRITE/DIMWRITE command with its destination and source resolved.
// Everything else (and any part the compiler does not cover) runs through
// Dispatch and RunQuiet exactly as before. Results, stored values and
// printed output are the text path's; the differential test runs both.
//
// A compiled line holds what was true of the DIM registry and of the
// substitution and symbol tables when it was built; it is used only while
// DimGeneration and TablesGeneration still have those values (checked before
// every condition and command, so a command that deletes a DIM or loads a
// table is seen by the next one) and is built again otherwise.
//
// Threads: a line's compiled form is built, used and replaced only by the
// thread running the pass (the executor).
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct TprocLine;
struct TcompiledLine;
struct TdimH;

// When set, every line runs through the dispatcher as text (the benchmark's
// and the differential test's switch). Clear by default; the environment
// variable ZOLMA_PROC_TEXT_PATH=1 sets it at start-up.
extern std::atomic<bool> gProcTextPath;

// The compiled form of `line` for this pass, built or rebuilt when needed;
// nullptr when the text path is forced (or, for a while, for a line whose
// DIMs or tables change at almost every pass, where compiling would cost
// more than it saves).
TcompiledLine* CompiledFor(TprocLine& line);

// Condition `index` of line.conds, a CMP condition: true when it returns
// "1". Runs the compiled form when there is one, else Dispatch(text, quiet, raw).
bool CmpConditionHolds(TcompiledLine* compiled, size_t index, const std::string& text);

// Command `index` of line.cmds: its result, as RunQuiet(text, raw) gives it.
std::string RunProcessCommand(TcompiledLine* compiled, size_t index, const std::string& text);

// The DIM records condition `index` (a CMP) of a compiled line reads,
// appended to `out`. False when its result may depend on anything else
// (it runs as text, or calls a built-in): such a condition is evaluated
// at every pass. A format error reads nothing.
bool CmpConditionInputs(const TcompiledLine* compiled, size_t index, std::vector<std::shared_ptr<TdimH>>& out);
