#include "interp/substitutions.h"

#include <algorithm>
#include <mutex>

#include "interp/dispatcher.h"
#include "interp/lists.h"

namespace {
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
  t->pairBits.assign(65536 / 64, 0);
  for (uint32_t i = 0; i < t->rules.size(); ++i) {
    const std::string& pat = t->rules[i].upperPattern;
    if (pat.size() == 1) {
      t->singleCharRules.push_back(i);
    } else if (pat.size() >= 2) {
      uint16_t pair = static_cast<uint16_t>(static_cast<uint8_t>(pat[0]) << 8 | static_cast<uint8_t>(pat[1]));
      t->pairBits[pair >> 6] |= uint64_t(1) << (pair & 63);
      t->byPair[pair].push_back(i);
    }
  }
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

// The rules whose pattern occurs in `incoming` (followed by a blank for
// symbols), in table order.
std::vector<uint32_t> RulesFound(const TextTable& table, const std::string& incoming, bool symbols) {
  std::vector<uint32_t> found;
  auto occursAt = [&](const std::string& pat, size_t p) {
    if (incoming.compare(p, pat.size(), pat) != 0 || p + pat.size() > incoming.size()) return false;
    return !symbols || (p + pat.size() < incoming.size() && incoming[p + pat.size()] == ' ');
  };
  for (uint32_t r : table.singleCharRules) {
    const std::string& pat = table.rules[r].upperPattern;
    for (size_t p = incoming.find(pat[0]); p != std::string::npos; p = incoming.find(pat[0], p + 1)) {
      if (occursAt(pat, p)) {
        found.push_back(r);
        break;
      }
    }
  }
  for (size_t p = 0; p + 1 < incoming.size(); ++p) {
    uint16_t pair = static_cast<uint16_t>(static_cast<uint8_t>(incoming[p]) << 8 | static_cast<uint8_t>(incoming[p + 1]));
    if (!((table.pairBits[pair >> 6] >> (pair & 63)) & 1)) continue;
    for (uint32_t r : table.byPair.at(pair)) {
      if (occursAt(table.rules[r].upperPattern, p)) found.push_back(r);
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// Whether a rule applies is decided on the incoming line; the replacement is
// made in the working text, which earlier rules may have changed.
std::string Rewrite(const TextTable& table, std::string_view line, bool symbols) {
  if (table.rules.empty()) return std::string(line);
  std::string incoming = UpperCase(line);
  if (symbols) incoming += ' ';
  std::string work(line);
  std::string upperWork;
  bool upperValid = false;
  for (uint32_t index : RulesFound(table, incoming, symbols)) {
    const TextTable::Rule& r = table.rules[index];
    if (!upperValid) {
      upperWork = UpperCase(work);
      upperValid = true;
    }
    if (upperWork.find(r.upperPattern) == std::string::npos) continue;
    work = ReplaceAllNoCase(work, upperWork, r.upperPattern, r.replacement);
    upperValid = false;
    if (work.size() > kMaxRewrittenLine) break;
  }
  return work;
}

const std::string kLoadSubHelp = MakeHelp("LOADSUB",
    "LOADSUB FILE=name | RAM=base64 [TYPE=text] [FL=e|E|?] [HELP]\n"
    "Loads the substitution table from a list file (for example zolma.sub) or\n"
    "from base64 text. Every command line is rewritten with it before it runs.\n"
    "Result lines (>>>text) give the replacement, entry lines (\\\\\\pattern) the\n"
    "patterns replaced by it; case is ignored and patterns match anywhere.");
const std::string kLoadSymHelp = MakeHelp("LOADSYM",
    "LOADSYM FILE=name | RAM=base64 [TYPE=text] [FL=e|E|?] [HELP]\n"
    "Loads the symbol table from a list file (for example zolma.sym) or from\n"
    "base64 text. Symbols usually name DIM addresses: a pattern is replaced\n"
    "when it is followed by a blank or ends the line.");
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
  std::lock_guard<std::mutex> lock(gTablesMu);
  gSubstitutions = std::move(t);
}

void SetSymbols(std::vector<std::string> elements) {
  auto t = Build(std::move(elements));
  std::lock_guard<std::mutex> lock(gTablesMu);
  gSymbols = std::move(t);
}

std::string ApplySubstitutions(std::string_view line) {
  auto t = SubstitutionsSnapshot();
  return Rewrite(*t, line, false);
}

std::string ApplySymbols(std::string_view line) {
  auto t = SymbolsSnapshot();
  if (t->rules.empty()) return CompactSpaces(line);
  return CompactSpaces(Rewrite(*t, line, true));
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
