// Substitution and symbol tables: every dispatched line is rewritten by them.
// Each table is an immutable snapshot; LOADSUB/LOADSYM build a new one and
// publish it in one step, so a rewrite running on another thread keeps the
// snapshot it took.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interp/command.h"

// An automaton over the rules' patterns, built with the table: one pass over
// a line tells which patterns occur in it.
struct PatternMatcher;

struct TextTable {
  std::vector<std::string> elements;  // element 0 is the header
  // Patterns that have a replacement, in table order, prepared for matching.
  struct Rule {
    std::string upperPattern;
    std::string replacement;
  };
  std::vector<Rule> rules;
  std::shared_ptr<const PatternMatcher> matcher;  // over `rules`; null when there are none
};

std::shared_ptr<const TextTable> SubstitutionsSnapshot();
std::shared_ptr<const TextTable> SymbolsSnapshot();
// Publishes a table built from its elements (element 0 the header).
void SetSubstitutions(std::vector<std::string> elements);
void SetSymbols(std::vector<std::string> elements);
// Counts the tables published by SetSubstitutions and SetSymbols: a text
// rewritten while the count had a value is what a rewrite gives now as long
// as the count still has it.
// (Inline: every process line asks at every pass.)
extern std::atomic<uint64_t> gTablesGenerationCount;
inline uint64_t TablesGeneration() { return gTablesGenerationCount.load(std::memory_order_acquire); }

std::string ApplySubstitutions(std::string_view line);
std::string ApplySymbols(std::string_view line);

std::string CmdLoadSubSym(const Params& p);

// The INFO topics SUB_FILE, SYM_FILE, SUB_DATA and SYM_DATA; print through
// `say` (the caller's echo rule).
void PrintTableFile(bool symbols, const Cmd& c);
void PrintTableData(bool symbols, const Cmd& c);
