#include "shell/startup.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <typeinfo>

#include "dim/dim_echo.h"
#include "interp/dispatcher.h"
#include "interp/exit_commands.h"
#include "interp/flags.h"
#include "interp/macro.h"
#include "interp/output.h"
#include "messaging/mail_link.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include "process/main_proc_state.h"
#include "rku/rku_link.h"
#include "shell/background_display.h"
#include "shell/banner.h"
#include "shell/menu.h"
#include "shell/prompt.h"
#include "messaging/sms_link.h"
#include "shell/splash.h"
#include "shell/stop_watchdog.h"
#include "zeb/zeb_dim.h"

std::atomic<int32_t> gLogoSeconds{1};
std::vector<std::string> gArgs;
bool gHelpShown = false;

namespace {
// How long an exit asked by a signal may take before the watchdog ends it.
constexpr int kStopGraceMs = 5000;

bool ParseInt(const std::string& s, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtol(s.c_str(), &end, 10);
  return *end == '\0' && errno == 0;
}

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
      "  zolma [n] | [DELAY=n] [LOGO=n] | ? | H | -H | HELP | --HELP\n"
      "  n          a single number: seconds to wait before the DIM connections\n"
      "             and the background process are started\n"
      "  ?, H, -H, HELP, --HELP  show this help and do not start the program\n"
      "  DELAY=nnn  wait nnn seconds before starting (at most 180)\n"
      "  LOGO=nnn   show the start-up logo for nnn seconds, 0 = no logo (at most 180)\n"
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

void Initialise(const std::string& programPath) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  PrintBanner();
  OutLine("");
  std::filesystem::path path(programPath);
  OutLine("Init \"" + path.stem().string() + "\" ...");
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::current_path(path.parent_path(), ec);
    if (!ec) OutLine("... set current directory \"" + std::filesystem::current_path(ec).string() + "\"");
  }
  OutLine("");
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
  bool silent = key.size() >= 2 && key.compare(key.size() - 2, 2, "_E") == 0;
  Dispatch(silent ? "macro fl=e file=zolma.ini" : "macro file=zolma.ini");
}

void MainLoop() {
  bool terminal = ConsoleIsTerminal();
  while (!HasFlag(cvf_finish)) {
    SleepMs(10);
    if (TakeStopRequest()) {
      Dispatch("quit fl=e");
      continue;
    }
    if (!ConsoleAtEnd() && ConsoleKeyWaiting()) {
      if (HasFlag(cvf_menu)) {
        MenuStep();
      } else {
        RunPromptLine();
      }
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
        if (n < 0) n = 1;
        if (n > 180) n = 180;
        gLogoSeconds.store(static_cast<int32_t>(n));
      }
    } else if (gArgs.size() == 1) {
      if (ParseInt(a, n)) Wait(n);
    }
  }
}

int ProgramEntry(int argc, char** argv) {
  gLogoSeconds.store(1);
  try {
    ConsoleClaimThread();
    std::vector<std::string> args(argv + 1, argv + argc);
    ReadCommandLine(args);
    if (gHelpShown) return 0;
    if (gLogoSeconds.load() > 0) ShowSplash(gLogoSeconds.load());
    StartStopWatchdog(kStopGraceMs);
    signal(SIGPIPE, SIG_IGN);
    // Under a file-size limit a write fails with EFBIG and is reported like
    // any other write error instead of killing the program.
    signal(SIGXFSZ, SIG_IGN);
    ConsoleEnterRaw();
    SetConfirmReader([] {
      std::string line;
      ConsoleReadPlainLine(line);
      return line;
    });
    Initialise(OwnPath().empty() ? std::string(argv[0]) : OwnPath());
    OutLine("");
    PrintBanner();
    OutLine(PromptStatusLine());
    MainLoop();
  } catch (const std::exception& e) {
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
