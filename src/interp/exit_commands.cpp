/*
 * Implements the exit, clear-screen and heap-report commands. CmdExit asks for confirmation and
 * runs ShutDown, which stops work in stages, largely by sending ordinary command lines through
 * Dispatch, then returns "1" for Dispatch to set the finish flag. Three hooks, installed through
 * the setters and guarded by one mutex, supply the confirmation input, the idle test and the final
 * release; each may be left empty. The heap commands only read allocator and system counters and
 * print them under the echo rule.
 */
#include "interp/exit_commands.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "comm/processes.h"
#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "interp/output.h"
#include "persist/persist.h"
#include "platform/service_notify.h"
#include "platform/terminal.h"
#include "process/main_proc_state.h"
#include "web/web_server.h"

namespace {
std::mutex gHooksMu;  // guards the three hooks below
std::function<std::string()> gConfirmReader;
std::function<bool()> gDimsIdle;
std::function<void()> gReleaseRegistry;

const std::string kExitHelp = MakeHelp("FINISH/END/QUIT/EXIT",
    "FINISH | END | QUIT | EXIT [FL=e|E|?] [HELP]\n"
    "Ends the program after confirmation (Y/N): stops the background process,\n"
    "stops and disconnects the RX/TX processes of every DIM and deletes all DIMs.\n"
    "With FL=e the program ends after one second without asking.\n"
    "Example: QUIT   (then answer Y)");
const std::string kClrsHelp = MakeHelp("CLRS", "CLRS [FL=e|E|?] [HELP]\nClears the screen.\nExample: CLRS");
const std::string kHeapHelp = MakeHelp("HEAPSTS",
    "HEAPSTS [FL=e|E|?] [HELP]\nShows the general heap counters of the program.\nExample: HEAPSTS");
const std::string kMgrHeapHelp = MakeHelp("MGRHEAPSTS",
    "MGRHEAPSTS [FL=e|E|?] [HELP]\nShows the counters of the program's memory manager.\nExample: MGRHEAPSTS");

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The hook is copied under the lock and called after it is released, because waiting for the
// operator may take long and the setters need the same mutex. End of input gives an empty reply,
// which CmdExit takes as a no.
std::string ReadConfirm() {
  std::function<std::string()> reader;
  {
    std::lock_guard<std::mutex> lock(gHooksMu);
    reader = gConfirmReader;
  }
  if (reader) return reader();
  std::string line;
  if (!std::getline(std::cin, line)) return "";
  return line;
}

const char* StateName(int32_t s) {
  static const char* const kNames[] = {"END", "RESET", "RUN", "PAUSE", "STOP", "ERROR"};
  return (s >= 0 && s <= 5) ? kNames[s] : "?";
}

// The order matters: stop web requests, then the executor, then the DIM processes, wait until
// those are idle, save, and only then disconnect and delete the DIMs. It must not run on a thread
// it waits for, or that wait would never end.
void ShutDown(bool echo) {
  // Taken first so that the count reported below covers only messages dropped during this
  // shutdown: 3 before and 10 after gives 7.
  long long discardedBefore = gTxMessagesDiscarded.load();
  WebShutdown();  // no request reaches DIMs or the console any more
  SleepMs(1000);
  if (gProcShared.executorAlive.load(std::memory_order_acquire)) {
    if (echo) OutLine("...stopping main background process");
    Dispatch("proc end");
    // Polls every 5 ms until executorAlive reads false; none of the DIM steps below starts before
    // that.
    while (gProcShared.executorAlive.load(std::memory_order_acquire)) {
      int32_t st = gProcShared.state.load();
      if (st == pc_error && echo) OutLine(std::string("...status: ") + StateName(st));
      SleepMs(5);
    }
    if (echo) {
      OutLine("... main background process stopped.");
      OutLine("");
    }
  }
  if (echo) {
    OutLine("... stopping DIMs RX/TX process");
    Dispatch("com fl=E dim=_ALL_ off");
    OutLine("");
  } else {
    Dispatch("com fl=e dim=_ALL_ off");
  }
  // Copied so that both hooks run without gHooksMu held; an empty idle check means no waiting.
  std::function<bool()> idle;
  std::function<void()> release;
  {
    std::lock_guard<std::mutex> lock(gHooksMu);
    idle = gDimsIdle;
    release = gReleaseRegistry;
  }
  while (idle && !idle()) SleepMs(5);
  PersistShutdown();  // last save of persistent DIMs while they still exist
  // Queued messages do not outlive the program; the operator hears how many went.
  long long discarded = gTxMessagesDiscarded.load() - discardedBefore;
  if (discarded > 0) OutLine("... " + std::to_string(discarded) + " queued TX messages discarded");
  if (echo) {
    OutLine("... disconnecting DIMs RX/TX process");
    Dispatch("com fl=E dim=_ALL_ disc");
    OutLine("");
    OutLine("... releasing DIMs memory");
    Dispatch("delalldim fl=E");
    OutLine("");
  } else {
    Dispatch("com fl=e dim=_ALL_ disc");
    Dispatch("delalldim fl=e");
  }
  if (release) release();
}
}  // namespace

void SetConfirmReader(std::function<std::string()> reader) {
  std::lock_guard<std::mutex> lock(gHooksMu);
  gConfirmReader = std::move(reader);
}

void SetDimProcessesIdleCheck(std::function<bool()> check) {
  std::lock_guard<std::mutex> lock(gHooksMu);
  gDimsIdle = std::move(check);
}

void SetReleaseRegistry(std::function<void()> release) {
  std::lock_guard<std::mutex> lock(gHooksMu);
  gReleaseRegistry = std::move(release);
}

std::string CmdExit(const Params& p) {
  Cmd c(p, kExitHelp);
  if (!c.Parse(nullptr)) return c.result;
  // A fixed "0" rather than c.result: a refused parameter leaves "1" there, as in "QUIT FOO HELP",
  // and Dispatch would take that as a finished exit.
  if (!c.execute) return "0";
  // Only the operator ends the program. A line that reached the executor or
  // a DIM process (received, or nested in a macro, a substitution or an IF)
  // would wait for its own thread to stop, or take the operator's next
  // typed line as its answer.
  if (!OnConsoleThread()) return "0";
  bool echo = c.Echo();
  std::string answer = "0";
  std::string reply;
  // Echo may be off through FL=e or through cvf_echo; either way the question is skipped and a Y
  // assumed after one second.
  if (echo) {
    OutText("Exit ? (Y/N) ");
    reply = ReadConfirm();
  } else {
    SleepMs(1000);
    reply = "Y";
  }
  // Only a lone Y, in either case, goes on; "yes", "n" and an empty reply return "0".
  if (UpperCase(CompactSpaces(reply)) != "Y") return "0";
  ServiceNotifyStopping();
  ShutDown(echo);
  if (echo) {
    OutLine("ZOLMA session end.");
    OutLine("");
  }
  return "1";
}

std::string CmdClrs(const Params& p) {
  Cmd c(p, kClrsHelp);
  if (!c.Parse(nullptr)) return c.result;
  // Sent with OutText rather than Say, which would show the escape bytes as visible characters;
  // the sequence clears the screen and homes the cursor, whatever the local echo setting.
  if (c.execute) OutText("\x1b[2J\x1b[H");
  return "0";
}

std::string CmdMgrHeapSts(const Params& p) {
  Cmd c(p, kMgrHeapHelp);
  if (!c.Parse(nullptr)) return c.result;
  if (!c.execute) return c.result;
  // glibc's allocator is the program's memory manager: its arena figures
  // fill the report; it sets no maximum, so that counter reads 0.
  struct mallinfo2 mi = mallinfo2();
  // arena leaves out blocks that malloc got by mmap, so hblkhd is added to both totals: arena
  // 1000, hblkhd 500 and uordblks 700 give a heap of 1500 with 1200 in use.
  unsigned long long arena = mi.arena + mi.hblkhd;
  unsigned long long used = mi.uordblks + mi.hblkhd;
  c.Say("");
  c.Say("---------------");
  c.Say("MGR HEAP STATUS");
  c.Say("---------------");
  c.Say("0: Maximum allowed size for the heap, in bytes");
  c.Say(std::to_string(mi.usmblks) + ": Maximum used size for the heap, in bytes");
  c.Say(std::to_string(arena) + ": Current heap size, in bytes");
  c.Say(std::to_string(used) + ": Currently used heap size, in bytes");
  c.Say(std::to_string(mi.fordblks) + ": Currently free memory on heap, in bytes");
  c.Say("");
  return c.result;
}

std::string CmdHeapSts(const Params& p) {
  Cmd c(p, kHeapHelp);
  if (!c.Parse(nullptr)) return c.result;
  if (!c.execute) return c.result;
  struct mallinfo2 mi = mallinfo2();
  unsigned long long addressable = static_cast<unsigned long long>(sysconf(_SC_PHYS_PAGES)) *
                                   static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
  unsigned long long committed = mi.arena + mi.hblkhd;
  unsigned long long allocated = mi.uordblks + mi.hblkhd;
  unsigned long long avail = static_cast<unsigned long long>(sysconf(_SC_AVPHYS_PAGES)) *
                             static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
  c.Say("");
  c.Say("-----------");
  c.Say("HEAP STATUS");
  c.Say("-----------");
  c.Say(std::to_string(addressable) + ": Total amount of available addressable memory");
  // The test guards the unsigned subtraction, which would wrap to a huge number if committed
  // exceeded addressable.
  c.Say(std::to_string(addressable > committed ? addressable - committed : 0) + ": Total amount of uncommitted memory");
  c.Say(std::to_string(committed) + ": Total amount of committed memory");
  c.Say(std::to_string(allocated) + ": Total amount of allocated memory");
  c.Say(std::to_string(mi.fordblks) + ": Total amount of free memory");
  c.Say(std::to_string(mi.fsmblks) + ": Total amount of free small memory blocks");
  // fordblks includes the fastbin bytes of fsmblks, so 100 free with 30 small leaves 70 large.
  c.Say(std::to_string(mi.fordblks > mi.fsmblks ? mi.fordblks - mi.fsmblks : 0) + ": Total amount of free large memory blocks");
  c.Say(std::to_string(avail) + ": Total amount of free process memory");
  c.Say(std::to_string(mi.keepcost) + ": Total bytes of overhead by memory manager");
  c.Say("0: Last error code");
  c.Say("");
  return c.result;
}
