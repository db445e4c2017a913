// The NDEF contents of tags and virtual tags, virtual-tag emulation and the
// Ultralight C access rights: each call is driver requests on the calling
// thread; WNDEFReadMessage hands its result to the event loop as an
// operation's completion, and an emulation's events arrive as the events of
// an object of the basic calls.
#include "NdefFormat.h"

#include "opennfc/DriverProtocol.h"
#include "opennfc/Ndef.h"
#include "opennfc/NdefDriverProtocol.h"

#include <cstring>

using namespace opennfc;

namespace {

// Four u32 values go before the message in a write request: target kind, target number, action
// mask and message length.
constexpr uint32_t kWriteHeader = 16;

// The target of an NDEF request: a card connection or a virtual tag.
bool targetOf(WHandle connection, uint32_t* kind, uint32_t* target)
{
    // The handle value decides the kind of target. An NDEF handle must be a virtual tag, so a
    // message or record handle fails here rather than being tried as a card.
    if (isNdefHandle(connection)) {
        NdefTableLock lock;
        NdefItem* tag = findNdefItem(connection, NdefItemKind::kVirtualTag);
        if (tag == nullptr)
            return false;
        *kind = kNdefTargetVirtualTag;
        *target = tag->remote;
        return true;
    }
    *kind = kNdefTargetCard;
    return cardOf(connection, target);
}

struct ReadFilter {
    uint8_t tnf;
    // Null takes any type of the given TNF. The string stays the caller's and is used only during
    // the read.
    const char16_t* type;
};

// Whether a message has a record the filter takes: a scratch record handle
// answers through WNDEFCompareRecordType.
bool messageMatches(const uint8_t* bytes, uint32_t length, const ReadFilter& filter)
{
    uint32_t count = 0;
    uint32_t last = 0;
    // Checked before the filter is looked at, so even a read for any type drops messages that are
    // not well formed.
    if (!checkMessage(bytes, length, &count, &last))
        return false;
    if (filter.tnf == W_NDEF_TNF_ANY_TYPE)
        return true;
    for (uint32_t at = 0; at < length;) {
        RecordView view;
        parseRecord(bytes + at, length - at, &view);
        // Advanced before the tests below, as continue would otherwise stay on the same record
        // forever.
        at += view.size;
        if (view.tnf() != filter.tnf)
            continue;
        if (filter.type == nullptr)
            return true;
        // The scratch record has only the TNF and type, since the comparison looks at nothing else
        // and copying the payload would be wasted.
        uint32_t size = recordSize(view.typeLength, 0, 0);
        auto* scratch = static_cast<uint8_t*>(stackAlloc(size));
        if (scratch == nullptr)
            return false;
        writeRecord(scratch, kNdefMb | kNdefMe, view.tnf(), view.type, view.typeLength, nullptr, 0, nullptr, 0);
        WHandle record;
        {
            // The lock is released before the comparison, because WNDEFCompareRecordType and
            // closeNdefHandle take it themselves. If the item cannot be added, addNdefItem has
            // freed the scratch bytes.
            NdefTableLock lock;
            record = addNdefItem(NdefItemKind::kRecord, scratch, size);
        }
        bool same = record != W_NULL_HANDLE && WNDEFCompareRecordType(record, filter.tnf, filter.type);
        if (record != W_NULL_HANDLE)
            closeNdefHandle(record);
        if (same)
            return true;
    }
    return false;
}

// Fetches all messages of the target in one driver call, keeps those that match and returns the
// first as a message item. The others travel in its rest, where WNDEFGetNextMessage finds them.
// The handle is null on every failure.
W_ERROR readMessage(WHandle connection, uint8_t tnf, const char16_t* type, WHandle* message)
{
    *message = W_NULL_HANDLE;
    uint32_t kind = 0;
    uint32_t target = 0;
    if (!targetOf(connection, &kind, &target))
        return W_ERROR_BAD_HANDLE;
    if (tnf > W_NDEF_TNF_UNCHANGED && tnf != W_NDEF_TNF_ANY_TYPE)
        return W_ERROR_BAD_PARAMETER;
    auto* answer = static_cast<uint8_t*>(stackAlloc(kMaxNdefTransfer));
    if (answer == nullptr)
        return W_ERROR_OUT_OF_RESOURCE;
    uint8_t in[8];
    putDriverU32(in, kind);
    putDriverU32(in + 4, target);
    W_ERROR result = driverCall(kDriverNdefRead, in, sizeof in, answer, kMaxNdefTransfer);
    if (result != W_SUCCESS) {
        freeBytes(answer);
        return result;
    }
    // The messages that match, in the tag's order, each as u32 length and
    // bytes, packed at the front of the answer.
    uint32_t count = getDriverU32(answer);
    // Skips the message count that opens the answer.
    uint32_t at = 4;
    uint32_t kept = 0;
    uint32_t matching = 0;
    ReadFilter filter{tnf, type};
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 4 > kMaxNdefTransfer)
            break;
        uint32_t length = getDriverU32(answer + at);
        // The test above ensures that at + 4 fits, so the subtraction cannot wrap. A length that
        // runs past the buffer ends the walk, and the messages before it still count.
        if (length > kMaxNdefTransfer - at - 4)
            break;
        if (length > 0 && messageMatches(answer + at + 4, length, filter)) {
            // Source and destination may overlap, hence memmove. kept stays behind at, so unread
            // messages are not overwritten. With lengths 10, 6 and 8 where the second does not
            // match, the third moves from offset 28 to 14 and kept ends at 26.
            std::memmove(answer + kept, answer + at, 4 + length);
            kept += 4 + length;
            ++matching;
        }
        at += 4 + length;
    }
    if (matching == 0) {
        freeBytes(answer);
        return W_ERROR_ITEM_NOT_FOUND;
    }
    uint32_t firstLength = getDriverU32(answer);
    uint8_t* bytes = copyBytes(answer + 4, firstLength);
    // In that example firstLength is 10 and 12 bytes remain: the length and 8 bytes of the third
    // message.
    uint32_t restLength = kept - 4 - firstLength;
    uint8_t* rest = copyBytes(answer + 4 + firstLength, restLength);
    freeBytes(answer);
    // Empty messages were skipped above, so null bytes can only mean no memory, while a null rest
    // is normal when just one message matched.
    if (bytes == nullptr || (restLength > 0 && rest == nullptr)) {
        freeBytes(bytes);
        freeBytes(rest);
        return W_ERROR_OUT_OF_RESOURCE;
    }
    NdefTableLock lock;
    *message = addNdefItem(NdefItemKind::kMessage, bytes, firstLength, rest, restLength);
    return *message != W_NULL_HANDLE ? W_SUCCESS : W_ERROR_OUT_OF_RESOURCE;
}

// What an asynchronous read hands to its completion.
struct PendingRead {
    WNDEFReadMessageCompleted callback;
    void* parameter;
    // Owned by this structure until readCompleted passes it to the callback or closes it.
    WHandle message;
};

void readCompleted(void* parameter, W_ERROR result)
{
    auto* pending = static_cast<PendingRead*>(parameter);
    // Copied so that the allocation is freed before the callback runs, whatever the callback does.
    PendingRead copy = *pending;
    freeBytes(pending);
    // The read may have produced a message although the operation ended in an error. The callback
    // then gets a null handle with the error and has nothing to close.
    if (result != W_SUCCESS && copy.message != W_NULL_HANDLE) {
        closeNdefHandle(copy.message);
        copy.message = W_NULL_HANDLE;
    }
    copy.callback(copy.parameter, copy.message, result);
}

} // namespace

W_ERROR WNDEFReadMessageSync(WHandle connection, uint8_t tnf, const char16_t* type, WHandle* message)
{
    if (message == nullptr)
        return W_ERROR_BAD_PARAMETER;
    return readMessage(connection, tnf, type, message);
}

// The read itself runs on the calling thread before this returns; only the callback is put off to
// the operation's completion. A failed read takes the same path and brings its error to the
// callback.
void WNDEFReadMessage(WHandle connection, WNDEFReadMessageCompleted callback, void* parameter, uint8_t tnf,
                      const char16_t* type, WHandle* operation)
{
    if (operation != nullptr)
        *operation = W_NULL_HANDLE;
    // Without a callback nobody could receive the message handle, so nothing is read.
    if (callback == nullptr)
        return;
    WHandle message = W_NULL_HANDLE;
    W_ERROR result = readMessage(connection, tnf, type, &message);
    auto* pending = static_cast<PendingRead*>(stackAlloc(sizeof(PendingRead)));
    if (pending == nullptr) {
        if (message != W_NULL_HANDLE)
            closeNdefHandle(message);
        // With no operation to carry the result, the callback runs directly, before this call
        // returns.
        callback(parameter, W_NULL_HANDLE, W_ERROR_OUT_OF_RESOURCE);
        return;
    }
    *pending = PendingRead{callback, parameter, message};
    // From here readCompleted frees pending, unless no operation was made, in which case it is
    // freed below.
    WHandle id = newOperation(readCompleted, nullptr, pending, nullptr, 0, operation);
    if (id == W_NULL_HANDLE) {
        freeBytes(pending);
        if (message != W_NULL_HANDLE)
            closeNdefHandle(message);
        callback(parameter, W_NULL_HANDLE, W_ERROR_OUT_OF_RESOURCE);
        return;
    }
    // A lost device has completed the operation already: its completion
    // then closes the message.
    completeOperation(id, result, nullptr, 0);
}

W_ERROR WNDEFWriteMessageSync(WHandle connection, WHandle message, uint32_t actionMask)
{
    uint32_t kind = 0;
    uint32_t target = 0;
    if (!targetOf(connection, &kind, &target))
        return W_ERROR_BAD_HANDLE;
    uint8_t* in = nullptr;
    uint32_t length = 0;
    {
        NdefTableLock lock;
        const NdefItem* item = nullptr;
        // A null message handle is allowed and sends a request with length 0, while a handle that
        // is not a message is an error.
        if (message != W_NULL_HANDLE) {
            item = findNdefItem(message, NdefItemKind::kMessage);
            if (item == nullptr)
                return W_ERROR_BAD_HANDLE;
            length = item->length;
        }
        // Subtracting the header from the constant keeps the test free of overflow, and the header
        // and message together stay within kMaxNdefTransfer.
        if (length > kMaxNdefTransfer - kWriteHeader)
            return W_ERROR_TAG_FULL;
        in = static_cast<uint8_t*>(stackAlloc(kWriteHeader + length));
        if (in == nullptr)
            return W_ERROR_OUT_OF_RESOURCE;
        // The bytes are copied under the lock because another thread may change or close the
        // message once it is released. The driver call then runs without the lock.
        if (length > 0)
            std::memcpy(in + kWriteHeader, item->bytes, length);
    }
    putDriverU32(in, kind);
    putDriverU32(in + 4, target);
    putDriverU32(in + 8, actionMask);
    putDriverU32(in + 12, length);
    W_ERROR result = driverCall(kDriverNdefWrite, in, kWriteHeader + length, nullptr, 0);
    freeBytes(in);
    return result;
}

W_ERROR WMifareULRetrieveAccessRightsSync(WHandle connection)
{
    uint32_t card;
    if (!cardOf(connection, &card))
        return W_ERROR_BAD_HANDLE;
    uint8_t in[4];
    putDriverU32(in, card);
    // The request has no answer buffer, so the driver's result code is all the caller gets.
    return driverCall(kDriverMifareUlAccessRights, in, sizeof in, nullptr, 0);
}

W_ERROR WVirtualTagCreate(uint8_t tagType, const uint8_t* identifier, uint32_t identifierLength,
                          uint32_t maximumMessageLength, WHandle* tag)
{
    if (tag == nullptr || (identifier == nullptr && identifierLength > 0) || identifierLength > kMaxCardUid)
        return W_ERROR_BAD_PARAMETER;
    *tag = W_NULL_HANDLE;
    // Three u32 values, then the identifier. The check above bounds its length to this buffer, and
    // only the used part is sent: 19 bytes for a 7-byte identifier.
    uint8_t in[12 + kMaxCardUid];
    putDriverU32(in, tagType);
    putDriverU32(in + 4, maximumMessageLength);
    putDriverU32(in + 8, identifierLength);
    if (identifierLength > 0)
        std::memcpy(in + 12, identifier, identifierLength);
    uint8_t out[4] = {};
    W_ERROR result = driverCall(kDriverVirtualTagCreate, in, 12 + identifierLength, out, sizeof out);
    if (result != W_SUCCESS)
        return result;
    uint32_t remote = getDriverU32(out);
    NdefTableLock lock;
    *tag = addNdefItem(NdefItemKind::kVirtualTag, nullptr, 0);
    // The driver has already made the tag, and without a handle nobody could ever close it, so it
    // is closed here.
    if (*tag == W_NULL_HANDLE) {
        uint8_t close[4];
        putDriverU32(close, remote);
        driverCall(kDriverVirtualTagClose, close, sizeof close, nullptr, 0);
        return W_ERROR_OUT_OF_RESOURCE;
    }
    // The lock has been held since the item was added, so it is certain to be found. The driver's
    // number is filled in before another thread can look the tag up.
    NdefItem* item = findNdefItem(*tag, NdefItemKind::kVirtualTag);
    item->remote = remote;
    item->tagType = tagType;
    return W_SUCCESS;
}

// Checks the tag under the lock, calls the driver without it, then takes it again to record the
// events object. An item whose events handle is set counts as started.
W_ERROR WVirtualTagStartSync(WHandle tag, WEventCallback callback, void* parameter, bool readOnly)
{
    if (callback == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint32_t remote = 0;
    {
        NdefTableLock lock;
        NdefItem* item = findNdefItem(tag, NdefItemKind::kVirtualTag);
        if (item == nullptr)
            return W_ERROR_BAD_HANDLE;
        if (item->events != W_NULL_HANDLE)
            return W_ERROR_BAD_STATE;
        remote = item->remote;
    }
    Object prototype;
    prototype.kind = ObjectKind::kVirtualTagEvents;
    prototype.eventCallback = callback;
    prototype.parameter = parameter;
    prototype.remote = remote;
    // Made before the driver call because the request carries its handle.
    WHandle events = newObject(prototype);
    if (events == W_NULL_HANDLE)
        return W_ERROR_OUT_OF_RESOURCE;
    uint8_t in[12];
    putDriverU32(in, remote);
    putDriverU32(in + 4, events);
    putDriverU32(in + 8, readOnly ? 1 : 0);
    W_ERROR result = driverCall(kDriverVirtualTagStart, in, sizeof in, nullptr, 0);
    if (result == W_SUCCESS) {
        NdefTableLock lock;
        NdefItem* item = findNdefItem(tag, NdefItemKind::kVirtualTag);
        // The lock was not held during the driver call, so another thread may have closed the tag
        // or started it too. The events handle is stored only if the tag is still there and has
        // none.
        if (item != nullptr && item->events == W_NULL_HANDLE) {
            item->events = events;
            return W_SUCCESS;
        }
        result = W_ERROR_BAD_STATE;
    }
    // Reached on every failure after the events object was made; no item refers to it, so it is
    // closed here.
    WBasicCloseHandle(events);
    return result;
}

W_ERROR WVirtualTagStopSync(WHandle tag)
{
    uint32_t remote = 0;
    WHandle events = W_NULL_HANDLE;
    {
        NdefTableLock lock;
        NdefItem* item = findNdefItem(tag, NdefItemKind::kVirtualTag);
        if (item == nullptr)
            return W_ERROR_BAD_HANDLE;
        if (item->events == W_NULL_HANDLE)
            return W_ERROR_BAD_STATE;
        remote = item->remote;
        events = item->events;
        // Cleared under the lock before the driver is called, so of two threads stopping the same
        // tag one gets W_ERROR_BAD_STATE and the events object is closed once.
        item->events = W_NULL_HANDLE;
    }
    uint8_t in[4];
    putDriverU32(in, remote);
    W_ERROR result = driverCall(kDriverVirtualTagStop, in, sizeof in, nullptr, 0);
    // No event of the emulation calls back once it has stopped.
    WBasicCloseHandle(events);
    return result;
}
