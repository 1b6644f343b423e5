// The DIM commands: DIMNEW, DIMDEL, DELALLDIM (dim_commands.cpp), DIMREAD,
// DIMWRITE (dim_rw_commands.cpp), DIMSTAT, EMPTYQ (dim_stat.cpp), and the
// DIM listing. Handlers run on the console thread or the executor.
#pragma once
#include <string>

#include "interp/command.h"

std::string CmdDimNew(const Params& p);
std::string CmdDimDel(const Params& p);
std::string CmdDelAllDim(const Params& p);
std::string CmdDimRead(const Params& p);
std::string CmdDimWrite(const Params& p);
std::string CmdDimStat(const Params& p);
std::string CmdEmptyQ(const Params& p);

// Prints the DIM listing. `selector` empty: every DIM (header lines only);
// otherwise "NAME" or, for a ZEB DIM, "NAME.EVENT.EVENT..." (upper case):
// that DIM's header lines and its data. `columns` below 1 means 4; `hex`
// prints values in hexadecimal. Connection parameters holding secrets
// (KEY=, KMOD=, PWD=) are never printed. Prints whatever the echo flags say:
// callers decide whether to list.
void ListDims(const std::string& selector, int columns, bool hex);

// The system data of a DIM as DIMSTAT answers it: `address` is NAME.KEY or
// NAME.KEY.S (upper case). "-1" when the DIM, the form or the key is not
// valid. No output.
std::string DimStatValue(const std::string& address, bool stringForm);
