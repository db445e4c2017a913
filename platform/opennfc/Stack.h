// What the stack's basic and controller calls share: the process-wide
// context, its objects and the queue of callbacks waiting to run.
//
// Locks: `dispatch` is held while a callback runs, so callbacks run one at a
// time (it is recursive: a callback may pump). `state` guards everything in
// the context and is never held across a callback or a driver request.
// Order: dispatch, then state.
#pragma once

#include "opennfc/OpenNfc.h"
#include "opennfc_hal_runtime/Porting.h"

#include <cstdint>

namespace opennfc {

enum class ObjectKind : uint8_t { kOperation, kExceptionMonitor, kFieldMonitor };

struct Object;

// A callback waiting to run. An operation's completion is the entry embedded
// in its object (it completes once); monitor events are entries of their own.
struct QueueEntry {
    QueueEntry* next = nullptr;
    Object* operation = nullptr; // set for a completion
    WHandle monitor = W_NULL_HANDLE;
    uint32_t value = 0; // result of a completion, code of an event
    uint32_t length = 0;
};

struct Object {
    Object* next = nullptr;
    Object* previous = nullptr;
    WHandle handle = W_NULL_HANDLE;
    ObjectKind kind = ObjectKind::kOperation;
    // The caller holds the handle; an operation without one, or whose handle
    // is closed, is freed once its callback has been taken.
    bool handleOpen = false;
    // Operations: no completion has been queued yet.
    bool pending = false;
    bool delivered = false;
    WCompletionCallback completion = nullptr;
    WDataCompletionCallback dataCompletion = nullptr;
    WEventCallback eventCallback = nullptr;
    void* parameter = nullptr;
    uint8_t* resultBuffer = nullptr;
    uint32_t resultCapacity = 0;
    QueueEntry entry;
};

void trace(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline constexpr uint32_t kTraceInfo = 1;
inline constexpr uint32_t kTraceError = 3;

void* stackAlloc(uint32_t size);
void stackFree(void* block);

// A driver request on the stack's device; out may be null with capacity 0.
// Failures to reach the device answer W_ERROR_DRIVER.
W_ERROR driverCall(int32_t request, const void* in, uint32_t inLength, void* out, uint32_t outCapacity);

// A new pending operation's handle (also given to the caller when
// `handleOut` is set); W_NULL_HANDLE when the stack is not running or has no
// memory. Only the handle is handed back: once registered, the operation may
// be completed and freed by the event-loop thread (a lost device fails it at
// once), so the caller never touches the record itself.
WHandle newOperation(WCompletionCallback completion, WDataCompletionCallback dataCompletion, void* parameter,
                     uint8_t* resultBuffer, uint32_t resultCapacity, WHandle* handleOut);
// Queues the completion of a pending operation (data goes to its result
// buffer); false when it is not pending any more.
bool completeOperation(WHandle operation, W_ERROR result, const uint8_t* data, uint32_t length);
// Calls back at once on the calling thread: only when no operation could be made.
void failWithoutOperation(WCompletionCallback completion, WDataCompletionCallback dataCompletion, void* parameter);

W_ERROR registerMonitor(ObjectKind kind, WEventCallback callback, void* parameter, WHandle* registration);

} // namespace opennfc
