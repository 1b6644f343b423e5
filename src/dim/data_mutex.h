// The lock of a DIM's element data. It is held for one element at a time,
// never across I/O, a wait or another lock, and a process pass takes it once
// or twice per line: a spinning lock (an atomic flag, a short back-off, then
// yielding the processor) costs a fraction of a futex mutex there. Only the
// header of the library is used; its profiling hooks and assertions, which
// would call into the library, are off.
#pragma once
#ifndef TBB_USE_PROFILING_TOOLS
#define TBB_USE_PROFILING_TOOLS 0
#endif
#ifndef TBB_USE_ASSERT
#define TBB_USE_ASSERT 0
#endif
#include <oneapi/tbb/spin_mutex.h>

using DataMutex = tbb::spin_mutex;
