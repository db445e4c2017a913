/*
 * Supplies the clock and the time of day, with a replaceable clock and time failures on demand.
 * One mutex guards the hook and the failure settings.
 */
#include "platform/RuntimeClock.h"

#include "platform/Uptime.h"

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

constexpr uint64_t kMillisecondsPerTick = 1000 / kClockTicksPerSecond;

std::mutex g_mutex;
ClockHook g_clockHook = nullptr;
void* g_clockHookContext = nullptr;
int g_timeFailures = 0;
int g_timeError = 0;

} // namespace

uint32_t platformClock()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The hook runs with g_mutex held, so it must not call back into these functions.
        if (g_clockHook != nullptr)
            return g_clockHook(g_clockHookContext);
    }
    return static_cast<uint32_t>(getuptime() / kMillisecondsPerTick);
}

time_t platformTime(time_t* out)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // After failNextTimeCalls(2, EIO) two calls return -1 with errno EIO, and the third gives
        // the real time.
        if (g_timeFailures > 0) {
            --g_timeFailures;
            errno = g_timeError;
            if (out != nullptr)
                *out = static_cast<time_t>(-1);
            return static_cast<time_t>(-1);
        }
    }
    return time(out);
}

void setClockHook(ClockHook hook, void* context)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_clockHook = hook;
    g_clockHookContext = context;
}

void failNextTimeCalls(int count, int error)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // An error of 0 cancels failures still pending.
    g_timeFailures = error != 0 ? count : 0;
    g_timeError = error;
}
