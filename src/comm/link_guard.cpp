/*
 * Reads the signing and allow-list options out of a side's parameter list and applies the
 * allow-list to a received line. The signing getters only interpret parameters and keep no state.
 * ReceivedLineAllowed rewrites its copy of the line before comparing, so a line is judged by the
 * command it turns into, not by the word that arrived.
 */
#include "comm/link_guard.h"

#include "comm/link_common.h"
#include "interp/command.h"
#include "interp/dispatcher.h"
#include "interp/substitutions.h"
#include "payload/link_sign.h"

namespace {
constexpr int64_t kDefaultWindowMs = 30000;
}  // namespace

bool SignWanted(const std::vector<std::string>& pars) {
  for (size_t i = 1; i < pars.size(); ++i) {
    if (UpperCase(pars[i]) == "SIGN=Y") return true;
  }
  return false;
}

std::string SignKey(const std::vector<std::string>& pars) { return LastParamValue(pars, "KEY="); }

std::string SignReceiverOfRx(const std::vector<std::string>& pars, const std::string& dimName) {
  std::string v = LastParamValue(pars, "SIGNID=");
  return SignReceiverName(v.empty() ? dimName : v);
}

std::string SignReceiverOfTx(const std::vector<std::string>& pars, const std::string& dimName) {
  std::string v = LastParamValue(pars, "SIGNTO=");
  return SignReceiverName(v.empty() ? dimName : v);
}

int64_t SignWindowMs(const std::vector<std::string>& pars) {
  std::string v = LastParamValue(pars, "SIGNWIN=");
  // "45" gives 45000 ms; "0", "5s" and "90000" fall back to 30000. The five-digit cap also keeps
  // the sum far from overflow.
  if (v.empty() || v.size() > 5) return kDefaultWindowMs;
  int64_t s = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return kDefaultWindowMs;
    s = s * 10 + (c - '0');
  }
  return s >= 1 && s <= 86400 ? s * 1000 : kDefaultWindowMs;
}

bool ReceivedLineAllowed(const std::vector<std::string>& rxPars, std::string_view line, std::string& word) {
  word.clear();
  bool any = false;
  std::vector<std::string> allowed;
  for (size_t i = 1; i < rxPars.size(); ++i) {
    if (!StartsWithNoCase(rxPars[i], "ALLOW=")) continue;
    // Set even for a bare "ALLOW=", which adds no word and, standing alone, refuses every line.
    // Several ALLOW= parameters add up.
    any = true;
    std::string list = UpperCase(rxPars[i].substr(6));
    size_t start = 0;
    for (;;) {
      size_t p = list.find('/', start);
      std::string w = list.substr(start, p == std::string::npos ? std::string::npos : p - start);
      // Skipping empty entries keeps "A//B" from admitting a line whose word is empty.
      if (!w.empty()) allowed.push_back(w);
      if (p == std::string::npos) break;
      start = p + 1;
    }
  }
  if (!any) return true;
  // The rewriting RunQuiet and the dispatcher will apply.
  std::string text = CompactSpaces(line);
  try {
    // NOSUB lines skip the substitutions; the word tested is the one after the prefix.
    if (StartsWithNoCase(text, "NOSUB ")) {
      text = CompactSpaces(text.substr(6));
    } else {
      text = CompactSpaces(ApplySymbols(ApplySubstitutions(text)));
    }
  } catch (...) {
    return false;  // a line the rewriting cannot take does not run either
  }
  word = UpperCase(text.substr(0, text.find(' ')));
  for (const std::string& a : allowed) {
    if (a == word) return true;
  }
  return false;
}
