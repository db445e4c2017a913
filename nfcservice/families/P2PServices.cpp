/*
 * Runs the life of peer-to-peer services, from a client's detect operation through its connections
 * to removal. A connect request registers a service in a map and opens its socket and link; when
 * the link connects, P2PConnected creates a connection operation and reports it to the JVM. The
 * listener and the connection are ended separately, each clearing its own id, and the service goes
 * once both ids are zero. The map's mutex covers only the map, while each service's mutex
 * serialises opening, stopping and closing it.
 */
#include "P2PServices.h"

#include "nfcservice/NFCBridge.h"
#include "nfcservice/NfcProtocol.h"
#include "utilities/Fatal.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr uint32_t kServiceMagic = 0xBE72BE75;

// Guards the map only; held for lookups and changes, never across a call.
std::mutex g_servicesMutex;
// Holds shared references, so a service found here stays alive for its finder even after another
// thread erases it from the map.
std::map<int32_t, P2PServiceRef> p2pServices;

[[noreturn]] void mutexFailed(const char* text, int status)
{
    NFC_LOG(kNfcLogError, "%s FAILed: <%s>", text, std::strerror(status));
    std::abort();
}

void lockService(P2PService* service)
{
    // Tries first so that a wait for another thread shows in the log; any status other than
    // success after that ends the process.
    int status = pthread_mutex_trylock(&service->mutex);
    if (status == EBUSY) {
        NFC_LOG(kNfcLogInfo, "Wait for &service->mutex");
        status = pthread_mutex_lock(&service->mutex);
    }
    if (status != 0)
        mutexFailed("pthread_mutex_lock( &service->mutex )", status);
}

void unlockService(P2PService* service)
{
    int status = pthread_mutex_unlock(&service->mutex);
    if (status != 0)
        mutexFailed("pthread_mutex_unlock( &service->mutex )", status);
}

// The service status of an Open NFC error from opening a socket.
int32_t socketOpenStatus(W_ERROR error)
{
    switch (error) {
    case W_ERROR_BAD_PARAMETER:
        return kNfcStatusInvalidArgument;
    case W_ERROR_EXCLUSIVE_REJECTED:
        return kNfcStatusInUse;
    case W_ERROR_OUT_OF_RESOURCE:
        return kNfcStatusLimitReached;
    // Also covers an error still at W_SUCCESS, so a null socket is reported as a failure even if
    // no reason was set.
    default:
        return kNfcStatusInternalError;
    }
}

// Copies a zero-terminated string of 16-bit units, terminator included: a two-character name takes
// 3 units, 6 bytes. The result belongs to the caller and is released with std::free; a null name
// gives null.
uint16_t* copyName(const uint16_t* name)
{
    if (name == nullptr)
        return nullptr;
    size_t length = 0;
    while (name[length] != 0)
        ++length;
    auto* copy = static_cast<uint16_t*>(std::malloc((length + 1) * sizeof(uint16_t)));
    if (copy != nullptr)
        std::memcpy(copy, name, (length + 1) * sizeof(uint16_t));
    return copy;
}

// The service goes (its mutex held by the caller, released here).
void P2PServiceRemove(int32_t serviceIndex, P2PService* service)
{
    {
        // Erased first, so a connection arriving from now on finds no service and closes its link.
        // This drops the map's reference, so the caller must hold its own P2PServiceRef until this
        // function returns.
        std::lock_guard<std::mutex> lock(g_servicesMutex);
        p2pServices.erase(serviceIndex);
    }
    if (service->pLink != nullptr) {
        // An id already cleared means the caller has done that step itself or never opened a link,
        // so it is not repeated here.
        if (service->listenerID.load() != 0)
            P2PLinkStop(serviceIndex, service->pLink);
        if (service->connectionID.load() != 0)
            P2PLinkClose(serviceIndex, service->pLink, true);
        service->pLink = nullptr;
    }
    std::free(service->uri);
    service->uri = nullptr;
    // Must come after the last use of the fields and before the caller drops its reference, since
    // the destructor destroys the mutex and a locked one must not be destroyed.
    unlockService(service);
}

} // namespace

// Frees the name if the service was dropped without P2PServiceRemove, which otherwise leaves uri
// null. mutexReady keeps a mutex that was never initialised from being destroyed.
P2PService::~P2PService()
{
    std::free(uri);
    if (mutexReady) {
        int status = pthread_mutex_destroy(&mutex);
        if (status != 0)
            mutexFailed("pthread_mutex_destroy( &service->mutex )", status);
    }
}

// Returns its own reference, or null when the index is unknown. The service may leave the map
// right after the lookup, so callers compare the ids or cope with a null pLink.
P2PServiceRef P2PServiceFind(int32_t serviceIndex)
{
    std::lock_guard<std::mutex> lock(g_servicesMutex);
    auto found = p2pServices.find(serviceIndex);
    return found != p2pServices.end() ? found->second : nullptr;
}

uint32_t P2PServiceCount()
{
    std::lock_guard<std::mutex> lock(g_servicesMutex);
    return static_cast<uint32_t>(p2pServices.size());
}

// Accepts null and answers false, so callers can test an operation before they cast it to
// P2PDetectOp.
bool P2PIsDetectOp(const ClientOperation* op)
{
    return op != nullptr && (op->type == OP_P2P_DETECT_SERVER || op->type == OP_P2P_DETECT_CLIENT);
}

bool P2PIsConnOp(const ClientOperation* op)
{
    return op != nullptr && (op->type == OP_P2P_CONN_SERVER || op->type == OP_P2P_CONN_CLIENT);
}

// Turns a detect operation into a listening service. An invalid operation or missing client is
// fatal, whereas a bad mode, a duplicate index or a failed open returns a status and leaves no new
// service in the map.
int P2PConnectInternal(Client*, ClientOperation* op)
{
    if (!P2PIsDetectOp(op) || !opCheck(op))
        NFC_UNEXPECTED_FAILURE("Invalid OpP2PDetect %p", static_cast<void*>(op));
    Client* client = clientFind(op->clientId);
    if (client == nullptr)
        NFC_UNEXPECTED_FAILURE("client %u does not exist for OpP2Ddetect %p", op->clientId, static_cast<void*>(op));
    auto* detect = static_cast<P2PDetectOp*>(op);
    uint8_t socketType;
    switch (detect->connectionType) {
    case kP2PConnServer:
    case kP2PConnServerPassive:
        socketType = W_P2P_TYPE_SERVER;
        break;
    case kP2PConnClient:
        socketType = W_P2P_TYPE_CLIENT;
        break;
    default:
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Unknown P2P connection mode %u", detect->connectionType);
        return kNfcStatusInvalidArgument;
    }
    // The operation's handle serves both as the service index and as the listener id; the check in
    // P2PStopConnectAttemptInternal relies on them being equal.
    auto serviceIndex = static_cast<int32_t>(op->handle);
    if (P2PServiceFind(serviceIndex) != nullptr) {
        NFC_ERROR("P2P service %X exists already", static_cast<unsigned>(serviceIndex));
        return kNfcStatusInternalError;
    }
    auto service = std::make_shared<P2PService>();
    service->magic = kServiceMagic;
    service->serviceIndex = serviceIndex;
    service->socketType = socketType;
    service->uri = copyName(detect->serviceName);
    service->sap = static_cast<uint8_t>(detect->sap & 0xFF);
    service->client = client;
    service->listenerID.store(serviceIndex);
    pthread_mutexattr_t mutex_attr;
    int status = pthread_mutexattr_init(&mutex_attr);
    if (status != 0)
        mutexFailed("pthread_mutexattr_init( &mutex_attr )", status);
    status = pthread_mutexattr_settype(&mutex_attr, PTHREAD_MUTEX_RECURSIVE);
    if (status != 0)
        mutexFailed("pthread_mutexattr_settype( &mutex_attr, PTHREAD_MUTEX_RECURSIVE )", status);
    status = pthread_mutex_init(&service->mutex, &mutex_attr);
    pthread_mutexattr_destroy(&mutex_attr);
    if (status != 0)
        mutexFailed("pthread_mutex_init( &service->mutex, &mutex_attr )", status);
    service->mutexReady = true;
    // Locked before the service enters the map, so a stop or close that finds it early waits until
    // the socket and link have been set up or the service has been removed.
    lockService(service.get());
    {
        std::lock_guard<std::mutex> lock(g_servicesMutex);
        p2pServices[serviceIndex] = service;
    }
    detect->serviceIndex = serviceIndex;
    W_ERROR error = W_SUCCESS;
    P2PSocket* socket = P2PSocketOpen(serviceIndex, socketType, service->uri, service->sap, &error);
    int32_t result = kNfcStatusSuccess;
    if (socket == nullptr) {
        NFC_ERROR("P2PSocketOpen FAILed");
        result = socketOpenStatus(error);
    } else {
        service->pLink = P2PLinkOpen(serviceIndex, socket);
        if (service->pLink == nullptr) {
            NFC_ERROR("P2PLinkOpen FAILed");
            // No link took the socket over, and P2PServiceRemove only looks at pLink, so the
            // socket has to be closed here.
            P2PSocketClose(serviceIndex, socket);
            result = kNfcStatusInternalError;
        }
    }
    if (result != kNfcStatusSuccess) {
        service->listenerID.store(0);
        // No link was recorded on either failure path, so this erases the map entry, frees the
        // name and unlocks the mutex taken above.
        P2PServiceRemove(serviceIndex, service.get());
        return result;
    }
    unlockService(service.get());
    return kNfcStatusSuccess;
}

// Records a new connection and tells the JVM. It does not take the service's mutex:
// P2PCloseConnectionInternal holds that while waiting for a shutdown, which the event loop must be
// free to complete. The ids and the socket handle are therefore atomic.
void P2PConnected(int32_t serviceIndex, P2PLink* link, WHandle hSocket, uint8_t isServer)
{
    P2PServiceRef service = P2PServiceFind(serviceIndex);
    if (service == nullptr) {
        NFC_LOG(kNfcLogError, "Invalid/old serviceIndex %X", static_cast<unsigned>(serviceIndex));
        // Does not wait: this runs on the event-loop thread, which also has to deliver the end of
        // the shutdown.
        P2PLinkClose(serviceIndex, link, false);
        return;
    }
    if (service->client == nullptr) {
        P2PDump();
        nfcAssertionFailure(__FILE__, static_cast<unsigned>(__LINE__), "service->client");
    }
    uint32_t type = service->socketType == W_P2P_TYPE_CLIENT ? OP_P2P_CONN_CLIENT : OP_P2P_CONN_SERVER;
    OpRef connection = ClientRegOp(service->client, type);
    if (connection == nullptr)
        NFC_UNEXPECTED_FAILURE("P2PConnected: !opConn");
    // Lets P2PCloseConnectionInternal find the service from the connection operation alone.
    static_cast<P2PConnOp*>(connection.get())->serviceIndex = serviceIndex;
    service->socketHandle.store(hSocket);
    // Stored before the JVM is called, because a close made in response compares the operation's
    // handle with this id.
    service->connectionID.store(static_cast<int32_t>(connection->handle));
    NFC_LOG(kNfcLogInfo, "JVM_CALL( jvmP2PConnectionComplete )");
    if (NFCBridge* bridge = nfcBridgeInstance())
        bridge->jvmP2PConnectionComplete(service->listenerID.load(), static_cast<int32_t>(connection->handle),
                                         isServer);
}

// Ends the listening side only. With listener 0x12 and connection 0x15, the listener becomes 0 and
// the service stays until 0x15 is closed; with no connection, it is removed at once.
int P2PStopConnectAttemptInternal(Client*, ClientOperation* op)
{
    if (!P2PIsDetectOp(op) || !opCheck(op)) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Invalid OpP2PDetect %p", static_cast<void*>(op));
        return kNfcStatusBadHandle;
    }
    auto* detect = static_cast<P2PDetectOp*>(op);
    P2PServiceRef service = P2PServiceFind(detect->serviceIndex);
    if (service == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u does not have a handle %u", op->clientId,
                         static_cast<unsigned>(detect->serviceIndex));
        return kNfcStatusBadHandle;
    }
    if (static_cast<int32_t>(op->handle) != service->listenerID.load()) {
        P2PDump();
        nfcAssertionFailure(__FILE__, static_cast<unsigned>(__LINE__), "opDet->handle == service->listenerID");
    }
    lockService(service.get());
    int32_t result = kNfcStatusSuccess;
    if (service->pLink != nullptr) {
        P2PLinkStop(service->serviceIndex, service->pLink);
    } else {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u Connection Handle %u is not open", op->clientId, op->handle);
        result = kNfcStatusBadHandle;
    }
    service->listenerID.store(0);
    // A second stop through the same operation then no longer leads to this service.
    detect->serviceIndex = 0;
    if (service->connectionID.load() == 0)
        P2PServiceRemove(service->serviceIndex, service.get());
    else
        unlockService(service.get());
    return result;
}

// Ends one connection and waits for its shutdown. An operation of the wrong type is fatal here,
// while a service already gone gives a bad-handle status.
int P2PCloseConnectionInternal(Client*, ClientOperation* op)
{
    if (!P2PIsConnOp(op) || !opCheck(op))
        NFC_UNEXPECTED_FAILURE("Invalid OpP2PConn %p", static_cast<void*>(op));
    auto* connection = static_cast<P2PConnOp*>(op);
    P2PServiceRef service = P2PServiceFind(connection->serviceIndex);
    if (service == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u does not have a handle %u", op->clientId,
                         static_cast<unsigned>(connection->serviceIndex));
        return kNfcStatusBadHandle;
    }
    if (static_cast<int32_t>(op->handle) != service->connectionID.load()) {
        P2PDump();
        nfcAssertionFailure(__FILE__, static_cast<unsigned>(__LINE__), "opConn->handle == service->connectionID");
    }
    lockService(service.get());
    // Cleared before the close: a listening link connects again as soon as
    // the shutdown is through, and its new connection (P2PConnected, on the
    // event loop) may come before the close returns.
    service->connectionID.store(0);
    service->socketHandle.store(0);
    connection->serviceIndex = 0;
    int32_t result = kNfcStatusSuccess;
    if (service->pLink != nullptr) {
        // Returns once the shutdown has completed.
        P2PLinkClose(service->serviceIndex, service->pLink, true);
    } else {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u Connection Handle %u is not open", op->clientId, op->handle);
        result = kNfcStatusBadHandle;
    }
    // With a listener left, the service and its link remain for the next connection; without one,
    // this was the last use and the service goes.
    if (service->listenerID.load() == 0)
        P2PServiceRemove(service->serviceIndex, service.get());
    else
        unlockService(service.get());
    return result;
}

void P2PDump()
{
    // Works on a copy, so the map's mutex is free during logging and the references keep the
    // services alive. The services' own mutexes are not taken, so one line may mix values from
    // different moments.
    std::map<int32_t, P2PServiceRef> services;
    {
        std::lock_guard<std::mutex> lock(g_servicesMutex);
        services = p2pServices;
    }
    NFC_LOG(kNfcLogInfo, "p2pServices: %u", static_cast<unsigned>(services.size()));
    for (const auto& entry : services) {
        const P2PService& service = *entry.second;
        NFC_LOG(kNfcLogInfo,
                "  service %X: listener %X, connection %X, type %u, SAP %u, link %p, socket %X, Rd %u, Wr %u",
                static_cast<unsigned>(service.serviceIndex), static_cast<unsigned>(service.listenerID.load()),
                static_cast<unsigned>(service.connectionID.load()), service.socketType, service.sap,
                static_cast<void*>(service.pLink.load()), service.socketHandle.load(), service.rd.load(),
                service.wr.load());
    }
    P2PListsDump();
}

void P2PServicesReset()
{
    std::lock_guard<std::mutex> lock(g_servicesMutex);
    // Drops only the map's references: links are neither stopped nor closed, and a service someone
    // still holds lives on until that reference goes.
    p2pServices.clear();
}
