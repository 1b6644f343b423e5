// PERSIST: marks data DIMs whose values survive a restart, records element
// history and exports it as CSV.
#pragma once
#include <string>
#include <vector>

std::string CmdPersist(const std::vector<std::string>& p);
