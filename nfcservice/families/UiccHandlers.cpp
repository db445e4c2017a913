// Handlers of the UICC (283 to 293, 336, 337): the SWP link, the listeners
// of its transactions (287) and its card-emulation access policy, also
// through the six older requests (battery-off access, mode, technology
// types).
//
// Threads: requests on the main thread; UICCTransactionCB on the stack's
// event-loop thread, enumerating clients under the global lock and each
// client's mutex. The listener count is atomic.
#include "NfcFeatures.h"
#include "NfcHandlers.h"
#include "P2PPolicy.h"
#include "SecureElement.h"

#include "FamilyInit.h"
#include "nfc_bridge/OpTypeActions.h"
#include "nfcservice/NFCBridge.h"
#include "nfcservice/NfcProtocol.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/SecureElement.h"
#include "opennfc_hal_runtime/Porting.h"
#include "utilities/CriticalLock.h"
#include "utilities/Fatal.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace {

// Protocol sets are ORs of these three bits, so 5 means A and B' together. The fourth value is an
// exclusive bound: valid sets run from 0 (off) to 7.
constexpr int32_t kUiccA = 0x1;
constexpr int32_t kUiccB = 0x2;
constexpr int32_t kUiccBPrime = 0x4;
constexpr int32_t kUiccFirstInvalidProtocol = 0x8;
// While the UICC emulates, the eSE keeps only its protocols outside these.
constexpr int32_t kUiccExcludesSe = 0x17;
constexpr uint32_t kSeSlot = 0;
// Policy bytes: reader A, reader B, card A, card B, card B', F.
constexpr size_t kCardA = 2;
constexpr size_t kCardB = 3;
constexpr size_t kCardBPrime = 4;
// Policies are written with 255 or 0 only. A byte read back may hold something else, and each
// reader decides how to treat it, see cardBits.
constexpr uint8_t kPolicyOn = 255;
// With the pause below, ten reads mean at most nine activations and at least 45 ms of sleep on the
// calling thread.
constexpr int kMaxSlotInfoReads = 10;
constexpr useconds_t kSwpActivationPauseUs = 5000;
constexpr uint32_t kSwpStatusReady = 4;
// The limit is shared by all clients, not granted to each.
constexpr int32_t kMaxUiccListeners = 100;
constexpr uint32_t kUiccAidBuffer = 32;

// The policy last accepted for each storage, or kSePolicyUnknown before the first one.
// SetUiccPolicyInternal compares new requests with these raw values, but passes them through
// reportedPolicy wherever they are used as protocol bits.
std::atomic<int32_t> g_policyVolatile{kSePolicyUnknown};
std::atomic<int32_t> g_policyPersistent{kSePolicyUnknown};

// Guards the two references below, at most one operation per storage whichever client asked for
// it.
std::mutex g_opsMutex;
OpRef g_uiccOpVolatile;
OpRef g_uiccOpPersistent;

// State behind the older requests. The technology types outlive a switch to mode 0, so that a
// later mode 1 can apply them again.
std::atomic<int32_t> uiccMode{0};
std::atomic<int32_t> uiccTechnologyTypes{0};

std::atomic<int32_t> g_listenerCount{0};
// Guards the handle below and keeps it in step with the count while listeners come and go: the
// first listener opens the stack registration, the last one closes it.
std::mutex g_listenerMutex;
WHandle g_uiccListenerHandle = W_NULL_HANDLE;

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

// Call with g_opsMutex held, and use the returned reference only while it is held. The volatile
// bit wins, so a storage with both bits set would reach just the volatile operation; callers that
// accept both split them first.
OpRef& uiccOpByStorage(int32_t storage)
{
    return (storage & kSeStorageVolatile) != 0 ? g_uiccOpVolatile : g_uiccOpPersistent;
}

// The card bits of a policy: a byte of 255 is on, or with `anyNonZero` any
// byte that is not 0.
int32_t cardBits(const uint8_t* policy, bool anyNonZero)
{
    // For example the bytes 0, 0, 255, 0, 255, 0 give 5 in either reading, while a card A byte of
    // 1 counts only with `anyNonZero`.
    auto on = [&](uint8_t byte) { return anyNonZero ? byte != 0 : byte == kPolicyOn; };
    return (on(policy[kCardA]) ? kUiccA : 0) | (on(policy[kCardB]) ? kUiccB : 0) |
           (on(policy[kCardBPrime]) ? kUiccBPrime : 0);
}

// Hands the driver a one-byte flag. Only changes to the persistent policy call this, as that is
// the policy tied to the power-off state.
void SetSimPowerInPowerOff(bool on)
{
    NFC_LOG(kNfcLogInfo, "SIM Power during power-off %s", on ? "enabled" : "disabled");
    uint8_t flag = on ? 1 : 0;
    CUserIoctl(CUserDeviceHandle(), kPlatformSimPowerInPowerOff, &flag, sizeof flag, sizeof flag);
}

// Turns a stack error into a service status. Errors without a case of their own collapse into
// kNfcStatusFailed, so the caller's log is the place where the exact one can be seen.
int32_t mapPolicyError(W_ERROR error)
{
    switch (error) {
    case W_ERROR_BAD_PARAMETER:
        return kNfcStatusInvalidArgument;
    case W_ERROR_EXCLUSIVE_REJECTED:
        return kNfcStatusInUse;
    case W_ERROR_PERSISTENT_DATA:
        return kNfcStatusPersistentData;
    default:
        return kNfcStatusFailed;
    }
}

// mode 1 before a change and when restoring, 0 after a successful one.
void UiccUpdateSeState(int32_t storage, int32_t protocols, int mode)
{
    // A request may name both storages, and the eSE can hold different protocols in each, so each
    // bit is handled separately.
    for (int32_t bit : {kSeStorageVolatile, kSeStoragePersistent}) {
        if ((storage & bit) == 0)
            continue;
        // Without an eSE operation in this storage there is nothing to narrow or to restore.
        int32_t seProtocols = 0;
        if (!SeOpProtocols(bit, &seProtocols))
            continue;
        // The UICC takes over: eSE protocols 0x1F, for instance, shrink to 0x1F & ~0x17 = 0x08. A
        // failure here is logged but does not stop the UICC change.
        if (protocols != 0) {
            int32_t kept = seProtocols & ~kUiccExcludesSe;
            int32_t status = SetSePolicyInternal(kSeSlot, bit, kept, false);
            if (status != kNfcStatusSuccess)
                NFC_LOG(kNfcLogError, "Could not set eSE policy: %u", static_cast<unsigned>(status));
            // Done only after the UICC change went through. Before that, a rollback still depends
            // on SeOpProtocols finding the eSE protocols to restore.
            if (mode == 0)
                DestroySePolicyInternal(bit, kept);
        } else if (mode == 1) {
            // The UICC is off in this storage, so the eSE gets its full protocols back. With mode
            // 0 nothing is left to do here, because the mode 1 call before the change already
            // restored them.
            NFC_LOG(kNfcLogInfo,
                    bit == kSeStorageVolatile ? "Restoring volatile SE state" : "Restoring persistent SE state");
            SetSePolicyInternal(kSeSlot, bit, seProtocols, false);
        }
    }
}

// Shared body of the four actions below. Enabling applies the protocols kept in the operation,
// disabling applies 0 but leaves the operation and its protocols alone, so a later enable finds
// them again. An invalid operation or one of the wrong type is a fatal error, not a status.
int EnableUicc(ClientOperation* op, uint32_t type, int32_t storage, bool on)
{
    if (!opValid(op))
        NFC_UNEXPECTED_FAILURE("Condition: OpVerify( (OpBase*)opEmu )");
    if (op->type != type)
        NFC_UNEXPECTED_FAILURE(type == OP_CARD_EMU_UICC_V ? "Condition: OP_CARD_EMU_UICC_V == opEmu->type"
                                                          : "Condition: OP_CARD_EMU_UICC_P == opEmu->type");
    return SetUiccPolicyInternal(storage, on ? static_cast<CardEmuPolicyOp*>(op)->protocols : 0, true);
}

// These four wrappers have the signature opTypeSetActions takes and fix the type, storage and
// direction. The client is not needed, since the policy belongs to the device and not to a client.
int EnableUiccVInternal(Client*, ClientOperation* op)
{
    return EnableUicc(op, OP_CARD_EMU_UICC_V, kSeStorageVolatile, true);
}

int DisableUiccVInternal(Client*, ClientOperation* op)
{
    return EnableUicc(op, OP_CARD_EMU_UICC_V, kSeStorageVolatile, false);
}

int EnableUiccPInternal(Client*, ClientOperation* op)
{
    return EnableUicc(op, OP_CARD_EMU_UICC_P, kSeStoragePersistent, true);
}

int DisableUiccPInternal(Client*, ClientOperation* op)
{
    return EnableUicc(op, OP_CARD_EMU_UICC_P, kSeStoragePersistent, false);
}

// The storage's operation gets the protocols (created when missing); 32
// when none could be had.
int32_t storeUiccOp(Client* client, int32_t storage, int32_t protocols)
{
    // The storage must be a single bit here, because it selects both the slot and the type of a
    // new operation. An existing operation is reused even when another client asks: its protocols
    // are replaced, its owner stays the client that created it.
    std::lock_guard<std::mutex> lock(g_opsMutex);
    OpRef& op = uiccOpByStorage(storage);
    if (op == nullptr) {
        uint32_t type = storage == kSeStorageVolatile ? OP_CARD_EMU_UICC_V : OP_CARD_EMU_UICC_P;
        op = ClientRegOp(client, type);
        if (op == nullptr) {
            NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u", type, client->id);
            return kNfcStatusLimitReached;
        }
    }
    static_cast<CardEmuPolicyOp*>(op.get())->protocols = protocols;
    return kNfcStatusSuccess;
}

void removeUiccOp(int32_t storage)
{
    // Moving the reference out under the lock empties the slot at once and lets ClientDeregOp run
    // without g_opsMutex held. The local reference keeps the operation alive until that call is
    // over. An empty slot is no error.
    OpRef op;
    {
        std::lock_guard<std::mutex> lock(g_opsMutex);
        OpRef& slot = uiccOpByStorage(storage);
        op = std::move(slot);
        slot = nullptr;
    }
    if (op == nullptr)
        return;
    // The owner is looked up from the operation, as the request that removes it may come from a
    // different client than the one that created it.
    Client* client = clientFind(op->clientId);
    if (client == nullptr)
        NFC_UNEXPECTED_FAILURE("Condition: client");
    ClientDeregOp(client, op.get());
}

// Runs at the end of a UICC transaction: fetches the AID, strips its length byte if there is one,
// then reports it once for every listener operation of every client. The same stack registration
// serves all of them.
void UICCTransactionCB(void*)
{
    auto* aid = static_cast<uint8_t*>(std::malloc(kUiccAidBuffer));
    if (aid == nullptr) {
        NFC_LOG(kNfcLogError, "Cannot allocate aid[]");
        return;
    }
    uint32_t length = WUICCGetTransactionEventAID(aid, kUiccAidBuffer);
    if (length == 0) {
        NFC_LOG(kNfcLogInfo, "End-of-Transaction but no AID available");
        std::free(aid);
        return;
    }
    const uint8_t* bytes = aid;
    // A buffer of 8 bytes that starts with 7 is taken as length plus AID, so 7 bytes from the
    // second one on are reported. When the first byte does not fit the length, the whole buffer is
    // reported unchanged.
    if (length > 1 && length == static_cast<uint32_t>(aid[0]) + 1) {
        // The first byte is the AID's length.
        ++bytes;
        --length;
    } else {
        NFC_LOG(kNfcLogInfo, "inconsistent AID buffer");
    }
    NFCBridge* bridge = nfcBridgeInstance();
    // Lock order: the global lock first, then one client's mutex at a time. The global lock stays
    // held for the whole walk over the clients.
    criticalLock();
    Enumerator clients;
    clientEnumerate(&clients);
    for (; EnumHasMore(&clients); EnumNext(&clients)) {
        auto* client = static_cast<Client*>(EnumCurrent(&clients));
        pthread_mutex_lock(&client->mutex);
        Enumerator ops;
        clientEnumerateOps(client, &ops, OP_UICC_DETECT_EVENT);
        for (; EnumHasMore(&ops); EnumNext(&ops)) {
            auto* op = static_cast<ClientOperation*>(EnumCurrent(&ops));
            NFC_LOG(kNfcLogInfo, "Informing client %u with listener %u of SE event", client->id, op->handle);
            // The handle is the value addUICCEventListenerHandlerImpl gave the caller, which lets
            // the receiver match the event to its listener. `bytes` points into `aid`, which is
            // freed after the walk, so the data is valid only during this call.
            if (bridge != nullptr)
                bridge->jvmUICCEventDetected(static_cast<int32_t>(op->handle), bytes, static_cast<int32_t>(length));
        }
        pthread_mutex_unlock(&client->mutex);
    }
    criticalUnlock();
    std::free(aid);
}

// Looks a client up and logs when it is missing. The callers turn the null into
// kNfcStatusNoSuchClient in their own return type.
Client* checkedClient(uint32_t clientId)
{
    Client* client = clientFind(clientId);
    if (client == nullptr)
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
    return client;
}

} // namespace

// Reads the protocols of the operation in one storage. Without an operation it returns false and
// leaves *protocols untouched, so check the result before using the value.
bool UiccOpProtocols(int32_t storage, int32_t* protocols)
{
    std::lock_guard<std::mutex> lock(g_opsMutex);
    OpRef& op = uiccOpByStorage(storage);
    if (op == nullptr)
        return false;
    *protocols = static_cast<CardEmuPolicyOp*>(op.get())->protocols;
    return true;
}

// Every change of the UICC policy goes through here: check the arguments, stop if nothing changes,
// adjust SIM power, make room at P2P and eSE if `coordinate` is set, call the stack, then either
// complete the change or roll it back. The recorded policies change only after success. Operations
// are not touched; callers store or remove them afterwards.
int32_t SetUiccPolicyInternal(int32_t storage, int32_t protocols, bool coordinate)
{
    NFC_TRACE_ENTER("(%d, 0x%x, %d)", storage, static_cast<unsigned>(protocols), coordinate ? 1 : 0);
    if (protocols < 0 || protocols >= kUiccFirstInvalidProtocol) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "BAD PARAMETER: technologyType %X",
                         static_cast<unsigned>(protocols));
        return kNfcStatusInvalidArgument;
    }
    if (storage < 0 || storage >= kSeFirstInvalidStorage) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "BAD PARAMETER: storage %X", static_cast<unsigned>(storage));
        return kNfcStatusInvalidArgument;
    }
    int32_t oldVolatile = g_policyVolatile.load();
    int32_t oldPersistent = g_policyPersistent.load();
    bool volatileAsked = (storage & kSeStorageVolatile) != 0;
    bool persistentAsked = (storage & kSeStoragePersistent) != 0;
    // One differing storage is enough to go on: asking for 3 in both while volatile is 3 and
    // persistent is 0 still calls the stack. A storage of 0 asks for neither and ends here with
    // success.
    if (!(volatileAsked && protocols != oldVolatile) && !(persistentAsked && protocols != oldPersistent)) {
        NFC_LOG(kNfcLogInfo, "No change in UICC state - doing nothing");
        return kNfcStatusSuccess;
    }
    if (persistentAsked)
        SetSimPowerInPowerOff(protocols != 0);
    // Reader A, reader B and F stay 0, as no protocol bit maps to them. Protocols 5 give 0, 0,
    // 255, 0, 255, 0.
    uint8_t policy[W_UICC_POLICY_LENGTH] = {};
    policy[kCardA] = (protocols & kUiccA) != 0 ? kPolicyOn : 0;
    policy[kCardB] = (protocols & kUiccB) != 0 ? kPolicyOn : 0;
    policy[kCardBPrime] = (protocols & kUiccBPrime) != 0 ? kPolicyOn : 0;
    // P2P is told the union of old and new while the change is under way, since either may be in
    // force until the stack answers. Going from 1 to 4 it sees 5 first, then 4 on success or 1 on
    // failure. The eSE is narrowed or restored before the UICC policy is set.
    if (coordinate) {
        if (volatileAsked)
            P2PPolicyUpdate(2, protocols | reportedPolicy(oldVolatile));
        UiccUpdateSeState(storage, protocols, 1);
    }
    NFC_LOG(kNfcLogInfo, "R4A %X, R4B %X, C4A %X, C4B %X, CB' %X, F %X", policy[0], policy[1], policy[2], policy[3],
            policy[4], policy[5]);
    int32_t status = kNfcStatusSuccess;
    // The storage is passed on without conversion, so the kSeStorage bits must keep the same
    // values as the stack's W_STORAGE ones.
    W_ERROR error = WUICCSetAccessPolicySync(static_cast<uint32_t>(storage), policy);
    if (error != W_SUCCESS) {
        NFC_LOG(kNfcLogError, "Unexpected error: %s", errorName(error));
        status = mapPolicyError(error);
    }
    if (status != kNfcStatusSuccess && persistentAsked) {
        // The SIM keeps the power the persistent policy in force asks for.
        SetSimPowerInPowerOff(reportedPolicy(oldPersistent) != 0);
    }
    if (coordinate) {
        // The rollback goes storage by storage, because the two old policies may differ. Passing
        // the old protocols with mode 1 narrows the eSE again if the UICC was emulating there, or
        // gives it back its protocols if it was off.
        if (status != kNfcStatusSuccess) {
            if (volatileAsked) {
                P2PPolicyUpdate(2, reportedPolicy(oldVolatile));
                UiccUpdateSeState(kSeStorageVolatile, reportedPolicy(oldVolatile), 1);
            }
            if (persistentAsked)
                UiccUpdateSeState(kSeStoragePersistent, reportedPolicy(oldPersistent), 1);
        } else {
            // The second pass, with mode 0, lets go of the eSE operations that the new UICC policy
            // displaces.
            UiccUpdateSeState(storage, protocols, 0);
            if (volatileAsked)
                P2PPolicyUpdate(2, protocols);
        }
    }
    // Leaving before the stores below keeps the old policy on record, so repeating the same
    // request is not mistaken for no change.
    if (status != kNfcStatusSuccess) {
        NFC_LOG(kNfcLogError, "Could not set UICC policy");
        return status;
    }
    // A storage that was not asked for keeps its value, and so shows up in the notification with
    // old and new equal.
    int32_t newVolatile = volatileAsked ? protocols : oldVolatile;
    int32_t newPersistent = persistentAsked ? protocols : oldPersistent;
    EmulationChangeNotify(kNfcElementUicc, reportedPolicy(oldVolatile), reportedPolicy(newVolatile),
                          reportedPolicy(oldPersistent), reportedPolicy(newPersistent));
    g_policyVolatile.store(newVolatile);
    g_policyPersistent.store(newPersistent);
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

// Switches the UICC off without coordination, leaving P2P and the eSE as they are. The operations
// go only after the stack accepted the change; on failure they stay and the status is returned.
int32_t DestroyUiccPolicyInternal(int32_t storage)
{
    int32_t status = SetUiccPolicyInternal(storage, 0, false);
    if (status != kNfcStatusSuccess)
        return status;
    for (int32_t bit : {kSeStorageVolatile, kSeStoragePersistent})
        if ((storage & bit) != 0)
            removeUiccOp(bit);
    return kNfcStatusSuccess;
}

// Reports the state of the SWP link and tries to bring it up on the way: stack status 1 or 2
// becomes 0, status 3 becomes 1 and status 4 becomes 2.
NfcValueResult* getUICCActivationStatusHandlerImpl(uint32_t clientId)
{
    NFC_TRACE_ENTER("(%u)", clientId);
    if (checkedClient(clientId) == nullptr)
        return nfcNewResult<NfcValueResult>(kNfcStatusNoSuchClient);
    uint32_t swpStatus = 0;
    // The first read comes without activation, so a link that is already ready costs one call and
    // no pause. Each later round activates the line, waits 5 ms and reads again.
    for (int read = 0; read < kMaxSlotInfoReads; ++read) {
        if (read > 0) {
            // The result is not used, as the status read that follows decides whether the link
            // came up.
            WUICCActivateSWPLineSync();
            usleep(kSwpActivationPauseUs);
        }
        W_ERROR error = WUICCGetSlotInfoSync(&swpStatus);
        if (error != W_SUCCESS) {
            NFC_STATUS_ERROR(kNfcStatusFailed, "Unexpected error: %s", errorName(error));
            return nfcNewResult<NfcValueResult>(kNfcStatusFailed);
        }
        if (swpStatus == kSwpStatusReady)
            break;
    }
    int32_t value;
    // The last status read counts, also when the link never became ready: ten reads ending in
    // status 3 are a success with value 1.
    switch (swpStatus) {
    case 1:
    case 2:
        value = 0;
        break;
    case 3:
        value = 1;
        break;
    case kSwpStatusReady:
        value = 2;
        break;
    default:
        NFC_STATUS_ERROR(kNfcStatusUnexpectedUiccStatus, "Unexpected UICC Status: %u", swpStatus);
        return nfcNewResult<NfcValueResult>(kNfcStatusUnexpectedUiccStatus);
    }
    // nfcNewResult may return null; that null is then handed to the caller as the result.
    auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
    if (record != nullptr)
        record->value = value;
    NFC_TRACE_EXIT();
    return record;
}

// Asks once for activation and does not wait for the link to become ready.
// getUICCActivationStatusHandlerImpl is the request that polls for that.
int32_t activateUICCLinkHandlerImpl(uint32_t clientId)
{
    NFC_TRACE_ENTER("(%u)", clientId);
    if (checkedClient(clientId) == nullptr)
        return kNfcStatusNoSuchClient;
    W_ERROR error = WUICCActivateSWPLineSync();
    if (error != W_SUCCESS) {
        NFC_STATUS_ERROR(kNfcStatusFailed, "Unexpected error: %s", errorName(error));
        return kNfcStatusFailed;
    }
    return kNfcStatusSuccess;
}

NfcValueResult* addUICCEventListenerHandlerImpl(uint32_t clientId)
{
    NFC_TRACE_ENTER("(%u)", clientId);
    Client* client = checkedClient(clientId);
    if (client == nullptr)
        return nfcNewResult<NfcValueResult>(kNfcStatusNoSuchClient);
    // Held to the end, so that two first listeners cannot both register with the stack, and a
    // removal cannot close the handle while it is being given to a new operation.
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    // The place is reserved before anything else: the 100th listener passes, the 101st takes its
    // increment back. Every failure below has to give the place back too.
    if (g_listenerCount.fetch_add(1) + 1 > kMaxUiccListeners) {
        g_listenerCount.fetch_sub(1);
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "Exceeded maximum registration");
        return nfcNewResult<NfcValueResult>(kNfcStatusLimitReached);
    }
    OpRef op = ClientRegOp(client, OP_UICC_DETECT_EVENT);
    if (op == nullptr) {
        g_listenerCount.fetch_sub(1);
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u", OP_UICC_DETECT_EVENT,
                         clientId);
        return nfcNewResult<NfcValueResult>(kNfcStatusLimitReached);
    }
    // Only the first listener registers with the stack; later ones share the handle. If
    // registration fails, both the count and the new operation are undone, so the next attempt
    // starts afresh.
    if (g_uiccListenerHandle == W_NULL_HANDLE) {
        WHandle listener = W_NULL_HANDLE;
        W_ERROR error = WUICCMonitorTransactionEvent(UICCTransactionCB, nullptr, &listener);
        if (error != W_SUCCESS) {
            int32_t status = error == W_ERROR_EXCLUSIVE_REJECTED ? kNfcStatusInUse : kNfcStatusFailed;
            if (status == kNfcStatusInUse)
                NFC_STATUS_ERROR(status, "already registered reported by Open NFC");
            else
                NFC_STATUS_ERROR(status, "Unexpected error: %s", errorName(error));
            g_listenerCount.fetch_sub(1);
            ClientDeregOp(client, op.get());
            return nfcNewResult<NfcValueResult>(status);
        }
        NFC_LOG(kNfcLogInfo, "registration done");
        g_uiccListenerHandle = listener;
    }
    opSetNfcHandle(op.get(), g_uiccListenerHandle);
    auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
    // The operation's handle is the listener number the client later passes to
    // removeUICCEventListenerHandlerImpl.
    if (record != nullptr)
        record->value = static_cast<int32_t>(op->handle);
    NFC_TRACE_EXIT();
    return record;
}

int32_t removeUICCEventListenerHandlerImpl(uint32_t clientId, int32_t listener)
{
    NFC_TRACE_ENTER("(%u, %d)", clientId, listener);
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    // The listener has to be an operation of the listener type belonging to this client. Otherwise
    // the status filled in here is returned and the count stays as it is.
    OpRef op = seOwnedOperation(clientId, listener, OP_UICC_DETECT_EVENT, OP_UICC_DETECT_EVENT, &client, &status);
    if (op == nullptr)
        return status;
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    // Removing the last listener closes the shared stack registration; with others left it stays
    // open for them.
    int32_t left = g_listenerCount.fetch_sub(1) - 1;
    if (left <= 0 && g_uiccListenerHandle != W_NULL_HANDLE) {
        WBasicCloseHandle(g_uiccListenerHandle);
        g_uiccListenerHandle = W_NULL_HANDLE;
    }
    // Keeps the count from going below zero, for instance when a listener is removed after
    // uiccReset has already set it to 0. A negative count would let more than 100 listeners in.
    if (left < 0)
        g_listenerCount.store(0);
    ClientDeregOp(client, op.get());
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

int32_t setUICCBatteryOffAccessHandlerImpl(uint32_t clientId, int32_t access)
{
    NFC_LOG(kNfcLogError, "setUICCBatteryOffAccessHandlerImpl() deprecated");
    if (checkedClient(clientId) == nullptr)
        return kNfcStatusNoSuchClient;
    if (access != 0 && access != 1) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Unknown access policy: %u", static_cast<unsigned>(access));
        return kNfcStatusInvalidArgument;
    }
    // Access 1 applies the remembered technology types to the persistent storage, so with types 0
    // it amounts to switching off. SetUiccPolicyInternal does the rest, including SIM power.
    int32_t status = SetUiccPolicyInternal(kSeStoragePersistent, access != 0 ? uiccTechnologyTypes.load() : 0, true);
    if (status != kNfcStatusSuccess)
        NFC_LOG(kNfcLogError, "Internal error setting UICC technology type");
    return status;
}

NfcValueResult* getUICCBatteryOffAccessHandlerImpl(uint32_t clientId)
{
    NFC_LOG(kNfcLogError, "getUICCBatteryOffAccessHandlerImpl() deprecated");
    if (checkedClient(clientId) == nullptr)
        return nfcNewResult<NfcValueResult>(kNfcStatusNoSuchClient);
    // The answer comes from the stack's persistent policy and not from g_policyPersistent.
    uint8_t policy[W_UICC_POLICY_LENGTH] = {};
    W_ERROR error = WUICCGetAccessPolicy(W_STORAGE_PERSISTENT, policy);
    if (error != W_SUCCESS) {
        NFC_STATUS_ERROR(kNfcStatusFailed, "Unexpected error: %s", errorName(error));
        return nfcNewResult<NfcValueResult>(kNfcStatusFailed);
    }
    int32_t value;
    // One card byte of 255 is enough for 1, and 0 needs all three to be 0. Card bytes 255, 0, 128
    // give 1, whereas 0, 0, 128 fit neither case and are an error.
    if (policy[kCardA] == kPolicyOn || policy[kCardB] == kPolicyOn || policy[kCardBPrime] == kPolicyOn) {
        value = 1;
    } else if (policy[kCardA] == 0 && policy[kCardB] == 0 && policy[kCardBPrime] == 0) {
        value = 0;
    } else {
        NFC_STATUS_ERROR(kNfcStatusUnexpectedResult,
                         "Unexpected setting for access policy: R4A %X, C4A %X, R4B %X, C4B %X, CB' %X", policy[0],
                         policy[kCardA], policy[1], policy[kCardB], policy[kCardBPrime]);
        return nfcNewResult<NfcValueResult>(kNfcStatusUnexpectedResult);
    }
    auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
    if (record != nullptr)
        record->value = value;
    return record;
}

int32_t setUICCModeHandlerImpl(uint32_t clientId, int32_t mode)
{
    NFC_LOG(kNfcLogError, "setUICCModeHandlerImpl() deprecated");
    Client* client = checkedClient(clientId);
    if (client == nullptr)
        return kNfcStatusNoSuchClient;
    // Mode 1 applies these types to the volatile storage. If they are 0 the mode still becomes 1
    // but no operation is stored; a later setUICCTechnologyTypeHandlerImpl then takes effect at
    // once.
    int32_t types = uiccTechnologyTypes.load();
    if (mode == 1) {
        // Checked only for switching on, so mode 0 works even while the feature is disabled.
        if (IsNfcCapable(kNfcFeatureUiccVolatileEmulation) == 0) {
            NFC_LOG(kNfcLogError, "Can not enable UICC card emulation - it is disabled");
            return CheckCapabilityStatus(kNfcFeatureUiccVolatileEmulation);
        }
        NFC_LOG(kNfcLogInfo, "UICC on - actively setting modes 0x%x", static_cast<unsigned>(types));
        int32_t status = SetUiccPolicyInternal(kSeStorageVolatile, types, true);
        if (status != kNfcStatusSuccess) {
            NFC_LOG(kNfcLogError, "Internal error setting UICC technology type");
            return status;
        }
        uiccMode.store(1);
        // The operation carries the technology types in force, as the other
        // requests' operations carry theirs.
        if (types != 0)
            return storeUiccOp(client, kSeStorageVolatile, types);
        return kNfcStatusSuccess;
    }
    if (mode == 0) {
        NFC_LOG(kNfcLogInfo, "UICC off - disabling modes 0x%x", static_cast<unsigned>(types));
        // Policy first, then operation and mode: a failure leaves both as they were.
        // uiccTechnologyTypes is deliberately not cleared, so mode 1 can bring the same types
        // back.
        int32_t status = SetUiccPolicyInternal(kSeStorageVolatile, 0, true);
        if (status != kNfcStatusSuccess) {
            NFC_LOG(kNfcLogError, "Internal error setting UICC technology type");
            return status;
        }
        removeUiccOp(kSeStorageVolatile);
        uiccMode.store(0);
        return kNfcStatusSuccess;
    }
    NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "BAD PARAMETER: mode %X", static_cast<unsigned>(mode));
    return kNfcStatusInvalidArgument;
}

NfcValueResult* getUICCModeHandlerImpl(uint32_t clientId)
{
    NFC_LOG(kNfcLogError, "getUICCModeHandlerImpl() deprecated");
    if (checkedClient(clientId) == nullptr)
        return nfcNewResult<NfcValueResult>(kNfcStatusNoSuchClient);
    // Answered from memory without asking the stack. InitUICC and setUICCPolicyHandlerImpl also
    // set this value, so it follows the newer request as well.
    int32_t mode = uiccMode.load();
    if (mode != 0 && mode != 1) {
        NFC_STATUS_ERROR(kNfcStatusUnexpectedResult, "Unexpected setting: %u", static_cast<unsigned>(mode));
        return nfcNewResult<NfcValueResult>(kNfcStatusUnexpectedResult);
    }
    auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
    if (record != nullptr)
        record->value = mode;
    return record;
}

int32_t setUICCTechnologyTypeHandlerImpl(uint32_t clientId, int32_t protocols)
{
    NFC_LOG(kNfcLogError, "setUICCTechnologyTypeHandlerImpl() deprecated");
    Client* client = checkedClient(clientId);
    if (client == nullptr)
        return kNfcStatusNoSuchClient;
    // With mode 1 the types take effect immediately; with mode 0 they are only remembered for the
    // next switch to mode 1.
    if (uiccMode.load() == 1) {
        if (IsNfcCapable(kNfcFeatureUiccVolatileEmulation) == 0) {
            NFC_LOG(kNfcLogError, "Can not enable UICC card emulation - it is disabled");
            return CheckCapabilityStatus(kNfcFeatureUiccVolatileEmulation);
        }
        NFC_LOG(kNfcLogInfo, "UICC enabled - set policy: %X", static_cast<unsigned>(protocols));
        int32_t status = SetUiccPolicyInternal(kSeStorageVolatile, protocols, true);
        if (status != kNfcStatusSuccess) {
            NFC_LOG(kNfcLogError, "Internal error setting UICC technology type");
            return status;
        }
        // The operation follows the policy: none exists for protocols 0, otherwise it carries the
        // new set. The types are remembered only after this step succeeded.
        if (protocols != 0) {
            status = storeUiccOp(client, kSeStorageVolatile, protocols);
            if (status != kNfcStatusSuccess)
                return status;
        } else {
            removeUiccOp(kSeStorageVolatile);
        }
        uiccTechnologyTypes.store(protocols);
        return kNfcStatusSuccess;
    }
    // SetUiccPolicyInternal, which checks the range on the other path, is not called here, so the
    // check has to be made before storing.
    if (protocols >= 0 && protocols < kUiccFirstInvalidProtocol) {
        NFC_LOG(kNfcLogInfo, "UICC disabled - store policy: %X", static_cast<unsigned>(protocols));
        uiccTechnologyTypes.store(protocols);
        return kNfcStatusSuccess;
    }
    NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "BAD PARAMETER: technologyType %X", static_cast<unsigned>(protocols));
    return kNfcStatusInvalidArgument;
}

NfcValueResult* getUICCTechnologyTypeHandlerImpl(uint32_t clientId)
{
    NFC_LOG(kNfcLogError, "getUICCTechnologyTypeHandlerImpl() deprecated");
    if (checkedClient(clientId) == nullptr)
        return nfcNewResult<NfcValueResult>(kNfcStatusNoSuchClient);
    int32_t types = uiccTechnologyTypes.load();
    if (types < 0 || types >= kUiccFirstInvalidProtocol) {
        NFC_STATUS_ERROR(kNfcStatusUnexpectedResult, "Unexpected setting: %u", static_cast<unsigned>(types));
        NFC_LOG(kNfcLogError, "Unexpected error getting UICC technology types");
        return nfcNewResult<NfcValueResult>(kNfcStatusUnexpectedResult);
    }
    auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
    if (record != nullptr)
        record->value = types & (kUiccA | kUiccB | kUiccBPrime);
    return record;
}

int32_t setUICCPolicyHandlerImpl(uint32_t clientId, int32_t storage, int32_t protocols)
{
    NFC_TRACE_ENTER("(%u, %d, 0x%x)", clientId, storage, static_cast<unsigned>(protocols));
    Client* client = checkedClient(clientId);
    if (client == nullptr)
        return kNfcStatusNoSuchClient;
    // Each storage has its own capability, and it matters only when protocols are requested.
    // Switching off with 0 is therefore possible with the feature disabled.
    if ((storage & kSeStorageVolatile) != 0 && protocols != 0 && IsNfcCapable(kNfcFeatureUiccVolatileEmulation) == 0) {
        NFC_LOG(kNfcLogError, "Can not enable UICC card emulation - it is disabled");
        return CheckCapabilityStatus(kNfcFeatureUiccVolatileEmulation);
    }
    if ((storage & kSeStoragePersistent) != 0 && protocols != 0 &&
        IsNfcCapable(kNfcFeatureUiccPersistentEmulation) == 0) {
        NFC_LOG(kNfcLogError, "Can not enable persistent UICC card emulation - it is disabled");
        return CheckCapabilityStatus(kNfcFeatureUiccPersistentEmulation);
    }
    // Both storages, if asked for, change in one call. The bookkeeping below runs only after it
    // succeeded and treats each storage on its own.
    int32_t status = SetUiccPolicyInternal(storage, protocols, true);
    if (status != kNfcStatusSuccess) {
        NFC_LOG(kNfcLogError, "Internal error setting UICC policy: %u", static_cast<unsigned>(status));
        return status;
    }
    // Keeps the state of the older requests in line with the volatile policy, so that
    // getUICCModeHandlerImpl and getUICCTechnologyTypeHandlerImpl report what was set here.
    // Protocols 0 clear the types too, unlike setUICCModeHandlerImpl with mode 0.
    if ((storage & kSeStorageVolatile) != 0) {
        uiccTechnologyTypes.store(protocols);
        if (protocols != 0) {
            uiccMode.store(1);
            status = storeUiccOp(client, kSeStorageVolatile, protocols);
            if (status != kNfcStatusSuccess)
                return status;
        } else {
            uiccMode.store(0);
            removeUiccOp(kSeStorageVolatile);
        }
    }
    // The persistent storage has no mode or types to update, just its operation.
    if ((storage & kSeStoragePersistent) != 0) {
        if (protocols != 0) {
            status = storeUiccOp(client, kSeStoragePersistent, protocols);
            if (status != kNfcStatusSuccess)
                return status;
        } else {
            removeUiccOp(kSeStoragePersistent);
        }
    }
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

NfcValueResult* getUICCPolicyHandlerImpl(uint32_t clientId, int32_t storage)
{
    NFC_TRACE_ENTER("(%u, %d)", clientId, storage);
    if (checkedClient(clientId) == nullptr)
        return nfcNewResult<NfcValueResult>(kNfcStatusNoSuchClient);
    // Exactly one storage is accepted, as the result has room for one policy and the two may
    // differ.
    if (storage != kSeStorageVolatile && storage != kSeStoragePersistent) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "BAD PARAMETER storage %X", static_cast<unsigned>(storage));
        return nfcNewResult<NfcValueResult>(kNfcStatusInvalidArgument);
    }
    uint8_t policy[W_UICC_POLICY_LENGTH] = {};
    W_ERROR error = WUICCGetAccessPolicy(static_cast<uint32_t>(storage), policy);
    if (error != W_SUCCESS) {
        NFC_STATUS_ERROR(kNfcStatusFailed, "Unexpected error: %s", errorName(error));
        return nfcNewResult<NfcValueResult>(kNfcStatusFailed);
    }
    auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
    // Only bytes of 255 count as on here, so a card byte of 1 reads as off, where InitUICC would
    // take it as on.
    if (record != nullptr)
        record->value = cardBits(policy, false);
    return record;
}

// Registers the enable and disable actions, then takes over the policies the stack already holds.
// A policy that cannot be read is skipped, leaving that storage's state as it was.
void InitUICC()
{
    NFC_TRACE_ENTER("()");
    opTypeSetActions(OP_CARD_EMU_UICC_V, EnableUiccVInternal, DisableUiccVInternal);
    opTypeSetActions(OP_CARD_EMU_UICC_P, EnableUiccPInternal, DisableUiccPInternal);
    uint8_t policy[W_UICC_POLICY_LENGTH] = {};
    // Any non-zero card byte counts as on. Sending the bits through SetUiccPolicyInternal records
    // them, sets SIM power and adjusts the eSE; when it reaches the stack, a byte such as 1 is
    // written back as 255.
    if (WUICCGetAccessPolicy(W_STORAGE_PERSISTENT, policy) == W_SUCCESS)
        SetUiccPolicyInternal(kSeStoragePersistent, cardBits(policy, true), true);
    // Clears what the persistent read left, so that no byte of it can be taken for part of the
    // volatile policy.
    std::memset(policy, 0, sizeof policy);
    if (WUICCGetAccessPolicy(W_STORAGE_VOLATILE, policy) == W_SUCCESS) {
        int32_t bits = cardBits(policy, true);
        SetUiccPolicyInternal(kSeStorageVolatile, bits, true);
        // The older requests describe the volatile policy, so their mode and types start from the
        // bits found there: 3 gives mode 1 with types 3, and 0 gives mode 0.
        uiccMode.store(bits != 0 ? 1 : 0);
        uiccTechnologyTypes.store(bits);
    }
    NFC_TRACE_EXIT();
}

// Puts the variables back to their initial values without calling the stack or sending a
// notification. The operations are not deregistered and the listener handle is not closed here;
// only the references to them are dropped.
void uiccReset()
{
    g_policyVolatile.store(kSePolicyUnknown);
    g_policyPersistent.store(kSePolicyUnknown);
    {
        // The inner scope releases g_opsMutex before g_listenerMutex is taken, so the two are not
        // held together.
        std::lock_guard<std::mutex> lock(g_opsMutex);
        g_uiccOpVolatile = nullptr;
        g_uiccOpPersistent = nullptr;
    }
    uiccMode.store(0);
    uiccTechnologyTypes.store(0);
    g_listenerCount.store(0);
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    g_uiccListenerHandle = W_NULL_HANDLE;
}
