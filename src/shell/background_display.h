// What the background threads hand over for display, printed by the console
// thread between lines.
#pragma once
#include <functional>

#include "comm/handover_queue.h"

// The executor's messages: it collects them with Push (its outbox) and hands
// them over with HandOver; the main loop prints the ready half.
extern HandoverQueue gProcShow;

// Prints " RX> [PROC] ..." entries and then the reply echoes of every DIM.
void ShowBackgroundOutput();

// The DIM store registers the printing of the DIMs' reply-echo queues here.
void SetDimEchoDisplay(std::function<void()> show);
