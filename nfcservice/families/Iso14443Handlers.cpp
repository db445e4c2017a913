// The ISO 14443 family: raw exchanges with a detected card over ISO 14443-4
// (264) and ISO 14443-3 (310), and ISO 14443-4 A and B target emulation
// (312, 313, 316, 318) whose reader commands and events go to the JVM as
// notifications 314 and 317.
//
// Requests run on the main thread, the emulation callbacks on the stack's
// event-loop thread; the callbacks get the emulation operation's handle as
// their parameter. Answering a command (316) and fetching the next one into
// the command buffer both hold the global lock, so an answer never
// interleaves with the fetch of the following command. The two emulation
// parameter records are process-wide and filled only under the feature lock
// (a start request, or the feature switch restarting an emulation), so one
// start at a time fills them; the command buffer and an emulation's stack
// handle are the global lock's.
#include "Detection.h"
#include "FamilyInit.h"
#include "NfcFeatures.h"
#include "NfcHandlers.h"
#include "Routing.h"
#include "nfc_bridge/OpTypeActions.h"
#include "nfcservice/NFCBridge.h"
#include "nfcservice/NfcProtocol.h"
#include "utilities/Common.h"
#include "utilities/CriticalLock.h"
#include "utilities/Fatal.h"
#include "utilities/HexText.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The connection-kind bits a card connection needs for each exchange.
constexpr uint8_t kConnIso14443_3 = 4;
// Tested against the connection's kindMask. A mask of 12 allows both exchanges, a mask of 4 only
// the plain one over ISO 14443-3.
constexpr uint8_t kConnIso14443_4 = 8;
// The stack never answers more than this: a larger maximum counts as it.
constexpr int32_t kMaxExchangeResponse = 65536;

// Emulation parameters.
constexpr uint16_t kAtqaBase = 0x0010;
// Added to the base by the length of the UID: 7 bytes give 0x0050, the longest UID gives 0x0090,
// and 4 bytes leave 0x0010.
constexpr uint16_t kAtqaDoubleUid = 0x40;
constexpr uint16_t kAtqaTripleUid = 0x80;
constexpr uint8_t kSak = 0x20;
constexpr uint8_t kAtsT0 = 0x70;
constexpr uint32_t kAtqbProtocolBase = 0x74;
// The most a type B start request accepts. Shorter identifiers are passed on with their own
// length.
constexpr uint32_t kMaxEmuBIdentifier = 4;
// Each reader command is fetched into this many bytes.
constexpr uint32_t kCommandBufferSize = 256;

// Built anew from the operation at each start, so it carries nothing over from an earlier
// emulation and is not a record of what is running now.
WEmulConnectionInfo g_emulationA;
WEmulConnectionInfo g_emulationB;
// Guarded by the global lock.
uint8_t g_commandBuffer[kCommandBufferSize];

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

// The low 32 bits of an address, for log and failure texts only: on a 64-bit platform two
// different pointers can give the same number.
unsigned addr32(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

// Whatever is not type A counts as type B, so the kind has to be checked with emuKindCheck before
// this is asked.
uint32_t routingBit(const CardEmuOp* emu)
{
    return emu->emuType == EMU_14443_A ? kRoutingFamilyA : kRoutingFamilyB;
}

// True for a valid OP_CARD_EMU operation of an allowed kind.
bool emuKindCheck(const ClientOperation* op, bool allowA, bool allowB)
{
    // Allowing neither kind can only be a mistake in the calling code, so it is fatal and does not
    // simply answer false.
    if (!allowA && !allowB)
        NFC_UNEXPECTED_FAILURE("Unknown check for card emu operation");
    // The order matters: null is ruled out before the record is read, and the type before the
    // cast, because emuType exists only in an OP_CARD_EMU operation.
    if (op == nullptr || !opValid(op) || op->type != OP_CARD_EMU)
        return false;
    uint32_t kind = static_cast<const CardEmuOp*>(op)->emuType;
    return (allowA && kind == EMU_14443_A) || (allowB && kind == EMU_14443_B);
}

// The client's operation of the handle, of the type; null with the status
// (1 no client, 11 none of the type). A corrupt record is fatal.
OpRef ownedOperation(uint32_t clientId, int32_t handle, uint32_t type, int32_t* status)
{
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        *status = kNfcStatusNoSuchClient;
        return nullptr;
    }
    auto wanted = static_cast<uint32_t>(handle);
    // Searches this client's operations only, so a handle of another client gets the same answer
    // as an unknown one.
    OpRef op = clientFindOp(client, wanted);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u does not own handle %u", clientId, wanted);
        *status = kNfcStatusBadHandle;
        return nullptr;
    }
    // Past this test the callers cast the operation to the record of the wanted type without
    // asking again.
    if (op->type != type) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u owns handle %u, but it is not of type %u", clientId, wanted,
                         type);
        *status = kNfcStatusBadHandle;
        return nullptr;
    }
    if (!opValid(op.get()))
        NFC_UNEXPECTED_FAILURE("Invalid operation %X", addr32(op.get()));
    *status = kNfcStatusSuccess;
    return op;
}

// Checks a request's array and turns a length of -1 that passes into 0, in the caller's own
// variable. Without that, the later cast to an unsigned length would make 4294967295 out of it.
bool arrayChecked(const uint8_t* data, int32_t* length, const char* name)
{
    if (!arrayValid(data, *length)) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Array '%s' invalid", name);
        return false;
    }
    if (*length == -1)
        *length = 0;
    return true;
}

using ExchangeCall = W_ERROR (*)(WHandle, const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t*);

// The exchange itself, once the request's checks passed; the record
// carries the response, or a null array with the failure's status.
NfcBytesResult* exchange(CardConnOp* conn, ExchangeCall call, const uint8_t* data, int32_t length, int32_t maximum,
                         bool plain)
{
    // Refused while still signed: -1 would slip under the cap below and then become a capacity of
    // 4294967295.
    if (maximum < 0) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Invalid maximum response length %d", maximum);
        return nfcNewResult<NfcBytesResult>(kNfcStatusInvalidArgument);
    }
    // A request for 100000 bytes goes on with 65536 and is not refused.
    if (maximum > kMaxExchangeResponse)
        maximum = kMaxExchangeResponse;
    auto capacity = static_cast<uint32_t>(maximum);
    // A request for no bytes may get null from malloc, which would look like missing memory. One
    // byte is taken instead, while the stack is still told a capacity of 0.
    auto* response = static_cast<uint8_t*>(std::malloc(capacity > 0 ? capacity : 1));
    if (response == nullptr)
        return nullptr;
    WHandle connection;
    {
        // Only the copy of the handle needs the lock. It is let go before the exchange, so a slow
        // card does not hold up others that need the connection's lock.
        std::lock_guard<std::mutex> guard(conn->connectionLock);
        connection = conn->nfcHandle;
    }
    // The ISO 14443-4 request has logged its bytes before its checks, so only the plain exchange
    // logs them at this point.
    if (plain)
        NFC_LOG(kNfcLogInfo, "[ISO14443] NFC -> CARD [%s]", traceHexPerThread(data, static_cast<size_t>(length)));
    uint32_t received = 0;
    NFC_TRACE_CALL("%s(%u, %d, %u)", plain ? "W14Part3ExchangeDataSync" : "W14Part4ExchangeDataSync",
                   static_cast<unsigned>(connection), length, capacity);
    W_ERROR error = call(connection, data, static_cast<uint32_t>(length), response, capacity, &received);
    NFC_TRACE_CALL_RESULT(plain ? "W14Part3ExchangeDataSync" : "W14Part4ExchangeDataSync", error);
    if (error == W_SUCCESS) {
        auto* record = nfcNewResult<NfcBytesResult>(kNfcStatusSuccess);
        // Until a record takes it over, the response buffer belongs to this method, so it has to
        // be freed on this way out.
        if (record == nullptr) {
            std::free(response);
            return nullptr;
        }
        NFC_LOG(kNfcLogInfo, "[ISO14443] NFC <- CARD [%s]", traceHexPerThread(response, received));
        // The buffer passes to the record and is not freed here. It keeps its full capacity; only
        // the first `received` bytes count.
        record->bytes.data = response;
        record->bytes.length = static_cast<int32_t>(received);
        return record;
    }
    // A failure's record has no array, so the buffer goes before the error is turned into a
    // status.
    std::free(response);
    int32_t status;
    if (error == W_ERROR_TIMEOUT) {
        status = kNfcStatusTimeout;
        NFC_STATUS_ERROR(status, "Connection timeout");
    } else if (error == W_ERROR_BAD_HANDLE) {
        status = kNfcStatusBadHandle;
        NFC_STATUS_ERROR(status, "Invalid ONFC handle");
    } else {
        status = kNfcStatusFailed;
        NFC_STATUS_ERROR(status, "Unexpected error: %s", errorName(error));
    }
    if (plain)
        NFC_ERROR("Internal error exchanging data");
    return nfcNewResult<NfcBytesResult>(status);
}

// The kind's parameter record from the operation; 0 or 17.
int32_t fillEmulationA(const CardEmuOp* emu)
{
    const CardEmuAData& a = emu->emuA;
    uint32_t uid = a.identifier_size;
    // The request has only bounded the length, so sizes in between, such as 5, are refused here.
    // Zero is allowed and means the client set no UID.
    if (uid != 0 && uid != 4 && uid != 7 && uid != kMaxEmuIdentifier) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Invalid UID size: %d", static_cast<int>(uid));
        return kNfcStatusInvalidArgument;
    }
    // Also the bound for the copy into the record's fixed field further down.
    if (a.applicationData_size > DRIVER_CAP_MAX_CARD_EMU_A_APP_LENGTH) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Application data (%d bytes) exceeds max size of %d bytes",
                         static_cast<int>(a.applicationData_size),
                         static_cast<int>(DRIVER_CAP_MAX_CARD_EMU_A_APP_LENGTH));
        return kNfcStatusInvalidArgument;
    }
    // Cleared only once the checks have passed, so a refused operation leaves the record as it
    // was, and a good one starts without leftovers of a longer UID or longer data.
    g_emulationA = WEmulConnectionInfo{};
    g_emulationA.cardType = NFC_PROP_ISO_14443_4_A;
    WEmul14AInfo& info = g_emulationA.a;
    // Traced through: no UID gives 0, 4 bytes give 0x0010, 7 bytes give 0x0050 and
    // kMaxEmuIdentifier bytes give 0x0090.
    info.atqa = uid == 0 ? 0 : kAtqaBase;
    if (uid == 7)
        info.atqa |= kAtqaDoubleUid;
    else if (uid == kMaxEmuIdentifier)
        info.atqa |= kAtqaTripleUid;
    info.sak = kSak;
    info.atsT0 = kAtsT0;
    // Without a UID the length is 1 and nothing is copied, so that one byte stays as the clearing
    // above left it.
    info.uidLength = static_cast<uint8_t>(uid == 0 ? 1 : uid);
    std::memcpy(info.uid, a.identifier, uid);
    info.applicationDataLength = a.applicationData_size;
    if (a.applicationData != nullptr && a.applicationData_size > 0)
        std::memcpy(info.applicationData, a.applicationData, a.applicationData_size);
    return kNfcStatusSuccess;
}

// Has no checks of its own and cannot fail, so it relies on the bounds the start request keeps: at
// most 4 identifier bytes and at most DRIVER_CAP_MAX_CARD_EMU_B_RESPONSE_LENGTH response bytes.
// New code that fills emuB has to keep them too.
void fillEmulationB(const CardEmuOp* emu)
{
    const CardEmuBData& b = emu->emuB;
    g_emulationB = WEmulConnectionInfo{};
    g_emulationB.cardType = NFC_PROP_ISO_14443_4_B;
    WEmul14BInfo& info = g_emulationB.b;
    info.afi = b.flag1;
    // The client's byte lands above the fixed low byte: a flag2 of 0x81 gives 0x8174.
    info.atqbProtocolInfo = static_cast<uint32_t>(b.flag2) << 8 | kAtqbProtocolBase;
    info.pupiLength = static_cast<uint8_t>(b.identifier_size);
    std::memcpy(info.pupi, b.identifier, b.identifier_size);
    info.higherLayerResponseLength = b.higherLayerResponse_size;
    if (b.higherLayerResponse != nullptr && b.higherLayerResponse_size > 0)
        std::memcpy(info.higherLayerResponse, b.higherLayerResponse, b.higherLayerResponse_size);
}

// Declared ahead because openEmulation hands both callbacks to the stack.
void VirtualCardEventOccuredCB(void* parameter, uint32_t code);
void VirtualCardCommandReceivedCB(void* parameter, uint32_t length);

// Opens the emulation of the record. The kind's routing bit is set just
// before the open and cleared when the open fails: each set is undone by
// exactly one clear, so a start that fails before the set clears nothing
// (another emulation of the kind may hold the bit).
int openEmulation(CardEmuOp* emu, const WEmulConnectionInfo& info)
{
    // Kept in a variable so the clear at the end takes back the very bit that was set.
    uint32_t bit = routingBit(emu);
    RoutingSet(bit);
    WHandle handle = 0;
    NFC_TRACE_CALL("WEmulOpenConnectionSync(%X)", emu->handle);
    // A reader's command may come before the open returns: its callback
    // waits on the global lock until the handle is stored.
    criticalLock();
    W_ERROR error =
        WEmulOpenConnectionSync(&VirtualCardEventOccuredCB, handleParameter(emu->handle), &VirtualCardCommandReceivedCB,
                                handleParameter(emu->handle), &info, &handle);
    if (error == W_SUCCESS)
        emu->nfcHandle = handle;
    criticalUnlock();
    NFC_TRACE_CALL_RESULT("WEmulOpenConnectionSync", error);
    int32_t status;
    switch (error) {
    case W_SUCCESS:
        return kNfcStatusSuccess;
    case W_ERROR_BAD_PARAMETER:
        status = kNfcStatusInvalidArgument;
        NFC_STATUS_ERROR(status, "Unknown card type or noncompliant parameters");
        break;
    case W_ERROR_BUFFER_TOO_LARGE:
        status = kNfcStatusInvalidArgument;
        NFC_STATUS_ERROR(status, "Application data buffer is too large");
        break;
    case W_ERROR_RF_PROTOCOL_NOT_SUPPORTED:
        status = kNfcStatusNotSupported;
        NFC_STATUS_ERROR(status, "A required RF protocol is not supported by the controller");
        break;
    // An emulation of the same protocol is already open. It gets a status of its own, so the
    // client can tell it from other failures.
    case W_ERROR_EXCLUSIVE_REJECTED:
        status = kNfcStatusEmulationOpen;
        NFC_STATUS_ERROR(status, "Card emulation is already opened on the same protocol");
        break;
    default:
        status = kNfcStatusFailed;
        NFC_STATUS_ERROR(status, "Unknown error: %s", errorName(error));
        break;
    }
    // Success has returned from inside the switch, so only failures come this far; emu->nfcHandle
    // has not been touched by them.
    RoutingClear(bit);
    return status;
}

// Used by finishStart and registered in InitIso14443 as the way to start this kind. An operation
// of another kind is fatal, because the fill reads the type A data without asking.
int startEmulationA(Client*, ClientOperation* op)
{
    if (!emuKindCheck(op, true, false))
        NFC_UNEXPECTED_FAILURE("Invalid op ox%x for iso 14443 card emulation", addr32(op));
    auto* emu = static_cast<CardEmuOp*>(op);
    // A refusal returns before the routing bit is set, so there is nothing to clear.
    int32_t status = fillEmulationA(emu);
    if (status != kNfcStatusSuccess)
        return status;
    return openEmulation(emu, g_emulationA);
}

// Differs from type A in that filling the record cannot be refused; the lengths were settled when
// the operation was made.
int startEmulationB(Client*, ClientOperation* op)
{
    if (!emuKindCheck(op, false, true))
        NFC_UNEXPECTED_FAILURE("Invalid card emu operation 0x%x", addr32(op));
    auto* emu = static_cast<CardEmuOp*>(op);
    fillEmulationB(emu);
    return openEmulation(emu, g_emulationB);
}

// Closes the stack's emulation and gives the routing bit back. Both the stored handle and the bit
// change only when the close succeeds; after a failure they stay as they were and the caller
// decides what becomes of the operation.
int stopEmulation(Client*, ClientOperation* op)
{
    if (!emuKindCheck(op, true, true))
        NFC_UNEXPECTED_FAILURE("Invalid emu op structure passed");
    auto* emu = static_cast<CardEmuOp*>(op);
    // Under this lock no answer is being sent and no command fetched while the handle is closed
    // and set to zero.
    criticalLock();
    NFC_TRACE_CALL("WEmulCloseSync(%u)", static_cast<unsigned>(emu->nfcHandle));
    W_ERROR error = WEmulCloseSync(emu->nfcHandle);
    if (error == W_SUCCESS)
        emu->nfcHandle = 0;
    criticalUnlock();
    NFC_TRACE_CALL_RESULT("WEmulCloseSync", error);
    switch (error) {
    case W_SUCCESS:
        // Undoes the RoutingSet of the start, once per successful close.
        RoutingClear(routingBit(emu));
        return kNfcStatusSuccess;
    case W_ERROR_BAD_HANDLE:
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Invalid care emulation handle");
        return kNfcStatusBadHandle;
    case W_ERROR_BAD_STATE:
        NFC_STATUS_ERROR(kNfcStatusUnexpectedResult, "Card emulation is already closed on the specified handle");
        return kNfcStatusUnexpectedResult;
    default:
        NFC_STATUS_ERROR(kNfcStatusFailed, "Unexpected error: %s", errorName(error));
        return kNfcStatusFailed;
    }
}

// The emulation operation a callback is for; null when it has gone (the
// JVM stopped it while the callback was on its way). One of another kind is
// fatal.
OpRef callbackEmulation(void* parameter)
{
    Client* client = nullptr;
    // The parameter is a handle number and not a pointer, so an operation that has gone is simply
    // not found.
    OpRef op = findOperation(parameterHandle(parameter), &client);
    if (op == nullptr) {
        NFC_LOG(kNfcLogInfo, "Card emulation %X is no longer registered", parameterHandle(parameter));
        return nullptr;
    }
    if (!emuKindCheck(op.get(), true, true))
        NFC_UNEXPECTED_FAILURE("Invalid card emu structure passed to card emu callback");
    return op;
}

// Maps the stack's selection and deactivation codes to the service's events and passes them up
// with the operation's handle; other codes are logged and dropped.
void VirtualCardEventOccuredCB(void* parameter, uint32_t code)
{
    NFC_TRACE_ENTER("(%X, %u)", parameterHandle(parameter), static_cast<unsigned>(code));
    OpRef op = callbackEmulation(parameter);
    if (op == nullptr)
        return;
    int32_t event;
    if (code == W_EMUL_EVENT_SELECTION) {
        event = kNfcEmulationEventSelected;
    } else if (code == W_EMUL_EVENT_DEACTIVATE) {
        event = kNfcEmulationEventDeactivated;
    } else {
        NFC_ERROR("Invalid event code: %u", static_cast<unsigned>(code));
        return;
    }
    NFC_LOG(kNfcLogInfo, "Informating client 0x%x of ISO 14443 card event: %d", op->clientId, event);
    // The command callback holds the same lock, so events and commands go up to the JVM one at a
    // time, and an event that comes during an open waits until the open is done.
    criticalLock();
    if (NFCBridge* bridge = nfcBridgeInstance())
        bridge->jvmVirtualISO14443TargetEventDetected(static_cast<int32_t>(op->handle), event);
    criticalUnlock();
    NFC_TRACE_EXIT();
}

// Fetches the announced command from the stack and passes it to the JVM, which answers later
// through sendISO14443ResponseHandlerImpl. When the fetch fails, the error is only logged and the
// JVM hears nothing of the command.
void VirtualCardCommandReceivedCB(void* parameter, uint32_t length)
{
    NFC_TRACE_ENTER("(%X, %u)", parameterHandle(parameter), static_cast<unsigned>(length));
    // Taken before the lookup, so that the stack handle read below has been stored by
    // openEmulation and is not being closed meanwhile.
    criticalLock();
    OpRef op = callbackEmulation(parameter);
    if (op == nullptr) {
        // The lock is not released by scope, so each way out after it was taken has to do it by
        // hand.
        criticalUnlock();
        return;
    }
    uint32_t received = 0;
    NFC_TRACE_CALL("WEmulGetMessageData(%u, %u)", static_cast<unsigned>(op->nfcHandle), kCommandBufferSize);
    W_ERROR error = WEmulGetMessageData(op->nfcHandle, g_commandBuffer, kCommandBufferSize, &received);
    NFC_TRACE_CALL_RESULT("WEmulGetMessageData", error);
    if (error == W_SUCCESS) {
        // A difference is only noted. What counts from here on is the number of bytes fetched, not
        // the number announced.
        if (received != length)
            NFC_LOG(kNfcLogInfo, "Only %u bytes retrieved of %u byte command", static_cast<unsigned>(received),
                    static_cast<unsigned>(length));
        NFC_LOG(kNfcLogInfo, "[QS 14443] <- %s", traceHexPerThread(g_commandBuffer, received));
        // The bytes stay in the shared buffer and the next command overwrites them once the lock
        // is free, so the pointer holds only for the length of this call.
        if (NFCBridge* bridge = nfcBridgeInstance())
            bridge->jvmReceiveISO14443Command(static_cast<int32_t>(op->handle), g_commandBuffer,
                                              static_cast<int32_t>(received));
    } else if (error == W_ERROR_BAD_HANDLE) {
        NFC_ERROR("Invalid connection handle");
    } else if (error == W_ERROR_BAD_PARAMETER) {
        NFC_ERROR("Invalid data buffer");
    } else if (error == W_ERROR_BUFFER_TOO_SHORT) {
        NFC_ERROR("command size (%d bytes) exceeds capacity of buffer (%d bytes)", static_cast<int>(length),
                  static_cast<int>(kCommandBufferSize));
    } else {
        NFC_ERROR("Unexpected error: %s", errorName(error));
    }
    criticalUnlock();
    NFC_TRACE_EXIT();
}

// Steps 1 to 3 of a start once the kind's data is in the record: validation
// and the feature; then the kind's start. Any failure deregisters the
// operation (its buffer goes with it).
NfcValueResult* finishStart(Client* client, CardEmuOp* emu, const char* started, const char* failed)
{
    int32_t status = kNfcStatusSuccess;
    // Runs after the start request has filled in the kind's data, so that data is part of what is
    // validated.
    if (!opValid(emu)) {
        status = kNfcStatusInvalidArgument;
        NFC_STATUS_ERROR(status, "Invalid card emulation parameter");
    } else if (IsNfcCapable(kNfcFeatureHostCardEmulation) == 0) {
        status = CheckCapabilityStatus(kNfcFeatureHostCardEmulation);
        NFC_STATUS_ERROR(status, "NFC_CAP_QS_CARD_EMU is disabled");
    } else {
        // The kind's start reports its own reason; whatever it is, the clean-up below is the same.
        status = emu->emuType == EMU_14443_A ? startEmulationA(client, emu) : startEmulationB(client, emu);
        if (status == kNfcStatusSuccess)
            NFC_LOG(kNfcLogInfo, "%s", started);
        else
            NFC_ERROR("%s", failed);
    }
    if (status != kNfcStatusSuccess) {
        // The start requests return the result straight after this and do not use the operation
        // again.
        ClientDeregOp(client, emu);
        return nfcNewResult<NfcValueResult>(status);
    }
    auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
    if (record != nullptr)
        record->value = static_cast<int32_t>(emu->handle);
    return record;
}

// A new emulation operation of the client; null with the status.
OpRef newEmulation(uint32_t clientId, Client** clientOut, int32_t* status)
{
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        *status = kNfcStatusNoSuchClient;
        return nullptr;
    }
    // From here on the operation is in the client's list, so a start request that fails later has
    // to deregister it.
    OpRef op = ClientRegOp(client, OP_CARD_EMU);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u",
                         static_cast<unsigned>(OP_CARD_EMU), clientId);
        *status = kNfcStatusLimitReached;
        return nullptr;
    }
    *clientOut = client;
    // The status is written only on failure; the start requests do not read it when they get an
    // operation.
    return op;
}

// Checks both arrays before it changes either length, then turns -1 into 0, so that the requests'
// casts to unsigned see no negative length.
bool emulationArrays(const uint8_t* identifier, int32_t* identifierLength, const uint8_t* data, int32_t* dataLength)
{
    if (!arrayValid(identifier, *identifierLength) || !arrayValid(data, *dataLength)) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Invalid parameter");
        return false;
    }
    if (*identifierLength == -1)
        *identifierLength = 0;
    if (*dataLength == -1)
        *dataLength = 0;
    return true;
}

// A copy of the bytes in a buffer of their own (null for none); false
// without memory.
bool ownCopy(const uint8_t* bytes, int32_t length, uint8_t** copy)
{
    *copy = nullptr;
    // No bytes is a success with a null copy, so false can only mean missing memory.
    if (length == 0)
        return true;
    *copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (*copy == nullptr)
        return false;
    // The operation needs bytes of its own: the request's array belongs to the caller, while the
    // feature switch may restart the emulation long after the request has ended.
    std::memcpy(*copy, bytes, static_cast<size_t>(length));
    return true;
}

} // namespace

// Registers the start and stop of both kinds for the code that handles emulations by kind. The
// requests in this family call the same functions directly.
void InitIso14443()
{
    emuProcessSet(EMU_14443_A, startEmulationA, stopEmulation);
    emuProcessSet(EMU_14443_B, startEmulationB, stopEmulation);
}

// Exchanges data over ISO 14443-4. The array is checked before the client and the handle, so when
// both are wrong the answer is the invalid argument; the plain exchange checks the other way
// round.
NfcBytesResult* exchangeISO14443DataHandlerImpl(uint32_t clientId, int32_t handle, const uint8_t* data, int32_t length,
                                                int32_t maximum)
{
    NFC_TRACE_ENTER("(%u, %X, %d, %d)", clientId, static_cast<unsigned>(handle), length, maximum);
    if (!arrayChecked(data, &length, "buffer"))
        return nfcNewResult<NfcBytesResult>(kNfcStatusInvalidArgument);
    // Logged before the handle is checked, so the trace also shows requests that never reach a
    // card.
    NFC_LOG(kNfcLogInfo, "[ISO14443] NFC -> CARD [%s]", traceHexPerThread(data, static_cast<size_t>(length)));
    int32_t status;
    OpRef op = ownedOperation(clientId, handle, OP_CARD_CONN, &status);
    if (op == nullptr)
        return nfcNewResult<NfcBytesResult>(status);
    auto* conn = static_cast<CardConnOp*>(op.get());
    // The mask is tested before the stack is called, so a connection without this protocol gets
    // "not supported" and not a stack error.
    if ((conn->kindMask & kConnIso14443_4) == 0) {
        NFC_STATUS_ERROR(kNfcStatusNotSupported, "Tag does not support ISO 14443-4");
        return nfcNewResult<NfcBytesResult>(kNfcStatusNotSupported);
    }
    NfcBytesResult* result = exchange(conn, W14Part4ExchangeDataSync, data, length, maximum, false);
    NFC_TRACE_EXIT();
    return result;
}

// Exchanges data over ISO 14443-3. Client and handle are checked first, so with a bad array as
// well the caller gets the status for the client or handle.
NfcBytesResult* exchangePlainDataHandlerImpl(uint32_t clientId, int32_t handle, const uint8_t* data, int32_t length,
                                             int32_t maximum)
{
    NFC_TRACE_ENTER("(%u, %X, %d, %d)", clientId, static_cast<unsigned>(handle), length, maximum);
    int32_t status;
    OpRef op = ownedOperation(clientId, handle, OP_CARD_CONN, &status);
    if (op == nullptr)
        return nfcNewResult<NfcBytesResult>(status);
    if (!arrayChecked(data, &length, "buffer"))
        return nfcNewResult<NfcBytesResult>(kNfcStatusInvalidArgument);
    auto* conn = static_cast<CardConnOp*>(op.get());
    if ((conn->kindMask & kConnIso14443_3) == 0) {
        NFC_STATUS_ERROR(kNfcStatusNotSupported, "Tag does not support ISO 14443-3");
        return nfcNewResult<NfcBytesResult>(kNfcStatusNotSupported);
    }
    // The last argument makes the exchange log the sent bytes, which this request has not done.
    NfcBytesResult* result = exchange(conn, W14Part3ExchangeDataSync, data, length, maximum, true);
    NFC_TRACE_EXIT();
    return result;
}

// Creates the operation, fills it from checked arguments and leaves the start to finishStart. The
// client must exist before the arrays are looked at, so an unknown client is reported first.
NfcValueResult* startISO14443ATargetEmulationHandlerImpl(uint32_t clientId, const uint8_t* identifier,
                                                         int32_t identifierLength, const uint8_t* applicationData,
                                                         int32_t applicationDataLength)
{
    NFC_TRACE_ENTER("(%u, %d, %d)", clientId, identifierLength, applicationDataLength);
    // Held until the emulation is open, because the start fills the process-wide parameter record
    // and the feature switch may fill it too.
    NfcFeatureLock lock;
    Client* client = nullptr;
    int32_t status;
    OpRef op = newEmulation(clientId, &client, &status);
    if (op == nullptr)
        return nfcNewResult<NfcValueResult>(status);
    auto* emu = static_cast<CardEmuOp*>(op.get());
    // Set right after creation, as the start function and the routing bit are chosen by it.
    emu->emuType = EMU_14443_A;
    bool valid = emulationArrays(identifier, &identifierLength, applicationData, &applicationDataLength);
    // Lengths beyond the fields are refused as sent, not cut to fit.
    if (valid && (static_cast<uint32_t>(identifierLength) > kMaxEmuIdentifier ||
                  static_cast<uint32_t>(applicationDataLength) > DRIVER_CAP_MAX_CARD_EMU_A_APP_LENGTH)) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Invalid card emulation parameter");
        valid = false;
    }
    // The operation already exists, so a refused argument has to take it out again; otherwise it
    // would go on using up one of the client's operations.
    if (!valid) {
        ClientDeregOp(client, emu);
        return nfcNewResult<NfcValueResult>(kNfcStatusInvalidArgument);
    }
    if (identifierLength > 0)
        std::memcpy(emu->emuA.identifier, identifier, static_cast<size_t>(identifierLength));
    emu->emuA.identifier_size = static_cast<uint32_t>(identifierLength);
    // Without memory the answer is no record at all, not a record with a failure status.
    if (!ownCopy(applicationData, applicationDataLength, &emu->emuA.applicationData)) {
        ClientDeregOp(client, emu);
        return nullptr;
    }
    // Written after the copy has succeeded, so a size above zero always has a buffer behind it.
    emu->emuA.applicationData_size = static_cast<uint32_t>(applicationDataLength);
    NfcValueResult* result = finishStart(client, emu, "Successfully started ISO 14443A card emulation",
                                         "Internal error starting card emulation");
    NFC_TRACE_EXIT();
    return result;
}

// Follows the type A start, with two extra bytes that go into the protocol data unchecked. Any
// identifier length from 0 to 4 is accepted, so 3 bytes pass, where type A takes only certain
// sizes.
NfcValueResult* startISO14443BTargetEmulationHandlerImpl(uint32_t clientId, const uint8_t* identifier,
                                                         int32_t identifierLength, uint8_t flag1, uint8_t flag2,
                                                         const uint8_t* higherLayerResponse,
                                                         int32_t higherLayerResponseLength)
{
    NFC_TRACE_ENTER("(%u, %d, %u, %u, %d)", clientId, identifierLength, static_cast<unsigned>(flag1),
                    static_cast<unsigned>(flag2), higherLayerResponseLength);
    NfcFeatureLock lock;
    Client* client = nullptr;
    int32_t status;
    OpRef op = newEmulation(clientId, &client, &status);
    if (op == nullptr)
        return nfcNewResult<NfcValueResult>(status);
    auto* emu = static_cast<CardEmuOp*>(op.get());
    emu->emuType = EMU_14443_B;
    emu->emuB.flag1 = flag1;
    emu->emuB.flag2 = flag2;
    bool valid = emulationArrays(identifier, &identifierLength, higherLayerResponse, &higherLayerResponseLength);
    // Lengths beyond the fields are refused as sent, not cut to fit.
    if (valid && (static_cast<uint32_t>(identifierLength) > kMaxEmuBIdentifier ||
                  static_cast<uint32_t>(higherLayerResponseLength) > DRIVER_CAP_MAX_CARD_EMU_B_RESPONSE_LENGTH)) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Invalid card emulation parameter");
        valid = false;
    }
    if (!valid) {
        ClientDeregOp(client, emu);
        return nfcNewResult<NfcValueResult>(kNfcStatusInvalidArgument);
    }
    // With no bytes the source may be null, which memcpy must not be given, so the copy is
    // skipped.
    if (identifierLength > 0)
        std::memcpy(emu->emuB.identifier, identifier, static_cast<size_t>(identifierLength));
    emu->emuB.identifier_size = static_cast<uint32_t>(identifierLength);
    // As for type A, the operation goes and null is returned when there is no memory for the copy.
    if (!ownCopy(higherLayerResponse, higherLayerResponseLength, &emu->emuB.higherLayerResponse)) {
        ClientDeregOp(client, emu);
        return nullptr;
    }
    emu->emuB.higherLayerResponse_size = static_cast<uint32_t>(higherLayerResponseLength);
    NfcValueResult* result =
        finishStart(client, emu, "Successfully started ISO 14443B card emulation", "Internal error starting emulation");
    NFC_TRACE_EXIT();
    return result;
}

// Sends the client's answer to the reader's last command. It takes no feature lock; the global
// lock keeps the stack handle steady during the send.
int32_t sendISO14443ResponseHandlerImpl(uint32_t clientId, int32_t handle, const uint8_t* response, int32_t length)
{
    NFC_TRACE_ENTER("(%u, %X, %d)", clientId, static_cast<unsigned>(handle), length);
    int32_t status;
    OpRef op = ownedOperation(clientId, handle, OP_CARD_EMU, &status);
    if (op == nullptr)
        return status;
    // ownedOperation has settled only the type. An emulation operation of some other kind is
    // refused here with a status, not treated as fatal as in the callbacks.
    if (!emuKindCheck(op.get(), true, true)) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Invalid handle %u for iso 14443 card emulation",
                         static_cast<unsigned>(handle));
        return kNfcStatusBadHandle;
    }
    if (!arrayChecked(response, &length, "response"))
        return kNfcStatusInvalidArgument;
    criticalLock();
    NFC_LOG(kNfcLogInfo, "[QS 14443] -> %s", traceHexPerThread(response, static_cast<size_t>(length)));
    // Read under the lock, since stopEmulation sets it to zero there. After such a stop, the
    // stack's reply to the zero handle decides the status.
    WHandle emulation = op->nfcHandle;
    NFC_TRACE_CALL("WEmulSendAnswer(%u, %d)", static_cast<unsigned>(emulation), length);
    W_ERROR error = WEmulSendAnswer(emulation, response, static_cast<uint32_t>(length));
    NFC_TRACE_CALL_RESULT("WEmulSendAnswer", error);
    // What follows uses only local values, so the lock need not cover the translation of the
    // error.
    criticalUnlock();
    switch (error) {
    case W_SUCCESS:
        status = kNfcStatusSuccess;
        break;
    case W_ERROR_BAD_HANDLE:
        status = kNfcStatusBadHandle;
        NFC_STATUS_ERROR(status, "Invalid virtual card handle: %d", static_cast<int>(emulation));
        break;
    case W_ERROR_BAD_PARAMETER:
        status = kNfcStatusInvalidArgument;
        NFC_STATUS_ERROR(status, "Invalid buffer or buffer length");
        break;
    default:
        status = kNfcStatusFailed;
        NFC_STATUS_ERROR(status, "Unexpected error: %s", errorName(error));
        break;
    }
    NFC_LOG(kNfcLogTrace, "<- %s:%u", __func__, static_cast<unsigned>(status));
    return status;
}

// Stops an emulation of either kind and removes its operation. If the feature switch has already
// stopped it, only the removal is left and the answer is success.
int32_t stopISO14443TargetEmulationHandlerImpl(uint32_t clientId, int32_t handle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(handle));
    // Keeps the feature switch out until the operation is removed, so it cannot restart the
    // emulation between the stop and the removal.
    NfcFeatureLock lock;
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        return kNfcStatusNoSuchClient;
    }
    OpRef op = clientFindOp(client, static_cast<uint32_t>(handle));
    // Does the work of ownedOperation in one test: a missing handle, another type and a damaged
    // record all get the bad-handle status, and the damaged record is not fatal here.
    if (!emuKindCheck(op.get(), true, true)) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Card emulation handle %u does not exist", static_cast<unsigned>(handle));
        return kNfcStatusBadHandle;
    }
    NFC_LOG(kNfcLogInfo, "Stopping ISO 14443 emulation on handle %d belonging to client %d", handle,
            static_cast<int>(clientId));
    int32_t status = kNfcStatusSuccess;
    // Cleared first: the feature switch does not stop it again.
    if (op->active.exchange(0) != 0) {
        status = stopEmulation(client, op.get());
        // The failure is logged and returned, but does not end the request.
        if (status != kNfcStatusSuccess)
            NFC_ERROR("Internal error on stopping card emulation");
    } else {
        NFC_LOG(kNfcLogInfo, "Emulation operation already disabled - not disabling again");
    }
    // The operation goes even if the stop failed, so the handle is no longer valid for the client
    // whatever the status. Callbacks that still arrive find no operation and return.
    ClientDeregOp(client, op.get());
    NFC_LOG(kNfcLogTrace, "<- %s:%u", __func__, static_cast<unsigned>(status));
    return status;
}
