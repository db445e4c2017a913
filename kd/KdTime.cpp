/*
 * Answers the kd clock calls from three sources: the platform's tick counter for UST and uptime,
 * its process ticks for CPU time, and the system's wall clock for calendar time. Tick counts are
 * turned into time units by one shared helper, whose rate must not be 0, so callers check a rate
 * read from the kernel first. Failures show in the return value, as 0 or null, and do not set the
 * last-error word.
 */
#include "kd/Kd.h"

#include "platform/KernelCalls.h"
#include "util/Log.h"

#include <ctime>
#include <sys/time.h>

namespace {

constexpr uint64_t kNanosecondsPerSecond = 1000000000;
constexpr uint64_t kMicrosecondsPerSecond = 1000000;
constexpr uint64_t kMillisecondsPerSecond = 1000;
constexpr uint64_t kProcessTicksPerSecond = 100;

// ticks * unitsPerSecond / ticksPerSecond without overflow: the remainder is
// below ticksPerSecond (< 2^32), so its product with a unit rate of at most
// 10^9 stays within 64 bits.
uint64_t scaleTicks(uint64_t ticks, uint64_t ticksPerSecond, uint64_t unitsPerSecond)
{
    // Whole seconds and the rest are scaled apart and the result is rounded down. 7 ticks at 3 per
    // second in milliseconds: 2 * 1000 + 1 * 1000 / 3 = 2333.
    uint64_t seconds = ticks / ticksPerSecond;
    uint64_t remainder = ticks % ticksPerSecond;
    return seconds * unitsPerSecond + remainder * unitsPerSecond / ticksPerSecond;
}

// Copied by field because the Linux struct has more members than KDTm. Values keep their C
// meaning: months count from 0 and years from 1900.
void copyTm(const struct tm& from, KDTm* to)
{
    to->tm_sec = from.tm_sec;
    to->tm_min = from.tm_min;
    to->tm_hour = from.tm_hour;
    to->tm_mday = from.tm_mday;
    to->tm_mon = from.tm_mon;
    to->tm_year = from.tm_year;
    to->tm_wday = from.tm_wday;
    to->tm_yday = from.tm_yday;
}

} // namespace

extern "C" KDust kdGetTimeUST()
{
    uint64_t ticks = kernelCalls().getTicks();
    uint32_t rate = kernelCalls().getTicksPerSecond();
    if (rate == 0) {
        logPrint(0, "kdGetTimeUST: gettickspersecond returned zero");
        return 0;
    }
    uint64_t ust = scaleTicks(ticks, rate, kNanosecondsPerSecond);
    logPrint(3, "kdGetTimeUST 0x%08X %08X", static_cast<unsigned>(ust >> 32), static_cast<unsigned>(ust));
    return ust;
}

extern "C" uint64_t kdGetTime()
{
    struct timeval now;
    uint64_t usec = 0;
    // Wall-clock time, so it can jump when the system clock is set; a failed read is answered with
    // 0.
    if (gettimeofday(&now, nullptr) == 0)
        usec = static_cast<uint64_t>(now.tv_sec) * kMicrosecondsPerSecond + static_cast<uint64_t>(now.tv_usec);
    logPrint(3, "kdGetTime 0x%08X %08X usec", static_cast<unsigned>(usec >> 32), static_cast<unsigned>(usec));
    return usec;
}

extern "C" uint32_t kdGetUptime()
{
    logPrint(3, "kdGetUptime");
    uint64_t ticks = kernelCalls().getTicks();
    uint32_t rate = kernelCalls().getTicksPerSecond();
    if (rate == 0)
        return 0;
    // Milliseconds in 32 bits start again from 0 after about 49.7 days, so compare two uptimes by
    // unsigned difference.
    return static_cast<uint32_t>(scaleTicks(ticks, rate, kMillisecondsPerSecond));
}

extern "C" uint64_t kdGetCPUtime()
{
    logPrint(3, "kdGetCPUtime");
    // Each process tick is 10 milliseconds: 250 ticks give 2 * 1000000 + 50 * 1000000 / 100 =
    // 2500000 microseconds.
    return scaleTicks(kernelCalls().getProcessTicks(), kProcessTicksPerSecond, kMicrosecondsPerSecond);
}

extern "C" KDtime kdTime(KDtime* timep)
{
    KDtime now = static_cast<KDtime>(std::time(nullptr));
    if (timep != nullptr)
        *timep = now;
    return now;
}

extern "C" KDTm* kdLocaltime_r(const KDtime* timep, KDTm* result)
{
    if (timep == nullptr || result == nullptr) {
        logPrint(0, "kdLocaltime_r: invalid parameters");
        return nullptr;
    }
    time_t when = static_cast<time_t>(*timep);
    struct tm local;
    // Converts to the process's local time zone through a local struct, so result stays untouched
    // on failure.
    if (localtime_r(&when, &local) == nullptr) {
        logPrint(0, "_kdPosixTmToKDTm: Invalid parameters");
        return nullptr;
    }
    copyTm(local, result);
    return result;
}

// The platform offers no UTC conversion.
extern "C" KDTm* kdGmtime_r(const KDtime* timep, KDTm* result)
{
    if (timep == nullptr || result == nullptr)
        logPrint(0, "kdGmtime_r: invalid parameters");
    else
        logPrint(0, "_kdPosixTmToKDTm: Invalid parameters");
    // Null is the answer for valid arguments too, and result is not written; only the log line
    // differs.
    return nullptr;
}
