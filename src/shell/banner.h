#pragma once
#include <string>

// The boxed banner and the "[ZOLMA_V3.5] (press ...)" line, printed.
void PrintBanner();
// The prompt status line: the current time stamp and " > " (local time) or
// " UTC > " (when the background process uses UTC). No line end.
std::string PromptStatusLine();
// Empty line, banner, status line and a line end, as after every prompt line.
void PrintBannerAndStatus();
