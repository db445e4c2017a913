// What the kd sources share, and the resets their tests use.
#pragma once

#include <cstddef>

// Maps a platform error number to its kd code: logs the platform's text at
// level 0 and stores the code in the last-error word. 0 changes nothing.
void kdMapError(int platformError);

// An allocation straight through the malloc hook, without a trace; the block
// goes back through kdFree.
void* kdHookMalloc(size_t size);

// Test support: back to the state at load.
void kdRestoreDefaultAllocatorsForTesting();
void kdCloseDeviceForTesting();
void kdResetProfileCounterForTesting();
