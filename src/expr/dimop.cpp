// DIMOP runs one PUTVAL (or, to print, one EVAL) per element over a run of
// DIM elements; DIMSWAP reverses the byte order of numeric elements.
#include <algorithm>
#include <cstring>

#include "dim/dim_change.h"
#include "dim/dim_text.h"
#include "dim/dim_value.h"
#include "dim/registry.h"
#include "expr/commands.h"
#include "expr/value.h"
#include "interp/dispatcher.h"
#include "interp/lists.h"
#include "platform/clock.h"

namespace {
const std::string kDimOpHelp = MakeHelp("DIMOP",
    "DIMOP [FL=flags] DST=address [I=count] source OP=operation ...\n"
    "Runs the operation once per element: PUTVAL destination operation, where\n"
    "the words SRC and DST (blanks on both sides) stand for the current source\n"
    "and destination elements. I=-1 runs to the end of the shorter DIM.\n"
    "Sources (one of): SRC=address (advances with DST), SRC=<F>address (fixed),\n"
    "SRC=literal, SRC='text ...', SRCSTART= v1 v2 ... =SRCEND, FILE=path, RAM=base64.\n"
    "OP= must come last; OP=COPY SRC copies. Without a source, OP= DST prints\n"
    "the values and returns them.\n"
    "Examples: DIMOP DST=B.0 SRC=A.0 I=-1 OP=COPY SRC   (copies A into B)\n"
    "          DIMOP DST=B.0 I=-1 OP= DST   (prints B)");
const std::string kDimSwapHelp = MakeHelp("DIMSWAP/SWAP",
    "DIMSWAP [FL=flags] DIM=address [I=count]\n"
    "Reverses the byte order of I elements from the address (all elements when\n"
    "I= is missing, so only a start at element 0 swaps anything). BYTE and STR\n"
    "DIMs are left alone; a run past the last element does nothing.\n"
    "Example: DIMSWAP DIM=W.0 I=4   (first four elements of W)");

// A count of any number of digits; counts beyond what any run can use
// saturate (every DIM ends long before).
bool ReadCount(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  size_t k = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (k == s.size()) return false;
  // The cap is applied after each digit, so `v` times ten stays far below the int64_t limit
  // however long the text is. It also leaves room for adding a start element to the count later.
  constexpr int64_t kMost = int64_t(1) << 40;
  int64_t v = 0;
  for (; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    v = std::min(kMost, v * 10 + (s[k] - '0'));
  }
  out = s[0] == '-' ? -v : v;
  return true;
}

// The address text of one element of a parsed DIM.
std::string ElementText(const TdimAdrData& a, int32_t element) {
  if (a.isData) return a.name + "." + std::to_string(element);
  // Elements are numbered with the data item running fastest, then the node, then the event. With,
  // say, 4 nodes of 3 data items, element 17 is event 1, node 1, item 2: 1*12 + 1*3 + 2.
  int e = element / (kZebNodes * kZebData);
  int n = element / kZebData % kZebNodes;
  int d = element % kZebData;
  return a.name + "." + gZebEventNames[e] + "." + gZebNodeNames[n] + "." + gZebDataNames[d];
}

// Replaces every " WORD " (any case), left to right, by " value ".
std::string ReplaceWord(const std::string& text, const char* word, const std::string& value) {
  // `word` must be given in capitals, since it is looked for in the upper-cased copy. The copy
  // serves only to find positions; the output is cut from `text` and keeps its case. Inserted
  // values are not searched again within one call.
  std::string pattern = std::string(" ") + word + " ";
  std::string up = UpperCase(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = up.find(pattern, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += ' ';
    out += value;
    out += ' ';
    pos = hit + pattern.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Regroups words into values: a quoted string may span words.
std::vector<std::string> Regroup(const std::vector<std::string>& words) {
  std::vector<std::string> values;
  bool open = false;
  for (const std::string& w : words) {
    if (open) {
      // values.back() exists here because `open` is set only after a push. The words 'hall and
      // lamp' become the single value 'hall lamp'; a string left open takes in the remaining
      // words.
      values.back() += ' ';
      values.back() += w;
      if (expr::HasOddQuotes(w)) open = false;
      continue;
    }
    values.push_back(w);
    // Quotes doubled inside a string ('don''t', 'a '' b') neither open nor close it.
    if (!w.empty() && w[0] == '\'' && expr::HasOddQuotes(w)) open = true;
  }
  return values;
}

std::string Items(const std::vector<std::string>& items) {
  std::string line;
  for (size_t k = 0; k < items.size(); ++k) line += " [" + std::to_string(k) + "]" + items[k];
  return line;
}
}  // namespace

// Runs in stages: sort the words into destination, source, count and operation; load and group a
// list if there is one; resolve both addresses; then dispatch one PUTVAL or EVAL line per element.
// Values pass through those commands, so conversion and type rules are theirs.
std::string CmdDimOp(const Params& p) {
  Cmd c(p, kDimOpHelp);
  std::string dst, src, listSource, op;
  std::vector<std::string> listWords;
  int64_t count = 0;
  int sourceForms = 0;
  bool hasSrc = false, hasList = false, inQuote = false, inList = false, inOp = false, cancelled = false;
  bool listQuote = false;  // inside a quoted string of the inline list
  for (size_t i = 1; i < p.size(); ++i) {
    const std::string& w = p[i];
    // Tested before all else: once OP= was seen, FL=, HELP or SRC= are words of the operation and
    // no longer parameters. This is why OP= has to come last.
    if (inOp) {
      op += w;
      op += ' ';
      continue;
    }
    // A quoted source is put together again from its words, each joined by one blank, until the
    // closing quote arrives.
    if (inQuote) {
      src += ' ';
      src += w;
      if (expr::HasOddQuotes(w)) inQuote = false;
      continue;
    }
    // Keywords and addresses are taken from the upper-cased copy, while literals and list values
    // come from `w`, where case matters.
    std::string up = UpperCase(w);
    if (inList) {
      // Inside a quoted string of the list (grouped as Regroup groups it)
      // "=SRCEND" is data: a copied string may hold that word.
      if (!listQuote && up == "=SRCEND") {
        inList = false;
      } else {
        listWords.push_back(w);
        bool opens = !w.empty() && w[0] == '\'';
        if (expr::HasOddQuotes(w) && (listQuote || opens)) listQuote = !listQuote;
      }
      continue;
    }
    if (StartsWithNoCase(w, "FL=")) {
      std::string_view fl = std::string_view(w).substr(3);
      if (fl.find('?') != std::string_view::npos) return c.help;
      if (fl.find('e') != std::string_view::npos) c.echo = false;
      else if (fl.find('E') != std::string_view::npos) c.echo = true;
      c.letters.append(fl);
    } else if (up == "HELP") {
      c.execute = false;
      c.Say(c.help);
    } else if (up.rfind("DST=", 0) == 0) {
      dst = up.substr(4);
    } else if (up.rfind("D=", 0) == 0) {
      dst = up.substr(2);
    } else if (up.rfind("I=", 0) == 0) {
      if (!ReadCount(w.substr(2), count)) {
        c.Say("...invalid number of items");
        cancelled = true;
      }
    } else if (up.rfind("SRC='", 0) == 0) {
      ++sourceForms;
      hasSrc = true;
      src = w.substr(4);
      inQuote = expr::HasOddQuotes(src);
    } else if (up.rfind("SRC=", 0) == 0) {
      ++sourceForms;
      hasSrc = true;
      src = up.substr(4);
    } else if (up.rfind("SRCSTART=", 0) == 0) {
      ++sourceForms;
      hasList = true;
      inList = true;
      // The first value may be glued to the keyword, as in SRCSTART='a b' =SRCEND. It then needs
      // the same quote test as the words that follow, or the string would count as closed too
      // early.
      if (w.size() > 9) {
        listWords.push_back(w.substr(9));
        listQuote = listWords.back()[0] == '\'' && expr::HasOddQuotes(listWords.back());
      }
    } else if (up.rfind("FILE=", 0) == 0 || up.rfind("RAM=", 0) == 0) {
      // Only the first FILE= or RAM= word is used and counted as a source form; further ones are
      // passed over.
      if (listSource.empty()) {
        ++sourceForms;
        hasList = true;
        listSource = w;
      }
    } else if (up.rfind("OP=", 0) == 0) {
      inOp = true;
      // The added blank matters to ReplaceWord, which looks for words with a blank on both sides.
      // "OP= DST" arrives as an empty rest and a word, giving " DST ", the exact text the print
      // form is compared with below.
      op = UpperCase(w.substr(3));
      op += ' ';
    } else {
      c.BadParam(w);
    }
  }
  // Nothing has been dispatched yet, so a refused line leaves the DIMs unchanged. -1 is the one
  // negative count accepted, and two source forms on one line exclude each other.
  if (!c.execute || cancelled || dst.empty() || count < -1 || count == 0 || sourceForms > 1) return c.result;
  bool printForm = sourceForms == 0;
  // The operation's words after the first keep the case they were typed in
  // ("dimop ... op= dst " is the form SEND's export line uses).
  if (printForm && !EqualsNoCase(op, " DST ")) return c.result;

  // A bare DIM name means its first element.
  if (dst.find('.') == std::string::npos) {
    // BUBU becomes BUBU.0. For an unknown name `dst` stays as typed, and the address parsing below
    // decides.
    if (TdimPtr d = FindDim(dst)) dst += d->kind == dk_zeb ? ".RX.D0.IO" : ".0";
  }

  std::vector<std::string> values;
  if (!listSource.empty()) {
    if (StartsWithNoCase(listSource, "RAM=")) c.Say("...loading list RAM data ...");
    else c.Say("...loading list file " + CurrentDirJoin(std::string_view(listSource).substr(5)) + " ...");
    std::string text = LoadList(listSource, false);
    if (text.empty()) {
      c.Say("...load error.");
      return c.result;
    }
    // Line ends turn into blanks, so a list may be spread over lines in any way; a quoted string
    // that crosses a line end is joined with a blank.
    for (char& ch : text)
      if (ch == '\n' || ch == '\r') ch = ' ';
    std::string compact = CompactSpaces(text);
    if (!compact.empty()) listWords = SplitWords(compact);
    c.Say("...loaded:");
    c.Say(Items(listWords));
  }
  if (hasList) {
    values = Regroup(listWords);
    c.Say("...data sequence:");
    c.Say(Items(values));
  } else if (hasSrc) {
    c.Say("...data sequence:");
    // The pieces are made for the echo only: SRC=A.0 prints as [0]A [1]0. The source itself is
    // parsed from the whole text further down.
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
      size_t dot = src.find('.', from);
      parts.push_back(src.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
      if (dot == std::string::npos) break;
      from = dot + 1;
    }
    c.Say(Items(parts));
  }

  TdimAdrData d = ParseDimAddress(dst);
  if (d.invalid) {
    c.Say("...DIMOP error");
    return c.result;
  }
  // Source: advancing address, fixed address, literal, list or (print) the destination.
  enum { advancing, fixed, literal, list, printing } kind = printing;
  TdimAdrData s;
  std::string srcText = src;
  std::string quoteSuffix;
  if (hasList) {
    kind = list;
  } else if (hasSrc) {
    bool fixedForm = StartsWithNoCase(src, "<F>");
    std::string adr = fixedForm ? src.substr(3) : src;
    // A quoted text is not parsed as an address. `s` then stays as constructed, and the literal
    // branch below depends on that state counting as invalid.
    if (!adr.empty() && adr[0] != '\'') s = ParseDimAddress(adr);
    if (fixedForm && s.invalid) {
      c.Say("...DIMOP error");
      return c.result;
    }
    if (!s.invalid) {
      kind = fixedForm ? fixed : advancing;
      // With >Q a string element arrives in the expression as a quoted literal. Without it the
      // words of the string would be evaluated as numbers, names and operators.
      if (s.dim && s.dim->kind == dk_str) quoteSuffix = ">Q";
      srcText = adr + quoteSuffix;
    } else {
      kind = literal;
    }
  }
  if (count == -1) {
    // This is an upper limit counted from element 0; the breaks in the loop end the run earlier.
    // With 10 elements in the destination, 4 in the source and both starting at 0, count is 10 and
    // the run stops at i = 4.
    count = d.lastIndex + 1;
    if (kind == advancing) count = std::max<int64_t>(count, s.lastIndex + 1);
  }

  bool strDst = d.dim && d.dim->kind == dk_str;
  std::string collected;
  for (int64_t i = 0; i < count; ++i) {
    int64_t de = d.element + i;
    if (de > d.lastIndex) break;
    if (kind == advancing && s.element + i > s.lastIndex) break;
    if (kind == list && i >= static_cast<int64_t>(values.size())) break;
    // The first round uses the address as given, later ones the text built from the element
    // number.
    std::string dstText = i == 0 ? dst : ElementText(d, static_cast<int32_t>(de));
    if (printForm) {
      std::string line = "eval fl=e " + dstText + (strDst ? ">Q" : "");
      std::string v = Dispatch(line);
      if (v == "_ERR_") c.Say("...DIMOP operation error");
      // EVAL returns the bare content of the string, so the quotes are put back to keep values
      // apart in the collected line. A failed element leaves its "_ERR_" in the line and the run
      // goes on.
      collected += strDst ? QuotedText(v) : v;
      collected += ' ';
      continue;
    }
    std::string source;
    switch (kind) {
      case advancing:
        source = i == 0 ? srcText : ElementText(s, static_cast<int32_t>(s.element + i)) + quoteSuffix;
        break;
      case list:
        source = values[static_cast<size_t>(i)];
        break;
      // Fixed addresses and literals give the same text in each round. The print form has already
      // left the round above.
      default:
        source = srcText;
        break;
    }
    std::string operation = ReplaceWord(ReplaceWord(op, "SRC", source), "DST", dstText);
    // COPY is only a readable name for an operation that consists of its source: "COPY SRC "
    // becomes "COPY A.0 ", and what remains is the expression "A.0 " for PUTVAL.
    if (StartsWithNoCase(operation, "COPY ")) operation.erase(0, 5);
    c.Say("...DIMOP: " + dstText + " <- " + operation);
    // A failed element is reported and the next one is still tried; c.result does not change, so
    // the echo is the only sign of it.
    if (Dispatch("putval fl=e " + dstText + " " + operation) == "_ERR_") c.Say("...DIMOP operation error");
  }
  if (printForm) {
    c.Say(" > " + collected);
    return collected;
  }
  return c.result;
}

// Checks the whole run before touching an element, so a refused command changes nothing. Swapping
// the same run a second time restores the values.
std::string CmdDimSwap(const Params& p) {
  Cmd c(p, kDimSwapHelp);
  std::string address;
  int64_t count = 0;
  bool haveCount = false, cancelled = false;
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        if (up.rfind("DIM=", 0) == 0) {
          address = up.substr(4);
        } else if (up.rfind("D=", 0) == 0) {
          address = up.substr(2);
        } else if (up.rfind("I=", 0) == 0) {
          // Unlike in DIMOP, -1 is no shorthand here: a count below 1 cancels the command.
          if (!ReadCount(prm.substr(2), count) || count < 1) {
            c.Say("...invalid number of items");
            cancelled = true;
          }
          haveCount = true;
        } else {
          return false;
        }
        return true;
      }))
    return c.result;
  if (!c.execute || cancelled) return c.result;
  TdimAdrData a = ParseDimAddress(address);
  if (a.invalid || !a.isData || !a.dim) return c.result;
  TdimH& dim = *a.dim;
  if (!haveCount) count = a.lastIndex + 1;
  // For a DIM of 8 elements, DIM=W.2 without I= gives 2 + 8 - 1 = 9, which is beyond index 7, so
  // nothing is swapped. With I=6 the sum is 7 and the run fits.
  if (a.element + count - 1 > a.lastIndex) return c.result;
  auto swapAll = [&](auto* arr) {
    if (!arr) return;
    for (int64_t k = 0; k < count; ++k) {
      // The lock is taken per element, so others can use the DIM during a long run. They see each
      // element either before or after its swap, but may find a run half done. The change is noted
      // once, after the loop.
      std::lock_guard<DataMutex> lock(dim.dataMu);
      auto& x = arr->data[static_cast<size_t>(a.element + k)];
      unsigned char b[sizeof x];
      // The bytes go through a plain array because a reversed float may be no ordinary number; it
      // is never handled as a value here. A 16-bit 0x1234 becomes 0x3412.
      std::memcpy(b, &x, sizeof x);
      std::reverse(b, b + sizeof x);
      std::memcpy(&x, b, sizeof x);
    }
    NoteDimChange(dim);
  };
  switch (dim.kind) {
    case dk_i16: swapAll(AsArray<int16_t>(&dim)); break;
    case dk_u16: swapAll(AsArray<uint16_t>(&dim)); break;
    case dk_i32: swapAll(AsArray<int32_t>(&dim)); break;
    case dk_u32: swapAll(AsArray<uint32_t>(&dim)); break;
    case dk_r32: swapAll(AsArray<float>(&dim)); break;
    case dk_i64: swapAll(AsArray<int64_t>(&dim)); break;
    case dk_u64: swapAll(AsArray<uint64_t>(&dim)); break;
    case dk_r64:
    // Date-times are held as doubles and are swapped like them.
    case dk_dt: swapAll(AsArray<double>(&dim)); break;
    default: break;  // BYTE and STR: nothing to swap
  }
  return c.result;
}
