// Handlers of the NFC features (323, 324) and of the service-change and
// emulation-change listeners (325, 326, 333, 335). Requests run on the main
// thread; the registration counts are atomic, as the stack's callbacks read
// them.
#include "NfcFeatures.h"
#include "NfcHandlers.h"
#include "nfc_bridge/Client.h"
#include "nfcservice/NfcProtocol.h"
#include "utilities/Fatal.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cstdlib>

namespace {

// Counted over all clients together, for each of the two listener kinds separately.
constexpr int32_t kMaxListenerRegistrations = 100;
constexpr uint32_t kFirstInvalidFeature = 0x100;

std::atomic<int32_t> g_serviceChangeCount{0};
std::atomic<int32_t> g_emulationChangeCount{0};
// Numbers service-change listeners for the log; clients and the bridge know a listener by its
// operation handle instead.
std::atomic<int32_t> g_nextListenerId{1};

unsigned addr32(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

// One more registration; false (and the count as it was) above the limit.
bool countRegistration(std::atomic<int32_t>* count)
{
    // Adding first and judging the result keeps two simultaneous callers from both taking the last
    // place. The hundredth call gets 99 + 1 = 100 and passes; the next gets 101, fails and takes
    // its one back.
    if (count->fetch_add(1) + 1 <= kMaxListenerRegistrations)
        return true;
    count->fetch_sub(1);
    return false;
}

// One registration less; a count that would go negative starts again at 0.
int32_t uncountRegistration(std::atomic<int32_t>* count)
{
    // fetch_sub returns the old value, so the new one is computed from it: 5 gives 4, while 0
    // gives -1 and is set back to 0.
    int32_t left = count->fetch_sub(1) - 1;
    if (left < 0) {
        count->store(0);
        left = 0;
    }
    return left;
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
    // Handles go out as int32_t and come back the same way; the cast restores the bits, so
    // 0x80000001, seen by the client as -2147483647, is found again.
    uint32_t wanted = static_cast<uint32_t>(handle);
    OpRef op = clientFindOp(client, wanted);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u does not own handle %u", clientId, wanted);
        *status = kNfcStatusBadHandle;
        return nullptr;
    }
    // A client can hold operations of other kinds. Without this check a wrong handle would
    // deregister one of them and lower a count it never raised.
    if (op->type != type) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u owns handle %u, but it is not of type %u", clientId, wanted,
                         type);
        *status = kNfcStatusBadHandle;
        return nullptr;
    }
    if (!opValid(op.get()))
        NFC_UNEXPECTED_FAILURE("Invalid operation %X", addr32(op.get()));
    *clientOut = client;
    *status = kNfcStatusSuccess;
    return op;
}

} // namespace

// Stores the wanted mask, switches, then reports whether the result is exactly the request. A
// partial result is kept, not rolled back: with 0x03 asked and 0x01 allowed, 0x01 comes into
// force, the status is kNfcStatusFeaturesNotInForce, and 0x02 stays wanted until the allowed mask
// admits it.
int32_t setEnabledNFCServicesHandlerImpl(uint32_t clientId, int32_t mask)
{
    NFC_TRACE_ENTER("(%u, 0x%x)", clientId, static_cast<unsigned>(mask));
    if (clientFind(clientId) == nullptr)
        return kNfcStatusNoSuchClient;
    auto features = static_cast<uint32_t>(mask);
    // Refused before anything is stored, so a bad request leaves the masks as they were. A
    // negative mask becomes a large unsigned value and ends here too.
    if (features >= kFirstInvalidFeature) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Feature mask 0x%x contains invalid flags", features);
        return kNfcStatusInvalidArgument;
    }
    // The wanted mask, the switch and the check see one state.
    NfcFeatureLock lock;
    SetWantedNfcFeatures(features);
    int32_t status = ApplyNfcFeatures(features);
    if (GetNfcFeaturesInForce() != features) {
        status = kNfcStatusFeaturesNotInForce;
        NFC_STATUS_ERROR(status, "Could not enable all NFC features - want 0x%x, allowed 0x%x", features,
                         GetAllowedNfcFeatures());
    }
    NFC_TRACE_EXIT();
    return status;
}

// Answers the wanted features that are allowed, not the mask in force, and may answer null if the
// record can't be allocated.
NfcValueResult* getEnabledNFCServicesHandlerImpl(uint32_t clientId)
{
    NFC_TRACE_ENTER("(%u)", clientId);
    if (clientFind(clientId) == nullptr)
        return nfcNewResult<NfcValueResult>(kNfcStatusNoSuchClient);
    auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
    if (record != nullptr)
        record->value = static_cast<int32_t>(GetEnabledNfcFeatures());
    NFC_TRACE_EXIT();
    return record;
}

// The place is counted first, so every later failure has to give it back before it answers. The
// limit is therefore reported ahead of an unknown client.
NfcValueResult* registerForNFCServiceChangesHandlerImpl(uint32_t clientId)
{
    NFC_TRACE_ENTER("(%u)", clientId);
    if (!countRegistration(&g_serviceChangeCount)) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "Exceeded maximum registration");
        return nfcNewResult<NfcValueResult>(kNfcStatusLimitReached);
    }
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        uncountRegistration(&g_serviceChangeCount);
        return nfcNewResult<NfcValueResult>(kNfcStatusNoSuchClient);
    }
    // The reply is made before the operation: if it can't be had, no operation is registered that
    // the client would have no handle for. With a null record the free below does nothing.
    auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
    OpRef op = record != nullptr ? ClientRegOp(client, OP_SVC_CHANGE_DETECT) : nullptr;
    if (op == nullptr) {
        uncountRegistration(&g_serviceChangeCount);
        std::free(record);
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u",
                         static_cast<unsigned>(OP_SVC_CHANGE_DETECT), clientId);
        return nfcNewResult<NfcValueResult>(kNfcStatusLimitReached);
    }
    static_cast<SvcChangeOp*>(op.get())->listenerId = g_nextListenerId.fetch_add(1);
    record->value = static_cast<int32_t>(op->handle);
    NFC_TRACE_EXIT();
    return record;
}

// Lowers the count only once ownedOperation has found the client's own service-change operation;
// an unknown handle or one of another type leaves count and operation alone.
int32_t deregisterForNFCServiceChangesHandlerImpl(uint32_t clientId, int32_t handle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(handle));
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    OpRef op = ownedOperation(clientId, handle, OP_SVC_CHANGE_DETECT, &client, &status);
    if (op == nullptr)
        return status;
    NFC_LOG(kNfcLogInfo, "RegCount:%u", static_cast<unsigned>(uncountRegistration(&g_serviceChangeCount)));
    ClientDeregOp(client, op.get());
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

NfcValueResult* registerForEmulationChangeHandlerImpl(uint32_t clientId, int32_t element)
{
    NFC_TRACE_ENTER("(%u, %d)", clientId, element);
    if (!countRegistration(&g_emulationChangeCount)) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "Exceeded maximum registration");
        return nfcNewResult<NfcValueResult>(kNfcStatusLimitReached);
    }
    // Checked after the limit and before the client, so with several things wrong the status
    // follows that order.
    if (element != kNfcElementEse && element != kNfcElementUicc) {
        uncountRegistration(&g_emulationChangeCount);
        NFC_STATUS_ERROR(kNfcStatusInvalidParameter, "Invlaid smartcard types 0x%x", static_cast<unsigned>(element));
        return nfcNewResult<NfcValueResult>(kNfcStatusInvalidParameter);
    }
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        uncountRegistration(&g_emulationChangeCount);
        return nfcNewResult<NfcValueResult>(kNfcStatusNoSuchClient);
    }
    auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
    OpRef op = record != nullptr ? ClientRegOp(client, OP_EMU_CHANGE_LISTENER) : nullptr;
    if (op == nullptr) {
        uncountRegistration(&g_emulationChangeCount);
        std::free(record);
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u",
                         static_cast<unsigned>(OP_EMU_CHANGE_LISTENER), clientId);
        return nfcNewResult<NfcValueResult>(kNfcStatusLimitReached);
    }
    // EmulationChangeNotify compares this with the element that changed, so a client interested in
    // both elements needs two registrations.
    static_cast<EmuChangeListenerOp*>(op.get())->element = element;
    record->value = static_cast<int32_t>(op->handle);
    NFC_LOG(kNfcLogTrace, "<- %s:%u, listenerID:%X, RegCount:%u", __func__, 0u, op->handle,
            static_cast<unsigned>(g_emulationChangeCount.load()));
    return record;
}

// Mirrors the service-change handler with its own count; a service-change handle is refused here
// by its type.
int32_t deregisterForEmulationChangeHandlerImpl(uint32_t clientId, int32_t handle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(handle));
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    OpRef op = ownedOperation(clientId, handle, OP_EMU_CHANGE_LISTENER, &client, &status);
    if (op == nullptr)
        return status;
    NFC_LOG(kNfcLogInfo, "RegCount:%u", static_cast<unsigned>(uncountRegistration(&g_emulationChangeCount)));
    ClientDeregOp(client, op.get());
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

// Sets the numbers back without deregistering any operation; nfcFeaturesReset calls it along with
// resetting the masks.
void nfcFeatureListenersReset()
{
    g_serviceChangeCount.store(0);
    g_emulationChangeCount.store(0);
    g_nextListenerId.store(1);
}
