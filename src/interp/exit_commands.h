// END/QUIT/EXIT/FINISH, CLRS, HEAPSTS, MGRHEAPSTS.
#pragma once
#include <functional>

#include "interp/command.h"

std::string CmdExit(const Params& p);
std::string CmdClrs(const Params& p);
std::string CmdHeapSts(const Params& p);
std::string CmdMgrHeapSts(const Params& p);

// Reads the exit confirmation; the console installs a reader that restores
// the terminal's line mode. Default: one line from standard input.
void SetConfirmReader(std::function<std::string()> reader);

// Subsystems that own threads register how to tell that all of them are idle
// (the exit sequence waits for it after stopping them). The DIM registry
// registers its RX/TX check here.
void SetDimProcessesIdleCheck(std::function<bool()> check);
// Called last by the shut-down sequence to release the DIM registry.
void SetReleaseRegistry(std::function<void()> release);
