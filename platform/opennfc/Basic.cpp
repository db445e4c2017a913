/*
 * Keeps the stack's table of handles and turns driver events into client callbacks. A waiting
 * thread takes one event record from the device, finds the objects it concerns and queues entries;
 * runPending later takes these off one at a time and calls the client with no state lock held.
 * Operations, monitors, listeners, card connections and peer-to-peer objects share one list and
 * one queue in g_context, guarded by g_state, while g_dispatch serialises the callbacks.
 * WBasicInit must succeed first, and then either the event loop or the pump has to run for queued
 * callbacks to be delivered.
 */
#include "Stack.h"

#include "NdefFormat.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/NdefDriverProtocol.h"
#include "opennfc/SecureElement.h"

#include <cstdarg>
#include <cstring>
#include <pthread.h>

namespace opennfc {
namespace {

constexpr char kTraceTag[] = "NFCSTACK";
constexpr char16_t kApiVersion[] = u"4.2";
// Room for a record header and the longest payload. handleEvent cuts the length a record claims to
// the same maximum, so reads of the payload stay inside this buffer.
constexpr uint32_t kEventBufferSize = kEventRecordHeader + kMaxProductionTestReply;

// The stack's whole mutable state, read and written under g_state. WBasicInit replaces it with a
// fresh one and carries over nextHandle alone.
struct Context {
    bool running = false;
    void* device = nullptr;
    Object objects; // sentinel of a circular list
    // Both ends are null when the queue is empty. Entries of operations are embedded in their
    // objects; the others are allocated by newEntry and freed when taken off.
    QueueEntry* queueHead = nullptr;
    QueueEntry* queueTail = nullptr;
    // Handles count up and skip 0 and live values, so a closed handle's value
    // comes back only after 2^32 others.
    WHandle nextHandle = 1;
    // Threads waiting at the device for an event: a callback queued here
    // wakes them.
    uint32_t waiters = 0;
    // Callbacks run so far: a pump that waits returns once another thread ran one.
    uint32_t dispatched = 0;
    // Stays set until an event loop returns. A stop that comes before the loop starts is therefore
    // kept and ends it after one round of callbacks; a pump reports it but does not clear it.
    bool stopRequested = false;
    // Set once, when a wait at the device fails while the stack runs. It stays set until the next
    // WBasicInit, and from then on nobody waits at the device.
    bool deviceLost = false;
    // Linked monitors per kind, indexed by the kind's numeric value, so monitor kinds must lie
    // below kMonitorKinds. The driver is told to start at the step from 0 to 1 and to stop at the
    // step back to 0.
    uint32_t monitors[kMonitorKinds] = {};
};

// The sections and the semaphore are made once and never destroyed: the
// crash path terminates the stack without joining the event-loop thread,
// which may still be on its way out through them.
pthread_once_t g_once = PTHREAD_ONCE_INIT;
// Guards g_context, the objects and the porting allocator. It is released before device calls and
// client callbacks, since either may take long or come back into the stack.
CSyncCriticalSection g_state;
// Held while callbacks run, so they do not overlap. Where both locks are needed this one is taken
// first and g_state inside it; the reverse order could deadlock with runPending.
CSyncCriticalSection g_dispatch;
// Posted by every stop and by every callback queued once the device is lost;
// the event loop sleeps on it while no device can wake it.
CSyncSemaphore g_loopSignal;
Context g_context;

void createSyncObjects()
{
    CSyncCreateCriticalSection(&g_state);
    CSyncCreateCriticalSection(&g_dispatch);
    CSyncCreateSemaphore(&g_loopSignal);
}

struct StateLock {
    StateLock() { CSyncEnterCriticalSection(&g_state); }
    ~StateLock() { CSyncLeaveCriticalSection(&g_state); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
};

// The list is empty when the sentinel points at itself. Because of the sentinel, linking and
// unlinking need no special case for the first or last object.
void resetList()
{
    g_context.objects.next = &g_context.objects;
    g_context.objects.previous = &g_context.objects;
}

// Under the state lock.
Object* findObject(WHandle handle)
{
    // A stopped stack has no valid handles, so callers get the same null as for an unknown handle
    // and need no check of their own for a stop.
    if (!g_context.running || handle == W_NULL_HANDLE)
        return nullptr;
    for (Object* o = g_context.objects.next; o != &g_context.objects; o = o->next)
        if (o->handle == handle)
            return o;
    return nullptr;
}

// Under the state lock.
WHandle takeHandle()
{
    for (;;) {
        WHandle candidate = g_context.nextHandle++;
        // Zero is skipped when the counter wraps because it means "no handle", and a live value
        // because two objects would then answer to one handle.
        if (candidate != W_NULL_HANDLE && findObject(candidate) == nullptr)
            return candidate;
    }
}

// Under the state lock.
void unlinkObject(Object* o)
{
    o->previous->next = o->next;
    o->next->previous = o->previous;
    o->next = o->previous = nullptr;
}

// Under the state lock.
void linkObject(Object* o)
{
    o->next = &g_context.objects;
    o->previous = g_context.objects.previous;
    g_context.objects.previous->next = o;
    g_context.objects.previous = o;
}

// Under the state lock; true when a waiting thread must be woken.
bool enqueue(QueueEntry* entry)
{
    entry->next = nullptr;
    if (g_context.queueTail != nullptr)
        g_context.queueTail->next = entry;
    else
        g_context.queueHead = entry;
    g_context.queueTail = entry;
    return g_context.waiters > 0;
}

// Makes a thread blocked in kDriverWaitEvent return, so that it looks at the queue again. Call it
// without the state lock; driverCall takes that lock itself to fetch the device.
void wakeWaiters()
{
    driverCall(kDriverWake, nullptr, 0, nullptr, 0);
}

uint32_t monitorEventKind(ObjectKind kind)
{
    switch (kind) {
    case ObjectKind::kExceptionMonitor:
        return kEventException;
    case ObjectKind::kFieldMonitor:
        return kEventField;
    case ObjectKind::kSeMonitor:
        return kEventSeTransaction;
    case ObjectKind::kUiccMonitor:
        return kEventUiccTransaction;
    default:
        return kEventReaderError;
    }
}

// Under the state lock: a callback entry of its own for a monitor, a
// listener or a removal registration; null without memory.
QueueEntry* newEntry(WHandle monitor, uint32_t value)
{
    auto* entry = static_cast<QueueEntry*>(CMemoryAlloc(sizeof(QueueEntry)));
    if (entry == nullptr) {
        trace(kTraceError, "Event %u for handle %u dropped: out of memory", value, monitor);
        return nullptr;
    }
    *entry = QueueEntry{};
    entry->monitor = monitor;
    entry->value = value;
    return entry;
}

// Under the state lock: the object and every removal registration of it.
void freeCardConnection(Object* connection)
{
    for (Object* o = g_context.objects.next; o != &g_context.objects;) {
        // Read before the object may be freed, since the loop could not go on from freed memory.
        Object* next = o->next;
        if (o->kind == ObjectKind::kRemovalMonitor && o->remote == connection->handle) {
            unlinkObject(o);
            CMemoryFree(o);
        }
        o = next;
    }
    // Entries already queued for the freed registrations stay in the queue. runPending finds no
    // object for them and drops them without a callback.
    unlinkObject(connection);
    CMemoryFree(connection);
}

void sendWorkPerformed(uint32_t card, bool passOn, bool applicationMatch)
{
    uint8_t in[12];
    putDriverU32(in, card);
    putDriverU32(in + 4, passOn ? 1 : 0);
    putDriverU32(in + 8, applicationMatch ? 1 : 0);
    driverCall(kDriverWorkPerformed, in, sizeof in, nullptr, 0);
}

// Under the state lock: every pending operation ends with `result`.
bool failPendingOperations(W_ERROR result)
{
    bool wake = false;
    for (Object* o = g_context.objects.next; o != &g_context.objects; o = o->next) {
        if (o->kind != ObjectKind::kOperation || !o->pending)
            continue;
        o->pending = false;
        o->entry.operation = o;
        o->entry.value = result;
        o->entry.length = 0;
        // enqueue stands on the left of the || on purpose: on the right it would be skipped once
        // wake is true, and later operations would not be queued.
        wake = enqueue(&o->entry) || wake;
    }
    return wake;
}

// Fans one driver event out to the open objects of the kind, with a separate entry for each, so
// closing one monitor does not take the event from another.
void queueEvent(ObjectKind kind, uint32_t code)
{
    bool wake = false;
    {
        StateLock lock;
        for (Object* o = g_context.objects.next; o != &g_context.objects; o = o->next) {
            if (o->kind != kind || !o->handleOpen)
                continue;
            // An error monitor keeps the code it asked for in remote. With a filter of 5, an event
            // with code 5 is queued for it and one with code 7 is not.
            if (kind == ObjectKind::kErrorMonitor && o->remote != code)
                continue;
            if (QueueEntry* entry = newEntry(o->handle, code))
                wake = enqueue(entry) || wake;
        }
    }
    if (wake)
        wakeWaiters();
}

// An event for the one object of the kind behind the handle; none for a
// closed one.
void queueObjectEvent(WHandle handle, ObjectKind kind, uint32_t code)
{
    bool wake = false;
    {
        StateLock lock;
        Object* o = findObject(handle);
        if (o != nullptr && o->kind == kind && o->handleOpen)
            if (QueueEntry* entry = newEntry(o->handle, code))
                wake = enqueue(entry);
    }
    if (wake)
        wakeWaiters();
}

// A card for a listener: a connection to it waits for the listener's
// callback. A card no listener can take is passed on at once.
void cardDetected(WHandle listener, W_ERROR result, const uint8_t* data, uint32_t length)
{
    // A payload shorter than four bytes yields card 0, which stands for "no card" below: such a
    // card is neither connected nor passed on.
    uint32_t card = length >= 4 ? getDriverU32(data) : 0;
    bool passOn = false;
    bool wake = false;
    {
        StateLock lock;
        Object* l = findObject(listener);
        QueueEntry* entry = nullptr;
        if (l != nullptr && l->kind == ObjectKind::kReaderListener && l->handleOpen)
            entry = newEntry(listener, result);
        if (entry == nullptr) {
            passOn = card != 0;
        } else {
            if (result == W_SUCCESS && card != 0) {
                auto* connection = static_cast<Object*>(CMemoryAlloc(sizeof(Object)));
                if (connection != nullptr) {
                    *connection = Object{};
                    // The connection is created now, not when the callback runs, so that a removal
                    // arriving in between finds it and marks it done. The callback then still gets
                    // a valid handle to a card that has gone.
                    connection->handle = takeHandle();
                    connection->kind = ObjectKind::kCardConnection;
                    connection->handleOpen = true;
                    connection->remote = card;
                    linkObject(connection);
                    entry->connection = connection->handle;
                } else {
                    // The listener still hears of the failure through its callback, with no
                    // connection, while the card itself is passed on so that it is not left
                    // waiting.
                    entry->value = W_ERROR_OUT_OF_RESOURCE;
                    passOn = true;
                }
            } else if (result == W_SUCCESS) {
                // The driver reported success but named no card. There is nothing to connect to,
                // so the listener gets an error instead of success with a null connection.
                entry->value = W_ERROR_DRIVER;
            }
            wake = enqueue(entry);
        }
    }
    if (passOn)
        sendWorkPerformed(card, true, false);
    if (wake)
        wakeWaiters();
}

// Every connection to the card learns that it has gone; their removal
// registrations call back.
void cardRemoved(uint32_t card)
{
    bool wake = false;
    {
        StateLock lock;
        for (Object* c = g_context.objects.next; c != &g_context.objects; c = c->next) {
            if (c->kind != ObjectKind::kCardConnection || c->remote != card || c->done)
                continue;
            // The connection stays in the list until it is closed; done makes a second removal
            // event skip it, and tells registerRemoval that the card has already gone.
            c->done = true;
            // Registrations point at the connection's handle, not the card's number, so two
            // connections to the same card each call back their own registrations.
            for (Object* r = g_context.objects.next; r != &g_context.objects; r = r->next) {
                if (r->kind != ObjectKind::kRemovalMonitor || r->remote != c->handle || r->done)
                    continue;
                if (QueueEntry* entry = newEntry(r->handle, W_SUCCESS)) {
                    r->done = true;
                    wake = enqueue(entry) || wake;
                }
            }
        }
    }
    if (wake)
        wakeWaiters();
}

// An establishment's event: its callback waits in the queue, with a new
// link handle for a success.
void linkEvent(WHandle establishment, bool release, W_ERROR result, uint32_t link)
{
    bool wake = false;
    bool orphanLink = false;
    {
        StateLock lock;
        Object* o = findObject(establishment);
        QueueEntry* entry = nullptr;
        if (o != nullptr && o->kind == ObjectKind::kP2PEstablishment && !o->done)
            entry = newEntry(establishment, result);
        if (entry == nullptr) {
            // Nobody can receive this link: the establishment is gone or done, or there was no
            // memory for the callback. It is closed at the driver below, or it would stay open
            // with no handle to close it by.
            orphanLink = !release && result == W_SUCCESS && link != 0;
        } else {
            entry->release = release;
            if (!release && result == W_SUCCESS) {
                auto* l = static_cast<Object*>(CMemoryAlloc(sizeof(Object)));
                if (l != nullptr) {
                    *l = Object{};
                    l->handle = takeHandle();
                    l->kind = ObjectKind::kP2PLink;
                    l->handleOpen = true;
                    l->remote = link;
                    linkObject(l);
                    entry->connection = l->handle;
                } else {
                    entry->value = W_ERROR_OUT_OF_RESOURCE;
                    // The client is told of the failure, so the driver's link has to be closed
                    // too. The changed value also marks the establishment done just below.
                    orphanLink = true;
                }
            }
            // No link: nothing more comes for it.
            if (release || entry->value != W_SUCCESS)
                o->done = true;
            wake = enqueue(entry);
        }
    }
    if (orphanLink) {
        uint8_t in[4];
        putDriverU32(in, link);
        driverCall(kDriverP2PCloseLink, in, sizeof in, nullptr, 0);
    }
    if (wake)
        wakeWaiters();
}

// An emulation's event or command waits for its callback; one whose
// emulation is closed is dropped.
void emulationEvent(WHandle emulation, uint32_t value, bool command)
{
    bool wake = false;
    {
        StateLock lock;
        Object* o = findObject(emulation);
        if (o == nullptr || o->kind != ObjectKind::kEmulation || !o->handleOpen)
            return;
        if (QueueEntry* entry = newEntry(emulation, value)) {
            entry->command = command;
            wake = enqueue(entry);
        }
    }
    if (wake)
        wakeWaiters();
}

// Splits the record into four 32-bit words: kind, id, value and payload length, with the payload
// after the header. For most kinds id is the handle the stack gave the driver; for a removed card
// it is the card's own number.
void handleEvent(const uint8_t* record)
{
    uint32_t kind = getDriverU32(record);
    uint32_t id = getDriverU32(record + 4);
    uint32_t value = getDriverU32(record + 8);
    uint32_t length = getDriverU32(record + 12);
    if (length > kMaxProductionTestReply)
        length = kMaxProductionTestReply;
    switch (kind) {
    case kEventCardDetected:
        cardDetected(id, value, record + kEventRecordHeader, length);
        break;
    case kEventCardRemoved:
        cardRemoved(id);
        break;
    case kEventReaderError:
        queueEvent(ObjectKind::kErrorMonitor, value);
        break;
    case kEventCompletion:
        completeOperation(id, value, record + kEventRecordHeader, length);
        break;
    case kEventException:
        queueEvent(ObjectKind::kExceptionMonitor, value);
        break;
    case kEventField:
        queueEvent(ObjectKind::kFieldMonitor, value);
        break;
    case kEventP2PLinkEstablished:
    case kEventP2PLinkReleased:
        // Passes 0 when the payload is too short to hold a link number. linkEvent then has no
        // driver link to close if the link turns out to have no owner.
        linkEvent(id, kind == kEventP2PLinkReleased, value,
                  length >= 4 ? getDriverU32(record + kEventRecordHeader) : 0);
        break;
    case kEventSeTransaction:
        queueEvent(ObjectKind::kSeMonitor, value);
        break;
    case kEventUiccTransaction:
        queueEvent(ObjectKind::kUiccMonitor, value);
        break;
    case kEventEmulation:
    case kEventEmulationCommand:
        emulationEvent(id, value, kind == kEventEmulationCommand);
        break;
    case kEventVirtualTag:
        queueObjectEvent(id, ObjectKind::kVirtualTagEvents, value);
        break;
    default:
        trace(kTraceError, "Unknown driver event %u", kind);
        break;
    }
}

// Takes one event from the device (waiting for it when `block`) and queues
// its callbacks. Returns at once when callbacks are already queued.
void waitForEvent(bool block)
{
    {
        StateLock lock;
        if (!g_context.running || g_context.deviceLost || g_context.queueHead != nullptr)
            return;
        // Counted under the same lock that found the queue empty. A callback queued from here on
        // sees a waiter and sends a wake; counting after the unlock would leave a gap in which the
        // callback is queued and nobody is woken.
        ++g_context.waiters;
    }
    auto* record = static_cast<uint8_t*>(stackAlloc(kEventBufferSize));
    W_ERROR result = W_ERROR_OUT_OF_RESOURCE;
    if (record != nullptr) {
        uint8_t in[4];
        putDriverU32(in, block ? 1 : 0);
        result = driverCall(kDriverWaitEvent, in, sizeof in, record, kEventBufferSize);
    }
    bool lost = false;
    bool wake = false;
    {
        StateLock lock;
        // Taken off before failPendingOperations runs, so this thread does not count itself among
        // those to wake.
        --g_context.waiters;
        // WBasicTerminate also makes the wait fail, but it clears running first, so a normal stop
        // is not taken for a lost driver. With several threads waiting, the first one to get here
        // reports the loss and the others skip it.
        if (result == W_ERROR_DRIVER && g_context.running && !g_context.deviceLost) {
            // The driver half is gone: nothing pending can complete any more.
            g_context.deviceLost = true;
            lost = true;
            wake = failPendingOperations(W_ERROR_DRIVER);
        }
    }
    if (lost)
        trace(kTraceError, "Lost the driver: pending operations end with W_ERROR_DRIVER");
    if (wake)
        wakeWaiters();
    if (result == W_SUCCESS)
        handleEvent(record);
    if (record != nullptr)
        stackFree(record);
}

// Runs the queued callbacks one at a time; returns how many ran.
uint32_t runPending()
{
    uint32_t ran = 0;
    CSyncEnterCriticalSection(&g_dispatch);
    for (;;) {
        WCompletionCallback completion = nullptr;
        WDataCompletionCallback dataCompletion = nullptr;
        WEventCallback eventCallback = nullptr;
        WReaderCardDetectionCallback cardCallback = nullptr;
        WP2PLinkEstablishedCallback establishment = nullptr;
        WEmulCommandCallback commandCallback = nullptr;
        void* parameter = nullptr;
        uint32_t value = 0;
        uint32_t length = 0;
        WHandle connection = W_NULL_HANDLE;
        bool orphan = false;
        {
            StateLock lock;
            QueueEntry* entry = g_context.queueHead;
            // Checked in each round because a callback may itself terminate the stack, which frees
            // the queue and the objects.
            if (!g_context.running || entry == nullptr)
                break;
            g_context.queueHead = entry->next;
            if (g_context.queueHead == nullptr)
                g_context.queueTail = nullptr;
            // Copied first: an operation's entry is part of the object, and both it and an
            // allocated entry may be freed before the callback is made.
            value = entry->value;
            length = entry->length;
            if (Object* o = entry->operation) {
                CDebugAssert(__FILE__, __LINE__, o->kind == ObjectKind::kOperation && !o->delivered);
                completion = o->completion;
                dataCompletion = o->dataCompletion;
                parameter = o->parameter;
                // From here closing the handle may free the record. If the handle is closed
                // already, or none was given out, nobody else will free it, so that happens here.
                o->delivered = true;
                if (!o->handleOpen) {
                    unlinkObject(o);
                    CMemoryFree(o);
                }
            } else {
                Object* monitor = findObject(entry->monitor);
                connection = entry->connection;
                bool release = entry->release;
                bool command = entry->command;
                CMemoryFree(entry);
                // A closed monitor calls back no more, even for events that
                // arrived before it was closed; a closed listener's card goes on.
                if (monitor != nullptr && monitor->kind == ObjectKind::kP2PEstablishment) {
                    // Its callbacks come whether its handle is open or not.
                    if (release) {
                        completion = monitor->releaseCallback;
                        parameter = monitor->releaseParameter;
                    } else {
                        establishment = monitor->cardCallback;
                        parameter = monitor->parameter;
                    }
                    // done alone is not enough. With a successful link and its release both
                    // queued, done is set already when the first is taken; freeing then would lose
                    // the release callback. The entry must itself be the last: a release or a
                    // failure.
                    if (monitor->done && (release || value != W_SUCCESS)) {
                        unlinkObject(monitor);
                        CMemoryFree(monitor);
                    }
                } else if (monitor == nullptr || !monitor->handleOpen) {
                    // A card waiting for a closed listener has a connection no client knows of.
                    // Other dropped events carry no connection and need nothing further.
                    orphan = connection != W_NULL_HANDLE;
                } else if (monitor->kind == ObjectKind::kEmulation && command) {
                    commandCallback = monitor->commandCallback;
                    parameter = monitor->commandParameter;
                } else if (monitor->kind == ObjectKind::kReaderListener) {
                    cardCallback = monitor->cardCallback;
                    parameter = monitor->parameter;
                } else if (monitor->kind == ObjectKind::kRemovalMonitor) {
                    // A removal registration calls once and ends with it.
                    completion = monitor->completion;
                    parameter = monitor->parameter;
                    // Freed before its callback runs, so the registration's handle is already
                    // invalid inside the callback, and closing it there answers
                    // W_ERROR_BAD_HANDLE.
                    unlinkObject(monitor);
                    CMemoryFree(monitor);
                } else {
                    eventCallback = monitor->eventCallback;
                    parameter = monitor->parameter;
                }
            }
        }
        if (orphan) {
            // Passes the card on and frees the connection. No client code ran, so this does not
            // count as a callback.
            endCardConnection(connection, true, false);
            continue;
        }
        if (completion != nullptr)
            completion(parameter, value);
        else if (dataCompletion != nullptr)
            dataCompletion(parameter, length, value);
        else if (cardCallback != nullptr)
            cardCallback(parameter, connection, value);
        else if (establishment != nullptr)
            establishment(parameter, connection, value);
        else if (commandCallback != nullptr)
            commandCallback(parameter, value);
        else if (eventCallback != nullptr)
            eventCallback(parameter, value);
        else
            continue;
        ++ran;
        bool wake;
        {
            StateLock lock;
            // A thread in WBasicPumpEvent may be blocked at the device although its callback has
            // just run here. The count tells it so, and the wake below lets it look.
            ++g_context.dispatched;
            wake = g_context.waiters > 0;
        }
        if (wake)
            wakeWaiters();
    }
    CSyncLeaveCriticalSection(&g_dispatch);
    return ran;
}

// Accepts exactly the same string. "4" stops at index 1, where its terminator differs from '.', so
// nothing past its end is read; "4.20" passes the loop and fails the final check, as index 3 is
// not the terminator.
bool isVersion(const char16_t* version)
{
    if (version == nullptr)
        return false;
    size_t i = 0;
    for (; kApiVersion[i] != 0; ++i)
        if (version[i] != kApiVersion[i])
            return false;
    return version[i] == 0;
}

} // namespace

void trace(uint32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CDebugPrintTrace(kTraceTag, level, format, args);
    va_end(args);
}

// The porting allocator counts under the stack's own lock.
void* stackAlloc(uint32_t size)
{
    StateLock lock;
    return CMemoryAlloc(size);
}

// Takes the state lock itself. Code that already holds it calls CMemoryFree directly.
void stackFree(void* block)
{
    StateLock lock;
    CMemoryFree(block);
}

// Answers W_ERROR_BAD_STATE when the stack is stopped, W_ERROR_OUT_OF_RESOURCE without a buffer,
// W_ERROR_DRIVER when the device call fails, and otherwise the driver's own result. Small requests
// stay on the stack: 12 bytes in and none out use the 64-byte array, while an output of 100 bytes
// needs an allocation.
W_ERROR driverCall(int32_t request, const void* in, uint32_t inLength, void* out, uint32_t outCapacity)
{
    void* device;
    {
        StateLock lock;
        if (!g_context.running)
            return W_ERROR_BAD_STATE;
        device = g_context.device;
    }
    // One buffer carries the input and receives the output.
    uint32_t size = inLength > outCapacity ? inLength : outCapacity;
    uint8_t small[64];
    uint8_t* buffer = small;
    if (size > sizeof small) {
        buffer = static_cast<uint8_t*>(stackAlloc(size));
        if (buffer == nullptr)
            return W_ERROR_OUT_OF_RESOURCE;
    }
    // Bytes beyond the input start as zero, so the driver and the caller do not see leftovers of
    // earlier use there.
    std::memset(buffer, 0, size > sizeof small ? size : sizeof small);
    if (inLength > 0)
        std::memcpy(buffer, in, inLength);
    // Made without the state lock, so a thread blocked here waiting for an event does not keep
    // others from calling the driver or queueing callbacks.
    int result = CUserIoctl(device, request, buffer, inLength, outCapacity);
    // Output is copied for every non-negative result, including the driver's own error codes.
    // After a failed call, out is left as it was.
    if (result >= 0 && outCapacity > 0)
        std::memcpy(out, buffer, outCapacity);
    if (buffer != small)
        stackFree(buffer);
    if (result < 0)
        return W_ERROR_DRIVER;
    return static_cast<W_ERROR>(result);
}

// Makes the record before the request is sent, so that a quick completion finds it. Without
// handleOut the record counts as closed from the start and is freed once its callback is taken
// from the queue; otherwise it lives until the client closes the handle. resultBuffer is the
// caller's and must stay valid until the callback.
WHandle newOperation(WCompletionCallback completion, WDataCompletionCallback dataCompletion, void* parameter,
                     uint8_t* resultBuffer, uint32_t resultCapacity, WHandle* handleOut)
{
    StateLock lock;
    if (!g_context.running)
        return W_NULL_HANDLE;
    auto* o = static_cast<Object*>(CMemoryAlloc(sizeof(Object)));
    if (o == nullptr)
        return W_NULL_HANDLE;
    *o = Object{};
    o->handle = takeHandle();
    o->kind = ObjectKind::kOperation;
    o->handleOpen = handleOut != nullptr;
    o->pending = true;
    o->completion = completion;
    o->dataCompletion = dataCompletion;
    o->parameter = parameter;
    o->resultBuffer = resultBuffer;
    o->resultCapacity = resultCapacity;
    linkObject(o);
    if (handleOut != nullptr)
        *handleOut = o->handle;
    if (g_context.deviceLost) {
        // Nothing will answer it; it still calls back once, from the loop.
        o->pending = false;
        o->entry.operation = o;
        o->entry.value = W_ERROR_DRIVER;
        enqueue(&o->entry);
        CSyncIncrementSemaphore(&g_loopSignal);
    }
    return o->handle;
}

// Ends an operation once: whichever of the driver, a cancel or a failed start comes first sets the
// result, and later ones get false. The callback is only queued here, not called.
bool completeOperation(WHandle operation, W_ERROR result, const uint8_t* data, uint32_t length)
{
    bool wake;
    {
        StateLock lock;
        Object* o = findObject(operation);
        if (o == nullptr || o->kind != ObjectKind::kOperation || !o->pending)
            return false;
        o->pending = false;
        // A longer result is cut to fit: 20 bytes for a buffer of 16 copy 16, and the callback
        // reports 16. No error marks the cut.
        if (length > o->resultCapacity)
            length = o->resultCapacity;
        if (length > 0 && o->resultBuffer != nullptr)
            std::memcpy(o->resultBuffer, data, length);
        o->entry.operation = o;
        o->entry.value = result;
        o->entry.length = o->resultBuffer != nullptr ? length : 0;
        wake = enqueue(&o->entry);
    }
    if (wake)
        wakeWaiters();
    return true;
}

// For callers that got W_NULL_HANDLE from newOperation. It calls back directly on the calling
// thread, before returning, since there is no record to queue; the client may therefore be called
// before its own request has returned.
void failWithoutOperation(WCompletionCallback completion, WDataCompletionCallback dataCompletion, void* parameter)
{
    bool running;
    {
        StateLock lock;
        running = g_context.running;
    }
    W_ERROR result = running ? W_ERROR_OUT_OF_RESOURCE : W_ERROR_BAD_STATE;
    trace(kTraceError, "No operation could be made: %u", result);
    if (completion != nullptr)
        completion(parameter, result);
    else if (dataCompletion != nullptr)
        dataCompletion(parameter, 0, result);
}

W_ERROR registerMonitor(ObjectKind kind, WEventCallback callback, void* parameter, WHandle* registration,
                        uint32_t filter)
{
    if (registration == nullptr || callback == nullptr)
        return W_ERROR_BAD_PARAMETER;
    *registration = W_NULL_HANDLE;
    uint32_t eventKind = monitorEventKind(kind);
    bool first;
    Object* o;
    {
        StateLock lock;
        if (!g_context.running)
            return W_ERROR_BAD_STATE;
        o = static_cast<Object*>(CMemoryAlloc(sizeof(Object)));
        if (o == nullptr)
            return W_ERROR_OUT_OF_RESOURCE;
        *o = Object{};
        o->handle = takeHandle();
        o->kind = kind;
        o->eventCallback = callback;
        o->parameter = parameter;
        o->remote = filter;
        first = g_context.monitors[static_cast<int>(kind)] == 0;
    }
    // The driver is asked before the monitor is linked, so a refusal leaves nothing to undo but
    // the memory. Until then the object is known to this function alone.
    if (first) {
        uint8_t in[8];
        putDriverU32(in, eventKind);
        putDriverU32(in + 4, 1);
        W_ERROR result = driverCall(kDriverMonitor, in, sizeof in, nullptr, 0);
        if (result != W_SUCCESS) {
            stackFree(o);
            return result;
        }
    }
    StateLock lock;
    // The stack may have been terminated during the driver call. The object was not in the list,
    // so WBasicTerminate did not free it and this has to.
    if (!g_context.running) {
        CMemoryFree(o);
        return W_ERROR_BAD_STATE;
    }
    o->handleOpen = true;
    linkObject(o);
    ++g_context.monitors[static_cast<int>(kind)];
    *registration = o->handle;
    return W_SUCCESS;
}

// Writes the operation's handle into the first four bytes of in, which callers must leave free for
// it; the driver sends it back as the completion event's id. A refused request ends the operation,
// so the client learns of it through the callback too.
void startOperation(WHandle id, int32_t request, uint8_t* in, uint32_t inLength)
{
    putDriverU32(in, id);
    W_ERROR result = driverCall(request, in, inLength, nullptr, 0);
    if (result != W_SUCCESS)
        completeOperation(id, result, nullptr, 0);
}

W_ERROR registerReaderListener(WReaderCardDetectionCallback callback, void* parameter, uint8_t priority,
                               const uint8_t* cardTypes, uint32_t cardTypeCount, WHandle* listener)
{
    if (listener == nullptr)
        return W_ERROR_BAD_PARAMETER;
    *listener = W_NULL_HANDLE;
    if (callback == nullptr || cardTypeCount > W_READER_MAX_CARD_TYPES || (cardTypes == nullptr && cardTypeCount > 0))
        return W_ERROR_BAD_PARAMETER;
    WHandle handle;
    {
        // Linked before the device hears of it: a card may come at once.
        StateLock lock;
        if (!g_context.running)
            return W_ERROR_BAD_STATE;
        auto* o = static_cast<Object*>(CMemoryAlloc(sizeof(Object)));
        if (o == nullptr)
            return W_ERROR_OUT_OF_RESOURCE;
        *o = Object{};
        o->handle = handle = takeHandle();
        o->kind = ObjectKind::kReaderListener;
        o->handleOpen = true;
        o->cardCallback = callback;
        o->parameter = parameter;
        linkObject(o);
    }
    uint8_t in[12 + W_READER_MAX_CARD_TYPES];
    putDriverU32(in, handle);
    putDriverU32(in + 4, priority);
    putDriverU32(in + 8, cardTypeCount);
    for (uint32_t i = 0; i < cardTypeCount; ++i)
        in[12 + i] = cardTypes[i];
    // Sends three 32-bit words and then one byte per card type, so 3 types make 15 bytes.
    W_ERROR result = driverCall(kDriverListenCards, in, 12 + cardTypeCount, nullptr, 0);
    if (result != W_SUCCESS) {
        StateLock lock;
        // Looked up again by handle, because the stack may have been terminated in the meantime
        // and the object freed with it.
        Object* o = findObject(handle);
        if (o != nullptr) {
            unlinkObject(o);
            CMemoryFree(o);
        }
        return result;
    }
    *listener = handle;
    return W_SUCCESS;
}

W_ERROR registerRemoval(WHandle connection, WCompletionCallback callback, void* parameter, WHandle* registration)
{
    if (registration == nullptr)
        return W_ERROR_BAD_PARAMETER;
    *registration = W_NULL_HANDLE;
    if (callback == nullptr)
        return W_ERROR_BAD_PARAMETER;
    bool wake = false;
    {
        StateLock lock;
        Object* c = findObject(connection);
        if (c == nullptr || c->kind != ObjectKind::kCardConnection)
            return W_ERROR_BAD_HANDLE;
        auto* o = static_cast<Object*>(CMemoryAlloc(sizeof(Object)));
        if (o == nullptr)
            return W_ERROR_OUT_OF_RESOURCE;
        *o = Object{};
        o->handle = takeHandle();
        o->kind = ObjectKind::kRemovalMonitor;
        o->handleOpen = true;
        o->completion = callback;
        o->parameter = parameter;
        o->remote = connection;
        // The card went before this registration, so no removal event will come for it. The
        // callback is queued at once and done is set.
        if (c->done) {
            QueueEntry* entry = newEntry(o->handle, W_SUCCESS);
            if (entry == nullptr) {
                CMemoryFree(o);
                return W_ERROR_OUT_OF_RESOURCE;
            }
            o->done = true;
            wake = enqueue(entry);
        }
        // Linking after the entry is queued is fine because both happen under one lock: runPending
        // cannot take the entry before the object can be found.
        linkObject(o);
        *registration = o->handle;
    }
    if (wake)
        wakeWaiters();
    return W_SUCCESS;
}

bool cardOf(WHandle connection, uint32_t* remote)
{
    StateLock lock;
    Object* o = findObject(connection);
    if (o == nullptr || o->kind != ObjectKind::kCardConnection)
        return false;
    *remote = o->remote;
    return true;
}

// Checks the kind as well as the handle, so a handle of another kind is refused rather than its
// remote number being used for the wrong sort of object.
bool remoteOf(WHandle handle, ObjectKind kind, uint32_t* remote)
{
    StateLock lock;
    Object* o = findObject(handle);
    if (o == nullptr || o->kind != kind || !o->handleOpen)
        return false;
    *remote = o->remote;
    return true;
}

// Copies the caller's prototype, then sets the handle, the open flag and the list links, so
// whatever the prototype holds in those is ignored.
WHandle newObject(const Object& prototype)
{
    StateLock lock;
    if (!g_context.running)
        return W_NULL_HANDLE;
    auto* o = static_cast<Object*>(CMemoryAlloc(sizeof(Object)));
    if (o == nullptr)
        return W_NULL_HANDLE;
    *o = prototype;
    o->handle = takeHandle();
    o->handleOpen = true;
    linkObject(o);
    return o->handle;
}

// Removes an object without telling the driver. An operation is left alone because a queued entry
// may lie inside it, and freeing it would leave the queue pointing at freed memory.
void dropObject(WHandle handle)
{
    StateLock lock;
    Object* o = findObject(handle);
    // An operation's completion lives in its record: it goes its own way.
    if (o == nullptr || o->kind == ObjectKind::kOperation)
        return;
    unlinkObject(o);
    CMemoryFree(o);
}

W_ERROR endCardConnection(WHandle connection, bool passOn, bool applicationMatch)
{
    uint32_t card;
    {
        StateLock lock;
        Object* o = findObject(connection);
        if (o == nullptr || o->kind != ObjectKind::kCardConnection)
            return W_ERROR_BAD_HANDLE;
        // Copied out first, as the next line frees the object. The connection's handle is invalid
        // before the driver hears that the work is done.
        card = o->remote;
        freeCardConnection(o);
    }
    sendWorkPerformed(card, passOn, applicationMatch);
    return W_SUCCESS;
}

} // namespace opennfc

using namespace opennfc;

W_ERROR WBasicInit(const char16_t* version)
{
    pthread_once(&g_once, createSyncObjects);
    if (!isVersion(version))
        return W_ERROR_VERSION_NOT_SUPPORTED;
    {
        StateLock lock;
        if (g_context.running)
            return W_ERROR_BAD_STATE;
    }
    void* device = CUserOpen();
    if (device == nullptr)
        return W_ERROR_DRIVER;
    {
        StateLock lock;
        // The handle counter survives a restart, so a handle kept from an earlier run does not
        // soon match an object of the new one.
        WHandle nextHandle = g_context.nextHandle;
        g_context = Context{};
        g_context.nextHandle = nextHandle;
        // Must follow the assignment above, which leaves the sentinel's links unset.
        resetList();
        g_context.device = device;
        // Set before the first request, because driverCall refuses to work while the stack is not
        // running. If the driver refuses, WBasicTerminate undoes it all.
        g_context.running = true;
    }
    const char versionText[] = "4.2";
    W_ERROR result = driverCall(kDriverOpen, versionText, sizeof versionText - 1, nullptr, 0);
    if (result != W_SUCCESS) {
        trace(kTraceError, "The driver refused the stack: %u", result);
        WBasicTerminate();
        return result;
    }
    trace(kTraceInfo, "Stack started");
    return W_SUCCESS;
}

// Does nothing when the stack is not running. Pending operations and queued events are freed
// without a callback, so clients must not wait for one afterwards.
void WBasicTerminate()
{
    pthread_once(&g_once, createSyncObjects);
    void* device;
    {
        StateLock lock;
        if (!g_context.running)
            return;
        // Cleared first: from here lookups fail, driverCall refuses and a running event loop
        // leaves at its next check.
        g_context.running = false;
        device = g_context.device;
        g_context.device = nullptr;
        // Queued monitor events go; operations' entries live in the objects.
        for (QueueEntry* entry = g_context.queueHead; entry != nullptr;) {
            QueueEntry* next = entry->next;
            if (entry->operation == nullptr)
                CMemoryFree(entry);
            entry = next;
        }
        g_context.queueHead = g_context.queueTail = nullptr;
        while (g_context.objects.next != &g_context.objects) {
            Object* o = g_context.objects.next;
            unlinkObject(o);
            CMemoryFree(o);
        }
    }
    ndefTerminate();
    // Threads still waiting at the device return with an error and find the
    // stack stopped.
    CUserClose(device);
    // The loop may be asleep on the semaphore instead of at the device, where closing the device
    // would not reach it.
    CSyncIncrementSemaphore(&g_loopSignal);
    trace(kTraceInfo, "Stack terminated");
}

// Alternates between running queued callbacks and waiting for one event, until it is stopped or
// the stack is terminated; both end with W_SUCCESS.
W_ERROR WBasicExecuteEventLoop()
{
    {
        StateLock lock;
        if (!g_context.running)
            return W_ERROR_BAD_STATE;
    }
    for (;;) {
        runPending();
        bool lost;
        {
            StateLock lock;
            if (!g_context.running || g_context.stopRequested)
                break;
            // The queue is looked at again, since a callback may have been queued after runPending
            // returned. If so, the wait is skipped and the next round runs it.
            lost = g_context.deviceLost && g_context.queueHead == nullptr;
        }
        if (lost) {
            // No device can wake the loop: sleep until told to stop or a callback is queued.
            CSyncWaitSemaphore(&g_loopSignal);
            continue;
        }
        waitForEvent(true);
    }
    StateLock lock;
    g_context.stopRequested = false;
    return W_SUCCESS;
}

void WBasicStopEventLoop()
{
    pthread_once(&g_once, createSyncObjects);
    {
        StateLock lock;
        if (!g_context.running)
            return;
        // Set before the semaphore and the wake, so whichever of them rouses a thread, it finds
        // the flag.
        g_context.stopRequested = true;
    }
    CSyncIncrementSemaphore(&g_loopSignal);
    wakeWaiters();
}

// Runs what is queued, and waits for a driver event if there was nothing. One event need not lead
// to a callback, so with wait it goes round until one has run, here or on another thread; without
// wait it asks the device once.
W_ERROR WBasicPumpEvent(bool wait)
{
    uint32_t seen;
    {
        StateLock lock;
        if (!g_context.running)
            return W_ERROR_BAD_STATE;
        // Taken before the first look at the queue, so a callback that another thread runs at any
        // time after this makes the counts differ.
        seen = g_context.dispatched;
    }
    for (;;) {
        {
            StateLock lock;
            if (!g_context.running)
                return W_ERROR_BAD_STATE;
            if (g_context.stopRequested)
                return W_ERROR_WAIT_CANCELLED;
        }
        if (runPending() > 0)
            return W_SUCCESS;
        bool lost;
        {
            StateLock lock;
            if (g_context.dispatched != seen)
                return W_SUCCESS;
            lost = g_context.deviceLost;
        }
        // Checked after runPending, so the callbacks that report the lost driver are delivered
        // before the pump itself answers with an error.
        if (lost)
            return W_ERROR_DRIVER;
        waitForEvent(wait);
        if (!wait)
            return runPending() > 0 ? W_SUCCESS : W_ERROR_NO_EVENT;
    }
}

// Changes the list under the state lock and notes what the driver must be told, then makes those
// calls after the lock is released. Their results are ignored where the object is already gone,
// since nothing could be restored.
W_ERROR WBasicCloseHandle(WHandle handle)
{
    pthread_once(&g_once, createSyncObjects);
    if (isSecureElementHandle(handle))
        return closeSecureElementHandle(handle);
    if (isNdefHandle(handle))
        return closeNdefHandle(handle);
    uint32_t eventKind = 0;
    WHandle stoppedListener = W_NULL_HANDLE;
    WHandle stoppedMonitor = W_NULL_HANDLE;
    bool endCard = false;
    bool closeEmulation = false;
    int32_t p2pRequest = 0;
    uint32_t p2pRemote = 0;
    {
        StateLock lock;
        Object* o = findObject(handle);
        if (o == nullptr || !o->handleOpen)
            return W_ERROR_BAD_HANDLE;
        switch (o->kind) {
        case ObjectKind::kCardConnection:
            endCard = true; // ended below: the device hears of it
            break;
        case ObjectKind::kOperation:
            // Closing does not cancel. If the callback is still to come, runPending frees the
            // record when it takes the entry; if it has been taken, this is the last owner.
            o->handleOpen = false;
            // A pending operation still calls back once; it is freed then.
            if (o->delivered) {
                unlinkObject(o);
                CMemoryFree(o);
            }
            return W_SUCCESS;
        case ObjectKind::kReaderListener:
        case ObjectKind::kRemovalMonitor:
        case ObjectKind::kVirtualTagEvents:
            if (o->kind == ObjectKind::kReaderListener)
                stoppedListener = handle;
            unlinkObject(o);
            CMemoryFree(o);
            break;
        case ObjectKind::kP2PSocket:
        case ObjectKind::kP2PLink:
            p2pRequest = o->kind == ObjectKind::kP2PSocket ? kDriverP2PCloseSocket : kDriverP2PCloseLink;
            // Saved with the request before the object is freed, as the driver knows the socket or
            // link by its own number and not by the handle.
            p2pRemote = o->remote;
            unlinkObject(o);
            CMemoryFree(o);
            break;
        case ObjectKind::kP2PEstablishment:
            // Its callbacks still come; it goes after the last.
            o->handleOpen = false;
            return W_SUCCESS;
        case ObjectKind::kEmulation:
            closeEmulation = true; // closed below: the device hears of it
            break;
        case ObjectKind::kExceptionMonitor:
        case ObjectKind::kFieldMonitor:
        case ObjectKind::kErrorMonitor:
        case ObjectKind::kSeMonitor:
        case ObjectKind::kUiccMonitor: {
            // Read before the object is freed; the count below needs it.
            ObjectKind kind = o->kind;
            if (kind == ObjectKind::kSeMonitor || kind == ObjectKind::kUiccMonitor)
                stoppedMonitor = handle;
            unlinkObject(o);
            CMemoryFree(o);
            // With two field monitors open, the first close takes the count from 2 to 1 and the
            // driver hears nothing; the second reaches 0 and turns the events off.
            if (--g_context.monitors[static_cast<int>(kind)] == 0)
                eventKind = monitorEventKind(kind);
            break;
        }
        }
    }
    if (stoppedMonitor != W_NULL_HANDLE)
        transactionMonitorClosed(stoppedMonitor);
    if (stoppedListener != W_NULL_HANDLE) {
        uint8_t in[4];
        putDriverU32(in, stoppedListener);
        driverCall(kDriverStopListening, in, sizeof in, nullptr, 0);
        return W_SUCCESS;
    }
    if (eventKind != 0) {
        uint8_t in[8];
        putDriverU32(in, eventKind);
        putDriverU32(in + 4, 0);
        driverCall(kDriverMonitor, in, sizeof in, nullptr, 0);
        return W_SUCCESS;
    }
    if (endCard)
        return endCardConnection(handle, true, false);
    if (closeEmulation)
        return WEmulCloseSync(handle);
    if (p2pRequest != 0) {
        uint8_t in[4];
        putDriverU32(in, p2pRemote);
        driverCall(p2pRequest, in, sizeof in, nullptr, 0);
    }
    return W_SUCCESS;
}

// Once this returns, a closed monitor or listener has no callback running on another thread and
// gets no more, so its parameter may be freed. An operation still pending, or an establishment,
// calls back later even so.
W_ERROR WBasicCloseHandleSafeSync(WHandle handle)
{
    pthread_once(&g_once, createSyncObjects);
    // The dispatch lock is held while a callback runs (and is recursive for
    // a callback that closes): taking it waits for the one running now.
    CSyncEnterCriticalSection(&g_dispatch);
    W_ERROR result = WBasicCloseHandle(handle);
    CSyncLeaveCriticalSection(&g_dispatch);
    return result;
}

// The callback still comes, with W_ERROR_CANCEL, and the handle still has to be closed. Handles
// that are neither operations nor establishments are refused.
W_ERROR WBasicCancelOperation(WHandle operation)
{
    pthread_once(&g_once, createSyncObjects);
    bool cancelEstablishment = false;
    {
        StateLock lock;
        Object* o = findObject(operation);
        if (o == nullptr || !o->handleOpen)
            return W_ERROR_BAD_HANDLE;
        if (o->kind == ObjectKind::kP2PEstablishment)
            cancelEstablishment = true;
        else if (o->kind != ObjectKind::kOperation)
            return W_ERROR_BAD_PARAMETER;
    }
    // An establishment is not ended here: the driver is asked, and its events lead to the
    // callbacks.
    if (cancelEstablishment) {
        uint8_t in[4];
        putDriverU32(in, operation);
        driverCall(kDriverP2PCancelEstablishment, in, sizeof in, nullptr, 0);
        return W_SUCCESS;
    }
    // Ended locally before the driver is told, so the cancel stands even if the driver completes
    // the request meanwhile; that completion then finds nothing pending and is ignored.
    if (!completeOperation(operation, W_ERROR_CANCEL, nullptr, 0))
        return W_SUCCESS; // it had ended: its own result stands
    uint8_t in[4];
    putDriverU32(in, operation);
    driverCall(kDriverCancel, in, sizeof in, nullptr, 0);
    return W_SUCCESS;
}

// Blocks until the driver answers and returns its result directly, without an operation or a
// callback. A null buffer is accepted when length is 0, as nothing is copied then.
W_ERROR WSecurityAuthenticate(const uint8_t* buffer, uint32_t length)
{
    if (length > 0 && buffer == nullptr)
        return W_ERROR_BAD_PARAMETER;
    return driverCall(kDriverAuthenticate, buffer, length, nullptr, 0);
}
