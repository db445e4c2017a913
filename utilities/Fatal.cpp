/*
 * Reports fatal conditions: the place and the cause go to the log, a short code made from file and
 * line goes to logworthy, and the process aborts. fatalError itself only logs and returns; the
 * abort is its caller's part.
 */
#include "utilities/Fatal.h"

#include "platform/Logworthy.h"
#include "utilities/NfcLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kAssertTextSize = 16;
constexpr size_t kAssertTextMax = kAssertTextSize - 1;
constexpr size_t kMessageSize = 129;

void logFileLine(const char* file, unsigned line)
{
    log_printf(kNfcLogTrace, "File: %s, Line: %u", file, line);
}

} // namespace

const char* formatAssertText(const char* prefix, const char* file, unsigned line)
{
    // One buffer per thread: the result holds until the same thread's next call.
    thread_local char text[kAssertTextSize];
    if (prefix == nullptr)
        prefix = "";
    if (file == nullptr)
        file = "";
    char lineText[10];
    std::snprintf(lineText, sizeof lineText, "%x", line);
    const char* dot = std::strchr(file, '.');
    size_t beforeDot = dot != nullptr ? static_cast<size_t>(dot - file) : std::strlen(file);
    size_t used = std::strlen(lineText) + std::strlen(prefix);
    // A long prefix leaves a budget of 0; a plain subtraction would wrap round to a huge unsigned
    // value.
    size_t budget = used < kAssertTextMax ? kAssertTextMax - used : 0;
    if (beforeDot < budget)
        budget = beforeDot;
    std::snprintf(text, sizeof text, "%s%s%s", prefix, lineText, file + (beforeDot - budget));
    return text;
}

void fatalError()
{
    logFileLine(__FILE__, __LINE__);
    log_printf(kNfcLogError, "Aborting....");
}

void nfcUnexpectedFailure(const char* file, unsigned line, const char* format, ...)
{
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 128 characters and still terminated.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    logFileLine(file, line);
    log_printf(kNfcLogError, "UNEXPECTED FAILURE %s", message);
    logworthy(formatAssertText("F", file, line), kNfcLogworthyCategory, kFatalLogworthyLevel);
    fatalError();
    std::abort();
}

void nfcAssertionFailure(const char* file, unsigned line, const char* condition)
{
    logFileLine(file, line);
    log_printf(kNfcLogError, "ASSERTION FAILURE: ");
    logFileLine(file, line);
    log_printf(kNfcLogError, "Condition: %s", condition);
    logworthy(formatAssertText("A", file, line), kNfcLogworthyCategory, kFatalLogworthyLevel);
    std::abort();
}
