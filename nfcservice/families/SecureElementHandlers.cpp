// Handlers of the embedded secure element's information, connections,
// logical channels and APDU exchanges (294, 296 to 301), and the listeners
// of its transactions (302 to 304). The policies are SePolicy.cpp's.
//
// Threads: requests on the main thread; SETransactionCB and SeCloseHandleCB
// on the stack's event-loop thread.
#include "NfcHandlers.h"
#include "SecureElement.h"

#include "nfcservice/NFCBridge.h"
#include "nfcservice/NfcProtocol.h"
#include "opennfc/SecureElement.h"
#include "utilities/CriticalLock.h"
#include "utilities/Fatal.h"
#include "utilities/HexText.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>

namespace {

// Limits the reported capabilities to the low four bits; higher ones from the stack are masked
// off.
constexpr uint32_t kSeCapabilityBits = 0xF;
constexpr int32_t kMaxSeListeners = 100;
constexpr uint32_t kTransactionAidBuffer = 2048;
// The largest APDU response: 65536 bytes and the status word.
constexpr int32_t kMaxApduResponse = 65538;

// Atomic so that seConnectionHandleGet can read it without taking the connection lock.
std::atomic<WHandle> g_seConnectionHandle{W_NULL_HANDLE};

// Guards g_seListenerHandle and makes counting the listeners and registering or removing one a
// single step.
std::mutex g_listenerMutex;
// The one registration with the stack, shared by the listeners: the first to be added opens it and
// the last to be removed closes it.
WHandle g_seListenerHandle = W_NULL_HANDLE;

// For log output; on a 64-bit platform just the low 32 bits of the address remain.
unsigned addr32(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

// Completes the close begun by closeSEConnectionHandlerImpl. The lock is released even when the
// close failed, as otherwise the next open would block for good.
void SeCloseHandleCB(void*, W_ERROR error)
{
    if (error != W_SUCCESS)
        NFC_LOG(kNfcLogError, "SE connection close: %s", errorName(error));
    seConnectionUnlock();
}

// Length-prefixed entries; an entry longer than what remains ends the count.
uint32_t NumberOfAids(const uint8_t* aids, uint32_t length)
{
    // With the bytes 02 A0 00 01 B0 and length 5, the entry at 0 ends at 3 and the one at 3 ends
    // at 5, so the count is 2. An entry of length 0 counts as well and still advances by its
    // prefix byte, so the loop ends.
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
    // Needs no bounds check of its own: the caller has already validated the entries before `at`
    // on its way there.
    for (uint32_t i = 0; i < at;) {
        uint32_t entry = aids[i];
        if (entry == length && std::memcmp(aids + i + 1, aid, length) == 0)
            return true;
        i += 1 + entry;
    }
    return false;
}

// Sends the event to the OP_SE_DETECT_EVENT operations of all clients. The critical lock is taken
// before a client's mutex, and both are held during the bridge call, so other code that needs both
// has to keep that order. Without a bridge the event is just logged.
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
    // The kept bytes fit in length because the prefixes are left out, and count gives one length
    // slot per entry. Both must be above 0, as malloc(0) may return null, which is fatal here;
    // SETransactionCB checks this.
    auto* flat = static_cast<uint8_t*>(std::malloc(length));
    auto* lengths = static_cast<int32_t*>(std::malloc(count * sizeof(int32_t)));
    if (flat == nullptr || lengths == nullptr)
        NFC_UNEXPECTED_FAILURE("Condition: seAidInfo");
    int32_t kept = 0;
    uint32_t flatLength = 0;
    for (uint32_t at = 0; at < length;) {
        uint32_t entry = aids[at];
        // The same test as in NumberOfAids, so both walks stop at the same entry and kept cannot
        // exceed count.
        if (at + 1 + entry > length) {
            NFC_LOG(kNfcLogError, "ConvertTransactionAids: inconsistent AID buffer");
            break;
        }
        // For 02 A0 00 02 A0 00 the second entry, at 3, matches the first: flat holds A0 00,
        // lengths holds 2 and kept is 1.
        if (FindAid(aids, at, aids + at + 1, entry)) {
            NFC_LOG(kNfcLogInfo, "duplicate AID[%d]:%s", kept, traceHexPerThread(aids + at + 1, entry));
        } else {
            std::memcpy(flat + flatLength, aids + at + 1, entry);
            flatLength += entry;
            lengths[kept++] = static_cast<int32_t>(entry);
        }
        at += 1 + entry;
    }
    // The buffers belong to this function and are freed right after the call, so the pointers are
    // valid just for its duration.
    sendSeEvent(protocols, lengths, kept, flat, static_cast<int32_t>(flatLength));
    std::free(lengths);
    std::free(flat);
}

// Runs when the stack reports the end of a transaction: it fetches the AID list, informs the
// listeners and then gives a waiting policy change its chance.
void SETransactionCB(void*, uint32_t slot, uint32_t openNfcProtocols)
{
    int32_t protocols = seProtocolsFromOpenNfc(openNfcProtocols);
    auto* aids = static_cast<uint8_t*>(std::malloc(kTransactionAidBuffer));
    if (aids == nullptr)
        NFC_UNEXPECTED_FAILURE("Condition: seAidInfo");
    uint32_t length = WSEGetTransactionAID(slot, aids, kTransactionAidBuffer);
    // The count can be 0 although length is not, when the very first entry overruns the buffer.
    // That case is reported like an empty list.
    uint32_t count = length > 0 ? NumberOfAids(aids, length) : 0;
    if (length > 0 && count > 0) {
        DistributeTransactionAids(protocols, aids, length, count);
    } else {
        // The listeners still hear of the transaction, without a list.
        NFC_LOG(kNfcLogInfo, "SETransactionCB: no AIDs");
        // The null pointers and the flat length of -1 mark a missing list, as opposed to a list
        // with no bytes.
        sendSeEvent(protocols, nullptr, 0, nullptr, -1);
    }
    std::free(aids);
    // A policy change refused with W_ERROR_BAD_STATE can be sent again now. If none is waiting,
    // the call does nothing.
    SESetPolicyCheck();
}

// Wipes the caller's buffer when the scope ends, whichever return is taken, but does not free it.
// The length test matters because a negative length cast to size_t would become a huge size.
struct ApduGuard {
    uint8_t* bytes;
    int32_t length;
    ~ApduGuard()
    {
        if (bytes != nullptr && length > 0)
            std::memset(bytes, 0, static_cast<size_t>(length));
    }
};

// Pass the allocated capacity, not the received length, so that the whole buffer is cleared. A
// null buffer is accepted.
void freeZeroed(uint8_t* buffer, uint32_t length)
{
    if (buffer != nullptr)
        std::memset(buffer, 0, length);
    std::free(buffer);
}

} // namespace

// Serves both the close handler and the disable action that InitSE registers. It closes the
// channel in the stack but leaves the operation registered; deregistering is up to the caller.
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

// Checks the client, then the handle, then the type. *clientOut is written just on success, while
// *status is set either way. A caller that accepts a single type passes it twice.
OpRef seOwnedOperation(uint32_t clientId, int32_t handle, uint32_t type, uint32_t otherType, Client** clientOut,
                       int32_t* status)
{
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        *status = kNfcStatusNoSuchClient;
        return nullptr;
    }
    // Handles cross the interface as signed values; the cast restores the unsigned form that the
    // lookup uses.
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

WHandle seConnectionHandleGet()
{
    return g_seConnectionHandle.load();
}

// Failures are returned as a record with just a status; null means that memory ran out.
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
    // Bounded by the array size as well, so a description that fills the array without a
    // terminator is still read within its limits.
    while (length < static_cast<int32_t>(W_SE_DESCRIPTION_LENGTH) && info.description[length] != 0)
        ++length;
    // At least one element is requested, because malloc(0) may return null and an empty
    // description would then look like a lack of memory.
    record->description = static_cast<uint16_t*>(std::malloc((length > 0 ? length : 1) * sizeof(uint16_t)));
    if (record->description == nullptr) {
        std::free(record);
        return nullptr;
    }
    for (int32_t i = 0; i < length; ++i)
        record->description[i] = static_cast<uint16_t>(info.description[i]);
    record->descriptionLength = length;
    record->protocols = seProtocolsFromOpenNfc(info.supportedProtocols);
    record->present = info.present ? 1 : 0;
    record->capabilities = static_cast<int32_t>(info.capabilities & kSeCapabilityBits);
    record->volatilePolicy = seProtocolsFromOpenNfc(info.volatilePolicy);
    record->persistentPolicy = seProtocolsFromOpenNfc(info.persistentPolicy);
    NFC_TRACE_EXIT();
    return record;
}

NfcValueResult* openSEConnectionHandlerImpl(uint32_t clientId, int32_t slot, uint8_t force)
{
    NFC_TRACE_ENTER("(%u, %d, %u)", clientId, slot, force);
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        return nfcNewResult<NfcValueResult>(kNfcStatusNoSuchClient);
    }
    // Also waits for an asynchronous close still under way, since that keeps the lock until its
    // callback. The check and the change of the open connection thus do not overlap with a close.
    seConnectionLock();
    // Registered before the stack is asked, so reaching the limit leaves no open connection to
    // undo.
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
        // Ties the stack's handle to the operation; the client receives the operation's own
        // handle, not this one.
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
        // Undoes the registration, and closes a handle that the stack may have filled in despite
        // the error.
        ClientDeregOp(client, op.get());
        if (connection != W_NULL_HANDLE)
            WBasicCloseHandle(connection);
    }
    seConnectionUnlock();
    auto* record = nfcNewResult<NfcValueResult>(status);
    // The local reference keeps op valid here, after the lock has been released.
    if (record != nullptr && status == kNfcStatusSuccess)
        record->value = static_cast<int32_t>(op->handle);
    NFC_TRACE_EXIT();
    return record;
}

int32_t closeSEConnectionHandlerImpl(uint32_t clientId, int32_t connection)
{
    NFC_TRACE_ENTER("(%u, %d)", clientId, connection);
    // Taken before the ownership check, so the connection cannot be opened or closed by another
    // holder in between. The early returns below must release it themselves, as no callback will
    // do it for them.
    seConnectionLock();
    Client* client = nullptr;
    int32_t status = kNfcStatusSuccess;
    OpRef op = seOwnedOperation(clientId, connection, OP_SE_CONN, OP_SE_CONN, &client, &status);
    if (op == nullptr) {
        seConnectionUnlock();
        return status;
    }
    // Channels depend on the connection, so the close is refused while one is still registered.
    // They have to be closed first.
    if (opTypeCount(OP_SE_LOGICAL_CHAN) != 0) {
        NFC_STATUS_ERROR(kNfcStatusInUse, "Logical channels still open -> cannot close SE connection");
        seConnectionUnlock();
        return kNfcStatusInUse;
    }
    // The lock stays taken until SeCloseHandleCB.
    WBasicCloseHandleSafe(op->nfcHandle, SeCloseHandleCB, nullptr);
    // The stack's handle has already been handed to the close, so the operation can go without
    // waiting for the callback. From here on the client's handle is no longer known.
    ClientDeregOp(client, op.get());
    g_seConnectionHandle.store(W_NULL_HANDLE);
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

// Asks for the size first and then for the bytes. An ATR of size 0 is a success with null data and
// length 0.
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
        // The length actually delivered replaces the announced size and is what the client gets.
        size = length;
    }
    if (error != W_SUCCESS) {
        // atr is null when the size query itself failed, which free accepts.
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
    // The record takes over the buffer, so it is not freed here.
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
    // As with connections, the operation comes first: when the limit is reached, no channel has
    // been opened in the stack.
    OpRef channelOp = ClientRegOp(client, OP_SE_LOGICAL_CHAN);
    if (channelOp == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u", OP_SE_LOGICAL_CHAN,
                         clientId);
        return nfcNewResult<NfcValueResult>(kNfcStatusLimitReached);
    }
    WHandle channel = W_NULL_HANDLE;
    // A zero or negative AID length is passed on as 0.
    W_ERROR error =
        W7816OpenLogicalChannelSync(op->nfcHandle, aid, aidLength > 0 ? static_cast<uint32_t>(aidLength) : 0, &channel);
    if (error == W_SUCCESS) {
        // The channel gets an operation of its own, and exchangeISO7816APDUHandlerImpl accepts its
        // handle in place of the connection's.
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
    // A channel handle filled in despite the error is closed before its operation is dropped, so
    // neither is left behind.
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
    // Done whatever the close returned: the client's handle is gone even after a failure, and the
    // channel no longer keeps the SE connection from being closed.
    ClientDeregOp(client, op.get());
    NFC_TRACE_EXIT();
    return status;
}

// Sends one command over a connection or a logical channel and returns the response in a buffer
// that the record owns. The buffers dropped on the error paths are wiped before they are freed.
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
    // Two types are allowed: a connection's handle or a logical channel's.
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
    // A maximum of 70000 is cut to 65538, while 256 stays 256. With 0 the capacity is 0, but one
    // byte is still allocated so that null means a lack of memory.
    auto capacity =
        static_cast<uint32_t>(maximumResponseLength < kMaxApduResponse ? maximumResponseLength : kMaxApduResponse);
    auto* response = static_cast<uint8_t*>(std::malloc(capacity > 0 ? capacity : 1));
    if (response == nullptr)
        return nullptr;
    uint32_t received = 0;
    W_ERROR error =
        W7816ExchangeAPDUSync(op->nfcHandle, apdu, static_cast<uint32_t>(length), response, capacity, &received);
    // The stack reports the real length, and the response is fetched again without resending the
    // command, which could have effects twice. With a capacity of 256 and a response of 300 bytes,
    // a new buffer of 300 is used, so the caller's maximum sizes the first buffer and does not cap
    // the result. If no length is reported, the error stands.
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
    // Ownership of the response passes to the record, so this path neither wipes nor frees it.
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
    // Held to the end, so that two requests cannot both pass the limit or both register with the
    // stack.
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    // The limit is tested before registering: with 100 listeners present the next one is refused.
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
    // Later listeners skip this and join the existing registration; sendSeEvent does the
    // distribution among them.
    if (g_seListenerHandle == W_NULL_HANDLE) {
        WHandle listener = W_NULL_HANDLE;
        W_ERROR error = WSEMonitorEndOfTransaction(static_cast<uint32_t>(slot), SETransactionCB, nullptr, &listener);
        if (error != W_SUCCESS) {
            int32_t status = error == W_ERROR_EXCLUSIVE_REJECTED ? kNfcStatusInUse : kNfcStatusFailed;
            if (status == kNfcStatusInUse)
                NFC_STATUS_ERROR(status, "already registered reported by Open NFC");
            else
                NFC_STATUS_ERROR(status, "Unexpected error: %s", errorName(error));
            // Without the stack's registration the listener would hear nothing, so its operation
            // is withdrawn. g_seListenerHandle stays null and the next request tries again.
            ClientDeregOp(client, op.get());
            return nfcNewResult<NfcValueResult>(status);
        }
        NFC_LOG(kNfcLogInfo, "registration done");
        g_seListenerHandle = listener;
    }
    // The listeners' operations carry the same stack handle, so closing it for one of them would
    // silence the others.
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
    // The count still includes the listener being removed, so 1 means that it is the last. The
    // test therefore has to come before ClientDeregOp.
    if (opTypeCount(OP_SE_DETECT_EVENT) <= 1 && g_seListenerHandle != W_NULL_HANDLE) {
        WBasicCloseHandle(g_seListenerHandle);
        g_seListenerHandle = W_NULL_HANDLE;
    }
    NFC_LOG(kNfcLogInfo, "SE Listener removed");
    ClientDeregOp(client, op.get());
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

// Clears the recorded handles without closing them in the stack. The connection lock is left in
// its current state.
void secureElementReset()
{
    sePolicyReset();
    g_seConnectionHandle.store(W_NULL_HANDLE);
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    g_seListenerHandle = W_NULL_HANDLE;
}
