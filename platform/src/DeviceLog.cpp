#include "platform/DeviceLog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex g_hookMutex;
DeviceLogHook g_hook = nullptr;
void* g_hookContext = nullptr;

bool initialEcho()
{
    const char* quiet = std::getenv("KAVRO_LOG_QUIET");
    return !(quiet != nullptr && std::strcmp(quiet, "1") == 0);
}

std::atomic<bool> g_echo{initialEcho()};

constexpr size_t kFormattedLogSize = 129;

} // namespace

void setDeviceLogHook(DeviceLogHook hook, void* context)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = hook;
    g_hookContext = context;
}

void setDeviceLogEcho(bool echo)
{
    g_echo.store(echo);
}

extern "C" void log_print(unsigned level, const char* text)
{
    if (text == nullptr)
        text = "(null)";
    if (g_echo.load(std::memory_order_relaxed)) {
        // One write per line keeps lines of different threads apart.
        char line[700];
        int n = std::snprintf(line, sizeof line, "[%u] <%ld> %s\n", level,
                              static_cast<long>(syscall(SYS_gettid)), text);
        if (n > 0) {
            size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
            if (len == sizeof line - 1)
                line[len - 1] = '\n';
            ssize_t ignored = write(STDERR_FILENO, line, len);
            (void)ignored;
        }
    }
    std::lock_guard<std::mutex> lock(g_hookMutex);
    if (g_hook != nullptr)
        g_hook(level, text, g_hookContext);
}

extern "C" void log_vprintf(unsigned level, const char* format, va_list args)
{
    char buffer[kFormattedLogSize];
    if (format == nullptr) {
        log_print(0, "(null)");
        return;
    }
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) {
        log_print(0, format);
        return;
    }
    log_print(level, buffer);
}

extern "C" void log_printf(unsigned level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_vprintf(level, format, args);
    va_end(args);
}
