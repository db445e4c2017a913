// The field (319, 320), detection-error (330, 331) and unknown-card (340,
// 341) listeners, the internal client's field listener that drives the
// HALL-sensor service, and the field-check timer on the coarse timers.
// Requests run on the main thread; the stack's callbacks on its event-loop
// thread; the field-check timer on the signal thread.
#include "Detection.h"
#include "FamilyInit.h"
#include "Hall.h"
#include "LinkStatus.h"
#include "NFCHandler.h"
#include "NfcFeatures.h"
#include "NfcHandlers.h"
#include "P2PLists.h"
#include "nfcservice/NFCBridge.h"
#include "nfcservice/NfcProtocol.h"
#include "platform/Logworthy.h"
#include "utilities/CriticalLock.h"
#include "utilities/Fatal.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

// Tracks three kinds of listener and fans the stack's events out to them. A registration request
// first takes a place in the kind's count, then finds the client and creates an operation, and
// last opens the stack side; a failure at one step takes back the steps before it. Field listeners
// share one stack handle and error listeners another, each under its own mutex, while the
// unknown-card listener has a handle to itself. The field and error callbacks keep no receiver
// list: they walk the clients' operations of their type. Field and unknown-card requests also hold
// the feature lock, since a listener registered while its feature is off stays registered but
// inactive.
constexpr int32_t kMaxFieldListeners = 21;
constexpr int32_t kMaxErrorListeners = 100;
// One place for the whole service, not one per client: a second registration gets the limit status
// until the first is deregistered, even if the first is only deferred.
constexpr int32_t kMaxUnknownCardListeners = 1;
constexpr uint8_t kUnknownCardPriority = 6;
// The answer when the stack refuses a field monitor, an error registration or a card listener; the
// W_ERROR itself goes only to the log.
constexpr int32_t kStatusStackError = 8;
// The logworthy level of the first repeated field event.
constexpr int kSameFieldEventLevel = 1;

// Handed to the stack as a plain array with its size in bytes as the count, which is right only as
// long as an entry is one byte.
const uint8_t kUnknownCardTypes[] = {
    NFC_PROP_ISO_14443_4_A,    NFC_PROP_ISO_14443_4_B,    NFC_PROP_ISO_14443_3_A,  NFC_PROP_ISO_14443_3_B,
    NFC_PROP_MIFARE_UL,        NFC_PROP_NFC_TAG_TYPE_1,   NFC_PROP_NFC_TAG_TYPE_2, NFC_PROP_NFC_TAG_TYPE_3,
    NFC_PROP_NFC_TAG_TYPE_4_A, NFC_PROP_NFC_TAG_TYPE_4_B, NFC_PROP_TYPE1_CHIP,     NFC_PROP_MY_D_MOVE,
    NFC_PROP_MY_D_NFC,
};
// With one-byte entries the size is the number of types, so the build stops when an entry is added
// or dropped without this number being changed too.
static_assert(sizeof kUnknownCardTypes == 13);

// Registrations, counted by registration and deregistration only.
std::atomic<int32_t> g_fieldRegistrations{0};
std::atomic<int32_t> g_errorRegistrations{0};
std::atomic<int32_t> g_unknownRegistrations{0};

// The field monitor, shared by every enabled field listener: the first one
// opens it, the last one closes it.
std::mutex g_fieldLock;
// Counts listeners in effect, not listeners registered: three that register while all features are
// off raise g_fieldRegistrations to 3 but leave this at 0 and the monitor closed.
int32_t g_fieldEnabled = 0;
// Zero while closed. Enabled operations hold a copy in nfcHandle, so the monitor must be closed
// through the count and not through a single operation.
WHandle g_fieldMonitor = 0;

// The error-event registration, shared by every detection-error listener.
std::mutex g_errorLock;
// Zero while not registered. The first listener to find it zero registers with the stack, and it
// is closed when g_errorRegistrations falls to 0.
WHandle g_errorRegistration = 0;

// Event-loop thread only.
std::atomic<int32_t> g_lastFieldEvent{0};
// Repeats since the last reset, not since the last change of the field: a differing event does not
// clear it, so only the first repeat is reported as logworthy.
std::atomic<uint32_t> g_fieldRepeats{0};

// The field-check timer; touched only by the two functions below, which
// the HALL state calls with its lock held.
P2PTimer g_fieldCheckTimer;

// Gives back the round number passed at the restart, which tells the receiver which start this
// expiry belongs to.
void fieldCheckTimerFired(int32_t round, int32_t, int32_t, int32_t)
{
    fieldCheckTimerExpired(static_cast<uint32_t>(round));
}

bool restartFieldCheckTimer(uint32_t round)
{
    // The returned timer replaces the stored one, so that the next restart or stop acts on the
    // newest start.
    g_fieldCheckTimer = P2PTimerRestart(g_fieldCheckTimer, static_cast<int32_t>(kFieldCheckTicks), fieldCheckTimerFired,
                                        static_cast<int32_t>(round));
    return static_cast<bool>(g_fieldCheckTimer);
}

void stopFieldCheckTimer()
{
    P2PTimerStop(g_fieldCheckTimer, fieldCheckTimerFired);
}

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

// One more registration; false (and the count as it was) above the limit.
bool countRegistration(std::atomic<int32_t>* count, int32_t limit)
{
    // Adds first and compares afterwards, so two requests after the last place cannot both get it.
    // With a limit of 21 and 20 taken, the first add makes 21 and passes, the second makes 22 and
    // is taken back.
    if (count->fetch_add(1) + 1 <= limit)
        return true;
    count->fetch_sub(1);
    return false;
}

// Gives the number of registrations left, held at 0. A removal at 0 would make -1; it is stored
// back as 0, because a negative count would let more listeners in than the limit allows.
int32_t uncountRegistration(std::atomic<int32_t>* count)
{
    int32_t left = count->fetch_sub(1) - 1;
    if (left < 0) {
        count->store(0);
        left = 0;
    }
    return left;
}

// A failed lock is fatal, as the walk over the client's operations relies on the list standing
// still.
void lockClientMutex(Client* client)
{
    int status = pthread_mutex_lock(&client->mutex);
    if (status != 0)
        NFC_UNEXPECTED_FAILURE("Fail to lock mutex in client, status=%d", status);
}

void unlockClientMutex(Client* client)
{
    int status = pthread_mutex_unlock(&client->mutex);
    if (status != 0)
        NFC_UNEXPECTED_FAILURE("Fail to unlock mutex in client, status=%d", status);
}

// The client's operation of the type with that handle; null with the status
// (1 no client, 11 no such operation of the type). A corrupt record is fatal.
OpRef ownedOperation(uint32_t clientId, int32_t handle, uint32_t type, Client** clientOut, int32_t* status)
{
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        *status = kNfcStatusNoSuchClient;
        return nullptr;
    }
    auto wanted = static_cast<uint32_t>(handle);
    // The search is limited to this client's operations, so a handle that belongs to another
    // client is answered like one that does not exist.
    OpRef op = clientFindOp(client, wanted);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u does not own handle %u", clientId, wanted);
        *status = kNfcStatusBadHandle;
        return nullptr;
    }
    // Catches, for instance, an unknown-card handle passed to the field deregistration. Callers
    // leave at this point, before they have touched the count or the stack handle of the wrong
    // kind.
    if (op->type != type) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u owns handle %u, but it is not of type %u", clientId, wanted,
                         type);
        *status = kNfcStatusBadHandle;
        return nullptr;
    }
    if (!opValid(op.get()))
        NFC_UNEXPECTED_FAILURE("Operation with handle %u (%p) is corrupt", wanted, static_cast<void*>(op.get()));
    *clientOut = client;
    *status = kNfcStatusSuccess;
    return op;
}

// Registers an operation of the type for the client after counting it;
// null with the answer when the limit, the client or the record fails.
OpRef registerCounted(uint32_t clientId, uint32_t type, std::atomic<int32_t>* count, int32_t limit, Client** client,
                      int32_t* status)
{
    // The limit is tested before the client is looked up, so when the places are taken even an
    // unknown client gets the limit answer.
    if (!countRegistration(count, limit)) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "Exceeded maximum registration");
        *status = kNfcStatusLimitReached;
        return nullptr;
    }
    *client = clientFind(clientId);
    // The place has to be given back on this and the next failure, because no operation exists
    // whose deregistration could do it later.
    if (*client == nullptr) {
        uncountRegistration(count);
        *status = kNfcStatusNoSuchClient;
        return nullptr;
    }
    OpRef op = ClientRegOp(*client, type);
    if (op == nullptr) {
        uncountRegistration(count);
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u",
                         static_cast<unsigned>(type), clientId);
        *status = kNfcStatusLimitReached;
        return nullptr;
    }
    *status = kNfcStatusSuccess;
    return op;
}

// Builds the answer of a registration: the operation's handle becomes the value, by which the
// client later deregisters and recognises its events. The operation is read only on success, and a
// null record is passed on as null.
NfcValueResult* answer(int32_t status, const OpRef& op)
{
    auto* record = nfcNewResult<NfcValueResult>(status);
    if (record != nullptr && status == kNfcStatusSuccess)
        record->value = static_cast<int32_t>(op->handle);
    return record;
}

// Runs `visit` for every operation of the type of every client, under the
// global lock and each client's mutex: a client's list does not change
// while it is walked.
template <typename Visit>
void forEachOperation(uint32_t type, Visit visit)
{
    // The global lock comes first and the client mutexes are taken inside it, one at a time. Code
    // that needs both has to keep this order, or it can deadlock with this walk. The visit runs
    // with both held.
    criticalLock();
    Enumerator clients;
    clientEnumerate(&clients);
    for (; EnumHasMore(&clients); EnumNext(&clients)) {
        auto* client = static_cast<Client*>(EnumCurrent(&clients));
        lockClientMutex(client);
        Enumerator ops;
        clientEnumerateOps(client, &ops, type);
        for (; EnumHasMore(&ops); EnumNext(&ops))
            visit(client, static_cast<ClientOperation*>(EnumCurrent(&ops)));
        unlockClientMutex(client);
    }
    criticalUnlock();
}

// Turns the stack's code into the service's event, drops it when it equals the last one, and
// otherwise tells the field listeners and remembers it. For ON, ON, OFF the listeners hear ON and
// OFF, and the second ON is only logged.
void FieldEventDetectedCB(void*, uint32_t code)
{
    NFC_TRACE_ENTER("(%u)", static_cast<unsigned>(code));
    int32_t event = 0;
    if (code == W_FIELD_ON) {
        event = kFieldEventOn;
    } else if (code == W_FIELD_OFF) {
        event = kFieldEventOff;
    } else {
        NFC_ERROR("Unexpected field event code: %u", static_cast<unsigned>(code));
        // After an unknown code the last event counts as ON: a following W_FIELD_ON is taken as a
        // repeat, while a W_FIELD_OFF is passed on.
        g_lastFieldEvent.store(kFieldEventOn);
        return;
    }
    if (event == g_lastFieldEvent.load()) {
        if (g_fieldRepeats.fetch_add(1) == 0)
            logworthy("SAME_FIELD_EVENT", kNfcLogworthyCategory, kSameFieldEventLevel);
        NFC_LOG(kNfcLogInfo, "Same field event detected - %s", event == kFieldEventOn ? "ON" : "OF");
        return;
    }
    NFCBridge* bridge = nfcBridgeInstance();
    // Keeps it to one hallFieldEvent call per event, even if the internal client should hold more
    // than one field operation.
    bool hallTold = false;
    forEachOperation(OP_FIELD_DETECT, [&](Client* client, ClientOperation* op) {
        // The internal client's listener has no receiver in the JVM, so its event goes to the HALL
        // side and the bridge call is skipped.
        if (client->id == kInternalClientId) {
            if (!hallTold)
                hallFieldEvent(event == kFieldEventOn);
            hallTold = true;
            return;
        }
        NFC_LOG(kNfcLogInfo, "Informing client %u with listener %u of field event: %d", client->id, op->handle, event);
        if (bridge != nullptr)
            bridge->jvmFieldEventDetected(static_cast<int32_t>(op->handle), event);
    });
    g_lastFieldEvent.store(event);
    NFC_TRACE_EXIT();
}

// Mutes the holster for each error, whether or not a listener is found. The JVM learns only which
// listener is meant; the error code stays in the log.
void HandleErrorDetectionCB(void*, uint32_t error)
{
    NFC_TRACE_ENTER("(%u)", static_cast<unsigned>(error));
    muteHolster();
    NFCBridge* bridge = nfcBridgeInstance();
    forEachOperation(OP_ERROR_DETECT, [&](Client* client, ClientOperation* op) {
        NFC_LOG(kNfcLogInfo, "Informing client %u with listener %u of event %u", client->id, op->handle,
                static_cast<unsigned>(error));
        if (bridge != nullptr)
            bridge->jvmDetectionErrorOccurred(static_cast<int32_t>(op->handle));
    });
    NFC_TRACE_EXIT();
}

} // namespace

// Puts one listener into effect. The step from 0 to 1 opens the monitor, and later listeners just
// copy its handle. Each successful call needs exactly one disableFieldDetect, or the count no
// longer tells when the monitor can close.
int enableFieldDetect(Client*, ClientOperation* op)
{
    std::lock_guard<std::mutex> guard(g_fieldLock);
    // Counted up before the check and taken back on refusal, so a refused listener leaves the
    // number as it found it.
    if (++g_fieldEnabled > kMaxFieldListeners) {
        --g_fieldEnabled;
        op->nfcHandle = 0;
        return kNfcStatusLimitReached;
    }
    if (g_fieldEnabled == 1) {
        NFC_LOG(kNfcLogInfo, "First listener added. Registering for field event detection");
        NFC_TRACE_CALL("WNFCControllerMonitorFieldEvents(FieldEventDetectedCB)");
        W_ERROR error = WNFCControllerMonitorFieldEvents(&FieldEventDetectedCB, nullptr, &g_fieldMonitor);
        NFC_TRACE_CALL_RESULT("WNFCControllerMonitorFieldEvents", error);
        // With the count back at 0, the next listener is again the first and tries to open the
        // monitor anew; leaving it at 1 would hand out a zero handle as if the monitor were open.
        if (error != W_SUCCESS) {
            NFC_ERROR("Unexpected error: %s", errorName(error));
            --g_fieldEnabled;
            g_fieldMonitor = 0;
            op->nfcHandle = 0;
            return kStatusStackError;
        }
    }
    op->nfcHandle = g_fieldMonitor;
    return 0;
}

// Takes one listener out of effect. With two enabled, the first call goes from 2 to 1 and leaves
// the monitor open, the second goes to 0 and closes it.
int disableFieldDetect(Client*, ClientOperation* op)
{
    std::lock_guard<std::mutex> guard(g_fieldLock);
    if (--g_fieldEnabled == 0) {
        NFC_LOG(kNfcLogInfo, "No more listeners registered for field event detection");
        if (g_fieldMonitor != 0)
            WBasicCloseHandle(g_fieldMonitor);
        g_fieldMonitor = 0;
    } else if (g_fieldEnabled < 0) {
        NFC_ERROR("Registration counter < 0!");
        // Left at -1, the next enable would only reach 0 and not 1, and the monitor would never be
        // opened for it.
        g_fieldEnabled = 0;
    }
    op->nfcHandle = 0;
    return 0;
}

// Registers the listener and, if a feature is on, enables it at once. With all features off the
// client still gets success and a handle, and the operation waits inactive.
NfcValueResult* registerForFieldEventHandlerImpl(uint32_t clientId)
{
    NFC_TRACE_ENTER("(%u)", clientId);
    // Held from the look at the features to the enabling, so the feature switch cannot change them
    // in between and miss this listener.
    NfcFeatureLock lock;
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    OpRef op = registerCounted(clientId, OP_FIELD_DETECT, &g_fieldRegistrations, kMaxFieldListeners, &client, &status);
    if (op == nullptr)
        return nfcNewResult<NfcValueResult>(status);
    if (IsNfcCapable(kNfcFeaturesAll) == 0) {
        NFC_LOG(kNfcLogInfo, "All NFC features disabled - registering listener, but not enabling");
        // Marks the operation as not enabled, so that deregistering it skips disableFieldDetect,
        // which would otherwise count down a listener that was never counted up.
        op->active.store(0);
        return answer(kNfcStatusSuccess, op);
    }
    status = enableFieldDetect(client, op.get());
    if (status != kNfcStatusSuccess) {
        if (status == kNfcStatusLimitReached)
            NFC_STATUS_ERROR(status, "E_CLIENT_QUOTA_EXCEEDED");
        else
            NFC_STATUS_ERROR(status, "Unexpected error");
        // The enable has already undone its own count, so what remains is the registration's place
        // and the operation.
        uncountRegistration(&g_fieldRegistrations);
        ClientDeregOp(client, op.get());
        return nfcNewResult<NfcValueResult>(status);
    }
    NFC_TRACE_EXIT();
    return answer(kNfcStatusSuccess, op);
}

int32_t deregisterForFieldEventHandlerImpl(uint32_t clientId, int32_t handle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(handle));
    NfcFeatureLock lock;
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    OpRef op = ownedOperation(clientId, handle, OP_FIELD_DETECT, &client, &status);
    if (op == nullptr)
        return status;
    // Reached only for an operation the client owns, so a wrong or repeated handle does not lower
    // the count.
    int32_t left = uncountRegistration(&g_fieldRegistrations);
    // An operation the feature switch has taken out of effect is not
    // disabled a second time.
    if (op->active.exchange(0) != 0)
        disableFieldDetect(client, op.get());
    NFC_LOG(kNfcLogInfo, "RegCount: %u", static_cast<unsigned>(left));
    ClientDeregOp(client, op.get());
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

// Unlike the field listener, this takes no feature lock and does not look at the features: the
// error registration is opened whatever the feature switch says.
NfcValueResult* registerForDetectionErrorHandlerImpl(uint32_t clientId)
{
    NFC_TRACE_ENTER("(%u)", clientId);
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    OpRef op = registerCounted(clientId, OP_ERROR_DETECT, &g_errorRegistrations, kMaxErrorListeners, &client, &status);
    if (op == nullptr)
        return nfcNewResult<NfcValueResult>(status);
    // Covers both the test for zero and the registration, so two first listeners cannot both
    // register with the stack and lose one of the handles.
    std::lock_guard<std::mutex> guard(g_errorLock);
    if (g_errorRegistration == 0) {
        NFC_TRACE_CALL("WReaderErrorEventRegister(HandleErrorDetectionCB, %u)",
                       static_cast<unsigned>(W_READER_ERROR_COLLISION));
        W_ERROR error = WReaderErrorEventRegister(&HandleErrorDetectionCB, nullptr, W_READER_ERROR_COLLISION, false,
                                                  &g_errorRegistration);
        NFC_TRACE_CALL_RESULT("WReaderErrorEventRegister", error);
        if (error != W_SUCCESS) {
            NFC_ERROR("Unexpected error: %s", errorName(error));
            // Zero again, so the next listener makes a new attempt. Then the place and the
            // operation go, as the client gets no handle to deregister with.
            g_errorRegistration = 0;
            uncountRegistration(&g_errorRegistrations);
            ClientDeregOp(client, op.get());
            return nfcNewResult<NfcValueResult>(kStatusStackError);
        }
        NFC_LOG(kNfcLogInfo, "registration done");
    }
    // A copy for the record only; the shared handle is closed through g_errorRegistration.
    op->nfcHandle = g_errorRegistration;
    NFC_TRACE_EXIT();
    return answer(kNfcStatusSuccess, op);
}

int32_t deregisterForDetectionErrorHandlerImpl(uint32_t clientId, int32_t handle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(handle));
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    OpRef op = ownedOperation(clientId, handle, OP_ERROR_DETECT, &client, &status);
    if (op == nullptr)
        return status;
    // The count falls and the handle is closed under one lock. A registration counted in after
    // that waits for the lock, finds the handle zero and registers anew.
    std::lock_guard<std::mutex> guard(g_errorLock);
    int32_t left = uncountRegistration(&g_errorRegistrations);
    if (left == 0 && g_errorRegistration != 0) {
        WBasicCloseHandle(g_errorRegistration);
        g_errorRegistration = 0;
        NFC_LOG(kNfcLogInfo, "ErrorDetect listener removed.");
    }
    NFC_LOG(kNfcLogInfo, "RegCount: %u", static_cast<unsigned>(left));
    ClientDeregOp(client, op.get());
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

// Opens the stack's listener for the operation, both for a new registration and for one that was
// deferred. The stack handle is stored only on success; undoing the registration is left to the
// caller.
int RegisterForUnknownCardInternal(Client*, ClientOperation* op)
{
    // The cast to CardDetectOp below depends on this type, so another kind of operation is fatal
    // and not an error status.
    if (!opValid(op) || op->type != OP_UNKNOWN_CARD_LISTENER)
        NFC_UNEXPECTED_FAILURE("Invalid op passed");
    static_cast<CardDetectOp*>(op)->kindsMask = kCardKindsAll;
    WHandle listener = 0;
    NFC_TRACE_CALL("WReaderListenToCardDetection(CardDetectedCB, %X, %u)", op->handle,
                   static_cast<unsigned>(kUnknownCardPriority));
    // The operation's handle goes along as the parameter and not its address, so a late callback
    // holds no pointer to a record that may have gone.
    W_ERROR error = WReaderListenToCardDetection(&CardDetectedCB, handleParameter(op->handle), kUnknownCardPriority,
                                                 kUnknownCardTypes, sizeof kUnknownCardTypes, &listener);
    NFC_TRACE_CALL_RESULT("WReaderListenToCardDetection", error);
    if (error != W_SUCCESS) {
        NFC_ERROR("Could not register for unknown card listener %s", errorName(error));
        return kStatusStackError;
    }
    op->nfcHandle = listener;
    return 0;
}

// Sets the handle to zero after closing, so a second call finds nothing to close.
int DeregisterForUnknownCardInternal(Client*, ClientOperation* op)
{
    if (op->nfcHandle != 0)
        WBasicCloseHandle(op->nfcHandle);
    op->nfcHandle = 0;
    return 0;
}

NfcValueResult* registerForUnknownCardHandlerImpl(uint32_t clientId)
{
    NFC_TRACE_ENTER("(%u)", clientId);
    NfcFeatureLock lock;
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    OpRef op = registerCounted(clientId, OP_UNKNOWN_CARD_LISTENER, &g_unknownRegistrations, kMaxUnknownCardListeners,
                               &client, &status);
    if (op == nullptr)
        return nfcNewResult<NfcValueResult>(status);
    if (IsNfcCapable(kNfcFeatureReaderWriter) == 0) {
        NFC_LOG(kNfcLogInfo, "Deferring enabling of NDEF listener - NFC_CAP_QS_READER_WRITER disabled ");
        // Inactive but registered: the listener keeps its place, and deregistering it does not try
        // to close a stack listener that was never opened.
        op->active.store(0);
        return answer(kNfcStatusSuccess, op);
    }
    status = RegisterForUnknownCardInternal(client, op.get());
    if (status != kNfcStatusSuccess) {
        NFC_STATUS_ERROR(status, "Internal error registering unknown card listener");
        uncountRegistration(&g_unknownRegistrations);
        ClientDeregOp(client, op.get());
        return nfcNewResult<NfcValueResult>(status);
    }
    NFC_TRACE_EXIT();
    return answer(kNfcStatusSuccess, op);
}

int32_t deregisterForUnknownCardHandlerImpl(uint32_t clientId, int32_t handle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(handle));
    NfcFeatureLock lock;
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    OpRef op = ownedOperation(clientId, handle, OP_UNKNOWN_CARD_LISTENER, &client, &status);
    if (op == nullptr)
        return status;
    // The place is given back inside the log's argument, so this line must stay even if the log
    // text is not wanted: without it the single place would remain taken.
    NFC_LOG(kNfcLogInfo, "RegCount: %u", static_cast<unsigned>(uncountRegistration(&g_unknownRegistrations)));
    if (op->active.exchange(0) != 0)
        DeregisterForUnknownCardInternal(client, op.get());
    ClientDeregOp(client, op.get());
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

// Sets up the service's own field listener through the same path as a client's, so it uses one of
// the 21 places and keeps the monitor open while it is enabled.
void registerInternalFieldListener()
{
    NFC_TRACE_ENTER("()");
    // Installed before the registration: once the monitor is open, a field event may reach the
    // HALL state, which starts and stops the timer through these two functions.
    installFieldCheckTimer({restartFieldCheckTimer, stopFieldCheckTimer});
    NfcValueResult* out = registerForFieldEventHandlerImpl(kInternalClientId);
    // A null record means no memory and counts as failure too; it is tested first because the
    // status is read from the record.
    if (out == nullptr || out->status != kNfcStatusSuccess) {
        NFC_ERROR("Could not register internal field lisener");
        nfcAssertionFailure(__FILE__, static_cast<unsigned>(__LINE__), "E_SUCCESS == out->status");
    }
    // The record belongs to the caller. The handle in it is not kept.
    std::free(out);
    SetLinkStatusNotifier(LinkStatusNotifyCB);
    NFC_TRACE_EXIT();
}

// Only forgets: no stack handle is closed and no operation is removed, so both must be dealt with
// elsewhere. The two mutexes are taken one after the other and never nested.
void fieldListenersReset()
{
    g_fieldRegistrations.store(0);
    g_errorRegistrations.store(0);
    g_unknownRegistrations.store(0);
    {
        std::lock_guard<std::mutex> guard(g_fieldLock);
        g_fieldEnabled = 0;
        g_fieldMonitor = 0;
    }
    {
        std::lock_guard<std::mutex> guard(g_errorLock);
        g_errorRegistration = 0;
    }
    g_lastFieldEvent.store(0);
    // From zero again, the next repeated field event is once more reported as logworthy.
    g_fieldRepeats.store(0);
    g_fieldCheckTimer = P2PTimer{};
}
