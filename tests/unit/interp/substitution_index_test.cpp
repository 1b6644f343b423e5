// The rewriting finds the rules that occur in a line through an index of
// their first two characters; it must give exactly what trying every rule
// in table order gives.
#include <gtest/gtest.h>

#include <random>

#include "interp/command.h"
#include "interp/dispatcher.h"
#include "interp/substitutions.h"

namespace {
// Searches an upper-case copy but copies from the original, so text between hits keeps its case;
// both must have the same length for the positions to agree. The pattern must be upper case
// already and not empty, since an empty one would never move pos forward. Reference skips empty
// elements for that reason.
std::string ReplaceAll(const std::string& text, const std::string& upperPattern, const std::string& repl) {
  std::string upper = UpperCase(text), out;
  size_t pos = 0;
  for (size_t hit; (hit = upper.find(upperPattern, pos)) != std::string::npos; pos = hit + upperPattern.size()) {
    out.append(text, pos, hit - pos);
    out += repl;
  }
  return out + text.substr(pos);
}

// Every rule tried in order against the incoming line.
std::string Reference(const std::vector<std::string>& elements, const std::string& line, bool symbols) {
  // The added blank lets a symbol at the very end of the line match as "pattern plus blank".
  std::string incoming = UpperCase(line) + (symbols ? " " : "");
  std::string work = line;
  const std::string* current = nullptr;
  bool any = false;
  for (const std::string& e : elements) {
    if (!e.empty() && e[0] == '>') {
      // A bare ">" leaves the earlier replacement in force.
      if (e.size() >= 2) current = &e;
      continue;
    }
    if (e.empty() || !current) continue;
    any = true;
    std::string pat = UpperCase(e);
    // The test looks at the unchanged incoming line, the replacement works on the text rewritten
    // so far; swapping the two would let one rule trigger another.
    if (incoming.find(symbols ? pat + " " : pat) == std::string::npos) continue;
    work = ReplaceAll(work, pat, current->substr(1));
  }
  (void)any;
  return symbols ? CompactSpaces(work) : work;
}

TEST(SubstitutionIndex, SameResultsAsTryingEveryRule) {
  std::mt19937 rng(12345);
  // Few characters in both cases make hits and overlaps frequent. '>' is absent, so a replacement
  // element arises only where the loop below adds one.
  const char alphabet[] = "abAB.1 _x";
  auto word = [&](size_t maxLen) {
    std::string w;
    size_t n = 1 + rng() % maxLen;
    // The 1 taken off is the string's closing NUL.
    for (size_t i = 0; i < n; ++i) w += alphabet[rng() % (sizeof alphabet - 1)];
    return w;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> elements = {"header"};
    int n = 1 + rng() % 12;
    for (int i = 0; i < n; ++i) {
      if (rng() % 3 == 0) elements.push_back(">" + word(4));
      // One-character patterns are forced in because they are too short for an index on two
      // characters.
      elements.push_back(rng() % 5 == 0 ? word(1) : word(3));
    }
    std::string line = word(14);
    SetSubstitutions(elements);
    SetSymbols(elements);
    EXPECT_EQ(ApplySubstitutions(line), Reference(elements, line, false)) << line;
    EXPECT_EQ(ApplySymbols(line), Reference(elements, line, true)) << line;
  }
  SetSubstitutions({});
  SetSymbols({});
}
}  // namespace
