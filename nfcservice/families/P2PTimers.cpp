/*
 * Runs one-shot timers from a fixed pool, driven by a single periodic interval timer whose signal
 * handler calls P2PTimersTick. A tick counts the listed timers down, removes the stopped ones and
 * runs the due ones with the mutex released. The first timer started switches the interval timer
 * on, and an emptied list switches it off. Callers hold a slot number with a generation, so a
 * reference to a timer that has run or been killed finds nothing. Starting, stopping, killing and
 * ticking work under the list's recursive mutex, which P2PTimersInit must have set up. The end of
 * the code sets up, takes down and dumps the timer, socket and link lists together.
 */
#include "P2PLists.h"

#include "utilities/Fatal.h"
#include "utilities/NfcLog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

namespace {

constexpr uint32_t kTimerMagic = 0x54494D45;
constexpr int kParameterCount = 4;

// One pool slot; in the list while its magic is set.
struct P2PTimerRecord {
    // Has to stay the first member, because recordOf casts a list element straight to its record.
    P2PListElement link;
    uint32_t magic;
    int32_t ticks;
    P2PTimerFunction function; // null: stopped
    int32_t parameters[kParameterCount];
    // Counts the timers the slot has served; a reference names one of them.
    uint32_t generation;
    // The tick during which it was started or restarted (see P2PTimersTick).
    uint32_t startTick;
};

void tickSignal(int, const PlatformSignalInfo*)
{
    P2PTimersTick();
}

struct P2PTimers {
    P2PListHead list;
    // The interval timer runs.
    bool started;
    PlatformSigAction action;
    // What was installed for the tick signal before P2PTimersInit; P2PTimersDeinit puts it back.
    PlatformSigAction saved;
    itimerval interval;
    itimerval zero;
    // Ticks so far; guarded by the list's mutex.
    uint32_t tickCount;
    P2PTimerRecord pool[kP2PMaxTimers];
};

// The interval has the same value for the first expiry and for the repeat, so the signal keeps
// coming. The product turns milliseconds into microseconds, and as the seconds are 0, kP2PTickMs
// must stay below 1000.
P2PTimers p2pTimers = {
    {nullptr, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, 0, "p2pTimers.list"},
    false,
    {tickSignal, 0, 0},
    {nullptr, 0, 0},
    {{0, kP2PTickMs * 1000}, {0, kP2PTickMs * 1000}},
    {{0, 0}, {0, 0}},
    0,
    {},
};

struct TimersLock {
    TimersLock() { P2PListLock(&p2pTimers.list); }
    ~TimersLock() { P2PListUnlock(&p2pTimers.list); }
    TimersLock(const TimersLock&) = delete;
    TimersLock& operator=(const TimersLock&) = delete;
};

void* asPointer(P2PTimerFunction function)
{
    return reinterpret_cast<void*>(function);
}

P2PTimerRecord* recordOf(P2PListElement* element)
{
    return reinterpret_cast<P2PTimerRecord*>(element);
}

// Pool index plus one, so that 0 can mean no timer: the first slot has id 1, and slotOf subtracts
// the one again.
uint32_t idOf(const P2PTimerRecord* record)
{
    return static_cast<uint32_t>(record - p2pTimers.pool) + 1;
}

// The slot a reference names, whatever it holds now (null when out of range).
P2PTimerRecord* slotOf(P2PTimer timer)
{
    if (timer.id == 0 || timer.id > kP2PMaxTimers)
        return nullptr;
    return &p2pTimers.pool[timer.id - 1];
}

// Under the mutex: the pending timer the reference names, or null.
P2PTimerRecord* find(P2PTimer timer)
{
    // The generation tells timers of the same slot apart. A timer in the first slot might be {1,
    // 0}; once it is released the slot has generation 1, and the old reference no longer matches
    // even if the slot is in use again.
    P2PTimerRecord* record = slotOf(timer);
    if (record == nullptr || record->magic != kTimerMagic || record->generation != timer.generation)
        return nullptr;
    return P2PListContains(&p2pTimers.list, &record->link) ? record : nullptr;
}

// Under the mutex: a cleared free slot, or null.
P2PTimerRecord* allocate()
{
    // The slot is not reserved by this: it counts as free until the caller sets its magic, which
    // must happen under the same lock.
    for (P2PTimerRecord& record : p2pTimers.pool) {
        if (record.magic == kTimerMagic)
            continue;
        uint32_t generation = record.generation;
        std::memset(static_cast<void*>(&record), 0, sizeof record);
        record.generation = generation;
        return &record;
    }
    return nullptr;
}

// Under the mutex, after it left the list: references to it find nothing.
void release(P2PTimerRecord* record)
{
    // The generation is the one value that must survive the wipe; starting again from 0 would make
    // old references valid for new timers.
    uint32_t generation = record->generation + 1;
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    record->generation = generation;
}

// Under the mutex.
void P2PTimersStart()
{
    if (p2pTimers.started) {
        NFC_LOG(kNfcLogInfo, "P2PTimersStart: already started");
        return;
    }
    // Installed again at each start, so a handler set by P2PTimersSetSignalHandler while the
    // timers were stopped takes effect here.
    if (platformSigaction(kPlatformSignalTick, &p2pTimers.action) != 0)
        NFC_LOG(kNfcLogError, "P2PTimersStart: sigaction FAILed <%s>", std::strerror(errno));
    if (setitimer(ITIMER_REAL, &p2pTimers.interval, nullptr) != 0)
        NFC_LOG(kNfcLogError, "P2PTimersStart: setitimer FAILed <%s>", std::strerror(errno));
    p2pTimers.started = true;
    NFC_LOG(kNfcLogInfo, "P2PTimersStart: started");
}

// Under the mutex.
void P2PTimersStop()
{
    if (!p2pTimers.started) {
        NFC_LOG(kNfcLogInfo, "P2PTimersStop: not started");
        return;
    }
    // A zero interval disarms ITIMER_REAL. The signal handler stays installed.
    if (setitimer(ITIMER_REAL, &p2pTimers.zero, nullptr) != 0)
        NFC_LOG(kNfcLogError, "P2PTimersStop: setitimer FAILed <%s>", std::strerror(errno));
    p2pTimers.started = false;
    NFC_LOG(kNfcLogInfo, "P2PTimersStop: stopped");
}

void fill(P2PTimerRecord* record, int32_t ticks, P2PTimerFunction function, const int32_t (&parameters)[4])
{
    record->ticks = ticks;
    record->function = function;
    for (int i = 0; i < kParameterCount; ++i)
        record->parameters[i] = parameters[i];
    record->startTick = p2pTimers.tickCount;
}

} // namespace

void P2PTimersInit()
{
    // The condition is logged as written: its spacing is part of the text.
    // clang-format off
    NFC_ASSERT(! p2pTimers.list.init);
    // clang-format on
    P2PListHeadInit(&p2pTimers.list, "p2pTimers.list");
    TimersLock lock;
    p2pTimers.started = false;
    p2pTimers.tickCount = 0;
    if (platformSigaction(kPlatformSignalTick, &p2pTimers.action, &p2pTimers.saved) != 0)
        NFC_LOG(kNfcLogError, "P2PTimersInit: sigaction FAILed <%s>", std::strerror(errno));
}

void P2PTimersDeinit()
{
    // First: a tick that comes late finds the signal taken back, and one
    // already in the handler is over before the list goes.
    platformSigaction(kPlatformSignalTick, &p2pTimers.saved);
    // Waited for without the list's mutex: the handler takes that mutex itself, so holding it here
    // could leave both waiting for each other.
    platformWaitForSignalHandlers();
    {
        TimersLock lock;
        if (p2pTimers.started)
            P2PTimersStop();
        // Timers still pending are dropped and their functions do not run.
        while (P2PListElement* element = p2pTimers.list.first) {
            p2pTimers.list.first = element->next;
            NFC_LOG(kNfcLogInfo, "P2PTimersDeinit: remove timer %p", static_cast<void*>(element));
            release(recordOf(element));
        }
    }
    // Undoes a replacement made by P2PTimersSetSignalHandler, so that the next P2PTimersInit
    // installs the normal handler.
    p2pTimers.action.handler = tickSignal;
    P2PListHeadDeinit(&p2pTimers.list);
}

// The function runs once, on the tick that brings the count to 0. With ticks 1, set between ticks
// 7 and 8, it runs on tick 8; set by a timer function during tick 8, it runs on tick 9. A count of
// 0 also waits for the next tick. When the pool is full, an empty reference comes back.
P2PTimer P2PTimerStart(int32_t ticks, P2PTimerFunction function, int32_t p1, int32_t p2, int32_t p3, int32_t p4)
{
    TimersLock lock;
    P2PTimerRecord* record = allocate();
    if (record == nullptr) {
        NFC_ERROR("DriverMalloc FAILed");
        return {};
    }
    record->magic = kTimerMagic;
    fill(record, ticks, function, {p1, p2, p3, p4});
    P2PListAdd(&p2pTimers.list, &record->link);
    if (!p2pTimers.started)
        P2PTimersStart();
    return {idOf(record), record->generation};
}

// Reuses the timer in place if it is still listed and either stopped or set to the same function.
// Otherwise a new timer is started, and one found with a different function keeps running. The
// caller must go on with the returned reference, as it may differ from the one passed in.
P2PTimer P2PTimerRestart(P2PTimer timer, int32_t ticks, P2PTimerFunction function, int32_t p1, int32_t p2, int32_t p3,
                         int32_t p4)
{
    TimersLock lock;
    P2PTimerRecord* record = find(timer);
    if (record == nullptr || (record->function != nullptr && record->function != function))
        return P2PTimerStart(ticks, function, p1, p2, p3, p4);
    fill(record, ticks, function, {p1, p2, p3, p4});
    return timer;
}

// Acts only if the timer still has the given function. The record stays in the list with a null
// function until the next tick removes it; until then P2PTimerRestart can revive it under the same
// reference.
void P2PTimerStop(P2PTimer timer, P2PTimerFunction function)
{
    TimersLock lock;
    P2PTimerRecord* record = find(timer);
    if (record == nullptr || record->function != function) {
        NFC_LOG(kNfcLogInfo, "P2PTimerStop: unknown timer %p", static_cast<void*>(slotOf(timer)));
        return;
    }
    NFC_LOG(kNfcLogInfo, "P2PTimerStop: old timer: %p( %X, %X, %X, %X)", asPointer(record->function),
            static_cast<unsigned>(record->parameters[0]), static_cast<unsigned>(record->parameters[1]),
            static_cast<unsigned>(record->parameters[2]), static_cast<unsigned>(record->parameters[3]));
    record->function = nullptr;
}

// Unlike P2PTimerStop, this removes the record at once, whatever its function, and may switch the
// interval timer off. The reference is dead afterwards.
void P2PTimerKill(P2PTimer timer)
{
    TimersLock lock;
    P2PTimerRecord* record = find(timer);
    if (record == nullptr) {
        // For the log only: the slot may by now be empty or hold another timer, and an id out of
        // range has no slot, so a zeroed record is shown instead.
        P2PTimerRecord* slot = slotOf(timer);
        P2PTimerRecord empty = {};
        const P2PTimerRecord& shown = slot != nullptr ? *slot : empty;
        NFC_LOG(kNfcLogInfo, "P2PTimerKill: timer %p : %p( %X, %X, %X, %X), MAGIC %X, not in list",
                static_cast<void*>(slot), asPointer(shown.function), static_cast<unsigned>(shown.parameters[0]),
                static_cast<unsigned>(shown.parameters[1]), static_cast<unsigned>(shown.parameters[2]),
                static_cast<unsigned>(shown.parameters[3]), shown.magic);
        return;
    }
    P2PListRemove(&p2pTimers.list, &record->link);
    NFC_LOG(kNfcLogInfo, "P2PTimerKill: remove timer %p : %p( %X, %X, %X, %X)", static_cast<void*>(record),
            asPointer(record->function), static_cast<unsigned>(record->parameters[0]),
            static_cast<unsigned>(record->parameters[1]), static_cast<unsigned>(record->parameters[2]),
            static_cast<unsigned>(record->parameters[3]));
    release(record);
    if (p2pTimers.list.first == nullptr && p2pTimers.started)
        P2PTimersStop();
}

void P2PTimersTick()
{
    NFC_ASSERT(p2pTimers.list.init);
    TimersLock lock;
    uint32_t tick = ++p2pTimers.tickCount;
    // Counting is done once, ahead of the scan, because the scan may start over several times
    // within one tick. A count already at 0 is left there.
    for (P2PListElement* element = p2pTimers.list.first; element != nullptr; element = element->next)
        if (recordOf(element)->ticks != 0)
            --recordOf(element)->ticks;
    bool ran = false;
    // Each removal and each function run starts the scan again from the head.
    for (bool rescan = true; rescan;) {
        rescan = false;
        for (P2PListElement* element = p2pTimers.list.first; element != nullptr; element = element->next) {
            P2PTimerRecord* record = recordOf(element);
            if (record->function == nullptr) {
                P2PListRemove(&p2pTimers.list, element);
                NFC_LOG(kNfcLogInfo, "P2PTimersTick: stopped timer %p", static_cast<void*>(record));
                release(record);
                rescan = true;
                break;
            }
            // Started during this very tick (by a function run above): next tick.
            if (record->ticks > 0 || record->startTick == tick)
                continue;
            NFC_LOG(kNfcLogInfo, "P2PTimersTick: execute timer %p", static_cast<void*>(record));
            // The record is unlinked, copied and released before its function runs. The function
            // can thus start timers, even in this slot, and a reference to the running timer
            // already finds nothing.
            P2PListRemove(&p2pTimers.list, element);
            P2PTimerFunction function = record->function;
            int32_t p[kParameterCount];
            for (int i = 0; i < kParameterCount; ++i)
                p[i] = record->parameters[i];
            release(record);
            // The function runs unlocked, so the list may be different when the lock is taken
            // again. That is why the scan has to start over rather than follow element->next.
            P2PListUnlock(&p2pTimers.list);
            function(p[0], p[1], p[2], p[3]);
            P2PListLock(&p2pTimers.list);
            ran = true;
            rescan = true;
            break;
        }
    }
    // Tested after the functions have run, so a timer started by one of them keeps the interval
    // timer going.
    if (p2pTimers.list.first == nullptr && p2pTimers.started)
        P2PTimersStop();
    if (ran)
        P2PTimersDump();
}

void P2PTimersDump()
{
    TimersLock lock;
    NFC_LOG(kNfcLogInfo, "p2pTimers: %s", p2pTimers.started ? "started" : "stopped");
    for (P2PListElement* element = p2pTimers.list.first; element != nullptr; element = element->next) {
        P2PTimerRecord* record = recordOf(element);
        NFC_LOG(kNfcLogInfo, "  timer %p: ticks %d, %p( %X, %X, %X, %X)", static_cast<void*>(record), record->ticks,
                asPointer(record->function), static_cast<unsigned>(record->parameters[0]),
                static_cast<unsigned>(record->parameters[1]), static_cast<unsigned>(record->parameters[2]),
                static_cast<unsigned>(record->parameters[3]));
    }
}

bool P2PTimersRunning()
{
    TimersLock lock;
    return p2pTimers.started;
}

// A stopped timer still counts until a tick has removed it.
uint32_t P2PTimersPending()
{
    TimersLock lock;
    uint32_t count = 0;
    for (P2PListElement* element = p2pTimers.list.first; element != nullptr; element = element->next)
        ++count;
    return count;
}

// Null brings back the normal handler. While the timers are stopped the choice is only stored, and
// P2PTimersStart installs it.
void P2PTimersSetSignalHandler(PlatformSignalHandler handler)
{
    TimersLock lock;
    p2pTimers.action.handler = handler != nullptr ? handler : tickSignal;
    if (p2pTimers.started)
        platformSigaction(kPlatformSignalTick, &p2pTimers.action);
}

void P2PListsInit()
{
    P2PTimersInit();
    P2PSocketsInit();
    P2PLinksInit();
}

// Reverse order of P2PListsInit. Links go before sockets because P2PSocketsClean closes nothing
// while a link exists.
void P2PListsDeinit()
{
    P2PLinksDeinit();
    P2PSocketsDeinit();
    P2PTimersDeinit();
}

void P2PListsDump()
{
    NFC_LOG(kNfcLogInfo, "= = =   P 2 P - L i s t s - D u m p   = = =");
    P2PLinksDump();
    P2PSocketsDump();
    P2PTimersDump();
}
