#include "process/dim_handover.h"

// The DIM store is not part of the program yet: nothing to consume.
void SaveDimLogs() {}
void RunDimCommands() {}
