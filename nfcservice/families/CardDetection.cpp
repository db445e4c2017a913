// Card listeners by connection kind (256, 257), their deregistration (258,
// and 260 for NDEF detection), the enable and disable actions the feature
// switch runs for them, and the shared Type 4 check listener. Requests run
// on the main thread under the feature lock, so a registration and a
// feature switch see one state.
#include "Detection.h"
#include "FamilyInit.h"
#include "NfcFeatures.h"
#include "NfcHandlers.h"
#include "TagInfo.h"
#include "nfc_bridge/OpTypeActions.h"
#include "nfcservice/NfcProtocol.h"
#include "utilities/Fatal.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

// The twentieth registration is still accepted; the count that includes the twenty-first exceeds
// the limit.
constexpr int32_t kMaxCardRegistrations = 20;
constexpr uint8_t kCardListenerPriority = 8;
// Separate from the card listeners' priority because their match depends on the flag that
// Type4CheckCB sets for the same card.
constexpr uint8_t kType4ListenerPriority = 10;

// Statuses of this family.
constexpr int32_t kStatusStackError = 8;
constexpr int32_t kStatusStackOutOfResource = 9;

// The connection kinds a registration names, and the card types each listens for.
constexpr uint8_t kKindIso14443_3 = 1;
constexpr uint8_t kKindIso14443_4 = 2;
// These are codes, not bits: 3 means NDEF alone, not the two kinds above together. buildCardTypes
// translates them to the kCardKind bits.
constexpr uint8_t kKindNdef = 3;
const uint8_t kIso14443_4Types[] = {NFC_PROP_ISO_14443_4_A, NFC_PROP_ISO_14443_4_B};
const uint8_t kIso14443_3Types[] = {NFC_PROP_ISO_14443_3_A, NFC_PROP_ISO_14443_3_B, NFC_PROP_MIFARE_1K,
                                    NFC_PROP_MIFARE_4K,     NFC_PROP_MIFARE_MINI,   NFC_PROP_MIFARE_UL};
// The plain ISO 14443-4 types are included because the stack may report a Type 4 tag as ISO-4
// only; the match table has NDEF rows for them that go through type4FlagCheck.
const uint8_t kNdefTypes[] = {NFC_PROP_NFC_TAG_TYPE_1,   NFC_PROP_NFC_TAG_TYPE_2,   NFC_PROP_NFC_TAG_TYPE_3,
                              NFC_PROP_NFC_TAG_TYPE_4_A, NFC_PROP_NFC_TAG_TYPE_4_B, NFC_PROP_TYPE1_CHIP,
                              NFC_PROP_MIFARE_UL,        NFC_PROP_ISO_14443_4_A,    NFC_PROP_ISO_14443_4_B,
                              NFC_PROP_MY_D_MOVE,        NFC_PROP_MY_D_NFC};
// The cards the Type 4 check listener looks at.
const uint8_t kType4CheckTypes[] = {NFC_PROP_ISO_14443_4_A, NFC_PROP_ISO_14443_4_B, NFC_PROP_NFC_TAG_TYPE_4_A,
                                    NFC_PROP_NFC_TAG_TYPE_4_B};

// Active card registrations: counted by registration and deregistration
// only, never by the feature switch's disable and enable.
std::atomic<int32_t> g_cardRegistrations{0};

// The shared Type 4 check listener: how many registrations want it and its
// handle, under its own lock (a leaf but for the stack call).
std::mutex g_type4Lock;
// Counts card registrations in effect that include NDEF, not all registrations; the handle is
// nonzero only while the listener is registered with the stack.
int32_t g_type4Count = 0;
WHandle g_type4Handle = 0;

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

void uncountRegistration()
{
    // fetch_sub returns the old value, so the test sees the new one. A deregistration after
    // detectionReset would take 0 to -1, and the count is put back to 0.
    if (g_cardRegistrations.fetch_sub(1) - 1 < 0)
        g_cardRegistrations.store(0);
}

// Card types with no repeats: a type two kinds share is listed once, so
// four kinds always fit the stack's limit.
struct CardTypeList {
    uint8_t types[W_READER_MAX_CARD_TYPES] = {};
    uint32_t count = 0;

    void add(const uint8_t* list, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            // The inner loop stops at the first match. After the ISO 14443-4 and 14443-3 lists,
            // the eleven NDEF entries add only eight, as MIFARE_UL and both ISO 14443-4 types are
            // listed already.
            bool listed = false;
            for (uint32_t j = 0; j < count && !listed; ++j)
                listed = types[j] == list[i];
            if (!listed && count < W_READER_MAX_CARD_TYPES)
                types[count++] = list[i];
        }
    }
};

// The card types and kinds mask of the registration's kinds (every kind
// when it names none); 10 for a kind that is none of the three.
int32_t buildCardTypes(const CardDetectOp* op, CardTypeList* list, uint8_t* mask)
{
    *mask = 0;
    // With no kinds named, the three lists give 2 + 6 + 8 = 16 types. The sizeof values serve as
    // element counts because the lists hold single bytes.
    if (op->typesToDetect_size <= 0) {
        list->add(kIso14443_4Types, sizeof kIso14443_4Types);
        list->add(kIso14443_3Types, sizeof kIso14443_3Types);
        list->add(kNdefTypes, sizeof kNdefTypes);
        *mask = kCardKindsAll;
        return kNfcStatusSuccess;
    }
    // The second bound keeps the loop inside the array even if the stored size is larger. Naming a
    // kind twice changes nothing, as both the list and the mask absorb repeats.
    for (int32_t i = 0; i < op->typesToDetect_size && i < kMaxTypesToDetect; ++i) {
        switch (op->typesToDetect[i]) {
        case kKindIso14443_3:
            list->add(kIso14443_3Types, sizeof kIso14443_3Types);
            *mask |= kCardKindIso14443_3;
            break;
        case kKindIso14443_4:
            list->add(kIso14443_4Types, sizeof kIso14443_4Types);
            *mask |= kCardKindIso14443_4;
            break;
        case kKindNdef:
            list->add(kNdefTypes, sizeof kNdefTypes);
            *mask |= kCardKindNdef;
            break;
        default:
            NFC_ERROR("Unsupported card detection type: %u", static_cast<unsigned>(op->typesToDetect[i]));
            // Leaves the list and mask partly filled, so callers must not register with them after
            // this status.
            return kNfcStatusInvalidParameter;
        }
    }
    return kNfcStatusSuccess;
}

// The common way out once the registration has been counted: it takes the count back and removes
// the operation, if there is one. It does not disable anything, so it must not be used for an
// operation whose listener is registered with the stack. Paths that fail before an operation
// exists pass null for it.
NfcValueResult* failRegistration(Client* client, const OpRef& op, int32_t status)
{
    uncountRegistration();
    if (op != nullptr)
        ClientDeregOp(client, op.get());
    NFC_LOG(kNfcLogTrace, "<- %s:%u, listenerId:%X, RegCount:%u", "registerForDetectionTypesHandlerImpl",
            static_cast<unsigned>(status), 0u, static_cast<unsigned>(g_cardRegistrations.load()));
    return nfcNewResult<NfcValueResult>(status);
}

} // namespace

int registerType4CheckListener()
{
    // Held across the stack call, so a second registration cannot see a count of 1 while the first
    // is still waiting to learn whether it succeeded.
    std::lock_guard<std::mutex> guard(g_type4Lock);
    // Only the step from 0 to 1 reaches the stack; later callers share the listener that exists.
    if (g_type4Count++ > 0)
        return 0;
    NFC_LOG(kNfcLogInfo, "First register for a potential Type 4 tag - registering check listener");
    NFC_TRACE_CALL("WReaderListenToCardDetection(Type4CheckCB, %u)", static_cast<unsigned>(kType4ListenerPriority));
    W_ERROR error = WReaderListenToCardDetection(&Type4CheckCB, nullptr, kType4ListenerPriority, kType4CheckTypes,
                                                 sizeof kType4CheckTypes, &g_type4Handle);
    NFC_TRACE_CALL_RESULT("WReaderListenToCardDetection", error);
    if (error != W_SUCCESS) {
        NFC_ERROR("Could not register type 4 check listener");
        g_type4Handle = 0;
        // Back to 0, so that the next NDEF registration tries the stack again instead of counting
        // on a listener that was not made.
        g_type4Count = 0;
        return kType4ListenerFailed;
    }
    return 0;
}

int deregisterType4CheckListener()
{
    std::lock_guard<std::mutex> guard(g_type4Lock);
    // From 2 to 1 the listener stays; from 1 to 0 it is closed. A call at 0 gives -1, which is
    // corrected below without touching the handle, as can happen after detectionReset.
    if (--g_type4Count > 0)
        return 0;
    if (g_type4Count < 0) {
        g_type4Count = 0;
        return 0;
    }
    NFC_LOG(kNfcLogInfo, "Last deregister for a potential Type 4 tag - deregistering check listener");
    if (g_type4Handle != 0)
        WBasicCloseHandle(g_type4Handle);
    g_type4Handle = 0;
    return 0;
}

// Puts a registration into effect, at once from the request handler or later through the feature
// switch. On any failure it undoes what it did itself, so the caller has nothing to disable.
int enableCardDetect(Client*, ClientOperation* op)
{
    auto* detect = static_cast<CardDetectOp*>(op);
    CardTypeList list;
    uint8_t mask = 0;
    int32_t status = buildCardTypes(detect, &list, &mask);
    if (status != kNfcStatusSuccess)
        return status;
    // Stored before the listener is registered: CardDetectedCB reads it for every card, and
    // disableCardDetect uses it to decide whether the Type 4 listener was counted.
    detect->kindsMask = mask;
    bool ndef = (mask & kCardKindNdef) != 0;
    // The check listener comes first, so it is in place by the time an ISO-4 card can reach this
    // registration.
    if (ndef && registerType4CheckListener() != 0) {
        NFC_ERROR("Could not register type 4 check listener");
        return kStatusStackError;
    }
    NFC_LOG(kNfcLogInfo, "Registering types:");
    for (uint32_t i = 0; i < list.count; ++i)
        NFC_LOG(kNfcLogInfo, "%s", EnumToString(kCardPropertyNames, list.types[i]));
    WHandle listener = 0;
    NFC_TRACE_CALL("WReaderListenToCardDetection(CardDetectedCB, %X, %u, %u)", op->handle,
                   static_cast<unsigned>(kCardListenerPriority), list.count);
    // The callback gets the operation's handle, not a pointer. CardDetectedCB looks it up with
    // findOperation and so notices when the listener was deregistered while a card was on its way.
    W_ERROR error = WReaderListenToCardDetection(&CardDetectedCB, handleParameter(op->handle), kCardListenerPriority,
                                                 list.types, list.count, &listener);
    NFC_TRACE_CALL_RESULT("WReaderListenToCardDetection", error);
    if (error == W_SUCCESS) {
        opSetNfcHandle(op, listener);
        return 0;
    }
    // Gives back the count taken above; otherwise the shared listener would outlive the
    // registrations that want it.
    if (ndef)
        deregisterType4CheckListener();
    if (error == W_ERROR_OUT_OF_RESOURCE) {
        NFC_ERROR("Out of resource");
        return kStatusStackOutOfResource;
    }
    NFC_ERROR("Unexpected error %s", errorName(error));
    return kStatusStackError;
}

// Undoes enableCardDetect but keeps the operation and its registration count, because the feature
// switch may enable it again.
int disableCardDetect(Client*, ClientOperation* op)
{
    auto* detect = static_cast<CardDetectOp*>(op);
    if (op->nfcHandle != 0) {
        NFC_TRACE_CALL("WBasicCloseHandle(%u)", op->nfcHandle);
        WBasicCloseHandle(op->nfcHandle);
        // Cleared so that a second disable does not close the same handle again.
        opSetNfcHandle(op, 0);
    }
    if ((detect->kindsMask & kCardKindNdef) != 0 && deregisterType4CheckListener() != 0)
        NFC_ERROR("Could not deregister type 4 check listener");
    NFC_LOG(kNfcLogInfo, "RegCount: %u", static_cast<unsigned>(g_cardRegistrations.load()));
    return 0;
}

NfcValueResult* registerForDetectionTypesHandlerImpl(uint32_t clientId, const uint8_t* types, int32_t count)
{
    NFC_TRACE_ENTER("(%u, %d)", clientId, count);
    NfcFeatureLock lock;
    // Counted first: the limit holds for registrations that overlap.
    int32_t registrations = g_cardRegistrations.fetch_add(1) + 1;
    // The two arguments must agree: a null array goes only with -1, a real one with 0 or more.
    // Null with -1 and an array with 0 both end up as size 0, which buildCardTypes takes as every
    // kind.
    if ((types != nullptr && count < 0) || (types == nullptr && count != -1)) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Array 'typesToDetect' invalid");
        return failRegistration(nullptr, nullptr, kNfcStatusInvalidArgument);
    }
    if (registrations > kMaxCardRegistrations) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "Exceeded maximum registration");
        return failRegistration(nullptr, nullptr, kNfcStatusLimitReached);
    }
    Client* client = clientFind(clientId);
    if (client == nullptr)
        return failRegistration(nullptr, nullptr, kNfcStatusNoSuchClient);
    OpRef op = ClientRegOp(client, OP_CARD_DETECT);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u",
                         static_cast<unsigned>(OP_CARD_DETECT), clientId);
        return failRegistration(client, nullptr, kNfcStatusLimitReached);
    }
    auto* detect = static_cast<CardDetectOp*>(op.get());
    // The size is stored as given while the copy stops at the array's capacity, so the opValid
    // check has to follow both.
    detect->typesToDetect_size = count < 0 ? 0 : count;
    for (int32_t i = 0; i < count && i < kMaxTypesToDetect; ++i)
        detect->typesToDetect[i] = types[i];
    if (!opValid(op.get())) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Invalid detection parameters");
        return failRegistration(client, op, kNfcStatusBadHandle);
    }
    // The kinds are checked now, so that a registration the feature switch
    // enables later cannot fail for them then.
    CardTypeList list;
    uint8_t mask = 0;
    int32_t status = buildCardTypes(detect, &list, &mask);
    detect->kindsMask = mask;
    if (status != kNfcStatusSuccess)
        return failRegistration(client, op, status);

    // Allocated before the listener is enabled, so that running out of memory leaves nothing in
    // the stack to undo.
    auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
    if (record == nullptr)
        return failRegistration(client, op, kNfcStatusOutOfMemory);
    if (IsNfcCapable(kNfcFeatureReaderWriter) == 0) {
        NFC_LOG(kNfcLogInfo, "Deferring enabling of card listener - NFC_CAP_QS_READER_WRITER disabled ");
        // Marks the registration as not in effect. It still counts towards the limit and its
        // handle is returned; a deregistration then skips the disable step.
        op->active.store(0);
    } else {
        status = enableCardDetect(client, op.get());
        if (status != kNfcStatusSuccess) {
            NFC_STATUS_ERROR(status, "Internal registration error %u", static_cast<unsigned>(status));
            std::free(record);
            return failRegistration(client, op, status);
        }
    }
    record->value = static_cast<int32_t>(op->handle);
    NFC_LOG(kNfcLogTrace, "<- %s:%u, listenerId:%X, RegCount:%u", __func__, 0u, op->handle,
            static_cast<unsigned>(g_cardRegistrations.load()));
    return record;
}

int32_t deregisterForDetectionHandlerImpl(uint32_t clientId, int32_t handle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(handle));
    NfcFeatureLock lock;
    Client* client = clientFind(clientId);
    if (client == nullptr)
        return kNfcStatusNoSuchClient;
    // Searches only this client's operations, so a handle that belongs to another client is
    // refused.
    OpRef op = clientFindOp(client, static_cast<uint32_t>(handle));
    if (op == nullptr || (op->type != OP_CARD_DETECT && op->type != OP_NDEF_TAG_DETECT)) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Handle %u not valid", static_cast<unsigned>(handle));
        return kNfcStatusBadHandle;
    }
    // An operation the feature switch has taken out of effect is not
    // disabled a second time.
    bool inEffect = op->active.exchange(0) != 0;
    if (op->type == OP_CARD_DETECT) {
        // Done whether or not the listener is in effect, since deferred and switched-off
        // registrations were counted too.
        uncountRegistration();
        if (inEffect)
            disableCardDetect(client, op.get());
    } else {
        NdefDetectUncount();
        // NDEF detection is disabled through the action table, where an entry may be null.
        OpAction disable = opTypeActions(OP_NDEF_TAG_DETECT).disable;
        if (inEffect && disable != nullptr)
            disable(client, op.get());
    }
    ClientDeregOp(client, op.get());
    if (op->registered.load())
        NFC_ERROR("Internal error in deregistering card detection");
    NFC_LOG(kNfcLogTrace, "<- %s:%u", __func__, 0u);
    return kNfcStatusSuccess;
}

// Looks through all clients, as a stack callback brings only the operation's handle. When nothing
// is found, *client is left untouched, so callers set it to null beforehand.
OpRef findOperation(uint32_t handle, Client** client)
{
    Enumerator clients;
    clientEnumerate(&clients);
    for (; EnumHasMore(&clients); EnumNext(&clients)) {
        auto* candidate = static_cast<Client*>(EnumCurrent(&clients));
        OpRef op = clientFindOp(candidate, handle);
        if (op != nullptr) {
            *client = candidate;
            return op;
        }
    }
    return nullptr;
}

void InitDetection()
{
    opTypeSetActions(OP_CARD_DETECT, enableCardDetect, disableCardDetect);
    // A card connection has no enable action: the switch can close one, but cannot bring back the
    // card it belonged to.
    opTypeSetActions(OP_CARD_CONN, nullptr, closeCardConnection);
    opTypeSetActions(OP_FIELD_DETECT, enableFieldDetect, disableFieldDetect);
    opTypeSetActions(OP_UNKNOWN_CARD_LISTENER, RegisterForUnknownCardInternal, DeregisterForUnknownCardInternal);
    InitNdef();
}

void detectionReset()
{
    g_cardRegistrations.store(0);
    // The lock covers the count and handle as a pair; the registration count is atomic and does
    // not need it.
    std::lock_guard<std::mutex> guard(g_type4Lock);
    g_type4Count = 0;
    g_type4Handle = 0;
}
