// The commands of DIM communication: COM (connections and processes), LOG,
// DIMSEND/SEND/SND, DIMEXE/EXE and OS.
#pragma once
#include "interp/command.h"

std::string CmdCom(const Params& p);
std::string CmdLog(const Params& p);
std::string CmdDimSend(const Params& p);
std::string CmdDimExe(const Params& p);
std::string CmdOs(const Params& p);
