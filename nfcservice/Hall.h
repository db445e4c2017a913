// The HALL-sensor service "/services/input": while an RF field or a card is
// near, the holster sensor is muted. The service is told the field state
// (kHallFieldOn, kHallFieldOff) and never the same state twice in a row.
//
// Threads: the event-loop thread (field events, card callbacks) and the
// signal thread (the field-check timer) both reach it; the HALL state is
// guarded by a lock of its own, taken after any other lock and never held
// across a call out.
#pragma once

#include <cstdint>

// Sends the field state. The service is opened on first use; a failed open
// or write is logged and tried again on the next call, and the state then
// counts as not sent.
void notifyHall(uint32_t state);

// Reports the field on: a card or reader activity is near. Logs "Muting
// holster for %ums" with the field-check delay.
void muteHolster();

// What the field-check timer runs once no activity was seen for
// kHolsterMuteMs: reports the field off.
void fieldCheckTimeout();

// The delay after the last activity before the field is reported off: the
// field-check timer's 3 ticks of 200 ms.
inline constexpr uint32_t kFieldCheckTicks = 3;
inline constexpr uint32_t kHolsterMuteMs = 600;
