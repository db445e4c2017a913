// A stopwatch for start-up timing, on the platform's `clock` (100 ticks a
// second). One process-wide watch; lines at level 3.
#pragma once

#include <cstdint>

// Records the start tick and logs "stopwatch started".
void stopwatchStart();
// Milliseconds since stopwatchStart: (now - start) * 1000 / 100.
uint32_t stopwatchElapsedMs();
// Logs "UMD time: %u ms - %s" with the elapsed time and the formatted text
// (cut to 127 characters).
void stopwatchLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
