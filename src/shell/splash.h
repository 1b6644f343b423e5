// The splash logo shown at start-up (LOGO=n, default one second).
#pragma once
#include <exception>
#include <string>

// Shows the built-in logo in a window titled "Corvantix" for `seconds`, then
// closes it. Without a display, or when anything fails, prints one line
// "Exception: <kind> >>> <message>" and returns at once; never throws.
void ShowSplash(int seconds);

// The "Exception: " line for an error: its kind's name and message.
std::string SplashExceptionLine(const std::exception& e);
