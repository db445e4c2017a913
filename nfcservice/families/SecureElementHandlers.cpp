// Handlers of the embedded secure element (294 to 303): its information and
// card-emulation policies, connections, logical channels and APDU
// exchanges, and the listeners of its transactions (304).
//
// Threads: requests on the main thread; SESetPolicyCB, SETransactionCB and
// SeCloseHandleCB on the stack's event-loop thread; SESetPolicyTimer on the
// platform's signal thread. At most one policy change is in flight
// (se_policy.bPending); the main thread waits for it on se_policy.sem.
#include "NfcFeatures.h"
#include "NfcHandlers.h"
#include "P2PLists.h"
#include "P2PPolicy.h"
#include "SecureElement.h"

#include "FamilyInit.h"
#include "nfc_bridge/OpTypeActions.h"
#include "nfcservice/NFCBridge.h"
#include "nfcservice/NfcProtocol.h"
#include "opennfc/SecureElement.h"
#include "utilities/CriticalLock.h"
#include "utilities/Fatal.h"
#include "utilities/HexText.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>

namespace {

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
constexpr uint32_t kSeCapabilityBits = 0xF;
constexpr uint32_t kSeSlot = 0;
constexpr uint32_t kNfcLogIClass = 100;
constexpr int kMaxPolicyRetries = 5;
constexpr int32_t kPolicyRetryTicks = 1;
constexpr int32_t kMaxSeListeners = 100;
constexpr uint32_t kTransactionAidBuffer = 2048;
// The largest APDU response: 65536 bytes and the status word.
constexpr int32_t kMaxApduResponse = 65538;

std::atomic<int32_t> g_policyVolatile{kSePolicyUnknown};
std::atomic<int32_t> g_policyPersistent{kSePolicyUnknown};

// The eSE card-emulation operations, at most one per storage.
std::mutex g_opsMutex;
OpRef g_seOpVolatile;
OpRef g_seOpPersistent;

sem_t g_seConnectionLock;
std::atomic<bool> g_seLockReady{false};
std::atomic<WHandle> g_seConnectionHandle{W_NULL_HANDLE};

// The shared stack listener of the OP_SE_DETECT_EVENT operations.
std::mutex g_listenerMutex;
WHandle g_seListenerHandle = W_NULL_HANDLE;

struct SePolicyRequest {
    pthread_mutex_t mutex;
    sem_t sem;
    bool bPending = false;
    bool bWaitCB = false;
    uint32_t slot = 0;
    uint32_t storage = 0;
    uint32_t protocols = 0;
    uint32_t sequence = 0;
    int retries = 0;
    W_ERROR result = W_SUCCESS;
};
SePolicyRequest se_policy;
std::once_flag g_syncOnce;

unsigned addr32(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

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
    if (sem_init(&se_policy.sem, 0, 0) != 0)
        NFC_UNEXPECTED_FAILURE("sem_init( &se_policy.sem, 0, 0 ) FAILed: <%s>", std::strerror(errno));
    if (sem_init(&g_seConnectionLock, 0, 1) != 0)
        NFC_UNEXPECTED_FAILURE("sem_init( &seConnectionHandleLock, 0, 1 ) FAILed: <%s>", std::strerror(errno));
    g_seLockReady.store(true);
}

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
    int32_t known = 0;
    for (const ProtocolBit& entry : seProtocolTable) {
        known |= entry.service;
        if ((bits & entry.service) != 0)
            out |= entry.openNfc;
    }
    *mask = out;
    return (bits & ~known) == 0;
}

OpRef& seOpByStorage(int32_t storage)
{
    return (storage & kSeStorageVolatile) != 0 ? g_seOpVolatile : g_seOpPersistent;
}

void SESetPolicyCB(void* parameter, W_ERROR error);

void SESetPolicyTimer(int32_t sequence, int32_t, int32_t, int32_t)
{
    PolicyLock lock;
    if (!se_policy.bPending || se_policy.bWaitCB || static_cast<uint32_t>(sequence) != se_policy.sequence)
        return;
    se_policy.bWaitCB = true;
    WSESetPolicy(se_policy.slot, se_policy.storage, se_policy.protocols, SESetPolicyCB, nullptr);
}

void SESetPolicyCB(void*, W_ERROR error)
{
    PolicyLock lock;
    if (!se_policy.bPending)
        NFC_UNEXPECTED_FAILURE("Condition: se_policy.bPending");
    if (!se_policy.bWaitCB)
        NFC_UNEXPECTED_FAILURE("Condition: se_policy.bWaitCB");
    se_policy.bWaitCB = false;
    if (error == W_ERROR_BAD_STATE) {
        ++se_policy.retries;
        if (se_policy.retries <= kMaxPolicyRetries) {
            NFC_LOG(kNfcLogInfo, "hit W_ERROR_BAD_STATE");
            ++se_policy.sequence;
            // Without a timer only the end of a transaction could retry,
            // and none may come: the change fails at once instead.
            if (P2PTimerStart(kPolicyRetryTicks, SESetPolicyTimer, static_cast<int32_t>(se_policy.sequence)))
                return;
        } else {
            NFC_LOG(kNfcLogError, "MAX retry for W_ERROR_BAD_STATE reached");
        }
    }
    se_policy.bPending = false;
    se_policy.result = error;
    sem_post(&se_policy.sem);
}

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
    while (sem_wait(&se_policy.sem) != 0)
        if (errno != EINTR)
            NFC_UNEXPECTED_FAILURE("sem_wait( &se_policy.sem ) FAILed: <%s>", std::strerror(errno));
    PolicyLock lock;
    return se_policy.result;
}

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
    if ((protocols & kSeExcludesUicc) != 0) {
        SetUiccPolicyInternal(storage, 0, false);
        if (mode == 0) {
            NFC_LOG(kNfcLogInfo, "Destroying UICC state");
            DestroyUiccPolicyInternal(storage);
        }
        return;
    }
    if (mode != 1)
        return;
    int32_t uiccProtocols = 0;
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

int CloseLogicalChannelInternal(Client*, ClientOperation* op)
{
    W_ERROR error = W7816CloseLogicalChannelSync(op->nfcHandle);
    switch (error) {
    case W_SUCCESS:
        return kNfcStatusSuccess;
    case W_ERROR_BAD_HANDLE:
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "logical channel handle is invalid");
        return kNfcStatusBadHandle;
    case W_ERROR_RF_COMMUNICATION:
        NFC_STATUS_ERROR(kNfcStatusFailed, "Error during closing of the logical channel");
        return kNfcStatusFailed;
    default:
        NFC_STATUS_ERROR(kNfcStatusFailed, "Unexpected error: %s", errorName(error));
        return kNfcStatusFailed;
    }
}

void SeCloseHandleCB(void*, W_ERROR error)
{
    if (error != W_SUCCESS)
        NFC_LOG(kNfcLogError, "SE connection close: %s", errorName(error));
    seConnectionUnlock();
}

// Length-prefixed entries; an entry longer than what remains ends the count.
uint32_t NumberOfAids(const uint8_t* aids, uint32_t length)
{
    uint32_t count = 0;
    for (uint32_t at = 0; at < length;) {
        uint32_t entry = aids[at];
        if (at + 1 + entry > length) {
            NFC_LOG(kNfcLogError, "NumberOfAids: inconsistent AID buffer");
            break;
        }
        ++count;
        at += 1 + entry;
    }
    return count;
}

// True when an entry before `at` has the same length and bytes.
bool FindAid(const uint8_t* aids, uint32_t at, const uint8_t* aid, uint32_t length)
{
    for (uint32_t i = 0; i < at;) {
        uint32_t entry = aids[i];
        if (entry == length && std::memcmp(aids + i + 1, aid, length) == 0)
            return true;
        i += 1 + entry;
    }
    return false;
}

void sendSeEvent(int32_t protocols, const int32_t* lengths, int32_t count, const uint8_t* flat, int32_t flatLength)
{
    NFCBridge* bridge = nfcBridgeInstance();
    criticalLock();
    Enumerator clients;
    clientEnumerate(&clients);
    for (; EnumHasMore(&clients); EnumNext(&clients)) {
        auto* client = static_cast<Client*>(EnumCurrent(&clients));
        pthread_mutex_lock(&client->mutex);
        Enumerator ops;
        clientEnumerateOps(client, &ops, OP_SE_DETECT_EVENT);
        for (; EnumHasMore(&ops); EnumNext(&ops)) {
            auto* op = static_cast<ClientOperation*>(EnumCurrent(&ops));
            NFC_LOG(kNfcLogInfo, "Inform client %u, listener %X of SE event: %u", client->id, op->handle,
                    static_cast<unsigned>(protocols));
            if (bridge != nullptr)
                bridge->jvmSEEventDetected(static_cast<int32_t>(op->handle), protocols, lengths, count, flat,
                                           flatLength);
        }
        pthread_mutex_unlock(&client->mutex);
    }
    criticalUnlock();
}

// Each AID once, in the order of its first appearance.
void DistributeTransactionAids(int32_t protocols, const uint8_t* aids, uint32_t length, uint32_t count)
{
    auto* flat = static_cast<uint8_t*>(std::malloc(length));
    auto* lengths = static_cast<int32_t*>(std::malloc(count * sizeof(int32_t)));
    if (flat == nullptr || lengths == nullptr)
        NFC_UNEXPECTED_FAILURE("Condition: seAidInfo");
    int32_t kept = 0;
    uint32_t flatLength = 0;
    for (uint32_t at = 0; at < length;) {
        uint32_t entry = aids[at];
        if (at + 1 + entry > length) {
            NFC_LOG(kNfcLogError, "ConvertTransactionAids: inconsistent AID buffer");
            break;
        }
        if (FindAid(aids, at, aids + at + 1, entry)) {
            NFC_LOG(kNfcLogInfo, "duplicate AID[%d]:%s", kept, traceHexPerThread(aids + at + 1, entry));
        } else {
            std::memcpy(flat + flatLength, aids + at + 1, entry);
            flatLength += entry;
            lengths[kept++] = static_cast<int32_t>(entry);
        }
        at += 1 + entry;
    }
    sendSeEvent(protocols, lengths, kept, flat, static_cast<int32_t>(flatLength));
    std::free(lengths);
    std::free(flat);
}

void SETransactionCB(void*, uint32_t slot, uint32_t openNfcProtocols)
{
    int32_t protocols = ConvertBitsFromOpenNfc(openNfcProtocols, seProtocolTable, kSeProtocolEntries);
    auto* aids = static_cast<uint8_t*>(std::malloc(kTransactionAidBuffer));
    if (aids == nullptr)
        NFC_UNEXPECTED_FAILURE("Condition: seAidInfo");
    uint32_t length = WSEGetTransactionAID(slot, aids, kTransactionAidBuffer);
    uint32_t count = length > 0 ? NumberOfAids(aids, length) : 0;
    if (length > 0 && count > 0) {
        DistributeTransactionAids(protocols, aids, length, count);
    } else {
        // The listeners still hear of the transaction, without a list.
        NFC_LOG(kNfcLogInfo, "SETransactionCB: no AIDs");
        sendSeEvent(protocols, nullptr, 0, nullptr, -1);
    }
    std::free(aids);
    SESetPolicyCheck();
}

struct ApduGuard {
    uint8_t* bytes;
    int32_t length;
    ~ApduGuard()
    {
        if (bytes != nullptr && length > 0)
            std::memset(bytes, 0, static_cast<size_t>(length));
    }
};

void freeZeroed(uint8_t* buffer, uint32_t length)
{
    if (buffer != nullptr)
        std::memset(buffer, 0, length);
    std::free(buffer);
}

} // namespace

OpRef seOwnedOperation(uint32_t clientId, int32_t handle, uint32_t type, uint32_t otherType, Client** clientOut,
                       int32_t* status)
{
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        *status = kNfcStatusNoSuchClient;
        return nullptr;
    }
    auto wanted = static_cast<uint32_t>(handle);
    OpRef op = clientFindOp(client, wanted);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u does not own handle %u", clientId, wanted);
        *status = kNfcStatusBadHandle;
        return nullptr;
    }
    if (op->type != type && op->type != otherType) {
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

void seConnectionLock()
{
    ensureSyncObjects();
    while (sem_wait(&g_seConnectionLock) != 0)
        if (errno != EINTR)
            NFC_UNEXPECTED_FAILURE("sem_wait( &seConnectionHandleLock ) FAILed: <%s>", std::strerror(errno));
}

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

void seConnectionUnlock()
{
    if (sem_post(&g_seConnectionLock) != 0)
        NFC_UNEXPECTED_FAILURE("sem_post( &seConnectionHandleLock ) FAILed: <%s>", std::strerror(errno));
}

WHandle seConnectionHandleGet()
{
    return g_seConnectionHandle.load();
}

bool SeOpProtocols(int32_t storage, int32_t* protocols)
{
    std::lock_guard<std::mutex> lock(g_opsMutex);
    OpRef& op = seOpByStorage(storage);
    if (op == nullptr)
        return false;
    *protocols = static_cast<CardEmuPolicyOp*>(op.get())->protocols;
    return true;
}

void SESetPolicyCheck()
{
    ensureSyncObjects();
    PolicyLock lock;
    if (!se_policy.bPending || se_policy.bWaitCB)
        return;
    se_policy.bWaitCB = true;
    WSESetPolicy(se_policy.slot, se_policy.storage, se_policy.protocols, SESetPolicyCB, nullptr);
}

int32_t SetSePolicyInternal(uint32_t slot, int32_t storage, int32_t protocols, bool coordinate)
{
    NFC_TRACE_ENTER("(%u, %d, 0x%x, %d)", slot, storage, static_cast<unsigned>(protocols), coordinate ? 1 : 0);
    ensureSyncObjects();
    if (storage < 0 || storage >= kSeFirstInvalidStorage) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "BAD PARAMETER: storage %X", static_cast<unsigned>(storage));
        return kNfcStatusInvalidArgument;
    }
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
    if (!volatileChanges && !persistentChanges) {
        NFC_LOG(kNfcLogInfo, "No change in SE state - doing nothing");
        return kNfcStatusSuccess;
    }
    uint32_t openNfcProtocols;
    if (!ConvertBitsToOpenNfc(protocols, &openNfcProtocols)) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "unexpected protocol-bits set: %X",
                         static_cast<unsigned>(protocols));
        return kNfcStatusInvalidArgument;
    }
    if (coordinate) {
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

NfcSeInfoResult* getSEInfoHandlerImpl(uint32_t clientId, int32_t slot)
{
    NFC_TRACE_ENTER("(%u, %d)", clientId, slot);
    if (clientFind(clientId) == nullptr)
        return nfcNewResult<NfcSeInfoResult>(kNfcStatusNoSuchClient);
    WSEInfo info;
    W_ERROR error = WSEGetInfo(static_cast<uint32_t>(slot), &info);
    if (error == W_ERROR_BAD_PARAMETER)
        return nfcNewResult<NfcSeInfoResult>(kNfcStatusInvalidArgument);
    if (error != W_SUCCESS) {
        NFC_STATUS_ERROR(kNfcStatusFailed, "Unexpected error: %u", static_cast<unsigned>(error));
        return nfcNewResult<NfcSeInfoResult>(kNfcStatusFailed);
    }
    auto* record = nfcNewResult<NfcSeInfoResult>(kNfcStatusSuccess);
    if (record == nullptr)
        return nullptr;
    int32_t length = 0;
    while (length < static_cast<int32_t>(W_SE_DESCRIPTION_LENGTH) && info.description[length] != 0)
        ++length;
    record->description = static_cast<uint16_t*>(std::malloc((length > 0 ? length : 1) * sizeof(uint16_t)));
    if (record->description == nullptr) {
        std::free(record);
        return nullptr;
    }
    for (int32_t i = 0; i < length; ++i)
        record->description[i] = static_cast<uint16_t>(info.description[i]);
    record->descriptionLength = length;
    record->protocols = ConvertBitsFromOpenNfc(info.supportedProtocols, seProtocolTable, kSeProtocolEntries);
    record->present = info.present ? 1 : 0;
    record->capabilities = static_cast<int32_t>(info.capabilities & kSeCapabilityBits);
    record->volatilePolicy = ConvertBitsFromOpenNfc(info.volatilePolicy, seProtocolTable, kSeProtocolEntries);
    record->persistentPolicy = ConvertBitsFromOpenNfc(info.persistentPolicy, seProtocolTable, kSeProtocolEntries);
    NFC_TRACE_EXIT();
    return record;
}

int32_t setSEPolicyHandlerImpl(uint32_t clientId, int32_t slot, int32_t storage, int32_t protocols)
{
    NFC_TRACE_ENTER("(%u, %d, %d, 0x%x)", clientId, slot, storage, static_cast<unsigned>(protocols));
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        return kNfcStatusNoSuchClient;
    }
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
            int32_t before = op != nullptr ? static_cast<CardEmuPolicyOp*>(op.get())->protocols & kSeIClass : 0;
            if (before != (protocols & kSeIClass))
                NFC_LOG(kNfcLogIClass, "%s", (protocols & kSeIClass) != 0 ? row.on : row.off);
            if (protocols != 0) {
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
        if (removed != nullptr) {
            if (Client* owner = clientFind(removed->clientId))
                ClientDeregOp(owner, removed.get());
        }
    }
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

NfcValueResult* openSEConnectionHandlerImpl(uint32_t clientId, int32_t slot, uint8_t force)
{
    NFC_TRACE_ENTER("(%u, %d, %u)", clientId, slot, force);
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        return nfcNewResult<NfcValueResult>(kNfcStatusNoSuchClient);
    }
    seConnectionLock();
    OpRef op = ClientRegOp(client, OP_SE_CONN);
    if (op == nullptr) {
        seConnectionUnlock();
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u", OP_SE_CONN, clientId);
        return nfcNewResult<NfcValueResult>(kNfcStatusLimitReached);
    }
    WHandle connection = W_NULL_HANDLE;
    W_ERROR error = WSEOpenConnectionSync(static_cast<uint32_t>(slot), force != 0, &connection);
    int32_t status = kNfcStatusSuccess;
    if (error == W_SUCCESS) {
        opSetNfcHandle(op.get(), connection);
        g_seConnectionHandle.store(connection);
    } else {
        if (error == W_ERROR_EXCLUSIVE_REJECTED) {
            status = kNfcStatusInUse;
            NFC_STATUS_ERROR(status, "A connection with the Secure Element is already open");
        } else if (error == W_ERROR_FEATURE_NOT_SUPPORTED) {
            status = kNfcStatusNotSupported;
            NFC_STATUS_ERROR(status, "The Secure Element does not support the communication");
        } else {
            status = kNfcStatusFailed;
            NFC_STATUS_ERROR(status, "Unexpected error: %s", errorName(error));
        }
        ClientDeregOp(client, op.get());
        if (connection != W_NULL_HANDLE)
            WBasicCloseHandle(connection);
    }
    seConnectionUnlock();
    auto* record = nfcNewResult<NfcValueResult>(status);
    if (record != nullptr && status == kNfcStatusSuccess)
        record->value = static_cast<int32_t>(op->handle);
    NFC_TRACE_EXIT();
    return record;
}

int32_t closeSEConnectionHandlerImpl(uint32_t clientId, int32_t connection)
{
    NFC_TRACE_ENTER("(%u, %d)", clientId, connection);
    seConnectionLock();
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    OpRef op = seOwnedOperation(clientId, connection, OP_SE_CONN, OP_SE_CONN, &client, &status);
    if (op == nullptr) {
        seConnectionUnlock();
        return status;
    }
    if (opTypeCount(OP_SE_LOGICAL_CHAN) != 0) {
        NFC_STATUS_ERROR(kNfcStatusInUse, "Logical channels still open -> cannot close SE connection");
        seConnectionUnlock();
        return kNfcStatusInUse;
    }
    // The lock stays taken until SeCloseHandleCB.
    WBasicCloseHandleSafe(op->nfcHandle, SeCloseHandleCB, nullptr);
    ClientDeregOp(client, op.get());
    g_seConnectionHandle.store(W_NULL_HANDLE);
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

NfcBytesResult* getISO7816ATRHandlerImpl(uint32_t clientId, int32_t connection)
{
    NFC_TRACE_ENTER("(%u, %d)", clientId, connection);
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    OpRef op = seOwnedOperation(clientId, connection, OP_SE_CONN, OP_SE_CONN, &client, &status);
    if (op == nullptr)
        return nfcNewResult<NfcBytesResult>(status);
    uint32_t size = 0;
    uint8_t* atr = nullptr;
    W_ERROR error = W7816GetATRSize(op->nfcHandle, &size);
    if (error == W_SUCCESS && size > 0) {
        atr = static_cast<uint8_t*>(std::malloc(size));
        if (atr == nullptr)
            return nullptr;
        uint32_t length = 0;
        error = W7816GetATR(op->nfcHandle, atr, size, &length);
        size = length;
    }
    if (error != W_SUCCESS) {
        std::free(atr);
        if (error == W_ERROR_BAD_HANDLE) {
            status = kNfcStatusBadHandle;
        } else if (error == W_ERROR_CONNECTION_COMPATIBILITY) {
            status = kNfcStatusNotSupported;
            NFC_STATUS_ERROR(status, "SE/Card not compliant with ISO 7816 part 4");
        } else {
            status = kNfcStatusFailed;
            NFC_STATUS_ERROR(status, "Unexpected error: %s", errorName(error));
        }
        return nfcNewResult<NfcBytesResult>(status);
    }
    auto* record = nfcNewResult<NfcBytesResult>(kNfcStatusSuccess);
    if (record == nullptr) {
        std::free(atr);
        return nullptr;
    }
    record->bytes.data = atr;
    record->bytes.length = static_cast<int32_t>(size);
    NFC_TRACE_EXIT();
    return record;
}

NfcValueResult* openISO7816LogicalChannelHandlerImpl(uint32_t clientId, int32_t connection, const uint8_t* aid,
                                                     int32_t aidLength)
{
    NFC_TRACE_ENTER("(%u, %d, %d)", clientId, connection, aidLength);
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    OpRef op = seOwnedOperation(clientId, connection, OP_SE_CONN, OP_SE_CONN, &client, &status);
    if (op == nullptr)
        return nfcNewResult<NfcValueResult>(status);
    OpRef channelOp = ClientRegOp(client, OP_SE_LOGICAL_CHAN);
    if (channelOp == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u", OP_SE_LOGICAL_CHAN,
                         clientId);
        return nfcNewResult<NfcValueResult>(kNfcStatusLimitReached);
    }
    WHandle channel = W_NULL_HANDLE;
    W_ERROR error =
        W7816OpenLogicalChannelSync(op->nfcHandle, aid, aidLength > 0 ? static_cast<uint32_t>(aidLength) : 0, &channel);
    if (error == W_SUCCESS) {
        opSetNfcHandle(channelOp.get(), channel);
        auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
        if (record != nullptr)
            record->value = static_cast<int32_t>(channelOp->handle);
        NFC_TRACE_EXIT();
        return record;
    }
    switch (error) {
    case W_ERROR_ITEM_NOT_FOUND:
        status = kNfcStatusApplicationNotFound;
        NFC_STATUS_ERROR(status, "Cannot select Application or AID does not match");
        break;
    case W_ERROR_BAD_PARAMETER:
        status = kNfcStatusInvalidArgument;
        NFC_STATUS_ERROR(status, "AID value invalid");
        break;
    case W_ERROR_FEATURE_NOT_SUPPORTED:
        status = kNfcStatusNotSupported;
        NFC_STATUS_ERROR(status, "Logical channels not supported by card/SE");
        break;
    case W_ERROR_RF_COMMUNICATION:
        status = kNfcStatusFailed;
        NFC_STATUS_ERROR(status, "Error during creation of the logical channel");
        break;
    default:
        status = kNfcStatusFailed;
        NFC_STATUS_ERROR(status, "Unexpected error: %s", errorName(error));
        break;
    }
    if (channel != W_NULL_HANDLE)
        W7816CloseLogicalChannelSync(channel);
    ClientDeregOp(client, channelOp.get());
    return nfcNewResult<NfcValueResult>(status);
}

int32_t closeISO7816LogicalChannelHandlerImpl(uint32_t clientId, int32_t channel)
{
    NFC_TRACE_ENTER("(%u, %d)", clientId, channel);
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    OpRef op = seOwnedOperation(clientId, channel, OP_SE_LOGICAL_CHAN, OP_SE_LOGICAL_CHAN, &client, &status);
    if (op == nullptr)
        return status;
    status = CloseLogicalChannelInternal(client, op.get());
    ClientDeregOp(client, op.get());
    NFC_TRACE_EXIT();
    return status;
}

NfcBytesResult* exchangeISO7816APDUHandlerImpl(uint32_t clientId, int32_t handle, uint8_t* apdu, int32_t length,
                                               int32_t maximumResponseLength)
{
    NFC_TRACE_ENTER("(%u, %d, %d, %d)", clientId, handle, length, maximumResponseLength);
    // The command may carry keys: its bytes do not outlive the request.
    ApduGuard guard{apdu, length};
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        return nfcNewResult<NfcBytesResult>(kNfcStatusNoSuchClient);
    }
    OpRef op = clientFindOp(client, static_cast<uint32_t>(handle));
    if (op == nullptr || (op->type != OP_SE_CONN && op->type != OP_SE_LOGICAL_CHAN)) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Handle %u not known to client %u", static_cast<unsigned>(handle),
                         clientId);
        return nfcNewResult<NfcBytesResult>(kNfcStatusBadHandle);
    }
    if (!opValid(op.get()))
        NFC_UNEXPECTED_FAILURE("Invalid operation %X", addr32(op.get()));
    if (apdu == nullptr || length <= 0) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Array 'send' invalid");
        return nfcNewResult<NfcBytesResult>(kNfcStatusInvalidArgument);
    }
    if (maximumResponseLength < 0) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Invalid maximum response length %d", maximumResponseLength);
        return nfcNewResult<NfcBytesResult>(kNfcStatusInvalidArgument);
    }
    auto capacity =
        static_cast<uint32_t>(maximumResponseLength < kMaxApduResponse ? maximumResponseLength : kMaxApduResponse);
    auto* response = static_cast<uint8_t*>(std::malloc(capacity > 0 ? capacity : 1));
    if (response == nullptr)
        return nullptr;
    uint32_t received = 0;
    W_ERROR error =
        W7816ExchangeAPDUSync(op->nfcHandle, apdu, static_cast<uint32_t>(length), response, capacity, &received);
    if (error == W_ERROR_BUFFER_TOO_SHORT) {
        NFC_LOG(kNfcLogInfo, "BUFFER TOO SHORT: real length %d", static_cast<int>(received));
        if (received != 0) {
            freeZeroed(response, capacity);
            capacity = received;
            response = static_cast<uint8_t*>(std::malloc(capacity));
            if (response == nullptr)
                return nullptr;
            error = W7816GetResponseAPDUData(op->nfcHandle, response, capacity, &received);
        }
    }
    if (error != W_SUCCESS) {
        int32_t status;
        switch (error) {
        case W_ERROR_BUFFER_TOO_SHORT:
            status = kNfcStatusBufferTooShort;
            NFC_STATUS_ERROR(status, "Receive buffer too short");
            break;
        case W_ERROR_BAD_PARAMETER:
            status = kNfcStatusInvalidArgument;
            NFC_STATUS_ERROR(status, "BAD Parameter detected by Open NFC");
            break;
        case W_ERROR_RF_COMMUNICATION:
            status = kNfcStatusInvalidArgument;
            NFC_STATUS_ERROR(status, "Error in RF Communication. Bad APDU ?");
            break;
        default:
            status = kNfcStatusFailed;
            NFC_STATUS_ERROR(status, "Unexpected error: %s", errorName(error));
            break;
        }
        freeZeroed(response, capacity);
        return nfcNewResult<NfcBytesResult>(status);
    }
    auto* record = nfcNewResult<NfcBytesResult>(kNfcStatusSuccess);
    if (record == nullptr) {
        freeZeroed(response, capacity);
        return nullptr;
    }
    record->bytes.data = response;
    record->bytes.length = static_cast<int32_t>(received);
    NFC_TRACE_EXIT();
    return record;
}

NfcValueResult* addSEEventListenerHandlerImpl(uint32_t clientId, int32_t slot)
{
    NFC_TRACE_ENTER("(%u, %d)", clientId, slot);
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        return nfcNewResult<NfcValueResult>(kNfcStatusNoSuchClient);
    }
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    if (opTypeCount(OP_SE_DETECT_EVENT) >= kMaxSeListeners) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "Exceeded maximum registration");
        return nfcNewResult<NfcValueResult>(kNfcStatusLimitReached);
    }
    OpRef op = ClientRegOp(client, OP_SE_DETECT_EVENT);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u", OP_SE_DETECT_EVENT,
                         clientId);
        return nfcNewResult<NfcValueResult>(kNfcStatusLimitReached);
    }
    if (g_seListenerHandle == W_NULL_HANDLE) {
        WHandle listener = W_NULL_HANDLE;
        W_ERROR error = WSEMonitorEndOfTransaction(static_cast<uint32_t>(slot), SETransactionCB, nullptr, &listener);
        if (error != W_SUCCESS) {
            int32_t status = error == W_ERROR_EXCLUSIVE_REJECTED ? kNfcStatusInUse : kNfcStatusFailed;
            if (status == kNfcStatusInUse)
                NFC_STATUS_ERROR(status, "already registered reported by Open NFC");
            else
                NFC_STATUS_ERROR(status, "Unexpected error: %s", errorName(error));
            ClientDeregOp(client, op.get());
            return nfcNewResult<NfcValueResult>(status);
        }
        NFC_LOG(kNfcLogInfo, "registration done");
        g_seListenerHandle = listener;
    }
    opSetNfcHandle(op.get(), g_seListenerHandle);
    auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
    if (record != nullptr)
        record->value = static_cast<int32_t>(op->handle);
    NFC_TRACE_EXIT();
    return record;
}

int32_t removeSEEventListenerHandlerImpl(uint32_t clientId, int32_t listener)
{
    NFC_TRACE_ENTER("(%u, %d)", clientId, listener);
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    OpRef op = seOwnedOperation(clientId, listener, OP_SE_DETECT_EVENT, OP_SE_DETECT_EVENT, &client, &status);
    if (op == nullptr)
        return status;
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    if (opTypeCount(OP_SE_DETECT_EVENT) <= 1 && g_seListenerHandle != W_NULL_HANDLE) {
        WBasicCloseHandle(g_seListenerHandle);
        g_seListenerHandle = W_NULL_HANDLE;
    }
    NFC_LOG(kNfcLogInfo, "SE Listener removed");
    ClientDeregOp(client, op.get());
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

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
    SetSePolicyInternal(kSeSlot, kSeStorageVolatile,
                        ConvertBitsFromOpenNfc(info.volatilePolicy, seProtocolTable, kSeProtocolEntries), true);
    SetSePolicyInternal(kSeSlot, kSeStoragePersistent,
                        ConvertBitsFromOpenNfc(info.persistentPolicy, seProtocolTable, kSeProtocolEntries), true);
    NFC_TRACE_EXIT();
}

void secureElementReset()
{
    g_policyVolatile.store(kSePolicyUnknown);
    g_policyPersistent.store(kSePolicyUnknown);
    {
        std::lock_guard<std::mutex> lock(g_opsMutex);
        g_seOpVolatile = nullptr;
        g_seOpPersistent = nullptr;
    }
    g_seConnectionHandle.store(W_NULL_HANDLE);
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    g_seListenerHandle = W_NULL_HANDLE;
}
