// The HALL-sensor service "/services/input": while an RF field or a card is
// near, the holster sensor is muted. The service is told the field state
// (kHallFieldOn, kHallFieldOff) and never the same state twice in a row.
// Once the activity stops, the field-check timer reports the field off
// kHolsterMuteMs later, unless new activity restarts it first.
//
// Threads: the event-loop thread (field events, card callbacks), the main
// thread and the signal thread (the field-check timer) all reach it. The
// HALL state (the channel, the last state sent, the field-check timer) is
// guarded by a lock of its own, taken after any other lock; while it is
// held only the timer's own lock is taken (the timer runs its function with
// that lock released, so the order never reverses).
#pragma once

#include <cstdint>

// The delay after the last activity before the field is reported off: the
// field-check timer's 3 ticks of 200 ms.
inline constexpr uint32_t kFieldCheckTicks = 3;
inline constexpr uint32_t kHolsterMuteMs = 600;

// The timer behind the field check, installed once by the service (the
// coarse timers) before the first field or card event. restart starts it
// again (or anew) for kFieldCheckTicks ticks, after which it must call
// fieldCheckTimerExpired(round); false when no timer could be had. stop
// stops it when pending. Both are called with the HALL lock held.
struct FieldCheckTimer {
    bool (*restart)(uint32_t round);
    void (*stop)();
};
void installFieldCheckTimer(FieldCheckTimer timer);

// Sends the field state. The service is opened on first use; a failed open
// or write is logged and tried again on the next call, and the state then
// counts as not sent.
void notifyHall(uint32_t state);

// Reports the field on: a card or reader activity is near. Logs "Muting
// holster for %ums" with the field-check delay and restarts the field-check
// timer; when no timer can be had, nothing is reported.
void muteHolster();

// The internal field listener's events: the field on stops the timer and
// reports it at once; the field off starts the timer (when it cannot be
// started the field is reported off at once).
void hallFieldEvent(bool fieldOn);

// The peer-to-peer link's state: a link up starts the field-check timer,
// a link down stops it and reports the field on.
void LinkStatusNotifyCB(uint32_t linkState);

// What the field-check timer runs: reports the field off, unless the timer
// was restarted or stopped since the round `round` was started.
void fieldCheckTimerExpired(uint32_t round);

// Reports the field off now: what the field check does once no activity
// was seen for kHolsterMuteMs.
void fieldCheckTimeout();
