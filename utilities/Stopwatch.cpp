/*
 * Measures time from one process-wide start tick, held in an atomic so that one thread may start
 * the watch and another read it; before any start, time counts from tick 0.
 */
#include "utilities/Stopwatch.h"

#include "platform/RuntimeClock.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr size_t kStopwatchTextSize = 128;

std::atomic<uint32_t> g_startTick{0};

} // namespace

void stopwatchStart()
{
    g_startTick.store(platformClock());
    log_printf(kNfcLogInfo, "stopwatch started");
}

uint32_t stopwatchElapsedMs()
{
    // Unsigned subtraction survives one wrap of the counter: from 0xFFFFFF00 to 0x3D2 is 1234
    // ticks.
    uint32_t ticks = platformClock() - g_startTick.load();
    // The product is 64 bits wide because ticks * 1000 outgrows 32 bits above 4294967 ticks.
    return static_cast<uint32_t>(static_cast<uint64_t>(ticks) * 1000u / kClockTicksPerSecond);
}

void stopwatchLog(const char* format, ...)
{
    char text[kStopwatchTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_printf(kNfcLogInfo, "UMD time: %u ms - %s", stopwatchElapsedMs(), text);
}
