// The hand-over queue lives in base/ so that the DIM record can hold queues
// without depending on comm/; this header keeps older includes working.
#pragma once
#include "base/handover_queue.h"
