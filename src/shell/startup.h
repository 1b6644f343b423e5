// Program entry: arguments, start-up, the main loop.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

extern std::atomic<int32_t> gLogoSeconds;  // splash logo seconds; 0 = none
extern std::vector<std::string> gArgs;      // upper-cased arguments; console thread only
extern bool gHelpShown;                     // console thread only

// Runs the whole program; returns the exit status (always 0).
int ProgramEntry(int argc, char** argv);

// The command line step on its own (used by tests): fills gArgs, prints the
// help when asked, waits for DELAY= or a sole number, reads LOGO=.
void ReadCommandLine(const std::vector<std::string>& args);

// The full path of the program with its last extension removed, upper-cased.
std::string ProgramNameKey(const std::string& fullPath);
