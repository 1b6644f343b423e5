// Substitution and symbol tables: every dispatched line is rewritten by them.
// Each table is an immutable snapshot; LOADSUB/LOADSYM build a new one and
// publish it in one step, so a rewrite running on another thread keeps the
// snapshot it took.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "interp/command.h"

struct TextTable {
  std::vector<std::string> elements;  // element 0 is the header
  // Patterns that have a replacement, in table order, prepared for matching.
  struct Rule {
    std::string upperPattern;
    std::string replacement;
  };
  std::vector<Rule> rules;
  // Which rules can occur where: the rules whose pattern starts with a given
  // pair of characters, by that pair (first character in the high byte), so
  // a line is searched once instead of once per rule. One-character
  // patterns are listed apart.
  std::vector<uint64_t> pairBits;  // 65536 bits: some pattern starts with the pair
  std::unordered_map<uint16_t, std::vector<uint32_t>> byPair;
  std::vector<uint32_t> singleCharRules;
};

std::shared_ptr<const TextTable> SubstitutionsSnapshot();
std::shared_ptr<const TextTable> SymbolsSnapshot();
// Publishes a table built from its elements (element 0 the header).
void SetSubstitutions(std::vector<std::string> elements);
void SetSymbols(std::vector<std::string> elements);

std::string ApplySubstitutions(std::string_view line);
std::string ApplySymbols(std::string_view line);

std::string CmdLoadSubSym(const Params& p);

// The INFO topics SUB_FILE, SYM_FILE, SUB_DATA and SYM_DATA; print through
// `say` (the caller's echo rule).
void PrintTableFile(bool symbols, const Cmd& c);
void PrintTableData(bool symbols, const Cmd& c);
