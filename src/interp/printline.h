/*
 * Declares the PRINTLINE command handler, which takes the command's parsed words.
 */
#pragma once
#include "interp/command.h"

std::string CmdPrintLine(const Params& p);
