// Virtual NDEF tags (273) and their emulation (274, 275): the emulation is
// an OP_CARD_EMU of kind EMU_VIRTUAL_TAG, started and stopped through the
// card-emulation process table, so the feature switch stops it while host
// card emulation is out of force and starts it again after.
#include "Detection.h"
#include "Ndef.h"
#include "NfcFeatures.h"
#include "NfcHandlers.h"
#include "Routing.h"
#include "nfc_bridge/OpTypeActions.h"
#include "nfcservice/NFCBridge.h"
#include "nfcservice/NfcProtocol.h"
#include "utilities/Common.h"
#include "utilities/Fatal.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

namespace {

// Tag types as the client passes them. The create handler accepts these two and refuses the rest,
// which is why routingBitOf may take whatever is not 4 as family B.
constexpr int32_t kTagType4 = 4;
constexpr int32_t kTagType5 = 5;
// Answer for a stack error that has no status of its own. The stop action also gives it when the
// client or its tag is gone.
constexpr int32_t kStatusStackError = 8;
constexpr uint32_t kNdefActionErase = W_NDEF_ACTION_BIT_ERASE;

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

// The bit is worked out from the tag each time and not stored with the emulation. Start and stop
// agree on it because tagType is written once, when the tag is created.
uint32_t routingBitOf(const VirtualTagOp* tag)
{
    return tag->tagType == kTagType4 ? kRoutingFamilyA : kRoutingFamilyB;
}

// Search predicate for clientFindOpWith; value points to the tag's handle. The cast holds only for
// OP_CARD_EMU operations, so search with that type alone. The kind is compared first because other
// kinds of emulation share the type.
bool emulatesTag(const ClientOperation* op, const void* value)
{
    const auto* emu = static_cast<const CardEmuOp*>(op);
    return emu->emuType == EMU_VIRTUAL_TAG && emu->tagHandle == *static_cast<const uint32_t*>(value);
}

// The client's operation with the handle when it has the type; the status
// of the standard checks otherwise.
OpRef ownedOperation(Client* client, int32_t handle, uint32_t type, int32_t* status)
{
    auto wanted = static_cast<uint32_t>(handle);
    OpRef op = clientFindOp(client, wanted);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u does not own handle %u", client->id, wanted);
        *status = kNfcStatusBadHandle;
        return nullptr;
    }
    // A handle of another kind gets the same status as an unknown one, and only the log tells them
    // apart. Callers can rely on a non-null result being of the type they asked for.
    if (op->type != type) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u owns handle %u, but it is not of type %u", client->id, wanted,
                         type);
        *status = kNfcStatusBadHandle;
        return nullptr;
    }
    // A corrupt operation is not the client's mistake, so it ends in the fatal path and not in a
    // status.
    if (!opValid(op.get()))
        NFC_UNEXPECTED_FAILURE("Operation with handle %u (%p) is corrupt", wanted, static_cast<void*>(op.get()));
    *status = kNfcStatusSuccess;
    return op;
}

// Called by the stack with the parameter given to WVirtualTagStartSync. That parameter carries the
// emulation's handle, not a pointer, so an event that arrives after the operation was deregistered
// finds nothing here and does not touch freed memory.
void VirtualTagEventCB(void* parameter, uint32_t event)
{
    Client* client = nullptr;
    OpRef op = findOperation(parameterHandle(parameter), &client);
    if (op == nullptr) {
        // The emulation stopped while the event was on its way.
        NFC_LOG(kNfcLogInfo, "Tag emulation event %u for an emulation that has ended", static_cast<unsigned>(event));
        return;
    }
    if (!opValid(op.get()) || op->type != OP_CARD_EMU)
        NFC_UNEXPECTED_FAILURE("Invalid operation object passed to virtual tag event callback");
    auto* emu = static_cast<CardEmuOp*>(op.get());
    // The event is unsigned, so this one comparison bounds it on both sides. An unknown code is
    // logged and dropped, never passed on.
    if (event > W_VIRTUAL_TAG_EVENT_READER_WRITE) {
        NFC_ERROR("Unexpected tag emulation event code: %u", static_cast<unsigned>(event));
        return;
    }
    // The stack counts events from 0 and the JVM from 1: stack event 0 goes out as code 1.
    auto code = static_cast<int32_t>(event + 1);
    NFC_LOG(kNfcLogInfo, "Tag emulation event %u for client %u, tagHandle %u", static_cast<unsigned>(code),
            emu->clientId, emu->tagHandle);
    // The event names the tag, not the emulation, because the client knows only the tag: starting
    // an emulation answers a bare status and no handle. With no bridge set the event is dropped.
    if (NFCBridge* bridge = nfcBridgeInstance())
        bridge->jvmVirtualTagEventDetected(static_cast<int32_t>(emu->tagHandle), code);
}

} // namespace

// Finds the client's emulation of this tag, or null when there is none. The predicate reads
// tagHandle through its address, so the pointer need only live as long as the search.
OpRef virtualTagEmulation(Client* client, uint32_t tagHandle)
{
    return clientFindOpWith(client, OP_CARD_EMU, emulatesTag, &tagHandle);
}

// Start action of the process table, also called directly by the start handler. It ignores the
// client argument and works from the ids in the operation, so clientId and tagHandle must be
// filled in beforehand. A missing client or tag is fatal here, while the stop action only reports
// it.
int VirtualTagEmuStart(Client*, ClientOperation* op)
{
    auto* emu = static_cast<CardEmuOp*>(op);
    Client* client = clientFind(emu->clientId);
    if (client == nullptr)
        NFC_UNEXPECTED_FAILURE("Client %u does not exist for card emu op %p", emu->clientId, static_cast<void*>(op));
    OpRef tagOp = clientFindOp(client, emu->tagHandle);
    if (tagOp == nullptr || tagOp->type != OP_VIRTUAL_NDEF_TAG)
        NFC_UNEXPECTED_FAILURE("Client %u does not have tag %u for card emu op %p", emu->clientId, emu->tagHandle,
                               static_cast<void*>(op));
    auto* tag = static_cast<VirtualTagOp*>(tagOp.get());
    uint32_t bit = routingBitOf(tag);
    // Routing for the tag's family is set before the stack starts, so it is in place once the
    // emulation runs. Each failure below has to pass the matching clear.
    RoutingSet(bit);
    NFC_TRACE_CALL("WVirtualTagStartSync(%u, %X, %u)", tag->nfcHandle, emu->handle,
                   static_cast<unsigned>(emu->startFlag));
    W_ERROR error =
        WVirtualTagStartSync(tag->nfcHandle, &VirtualTagEventCB, handleParameter(emu->handle), emu->startFlag != 0);
    NFC_TRACE_CALL_RESULT("WVirtualTagStartSync", error);
    if (error == W_SUCCESS) {
        // The emulation has no stack handle of its own; it is stopped through the tag's handle.
        // Zero marks that there is nothing to close for this operation.
        opSetNfcHandle(op, 0);
        return kNfcStatusSuccess;
    }
    // The set above is undone: a start that failed holds no routing.
    RoutingClear(bit);
    // Both errors mean that something else holds the emulation, so the client gets "in use". Other
    // errors become status 8.
    if (error == W_ERROR_EXCLUSIVE_REJECTED || error == W_ERROR_BAD_STATE) {
        NFC_ERROR("Virtual tag already being emulated by this or another client (or UICC/SE)");
        return kNfcStatusInUse;
    }
    NFC_ERROR("Unexpected error: %s", errorName(error));
    return kStatusStackError;
}

// Stop action of the process table and of the stop handler. It looks the tag up again through the
// ids in the operation, since the stack handle to stop belongs to the tag.
int VirtualTagEmuStop(Client*, ClientOperation* op)
{
    auto* emu = static_cast<CardEmuOp*>(op);
    Client* client = clientFind(emu->clientId);
    // A missing client gives a null tag too, so the one check below covers both cases.
    OpRef tagOp = client != nullptr ? clientFindOp(client, emu->tagHandle) : nullptr;
    if (tagOp == nullptr || tagOp->type != OP_VIRTUAL_NDEF_TAG) {
        NFC_ERROR("Client %u does not have tag %u for card emu op %p", emu->clientId, emu->tagHandle,
                  static_cast<void*>(op));
        return kStatusStackError;
    }
    auto* tag = static_cast<VirtualTagOp*>(tagOp.get());
    NFC_TRACE_CALL("WVirtualTagStopSync(%u)", tag->nfcHandle);
    W_ERROR error = WVirtualTagStopSync(tag->nfcHandle);
    NFC_TRACE_CALL_RESULT("WVirtualTagStopSync", error);
    if (error != W_SUCCESS) {
        NFC_ERROR("Unexpected error: %s", errorName(error));
        return kStatusStackError;
    }
    // Reached only after the stack has confirmed the stop; on an error the routing bit stays set.
    RoutingClear(routingBitOf(tag));
    return kNfcStatusSuccess;
}

// Creates the tag in the stack, erases it and answers the operation's handle, which the client
// then passes to start and stop. The caller owns the returned record and frees it.
NfcValueResult* createVirtualNDEFTagHandlerImpl(uint32_t clientId, int32_t tagType, const uint8_t* identifier,
                                                int32_t identifierLength, int32_t maximumLength)
{
    NFC_TRACE_ENTER("(%u, %d, %d, %d)", clientId, tagType, identifierLength, maximumLength);
    NfcFeatureLock lock;
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        return nfcNewResult<NfcValueResult>(kNfcStatusNoSuchClient);
    }
    // Registration comes before the argument checks, so at the limit even an unsupported tag type
    // answers "limit reached". From here on each failure must go through fail, or the operation
    // would stay registered and use up a place.
    OpRef op = ClientRegOp(client, OP_VIRTUAL_NDEF_TAG);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u",
                         static_cast<unsigned>(OP_VIRTUAL_NDEF_TAG), clientId);
        return nfcNewResult<NfcValueResult>(kNfcStatusLimitReached);
    }
    // Undoes whatever exists so far: the stack handle is closed if one was stored, then zeroed so
    // the deregistered operation no longer refers to it. The local OpRef keeps the operation alive
    // throughout.
    auto fail = [&](int32_t status) {
        if (op->nfcHandle != 0)
            WBasicCloseHandle(op->nfcHandle);
        opSetNfcHandle(op.get(), 0);
        ClientDeregOp(client, op.get());
        return nfcNewResult<NfcValueResult>(status);
    };
    if (!arrayValid(identifier, identifierLength)) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Array 'identifier' invalid");
        return fail(kNfcStatusInvalidArgument);
    }
    // The client's numbers are not the stack's: 4 selects the A variant of a type 4 tag and 5 its
    // B variant.
    uint8_t stackType = 0;
    if (tagType == kTagType4) {
        stackType = NFC_PROP_NFC_TAG_TYPE_4_A;
    } else if (tagType == kTagType5) {
        stackType = NFC_PROP_NFC_TAG_TYPE_4_B;
    } else {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Tag type %u not supported", static_cast<unsigned>(tagType));
        return fail(kNfcStatusInvalidArgument);
    }
    auto* tag = static_cast<VirtualTagOp*>(op.get());
    tag->tagType = tagType;
    // A length of zero or less reaches the stack as a null identifier with length 0, so pointer
    // and length cannot disagree.
    uint32_t length = identifierLength > 0 ? static_cast<uint32_t>(identifierLength) : 0;
    WHandle handle = W_NULL_HANDLE;
    NFC_TRACE_CALL("WVirtualTagCreate(0x%x, %u, %d)", static_cast<unsigned>(stackType), static_cast<unsigned>(length),
                   maximumLength);
    W_ERROR error = WVirtualTagCreate(stackType, length > 0 ? identifier : nullptr, length,
                                      static_cast<uint32_t>(maximumLength), &handle);
    NFC_TRACE_CALL_RESULT("WVirtualTagCreate", error);
    // This error is put down to the client's arguments and answers "invalid argument"; other
    // create errors answer 8.
    if (error == W_ERROR_BAD_PARAMETER) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Invalid identifier length %u for tag type %u",
                         static_cast<unsigned>(length), static_cast<unsigned>(tagType));
        return fail(kNfcStatusInvalidArgument);
    }
    if (error != W_SUCCESS) {
        NFC_STATUS_ERROR(kStatusStackError, "Unexpected error: %s", errorName(error));
        return fail(kStatusStackError);
    }
    // Stored before the next call that can fail, because fail closes only the handle it finds in
    // the operation.
    opSetNfcHandle(op.get(), handle);
    // No message is passed, only the erase action, so the new tag starts out empty.
    error = WNDEFWriteMessageSync(handle, W_NULL_HANDLE, kNdefActionErase);
    if (error != W_SUCCESS) {
        NFC_STATUS_ERROR(kStatusStackError, "Unexpected error: %s", errorName(error));
        return fail(kStatusStackError);
    }
    auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
    // Without a record the client would never learn the handle and could not use the tag, so the
    // tag is taken back as well.
    if (record == nullptr)
        return fail(kNfcStatusOutOfMemory);
    record->value = static_cast<int32_t>(op->handle);
    return record;
}

// Registers the emulation first and then checks the tag and the feature. On success the operation
// stays registered, which is how the stop handler and the feature switch find it later.
int32_t startTagEmulationHandlerImpl(uint32_t clientId, int32_t tagHandle, uint8_t startFlag)
{
    NFC_TRACE_ENTER("(%u, %X, %u)", clientId, static_cast<unsigned>(tagHandle), static_cast<unsigned>(startFlag));
    // Held until the handler returns, so the capability check and the start it permits happen
    // under one lock.
    NfcFeatureLock lock;
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        return kNfcStatusNoSuchClient;
    }
    OpRef op = ClientRegOp(client, OP_CARD_EMU);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u",
                         static_cast<unsigned>(OP_CARD_EMU), clientId);
        return kNfcStatusLimitReached;
    }
    auto* emu = static_cast<CardEmuOp*>(op.get());
    // These fields must be set before the start: VirtualTagEmuStart reads them from the operation,
    // and virtualTagEmulation later finds the emulation by kind and tag handle.
    emu->emuType = EMU_VIRTUAL_TAG;
    emu->tagHandle = static_cast<uint32_t>(tagHandle);
    emu->startFlag = startFlag;
    int32_t status = kNfcStatusSuccess;
    // A second emulation of one tag is refused by the stack (23).
    OpRef tag = ownedOperation(client, tagHandle, OP_VIRTUAL_NDEF_TAG, &status);
    if (tag != nullptr) {
        // With host card emulation out of force a new request is refused, not kept for later. Only
        // emulations that had already started stay registered and can be resumed.
        if (IsNfcCapable(kNfcFeatureHostCardEmulation) != 0) {
            status = VirtualTagEmuStart(client, op.get());
            if (status != kNfcStatusSuccess)
                NFC_STATUS_ERROR(status, "Unexpected internal error starting virt. ndef tag emu");
        } else {
            status = CheckCapabilityStatus(kNfcFeatureHostCardEmulation);
            NFC_STATUS_ERROR(status, "NFC_CAP_QS_CARD_EMU is disabled");
        }
    }
    // Nothing is running on this path: the start was never tried, or it has cleared its own
    // routing. The operation is marked inactive and removed, so the feature switch does not start
    // it later.
    if (status != kNfcStatusSuccess) {
        op->active.store(0);
        ClientDeregOp(client, op.get());
    }
    return status;
}

// The client names the tag, and the emulation is looked up from it. A tag that is not emulated
// answers "bad handle", and so does a second stop, since the first removed the operation.
int32_t stopTagEmulationHandlerImpl(uint32_t clientId, int32_t tagHandle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(tagHandle));
    NfcFeatureLock lock;
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        return kNfcStatusNoSuchClient;
    }
    int32_t status = kNfcStatusSuccess;
    OpRef tag = ownedOperation(client, tagHandle, OP_VIRTUAL_NDEF_TAG, &status);
    if (tag == nullptr)
        return status;
    OpRef emu = virtualTagEmulation(client, tag->handle);
    if (emu == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Tag handle %u not associated with a vtag emulation", tag->handle);
        return kNfcStatusBadHandle;
    }
    // The exchange lets the stop action run once per start. If the flag is already 0 the emulation
    // was stopped before, for instance by the feature switch, and stopping again would also clear
    // the routing a second time.
    if (emu->active.exchange(0) != 0) {
        status = VirtualTagEmuStop(client, emu.get());
        if (status != kNfcStatusSuccess)
            NFC_STATUS_ERROR(status, "INternal error stopping emulation");
    } else {
        NFC_LOG(kNfcLogInfo, "Emulation operation already disabled - not disabling again");
    }
    // Done even when the stop failed; the status still carries that error. Later events for this
    // emulation then find no operation and are dropped.
    ClientDeregOp(client, emu.get());
    return status;
}

// Fills the tables that the feature switch works from. The start and stop handlers call the two
// emulation functions directly, so the entry here serves only callers that go through the table.
void InitNdef()
{
    opTypeSetActions(OP_NDEF_TAG_DETECT, NdefDetectEnable, NdefDetectDisable);
    emuProcessSet(EMU_VIRTUAL_TAG, VirtualTagEmuStart, VirtualTagEmuStop);
}
