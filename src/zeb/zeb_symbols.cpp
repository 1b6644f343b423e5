/*
 * Rewrites a command line by replacing its words with the symbols defined for one ZEB DIM.
 * ZebSymbolText finds the DIM's section in a snapshot of the symbol table, then scans that section
 * once per word. The upper-cased line comes back unreplaced when there is no such section.
 */
#include "interp/command.h"
#include "interp/dispatcher.h"
#include "interp/substitutions.h"
#include "zeb/zeb_decode.h"

namespace {
std::string Remainder(const std::string& element, size_t prefixLen) {
  return UpperCase(CompactSpaces(std::string_view(element).substr(prefixLen)));
}

std::string Join(const std::vector<std::string>& words) {
  std::string s;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) s += ' ';
    s += words[i];
  }
  return s;
}
}  // namespace

// The symbol table holds, per ZEB DIM, a section
//   >ZEBDIM=name ... >ZEBNODE=A1 ... >WORD replacement ... >ZEBNODEEND= ... >ZEBDIMEND=
// in which an element ">WORD" is followed by the text that replaces WORD.
std::string ZebSymbolText(const std::string& dimName, const std::string& line) {
  std::vector<std::string> words = SplitWords(CompactSpaces(UpperCase(line)));
  if (words.size() == 1 && words[0].empty()) words.clear();
  // This copy is taken before any replacement, so the node filter still holds the original third
  // word after that word is replaced.
  const std::string node = words.size() > 2 ? words[2] : std::string();
  std::shared_ptr<const TextTable> table = SymbolsSnapshot();
  const std::vector<std::string>& el = table->elements;
  const std::string dim = UpperCase(dimName);
  // The table size stands for "not found", and the test after the loop also catches a header that
  // is the last element.
  size_t start = el.size();
  for (size_t i = 0; i < el.size(); ++i) {
    if (el[i].size() > 8 && StartsWithNoCase(el[i], ">ZEBDIM=") && Remainder(el[i], 8) == dim) {
      start = i;
      break;
    }
  }
  if (start + 1 >= el.size()) return Join(words);
  for (std::string& word : words) {
    std::string current;
    for (size_t i = start + 1; i < el.size(); ++i) {
      const std::string& e = el[i];
      if (StartsWithNoCase(e, ">ZEBDIMEND=") || StartsWithNoCase(e, ">ZEBDIM=")) break;
      // Lines of one or two words name no node, so node markers are ignored and entries inside
      // node blocks match too.
      if (words.size() > 2 && StartsWithNoCase(e, ">ZEBNODE=")) {
        current = Remainder(e, 9);
        continue;
      }
      if (words.size() > 2 && StartsWithNoCase(e, ">ZEBNODEEND=")) {
        current.clear();
        continue;
      }
      if ((current.empty() || current == node) && e.size() >= 2 && e[0] == '>' &&
          UpperCase(std::string_view(e).substr(1)) == word) {
        // The first match wins, and the break keeps the replacement from being looked up again.
        if (i + 1 < el.size()) word = el[i + 1];
        break;
      }
    }
  }
  return Join(words);
}
