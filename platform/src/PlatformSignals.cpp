#include "platform/PlatformSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// The crash action runs wherever a crash signal lands. ThreadSanitizer takes
// the crash signals as synchronous and calls the action at once, even on a
// thread it has not set up yet or in the middle of its own bookkeeping, so
// the action must not enter its runtime.
#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define PLATFORM_CRASH_ACTION __attribute__((disable_sanitizer_instrumentation))
#endif
#endif
#ifndef PLATFORM_CRASH_ACTION
#define PLATFORM_CRASH_ACTION __attribute__((no_sanitize("thread")))
#endif

namespace {

// The device gives its signal thread 8192 bytes; the handlers here log,
// stop the stack and (under the sanitizers) run instrumented code, so the
// stand-in's thread has room for that.
constexpr size_t kSignalThreadStack = 256 * 1024;
// How long a thread that faulted waits for the crash handler to end the
// process before it ends it itself (see endAfterTheCrashPath).
constexpr time_t kCrashPathLimitSeconds = 10;
constexpr int kPlatformSignalCount = 32;

std::mutex g_installMutex;
std::atomic<PlatformSignalHandler> g_handlers[kPlatformSignalCount];
// The installed actions as given, for callers that restore one; guarded by
// g_installMutex.
PlatformSigAction g_actions[kPlatformSignalCount];
std::atomic<PlatformTerminateHandler> g_terminateHandler{nullptr};
// Held while the signal thread runs a service signal's handler (see
// platformWaitForSignalHandlers).
std::mutex g_dispatchMutex;
// What the crash action shares is held in atomic integers: their operations
// are inlined into the uninstrumented action, where std::atomic<bool>'s would
// be calls into instrumented code.
std::atomic<int> g_threadStarted{0};
pthread_t g_signalThread;

// A crash taken on another thread, waiting for the signal thread. Only the
// first crash is passed on; later faults wait for the process to end, later
// sent signals are dropped.
std::atomic<int> g_crashClaimed{0};
std::atomic<int> g_crashSignal{0};
std::atomic<uintptr_t> g_crashAddress{0};
std::atomic<int> g_crashInPlace{0};

// The signal that tells the signal thread a crash is waiting.
PLATFORM_CRASH_ACTION int relaySignal()
{
    return SIGRTMIN + 3;
}

PLATFORM_CRASH_ACTION int platformNumberOf(int linuxSignal)
{
    switch (linuxSignal) {
    case SIGABRT:
        return kPlatformSignalAbort;
    case SIGSEGV:
    case SIGBUS:
        return kPlatformSignalFault;
    case SIGUSR1:
        return kPlatformSignalWipe;
    case SIGALRM:
        return kPlatformSignalTick;
    default:
        return 0;
    }
}

void run(int platformSignal, uintptr_t address)
{
    PlatformSignalHandler handler = g_handlers[platformSignal].load();
    if (handler == nullptr)
        return;
    PlatformSignalInfo info{platformSignal, address};
    handler(platformSignal, &info);
}

// A crash handler that returned leaves the signal to its default action.
[[noreturn]] void endWithDefault(int linuxSignal)
{
    std::signal(linuxSignal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, linuxSignal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(linuxSignal);
    _exit(1);
}

int linuxOfCrash(int platformSignal)
{
    return platformSignal == kPlatformSignalAbort ? SIGABRT : SIGSEGV;
}

// A fault can stop its thread inside a lock the crash handler needs: the
// log's, the stack's, or the allocator's when the heap's own checks abort.
// The handler would then wait for ever and the process never end, so the
// thread that faulted ends it (status 1) once the handler has had its time.
// Raw system calls: nothing here may wait on a lock.
[[noreturn]] PLATFORM_CRASH_ACTION void endAfterTheCrashPath()
{
    timespec left{kCrashPathLimitSeconds, 0};
    while (syscall(SYS_nanosleep, &left, &left) != 0 && errno == EINTR) { }
    syscall(SYS_exit_group, 1);
    for (;;)
        pause();
}

// A crash signal another process sent (kill) stopped no thread at a fault:
// the thread it landed on was interrupted anywhere, perhaps holding a lock the
// handler on the signal thread needs (the log's, the stack's, the
// allocator's). Held there, it would hold that lock for ever.
PLATFORM_CRASH_ACTION bool sentFromOutside(const siginfo_t* info)
{
    return info->si_code <= 0 && info->si_pid != getpid();
}

// Runs on the thread that crashed: async-signal-safe calls only. A fault
// (or a signal the process raised itself, as abort does) keeps its thread
// here until the process ends; a signal sent from outside is handed on and
// the thread it interrupted goes on.
PLATFORM_CRASH_ACTION void crashAction(int linuxSignal, siginfo_t* info, void*)
{
    int platformSignal = platformNumberOf(linuxSignal);
    bool sent = sentFromOutside(info);
    // A sent signal carries the sender's pid where a fault has its address.
    uintptr_t address = 0;
    if ((linuxSignal == SIGSEGV || linuxSignal == SIGBUS) && info->si_code > 0)
        address = reinterpret_cast<uintptr_t>(info->si_addr);
    bool onSignalThread = g_threadStarted.load() != 0 && pthread_equal(pthread_self(), g_signalThread);
    if (onSignalThread && !sent) {
        if (g_crashInPlace.exchange(1) != 0)
            _exit(1);
        run(platformSignal, address);
        endWithDefault(linuxSignal);
    }
    // On the signal thread the relay waits, blocked, until it is back in
    // sigwaitinfo.
    if (g_crashClaimed.exchange(1) == 0) {
        g_crashSignal.store(platformSignal);
        g_crashAddress.store(address);
        pthread_kill(g_signalThread, relaySignal());
    }
    if (sent)
        return;
    endAfterTheCrashPath();
}

void* signalThreadMain(void*)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGALRM);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, relaySignal());
    for (;;) {
        siginfo_t info;
        int linuxSignal = sigwaitinfo(&set, &info);
        if (linuxSignal < 0)
            continue;
        if (linuxSignal == relaySignal()) {
            if (g_crashClaimed.load() == 0)
                continue;
            int platformSignal = g_crashSignal.load();
            g_crashInPlace.store(1);
            run(platformSignal, g_crashAddress.load());
            endWithDefault(linuxOfCrash(platformSignal));
        }
        if (linuxSignal == SIGTERM) {
            PlatformTerminateHandler handler = g_terminateHandler.load();
            if (handler != nullptr)
                handler();
            continue;
        }
        std::lock_guard<std::mutex> dispatch(g_dispatchMutex);
        run(platformNumberOf(linuxSignal), 0);
    }
    return nullptr;
}

bool startSignalThread()
{
    if (g_threadStarted.load() != 0)
        return true;
    platformBlockServiceSignals();
    // The signal thread takes the relay signal with sigwaitinfo; crash
    // signals stay open on it so that a crash there is handled in place.
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGSEGV);
    sigdelset(&all, SIGBUS);
    sigdelset(&all, SIGABRT);
    sigdelset(&all, SIGFPE);
    sigdelset(&all, SIGILL);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kSignalThreadStack);
    int rc = pthread_create(&g_signalThread, &attributes, signalThreadMain, nullptr);
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) {
        errno = rc;
        return false;
    }
    pthread_detach(g_signalThread);
    g_threadStarted.store(1);
    return true;
}

int installCrashAction(int linuxSignal, bool withHandler)
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    if (withHandler) {
        action.sa_sigaction = crashAction;
        action.sa_flags = SA_SIGINFO;
    } else {
        action.sa_handler = SIG_DFL;
    }
    return sigaction(linuxSignal, &action, nullptr);
}

} // namespace

void platformBlockServiceSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGALRM);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int platformSigaction(int signal, const PlatformSigAction* action, PlatformSigAction* previous)
{
    if (signal != kPlatformSignalAbort && signal != kPlatformSignalFault && signal != kPlatformSignalWipe &&
        signal != kPlatformSignalTick) {
        errno = EINVAL;
        return -1;
    }
    PlatformSignalHandler handler = action != nullptr ? action->handler : nullptr;
    std::lock_guard<std::mutex> lock(g_installMutex);
    if (handler != nullptr && !startSignalThread())
        return -1;
    if (previous != nullptr)
        *previous = g_actions[signal];
    g_actions[signal] = handler != nullptr ? *action : PlatformSigAction{nullptr, 0, 0};
    g_handlers[signal].store(handler);
    if (signal == kPlatformSignalAbort)
        return installCrashAction(SIGABRT, handler != nullptr);
    if (signal == kPlatformSignalFault) {
        if (installCrashAction(SIGSEGV, handler != nullptr) != 0)
            return -1;
        return installCrashAction(SIGBUS, handler != nullptr);
    }
    return 0;
}

void platformSetTerminateHandler(PlatformTerminateHandler handler)
{
    std::lock_guard<std::mutex> lock(g_installMutex);
    g_terminateHandler.store(handler);
}

void platformWaitForSignalHandlers()
{
    if (platformOnSignalThread())
        return;
    std::lock_guard<std::mutex> dispatch(g_dispatchMutex);
}

bool platformOnSignalThread()
{
    return g_threadStarted.load() != 0 && pthread_equal(pthread_self(), g_signalThread);
}
