// The secure-element calls: each is one driver request on the calling
// thread, except that WSESetPolicy and WBasicCloseHandleSafe hand their
// result to the event loop as an operation's completion, and the
// transaction monitors are monitors of the basic calls whose events go to
// the one registered callback of their kind.
#include "Stack.h"

#include "opennfc/DriverProtocol.h"
#include "opennfc/SecureElement.h"

#include <cstring>
#include <pthread.h>

using namespace opennfc;

namespace {

// At most one monitor of each kind is open; its callback and parameter stay
// here while it is (written before the registration, read on the event loop).
struct TransactionMonitor {
    // Guards all the other members. They are read or written only while a MonitorLock on this
    // monitor exists.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    WHandle handle = W_NULL_HANDLE;
    // At most one of the two callbacks is set, depending on the kind of monitor; the other stays
    // null.
    WSETransactionCallback seCallback = nullptr;
    WUICCTransactionCallback uiccCallback = nullptr;
    void* parameter = nullptr;
};

TransactionMonitor g_seMonitor;
TransactionMonitor g_uiccMonitor;

// Holds the mutex for the length of a scope, so early returns release it too. Copying is ruled out
// because a second copy would unlock the mutex again.
struct MonitorLock {
    explicit MonitorLock(TransactionMonitor* monitor) : m(monitor) { pthread_mutex_lock(&m->mutex); }
    ~MonitorLock() { pthread_mutex_unlock(&m->mutex); }
    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;
    TransactionMonitor* m;
};

// The event's own parameter is ignored, as the monitor is registered with a null one; the caller's
// parameter comes from g_seMonitor. The second argument given to the callback is fixed at 0.
void seTransactionEvent(void* /*parameter*/, uint32_t protocols)
{
    WSETransactionCallback callback;
    void* parameter;
    {
        // Callback and parameter are copied together under the lock, so they belong to the same
        // registration. The lock ends before the call: the mutex is not recursive, and a callback
        // that registers or closes a monitor would otherwise block on it.
        MonitorLock lock(&g_seMonitor);
        callback = g_seMonitor.seCallback;
        parameter = g_seMonitor.parameter;
    }
    if (callback != nullptr)
        callback(parameter, 0, protocols);
}

void uiccTransactionEvent(void* /*parameter*/, uint32_t /*code*/)
{
    WUICCTransactionCallback callback;
    void* parameter;
    {
        MonitorLock lock(&g_uiccMonitor);
        callback = g_uiccMonitor.uiccCallback;
        parameter = g_uiccMonitor.parameter;
    }
    // Null when the monitor was closed between the event and this point; the event is then
    // dropped.
    if (callback != nullptr)
        callback(parameter);
}

void forgetMonitor(TransactionMonitor* monitor, WHandle handle)
{
    MonitorLock lock(monitor);
    // The comparison lets this be called with the handle of any closed monitor. Only the one that
    // owns the slot clears it, so closing something else cannot silence a live registration.
    if (monitor->handle == handle) {
        monitor->handle = W_NULL_HANDLE;
        monitor->seCallback = nullptr;
        monitor->uiccCallback = nullptr;
        monitor->parameter = nullptr;
    }
}

// Claims the one slot of a kind and then registers with the basic monitors. A second call while
// the slot is taken gets W_ERROR_EXCLUSIVE_REJECTED and leaves the first registration as it was.
W_ERROR registerTransactionMonitor(TransactionMonitor* monitor, ObjectKind kind, WEventCallback event,
                                   WSETransactionCallback seCallback, WUICCTransactionCallback uiccCallback,
                                   void* parameter, WHandle* handle)
{
    if (handle == nullptr)
        return W_ERROR_BAD_PARAMETER;
    *handle = W_NULL_HANDLE;
    if (seCallback == nullptr && uiccCallback == nullptr)
        return W_ERROR_BAD_PARAMETER;
    // Held until the return, so an event or a close on another thread waits until the handle is
    // stored. It follows that registerMonitor must not get back to forgetMonitor for this monitor
    // on the same thread, which would deadlock.
    MonitorLock lock(monitor);
    if (monitor->handle != W_NULL_HANDLE)
        return W_ERROR_EXCLUSIVE_REJECTED;
    monitor->seCallback = seCallback;
    monitor->uiccCallback = uiccCallback;
    monitor->parameter = parameter;
    W_ERROR result = registerMonitor(kind, event, nullptr, handle);
    if (result != W_SUCCESS) {
        // Undone so that a failed attempt leaves the slot empty and keeps no pointer to the
        // caller's parameter.
        monitor->seCallback = nullptr;
        monitor->uiccCallback = nullptr;
        monitor->parameter = nullptr;
        return result;
    }
    monitor->handle = *handle;
    return W_SUCCESS;
}

// A driver answer that starts with a u32 length (at most `maximum`): the
// bytes after it go to `buffer`, W_ERROR_BUFFER_TOO_SHORT (with the
// length) when more than `capacity`.
W_ERROR readLengthPrefixed(int32_t request, const uint8_t* in, uint32_t inLength, uint32_t maximum, uint8_t* buffer,
                           uint32_t capacity, uint32_t* length)
{
    // Room for what the caller can take: a longer answer is cut, and its
    // length word tells.
    uint32_t room = capacity < maximum ? capacity : maximum;
    auto* answer = static_cast<uint8_t*>(stackAlloc(4 + room));
    if (answer == nullptr)
        return W_ERROR_OUT_OF_RESOURCE;
    W_ERROR result = driverCall(request, in, inLength, answer, 4 + room);
    uint32_t size = getDriverU32(answer);
    // A length above the maximum cannot be a valid answer. It is told apart from a length the
    // caller merely has no room for, which is checked further down.
    if (result == W_SUCCESS && size > maximum)
        result = W_ERROR_DRIVER;
    // A response longer than the caller's buffer: the device tells its length.
    if (result == W_ERROR_BUFFER_TOO_SHORT)
        *length = size;
    if (result == W_SUCCESS) {
        // With a capacity of 10, a maximum of 64 and a length word of 20, the answer block has 14
        // bytes and the caller gets W_ERROR_BUFFER_TOO_SHORT with the length 20. When this test
        // passes, the size is within both limits and so within the block, and the copy cannot read
        // past it.
        if (size > capacity) {
            result = W_ERROR_BUFFER_TOO_SHORT;
        } else if (size > 0) {
            std::memcpy(buffer, answer + 4, size);
        }
        *length = size;
    }
    stackFree(answer);
    return result;
}

// The operation's completion on the event loop with a result known now.
void completeLater(WCompletionCallback callback, void* parameter, W_ERROR result)
{
    // No handle is handed out, so the caller has nothing to cancel the completion with.
    WHandle id = newOperation(callback, nullptr, parameter, nullptr, 0, nullptr);
    if (id == W_NULL_HANDLE) {
        failWithoutOperation(callback, nullptr, parameter);
        return;
    }
    completeOperation(id, result, nullptr, 0);
}

} // namespace

namespace opennfc {

// Called with a closed handle of unknown kind, so both monitors are asked; at most the matching
// one changes. The two locks are taken one after the other, never together.
void transactionMonitorClosed(WHandle handle)
{
    forgetMonitor(&g_seMonitor, handle);
    forgetMonitor(&g_uiccMonitor, handle);
}

// Sends the handle as it is, with no local object looked up: connection and channel handles are
// the device's own numbers.
W_ERROR closeSecureElementHandle(WHandle handle)
{
    uint8_t in[4];
    putDriverU32(in, handle);
    return driverCall(kDriverSeClose, in, sizeof in, nullptr, 0);
}

} // namespace opennfc

W_ERROR WSEGetInfo(uint32_t slot, WSEInfo* info)
{
    if (info == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint8_t in[4];
    putDriverU32(in, slot);
    uint8_t answer[24 + kMaxSeDescription] = {};
    W_ERROR result = driverCall(kDriverSeGetInfo, in, sizeof in, answer, sizeof answer);
    if (result != W_SUCCESS)
        return result;
    *info = WSEInfo{};
    info->slotIdentifier = slot;
    info->present = getDriverU32(answer) != 0;
    info->supportedProtocols = getDriverU32(answer + 4);
    info->capabilities = getDriverU32(answer + 8);
    info->volatilePolicy = getDriverU32(answer + 12);
    info->persistentPolicy = getDriverU32(answer + 16);
    uint32_t length = getDriverU32(answer + 20);
    // Cut to the size of the caller's field before the copy loop. A longer description is
    // shortened without an error.
    if (length > W_SE_DESCRIPTION_LENGTH)
        length = W_SE_DESCRIPTION_LENGTH;
    for (uint32_t i = 0; i < length; ++i)
        info->description[i] = answer[24 + i];
    return W_SUCCESS;
}

void WSESetPolicy(uint32_t slot, uint32_t storage, uint32_t protocols, WCompletionCallback callback, void* parameter)
{
    uint8_t in[12];
    putDriverU32(in, slot);
    putDriverU32(in + 4, storage);
    putDriverU32(in + 8, protocols);
    // The driver call is an argument, so it has finished before an operation is created. If none
    // can be made, the callback reports that failure although the policy may already have changed.
    completeLater(callback, parameter, driverCall(kDriverSeSetPolicy, in, sizeof in, nullptr, 0));
}

W_ERROR WSEOpenConnectionSync(uint32_t slot, bool force, WHandle* connection)
{
    if (connection == nullptr)
        return W_ERROR_BAD_PARAMETER;
    *connection = W_NULL_HANDLE;
    uint8_t in[8];
    putDriverU32(in, slot);
    putDriverU32(in + 4, force ? 1 : 0);
    uint8_t out[4] = {};
    W_ERROR result = driverCall(kDriverSeOpenConnection, in, sizeof in, out, sizeof out);
    // The device's number becomes the caller's handle directly, unlike a P2P socket, which is
    // wrapped in a local object.
    if (result == W_SUCCESS)
        *connection = getDriverU32(out);
    return result;
}

// The slot is ignored, so a second monitor is refused even when it names another slot.
W_ERROR WSEMonitorEndOfTransaction(uint32_t /*slot*/, WSETransactionCallback callback, void* parameter,
                                   WHandle* monitor)
{
    if (callback == nullptr)
        return W_ERROR_BAD_PARAMETER;
    return registerTransactionMonitor(&g_seMonitor, ObjectKind::kSeMonitor, seTransactionEvent, callback, nullptr,
                                      parameter, monitor);
}

// Returns the number of bytes written. 0 covers a missing buffer, a failed request, a buffer that
// is too short and an empty list alike.
uint32_t WSEGetTransactionAID(uint32_t slot, uint8_t* buffer, uint32_t bufferLength)
{
    if (buffer == nullptr)
        return 0;
    uint8_t in[4];
    putDriverU32(in, slot);
    uint32_t length = 0;
    W_ERROR result = readLengthPrefixed(kDriverSeTransactionAids, in, sizeof in, kMaxSeTransactionAids, buffer,
                                        bufferLength, &length);
    return result == W_SUCCESS ? length : 0;
}

W_ERROR W7816GetATRSize(WHandle connection, uint32_t* size)
{
    if (size == nullptr)
        return W_ERROR_BAD_PARAMETER;
    // The bytes are fetched and thrown away, as the size comes from the same request as the ATR
    // itself. With scratch as long as the maximum, every length that passes the driver check fits.
    uint8_t scratch[kMaxSeAtr];
    uint8_t in[4];
    putDriverU32(in, connection);
    return readLengthPrefixed(kDriverSeGetAtr, in, sizeof in, kMaxSeAtr, scratch, sizeof scratch, size);
}

// A null buffer with length 0 asks for the size: a non-empty ATR gives W_ERROR_BUFFER_TOO_SHORT
// and its length.
W_ERROR W7816GetATR(WHandle connection, uint8_t* buffer, uint32_t bufferLength, uint32_t* length)
{
    if (length == nullptr || (buffer == nullptr && bufferLength > 0))
        return W_ERROR_BAD_PARAMETER;
    uint8_t in[4];
    putDriverU32(in, connection);
    return readLengthPrefixed(kDriverSeGetAtr, in, sizeof in, kMaxSeAtr, buffer, bufferLength, length);
}

W_ERROR W7816OpenLogicalChannelSync(WHandle connection, const uint8_t* aid, uint32_t aidLength, WHandle* channel)
{
    if (channel == nullptr)
        return W_ERROR_BAD_PARAMETER;
    *channel = W_NULL_HANDLE;
    constexpr uint32_t kMaxAid = 16;
    if (aid == nullptr || aidLength == 0 || aidLength > kMaxAid)
        return W_ERROR_BAD_PARAMETER;
    uint8_t in[4 + kMaxAid];
    putDriverU32(in, connection);
    std::memcpy(in + 4, aid, aidLength);
    uint8_t out[4] = {};
    // The AID has no length word and is measured by the request's size: 7 bytes of AID make a
    // request of 11. An empty AID is refused above.
    W_ERROR result = driverCall(kDriverSeOpenChannel, in, 4 + aidLength, out, sizeof out);
    if (result == W_SUCCESS)
        *channel = getDriverU32(out);
    return result;
}

W_ERROR W7816CloseLogicalChannelSync(WHandle channel)
{
    // Handles of other kinds stop here and never reach the device as if they were channel numbers.
    if (!isSecureElementHandle(channel))
        return W_ERROR_BAD_HANDLE;
    return closeSecureElementHandle(channel);
}

W_ERROR W7816ExchangeAPDUSync(WHandle connectionOrChannel, const uint8_t* command, uint32_t commandLength,
                              uint8_t* response, uint32_t responseBufferLength, uint32_t* received)
{
    if (received == nullptr)
        return W_ERROR_BAD_PARAMETER;
    *received = 0;
    if (command == nullptr || commandLength == 0 || commandLength > kMaxSeApduCommand ||
        (response == nullptr && responseBufferLength > 0))
        return W_ERROR_BAD_PARAMETER;
    // Capped before it goes into the request, so the device is told the same capacity that
    // readLengthPrefixed makes room for.
    if (responseBufferLength > kMaxSeApduResponse)
        responseBufferLength = kMaxSeApduResponse;
    auto* in = static_cast<uint8_t*>(stackAlloc(8 + commandLength));
    if (in == nullptr)
        return W_ERROR_OUT_OF_RESOURCE;
    putDriverU32(in, connectionOrChannel);
    putDriverU32(in + 4, responseBufferLength);
    std::memcpy(in + 8, command, commandLength);
    W_ERROR result = readLengthPrefixed(kDriverSeExchangeApdu, in, 8 + commandLength, kMaxSeApduResponse, response,
                                        responseBufferLength, received);
    // A command can carry a PIN or other secret data, so the copy is cleared while the block is
    // still ours. This has to stay before stackFree and run on failures too, which is why the
    // result is kept and returned last.
    std::memset(in, 0, 8 + commandLength);
    stackFree(in);
    return result;
}

// Only the handle is sent, no command. The length is written on W_SUCCESS and
// W_ERROR_BUFFER_TOO_SHORT; after other errors it keeps what the caller had in it.
W_ERROR W7816GetResponseAPDUData(WHandle connectionOrChannel, uint8_t* buffer, uint32_t bufferLength, uint32_t* length)
{
    if (length == nullptr || (buffer == nullptr && bufferLength > 0))
        return W_ERROR_BAD_PARAMETER;
    uint8_t in[4];
    putDriverU32(in, connectionOrChannel);
    return readLengthPrefixed(kDriverSeGetResponse, in, sizeof in, kMaxSeApduResponse, buffer, bufferLength, length);
}

W_ERROR WUICCGetSlotInfoSync(uint32_t* swpLinkStatus)
{
    if (swpLinkStatus == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint8_t out[4] = {};
    W_ERROR result = driverCall(kDriverUiccSlotInfo, nullptr, 0, out, sizeof out);
    if (result == W_SUCCESS)
        *swpLinkStatus = getDriverU32(out);
    return result;
}

W_ERROR WUICCMonitorTransactionEvent(WUICCTransactionCallback callback, void* parameter, WHandle* monitor)
{
    if (callback == nullptr)
        return W_ERROR_BAD_PARAMETER;
    return registerTransactionMonitor(&g_uiccMonitor, ObjectKind::kUiccMonitor, uiccTransactionEvent, nullptr, callback,
                                      parameter, monitor);
}

// The request has no body, as no slot is chosen. A result of 0 has the same several meanings as in
// WSEGetTransactionAID.
uint32_t WUICCGetTransactionEventAID(uint8_t* buffer, uint32_t bufferLength)
{
    if (buffer == nullptr)
        return 0;
    uint32_t length = 0;
    W_ERROR result =
        readLengthPrefixed(kDriverUiccTransactionAid, nullptr, 0, kMaxSeTransactionAids, buffer, bufferLength, &length);
    return result == W_SUCCESS ? length : 0;
}

// No length is passed, so the policy must point to at least kUiccPolicyBytes readable bytes.
W_ERROR WUICCSetAccessPolicySync(uint32_t storage, const uint8_t* policy)
{
    if (policy == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint8_t in[4 + kUiccPolicyBytes];
    putDriverU32(in, storage);
    std::memcpy(in + 4, policy, kUiccPolicyBytes);
    return driverCall(kDriverUiccSetAccessPolicy, in, sizeof in, nullptr, 0);
}

// The driver writes straight into the caller's buffer, which needs kUiccPolicyBytes bytes; there
// is no length word in this answer.
W_ERROR WUICCGetAccessPolicy(uint32_t storage, uint8_t* policy)
{
    if (policy == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint8_t in[4];
    putDriverU32(in, storage);
    return driverCall(kDriverUiccGetAccessPolicy, in, sizeof in, policy, kUiccPolicyBytes);
}

void WBasicCloseHandleSafe(WHandle handle, WCompletionCallback callback, void* parameter)
{
    // The close itself happens now, on the calling thread; only the report is deferred. Without a
    // callback the result is dropped and no operation is made.
    W_ERROR result = WBasicCloseHandle(handle);
    if (callback != nullptr)
        completeLater(callback, parameter, result);
}
