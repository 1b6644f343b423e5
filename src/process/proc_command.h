// PROC: loads the process program and controls the executor.
#pragma once
#include "interp/command.h"

std::string CmdProc(const Params& p);
