// The platform's signals as the NFC service sees them.
//
// The platform numbers its signals itself: 1 abort, 5 memory fault, 30 the
// secure-element wipe request, 31 the coarse-timer tick. Here they are
// SIGABRT (so libc's abort takes the crash handler), SIGSEGV and SIGBUS,
// SIGUSR1, and SIGALRM from setitimer. SIGTERM, which the platform never
// sends, is taken as a request to stop the process (see
// platformSetTerminateHandler).
//
// Handlers run on the platform's signal thread, never inside an
// asynchronous signal handler. The thread starts with the first action that
// names a handler. SIGUSR1, SIGALRM and SIGTERM are blocked in every other
// thread (platformBlockServiceSignals, before the process creates any
// thread) and taken there with sigwaitinfo. A crash signal arrives on the
// thread that faulted: that thread only hands the signal and the fault
// address to the signal thread and waits for the process to end (for 10 s at
// most: a handler still running then may wait on a lock that thread holds,
// and the thread ends the process itself, status 1); a crash on the signal
// thread itself is handled in place. A crash signal another
// process sends (kill) faulted nowhere: whichever thread it interrupts, the
// signal thread included, hands it on the same way (fault address 0) and goes
// on, so that no lock it held stays held while the handler runs.
#pragma once

#include <cstdint>

inline constexpr int kPlatformSignalAbort = 1;
inline constexpr int kPlatformSignalFault = 5;
inline constexpr int kPlatformSignalWipe = 30;
inline constexpr int kPlatformSignalTick = 31;

struct PlatformSignalInfo {
    // The platform number.
    int signal;
    // Where a memory fault happened (0 for other signals).
    uintptr_t faultAddress;
};

using PlatformSignalHandler = void (*)(int signal, const PlatformSignalInfo* info);

// The platform's action record: a handler and two words whose meaning is the
// platform's (the service passes 5 and 0 for the crash signals).
struct PlatformSigAction {
    PlatformSignalHandler handler;
    uint32_t second;
    uint32_t third;
};

// Installs the action for a platform signal; a null handler (or a null
// action) restores the default. `previous`, when given, receives the action
// that was installed (a null handler for the default). 0 on success, -1 for
// a signal the platform does not know or when the signal thread cannot be
// started (errno set).
int platformSigaction(int signal, const PlatformSigAction* action, PlatformSigAction* previous = nullptr);

// Blocks SIGUSR1, SIGALRM and SIGTERM in the calling thread, so every thread
// it creates afterwards inherits the mask. Call first thing in main.
void platformBlockServiceSignals();

// Runs on the signal thread when SIGTERM arrives; null ignores SIGTERM. A
// SIGTERM that comes before the signal thread starts waits for it.
using PlatformTerminateHandler = void (*)();
void platformSetTerminateHandler(PlatformTerminateHandler handler);

// True on the signal thread.
bool platformOnSignalThread();

// Returns once no service signal's handler is running. After a handler is
// replaced, a signal the signal thread took just before can still be in the
// old handler; its owner calls this before tearing down what that handler
// uses. The caller must hold nothing a handler may wait for. On the signal
// thread it returns at once.
void platformWaitForSignalHandlers();
