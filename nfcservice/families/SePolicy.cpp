// The embedded secure element's card-emulation policies (295): the
// service's protocol bits and their translation, the one policy change in
// flight with its retries, the coordination with the UICC and peer-to-peer,
// the enable and disable actions of the eSE emulation operations, the
// connection lock and InitSE.
//
// Threads: requests on the main thread; SESetPolicyCB on the stack's
// event-loop thread; SESetPolicyTimer on the platform's signal thread. At
// most one policy change is in flight (se_policy.bPending); the main thread
// waits for it on se_policy.sem.
#include "NfcFeatures.h"
#include "NfcHandlers.h"
#include "P2PLists.h"
#include "P2PPolicy.h"
#include "SecureElement.h"

#include "FamilyInit.h"
#include "nfc_bridge/OpTypeActions.h"
#include "nfcservice/NfcProtocol.h"
#include "opennfc/SecureElement.h"
#include "utilities/Fatal.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>

namespace {

// One row pairs a service protocol bit with its Open NFC constant. Both conversion directions walk
// the same rows, so a new protocol needs just one entry here.
struct ProtocolBit {
    int32_t service;
    uint32_t openNfc;
};

constexpr ProtocolBit seProtocolTable[] = {
    {0x01, W_NFCC_PROTOCOL_CARD_ISO_14443_4_A}, {0x02, W_NFCC_PROTOCOL_CARD_ISO_14443_4_B},
    {0x04, W_NFCC_PROTOCOL_CARD_BPRIME},        {0x08, W_NFCC_PROTOCOL_CARD_ISO_15693_3},
    {0x10, W_NFCC_PROTOCOL_CARD_FELICA},        {0x20, W_NFCC_PROTOCOL_CARD_ISO_14443_3_A},
};
constexpr size_t kSeProtocolEntries = sizeof seProtocolTable / sizeof seProtocolTable[0];
constexpr int32_t kSeBProtocol = 0x02;
// B may not be combined with A or FeliCa.
constexpr int32_t kSeNotWithB = 0x01 | 0x10;
// While the eSE emulates any of these, the UICC emulates nothing.
constexpr int32_t kSeExcludesUicc = 0x13;
constexpr int32_t kSeIClass = 0x20;
constexpr uint32_t kSeSlot = 0;
constexpr uint32_t kNfcLogIClass = 100;
// The first attempt may be followed by five retries, so the sixth W_ERROR_BAD_STATE ends the
// change.
constexpr int kMaxPolicyRetries = 5;
constexpr int32_t kPolicyRetryTicks = 1;

// The last policy set successfully, per storage. Unknown (0x4000) equals no valid protocol mask,
// so the first request reaches the stack even when it asks for 0.
std::atomic<int32_t> g_policyVolatile{kSePolicyUnknown};
std::atomic<int32_t> g_policyPersistent{kSePolicyUnknown};

// The eSE card-emulation operations, at most one per storage.
std::mutex g_opsMutex;
// Guarded by g_opsMutex. The protocols recorded here survive a disable action, so a later enable
// can apply them again.
OpRef g_seOpVolatile;
OpRef g_seOpPersistent;

// Starts at 1, meaning free. A semaphore has no owner, so a thread that takes it twice blocks on
// itself.
sem_t g_seConnectionLock;
std::atomic<bool> g_seLockReady{false};

// Guarded by its mutex. bPending spans the whole change, retries included, while bWaitCB is true
// just while a WSESetPolicy call awaits its callback. Pending without waiting means the change
// sits between two attempts, which is when the timer or SESetPolicyCheck may send it again.
struct SePolicyRequest {
    pthread_mutex_t mutex;
    sem_t sem;
    bool bPending = false;
    bool bWaitCB = false;
    uint32_t slot = 0;
    uint32_t storage = 0;
    uint32_t protocols = 0;
    // A timer carries the value it was started with; a mismatch on expiry shows that it belongs to
    // an older attempt.
    uint32_t sequence = 0;
    int retries = 0;
    W_ERROR result = W_SUCCESS;
};
SePolicyRequest se_policy;
std::once_flag g_syncOnce;

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

// The recursive se_policy mutex (a synchronous failure of WSESetPolicy
// calls back on the calling thread, inside it), its semaphore and the
// connection lock, made once.
void createSyncObjects()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(&se_policy.mutex, &attributes) != 0)
        NFC_UNEXPECTED_FAILURE("pthread_mutex_init( &se_policy.mutex ) FAILed: <%s>", std::strerror(errno));
    pthread_mutexattr_destroy(&attributes);
    // Starts at 0 so that the waiter sleeps until SESetPolicyCB posts the outcome.
    if (sem_init(&se_policy.sem, 0, 0) != 0)
        NFC_UNEXPECTED_FAILURE("sem_init( &se_policy.sem, 0, 0 ) FAILed: <%s>", std::strerror(errno));
    if (sem_init(&g_seConnectionLock, 0, 1) != 0)
        NFC_UNEXPECTED_FAILURE("sem_init( &seConnectionHandleLock, 0, 1 ) FAILed: <%s>", std::strerror(errno));
    g_seLockReady.store(true);
}

// Called before a lock is first taken, so the entry points do not depend on InitSE having run. A
// second initialisation would reset a semaphore already in use, which call_once prevents.
void ensureSyncObjects()
{
    std::call_once(g_syncOnce, createSyncObjects);
}

struct PolicyLock {
    PolicyLock() { pthread_mutex_lock(&se_policy.mutex); }
    ~PolicyLock() { pthread_mutex_unlock(&se_policy.mutex); }
    PolicyLock(const PolicyLock&) = delete;
    PolicyLock& operator=(const PolicyLock&) = delete;
};

// Bits that the table does not know are dropped silently. A mask holding the ISO 14443-4 A and
// FeliCa constants gives 0x01 | 0x10 = 0x11.
int32_t ConvertBitsFromOpenNfc(uint32_t mask, const ProtocolBit* table, size_t entries)
{
    int32_t bits = 0;
    for (size_t i = 0; i < entries; ++i)
        if ((mask & table[i].openNfc) != 0)
            bits |= table[i].service;
    return bits;
}

// False when a bit is outside the table.
bool ConvertBitsToOpenNfc(int32_t bits, uint32_t* mask)
{
    uint32_t out = 0;
    // Collects the table's service bits, 0x3F in all. For bits 0x41 the mask gets the entry of
    // 0x01, but 0x40 lies outside known and the result is false.
    int32_t known = 0;
    for (const ProtocolBit& entry : seProtocolTable) {
        known |= entry.service;
        if ((bits & entry.service) != 0)
            out |= entry.openNfc;
    }
    *mask = out;
    return (bits & ~known) == 0;
}

// Returns the slot itself, so g_opsMutex must be held for as long as the reference is used. With
// both storage bits set the volatile slot wins; the persistent one is reached by passing its bit
// alone.
OpRef& seOpByStorage(int32_t storage)
{
    return (storage & kSeStorageVolatile) != 0 ? g_seOpVolatile : g_seOpPersistent;
}

void SESetPolicyCB(void* parameter, W_ERROR error);

// Sends the change again after a W_ERROR_BAD_STATE. It does nothing when the change is over, when
// SESetPolicyCheck has already resent it, or when the timer belongs to an earlier attempt.
void SESetPolicyTimer(int32_t sequence, int32_t, int32_t, int32_t)
{
    PolicyLock lock;
    if (!se_policy.bPending || se_policy.bWaitCB || static_cast<uint32_t>(sequence) != se_policy.sequence)
        return;
    // Set before the call, because the callback may run inside WSESetPolicy and treats a cleared
    // flag as fatal.
    se_policy.bWaitCB = true;
    WSESetPolicy(se_policy.slot, se_policy.storage, se_policy.protocols, SESetPolicyCB, nullptr);
}

// Ends one attempt, either by arranging the next or by publishing the result and waking
// SeSetPolicySync.
void SESetPolicyCB(void*, W_ERROR error)
{
    PolicyLock lock;
    if (!se_policy.bPending)
        NFC_UNEXPECTED_FAILURE("Condition: se_policy.bPending");
    if (!se_policy.bWaitCB)
        NFC_UNEXPECTED_FAILURE("Condition: se_policy.bWaitCB");
    se_policy.bWaitCB = false;
    if (error == W_ERROR_BAD_STATE) {
        // Retries sent by SESetPolicyCheck count against the same limit as those of the timer.
        ++se_policy.retries;
        if (se_policy.retries <= kMaxPolicyRetries) {
            NFC_LOG(kNfcLogInfo, "hit W_ERROR_BAD_STATE");
            // The new number disarms a timer still running from the previous attempt.
            ++se_policy.sequence;
            // Without a timer only the end of a transaction could retry,
            // and none may come: the change fails at once instead.
            if (P2PTimerStart(kPolicyRetryTicks, SESetPolicyTimer, static_cast<int32_t>(se_policy.sequence)))
                return;
        } else {
            NFC_LOG(kNfcLogError, "MAX retry for W_ERROR_BAD_STATE reached");
        }
    }
    // Reached once per change, since a scheduled retry returns above; the waiter therefore does
    // not wake between attempts.
    se_policy.bPending = false;
    se_policy.result = error;
    sem_post(&se_policy.sem);
}

// Turns the asynchronous WSESetPolicy into a blocking call, retries included. It must not run on
// the event-loop thread, where the callback that wakes it arrives. A second change during a
// pending one is fatal, not queued.
W_ERROR SeSetPolicySync(uint32_t slot, uint32_t storage, uint32_t protocols)
{
    {
        PolicyLock lock;
        if (se_policy.bPending)
            NFC_UNEXPECTED_FAILURE("Condition: !se_policy.bPending");
        se_policy.slot = slot;
        se_policy.storage = storage;
        se_policy.protocols = protocols;
        se_policy.bPending = true;
        se_policy.retries = 0;
        ++se_policy.sequence;
        se_policy.bWaitCB = true;
        WSESetPolicy(slot, storage, protocols, SESetPolicyCB, nullptr);
    }
    // The mutex is released by now; holding it would keep the callback's thread out and the wait
    // would not end. If WSESetPolicy failed synchronously, the post has already happened and the
    // wait returns at once.
    while (sem_wait(&se_policy.sem) != 0)
        if (errno != EINTR)
            NFC_UNEXPECTED_FAILURE("sem_wait( &se_policy.sem ) FAILed: <%s>", std::strerror(errno));
    PolicyLock lock;
    return se_policy.result;
}

// Errors without their own case become kNfcStatusFailed, including a W_ERROR_BAD_STATE that
// outlasted its retries.
int32_t mapPolicyError(W_ERROR error)
{
    switch (error) {
    case W_ERROR_BAD_PARAMETER:
    case W_ERROR_FEATURE_NOT_SUPPORTED:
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
void SeUpdateUiccState(int32_t storage, int32_t protocols, int mode)
{
    // The mask 0x13 is A, B and FeliCa: eSE protocols 0x05 silence the UICC in the given storage,
    // while 0x04 alone does not.
    if ((protocols & kSeExcludesUicc) != 0) {
        SetUiccPolicyInternal(storage, 0, false);
        // Before the change the UICC's operations are kept, since they hold the protocols that a
        // failed change must restore. After a success they are destroyed.
        if (mode == 0) {
            NFC_LOG(kNfcLogInfo, "Destroying UICC state");
            DestroyUiccPolicyInternal(storage);
        }
        return;
    }
    // After a successful change nothing is left to do here: the mode 1 call before it has already
    // restored the UICC.
    if (mode != 1)
        return;
    int32_t uiccProtocols = 0;
    // The protocols come from the UICC's own operation, and a storage without one is skipped. A
    // failed restoration is logged but does not stop the eSE's change.
    if ((storage & kSeStorageVolatile) != 0 && UiccOpProtocols(kSeStorageVolatile, &uiccProtocols)) {
        NFC_LOG(kNfcLogInfo, "Restoring UICC volatile state");
        int32_t status = SetUiccPolicyInternal(kSeStorageVolatile, uiccProtocols, false);
        if (status != kNfcStatusSuccess)
            NFC_LOG(kNfcLogError, "Could not set UICC volatile policy: %u", static_cast<unsigned>(status));
    }
    if ((storage & kSeStoragePersistent) != 0 && UiccOpProtocols(kSeStoragePersistent, &uiccProtocols)) {
        NFC_LOG(kNfcLogInfo, "Restoring UICC persistent state");
        int32_t status = SetUiccPolicyInternal(kSeStoragePersistent, uiccProtocols, false);
        if (status != kNfcStatusSuccess)
            NFC_LOG(kNfcLogError, "Could not set UICC persistent policy: %u", static_cast<unsigned>(status));
    }
}

// Shared body of the four actions. Enabling applies the protocols recorded in the operation;
// disabling applies 0 and leaves the record alone. The type check has to come before the cast to
// CardEmuPolicyOp.
int EnableSe(ClientOperation* op, uint32_t type, int32_t storage, bool on)
{
    if (!opValid(op))
        NFC_UNEXPECTED_FAILURE("Condition: OpVerify( opEmu )");
    if (op->type != type)
        NFC_UNEXPECTED_FAILURE(type == OP_CARD_EMU_SE_V ? "Condition: OP_CARD_EMU_SE_V == opEmu->type"
                                                        : "Condition: OP_CARD_EMU_SE_P == opEmu->type");
    int32_t protocols = on ? static_cast<CardEmuPolicyOp*>(op)->protocols : 0;
    return SetSePolicyInternal(kSeSlot, storage, protocols, true);
}

int EnableSeVInternal(Client*, ClientOperation* op)
{
    return EnableSe(op, OP_CARD_EMU_SE_V, kSeStorageVolatile, true);
}

int DisableSeVInternal(Client*, ClientOperation* op)
{
    return EnableSe(op, OP_CARD_EMU_SE_V, kSeStorageVolatile, false);
}

int EnableSePInternal(Client*, ClientOperation* op)
{
    return EnableSe(op, OP_CARD_EMU_SE_P, kSeStoragePersistent, true);
}

int DisableSePInternal(Client*, ClientOperation* op)
{
    return EnableSe(op, OP_CARD_EMU_SE_P, kSeStoragePersistent, false);
}

} // namespace

int32_t seProtocolsFromOpenNfc(uint32_t mask)
{
    return ConvertBitsFromOpenNfc(mask, seProtocolTable, kSeProtocolEntries);
}

// Blocks until the lock is free. A wait interrupted by a signal (EINTR) starts over.
void seConnectionLock()
{
    ensureSyncObjects();
    while (sem_wait(&g_seConnectionLock) != 0)
        if (errno != EINTR)
            NFC_UNEXPECTED_FAILURE("sem_wait( &seConnectionHandleLock ) FAILed: <%s>", std::strerror(errno));
}

// Does not wait for the holder: EAGAIN means taken, EINTR tries again, other errors are fatal.
bool seConnectionTryLock()
{
    ensureSyncObjects();
    for (;;) {
        if (sem_trywait(&g_seConnectionLock) == 0)
            return true;
        if (errno == EAGAIN)
            return false;
        if (errno != EINTR)
            NFC_UNEXPECTED_FAILURE("sem_trywait( &seConnectionHandleLock ) FAILed: <%s>", std::strerror(errno));
    }
}

// Call it once per successful lock. A surplus post would raise the count to 2 and let two holders
// in.
void seConnectionUnlock()
{
    if (sem_post(&g_seConnectionLock) != 0)
        NFC_UNEXPECTED_FAILURE("sem_post( &seConnectionHandleLock ) FAILed: <%s>", std::strerror(errno));
}

// When it returns false, *protocols is left untouched.
bool SeOpProtocols(int32_t storage, int32_t* protocols)
{
    std::lock_guard<std::mutex> lock(g_opsMutex);
    OpRef& op = seOpByStorage(storage);
    if (op == nullptr)
        return false;
    *protocols = static_cast<CardEmuPolicyOp*>(op.get())->protocols;
    return true;
}

// Retries without waiting for the timer. A timer still running does no harm: it finds bWaitCB set,
// the change finished or, after another refusal, a newer sequence.
void SESetPolicyCheck()
{
    ensureSyncObjects();
    PolicyLock lock;
    if (!se_policy.bPending || se_policy.bWaitCB)
        return;
    se_policy.bWaitCB = true;
    WSESetPolicy(se_policy.slot, se_policy.storage, se_policy.protocols, SESetPolicyCB, nullptr);
}

// Validates, prepares P2P and the UICC, changes the stack's policy, then settles or restores those
// two, and last notifies and updates the cached policies. With coordinate false the P2P and UICC
// steps are skipped. After a failure the cached policies stay as they were.
int32_t SetSePolicyInternal(uint32_t slot, int32_t storage, int32_t protocols, bool coordinate)
{
    NFC_TRACE_ENTER("(%u, %d, 0x%x, %d)", slot, storage, static_cast<unsigned>(protocols), coordinate ? 1 : 0);
    ensureSyncObjects();
    // Values 0 to 3 pass; 0 names no storage and ends below as no change.
    if (storage < 0 || storage >= kSeFirstInvalidStorage) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "BAD PARAMETER: storage %X", static_cast<unsigned>(storage));
        return kNfcStatusInvalidArgument;
    }
    // 0x03 and 0x12 are refused here, while B with B' (0x06) passes.
    if ((protocols & kSeBProtocol) != 0 && (protocols & kSeNotWithB) != 0) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Illegal protocols: %X", static_cast<unsigned>(protocols));
        return kNfcStatusInvalidArgument;
    }
    int32_t oldVolatile = g_policyVolatile.load();
    int32_t oldPersistent = g_policyPersistent.load();
    bool volatileAsked = (storage & kSeStorageVolatile) != 0;
    bool persistentAsked = (storage & kSeStoragePersistent) != 0;
    bool volatileChanges = volatileAsked && protocols != oldVolatile;
    bool persistentChanges = persistentAsked && protocols != oldPersistent;
    // With storage 3, one differing storage is enough to send the change for both.
    if (!volatileChanges && !persistentChanges) {
        NFC_LOG(kNfcLogInfo, "No change in SE state - doing nothing");
        return kNfcStatusSuccess;
    }
    uint32_t openNfcProtocols;
    // Checked before the P2P and UICC steps, so a refused mask leaves nothing to undo.
    if (!ConvertBitsToOpenNfc(protocols, &openNfcProtocols)) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "unexpected protocol-bits set: %X",
                         static_cast<unsigned>(protocols));
        return kNfcStatusInvalidArgument;
    }
    if (coordinate) {
        // Until the outcome is known, P2P gets the old and new protocols together: going from 0x01
        // to 0x10 passes 0x11, then 0x10 on success or 0x01 on failure.
        if (volatileAsked)
            P2PPolicyUpdate(1, protocols | reportedPolicy(oldVolatile));
        SeUpdateUiccState(storage, protocols, 1);
    }
    int32_t status = kNfcStatusSuccess;
    seConnectionLock();
    W_ERROR error = SeSetPolicySync(slot, static_cast<uint32_t>(storage), openNfcProtocols);
    seConnectionUnlock();
    if (error != W_SUCCESS) {
        NFC_LOG(kNfcLogError, "Unexpected error: %s", errorName(error));
        status = mapPolicyError(error);
    }
    if (coordinate) {
        if (status != kNfcStatusSuccess) {
            // The storages are restored separately because their former policies may differ.
            if (volatileAsked) {
                P2PPolicyUpdate(1, reportedPolicy(oldVolatile));
                SeUpdateUiccState(kSeStorageVolatile, reportedPolicy(oldVolatile), 1);
            }
            if (persistentAsked)
                SeUpdateUiccState(kSeStoragePersistent, reportedPolicy(oldPersistent), 1);
            NFC_LOG(kNfcLogError, "Could not set eSE policy");
        } else {
            SeUpdateUiccState(storage, protocols, 0);
            if (volatileAsked)
                P2PPolicyUpdate(1, protocols);
        }
    }
    if (status == kNfcStatusSuccess) {
        // A storage that was not asked for keeps its old value. Storage 1 with 0x01 over an
        // unknown volatile policy notifies 0 to 1 there, and equal old and new values for the
        // persistent one.
        int32_t newVolatile = volatileAsked ? protocols : oldVolatile;
        int32_t newPersistent = persistentAsked ? protocols : oldPersistent;
        EmulationChangeNotify(kNfcElementEse, reportedPolicy(oldVolatile), reportedPolicy(newVolatile),
                              reportedPolicy(oldPersistent), reportedPolicy(newPersistent));
        g_policyVolatile.store(newVolatile);
        g_policyPersistent.store(newPersistent);
    }
    NFC_TRACE_EXIT();
    return status;
}

// Changes the policy without touching P2P or the UICC, then brings the operations in line:
// protocols 0 removes them, another mask is recorded in them. If the policy change fails, they
// stay as they are.
int32_t DestroySePolicyInternal(int32_t storage, int32_t protocols)
{
    int32_t status = SetSePolicyInternal(kSeSlot, storage, protocols, false);
    if (status != kNfcStatusSuccess)
        return status;
    for (int32_t bit : {kSeStorageVolatile, kSeStoragePersistent}) {
        if ((storage & bit) == 0)
            continue;
        OpRef op;
        {
            std::lock_guard<std::mutex> lock(g_opsMutex);
            OpRef& slot = seOpByStorage(bit);
            if (slot == nullptr)
                continue;
            if (protocols != 0) {
                static_cast<CardEmuPolicyOp*>(slot.get())->protocols = protocols;
                continue;
            }
            // The slot is emptied under the mutex, and deregistration follows after its release.
            // The moved reference keeps the operation alive until then.
            op = std::move(slot);
            slot = nullptr;
        }
        Client* client = clientFind(op->clientId);
        if (client == nullptr)
            NFC_UNEXPECTED_FAILURE("Condition: client");
        ClientDeregOp(client, op.get());
    }
    return kNfcStatusSuccess;
}

int32_t setSEPolicyHandlerImpl(uint32_t clientId, int32_t slot, int32_t storage, int32_t protocols)
{
    NFC_TRACE_ENTER("(%u, %d, %d, 0x%x)", clientId, slot, storage, static_cast<unsigned>(protocols));
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        return kNfcStatusNoSuchClient;
    }
    // The capability is checked just for protocols other than 0, so emulation can be switched off
    // even while the feature is disabled.
    if ((storage & kSeStorageVolatile) != 0 && protocols != 0 && IsNfcCapable(kNfcFeatureSeVolatileEmulation) == 0) {
        NFC_LOG(kNfcLogError, "Can not enable SE card emulation - it is disabled");
        return CheckCapabilityStatus(kNfcFeatureSeVolatileEmulation);
    }
    if ((storage & kSeStoragePersistent) != 0 && protocols != 0 &&
        IsNfcCapable(kNfcFeatureSePersistentEmulation) == 0) {
        NFC_LOG(kNfcLogError, "Can not enable persistent SE card emulation - it is disabled");
        return CheckCapabilityStatus(kNfcFeatureSePersistentEmulation);
    }
    int32_t status = SetSePolicyInternal(static_cast<uint32_t>(slot), storage, protocols, true);
    if (status != kNfcStatusSuccess) {
        NFC_LOG(kNfcLogError, "Internal error setting SE policy: %u", static_cast<unsigned>(status));
        return status;
    }
    struct StorageRow {
        int32_t bit;
        uint32_t type;
        const char* on;
        const char* off;
    };
    constexpr StorageRow rows[] = {
        {kSeStorageVolatile, OP_CARD_EMU_SE_V, "iClass V -> ON", "iClass V -> OFF"},
        {kSeStoragePersistent, OP_CARD_EMU_SE_P, "iClass P -> ON", "iClass P -> OFF"},
    };
    for (const StorageRow& row : rows) {
        if ((storage & row.bit) == 0)
            continue;
        OpRef removed;
        {
            std::lock_guard<std::mutex> lock(g_opsMutex);
            OpRef& op = seOpByStorage(row.bit);
            // A missing operation counts as iClass off, so just transitions are logged: 0x01 to
            // 0x21 logs ON, 0x21 to 0x20 logs nothing.
            int32_t before = op != nullptr ? static_cast<CardEmuPolicyOp*>(op.get())->protocols & kSeIClass : 0;
            if (before != (protocols & kSeIClass))
                NFC_LOG(kNfcLogIClass, "%s", (protocols & kSeIClass) != 0 ? row.on : row.off);
            if (protocols != 0) {
                // An existing operation is reused and keeps its owner, which may be a client other
                // than the caller.
                if (op == nullptr) {
                    op = ClientRegOp(client, row.type);
                    if (op == nullptr) {
                        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u",
                                         row.type, clientId);
                        return kNfcStatusLimitReached;
                    }
                }
                static_cast<CardEmuPolicyOp*>(op.get())->protocols = protocols;
            } else if (op != nullptr) {
                removed = std::move(op);
                op = nullptr;
            }
        }
        // Runs after g_opsMutex is released. The owner is looked up from the operation, not taken
        // from the caller, and one that no longer exists is skipped.
        if (removed != nullptr) {
            if (Client* owner = clientFind(removed->clientId))
                ClientDeregOp(owner, removed.get());
        }
    }
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

// Registers the actions, then reads the stack's current policies and applies them again. While the
// cached policies are unknown these calls are not dropped as unchanged, so they also bring P2P and
// the UICC in line. If WSEGetInfo fails, the cached policies are left alone.
void InitSE()
{
    NFC_TRACE_ENTER("()");
    ensureSyncObjects();
    opTypeSetActions(OP_SE_LOGICAL_CHAN, nullptr, CloseLogicalChannelInternal);
    opTypeSetActions(OP_CARD_EMU_SE_V, EnableSeVInternal, DisableSeVInternal);
    opTypeSetActions(OP_CARD_EMU_SE_P, EnableSePInternal, DisableSePInternal);
    WSEInfo info;
    W_ERROR error = WSEGetInfo(kSeSlot, &info);
    if (error != W_SUCCESS) {
        NFC_LOG(kNfcLogError, "WSEGetInfo() FAILed %s", errorName(error));
        return;
    }
    SetSePolicyInternal(kSeSlot, kSeStorageVolatile, seProtocolsFromOpenNfc(info.volatilePolicy), true);
    SetSePolicyInternal(kSeSlot, kSeStoragePersistent, seProtocolsFromOpenNfc(info.persistentPolicy), true);
    NFC_TRACE_EXIT();
}

// Drops the operation references without deregistering them from their clients; a change in flight
// and the locks are not reset.
void sePolicyReset()
{
    g_policyVolatile.store(kSePolicyUnknown);
    g_policyPersistent.store(kSePolicyUnknown);
    std::lock_guard<std::mutex> lock(g_opsMutex);
    g_seOpVolatile = nullptr;
    g_seOpPersistent = nullptr;
}
