/*
 * Defines the one set of atomics shared by console and executor.
 */
#include "process/main_proc_state.h"

TmainProcShared gProcShared;
