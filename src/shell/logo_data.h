// The start-up logo: a 640x480 24-bit TGA file of our own, drawn by
// scripts/make_logo.py at build time and compiled into the program.
#pragma once
#include <cstddef>

extern const unsigned char kLogoTga[];
extern const std::size_t kLogoTgaSize;
