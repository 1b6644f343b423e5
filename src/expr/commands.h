// The commands of the expression language: EVAL, PUTVAL, CMP, IF, and the
// element-wise DIM commands built on them, DIMOP and DIMSWAP.
#pragma once
#include "interp/command.h"

std::string CmdEval(const Params& p);
std::string CmdPutVal(const Params& p);
std::string CmdCmp(const Params& p);
std::string CmdIf(const Params& p);
std::string CmdDimOp(const Params& p);
std::string CmdDimSwap(const Params& p);
