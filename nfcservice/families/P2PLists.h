// The peer-to-peer family's process-wide lists, each with its own recursive
// mutex, and the service's coarse timers, which are one of them.
//
// Coarse timers: one-shot timers counted in ticks of 200 ms. One interval
// timer (setitimer, real time) serves them all; its signal is the
// platform's signal 31, taken on the platform's signal thread, which runs
// P2PTimersTick. The interval timer runs only while a timer is pending: it
// starts with the first timer and stops at the tick that finds none left
// (or at once when the last one is killed).
//
// A timer started with n ticks fires once, at the n-th tick after it was
// started (0 and 1 both at the next tick), on the signal thread, with the
// timers mutex released: its function may start, restart, stop or kill
// timers. A timer started or restarted while a tick runs its functions
// waits for the next tick.
//
// Timers are referred to by a P2PTimer: the record's slot and the
// generation the slot had when the timer started. Once the timer has fired,
// been killed, or been removed after its stop, the reference finds nothing,
// even when the slot serves a newer timer; stopping or killing through it
// then only logs.
//
// Every function here may be called on any thread once P2PListsInit has run.
#pragma once

#include "platform/PlatformSignals.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

// List head common to the lists: elements are linked through their first
// word. Every operation takes the head's mutex (try first, then wait, each
// wait logged); a list without `init` is fatal.
struct P2PListElement {
    P2PListElement* next;
};

struct P2PListHead {
    P2PListElement* first;
    pthread_mutex_t mutex;
    // Read without the mutex by the tick's check.
    std::atomic<uint8_t> init;
    // As logged: "p2pTimers.list".
    const char* name;
};

void P2PListHeadInit(P2PListHead* head, const char* name);
void P2PListHeadDeinit(P2PListHead* head);
void P2PListLock(P2PListHead* head);
void P2PListUnlock(P2PListHead* head);
// Appends; an element already in the list is fatal.
void P2PListAdd(P2PListHead* head, P2PListElement* element);
// 1 when it was unlinked, 0 (logged) when absent.
int P2PListRemove(P2PListHead* head, P2PListElement* element);
int P2PListContains(P2PListHead* head, const P2PListElement* element);

inline constexpr int32_t kP2PTickMs = 200;
// Timers pending at once; a start beyond them fails ("DriverMalloc FAILed").
inline constexpr uint32_t kP2PMaxTimers = 32;

using P2PTimerFunction = void (*)(int32_t p1, int32_t p2, int32_t p3, int32_t p4);

struct P2PTimer {
    uint32_t id = 0; // 0: no timer
    uint32_t generation = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const P2PTimer&) const = default;
};

// Initialises the lists; fatal when they already are. Start-up's P2PInit
// calls it.
void P2PListsInit();
void P2PListsDeinit();
void P2PListsDump();

void P2PTimersInit();
void P2PTimersDeinit();
// The sockets and links lists (P2PSockets.cpp, P2PLinks.cpp).
void P2PSocketsInit();
void P2PSocketsDeinit();
void P2PSocketsDump();
void P2PLinksInit();
void P2PLinksDeinit();
void P2PLinksDump();
// A new timer, or no timer when none could be had.
P2PTimer P2PTimerStart(int32_t ticks, P2PTimerFunction function, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0,
                       int32_t p4 = 0);
// The same timer with new ticks, function and parameters when it is still
// pending and its function is the same or stopped; otherwise a new timer.
P2PTimer P2PTimerRestart(P2PTimer timer, int32_t ticks, P2PTimerFunction function, int32_t p1 = 0, int32_t p2 = 0,
                         int32_t p3 = 0, int32_t p4 = 0);
// Stops the timer when its function is `function`; the next tick removes it.
void P2PTimerStop(P2PTimer timer, P2PTimerFunction function);
// Removes the timer at once.
void P2PTimerKill(P2PTimer timer);
// One tick: what signal 31 runs.
void P2PTimersTick();
void P2PTimersDump();

// Test support: whether the interval timer runs, how many timers are in the
// list, and what signal 31 runs (null: P2PTimersTick), so that a test can
// drive the ticks by hand while the interval timer runs for real.
bool P2PTimersRunning();
uint32_t P2PTimersPending();
void P2PTimersSetSignalHandler(PlatformSignalHandler handler);
