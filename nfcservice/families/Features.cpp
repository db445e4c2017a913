/*
 * Switches the NFC features on and off and carries each switch through to the operations clients
 * have registered. Three masks are the shared state: what is allowed, what is wanted and what is
 * in force. ApplyNfcFeatures compares them, walks an ordered table, flips each differing bit and
 * has SetOpsOfTypeEnabled and OpSetEnabled run the enable or disable actions of the operations
 * concerned; service-change listeners hear of it last. The wanted mask has to be stored with
 * SetWantedNfcFeatures before a switch. One recursive lock covers switches, while plain queries
 * read the atomic masks without it.
 */
#include "NfcFeatures.h"

#include "nfc_bridge/OpTypeActions.h"
#include "nfcservice/NFCBridge.h"
#include "nfcservice/NfcProtocol.h"
#include "utilities/CriticalLock.h"
#include "utilities/Fatal.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cstddef>
#include <mutex>

#define ARRAY_LEN(array) (sizeof(array) / sizeof((array)[0]))

namespace {

// Feature masks hold only the eight feature bits.
constexpr uint32_t kFirstInvalidFeature = 0x100;

const uint32_t kSeVolatileTypes[] = {OP_CARD_EMU_SE_V};
const uint32_t kUiccVolatileTypes[] = {OP_CARD_EMU_UICC_V};
const uint32_t kHostEmulationTypes[] = {OP_CARD_EMU};
const uint32_t kReaderWriterTypes[] = {OP_CARD_DETECT, OP_CARD_CONN, OP_NDEF_TAG_DETECT, OP_UNKNOWN_CARD_LISTENER};
const uint32_t kP2PClientTypes[] = {OP_P2P_DETECT_CLIENT, OP_P2P_CONN_CLIENT};
const uint32_t kP2PServerTypes[] = {OP_P2P_DETECT_SERVER, OP_P2P_CONN_SERVER};
const uint32_t kSePersistentTypes[] = {OP_CARD_EMU_SE_P};
const uint32_t kUiccPersistentTypes[] = {OP_CARD_EMU_UICC_P};

struct FeatureRow {
    const uint32_t* types;
    size_t typeCount;
    uint32_t feature;
    bool enable;
};

// `types` has to name the array itself: its length is taken here, before it decays to the row's
// pointer.
#define FEATURE_ROW(types, feature, enable)                                                                            \
    {                                                                                                                  \
        types, ARRAY_LEN(types), feature, enable                                                                       \
    }

// Processed in this order. Host emulation comes into force first: its
// routing withdraws the volatile eSE and UICC emulation before their rows
// run.
const FeatureRow kFeatureTable[] = {
    FEATURE_ROW(kHostEmulationTypes, kNfcFeatureHostCardEmulation, true),
    FEATURE_ROW(kSeVolatileTypes, kNfcFeatureSeVolatileEmulation, false),
    FEATURE_ROW(kUiccVolatileTypes, kNfcFeatureUiccVolatileEmulation, false),
    FEATURE_ROW(kHostEmulationTypes, kNfcFeatureHostCardEmulation, false),
    FEATURE_ROW(kSeVolatileTypes, kNfcFeatureSeVolatileEmulation, true),
    FEATURE_ROW(kUiccVolatileTypes, kNfcFeatureUiccVolatileEmulation, true),
    FEATURE_ROW(kP2PClientTypes, kNfcFeatureP2PClient, true),
    FEATURE_ROW(kP2PServerTypes, kNfcFeatureP2PServer, true),
    FEATURE_ROW(kP2PClientTypes, kNfcFeatureP2PClient, false),
    FEATURE_ROW(kP2PServerTypes, kNfcFeatureP2PServer, false),
    FEATURE_ROW(kReaderWriterTypes, kNfcFeatureReaderWriter, true),
    FEATURE_ROW(kReaderWriterTypes, kNfcFeatureReaderWriter, false),
    FEATURE_ROW(kUiccPersistentTypes, kNfcFeatureUiccPersistentEmulation, true),
    FEATURE_ROW(kSePersistentTypes, kNfcFeatureSePersistentEmulation, true),
    FEATURE_ROW(kUiccPersistentTypes, kNfcFeatureUiccPersistentEmulation, false),
    FEATURE_ROW(kSePersistentTypes, kNfcFeatureSePersistentEmulation, false),
};
#undef FEATURE_ROW
// Eight features with one enabling and one disabling row each. A feature lacking one of them could
// be switched in one direction but not back.
static_assert(ARRAY_LEN(kFeatureTable) == 16);

// Every feature counts as in force at start, so start-up's first switch
// (to none wanted) takes every operation of every feature out of effect.
constexpr uint32_t kFeatureMaskAtStart = kNfcFeaturesAll;
constexpr uint32_t kAllowedMaskAtStart = kNfcFeaturesAll;

std::atomic<uint32_t> g_featureMask{kFeatureMaskAtStart};
std::atomic<uint32_t> g_allowedMask{kAllowedMaskAtStart};
// The last mask given to SetWantedNfcFeatures, kept even where it is not allowed, so that a later
// change of the allowed mask can apply it.
std::atomic<uint32_t> g_wantMask{0};

// Recursive because a switch nests: ApplyNfcFeatures holds it while SetOpsOfTypeEnabled and then
// OpSetEnabled take it again on the same thread. A plain mutex would deadlock there.
std::recursive_mutex g_featureLock;

unsigned addr32(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

const char* typeName(uint32_t type)
{
    return EnumToString(kOpTypeNames, static_cast<int32_t>(type));
}

void requireValidFeatures(uint32_t features)
{
    if (features >= kFirstInvalidFeature)
        NFC_UNEXPECTED_FAILURE("Feature mask 0x%x contains invalid flags", features);
}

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

// Runs `visit` for every operation of the type, client by client, under the
// global lock and each client's mutex (the notifications' discipline).
template <typename Visit>
void forEachListener(uint32_t type, Visit visit)
{
    // The global lock is taken before any client's mutex and given back after the last one. Code
    // that takes both in the opposite order could deadlock with this walk.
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

void NotifyNfcServiceChange(uint32_t want)
{
    NFCBridge* bridge = nfcBridgeInstance();
    forEachListener(OP_SVC_CHANGE_DETECT, [&](Client* client, ClientOperation* op) {
        NFC_LOG(kNfcLogInfo, "Notying client %u, listener %u of change 0x%x in NFC service", client->id,
                static_cast<unsigned>(static_cast<SvcChangeOp*>(op)->listenerId), g_featureMask.load());
        NFC_LOG(kNfcLogInfo, "JVM_CALL( jvmNFCServiceChange )");
        if (bridge != nullptr)
            bridge->jvmNFCServiceChange(static_cast<int32_t>(op->handle), static_cast<int32_t>(want));
    });
}

// The emulation process table of the operation's kind; 3 or more is fatal.
EmuProcess processOf(ClientOperation* op)
{
    if (op == nullptr || op->type != OP_CARD_EMU)
        NFC_UNEXPECTED_FAILURE("Invalid card emu operation 0x%x", addr32(op));
    auto* emu = static_cast<CardEmuOp*>(op);
    const EmuProcess processTable[kEmuKindCount] = {emuProcess(EMU_14443_A), emuProcess(EMU_14443_B),
                                                    emuProcess(EMU_VIRTUAL_TAG)};
    // The condition is logged as written: its spacing is part of the text.
    // clang-format off
    NFC_ASSERT(emu->emuType < ARRAY_LEN( processTable ));
    // clang-format on
    return processTable[emu->emuType];
}

} // namespace

NfcFeatureLock::NfcFeatureLock()
{
    g_featureLock.lock();
}

NfcFeatureLock::~NfcFeatureLock()
{
    g_featureLock.unlock();
}

// The result can be a part of what was asked: with 0x0F in force, 0x3C allowed and 0x18 asked,
// 0x08 comes back. A caller needing every bit has to compare the result with its request.
uint32_t IsNfcCapable(uint32_t features)
{
    requireValidFeatures(features);
    uint32_t inForce = g_featureMask.load();
    uint32_t allowed = g_allowedMask.load();
    uint32_t capable = allowed & inForce & features;
    NFC_LOG(kNfcLogInfo, "IsNfcCapable featureMsk 0x%x, allowedMsk 0x%x, cap 0x%x", inForce, allowed, capable);
    return capable;
}

// Judges by the allowed and wanted masks, not by what is in force. One missing bit is enough to
// fail, and not allowed wins over not wanted: with 0x0F allowed, 0x11 fails on 0x10 whatever is
// wanted. An empty mask succeeds.
int32_t CheckCapabilityStatus(uint32_t features)
{
    requireValidFeatures(features);
    if ((features & ~g_allowedMask.load()) != 0)
        return kNfcStatusFeatureNotAllowed;
    if ((features & ~g_wantMask.load()) != 0)
        return kNfcStatusFeatureNotWanted;
    return kNfcStatusSuccess;
}

// Leaves the stored wanted mask alone, so the caller stores it first; otherwise the next
// SetAllowedNfcFeatures would apply the older one. In the first switch, with everything in force
// and 0 wanted, the enabling rows are passed over and the eight disabling rows act. The status is
// success even if a wanted bit is not allowed; a caller learns of that from GetNfcFeaturesInForce.
int32_t ApplyNfcFeatures(uint32_t want)
{
    NFC_TRACE_ENTER("(0x%x)", want);
    NfcFeatureLock lock;
    uint32_t old = g_featureMask.load();
    for (const FeatureRow& row : kFeatureTable) {
        // Read afresh for each row: an action may have switched in between.
        uint32_t inForce = g_featureMask.load();
        // A wanted feature that is not allowed counts as not wanted: with 0x30 wanted and 0x10
        // allowed the target is 0x10, and a row disabling 0x20 acts if that bit is in force.
        uint32_t target = want & g_allowedMask.load();
        bool act = row.enable ? (inForce & row.feature) == 0 && (target & row.feature) != 0
                              : (inForce & row.feature) != 0 && (target & row.feature) == 0;
        if (!act)
            continue;
        // The bit flips before the actions run, so they see the new state, and a nested switch to
        // the same target finds this row done. It stays flipped even when an operation's action
        // fails.
        if (row.enable)
            g_featureMask.fetch_or(row.feature);
        else
            g_featureMask.fetch_and(~row.feature);
        for (size_t i = 0; i < row.typeCount; ++i)
            SetOpsOfTypeEnabled(row.types[i], row.enable);
    }
    // Field listeners belong to no feature row. They follow the change between nothing and
    // something: 0 to 0x03 enables them, 0x03 to 0 disables them, 0x03 to 0x01 leaves them.
    if (old == 0 && want != 0)
        SetOpsOfTypeEnabled(OP_FIELD_DETECT, true);
    else if (old != 0 && want == 0)
        SetOpsOfTypeEnabled(OP_FIELD_DETECT, false);
    if (g_featureMask.load() != old) {
        NFC_LOG(kNfcLogInfo, "Changes in NFC features - notifying registered listeners");
        NotifyNfcServiceChange(want);
    }
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

// Applies the stored wanted mask again under the new limit. With 0x30 wanted, narrowing 0xFF to
// 0x10 takes 0x20 out of force, and widening it again brings 0x20 back without a new request.
void SetAllowedNfcFeatures(uint32_t mask)
{
    NfcFeatureLock lock;
    uint32_t allowed = g_allowedMask.load();
    NFC_LOG(kNfcLogInfo, "Setting allowed NFC features: Current: 0x%x, Old Allow:0x%x, New Allow:0x%x, Want: 0x%x",
            g_featureMask.load(), allowed, mask, g_wantMask.load());
    if (mask == allowed)
        return;
    g_allowedMask.store(mask);
    ApplyNfcFeatures(g_wantMask.load());
}

uint32_t GetAllowedNfcFeatures()
{
    return g_allowedMask.load();
}

uint32_t GetEnabledNfcFeatures()
{
    return g_allowedMask.load() & g_wantMask.load();
}

void SetWantedNfcFeatures(uint32_t want)
{
    g_wantMask.store(want);
}

uint32_t GetNfcFeaturesInForce()
{
    return g_featureMask.load();
}

// A failure is logged and the walk goes on, so one operation can't keep the others from being
// switched.
void SetOpsOfTypeEnabled(uint32_t type, bool on)
{
    NfcFeatureLock lock;
    Enumerator clients;
    clientEnumerate(&clients);
    for (; EnumHasMore(&clients); EnumNext(&clients)) {
        auto* client = static_cast<Client*>(EnumCurrent(&clients));
        Enumerator ops;
        clientEnumerateOps(client, &ops, type);
        for (; EnumHasMore(&ops); EnumNext(&ops)) {
            auto* op = static_cast<ClientOperation*>(EnumCurrent(&ops));
            NFC_LOG(kNfcLogInfo, "Client %u - %s operation %X of type %s", client->id, on ? "Enabling" : "Disabling",
                    op->handle, typeName(type));
            if (OpSetEnabled(client, op, on) != 0)
                NFC_LOG(kNfcLogError, "Error in %s operation %u", on ? "enabling" : "disabling", op->handle);
        }
    }
}

// Keeps `active` in step with the type's actions and returns the action's result, or 0 when there
// was nothing to do. Enabling sets the flag after success, so a failed operation can be tried
// again; disabling goes on to deregister even if the action fails.
int OpSetEnabled(Client* client, ClientOperation* op, bool on)
{
    if (!opCheck(op))
        NFC_UNEXPECTED_FAILURE("Invalid operation %X", addr32(op));
    NfcFeatureLock lock;
    OpTypeActions actions = opTypeActions(op->type);
    if (on) {
        // In effect already, or nothing that could bring it into effect.
        if (op->active.load() != 0 || actions.enable == nullptr)
            return 0;
        NFC_LOG(kNfcLogInfo, "enable %s", typeName(op->type));
        int result = actions.enable(client, op);
        if (result == 0)
            op->active.store(1);
        return result;
    }
    // An operation not in effect stays registered whatever keepOnDisable says, as this return
    // comes before the deregistration.
    if (actions.disable == nullptr || op->active.load() == 0)
        return 0;
    NFC_LOG(kNfcLogInfo, "disable %s", typeName(op->type));
    // Cleared before the action, so that a second disable of this operation during the action
    // returns at once instead of stopping it twice.
    op->active.store(0);
    if (op->type == OP_CARD_CONN)
        static_cast<CardConnOp*>(op)->applicationMatched = 1;
    int result = actions.disable(client, op);
    if (result != 0)
        NFC_LOG(kNfcLogError, "Could not disable operation: %u", op->handle);
    // A disable action may have deregistered its operation itself, and a
    // stack callback on the event-loop thread may end one at the same time.
    if (actions.keepOnDisable == 0 && op->registered.load()) {
        NFC_LOG(kNfcLogInfo, "deregister %s", typeName(op->type));
        ClientDeregOpIfRegistered(client, op);
    }
    return result;
}

void EmulationChangeNotify(int32_t element, int32_t oldVolatile, int32_t newVolatile, int32_t oldPersistent,
                           int32_t newPersistent)
{
    NFC_LOG(kNfcLogTrace, "-> %s(%d, %X -> %X, %X -> %X)", __func__, element, static_cast<unsigned>(oldVolatile),
            static_cast<unsigned>(newVolatile), static_cast<unsigned>(oldPersistent),
            static_cast<unsigned>(newPersistent));
    NFCBridge* bridge = nfcBridgeInstance();
    forEachListener(OP_EMU_CHANGE_LISTENER, [&](Client*, ClientOperation* op) {
        if (static_cast<EmuChangeListenerOp*>(op)->element != element)
            return;
        NFC_LOG(kNfcLogInfo, "JVM_CALL( jvmEmulationChangeOccurred )");
        if (bridge != nullptr)
            bridge->jvmEmulationChangeOccurred(static_cast<int32_t>(op->handle), element, oldVolatile, newVolatile,
                                               oldPersistent, newPersistent);
    });
    NFC_TRACE_EXIT();
}

// A kind without a start function counts as started, so OpSetEnabled marks the operation active.
int CardEmuStart(Client* client, ClientOperation* op)
{
    EmuProcess process = processOf(op);
    return process.start != nullptr ? process.start(client, op) : 0;
}

int CardEmuStop(Client* client, ClientOperation* op)
{
    EmuProcess process = processOf(op);
    return process.stop != nullptr ? process.stop(client, op) : 0;
}

// Has to run before card emulation operations are switched, as OpSetEnabled finds CardEmuStart and
// CardEmuStop through this table entry.
void InitNfcFeatures()
{
    opTypeSetActions(OP_CARD_EMU, CardEmuStart, CardEmuStop);
}

void nfcFeaturesReset()
{
    NfcFeatureLock lock;
    g_featureMask.store(kFeatureMaskAtStart);
    g_allowedMask.store(kAllowedMaskAtStart);
    g_wantMask.store(0);
    nfcFeatureListenersReset();
    routingReset();
    refIohReset();
}
