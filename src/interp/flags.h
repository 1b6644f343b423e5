// Global switches of the program and the FLAG command.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

enum TcvFlag : uint8_t {
  cvf_echo = 0,     // commands print their output
  cvf_binEcho = 1,  // data packets are also shown in binary
  cvf_menu = 2,     // console runs in menu mode
  cvf_finish = 3,   // leave the main loop
};

// gFlags: one byte of TcvFlag bits. Written by the console thread and the
// executor (FLAG may run from a process line), read everywhere: atomic.
extern std::atomic<uint8_t> gFlags;

inline bool HasFlag(TcvFlag f) { return (gFlags.load(std::memory_order_relaxed) >> f) & 1u; }
inline void SetFlag(TcvFlag f) { gFlags.fetch_or(uint8_t(1u << f), std::memory_order_relaxed); }
inline void ClearFlag(TcvFlag f) { gFlags.fetch_and(uint8_t(~(1u << f)), std::memory_order_relaxed); }

std::string CmdFlag(const std::vector<std::string>& p);
