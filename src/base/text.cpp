/*
 * Byte-wise text helpers that know only ASCII letters and blanks and ignore the locale. The
 * case-blind comparisons fold both sides through one function, so they agree on what is equal.
 * CompactSpaces prepares a line for SplitWords, which returns an empty word for each extra blank.
 */
#include "base/text.h"

#include <algorithm>

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& ch : r) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return r;
}

static char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Up(s[i]) != Up(prefix[i])) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // With equal sizes the prefix test covers both texts completely.
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

std::string CompactSpaces(std::string_view text) {
  // Without the cast, bytes above 127 would be negative where char is signed and would be trimmed
  // as edges.
  auto isEdge = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  // Most lines are compact already (every process line and every line one
  // command builds for another): copy them whole.
  bool compact = text.empty() || (!isEdge(text.front()) && !isEdge(text.back()));
  for (size_t i = 1; compact && i < text.size(); ++i) {
    if (text[i] == '\t' || (text[i] == ' ' && text[i - 1] == ' ')) compact = false;
  }
  if (compact) return std::string(text);
  std::string r;
  r.reserve(text.size());
  size_t b = 0, e = text.size();
  while (b < e && isEdge(text[b])) ++b;
  while (e > b && isEdge(text[e - 1])) --e;
  bool lastBlank = false;
  // Tabs count as blanks before folding: "a \t b" becomes "a b".
  for (size_t i = b; i < e; ++i) {
    char c = text[i] == '\t' ? ' ' : text[i];
    if (c == ' ') {
      if (lastBlank) continue;
      lastBlank = true;
    } else {
      lastBlank = false;
    }
    r.push_back(c);
  }
  return r;
}

int IndexOfText(const std::vector<std::string>& list, std::string_view text) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == text) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  // There is one word more than there are blanks, so the vector never grows in the loop.
  words.reserve(static_cast<size_t>(std::count(line.begin(), line.end(), ' ')) + 1);
  size_t start = 0;
  for (;;) {
    size_t pos = line.find(' ', start);
    if (pos == std::string_view::npos) {
      // The rest may be empty: "a " gives "a" and "".
      words.emplace_back(line.substr(start));
      break;
    }
    words.emplace_back(line.substr(start, pos - start));
    start = pos + 1;
  }
  return words;
}
