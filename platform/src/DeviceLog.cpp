#include "platform/DeviceLog.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
// One line on standard error, newline included.
constexpr size_t kEchoLineSize = 700;
// The report of dropped lines that goes out in the same write as a line.
constexpr size_t kReportSize = 80;
// A write of at most PIPE_BUF bytes to a pipe goes out whole or not at all,
// and never between the bytes of another process's write.
static_assert(kReportSize + kEchoLineSize <= PIPE_BUF);

// How the echo reaches standard error without waiting on a reader.
enum class EchoKind {
    // Regular files, terminals, other devices: written as they always were.
    kPlain,
    // A private open file description of the pipe with O_NONBLOCK. Setting
    // O_NONBLOCK on descriptor 2 itself would change the description that
    // the parent and every other holder of the pipe share.
    kPipe,
    // A pipe that could not be opened again: written only when poll says
    // it has room. Another writer may take that room first.
    kPolledPipe,
    // MSG_DONTWAIT per send; a stream socket may take part of a line.
    kSocket,
};

// Everything below is guarded by g_echoMutex, which is held across each
// write so that a line, the report before it and the rest of a part-sent
// line never interleave with another thread's.
std::mutex g_echoMutex;
struct EchoTarget {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    EchoKind kind = EchoKind::kPlain;
    // The private pipe description for kPipe, else STDERR_FILENO.
    int fd = STDERR_FILENO;
};
EchoTarget g_target;
// Lines that found standard error full since the last line that went out.
uint64_t g_dropped = 0;
// The tail of the last write that went out only in part: it goes out before
// anything else, so that no line is glued to half of another.
char g_pending[kReportSize + kEchoLineSize];
size_t g_pendingOffset = 0;
size_t g_pendingSize = 0;

// Follows standard error when it is replaced (dup2 in tests, a parent that
// hands a new descriptor): the target is chosen again whenever descriptor 2
// names another file.
void refreshTarget()
{
    struct stat status;
    bool open = fstat(STDERR_FILENO, &status) == 0;
    if (open && g_target.known && status.st_dev == g_target.device && status.st_ino == g_target.inode)
        return;
    if (g_target.fd != STDERR_FILENO)
        close(g_target.fd);
    g_target = EchoTarget();
    g_pendingOffset = g_pendingSize = 0;
    if (!open)
        return;
    g_target.known = true;
    g_target.device = status.st_dev;
    g_target.inode = status.st_ino;
    if (S_ISFIFO(status.st_mode)) {
        int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            g_target.kind = EchoKind::kPipe;
            g_target.fd = fd;
        } else {
            g_target.kind = EchoKind::kPolledPipe;
        }
    } else if (S_ISSOCK(status.st_mode)) {
        g_target.kind = EchoKind::kSocket;
    }
}

// The bytes the target took; 0 when it would have had to wait; -1 on any
// other error (the bytes are lost, as a failed write always lost them).
ssize_t writeWithoutWaiting(const char* data, size_t size)
{
    for (;;) {
        ssize_t n;
        switch (g_target.kind) {
        case EchoKind::kSocket:
            n = send(STDERR_FILENO, data, size, MSG_DONTWAIT);
            break;
        case EchoKind::kPolledPipe: {
            pollfd room{STDERR_FILENO, POLLOUT, 0};
            int ready = poll(&room, 1, 0);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                return 0;
            n = write(STDERR_FILENO, data, size);
            break;
        }
        default:
            n = write(g_target.fd, data, size);
            break;
        }
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

// True when nothing of an earlier line is left to go out.
bool flushPending()
{
    while (g_pendingOffset < g_pendingSize) {
        ssize_t n = writeWithoutWaiting(g_pending + g_pendingOffset, g_pendingSize - g_pendingOffset);
        if (n == 0)
            return false;
        if (n < 0)
            break;
        g_pendingOffset += static_cast<size_t>(n);
    }
    g_pendingOffset = g_pendingSize = 0;
    return true;
}

void echoLine(long thread, const char* line, size_t size)
{
    std::lock_guard<std::mutex> lock(g_echoMutex);
    refreshTarget();
    if (!g_target.known)
        return;
    if (!flushPending()) {
        ++g_dropped;
        return;
    }
    char out[kReportSize + kEchoLineSize];
    size_t used = 0;
    if (g_dropped > 0) {
        int n = std::snprintf(out, kReportSize, "[0] <%ld> log lines dropped: %llu\n", thread,
                              static_cast<unsigned long long>(g_dropped));
        used = n > 0 && static_cast<size_t>(n) < kReportSize ? static_cast<size_t>(n) : 0;
    }
    std::memcpy(out + used, line, size);
    used += size;
    ssize_t n = writeWithoutWaiting(out, used);
    if (n == 0)
        ++g_dropped;
    if (n <= 0)
        return;
    g_dropped = 0;
    if (static_cast<size_t>(n) < used) {
        g_pendingSize = used - static_cast<size_t>(n);
        std::memcpy(g_pending, out + n, g_pendingSize);
    }
}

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
        long thread = static_cast<long>(syscall(SYS_gettid));
        char line[kEchoLineSize];
        int n = std::snprintf(line, sizeof line, "[%u] <%ld> %s\n", level, thread, text);
        if (n > 0) {
            size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
            if (len == sizeof line - 1)
                line[len - 1] = '\n';
            echoLine(thread, line, len);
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
