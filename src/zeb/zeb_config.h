// The bus configuration commands ZEBCONFR and ZEBCONFW and the reads they
// are made of. They run on the thread that runs the command and talk to the
// bus only through SEND, READ and PUT lines and the DIM's REPLY field.
#pragma once
#include <string>

#include "interp/command.h"

// One configuration line "\\\KEY= value\n" for a PUT_ request word, or the
// line with a marker (ERROR_INIT_REPLY, ERROR_SEND, ERROR_REPLY_READ,
// ERROR_REPLY_TOMEOUT [reply]) when no matching reply came within 0.5 s.
std::string ZebConfigRequest(const std::string& dim, const std::string& node, const std::string& request);
// The block of one input or output device ("\\\ZEB= ..." to "\\\END" and an
// empty line). False for a node that is not a device name, a DIM that is
// not a ZEB DIM, or a device that is not an input or output device.
bool ZebReadDeviceConfig(const std::string& dim, const std::string& node, std::string& text);

std::string CmdZebConfR(const Params& p);
std::string CmdZebConfW(const Params& p);
