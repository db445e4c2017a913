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

// Monitors come first: kMonitorKinds counts them.
enum class ObjectKind : uint8_t {
    kExceptionMonitor,
    kFieldMonitor,
    kErrorMonitor,
    kSeMonitor,
    kUiccMonitor,
    kOperation,
    kReaderListener,
    kCardConnection,
    kRemovalMonitor,
    // Peer-to-peer: a socket and a link (remote: the device's number) and a
    // link establishment (P2P.cpp).
    kP2PSocket,
    kP2PLink,
    kP2PEstablishment,
    // A host card emulation (Emulation.cpp): its events go to
    // `eventCallback`, its commands to `commandCallback`.
    kEmulation,
    // A virtual tag's running emulation (NdefTags.cpp): its events go to
    // eventCallback; remote is the device's tag.
    kVirtualTagEvents,
};
inline constexpr int kMonitorKinds = 5;

struct Object;

// A callback waiting to run. An operation's completion is the entry embedded
// in its object (it completes once); monitor events are entries of their own.
struct QueueEntry {
    QueueEntry* next = nullptr;
    Object* operation = nullptr;        // set for a completion
    WHandle monitor = W_NULL_HANDLE;    // also a reader listener or a removal registration
    WHandle connection = W_NULL_HANDLE; // the card connection a reader listener gets
    uint32_t value = 0;                 // result of a completion, code of an event
    uint32_t length = 0;
    // An establishment's second event: the link is released.
    bool release = false;
    // An emulation's command (`value` is its length), not an event.
    bool command = false;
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
    WReaderCardDetectionCallback cardCallback = nullptr;
    void* parameter = nullptr;
    // Card connections: the device's card connection. Removal
    // registrations: their connection's handle. Error monitors: the error
    // type they take.
    uint32_t remote = 0;
    // Card connections: the card has left the field. Removal registrations:
    // their call is queued.
    bool done = false;
    // Establishments: called once the link goes (or the establishment is
    // cancelled); `cardCallback` has the establishment's own signature.
    WCompletionCallback releaseCallback = nullptr;
    void* releaseParameter = nullptr;
    uint8_t* resultBuffer = nullptr;
    uint32_t resultCapacity = 0;
    WEmulCommandCallback commandCallback = nullptr;
    void* commandParameter = nullptr;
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
// Sends an asynchronous request whose first word is the operation's id; a
// request the controller does not take completes at once with its answer.
void startOperation(WHandle id, int32_t request, uint8_t* in, uint32_t inLength);

// The device's card connection behind a connection handle; false for a
// handle that is no open card connection.
bool cardOf(WHandle connection, uint32_t* remote);
// The device's number behind a handle of the kind; false for any other handle.
bool remoteOf(WHandle handle, ObjectKind kind, uint32_t* remote);
// Links a new object made from `prototype` (handle, list links and the
// open flag are set here); W_NULL_HANDLE when the stack is not running or
// has no memory.
WHandle newObject(const Object& prototype);
// Unlinks and frees the object of the handle (not an operation); callbacks
// queued for it find it gone and are dropped.
void dropObject(WHandle handle);
// Ends a card connection: its removal registrations go, and the device hears
// that the listener's turn is over. W_ERROR_BAD_HANDLE for no card connection.
W_ERROR endCardConnection(WHandle connection, bool passOn, bool applicationMatch);

// `filter` is the error type an error monitor takes.
W_ERROR registerMonitor(ObjectKind kind, WEventCallback callback, void* parameter, WHandle* registration,
                        uint32_t filter = 0);
W_ERROR registerReaderListener(WReaderCardDetectionCallback callback, void* parameter, uint8_t priority,
                               const uint8_t* cardTypes, uint32_t cardTypeCount, WHandle* listener);
W_ERROR registerRemoval(WHandle connection, WCompletionCallback callback, void* parameter, WHandle* registration);

// Secure-element connections and channels are the device's handles.
inline bool isSecureElementHandle(WHandle handle)
{
    return (handle & 0xFF000000u) == 0x5E000000u;
}
W_ERROR closeSecureElementHandle(WHandle handle);
// A transaction monitor's registration was closed: its callback goes.
void transactionMonitorClosed(WHandle handle);

} // namespace opennfc
