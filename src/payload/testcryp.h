// TESTCRYP: try the hashes and ciphers of the cipher/hash method, and
// encrypt or decrypt texts by hand.
#pragma once
#include <string>

#include "interp/command.h"

std::string CmdTestCryp(const Params& p);

// The key used without KEY=: the environment variable ZOLMA_TESTCRYP_KEY when
// set, otherwise the built-in default.
std::string TestCrypDefaultKey();
