// The console side of the DIMs' reply-echo queues: the main loop prints what
// the RX and TX processes handed over. Console thread only.
#pragma once
#include <functional>
#include <string>
#include <thread>

// The console thread, recorded by InitDimStore before any other thread
// starts; read-only afterwards. Lists that only the console thread may touch
// (the prompt queue) are emptied by EMPTYQ only when it runs there.
extern std::thread::id gDimConsoleThread;

// Prints every DIM's ready reply-echo lines as " RX> " + line.
void ShowDimEchoes();

// The ZEB code registers its symbolic display here: given a DIM name and one
// received line, the decoded text (empty when it cannot decode it). Without
// a hook nothing extra is printed.
using ZebSymbolHook = std::function<std::string(const std::string& dimName, const std::string& line)>;
void SetZebSymbolHook(ZebSymbolHook hook);

// Registers the DIM store with the shell: the exit hooks (processes idle,
// registry release) and the reply-echo display. Called at start-up.
void InitDimStore();
