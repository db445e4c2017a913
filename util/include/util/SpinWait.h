// Bounded busy-waiting for work that is about to arrive.
//
// A thread that has just had work spins for a short while before it goes to
// sleep, so that work following close behind (the next request of a caller
// that has just had its reply) is picked up without waking a sleeping thread.
// A spin never replaces the sleep: a spinner whose spin ends empty goes to its
// blocking wait as before, so an idle process sleeps. Each turn of a spin
// yields, so that a spinner gives way to the thread bringing its work when
// they share a CPU (on one CPU, or where threads outnumber the CPUs).
#pragma once

#include <chrono>
#include <sched.h>

// Longer than a peer process takes to wake up and send its next request
// (up to about 50 us measured on a virtual machine whose idle CPUs sleep),
// short enough that a thread whose work has stopped gives its CPU back at
// once.
constexpr std::chrono::microseconds kSpinBeforeSleep{100};

// Tells the CPU that the thread is spinning (lets a sibling hardware thread
// run and saves power).
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

// Calls ready() until it returns true or kSpinBeforeSleep has passed; false
// when the spin ended empty.
template <class Ready>
bool spinUntil(Ready ready)
{
    auto deadline = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    do {
        if (ready())
            return true;
        cpuRelax();
        // The thread being waited for may share this CPU: it runs first.
        sched_yield();
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}
