// WEB: starts and stops the web server, manages its users and tokens.
#pragma once
#include <string>
#include <vector>

std::string CmdWeb(const std::vector<std::string>& p);
