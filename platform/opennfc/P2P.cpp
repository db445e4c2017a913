// Peer-to-peer: the LLCP configuration, sockets, the link establishment and
// the transfers on a socket. The device plays the peer; nothing of a socket
// or a link is cached here beyond the device's number.
#include "Stack.h"

#include "opennfc/DriverProtocol.h"

#include <cstring>

using namespace opennfc;

namespace {

constexpr uint32_t kConfigurationWords = 5;
constexpr uint32_t kLinkPropertyWords = 7;
// The longest service name a socket takes, in 16-bit units.
constexpr uint32_t kMaxServiceUri = 255;
// The longest unit one read or write carries.
constexpr uint32_t kMaxP2PUnit = kMaxProductionTestReply;
constexpr uint32_t kTransferRequestHeader = 12;

// A null name counts as length 0. Counting stops at 256, one past the limit, so a longer name is
// still told apart from one of exactly 255 units and the caller can refuse it.
uint32_t uriLength(const char16_t* uri)
{
    uint32_t length = 0;
    while (uri != nullptr && uri[length] != 0 && length <= kMaxServiceUri)
        ++length;
    return length;
}

// A new operation for the call, or the callback at once when none could be
// made. W_NULL_HANDLE then.
WHandle operationFor(WCompletionCallback completion, WDataCompletionCallback data, void* parameter, uint8_t* buffer,
                     uint32_t capacity, WHandle* handleOut)
{
    // Cleared before anything can fail, so the caller never finds an old value in its handle when
    // no operation was made.
    if (handleOut != nullptr)
        *handleOut = W_NULL_HANDLE;
    WHandle id = newOperation(completion, data, parameter, buffer, capacity, handleOut);
    // The callback is told here, so a caller that gets W_NULL_HANDLE just returns; reporting again
    // would complete the same call twice.
    if (id == W_NULL_HANDLE)
        failWithoutOperation(completion, data, parameter);
    return id;
}

} // namespace

W_ERROR WP2PGetConfiguration(WP2PConfiguration* configuration)
{
    if (configuration == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint8_t out[4 * kConfigurationWords] = {};
    W_ERROR result = driverCall(kDriverP2PGetConfiguration, nullptr, 0, out, sizeof out);
    if (result != W_SUCCESS)
        return result;
    // The device answers in 32-bit words and the casts keep the low bits only: a word of
    // 0x00010080 would arrive in a 16-bit field as 0x0080. Nothing is written to the structure
    // unless the request succeeded.
    configuration->lto = static_cast<uint16_t>(getDriverU32(out));
    configuration->miu = static_cast<uint16_t>(getDriverU32(out + 4));
    configuration->im = static_cast<uint8_t>(getDriverU32(out + 8));
    configuration->am = static_cast<uint8_t>(getDriverU32(out + 12));
    configuration->ap = static_cast<uint8_t>(getDriverU32(out + 16));
    return W_SUCCESS;
}

W_ERROR WP2PSetConfiguration(const WP2PConfiguration* configuration)
{
    if (configuration == nullptr)
        return W_ERROR_BAD_PARAMETER;
    // The words go out in the order WP2PGetConfiguration reads them: lto, miu, im, am, ap. The two
    // layouts have to change together.
    uint8_t in[4 * kConfigurationWords];
    putDriverU32(in, configuration->lto);
    putDriverU32(in + 4, configuration->miu);
    putDriverU32(in + 8, configuration->im);
    putDriverU32(in + 12, configuration->am);
    putDriverU32(in + 16, configuration->ap);
    return driverCall(kDriverP2PSetConfiguration, in, sizeof in, nullptr, 0);
}

// Opens the socket on the device first and then wraps the device's number in a local object, whose
// handle the caller gets. On every failure after the null check the caller's handle is
// W_NULL_HANDLE.
W_ERROR WP2PCreateSocket(uint8_t type, const char16_t* serviceUri, uint8_t sap, WHandle* socket)
{
    if (socket == nullptr)
        return W_ERROR_BAD_PARAMETER;
    *socket = W_NULL_HANDLE;
    uint32_t length = uriLength(serviceUri);
    if ((type != W_P2P_TYPE_CLIENT && type != W_P2P_TYPE_SERVER) || length > kMaxServiceUri)
        return W_ERROR_BAD_PARAMETER;
    // Sized for the longest name, at two bytes a unit after three words. The length check above is
    // what keeps the copy inside it.
    uint8_t in[12 + 2 * kMaxServiceUri];
    putDriverU32(in, type);
    putDriverU32(in + 4, sap);
    putDriverU32(in + 8, length);
    // Each unit goes low byte first, so 0x0041 becomes 41 00. No terminator is sent, as the third
    // word carries the count.
    for (uint32_t i = 0; i < length; ++i) {
        in[12 + 2 * i] = static_cast<uint8_t>(serviceUri[i]);
        in[13 + 2 * i] = static_cast<uint8_t>(serviceUri[i] >> 8);
    }
    uint8_t out[4] = {};
    // Only the used part is sent: a name of 4 units makes a request of 20 bytes.
    W_ERROR result = driverCall(kDriverP2PCreateSocket, in, 12 + 2 * length, out, sizeof out);
    if (result != W_SUCCESS)
        return result;
    Object prototype;
    prototype.kind = ObjectKind::kP2PSocket;
    prototype.remote = getDriverU32(out);
    WHandle handle = newObject(prototype);
    if (handle == W_NULL_HANDLE) {
        // Without a local handle nobody could close the device's socket later, so it is closed
        // now. The answer's four bytes already hold its number and serve as the request.
        driverCall(kDriverP2PCloseSocket, out, sizeof out, nullptr, 0);
        return W_ERROR_OUT_OF_RESOURCE;
    }
    *socket = handle;
    return W_SUCCESS;
}

// Translates the handle to the device's number and asks for one value. The caller's variable is
// written on success only and keeps its old content otherwise.
W_ERROR WP2PGetSocketParameter(WHandle socket, uint32_t parameter, uint32_t* value)
{
    if (value == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint32_t remote;
    if (!remoteOf(socket, ObjectKind::kP2PSocket, &remote))
        return W_ERROR_BAD_HANDLE;
    uint8_t in[8];
    putDriverU32(in, remote);
    putDriverU32(in + 4, parameter);
    uint8_t out[4] = {};
    W_ERROR result = driverCall(kDriverP2PGetSocketParameter, in, sizeof in, out, sizeof out);
    if (result == W_SUCCESS)
        *value = getDriverU32(out);
    return result;
}

W_ERROR WP2PSetSocketParameter(WHandle socket, uint32_t parameter, uint32_t value)
{
    uint32_t remote;
    if (!remoteOf(socket, ObjectKind::kP2PSocket, &remote))
        return W_ERROR_BAD_HANDLE;
    uint8_t in[12];
    putDriverU32(in, remote);
    putDriverU32(in + 4, parameter);
    putDriverU32(in + 8, value);
    return driverCall(kDriverP2PSetSocketParameter, in, sizeof in, nullptr, 0);
}

// Returns the handle of the pending establishment, or W_NULL_HANDLE when a callback is missing, no
// object could be made or the device refused. The return value is the only sign of these failures;
// neither callback is called here for them.
WHandle WP2PEstablishLink(WP2PLinkEstablishedCallback established, void* establishedParameter,
                          WCompletionCallback released, void* releasedParameter)
{
    if (established == nullptr || released == nullptr)
        return W_NULL_HANDLE;
    Object prototype;
    prototype.kind = ObjectKind::kP2PEstablishment;
    prototype.cardCallback = established;
    prototype.parameter = establishedParameter;
    prototype.releaseCallback = released;
    prototype.releaseParameter = releasedParameter;
    // The object comes before the request because its handle is what the request carries, and both
    // callbacks must already be stored when the device starts to act on it.
    WHandle handle = newObject(prototype);
    if (handle == W_NULL_HANDLE)
        return W_NULL_HANDLE;
    uint8_t in[4];
    putDriverU32(in, handle);
    W_ERROR result = driverCall(kDriverP2PEstablishLink, in, sizeof in, nullptr, 0);
    if (result != W_SUCCESS) {
        trace(kTraceError, "The controller refused the link establishment: %u", result);
        // A refused establishment would otherwise leave an object holding callbacks that nobody
        // has a handle for.
        WBasicCloseHandle(handle);
        return W_NULL_HANDLE;
    }
    return handle;
}

// Takes the handle of a link, not that of the establishment: remoteOf is asked for kP2PLink, and
// anything it rejects gives W_ERROR_BAD_HANDLE.
W_ERROR WP2PGetLinkProperties(WHandle link, WP2PLinkProperties* properties)
{
    if (properties == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint32_t remote;
    if (!remoteOf(link, ObjectKind::kP2PLink, &remote))
        return W_ERROR_BAD_HANDLE;
    uint8_t in[4];
    putDriverU32(in, remote);
    uint8_t out[4 * kLinkPropertyWords] = {};
    W_ERROR result = driverCall(kDriverP2PGetLinkProperties, in, sizeof in, out, sizeof out);
    if (result != W_SUCCESS)
        return result;
    properties->llcpVersion = static_cast<uint8_t>(getDriverU32(out));
    properties->agreedVersion = static_cast<uint8_t>(getDriverU32(out + 4));
    properties->remoteWks = static_cast<uint16_t>(getDriverU32(out + 8));
    properties->remoteMiu = static_cast<uint16_t>(getDriverU32(out + 12));
    properties->remoteLto = static_cast<uint16_t>(getDriverU32(out + 16));
    properties->baudRate = getDriverU32(out + 20);
    // Any nonzero word counts as true.
    properties->initiator = getDriverU32(out + 24) != 0;
    return W_SUCCESS;
}

void WP2PConnect(WHandle socket, WHandle link, WCompletionCallback callback, void* parameter)
{
    // The operation is made before the handles are checked, so a bad handle is reported through
    // the callback like any other result, not lost in a function that returns nothing.
    WHandle id = operationFor(callback, nullptr, parameter, nullptr, 0, nullptr);
    if (id == W_NULL_HANDLE)
        return;
    uint32_t remoteSocket, remoteLink;
    if (!remoteOf(socket, ObjectKind::kP2PSocket, &remoteSocket) ||
        !remoteOf(link, ObjectKind::kP2PLink, &remoteLink)) {
        completeOperation(id, W_ERROR_BAD_HANDLE, nullptr, 0);
        return;
    }
    // The first word is not filled in here; the operation's id is passed to startOperation beside
    // the request. The socket and link numbers have to start at offset 4.
    uint8_t in[12];
    putDriverU32(in + 4, remoteSocket);
    putDriverU32(in + 8, remoteLink);
    startOperation(id, kDriverP2PConnect, in, sizeof in);
}

void WP2PShutdown(WHandle socket, WCompletionCallback callback, void* parameter)
{
    WHandle id = operationFor(callback, nullptr, parameter, nullptr, 0, nullptr);
    if (id == W_NULL_HANDLE)
        return;
    uint32_t remote;
    // Once the operation exists, each way out must either complete it or start it, or the callback
    // would wait for ever.
    if (!remoteOf(socket, ObjectKind::kP2PSocket, &remote)) {
        completeOperation(id, W_ERROR_BAD_HANDLE, nullptr, 0);
        return;
    }
    uint8_t in[8];
    putDriverU32(in + 4, remote);
    startOperation(id, kDriverP2PShutdown, in, sizeof in);
}

void WP2PRead(WHandle socket, WDataCompletionCallback callback, void* parameter, uint8_t* buffer, uint32_t length,
              WHandle* operation)
{
    // With no buffer the operation gets a capacity of 0, and the length check below then turns the
    // call down through its callback.
    if (buffer == nullptr)
        length = 0;
    WHandle id = operationFor(nullptr, callback, parameter, buffer, length, operation);
    if (id == W_NULL_HANDLE)
        return;
    uint32_t remote;
    if (!remoteOf(socket, ObjectKind::kP2PSocket, &remote)) {
        completeOperation(id, W_ERROR_BAD_HANDLE, nullptr, 0);
        return;
    }
    // Checked after the handle, so a call with both a bad socket and no buffer reports
    // W_ERROR_BAD_HANDLE.
    if (length == 0) {
        completeOperation(id, W_ERROR_BAD_PARAMETER, nullptr, 0);
        return;
    }
    uint8_t in[kTransferRequestHeader];
    putDriverU32(in + 4, remote);
    // A larger buffer is allowed, but one read asks for at most kMaxP2PUnit bytes.
    putDriverU32(in + 8, length < kMaxP2PUnit ? length : kMaxP2PUnit);
    startOperation(id, kDriverP2PRead, in, sizeof in);
}

void WP2PWrite(WHandle socket, WCompletionCallback callback, void* parameter, const uint8_t* buffer, uint32_t length,
               WHandle* operation)
{
    WHandle id = operationFor(callback, nullptr, parameter, nullptr, 0, operation);
    if (id == W_NULL_HANDLE)
        return;
    uint32_t remote;
    if (!remoteOf(socket, ObjectKind::kP2PSocket, &remote)) {
        completeOperation(id, W_ERROR_BAD_HANDLE, nullptr, 0);
        return;
    }
    if (buffer == nullptr || length == 0) {
        completeOperation(id, W_ERROR_BAD_PARAMETER, nullptr, 0);
        return;
    }
    // Unlike a read, an oversized write is refused whole, not shortened, so no data is dropped
    // unnoticed. The check also bounds the copy into the request array below.
    if (length > kMaxP2PUnit) {
        completeOperation(id, W_ERROR_BUFFER_TOO_LARGE, nullptr, 0);
        return;
    }
    uint8_t in[8 + kMaxP2PUnit];
    putDriverU32(in + 4, remote);
    std::memcpy(in + 8, buffer, length);
    // The data has no length word; its length is that of the request less 8, so 100 bytes of data
    // make a request of 108.
    startOperation(id, kDriverP2PWrite, in, 8 + length);
}
