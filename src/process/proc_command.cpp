/*
 * Carries out PROC, which loads, steers and inspects the background process. Words such as RUN,
 * PTR= and MS= act while they are parsed, by storing into atomics the executor reads, so their
 * order matters; EN= lists and the source are only collected. After parsing, the executor is
 * woken, the EN= lists are applied, a source is listed or installed by Load, and the executor is
 * started if the command word is RUN. A load from the console ends the running executor before the
 * program is swapped, while one made inside an executor cycle is left pending.
 */
#include "process/proc_command.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include "interp/dispatcher.h"
#include "interp/lists.h"
#include "platform/clock.h"
#include "process/executor.h"
#include "process/main_proc.h"
#include "process/proc_program.h"

namespace {
const std::string kProcHelp = MakeHelp("PROC",
    "PROC [FILE=path|RAM=base64] [LIST] [MSG=text] [PTR=n] [END|RESET|RUN|PAUSE|STOP]\n"
    "     [UTCTIME|LOCALTIME] [MS=n] [EN=+ALL|-ALL|+n,-n,...] [INFO]\n"
    "     [FL=e|E|p|P|s|S|v|V|l|?] [HELP]\n"
    "Loads the process program (for example \"zolma.cvp\") and controls the background\n"
    "process that runs it. Every entry line of the file is one process line:\n"
    "  condition;condition;...;command|command|...\n"
    "long lines continue on the next line with \" >\" at the end. A condition is\n"
    "\"1\" (always), \"CMP\" followed by a comparison, \"FOR\" followed by a duration\n"
    "(the other conditions must have held that long), \"EVERY\" followed by a duration\n"
    "(the commands run at most once per period) or, as the first field, \"ID=\" and a\n"
    "name. Durations are parts joined by \".\": number and unit D, H, M, S or MS\n"
    "(1S.500MS). More conditions (all local time, UTC under UTCTIME):\n"
    "  CHG x, RISE x, FALL x   once when the value of x (a DIM address, symbol or\n"
    "      expression, as CMP takes them) changes, goes from 0 or empty to non-zero,\n"
    "      or from non-zero to 0; the first look and a value back after a DIM was\n"
    "      deleted only record it\n"
    "  AT hh:mm[:ss]      once a day when that time is reached (a time jumped over\n"
    "      fires once, an hour lived twice does not fire twice)\n"
    "  SUNRISE[+-dur], SUNSET[+-dur]   once a day, at the sun's time (LOCATION)\n"
    "  DAYS=MO,TU,...     on these weekdays only; ranges MO-FR, SA-SU\n"
    "  TIME from-to       while inside the window, hh:mm or SUNRISE/SUNSET[+-dur]\n"
    "      at either end; 22:00-06:00 runs past midnight\n"
    "All conditions of a line must hold; PLT shows the state of each.\n"
    "Lines with any other condition are dropped; commands never print.\n"
    "FILE=/RAM= load the program (only the first source counts); with LIST the lines\n"
    "are shown and not installed. Loading stops a running process, installs the\n"
    "program and restores the previous command.\n"
    "RUN starts the process (and the background thread), PAUSE holds it, STOP lets\n"
    "it finish the pass, RESET clears pointer, switches and messages, END stops the\n"
    "thread. PTR=n sets the next line, MS=n (0..1000) the sleep per cycle in ms,\n"
    "UTCTIME/LOCALTIME the clock of all timings, MSG= the incoming message.\n"
    "EN=+ALL, EN=-ALL or a list like EN=+2,-3 enables or disables lines.\n"
    "FL=P/p stop at the end of the program on/off, FL=S/s single step on/off,\n"
    "FL=V/v verbose reports on/off (v also empties the outgoing message),\n"
    "FL=l makes INFO list the lines. INFO prints the status of the process.\n"
    "Passes: after each pause of MS= the process makes a pass over its lines, in\n"
    "order. A pass evaluates a line when something it reads may have changed: a\n"
    "DIM its CMP conditions read, a DIM made or deleted, a table loaded, the line\n"
    "enabled or disabled; when its conditions held and FOR and EVERY now let its\n"
    "commands run (a CMP that holds runs them at every pass); and always for lines\n"
    "with \"1\", CHG, RISE, FALL, AT, SUNRISE, SUNSET, DAYS= or TIME, a function\n"
    "(clock, random) or anything a CMP cannot compile. The other lines keep their\n"
    "state as if evaluated. A DIM changed by a received, queued or typed command is\n"
    "answered at once: the lines that read it are evaluated right away, in order\n"
    "(an early pass), and the next regular pass leaves them out unless it changed\n"
    "again; \"1\" lines, FOR and EVERY keep to the regular passes. While no line\n"
    "needs a pass the process sleeps until a change, the next FOR/EVERY time or a\n"
    "second. Verbose, single step, stop at the end and a moved pointer evaluate\n"
    "every line, as does the environment variable ZOLMA_PROC_PERIODIC=1.\n"
    "PROCTEST (PLT) shows why a line fires or not, REPORT the values it uses.\n"
    "Example: a file zolma.cvp with the lines\n"
    "  \\\\\\1; zebupdate dim=bus\n"
    "  \\\\\\ID=key; CMP = BUS.UP.A1.K1 , 1; send bus set b1 o1\n"
    "  \\\\\\CMP > T.0 , 30; FOR 10S; EVERY 1H; send mail too warm\n"
    "is started with PROC FILE=zolma.cvp RUN and checked with PLT Ikey.\n"
    "A button that toggles a lamp once per press, and lights on at sunset until\n"
    "23:00 on weekdays (after LOCATION LAT=52.52 LON=13.405):\n"
    "  \\\\\\RISE BTN.0; put LAMP.0 1 - LAMP.0\n"
    "  \\\\\\SUNSET; DAYS=MO-FR; put LIGHT.0 1\n"
    "  \\\\\\AT 23:00; DAYS=MO-FR; put LIGHT.0 0");

// Accepts a decimal number with nothing after it: "12" gives 12, "12x" fails because end stops at
// the x. errno is cleared first, since strtoll sets it on overflow but does not reset it on
// success. v may be overwritten even on failure, so it counts only after true.
bool ReadInt(const std::string& s, long long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtoll(s.c_str(), &end, 10);
  return end && *end == '\0' && errno == 0;
}

// Reads through 64 bits so that a number too large is refused instead of cut: 3000000000 fits a
// long long but exceeds INT32_MAX, 2147483647. On failure v keeps its value.
bool ReadInt32(const std::string& s, int32_t& v) {
  long long w;
  if (!ReadInt(s, w) || w < INT32_MIN || w > INT32_MAX) return false;
  v = static_cast<int32_t>(w);
  return true;
}

const char* TrueFalse(bool b) { return b ? "TRUE" : "FALSE"; }

// Called in the middle of parsing, so it shows what the words before INFO have set, not those
// after it: PROC INFO RUN prints the command from before RUN. The values are read one by one while
// the executor may change them, so they need not belong to the same moment.
void PrintInfo(const Cmd& c, bool listLines) {
  c.Say("Last command: " + std::string(ProcCodeName(gProcShared.command.load())));
  c.Say("Last status: " + std::string(ProcCodeName(gProcShared.state.load())));
  c.Say("Last incoming message: " + gMainProc.MsgIn());
  c.Say("Last outgoing message: " + gMainProc.MsgOut());
  c.Say("Sleep for " + std::to_string(gMainProc.sleepMs.load()) + " msec.");
  // Holding this reference keeps the lines valid while they are printed, even if another program
  // is installed meanwhile.
  std::shared_ptr<TprocProgram> prog = gMainProc.Program();
  size_t count = prog ? prog->lines.size() : 0;
  int32_t ptr = gMainProc.pointer.load();
  // PTR= stores any 32-bit number, so the pointer can lie outside the program; then there is no
  // next item to print.
  if (ptr >= 0 && static_cast<size_t>(ptr) < count) {
    c.Say("Next process item: [" + std::to_string(ptr) + "] " + prog->lines[static_cast<size_t>(ptr)]);
  }
  c.Say(std::string("Stop requested: ") + TrueFalse(gMainProc.stopAtEnd.load()));
  c.Say(std::string("Execute by step: ") + TrueFalse(gMainProc.singleStep.load()));
  c.Say(std::string("Verbose: ") + TrueFalse(gMainProc.verbose.load()));
  c.Say(std::string("UTC time: ") + TrueFalse(gProcShared.utcTime.load()));
  if (!listLines || count == 0) return;
  bool running = gProcShared.executorAlive.load(std::memory_order_acquire);
  c.Say("Process lines list: " + std::to_string(count));
  c.Say("Proc. line 0: " + prog->lines[0]);
  for (size_t n = 1; n < count; ++n) {
    std::string marker = running ? (prog->program[n].enabled.load() ? "[ ON]" : "[OFF]") : "";
    c.Say(marker + " Proc. line " + std::to_string(n) + ": " + prog->lines[n]);
  }
}

// Switches lines of the installed program on or off, and does nothing unless the executor is
// alive. Items are taken from left to right, so for +2,-2 the last one wins; a wrong item is
// reported and the rest still apply.
void EnableLines(const Cmd& c, const std::string& list) {
  if (!gProcShared.executorAlive.load(std::memory_order_acquire)) return;
  std::shared_ptr<TprocProgram> prog = gMainProc.Program();
  if (!prog || prog->lines.size() != prog->program.size()) return;
  size_t count = prog->lines.size();
  std::string up = UpperCase(list);
  if (up == "+ALL" || up == "-ALL") {
    bool on = up[0] == '+';
    // enabled stands alone, so a plain atomic store is enough. StatusWrite is no choice here: it
    // advances its sequence with a separate load and store, which works for a single writer thread
    // only.
    for (TprocLine& l : prog->program) l.enabled.store(on);
    c.Say(on ? "...all process lines enabled" : "...all process lines disabled");
    return;
  }
  size_t start = 0;
  for (;;) {
    // For "+2,-3" the comma is found at 2, giving "+2", and start becomes 3; the next search finds
    // none, so "-3" is the last item. Items without a sign or a number, such as an empty one
    // between two commas, are passed over.
    size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.size() >= 2 && (item[0] == '+' || item[0] == '-')) {
      long long n;
      if (!ReadInt(item.substr(1), n)) {
        c.Say("...wrong process line index \"" + item + "\"");
      } else if (n < 1 || static_cast<unsigned long long>(n) >= count) {
        c.Say("...process line index out of range [1.." + std::to_string(count == 0 ? 0 : count - 1) + "]");
      } else {
        bool on = item[0] == '+';
        prog->program[static_cast<size_t>(n)].enabled.store(on);
        c.Say("...process line " + std::to_string(n) + (on ? " enabled" : " disabled"));
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// Loads the source, shows or installs it. Installing from the console
// stops the executor first; a PROC run by the executor itself (from a
// process line or a handed-over command) cannot wait for its own thread,
// so the program is handed to the executor, which installs it at the end
// of the current cycle.
void Load(const Cmd& c, const std::string& source, bool listOnly) {
  if (StartsWithNoCase(source, "RAM=")) {
    c.Say("...loading process RAM data ...");
  } else {
    // CmdProc lets only RAM= and FILE= through as a source, so here the five characters dropped
    // are "FILE=".
    c.Say("...loading process file " + CurrentDirJoin(source.substr(5)) + " ...");
  }
  std::string text = LoadList(source, true);
  if (text.empty()) {
    // Nothing has been stopped or replaced yet, so a failed load leaves the current program
    // running.
    c.Say("...load error.");
    return;
  }
  c.Say("...loaded.");
  std::vector<std::string> lines = SplitLineBreaks(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::vector<std::string> kept = RewriteProcessLines(lines);
  // LIST shows the same texts BuildProgram would receive, under the same indexes, and returns
  // before the executor is touched.
  if (listOnly) {
    for (size_t i = 0; i < kept.size(); ++i) c.Say("Proc. line " + std::to_string(i) + ": " + kept[i]);
    c.Say("");
    return;
  }
  if (InExecutorCycle()) {
    // There is one pending slot: a second load in the same cycle replaces the first. The command
    // word is left alone on this path.
    gMainProc.SetPendingProgram(BuildProgram(kept, ProcNow()));
    c.Say("...process program queued: installed at the end of the current cycle.");
    return;
  }
  // In PROC FILE=zolma.cvp RUN the parser has already stored RUN, so 2 is remembered here, END (0)
  // is stored to stop the old executor, and 2 comes back after the swap.
  int32_t remembered = gProcShared.command.load();
  bool wasRunning = gProcShared.executorAlive.load(std::memory_order_acquire);
  gProcShared.command.store(pc_end);
  // Signalled after END is stored, so that an executor waiting between passes wakes up to find the
  // new command.
  gExecutorWake.Signal();
  c.Say("...process ending...");
  // The program must not be swapped before the flag is false. There is no time limit, so a long
  // command in a process line holds up the load until it returns.
  while (gProcShared.executorAlive.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A second for an executor that just ended to let go of what it held;
  // with none running there is nothing to wait for.
  if (wasRunning) SleepMs(1000);
  c.Say("...process ended. Copying commands...");
  gMainProc.SetProgram(BuildProgram(kept, ProcNow()));
  // This only restores the word; the thread has ended, and CmdProc starts it again when the word
  // is RUN.
  gProcShared.command.store(remembered);
  c.Say("...process resumed.");
}
}  // namespace

std::string CmdProc(const Params& p) {
  Cmd c(p, kProcHelp);
  bool listOnly = false;
  bool enabling = false;
  std::string source;
  std::vector<std::string> enableLists;
  std::string lastFl;
  size_t flDone = 1;
  // FL= words are taken by the skeleton; their p/s/v letters act in
  // parameter order, before the parameter that follows them.
  auto applyFlagsBefore = [&](size_t end) {
    // flDone is kept between calls, so each FL= word acts once although this runs before every
    // other parameter. The scan starts at p[1].
    for (; flDone < end && flDone < p.size(); ++flDone) {
      const std::string& w = p[flDone];
      if (!StartsWithNoCase(w, "FL=")) continue;
      std::string fl = w.substr(3);
      // Only the latest FL= word is remembered for INFO: after FL=l FL=V, INFO does not list the
      // lines.
      lastFl = fl;
      if (fl.find('?') != std::string::npos) continue;
      // The small letter is tested first, so off wins when a word holds both, as in FL=pP. The s
      // and v pairs follow the same rule.
      if (fl.find('p') != std::string::npos) {
        gMainProc.stopAtEnd.store(false);
      } else if (fl.find('P') != std::string::npos) {
        gMainProc.stopAtEnd.store(true);
      }
      if (fl.find('s') != std::string::npos) {
        gMainProc.singleStep.store(false);
      } else if (fl.find('S') != std::string::npos) {
        gMainProc.singleStep.store(true);
      }
      if (fl.find('v') != std::string::npos) {
        gMainProc.verbose.store(false);
        gMainProc.ClearMsgOut();
      } else if (fl.find('V') != std::string::npos) {
        gMainProc.verbose.store(true);
      }
    }
  };
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        applyFlagsBefore(c.current);
        if (up == "LIST") {
          listOnly = true;
        } else if (StartsWithNoCase(up, "FILE=") || StartsWithNoCase(up, "RAM=")) {
          // Kept from prm, not from the upper-case form, because base64 data and file names can
          // depend on case.
          if (source.empty()) source = prm;
        } else if (up.rfind("MSG=", 0) == 0) {
          gMainProc.SetMsgIn(prm.substr(4));
        } else if (up.rfind("PTR=", 0) == 0) {
          int32_t v;
          if (ReadInt32(prm.substr(4), v)) {
            // Not checked against the program, which may be replaced later in this same command.
            // NormalisePointer turns a value outside the program into 0 when the lines are run.
            gMainProc.pointer.store(v);
          } else {
            c.Say("Wrong process line pointer.");
          }
        } else if (up == "END" || up == "RESET" || up == "RUN" || up == "PAUSE" || up == "STOP") {
          static const char* const kWords[] = {"END", "RESET", "RUN", "PAUSE", "STOP"};
          for (int32_t i = 0; i < 5; ++i) {
            // The position in kWords is the TprocCode value, so PAUSE stores 3; the order of the
            // words must match the enum. ERROR is left out and cannot be requested. Of several
            // such words the last one stays.
            if (up == kWords[i]) gProcShared.command.store(i);
          }
        } else if (up == "UTCTIME") {
          gProcShared.utcTime.store(true);
        } else if (up == "LOCALTIME") {
          gProcShared.utcTime.store(false);
        } else if (up.rfind("MS=", 0) == 0) {
          long long v;
          if (!ReadInt(prm.substr(3), v)) {
            c.Say("Wrong process sleep time. Must be between 1 and 1000 milliseconds.");
          } else if (v >= 0 && v <= 1000) {
            gMainProc.sleepMs.store(static_cast<int32_t>(v));
          }
        } else if (up.rfind("EN=", 0) == 0) {
          enabling = true;
          // Applied only after parsing, so a refused parameter further on leaves the lines as they
          // were.
          enableLists.push_back(prm.substr(3));
        } else if (up == "INFO") {
          PrintInfo(c, lastFl.find('l') != std::string::npos);
        } else {
          return false;
        }
        return true;
      }))
    return c.result;
  // Picks up FL= words that no other parameter follows, as in PROC RUN FL=V, where the callback
  // last ran for RUN.
  applyFlagsBefore(p.size());
  // A waiting executor looks at once at what this command changed (the
  // command word, the modes, the pointer, enabled lines).
  gExecutorWake.Signal();
  // HELP and a refused parameter skip the action, line enabling included.
  if (!c.execute || c.result == "1") return c.result;
  for (const std::string& list : enableLists) EnableLines(c, list);
  // Lines enabled from elsewhere are looked at now; the executor's own PROC
  // EN= is seen by its next pass.
  if (!enableLists.empty() && !InExecutorCycle()) gExecutorWake.Signal();
  // With EN= the command ends here: a source is not loaded, and RUN has stored its word without
  // starting a thread.
  if (enabling) return c.result;
  try {
    if (!source.empty()) {
      // Once a source is given the result is empty, whether Load lists, installs, queues or fails;
      // its messages tell which.
      c.result.clear();
      Load(c, source, listOnly);
    }
    // Reached by any PROC while the word is RUN, for example PROC MS=50, so StartExecutor is also
    // called with the executor already alive. LIST never starts it.
    if (!listOnly && gProcShared.command.load() == pc_run) StartExecutor();
  } catch (const std::exception& e) {
    c.Say(std::string("...PROC error: ") + e.what());
  }
  return c.result;
}
