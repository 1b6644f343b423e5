/*
 * Takes the program from its argument list to its exit. ProgramEntry either hands over to the
 * attach client or goes through arguments, logo, signal handling, raw terminal, working directory,
 * start macro and console socket, and then enters the main loop. The order matters: zolma.ini and
 * console.sock are relative names, so the directory has to be set before them. MainLoop runs on
 * the thread that called ConsoleClaimThread and takes one piece of work per pass until cvf_finish
 * is set.
 */
#include "shell/startup.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <typeinfo>

#include "base/wake_event.h"
#include "dim/dim_echo.h"
#include "interp/dispatcher.h"
#include "interp/exit_commands.h"
#include "interp/flags.h"
#include "interp/macro.h"
#include "interp/output.h"
#include "messaging/mail_link.h"
#include "platform/clock.h"
#include "platform/service_notify.h"
#include "platform/terminal.h"
#include "process/main_proc_state.h"
#include "rku/rku_link.h"
#include "shell/background_display.h"
#include "shell/banner.h"
#include "shell/menu.h"
#include "shell/prompt.h"
#include "messaging/sms_link.h"
#include "shell/remote_console.h"
#include "shell/splash.h"
#include "shell/stop_watchdog.h"
#include "web/web_console.h"
#include "zeb/zeb_dim.h"

std::atomic<int32_t> gLogoSeconds{1};
std::vector<std::string> gArgs;
bool gHelpShown = false;

namespace {
// How long an exit asked by a signal may take before the watchdog ends it.
constexpr int kStopGraceMs = 5000;

const char* StopSignalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// Options of our own that the argument words above do not know (and so
// ignore): --dir=PATH (the installation directory) and --attach[=PATH].
struct ExtraOptions {
  std::string dir;
  bool attach = false;
  std::string attachPath;
};

// Works on the arguments as typed, because ReadCommandLine upper-cases its copy and would spoil a
// path. A repeated option overrides the earlier one, and "--attach=" with nothing after it leaves
// attachPath empty, so the default socket is used.
ExtraOptions ReadExtraOptions(const std::vector<std::string>& args) {
  ExtraOptions o;
  for (const std::string& a : args) {
    if (a.rfind("--dir=", 0) == 0) {
      o.dir = a.substr(6);
    } else if (a == "--attach") {
      o.attach = true;
    } else if (a.rfind("--attach=", 0) == 0) {
      o.attach = true;
      o.attachPath = a.substr(9);
    }
  }
  return o;
}

// The socket of a local program when there is one in the current
// directory, else the one of the installed service.
std::string DefaultAttachPath(const std::string& dir) {
  if (!dir.empty()) return dir + "/console.sock";
  std::error_code ec;
  if (std::filesystem::exists("console.sock", ec)) return "console.sock";
  return "/var/lib/zolma/console.sock";
}

// The executor is healthy while it is not running or its cycles go on.
bool ExecutorHealthy() {
  static uint64_t lastBeat = 0;
  static auto lastChange = std::chrono::steady_clock::now();
  auto now = std::chrono::steady_clock::now();
  uint64_t beat = gProcShared.heartbeat.load(std::memory_order_relaxed);
  // A stopped executor also restarts the clock, so a newly started one gets the full 60 s. If the
  // beat last changed at second 10, the answer is true until second 70 and false from then on. The
  // static state has no lock, since only MainLoop calls this.
  if (beat != lastBeat || !gProcShared.executorAlive.load()) {
    lastBeat = beat;
    lastChange = now;
    return true;
  }
  return now - lastChange < std::chrono::seconds(60);
}

// Accepts a whole decimal number only: "12" and "-3" pass, while "", "12s" and a value too large
// for long fail. strtol never clears errno, so a stale value would make a good number fail.
bool ParseInt(const std::string& s, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtol(s.c_str(), &end, 10);
  return *end == '\0' && errno == 0;
}

// Blocks the calling thread and counts the seconds aloud: DELAY=3 prints 1, 2 and 3, then start-up
// goes on. Zero or a negative number returns at once.
void Wait(long n) {
  if (n <= 0) return;
  OutLine("...waiting " + std::to_string(n) + " seconds...");
  long j = 0;
  do {
    SleepMs(1000);
    ++j;
    OutLine("...zolma... " + std::to_string(j));
  } while (!(j > 180 || j == n));
}

void PrintHelp() {
  OutLine("");
  PrintBanner();
  OutLine(
      "ZOLMA_V3.5 help:\n"
      "  zolma [n] | [DELAY=n] [LOGO=n] [--dir=PATH] | --attach[=PATH] | ? | H | -H | HELP | --HELP\n"
      "  n          a single number: seconds to wait before the DIM connections\n"
      "             and the background process are started\n"
      "  ?, H, -H, HELP, --HELP  show this help and do not start the program\n"
      "  DELAY=nnn  wait nnn seconds before starting (at most 180)\n"
      "  LOGO=nnn   show the start-up logo for nnn seconds, 0 = no logo (at most 180)\n"
      "  --dir=PATH        make PATH the installation directory (current directory,\n"
      "                    zolma.ini, relative files) instead of the program's directory\n"
      "  --attach[=PATH]   do not start: connect this terminal to the console socket\n"
      "                    of a running ZOLMA (default console.sock in the current\n"
      "                    directory, else /var/lib/zolma/console.sock); Ctrl-D ends it\n"
      "  Without arguments the program starts from \"zolma.ini\", looked for in the\n"
      "  program's directory; it is a macro file (see MACRO HELP) run before the\n"
      "  prompt is shown. When the program's file name (without its extension)\n"
      "  ends in \"_e\", zolma.ini runs silently (macro fl=e file=zolma.ini).");
  OutLine("");
}

std::string OwnPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

void Initialise(const std::string& programPath, const std::string& installDir) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  PrintBanner();
  OutLine("");
  std::filesystem::path path(programPath);
  OutLine("Init \"" + path.stem().string() + "\" ...");
  std::error_code ec;
  // A directory from --dir wins over the program's own. If the change fails, the current directory
  // stays as it was and the line is not printed.
  if (!installDir.empty()) {
    std::filesystem::current_path(installDir, ec);
    if (!ec) OutLine("... set current directory \"" + std::filesystem::current_path(ec).string() + "\"");
  } else if (path.has_parent_path()) {
    std::filesystem::current_path(path.parent_path(), ec);
    if (!ec) OutLine("... set current directory \"" + std::filesystem::current_path(ec).string() + "\"");
  }
  OutLine("");
  // Stores the whole flag byte, leaving echo as the one flag on. This and the set-up below come
  // before Dispatch, since the macro's commands run at once and may use any of it.
  gFlags.store(uint8_t(1u << cvf_echo));
  gMacroNestMax.store(5);
  gMacroNest.store(0);
  gPromptMaxLen.store(40);
  gPromptMaxHist.store(20);
  ClearPromptQueue();
  gProcInbox.Clear();
  gProcShow.Clear();
  InitDimStore();
  InitZeb();
  InitRku();
  InstallSmsLinks();
  InstallMailLinks();
  std::string key = ProgramNameKey(programPath);
  OutLine(key);
  // The key is already upper-cased, so a program "/opt/zolma_e" gives "/OPT/ZOLMA_E" and runs
  // silently. The size test keeps the subtraction from wrapping round on a shorter key.
  bool silent = key.size() >= 2 && key.compare(key.size() - 2, 2, "_E") == 0;
  Dispatch(silent ? "macro fl=e file=zolma.ini" : "macro file=zolma.ini");
}

// Between two pieces of work the console keeps its 10 ms pace; with nothing
// to do it sleeps until a key, a remote console or web line, background
// output, a stop request or a finish asked on another thread wakes it. The
// longest sleep bounds how late the service watchdog's ping is sent (its
// period is half the unit's 90 s).
constexpr int kConsolePaceMs = 10;
constexpr int kConsoleIdleMs = 1000;

void MainLoop() {
  bool terminal = ConsoleIsTerminal();
  bool didWork = true;
  while (!HasFlag(cvf_finish)) {
    int waitMs = didWork ? kConsolePaceMs : kConsoleIdleMs;
    // At end of input stdin always counts as readable, so waiting on it would return at once and
    // spin the loop; only the wake event and the timeout are used then.
    if (ConsoleAtEnd()) {
      gConsoleWake.Wait(waitMs);
    } else {
      gConsoleWake.WaitWithFd(STDIN_FILENO, waitMs);
    }
    didWork = false;
    ServiceWatchdogTick(ExecutorHealthy());
    // Taking the request clears it, so it starts one quit. The continue goes back to the finish
    // test before any waiting input is looked at.
    if (int sig = TakeStopRequest()) {
      OutLine(std::string("...stopping on ") + StopSignalName(sig));
      Dispatch("quit fl=e");
      continue;
    }
    // The local keyboard comes first, then an attached client, then the web. This loop shows
    // background output only in a pass where none of them had work; didWork brings that pass
    // within 10 ms instead of a second.
    if (!ConsoleAtEnd() && ConsoleKeyWaiting()) {
      didWork = true;
      LocalOutputScope local;
      if (HasFlag(cvf_menu)) {
        MenuStep();
      } else {
        RunPromptLine();
      }
    } else if (RemoteConsoleRunPending()) {
      didWork = true;
      continue;
    } else if (WebRunPendingLine()) {
      didWork = true;
      continue;
    } else if (!HasFlag(cvf_finish)) {
      ShowBackgroundOutput();
    }
    (void)terminal;
  }
}
}  // namespace

std::string ProgramNameKey(const std::string& fullPath) {
  std::string up = UpperCase(fullPath);
  size_t dot = up.rfind('.');
  if (dot != std::string::npos) up.erase(dot);
  return up;
}

void ReadCommandLine(const std::vector<std::string>& args) {
  gArgs.clear();
  for (const std::string& a : args) gArgs.push_back(UpperCase(a));
  for (const std::string& a : gArgs) {
    if (gArgs.size() == 1 && (a == "?" || a == "H" || a == "-H" || a == "HELP" || a == "--HELP")) {
      PrintHelp();
      gHelpShown = true;
      break;
    }
    long n;
    if (a.rfind("DELAY=", 0) == 0) {
      if (ParseInt(a.substr(6), n)) Wait(n);
    } else if (a.rfind("LOGO=", 0) == 0) {
      if (ParseInt(a.substr(5), n)) {
        // -5 gives 1, 0 stays 0 for no logo, and 500 gives 180. Text that is no number leaves
        // gLogoSeconds unchanged.
        if (n < 0) n = 1;
        if (n > 180) n = 180;
        gLogoSeconds.store(static_cast<int32_t>(n));
      }
    } else if (gArgs.size() == 1) {
      // A bare number is a delay only as the sole argument: in "5 LOGO=0" the 5 is ignored.
      if (ParseInt(a, n)) Wait(n);
    }
  }
}

int ProgramEntry(int argc, char** argv) {
  gLogoSeconds.store(1);
  try {
    ConsoleClaimThread();
    std::vector<std::string> args(argv + 1, argv + argc);
    ExtraOptions extra = ReadExtraOptions(args);
    if (extra.attach) {
      if (!extra.dir.empty()) {
        std::error_code ec;
        std::filesystem::current_path(extra.dir, ec);
      }
      return RunAttachClient(extra.attachPath.empty() ? DefaultAttachPath(extra.dir) : extra.attachPath);
    }
    ReadCommandLine(args);
    if (gHelpShown) return 0;
    if (gLogoSeconds.load() > 0) ShowSplash(gLogoSeconds.load());
    // The handlers go in before raw mode, so a stop signal that arrives in raw mode already has
    // the watchdog to restore the terminal if the exit hangs.
    StartStopWatchdog(kStopGraceMs);
    signal(SIGPIPE, SIG_IGN);
    // Under a file-size limit a write fails with EFBIG and is reported like
    // any other write error instead of killing the program.
    signal(SIGXFSZ, SIG_IGN);
    ConsoleEnterRaw();
    // A confirmation is answered from where the running line came: a web line gets an empty answer
    // at once, an attached client is asked over its socket, and otherwise the local terminal is
    // read.
    SetConfirmReader([] {
      if (WebLineActive()) return std::string();  // nobody at a keyboard answers an API's line
      if (RemoteSessionActive()) return RemoteSessionReadLine(false);
      std::string line;
      ConsoleReadPlainLine(line);
      return line;
    });
    Initialise(OwnPath().empty() ? std::string(argv[0]) : OwnPath(), extra.dir);
    // The console socket exists by the time the prompt shows.
    RemoteConsoleStart("console.sock");
    OutLine("");
    PrintBanner();
    OutLine(PromptStatusLine());
    ServiceNotifyReady();
    MainLoop();
    RemoteConsoleStop();
  } catch (const std::exception& e) {
    // The terminal is restored before the message is printed, and again below. ConsoleRestore
    // therefore has to bear repeated calls, and a call before raw mode was entered.
    ConsoleRestore();
    OutLine("");
    OutLine("Error:");
    OutLine("- zolma");
    OutLine(std::string("- ") + typeid(e).name());
    OutLine(std::string("- ") + e.what());
    OutLine("");
  }
  ConsoleRestore();
  return 0;
}
