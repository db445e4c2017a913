// The platform's uptime clock.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary fixed point, on a monotonic clock (never
// goes back when the wall clock is set).
extern "C" uint64_t getuptime();
