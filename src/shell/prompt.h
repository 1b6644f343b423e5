// The prompt: RunPromptLine, the PROMPT command, and the hand-over of SEND
// lines to the executor.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "comm/handover_queue.h"
#include "interp/command.h"

// Console thread only.
extern std::atomic<int32_t> gPromptMaxLen;   // visible width, 10..250
extern std::atomic<int32_t> gPromptMaxHist;  // history length, 0..250
// Guarded by gHistoryMu (PROMPT may run on the executor).
extern std::mutex gHistoryMu;
extern std::vector<std::string> gHistory;    // most recent first
// Lines typed and not yet run or handed over. Filled and run by the console
// thread; EMPTYQ may empty it from the executor: guarded by gPromptQueueMu.
extern std::mutex gPromptQueueMu;
extern std::vector<std::string> gPromptQueue;

// Empties gPromptQueue (EMPTYQ Q=_PROC_), from any thread.
void ClearPromptQueue();

// Prompt lines handed to the executor; its ready flag is gProcInboxFull.
extern HandoverQueue gProcInbox;

std::string CmdPrompt(const Params& p);

// Reads one line (editor or plain), runs it or hands it over, and reprints
// the banner and status line unless the program is finishing.
void RunPromptLine();
// The part of RunPromptLine after reading: queueing, the hand-over decision
// and running. Used by the plain-input path and by tests.
void HandlePromptLine(std::string line);
