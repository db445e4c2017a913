// Handlers of peer-to-peer connections (277 to 282, 322), the read and write
// completions (328, 329), the LLCP configuration and its policy
// restriction. Requests run on the main thread under the feature lock, so a
// feature switch never runs in the middle of one; completions run on the
// stack's event-loop thread.
#include "NfcHandlers.h"

#include "FamilyInit.h"
#include "LinkStatus.h"
#include "NfcFeatures.h"
#include "P2PPolicy.h"
#include "P2PServices.h"
#include "nfc_bridge/OpTypeActions.h"
#include "nfcservice/NFCBridge.h"
#include "nfcservice/NfcProtocol.h"
#include "utilities/Fatal.h"
#include "utilities/HexText.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr uint16_t kLocalLinkTimeoutMs = 400;
// One read returns at most one information unit: a larger count sizes no
// larger buffer.
constexpr int32_t kMaxReadCount = 65536;
// Policy bits that claim the RF for card emulation.
constexpr int32_t kSePolicyRestricting = 0x37;
// A bit of this mask restricts only while kUiccPolicyAllowing is absent from the same policy.
constexpr int32_t kUiccPolicyRestricting = 0x06;
constexpr int32_t kUiccPolicyAllowing = 0x01;

// Keeps the last policy of both elements, because a change to one has to be judged together with
// the other. The mutex guards the fields and is also held while the stack takes a new
// configuration.
struct P2PConfigurationState {
    std::mutex mutex;
    WP2PConfiguration configuration;
    int32_t sePolicy = 0;
    int32_t uiccPolicy = 0;
    // Mirrors the stack's configuration: true when its ap is 0.
    bool restricted = false;
    bool initialised = false;
};

P2PConfigurationState& p2pConfiguration()
{
    static P2PConfigurationState state;
    return state;
}

// Atomic, so that P2PLocalLinkTimeout can read it without the configuration mutex.
std::atomic<int32_t> g_localLinkTimeout{kLocalLinkTimeoutMs};

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

// Whatever is not a server type counts as client, so this is meant for detect and connection types
// only.
uint32_t featureOf(uint32_t type)
{
    switch (type) {
    case OP_P2P_DETECT_SERVER:
    case OP_P2P_CONN_SERVER:
        return kNfcFeatureP2PServer;
    default:
        return kNfcFeatureP2PClient;
    }
}

// The stack is given the operation's handle, not its address. A completion that arrives after the
// operation has gone then fails a lookup in operationOf instead of following a dead pointer.
void* parameterOf(const ClientOperation* op)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(op->handle));
}

// The registered operation a completion's parameter names, of any client.
OpRef operationOf(void* parameter, Client** clientOut)
{
    // The parameter carries a handle but no client, so the clients are searched one after the
    // other until one knows the handle. *clientOut is written only on a match.
    auto handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parameter));
    Enumerator clients;
    clientEnumerate(&clients);
    for (; EnumHasMore(&clients); EnumNext(&clients)) {
        auto* client = static_cast<Client*>(EnumCurrent(&clients));
        if (OpRef op = clientFindOp(client, handle)) {
            *clientOut = client;
            return op;
        }
    }
    return nullptr;
}

void handlerDone()
{
    P2PDump();
}

// Builds the answer of the handlers that return a value and dumps the P2P state on the way out, so
// they need no handlerDone of their own. When no record could be made, the null goes back to the
// caller.
template <typename Record>
Record* valueResult(int32_t status, int32_t value)
{
    auto* record = nfcNewResult<Record>(status);
    if (record != nullptr)
        record->value = value;
    handlerDone();
    return record;
}

// Ends a read that p2PReadHandlerImpl began: it closes the transfer handle, turns the stack's
// error into a status, clears the service's rd flag, tells the JVM and finally drops the
// operation. A handle that is unknown or names another type of operation is logged and ignored.
void P2PReadCB(void* parameter, uint32_t length, W_ERROR error)
{
    Client* client = nullptr;
    OpRef op = operationOf(parameter, &client);
    if (op == nullptr || (op->type != OP_P2P_READ_SERVER && op->type != OP_P2P_READ_CLIENT)) {
        NFC_LOG(kNfcLogError, "P2PReadCB: Unexpected OpP2PRead %p", parameter);
        return;
    }
    auto* read = static_cast<P2PTransferOp*>(op.get());
    if (read->transferHandle != W_NULL_HANDLE)
        WBasicCloseHandle(read->transferHandle);
    else
        NFC_LOG(kNfcLogError, "P2PReadCB: ! hRead");
    int32_t status = kNfcStatusSuccess;
    if (error != W_SUCCESS) {
        NFC_LOG(error == W_ERROR_CANCEL ? kNfcLogInfo : kNfcLogError, "P2PReadCB: %s", errorName(error));
        // After an error no bytes are reported, whatever length the stack gave.
        length = 0;
        // A buffer that was too short has a status of its own. Cancel, timeout, bad state and lost
        // RF all reach the JVM as a cancelled read, and anything else as an internal error.
        if (error == W_ERROR_BUFFER_TOO_SHORT)
            status = kNfcStatusBufferSize;
        else if (error == W_ERROR_CANCEL || error == W_ERROR_TIMEOUT || error == W_ERROR_BAD_STATE ||
                 error == W_ERROR_RF_COMMUNICATION)
            status = kNfcStatusReadCancelled;
        else
            status = kNfcStatusInternalError;
    }
    // The JVM is never told of more bytes than the buffer holds: with a buffer of 256 and a
    // reported length of 300, it gets 256.
    if (length > read->length)
        length = read->length;
    // The service may be gone by now. The flag is cleared before the JVM is told, so a new read
    // that it starts in answer does not have its flag wiped.
    if (P2PServiceRef service = P2PServiceFind(read->serviceIndex))
        service->rd.store(0);
    NFC_LOG(kNfcLogInfo, "JVM_CALL( jvmP2PReadComplete )");
    if (NFCBridge* bridge = nfcBridgeInstance())
        bridge->jvmP2PReadComplete(status, static_cast<int32_t>(op->handle), read->buffer,
                                   static_cast<int32_t>(length));
    // Last, because the call above passes the operation's own buffer and handle. It also runs when
    // there is no bridge to tell.
    ClientDeregOp(client, op.get());
}

// The counterpart of P2PReadCB for p2PWriteHandlerImpl, with the same order of steps. The JVM gets
// a status and the handle but no count of bytes written.
void P2PWriteCB(void* parameter, W_ERROR error)
{
    Client* client = nullptr;
    OpRef op = operationOf(parameter, &client);
    if (op == nullptr || (op->type != OP_P2P_WRITE_SERVER && op->type != OP_P2P_WRITE_CLIENT)) {
        NFC_LOG(kNfcLogError, "P2PWriteCB: Unexpected OpP2PWrite %p", parameter);
        return;
    }
    auto* write = static_cast<P2PTransferOp*>(op.get());
    if (write->transferHandle != W_NULL_HANDLE)
        WBasicCloseHandle(write->transferHandle);
    else
        NFC_LOG(kNfcLogError, "P2PWriteCB: ! hWrite");
    int32_t status = kNfcStatusSuccess;
    if (error != W_SUCCESS) {
        NFC_LOG(kNfcLogError, "P2PWriteCB error: %s", errorName(error));
        // Differs from the read mapping in one case besides the size error:
        // W_ERROR_RF_COMMUNICATION is not listed as a cancellation here and becomes an internal
        // error.
        if (error == W_ERROR_BUFFER_TOO_LARGE)
            status = kNfcStatusBufferSize;
        else if (error == W_ERROR_CANCEL || error == W_ERROR_TIMEOUT || error == W_ERROR_BAD_STATE)
            status = kNfcStatusWriteCancelled;
        else
            status = kNfcStatusInternalError;
    }
    // Cleared before the JVM is told, for the same reason as rd in P2PReadCB.
    if (P2PServiceRef service = P2PServiceFind(write->serviceIndex))
        service->wr.store(0);
    NFC_LOG(kNfcLogInfo, "JVM_CALL( jvmP2PWriteComplete )");
    if (NFCBridge* bridge = nfcBridgeInstance())
        bridge->jvmP2PWriteComplete(status, static_cast<int32_t>(op->handle));
    ClientDeregOp(client, op.get());
}

// The connection operation of the client and its service, for a read or a
// write; null with the status (logged).
OpRef openConnection(uint32_t clientId, int32_t handle, Client** clientOut, P2PServiceRef* serviceOut, int32_t* status)
{
    // Goes from client to connection operation to service to open socket, and stops at the first
    // one missing. An unknown client has a status of its own; the later failures share
    // kNfcStatusBadHandle. Client and service are handed out only on success.
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        *status = kNfcStatusNoSuchClient;
        return nullptr;
    }
    OpRef op = clientFindOp(client, static_cast<uint32_t>(handle));
    if (!P2PIsConnOp(op.get())) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Invalid p2p listener %X for client %u", static_cast<unsigned>(handle),
                         clientId);
        *status = kNfcStatusBadHandle;
        return nullptr;
    }
    P2PServiceRef service = P2PServiceFind(static_cast<P2PConnOp*>(op.get())->serviceIndex);
    // A connection operation can still be registered when its service has gone or no longer has a
    // socket, so both are tested before a transfer may use them.
    if (service == nullptr || service->socketHandle.load() == W_NULL_HANDLE) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u Connection Handle %X is not open", clientId,
                         static_cast<unsigned>(handle));
        *status = kNfcStatusBadHandle;
        return nullptr;
    }
    *clientOut = client;
    *serviceOut = service;
    *status = kNfcStatusSuccess;
    return op;
}

// The read or write type for the service's side, 0 when its feature is off.
uint32_t transferType(const P2PService& service, bool read)
{
    // The feature is looked at for each transfer, as it may have been switched off since the
    // connection was made.
    if (service.socketType == W_P2P_TYPE_CLIENT && IsNfcCapable(kNfcFeatureP2PClient))
        return read ? OP_P2P_READ_CLIENT : OP_P2P_WRITE_CLIENT;
    if (service.socketType == W_P2P_TYPE_SERVER && IsNfcCapable(kNfcFeatureP2PServer))
        return read ? OP_P2P_READ_SERVER : OP_P2P_WRITE_SERVER;
    return OP_INVALID;
}

} // namespace

int32_t P2PLocalLinkTimeout()
{
    return g_localLinkTimeout.load();
}

// Registers a detect operation, fills and checks it, and then starts it or leaves it for the
// feature switch. The value returned is the operation's handle, which the JVM later passes to
// p2PStopConnectAttemptHandlerImpl. Each failure after registration deregisters the operation
// again, so no half-made listener stays behind.
NfcValueResult* p2PConnectHandlerImpl(uint32_t clientId, int32_t type, const uint16_t* name, int32_t nameLength,
                                      int32_t sap)
{
    NFC_TRACE_ENTER("(%u, %d, %s, %d, %d)", clientId, type, name != nullptr ? wideToAscii(name) : "-", nameLength, sap);
    NfcFeatureLock features;
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        return valueResult<NfcValueResult>(kNfcStatusNoSuchClient, 0);
    }
    uint32_t opType;
    auto connectionType = static_cast<uint32_t>(type);
    // Both server kinds share one operation type; which of them was asked for survives in
    // detect->connectionType.
    if (connectionType == kP2PConnServer || connectionType == kP2PConnServerPassive) {
        opType = OP_P2P_DETECT_SERVER;
    } else if (connectionType == kP2PConnClient) {
        opType = OP_P2P_DETECT_CLIENT;
    } else {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Invalid connection type %u", connectionType);
        return valueResult<NfcValueResult>(kNfcStatusInvalidArgument, 0);
    }
    OpRef op = ClientRegOp(client, opType);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u", opType, clientId);
        return valueResult<NfcValueResult>(kNfcStatusLimitReached, 0);
    }
    auto* detect = static_cast<P2PDetectOp*>(op.get());
    detect->connectionType = connectionType;
    detect->sap = static_cast<uint32_t>(sap);
    // The operation keeps its own copy, since it outlives this call. The copy runs to the first
    // zero unit and nameLength is only logged, so the name must be zero-terminated. A null name
    // leaves serviceName untouched.
    if (name != nullptr) {
        size_t length = 0;
        while (name[length] != 0)
            ++length;
        detect->serviceName = static_cast<uint16_t*>(std::malloc((length + 1) * sizeof(uint16_t)));
        if (detect->serviceName == nullptr) {
            ClientDeregOp(client, op.get());
            NFC_STATUS_ERROR(kNfcStatusOutOfMemory, "No memory for the service name");
            return valueResult<NfcValueResult>(kNfcStatusOutOfMemory, 0);
        }
        std::memcpy(detect->serviceName, name, (length + 1) * sizeof(uint16_t));
    }
    // Checks the operation itself, so it can run only after the type, SAP and name have been
    // stored in it.
    if (!opTypeFieldsValid(op.get())) {
        ClientDeregOp(client, op.get());
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Invalid parameter in P2P detection");
        return valueResult<NfcValueResult>(kNfcStatusInvalidArgument, 0);
    }
    if (IsNfcCapable(featureOf(opType)) == 0) {
        // The feature switch enables it when the feature comes into force.
        NFC_LOG(kNfcLogInfo, "P2P could not be enabled due to feature disable - deferring");
        // Marks the operation as registered but not in effect. The JVM still gets success and a
        // valid handle, and a later stop sees the 0 and skips P2PStopConnectAttemptInternal.
        op->active.store(0);
        NFC_TRACE_EXIT();
        return valueResult<NfcValueResult>(kNfcStatusSuccess, static_cast<int32_t>(op->handle));
    }
    // The same function is the enable action set in P2PInit, so a listener started now and one
    // started later by the feature switch take the same path.
    int32_t status = P2PConnectInternal(client, op.get());
    if (status != kNfcStatusSuccess) {
        NFC_STATUS_ERROR(status, "Internal error starting P2P Connect ");
        ClientDeregOp(client, op.get());
        return valueResult<NfcValueResult>(status, 0);
    }
    NFC_TRACE_EXIT();
    return valueResult<NfcValueResult>(kNfcStatusSuccess, static_cast<int32_t>(op->handle));
}

// Ends a listener made by p2PConnectHandlerImpl. If stopping fails, the operation stays
// registered, so its handle remains valid for another attempt.
int32_t p2PStopConnectAttemptHandlerImpl(uint32_t clientId, int32_t listener)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(listener));
    NfcFeatureLock features;
    Client* client = clientFind(clientId);
    OpRef op = client != nullptr ? clientFindOp(client, static_cast<uint32_t>(listener)) : nullptr;
    if (client == nullptr || !P2PIsDetectOp(op.get())) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Invalid p2p listener %u for client %u", static_cast<unsigned>(listener),
                         clientId);
        handlerDone();
        return kNfcStatusBadHandle;
    }
    // Only an operation in effect has a service to stop.
    if (IsNfcCapable(featureOf(op->type)) != 0 && op->active.load() != 0) {
        int32_t status = P2PStopConnectAttemptInternal(client, op.get());
        if (status != kNfcStatusSuccess) {
            NFC_STATUS_ERROR(status, "Internal error Stopping P2P Connect Attempt");
            handlerDone();
            return status;
        }
    } else {
        NFC_LOG(kNfcLogInfo, "P2P not enabled -> skip stop-connect-attempt");
    }
    // Also reached when the stop was skipped: a deferred operation has nothing running but must
    // still be removed, or the feature switch could enable it later.
    ClientDeregOp(client, op.get());
    NFC_TRACE_EXIT();
    handlerDone();
    return kNfcStatusSuccess;
}

// Does for a connection what p2PStopConnectAttemptHandlerImpl does for a listener, including
// keeping the operation when the close fails. The connection is a separate operation from the
// detect operation, with its own handle.
int32_t p2PCloseConnectionHandlerImpl(uint32_t clientId, int32_t connection)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(connection));
    NfcFeatureLock features;
    Client* client = clientFind(clientId);
    OpRef op = client != nullptr ? clientFindOp(client, static_cast<uint32_t>(connection)) : nullptr;
    if (client == nullptr || !P2PIsConnOp(op.get())) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "handle %X not a p2p connection", static_cast<unsigned>(connection));
        handlerDone();
        return kNfcStatusBadHandle;
    }
    if (IsNfcCapable(featureOf(op->type)) != 0 && op->active.load() != 0) {
        int32_t status = P2PCloseConnectionInternal(client, op.get());
        if (status != kNfcStatusSuccess) {
            NFC_STATUS_ERROR(status, "Internal error closing connection");
            handlerDone();
            return status;
        }
    } else {
        NFC_LOG(kNfcLogInfo, "P2P not enabled -> skip close-connection");
    }
    ClientDeregOp(client, op.get());
    NFC_TRACE_EXIT();
    handlerDone();
    return kNfcStatusSuccess;
}

// Starts a read and returns at once with the handle of the new read operation. The data arrive
// later through P2PReadCB, which reports them to the JVM under that handle.
NfcValueResult* p2PReadHandlerImpl(uint32_t clientId, int32_t connection, int32_t count)
{
    NFC_TRACE_ENTER("(%u, %X, %d)", clientId, static_cast<unsigned>(connection), count);
    NfcFeatureLock features;
    Client* client = nullptr;
    P2PServiceRef service;
    int32_t status = kNfcStatusSuccess;
    OpRef conn = openConnection(clientId, connection, &client, &service, &status);
    if (conn == nullptr)
        return valueResult<NfcValueResult>(status, 0);
    // A count sizes the buffer: none below one, none above one unit.
    if (count <= 0) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "! bytesToRead");
        return valueResult<NfcValueResult>(kNfcStatusInvalidArgument, 0);
    }
    // A larger request is cut down, not refused: a count of 100000 becomes a read of 65536 bytes,
    // and both the buffer and read->length use the smaller value.
    if (count > kMaxReadCount)
        count = kMaxReadCount;
    uint32_t type = transferType(*service, true);
    if (type == OP_INVALID) {
        NFC_STATUS_ERROR(kNfcStatusFeatureNotAllowed, "P2P read not started due to feature disable - deferring");
        return valueResult<NfcValueResult>(kNfcStatusFeatureNotAllowed, 0);
    }
    OpRef op = ClientRegOp(client, type);
    if (op == nullptr)
        NFC_UNEXPECTED_FAILURE("Cannot alloc p2p read");
    auto* read = static_cast<P2PTransferOp*>(op.get());
    // The buffer hangs on the operation because the stack fills it after this function may have
    // returned.
    read->buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(count)));
    if (read->buffer == nullptr) {
        ClientDeregOp(client, op.get());
        NFC_STATUS_ERROR(kNfcStatusOutOfMemory, "No memory for %d bytes", count);
        return valueResult<NfcValueResult>(kNfcStatusOutOfMemory, 0);
    }
    // Length, service index and the rd flag are set before WP2PRead is called. The completion runs
    // on another thread, possibly before the call returns; a flag set afterwards could then stay
    // at 1 with no read under way.
    read->length = static_cast<uint32_t>(count);
    read->serviceIndex = service->serviceIndex;
    service->rd.store(1);
    // Copied now, because the completion may already have deregistered the operation when WP2PRead
    // returns.
    auto handle = static_cast<int32_t>(op->handle);
    NFC_TRACE_CALL("WP2PRead(%X, %d)", service->socketHandle.load(), count);
    // The stack writes the handle into the record before it can complete.
    WP2PRead(service->socketHandle.load(), P2PReadCB, parameterOf(op.get()), read->buffer, read->length,
             &read->transferHandle);
    NFC_TRACE_CALL_DONE("WP2PRead");
    NFC_TRACE_EXIT();
    return valueResult<NfcValueResult>(kNfcStatusSuccess, handle);
}

// Starts a write and returns the handle of its operation; P2PWriteCB reports the outcome. The
// checks run in order: connection, then buffer, then feature, and an operation is registered only
// after all have passed.
NfcValueResult* p2PWriteHandlerImpl(uint32_t clientId, int32_t connection, const uint8_t* data, int32_t length)
{
    NFC_TRACE_ENTER("(%u, %X, %d)", clientId, static_cast<unsigned>(connection), length);
    NfcFeatureLock features;
    Client* client = nullptr;
    P2PServiceRef service;
    int32_t status = kNfcStatusSuccess;
    OpRef conn = openConnection(clientId, connection, &client, &service, &status);
    if (conn == nullptr)
        return valueResult<NfcValueResult>(status, 0);
    // A missing buffer and a bad size have different statuses. Null data with length 5 is an
    // invalid argument; null data with length 0, or real data with length 0 or below, falls
    // through to the next check and is an invalid parameter.
    if (data == nullptr && length > 0) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Array 'buffer' invalid");
        return valueResult<NfcValueResult>(kNfcStatusInvalidArgument, 0);
    }
    if (data == nullptr || length <= 0) {
        NFC_STATUS_ERROR(kNfcStatusInvalidParameter, "Client %u sending invalid buffer size (%d)", clientId, length);
        return valueResult<NfcValueResult>(kNfcStatusInvalidParameter, 0);
    }
    uint32_t type = transferType(*service, false);
    if (type == OP_INVALID) {
        NFC_STATUS_ERROR(kNfcStatusFeatureNotAllowed, "P2P write not started due to feature disable - deferring");
        return valueResult<NfcValueResult>(kNfcStatusFeatureNotAllowed, 0);
    }
    OpRef op = ClientRegOp(client, type);
    if (op == nullptr)
        NFC_UNEXPECTED_FAILURE("Cannot alloc p2p write");
    auto* write = static_cast<P2PTransferOp*>(op.get());
    write->buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (write->buffer == nullptr) {
        ClientDeregOp(client, op.get());
        NFC_STATUS_ERROR(kNfcStatusOutOfMemory, "No memory for %d bytes", length);
        return valueResult<NfcValueResult>(kNfcStatusOutOfMemory, 0);
    }
    // The caller's data need to last only for this call, while the stack may read the bytes later,
    // so it is given the operation's copy.
    std::memcpy(write->buffer, data, static_cast<size_t>(length));
    write->length = static_cast<uint32_t>(length);
    write->serviceIndex = service->serviceIndex;
    // Set before the write starts, since P2PWriteCB may clear it before WP2PWrite returns.
    service->wr.store(1);
    auto handle = static_cast<int32_t>(op->handle);
    NFC_TRACE_CALL("WP2PWrite(%X, %d)", service->socketHandle.load(), length);
    WP2PWrite(service->socketHandle.load(), P2PWriteCB, parameterOf(op.get()), write->buffer, write->length,
              &write->transferHandle);
    NFC_TRACE_CALL_DONE("WP2PWrite");
    NFC_TRACE_EXIT();
    return valueResult<NfcValueResult>(kNfcStatusSuccess, handle);
}

// Answers at once with one parameter of the connection's socket. The way there leads from the
// operation to its service, to the service's link and to the socket of that link; a gap at any
// point is a bad handle.
NfcValueResult* p2PGetConfigurationHandlerImpl(uint32_t clientId, int32_t connection, int32_t parameter)
{
    NFC_TRACE_ENTER("(%u, %X, %d)", clientId, static_cast<unsigned>(connection), parameter);
    Client* client = clientFind(clientId);
    OpRef op = client != nullptr ? clientFindOp(client, static_cast<uint32_t>(connection)) : nullptr;
    if (!P2PIsConnOp(op.get())) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Connection ID %X not valid", static_cast<unsigned>(connection));
        return valueResult<NfcValueResult>(kNfcStatusBadHandle, 0);
    }
    // Index 0 means that the operation is tied to no service, so there is nothing to look up.
    int32_t serviceIndex = static_cast<P2PConnOp*>(op.get())->serviceIndex;
    if (serviceIndex == 0) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u does not have a handle %X", clientId,
                         static_cast<unsigned>(connection));
        return valueResult<NfcValueResult>(kNfcStatusBadHandle, 0);
    }
    P2PServiceRef service = P2PServiceFind(serviceIndex);
    if (service == nullptr || service->pLink == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u Connection Handle %X is not valid", clientId,
                         static_cast<unsigned>(connection));
        return valueResult<NfcValueResult>(kNfcStatusBadHandle, 0);
    }
    WHandle socket = P2PLinkSocket(serviceIndex, service->pLink);
    if (socket == W_NULL_HANDLE) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u Connection Handle %X has no valid socket", clientId,
                         static_cast<unsigned>(connection));
        return valueResult<NfcValueResult>(kNfcStatusBadHandle, 0);
    }
    // Translates the JVM's parameter numbers into the stack's. The four listed here can be asked
    // for; another number is refused before the stack is called.
    uint32_t socketParameter;
    switch (parameter) {
    case kP2PParameterRemoteRw:
        socketParameter = W_P2P_REMOTE_RW;
        break;
    case kP2PParameterRemoteMiu:
        socketParameter = W_P2P_REMOTE_MIU;
        break;
    case kP2PParameterLocalMiu:
        socketParameter = W_P2P_LOCAL_MIU;
        break;
    case kP2PParameterLocalSap:
        socketParameter = W_P2P_LOCAL_SAP;
        break;
    default:
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Unknown parameter %u", static_cast<unsigned>(parameter));
        return valueResult<NfcValueResult>(kNfcStatusInvalidArgument, 0);
    }
    uint32_t value = 0;
    W_ERROR error = WP2PGetSocketParameter(socket, socketParameter, &value);
    if (error != W_SUCCESS) {
        NFC_STATUS_ERROR(kNfcStatusInternalError, "WP2PGetSocketParameter failed: %s", errorName(error));
        return valueResult<NfcValueResult>(kNfcStatusInternalError, 0);
    }
    NFC_TRACE_EXIT();
    return valueResult<NfcValueResult>(kNfcStatusSuccess, static_cast<int32_t>(value));
}

// Stores the new policy of one element, works out the restriction from both, and calls the stack
// only if the result has changed. An unknown element is logged and changes nothing.
void P2PPolicyUpdate(uint32_t element, int32_t policy)
{
    NFC_TRACE_ENTER("(%u, %X)", element, static_cast<unsigned>(policy));
    P2PConfigurationState& state = p2pConfiguration();
    bool restart = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (element == static_cast<uint32_t>(kNfcElementEse)) {
            state.sePolicy = policy;
        } else if (element == static_cast<uint32_t>(kNfcElementUicc)) {
            state.uiccPolicy = policy;
        } else {
            NFC_LOG(kNfcLogError, "unexpected element %X", element);
            return;
        }
        // The secure element restricts with any bit of 0x37: policy 0x10 does, 0x08 does not. The
        // UICC restricts with 0x02 or 0x04 unless 0x01 is set too: policy 0x02 does, 0x03 does
        // not. One restricting element is enough.
        bool restricted =
            (state.sePolicy & kSePolicyRestricting) != 0 ||
            ((state.uiccPolicy & kUiccPolicyRestricting) != 0 && (state.uiccPolicy & kUiccPolicyAllowing) == 0);
        if (restricted != state.restricted) {
            // The change is made on a copy, and the state follows only if the stack accepts it.
            // After a refusal `restricted` keeps its old value, so the next policy update sees the
            // difference and tries again.
            WP2PConfiguration configuration = state.configuration;
            configuration.ap = restricted ? 0 : 1;
            NFC_TRACE_CALL("WP2PSetConfiguration(%p , LTO %d, MIU %d, IM %d, AM %d, [AP %d])",
                           static_cast<void*>(&configuration), configuration.lto, configuration.miu, configuration.im,
                           configuration.am, configuration.ap);
            W_ERROR error = WP2PSetConfiguration(&configuration);
            NFC_TRACE_CALL_RESULT("WP2PSetConfiguration", error);
            if (error == W_SUCCESS) {
                state.configuration = configuration;
                state.restricted = restricted;
                restart = true;
            }
        }
    }
    // Runs after the mutex has been released, so the links code is not entered with the
    // configuration locked. It is skipped when the stack refused or nothing changed.
    if (restart)
        P2PLinksRestartEstablishment();
    NFC_TRACE_EXIT();
}

// Sets P2P up once: the stack's configuration, the operation actions, the lists and the link
// listener. A repeated call stops at the `initialised` flag, which keeps P2PListsInit from meeting
// lists that are already set up and failing its assertions.
void P2PInit()
{
    P2PConfigurationState& state = p2pConfiguration();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.initialised) {
            NFC_LOG(kNfcLogInfo, "P2P Init: no action");
            return;
        }
        WP2PConfiguration configuration;
        W_ERROR error = WP2PGetConfiguration(&configuration);
        NFC_LOG(kNfcLogTrace, "<< WP2PGetConfiguration:%u, LTO %d, MIU %d, IM %d, AM %d, AP %d", error,
                configuration.lto, configuration.miu, configuration.im, configuration.am, configuration.ap);
        // Only the link timeout is replaced; the other fields go back to the stack as they were
        // read.
        configuration.lto = kLocalLinkTimeoutMs;
        error = WP2PSetConfiguration(&configuration);
        NFC_TRACE_CALL_RESULT("WP2PSetConfiguration", error);
        state.configuration = configuration;
        // Taken from the stack's own setting, so the first policy update compares with what is in
        // force. If ap was 0, a first policy of 0 counts as a change and sets ap to 1.
        state.restricted = configuration.ap == 0;
        state.initialised = true;
        g_localLinkTimeout.store(kLocalLinkTimeoutMs);
    }
    opTypeSetActions(OP_P2P_DETECT_SERVER, P2PConnectInternal, P2PStopConnectAttemptInternal);
    opTypeSetActions(OP_P2P_DETECT_CLIENT, P2PConnectInternal, P2PStopConnectAttemptInternal);
    // Connections have a disable action but no enable action: switching the feature off can close
    // one, and switching it on has nothing to call that would bring it back.
    opTypeSetActions(OP_P2P_CONN_SERVER, nullptr, P2PCloseConnectionInternal);
    opTypeSetActions(OP_P2P_CONN_CLIENT, nullptr, P2PCloseConnectionInternal);
    P2PListsInit();
    P2PLinkStatusListenerAdd(NotifyLinkStatus);
}

// Does nothing unless P2PInit has run, since the lists would not be set up. Clearing `initialised`
// lets a later P2PInit run in full, and the policies start again from 0.
void P2PDeinit()
{
    P2PConfigurationState& state = p2pConfiguration();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.initialised)
            return;
        state.initialised = false;
        state.sePolicy = state.uiccPolicy = 0;
        state.restricted = false;
    }
    // Called with the configuration mutex released. The lists go first, while the services are
    // still in their map, and the services are forgotten after that.
    P2PListsDeinit();
    P2PServicesReset();
}
