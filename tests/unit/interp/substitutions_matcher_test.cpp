// The rewriting steps find the patterns of a table in one pass; this checks
// them against the plain definition (every pattern searched for in turn) on
// random tables and lines built from a small alphabet, so that overlapping
// and nested patterns, repeated patterns and case differences all occur.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "interp/command.h"
#include "interp/dispatcher.h"
#include "interp/substitutions.h"

namespace {

// Rewriting stops growing a line past this length (tables whose replacements
// hold their own patterns would grow it without end).
constexpr size_t kCap = 1 << 20;

std::string ReplaceAllNoCase(const std::string& text, const std::string& upperPattern, const std::string& repl) {
  std::string up = UpperCase(text), out;
  size_t pos = 0;
  for (;;) {
    size_t hit = up.find(upperPattern, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += repl;
    pos = hit + upperPattern.size();
    if (out.size() > kCap) break;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// The definition: for each pattern in table order, when it occurs in the
// incoming line (symbols: followed by a blank or the end), replace it
// everywhere in the working text.
std::string Reference(const std::vector<std::string>& elements, const std::string& line, bool symbols) {
  std::string incoming = UpperCase(line);
  if (symbols) incoming += ' ';
  std::string work = line;
  const std::string* current = nullptr;
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string& e = elements[i];
    if (!e.empty() && e[0] == '>') {
      if (e.size() >= 2) current = &e;
      continue;
    }
    if (e.empty() || !current) continue;
    std::string pat = UpperCase(e);
    bool found = symbols ? incoming.find(pat + ' ') != std::string::npos : incoming.find(pat) != std::string::npos;
    if (!found) continue;
    if (UpperCase(work).find(pat) == std::string::npos) continue;
    work = ReplaceAllNoCase(work, pat, current->substr(1));
    if (work.size() > kCap) break;
  }
  return symbols ? CompactSpaces(work) : work;
}

std::string RandomText(std::mt19937& rng, size_t maxLen, const std::string& alphabet = "aAbB. c") {
  std::uniform_int_distribution<size_t> len(1, maxLen), ch(0, alphabet.size() - 1);
  std::string s;
  for (size_t n = len(rng); n > 0; --n) s += alphabet[ch(rng)];
  return s;
}

TEST(PatternMatcher, AgreesWithTheDefinitionOnRandomTables) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> elements{"hdr"};
    std::uniform_int_distribution<int> count(1, 12);
    for (int k = count(rng); k > 0; --k) {
      if (rng() % 4 == 0) elements.push_back(">" + RandomText(rng, 3, "xY.a"));
      elements.push_back(RandomText(rng, 4));
    }
    if (round % 50 == 0) {  // a large table: more than 64 rules
      for (int k = 0; k < 150; ++k) elements.push_back(RandomText(rng, 5));
    }
    SetSubstitutions(elements);
    SetSymbols(elements);
    for (int l = 0; l < 20; ++l) {
      std::string line = CompactSpaces(RandomText(rng, 24));
      ASSERT_TRUE(ApplySubstitutions(line) == Reference(elements, line, false)) << line;
      ASSERT_TRUE(ApplySymbols(line) == Reference(elements, line, true)) << line;
    }
  }
  SetSubstitutions({});
  SetSymbols({});
}

}  // namespace
