// Salts of the salted frame, drawn from one generator shared by every thread.
#pragma once
#include <string>

// A salt for salt length s: its length is uniform in s/2..s, each character
// uniform in the codes 34..126 (printable, neither blank nor "!"). The
// generator is seeded once from the operating system's random source and
// guarded by a mutex.
std::string DrawSalt(size_t s);
