// The TX and RX processes of a DIM: one detached thread per side, started by
// COM with runState 1, cycling until it finds runState 0. Each holds its own
// reference to the DIM, so the record outlives the thread's last cycle.
#pragma once
#include <atomic>

#include "dim/dim_record.h"

// Messages a TX process threw away unsent when it stopped without the
// executor running (its queue and the message it was retrying). Written by
// the TX threads, read by the exit sequence for its closing count.
extern std::atomic<long long> gTxMessagesDiscarded;

// Start the thread of a side. The caller has set runState to 1 and checked
// that procStatus is 0.
void StartTxProcess(const TdimPtr& dim);
void StartRxProcess(const TdimPtr& dim);

// The thread bodies (exposed for tests that run a process on their own thread).
void TxProcessMain(TdimPtr dim);
void RxProcessMain(TdimPtr dim);
