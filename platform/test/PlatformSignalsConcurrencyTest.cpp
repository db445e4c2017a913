// Crash signals against the threads they land on: a crash signal interrupts
// or stops a thread wherever it is, and what that thread held at that instant
// must not keep the crash handler on the signal thread from ending the
// process.
#include "platform/PlatformSignals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Held by the thread the signal interrupts; the handler takes it too, as the
// service's takes the log's lock and the stack's.
std::mutex g_held;

void handlerNeedingTheLock(int signal, const PlatformSignalInfo* info)
{
    std::lock_guard<std::mutex> lock(g_held);
    char text[64];
    int n = std::snprintf(text, sizeof text, "handled %d at 0x%lx\n", signal,
                          static_cast<unsigned long>(info->faultAddress));
    if (n > 0 && write(STDERR_FILENO, text, static_cast<size_t>(n)) < 0)
        _exit(2);
    _exit(1);
}

// Has another process send the signal while this thread holds g_held, and
// lets go once the sender is gone. The signal is process-directed, so it is
// this thread's to take: it blocks nothing and has nothing else pending.
[[noreturn]] void holdWhileSentFromOutside(int linuxSignal)
{
    const PlatformSigAction action{handlerNeedingTheLock, 5, 0};
    platformSigaction(kPlatformSignalAbort, &action);
    platformSigaction(kPlatformSignalFault, &action);
    g_held.lock();
    pid_t target = getpid();
    pid_t sender = fork();
    if (sender == 0) {
        kill(target, linuxSignal);
        _exit(0);
    }
    while (waitpid(sender, nullptr, 0) < 0 && errno == EINTR) { }
    g_held.unlock();
    for (;;)
        pause();
}

struct SentCase {
    int linuxSignal;
    const char* handled;
};

TEST(PlatformSignalsConcurrency, ACrashSignalSentFromOutsideLetsTheThreadItInterruptsGoOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A sent signal has no fault address.
    const SentCase cases[] = {
        {SIGSEGV, "handled 5 at 0x0"},
        {SIGBUS, "handled 5 at 0x0"},
        {SIGABRT, "handled 1 at 0x0"},
    };
    for (const SentCase& c : cases) {
        SCOPED_TRACE(c.handled);
        EXPECT_EXIT(holdWhileSentFromOutside(c.linuxSignal), testing::ExitedWithCode(1), c.handled);
    }
}

void handlerThatWaits(int, const PlatformSignalInfo*)
{
    const char text[] = "handler waits\n";
    if (write(STDERR_FILENO, text, sizeof text - 1) < 0)
        _exit(2);
    std::lock_guard<std::mutex> lock(g_held);
    _exit(3);
}

// The thread aborts inside the lock the handler needs, as an allocator's own
// check aborts inside the allocator's lock.
[[noreturn]] void abortWhileHolding()
{
    const PlatformSigAction action{handlerThatWaits, 5, 0};
    platformSigaction(kPlatformSignalAbort, &action);
    g_held.lock();
    std::abort();
}

TEST(PlatformSignalsConcurrency, AFaultInsideALockTheHandlerNeedsStillEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(abortWhileHolding(), testing::ExitedWithCode(1), "handler waits");
}

} // namespace
