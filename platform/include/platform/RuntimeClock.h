// The platform runtime's `clock` and `time`.
//
// On the phone `clock` counts elapsed time since boot at 100 ticks a second;
// Linux's clock() counts the process's processor time instead, so the
// stand-in derives its ticks from `getuptime`. `time` is the wall clock.
//
// Tests control both: a hook replaces the tick source, and the next calls of
// `time` can be made to fail with a chosen errno.
#pragma once

#include <cstdint>
#include <ctime>

inline constexpr uint32_t kClockTicksPerSecond = 100;

// Ticks since an arbitrary fixed point, kClockTicksPerSecond a second,
// wrapping at 32 bits.
uint32_t platformClock();

// The wall-clock time as time(2) gives it; (time_t)-1 with errno set when it
// is not available.
time_t platformTime(time_t* out);

// Replaces the tick source (nullptr restores the uptime clock). The hook runs
// on the calling thread.
using ClockHook = uint32_t (*)(void* context);
void setClockHook(ClockHook hook, void* context);

// The next `count` calls of platformTime fail with `error` (0 clears).
void failNextTimeCalls(int count, int error);
