/*
 * Keeps the last-error word and the log and abort calls of the kd services. Code that already
 * holds a kd code stores it through kdSetError; a platform error number goes through kdMapError,
 * which finds the log text and the kd code in one table. No function here clears the word by
 * itself, so a caller should read it only after a call has reported failure.
 */
#include "kd/Kd.h"

#include "KdInternal.h"

#include "platform/DeviceLog.h"
#include "util/Log.h"

#include <cstdio>
#include <cstdlib>

std::atomic<int32_t> graphicsVerbosity{0};

namespace {

// One word for the whole process: concurrent failures overwrite each other's
// codes.
std::atomic<int32_t> g_lastError{0};

constexpr int kLogLevelTrace = 3;
constexpr int32_t kPrintingVerbosity = 2;
constexpr size_t kLogMessageBufferSize = 256;

struct ErrorRow {
    int platformError;
    const char* text;
    int32_t kdError;
};

// kdMapError takes the first row that matches, so a platform number belongs here once. Several
// numbers may share a kd code: 80 and 81 both give 36.
constexpr ErrorRow kErrorTable[] = {
    {2, "Result out of range", 35},
    {4, "Illegal byte sequence", 19},
    {11, "Permission denied", 1},
    {12, "Address in use", 2},
    {13, "Address not available on the local platform", 3},
    {14, "Address family not supported", 4},
    {15, "Resource unavailable, try again", 5},
    {16, "A connection attempt is already in progress for this socket.", 6},
    {17, "File not opened in the appropriate mode for the operation", 7},
    {18, "Device or resource busy", 8},
    {22, "Connection refused", 9},
    {23, "ECONNRESET", 10},
    {24, "Resource deadlock would occur", 11},
    {25, "Destination address required", 12},
    {27, "File exists", 13},
    {29, "File too large", 14},
    {30, "Host is unreachable", 15},
    {34, "Invalid argument", 17},
    {35, "I/O error", 18},
    {36, "Socket is connected", 20},
    {37, "Is a directory", 21},
    {39, "Too many open files", 22},
    {43, "Filename too long", 23},
    {49, "The specified name is valid but does not have an address", 29},
    {55, "No such file or directory", 25},
    {58, "Not enough space", 26},
    {61, "No space left on device", 27},
    {62, "Function not supported", 28},
    {69, "A non-recoverable error has occurred on the name server", 31},
    {70, "Operation not supported", 32},
    {71, "Operation not permitted", 33},
    {80, "Timer timeout", 36},
    {81, "Timeout", 36},
};

bool printing()
{
    return graphicsVerbosity.load(std::memory_order_relaxed) > kPrintingVerbosity;
}

} // namespace

void kdMapError(int platformError)
{
    if (platformError == 0)
        return;
    for (const ErrorRow& row : kErrorTable) {
        if (row.platformError == platformError) {
            logPrint(0, "%s", row.text);
            kdSetError(row.kdError);
            return;
        }
    }
    // A number without a row still counts as a failure. 3, for example, is logged by value and
    // stored as KD_EINVAL, the code 34 also gives, so only the log tells the two apart.
    logPrint(0, "Generic error message %d", platformError);
    kdSetError(KD_EINVAL);
}

extern "C" int32_t kdGetError()
{
    return g_lastError.load(std::memory_order_relaxed);
}

extern "C" void kdSetError(int32_t error)
{
    g_lastError.store(error, std::memory_order_relaxed);
}

extern "C" void kdLogMessage(const char* text)
{
    if (printing() && text != nullptr)
        log_print(kLogLevelTrace, text);
}

extern "C" int32_t kdLogMessagefKHR(const char* format, ...)
{
    // Verbosity 0 skips the formatting altogether; at 1 or 2 the text is formatted for its length
    // but not printed.
    if (graphicsVerbosity.load(std::memory_order_relaxed) == 0)
        return 0;
    char buffer[kLogMessageBufferSize];
    va_list arguments;
    va_start(arguments, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (n < 0)
        return n;
    if (printing())
        log_print(kLogLevelTrace, buffer);
    // vsnprintf answers the length the whole text needs. A text of 300 characters is cut to 255
    // plus the terminator, and 255 is answered.
    return n < static_cast<int>(sizeof buffer) ? n : static_cast<int>(sizeof buffer) - 1;
}

extern "C" int32_t kdVsnprintfKHR(char* buffer, size_t size, const char* format, va_list arguments)
{
    // The length is not clamped here: an answer of size or more means the text was cut.
    return std::vsnprintf(buffer, size, format, arguments);
}

extern "C" void kdFatal(const char* text)
{
    logPrint(0, "%s", text != nullptr ? text : "");
    std::abort();
}
