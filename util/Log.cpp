/*
 * Filters and writes log messages and ends the process on a failed assertion. In the ordinary
 * build a message above the current level is dropped, and the rest is formatted into a fixed
 * buffer and cut into pieces when long. With KAVRO_NFC_BUILD the message goes straight to the
 * platform's log with its level, and the stored level filters nothing here. Assertion failures run
 * the hook, log the place and abort.
 */
#include "util/Log.h"

#include "platform/DeviceLog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

KavroAssertHook g_kavroAssertHook = nullptr;
void* g_kavroAssertHookArgument = nullptr;

namespace {

// Read without a lock: a stale read only changes which lines appear.
std::atomic<uint32_t> g_logLevel{0};

#ifndef KAVRO_NFC_BUILD
constexpr int kLogBufferSize = 512;
constexpr int kSingleLineMax = 128;
// 124 characters, the "+++" mark and the terminating zero fill a piece of 128 bytes exactly.
constexpr int kPieceLength = 124;
#endif

} // namespace

#ifndef KAVRO_NFC_BUILD

int logPrintV(uint32_t level, const char* format, va_list args)
{
    if (level > g_logLevel.load(std::memory_order_relaxed))
        return 0;

    char buffer[kLogBufferSize];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) {
        log_print(0, "FORMAT ERROR");
        // The raw format is logged instead, so the message can still be traced. strncpy leaves a
        // full buffer unterminated, hence the zero set by hand.
        std::strncpy(buffer, format, sizeof buffer - 1);
        buffer[sizeof buffer - 1] = '\0';
        log_print(0, buffer);
        return n;
    }
    if (n <= kSingleLineMax) {
        log_print(level, buffer);
        return n;
    }

    // vsnprintf returns the length the whole text would have had, so it is limited to what the
    // buffer holds. A text of 300 characters goes out as 124, 124 and 52; one of 600 is cut to
    // 511.
    int available = n < kLogBufferSize ? n : kLogBufferSize - 1;
    char piece[kSingleLineMax];
    for (int offset = 0; offset < available; offset += kPieceLength) {
        int remaining = available - offset;
        if (remaining >= kPieceLength) {
            std::memcpy(piece, buffer + offset, kPieceLength);
            std::memcpy(piece + kPieceLength, "+++", 4);
        } else {
            std::memcpy(piece, buffer + offset, static_cast<size_t>(remaining));
            piece[remaining] = '\0';
        }
        log_print(level, piece);
    }
    return n;
}

void setLogLevel(uint32_t level)
{
    g_logLevel.store(level, std::memory_order_relaxed);
    // Level 0 passes every threshold, so this line appears whatever level was just set.
    logPrint(0, "Log level set to %d", static_cast<int>(level));
}

#else // KAVRO_NFC_BUILD

int logPrintV(uint32_t level, const char* format, va_list args)
{
    log_vprintf(level, format, args);
    return 0;
}

void setLogLevel(uint32_t level)
{
    g_logLevel.store(level, std::memory_order_relaxed);
    logPrint(2, "setLogLevel() called with %u, but not supported!", level);
}

#endif

void logPrint(uint32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logPrintV(level, format, args);
    va_end(args);
}

uint32_t getLogLevel()
{
#ifdef KAVRO_NFC_BUILD
    logPrint(2, "getLogLevel() called, but not supported!");
#endif
    return g_logLevel.load(std::memory_order_relaxed);
}

void kavroAssertFail(const char* file, int line, const char* function)
{
    KavroAssertHook hook = g_kavroAssertHook;
    // The hook runs before the crash is logged; returning from it does not prevent the abort.
    if (hook != nullptr)
        hook(g_kavroAssertHookArgument);
    bridgeCrash(file, line, function);
}

void bridgeCrash(const char* file, int line, const char* function)
{
    // The platform's %hs is a narrow string; here that is %s.
    logPrint(0, "KAVRO Crashed @ %s, %d, %s\n", file, line, function);
    std::abort();
}
