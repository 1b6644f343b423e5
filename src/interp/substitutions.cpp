#include "interp/substitutions.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/text.h"
#include "dim/dim_change.h"
#include "interp/lists.h"

// Aho-Corasick automaton over the upper-cased patterns, as a full transition
// table: characters are mapped to classes (the characters the patterns use;
// a lower-case letter shares the class of its capital, so the scan needs no
// upper-cased copy of the line), and every state has a next state for every
// class. Each state lists the rules whose pattern ends there; `dict` links to
// the nearest shorter suffix state that lists rules too.
struct PatternMatcher {
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  uint8_t cls[256] = {};
  uint32_t classes = 1;          // class 0: a character no pattern uses
  std::vector<uint32_t> next;    // state * classes + class -> state
  std::vector<uint32_t> outBegin;  // per state + 1: rules ending at the state
  std::vector<uint32_t> outRules;
  std::vector<uint32_t> dict;
  std::vector<uint32_t> report;  // per state: itself when it lists rules, else dict
  size_t ruleCount = 0;
};

std::atomic<uint64_t> gTablesGenerationCount{1};  // bumped after a table is published

namespace {

std::shared_ptr<const PatternMatcher> BuildMatcher(const std::vector<TextTable::Rule>& rules) {
  auto m = std::make_shared<PatternMatcher>();
  m->ruleCount = rules.size();
  uint32_t classes = 1;
  for (const TextTable::Rule& r : rules) {
    for (char ch : r.upperPattern) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (m->cls[c]) continue;
      // Patterns are upper-cased, so a-z never occur: at most 230 classes.
      m->cls[c] = static_cast<uint8_t>(classes);
      if (c >= 'A' && c <= 'Z') m->cls[c + 32] = static_cast<uint8_t>(classes);
      ++classes;
    }
  }
  m->classes = classes;
  // The trie: child 0 means none (the root is never a child).
  std::vector<uint32_t>& next = m->next;
  next.assign(classes, 0);
  std::vector<std::vector<uint32_t>> ends(1);
  for (uint32_t ri = 0; ri < rules.size(); ++ri) {
    const std::string& pat = rules[ri].upperPattern;
    if (pat.empty()) continue;
    uint32_t s = 0;
    for (char ch : pat) {
      uint32_t c = m->cls[static_cast<unsigned char>(ch)];
      uint32_t& child = next[size_t(s) * classes + c];
      if (!child) {
        child = static_cast<uint32_t>(ends.size());
        ends.emplace_back();
        next.resize(next.size() + classes, 0);
      }
      s = next[size_t(s) * classes + c];
    }
    ends[s].push_back(ri);
  }
  size_t states = ends.size();
  m->outBegin.assign(states + 1, 0);
  for (size_t s = 0; s < states; ++s) {
    m->outBegin[s + 1] = m->outBegin[s] + static_cast<uint32_t>(ends[s].size());
    m->outRules.insert(m->outRules.end(), ends[s].begin(), ends[s].end());
  }
  // Breadth first: failure links, then every missing transition filled in.
  std::vector<uint32_t> fail(states, 0);
  m->dict.assign(states, PatternMatcher::kNone);
  std::vector<uint32_t> queue;
  queue.reserve(states);
  for (uint32_t c = 0; c < classes; ++c) {
    if (uint32_t child = next[c]) queue.push_back(child);
  }
  for (size_t qi = 0; qi < queue.size(); ++qi) {
    uint32_t s = queue[qi];
    for (uint32_t c = 0; c < classes; ++c) {
      uint32_t& slot = next[size_t(s) * classes + c];
      uint32_t viaFail = next[size_t(fail[s]) * classes + c];
      if (slot) {
        uint32_t u = slot;
        fail[u] = viaFail;
        m->dict[u] = !ends[viaFail].empty() ? viaFail : m->dict[viaFail];
        queue.push_back(u);
      } else {
        slot = viaFail;
      }
    }
  }
  m->report.resize(states);
  for (size_t s = 0; s < states; ++s) m->report[s] = !ends[s].empty() ? static_cast<uint32_t>(s) : m->dict[s];
  return m;
}

// Marks in `found` (one bit per rule) every rule whose pattern occurs in
// `line`, ignoring case; with `symbols`, only occurrences followed by a
// blank or ending the line count.
void FindPatterns(const PatternMatcher& m, std::string_view line, bool symbols, uint64_t* found) {
  const uint32_t* next = m.next.data();
  const uint32_t* report = m.report.data();
  const uint8_t* cls = m.cls;
  const size_t classes = m.classes;
  uint32_t s = 0;
  const size_t n = line.size();
  const unsigned char* text = reinterpret_cast<const unsigned char*>(line.data());
  for (size_t i = 0; i < n; ++i) {
    s = next[s * classes + cls[text[i]]];
    uint32_t t = report[s];
    if (t == PatternMatcher::kNone) continue;
    if (symbols && i + 1 < n && line[i + 1] != ' ') continue;
    for (; t != PatternMatcher::kNone; t = m.dict[t]) {
      for (uint32_t k = m.outBegin[t]; k < m.outBegin[t + 1]; ++k) {
        uint32_t r = m.outRules[k];
        found[r >> 6] |= uint64_t(1) << (r & 63);
      }
    }
  }
}

std::mutex gTablesMu;  // guards the two pointers below; held only to copy or swap them
std::shared_ptr<const TextTable> gSubstitutions = std::make_shared<TextTable>();
std::shared_ptr<const TextTable> gSymbols = std::make_shared<TextTable>();

std::shared_ptr<const TextTable> Build(std::vector<std::string> elements) {
  auto t = std::make_shared<TextTable>();
  t->elements = std::move(elements);
  // A pattern's replacement is the text after ">" of the nearest replacement
  // element before it with at least 2 characters; the header never has one.
  const std::string* current = nullptr;
  for (size_t i = 0; i < t->elements.size(); ++i) {
    const std::string& e = t->elements[i];
    if (!e.empty() && e[0] == '>') {
      if (e.size() >= 2) current = &e;
      continue;
    }
    if (e.empty() || !current) continue;
    t->rules.push_back({UpperCase(e), current->substr(1)});
  }
  if (!t->rules.empty()) t->matcher = BuildMatcher(t->rules);
  return t;
}

// Each rule may lengthen the line by a factor, so a table whose replacements
// contain their own patterns grows the line exponentially with the number of
// rules. Rewriting stops once the line is this long: no command line is.
constexpr size_t kMaxRewrittenLine = 1 << 20;

// Replaces every occurrence of `upperPattern` in `text`, ignoring case.
std::string ReplaceAllNoCase(const std::string& text, const std::string& upperText,
                             const std::string& upperPattern, const std::string& replacement) {
  std::string out;
  out.reserve(text.size() + replacement.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = upperText.find(upperPattern, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += replacement;
    pos = hit + upperPattern.size();
    if (out.size() > kMaxRewrittenLine) break;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Rules apply in table order, each when its pattern occurs in the incoming
// line (not the working text); one pass of the automaton finds them all.
std::string Rewrite(const TextTable& table, std::string_view line, bool symbols) {
  if (table.rules.empty() || !table.matcher) return std::string(line);
  const size_t words = (table.rules.size() + 63) / 64;
  uint64_t small[16] = {};
  std::vector<uint64_t> large;
  uint64_t* found = small;
  if (words > 16) {
    large.assign(words, 0);
    found = large.data();
  }
  FindPatterns(*table.matcher, line, symbols, found);
  std::string work(line);
  std::string upperWork;
  bool upperValid = false;
  for (size_t w = 0; w < words; ++w) {
    for (uint64_t bits = found[w]; bits; bits &= bits - 1) {
      const TextTable::Rule& r = table.rules[w * 64 + static_cast<size_t>(__builtin_ctzll(bits))];
      if (!upperValid) {
        upperWork = UpperCase(work);
        upperValid = true;
      }
      if (upperWork.find(r.upperPattern) == std::string::npos) continue;
      work = ReplaceAllNoCase(work, upperWork, r.upperPattern, r.replacement);
      upperValid = false;
      if (work.size() > kMaxRewrittenLine) return work;
    }
  }
  return work;
}

const std::string kLoadSubHelp = MakeHelp("LOADSUB",
    "LOADSUB FILE=name | RAM=base64 [TYPE=text] [FL=e|E|?] [HELP]\n"
    "Loads the substitution table from a list file (for example zolma.sub) or\n"
    "from base64 text. Every command line is rewritten with it before it runs.\n"
    "Result lines (>>>text) give the replacement, entry lines (\\\\\\pattern) the\n"
    "patterns replaced by it; case is ignored and patterns match anywhere.\n"
    "Example: LOADSUB FILE=zolma.sub");
const std::string kLoadSymHelp = MakeHelp("LOADSYM",
    "LOADSYM FILE=name | RAM=base64 [TYPE=text] [FL=e|E|?] [HELP]\n"
    "Loads the symbol table from a list file (for example zolma.sym) or from\n"
    "base64 text. Symbols usually name DIM addresses: a pattern is replaced\n"
    "when it is followed by a blank or ends the line.\n"
    "Example: LOADSYM FILE=zolma.sym   (a line >>>BUS.STS.B1.IO1 followed by\n"
    "\\\\\\LAMP lets DIMREAD LAMP read BUS.STS.B1.IO1)");
const char kTablesNote[] =
    "Substitutions are applied first, then symbols, to every command line\n"
    "that is not started with NOSUB. INFO SUB_DATA and INFO SYM_DATA show the tables.";
}  // namespace

std::shared_ptr<const TextTable> SubstitutionsSnapshot() {
  std::lock_guard<std::mutex> lock(gTablesMu);
  return gSubstitutions;
}

std::shared_ptr<const TextTable> SymbolsSnapshot() {
  std::lock_guard<std::mutex> lock(gTablesMu);
  return gSymbols;
}

void SetSubstitutions(std::vector<std::string> elements) {
  auto t = Build(std::move(elements));
  {
    std::lock_guard<std::mutex> lock(gTablesMu);
    gSubstitutions = std::move(t);
    gTablesGenerationCount.fetch_add(1, std::memory_order_release);
  }
  NoteNamesChange();
}

void SetSymbols(std::vector<std::string> elements) {
  auto t = Build(std::move(elements));
  {
    std::lock_guard<std::mutex> lock(gTablesMu);
    gSymbols = std::move(t);
    gTablesGenerationCount.fetch_add(1, std::memory_order_release);
  }
  NoteNamesChange();
}

std::string ApplySubstitutions(std::string_view line) {
  auto t = SubstitutionsSnapshot();
  return Rewrite(*t, line, false);
}

namespace {
// True when CompactSpaces would leave `s` as it is.
bool IsCompact(std::string_view s) {
  if (s.empty()) return true;
  if (static_cast<unsigned char>(s.front()) <= 32 || static_cast<unsigned char>(s.back()) <= 32) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\t' || (s[i] == ' ' && s[i - 1] == ' ')) return false;
  }
  return true;
}
}  // namespace

std::string ApplySymbols(std::string_view line) {
  auto t = SymbolsSnapshot();
  std::string out = t->rules.empty() ? std::string(line) : Rewrite(*t, line, true);
  if (IsCompact(out)) return out;
  return CompactSpaces(out);
}

std::string CmdLoadSubSym(const Params& p) {
  bool symbols = UpperCase(p[0]) == "LOADSYM";
  const std::string& help = symbols ? kLoadSymHelp : kLoadSubHelp;
  Cmd c(p, help);
  std::string type = "Subst.";
  std::string source;
  bool sawHelp = false;
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        if (up.rfind("TYPE=", 0) == 0) {
          if (type == "Subst.") type = prm.substr(5);
          return true;
        }
        if (up.rfind("FILE=", 0) == 0 || up.rfind("RAM=", 0) == 0) {
          if (source.empty()) source = prm;
          return true;
        }
        return false;
      }))
    return c.result;
  for (size_t i = 1; i < p.size(); ++i) {
    if (UpperCase(p[i]) == "HELP") sawHelp = true;
  }
  if (!c.execute) {
    if (sawHelp) {
      c.Say(kTablesNote);
      c.Say("");
    }
    return c.result;
  }
  if (StartsWithNoCase(source, "RAM=")) {
    c.Say("...loading " + type + " RAM data ...");
  } else {
    std::string name = StartsWithNoCase(source, "FILE=") ? source.substr(5) : "";
    c.Say("...loading " + type + " file " + CurrentDirJoin(name) + " ...");
  }
  std::string text = LoadList(source, true);
  if (text.empty()) {
    c.Say("...load error.");
    return "";
  }
  c.Say("...loaded.");
  std::vector<std::string> elements;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find("\n\r", start);
    if (pos == std::string::npos) {
      elements.push_back(text.substr(start));
      break;
    }
    elements.push_back(text.substr(start, pos - start));
    start = pos + 2;
  }
  while (!elements.empty() && elements.back().empty()) elements.pop_back();
  if (symbols) {
    for (std::string& e : elements) {
      e = CompactSpaces(e);
      if (e.rfind("> ", 0) == 0) e = ">" + e.substr(2);
    }
    SetSymbols(std::move(elements));
  } else {
    SetSubstitutions(std::move(elements));
  }
  return text;
}

void PrintTableFile(bool symbols, const Cmd& c) {
  auto t = symbols ? SymbolsSnapshot() : SubstitutionsSnapshot();
  if (t->elements.empty()) {
    c.Say(symbols ? "Symbols list is empty" : "Substitutions list is empty");
    return;
  }
  c.Say(symbols ? "Symbols file path:" : "Substitutions file path:");
  c.Say(t->elements[0]);
}

void PrintTableData(bool symbols, const Cmd& c) {
  auto t = symbols ? SymbolsSnapshot() : SubstitutionsSnapshot();
  if (t->elements.empty()) {
    c.Say(symbols ? "Symbols list is empty" : "Substitutions list is empty");
    return;
  }
  c.Say("[" + std::to_string(t->elements.size()) + " entries]");
  for (const std::string& e : t->elements) c.Say(" " + e);
}
