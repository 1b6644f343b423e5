// LOCATION: where the installation stands, for SUNRISE and SUNSET.
#pragma once
#include "interp/command.h"

std::string CmdLocation(const Params& p);
