// EVAL lines compiled once: the words of an EVAL line read into a tree with
// its DIM element words resolved to records, run as often as needed with
// exactly the result the dispatched line gives.
//
// The text path splices each DIM word's value text into the expression and
// reads the whole text again. The compiled form keeps the expression with a
// hole for each DIM word. A value that reads as one literal (a number, a
// quoted string, true or false; a signed number where a sign in front of
// the word would read the same) fills its hole directly; any other value
// (a text with blanks, an identifier, a date-time without a stamp) sends the
// evaluation to the dispatcher with the line's text, so the result is the
// text path's in every case.
//
// Valid while the DIM registry and the substitution and symbol tables are
// the ones it was compiled with (DimGeneration, TablesGeneration): callers
// check and compile again. Not shared between threads: a compiled line
// belongs to the thread that runs it.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expr/value.h"

struct TdimH;

namespace expr {

struct CompiledEval;

// Compiles a dispatched EVAL line: `line` compacted, with substitutions and
// symbols applied (what Dispatch hands to the command). nullptr when the
// line is not one the compiler covers (another command, flags that print,
// functions if and case, quoted identifiers, addresses with type ids ...).
std::shared_ptr<CompiledEval> CompileEvalLine(std::string_view line);

// The DIM records the compiled line reads (its DIM words), appended to
// `out`. False when its result may depend on more than their element values
// and the registry: it calls a built-in (the clock, random numbers, ...).
// A result that went to the dispatcher (ThreadEvalCounts().dispatched)
// depends on the value texts too; callers that need a stable result check
// that count as well.
bool CompiledEvalInputs(const CompiledEval& c, std::vector<std::shared_ptr<TdimH>>& out);

// What an evaluation gave: a value, or the result text of the dispatched
// line ("_ERR_" on any error).
struct EvalResult {
  bool isText = false;
  Val value;
  std::string text;
  // The result text either way (EVAL's ResultText of the value).
  const std::string& Text();
};

// Runs a compiled line. Never throws (an exception gives the text "_ERR_").
void RunCompiledEval(CompiledEval& c, EvalResult& out);

// Statistics for tests: evaluations done in the tree and sent to the
// dispatcher because of a value, on this thread.
struct CompiledEvalCounts {
  uint64_t direct = 0;
  uint64_t dispatched = 0;
};
CompiledEvalCounts& ThreadEvalCounts();

}  // namespace expr
