// OS: runs a program directly (no shell) and stores its output and exit
// codes in string DIM elements.
#include <chrono>
#include <string>
#include <vector>

#include "comm/comm_commands.h"
#include "interp/dispatcher.h"
#include "platform/child_process.h"
#include "platform/clock.h"

namespace {
const std::string kOsHelp = MakeHelp("OS",
    "OS [FL=e|E|v|V|?] [HELP] EXE=program [PAR= p1 p2 ... =PAR] [OUT=address]\n"
    "   [ERR=address] [IN=address] [XCOD=address] [XSTS=address] [WAIT=ms] [ERRCODE=text]\n"
    "Runs an operating-system program directly (no shell) with the given parameters.\n"
    "  EXE=      the program (searched in PATH when the name holds no \"/\")\n"
    "  PAR= ... =PAR  the program parameters, one per word; \"(\" and \")\" may be used\n"
    "            instead; a parameter may hold blanks when its first word begins with\n"
    "            ' and a later word ends with ' (the quotes are removed)\n"
    "  OUT=      string DIM element receiving the standard output (trimmed)\n"
    "  ERR=      string DIM element receiving the standard error (trimmed)\n"
    "  IN=       string DIM element (checked, not used)\n"
    "  XCOD=     string DIM element receiving the exit code\n"
    "  XSTS=     string DIM element receiving the exit status\n"
    "  WAIT=     milliseconds to wait before the program is terminated (default 100,\n"
    "            at most 100000; negative: wait until it ends)\n"
    "  ERRCODE=  text stored in ERR= (or printed) when the program times out\n"
    "Without an address the value is printed. FL=V prints the progress messages.\n"
    "Example: OS FL=V EXE=/bin/echo PAR= 'hello world' =PAR OUT=S.0 WAIT=1000");

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// 64 bits on every platform (long has 32 on 32-bit ARM, where std::stol
// would throw on twelve digits).
bool ParseInt(const std::string& s, long long& v) {
  if (s.empty()) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size() || s.size() > 12) return false;
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9') return false;
  }
  v = std::stoll(s);
  return true;
}

// Program parameters from the words between PAR= and =PAR: a word beginning
// with ' opens a group that the next word ending with ' closes; a lone '
// opens or closes one. False when a group stays open.
bool JoinParameters(const std::vector<std::string>& words, std::vector<std::string>& out) {
  std::string group;
  bool open = false;
  for (const std::string& w : words) {
    if (open) {
      group += ' ';
      group += w;
      if (!w.empty() && w.back() == '\'') {
        out.push_back(group);
        open = false;
      }
      continue;
    }
    bool opens = !w.empty() && w.front() == '\'' && (w.size() == 1 || w.back() != '\'');
    if (opens) {
      group = w;
      open = true;
    } else {
      out.push_back(w);
    }
  }
  if (open) return false;
  for (std::string& prm : out) {
    std::string t = Trim(prm);
    if (!t.empty() && t.front() == '\'') t.front() = ' ';
    if (!t.empty() && t.back() == '\'') t.back() = ' ';
    prm = Trim(t);
  }
  return true;
}

// Stores `value` in a string DIM element; quotes become double quotes so
// the value stays one quoted text. Raw: the program's output is not
// rewritten by substitutions.
void Store(const std::string& address, const std::string& value) {
  std::string v = value;
  for (char& c : v) {
    if (c == '\'') c = '"';
  }
  Dispatch("put fl=e " + address + " '" + v + "'", true, true);
}

// What OS keeps of each output stream of a program: the size of the largest
// text value the program handles. The rest is read and thrown away, so a
// chatty program neither blocks on its pipe nor fills our memory.
constexpr size_t kOsCaptureLimit = size_t(1) << 20;

std::string CutNote(const char* stream, unsigned long long dropped) {
  return std::string("...") + stream + " cut to its first " + std::to_string(kOsCaptureLimit) + " bytes, " +
         std::to_string(dropped) + " more bytes discarded";
}

struct Target {
  const char* key;
  const char* error;
  std::string address;
};
}  // namespace

std::string CmdOs(const Params& p) {
  // The parameter group is taken out first: between PAR= and =PAR every word
  // is a program parameter, even one that looks like FL= or HELP.
  Params outer;
  std::vector<std::string> groupWords;
  bool inGroup = false, sawGroup = false;
  for (size_t i = 0; i < p.size(); ++i) {
    std::string up = UpperCase(p[i]);
    if (i > 0 && !inGroup && (up == "PAR=" || up == "(")) {
      inGroup = true;
      sawGroup = true;
      continue;
    }
    if (inGroup) {
      if (up == "=PAR" || up == ")") {
        inGroup = false;
      } else {
        groupWords.push_back(p[i]);
      }
      continue;
    }
    outer.push_back(p[i]);
  }

  Cmd c(outer, kOsHelp);
  Target targets[] = {
      {"OUT=", "...error: wrong output message address", ""},
      {"ERR=", "...error: wrong error message address", ""},
      {"IN=", "...error: wrong input message address", ""},
      {"XCOD=", "...error: wrong exit code address", ""},
      {"XSTS=", "...error: wrong exit status address", ""},
  };
  std::string program, errCode;
  bool haveErrCode = false, cancel = false;
  long long waitMs = 100;
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        if (StartsWithNoCase(up, "EXE=")) {
          program = prm.substr(4);
          return true;
        }
        for (Target& t : targets) {
          if (StartsWithNoCase(up, t.key)) {
            t.address = up.substr(std::string(t.key).size());
            if (Dispatch("put fl=e " + t.address + " ''", true, true) != "0") {
              c.Say(t.error);
              cancel = true;
            }
            return true;
          }
        }
        if (StartsWithNoCase(up, "WAIT=")) {
          long long v;
          if (!ParseInt(prm.substr(5), v)) {
            c.Say("...error: \"timeout\" must be a valid number");
            cancel = true;
          } else if (v > 100000) {
            cancel = true;
          } else {
            waitMs = v;
          }
          return true;
        }
        if (StartsWithNoCase(up, "ERRCODE=")) {
          errCode = prm.substr(8);
          haveErrCode = true;
          return true;
        }
        return false;
      }))
    return c.result;
  bool verbose = c.Letter('V', 'v', false);
  std::vector<std::string> args;
  bool groupsClosed = JoinParameters(groupWords, args);
  if (!c.execute || cancel || program.empty() || inGroup || !groupsClosed) return c.result;
  (void)sawGroup;

  const std::string& outAdr = targets[0].address;
  const std::string& errAdr = targets[1].address;
  const std::string& codAdr = targets[3].address;
  const std::string& stsAdr = targets[4].address;
  auto sayV = [&](const std::string& s) {
    if (verbose) c.Say(s);
  };
  sayV("...executing command \"" + program + "\"");
  for (size_t i = 0; i < args.size(); ++i) sayV("...par." + std::to_string(i) + ": \"" + args[i] + "\"");

  ChildProcess child;
  child.SetCaptureLimit(kOsCaptureLimit);
  if (!child.Start(program, args)) {
    c.Say("...OS command error");
    return c.result;
  }
  bool timedOut = false;
  if (waitMs < 0) {
    child.Wait(-1);
  } else {
    double started = NowUtc();
    sayV("...command executing...");
    auto t0 = std::chrono::steady_clock::now();
    // Polled in one-millisecond slices; the pipes are drained meanwhile.
    while (!child.Wait(1)) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
      if (spent.count() >= waitMs) break;
    }
    if (!child.Ended()) {
      timedOut = true;
      child.Terminate();
      sayV("...error: command started at " + StampText(started) + " timed out after " + std::to_string(waitMs) +
           " milliseconds");
      if (!child.Ended()) sayV("...!!! command still running !!! ...");
    }
  }
  if (child.Ended()) {
    std::string sts = std::to_string(child.ExitStatus());
    std::string cod = std::to_string(child.ExitCode());
    if (!stsAdr.empty()) {
      Store(stsAdr, sts);
    } else {
      sayV("...exitStatus: " + sts);
    }
    if (!codAdr.empty()) {
      Store(codAdr, cod);
    } else {
      sayV("...exitCode: " + cod);
    }
    // One line per stream that overflowed; the kept part is stored as usual.
    if (child.DiscardedOutput() > 0) c.Say(CutNote("output", child.DiscardedOutput()));
    if (child.DiscardedErrorOutput() > 0) c.Say(CutNote("error output", child.DiscardedErrorOutput()));
    std::string out = Trim(child.Output());
    std::string err = Trim(child.ErrorOutput());
    if (!outAdr.empty()) {
      Store(outAdr, out);
    } else if (!out.empty()) {
      c.Say(out);
    }
    if (!errAdr.empty()) {
      Store(errAdr, err);
    } else if (!err.empty()) {
      c.Say(err);
    }
  }
  if (timedOut && haveErrCode) {
    if (!errAdr.empty()) {
      Store(errAdr, errCode);
    } else {
      c.Say(errCode);
    }
  }
  return c.result;
}
