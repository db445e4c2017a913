// The requests on NDEF messages, records and tags: reading (265, 266, 272,
// 311), building and changing (267, 268, 270, 271), writing, erasing and
// locking tags (269, 305, 306, 307). Each runs on the main thread; a failed
// request replies its status with zeros and null arrays.
#include "Detection.h"
#include "Ndef.h"
#include "NfcHandlers.h"
#include "nfcservice/NfcProtocol.h"
#include "utilities/Common.h"
#include "utilities/Fatal.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Statuses of this family.
constexpr int32_t kStatusNotCompatible = 5;
constexpr int32_t kStatusTimeout = 6;
constexpr int32_t kStatusIndexOutOfRange = 7;
// This status doubles in the error table as the mark for "no mapping": mapError passes over a cell
// that holds it and logs the stack's own error name instead.
constexpr int32_t kStatusStackError = 8;
// Replied when the message did not come from a tag and so has no chain to follow. The end of a
// real chain is kStatusNoMessage, 16.
constexpr int32_t kStatusNoNextMessage = 12;
constexpr int32_t kStatusTagLocked = 15;
constexpr int32_t kStatusNoMessage = 16;
constexpr int32_t kStatusNotLockable = 18;
constexpr int32_t kStatusTagFull = 19;
constexpr int32_t kStatusVerifyFailed = 20;
constexpr int32_t kStatusBadNdefFormat = 21;
// Tells the caller that the card has to be formatted by a write first; erase, lock, the lock query
// and the reads refuse such a card with it.
constexpr int32_t kStatusNotFormatted = 35;

// The connection-kind bits of a card connection (the match table's).
constexpr uint8_t kConnNdefTag = 1;
// A card with this bit still needs formatting. A successful write clears the bit and sets
// kConnNdefTag in its place, after which ownedTarget lets the card through to the other requests.
constexpr uint8_t kConnNdefCapable = 2;

// Action bits of the tag requests.
constexpr uint32_t kWriteActions = W_NDEF_ACTION_BIT_CHECK_WRITE | W_NDEF_ACTION_BIT_FORMAT_NON_NDEF;
// Differs from kWriteActions in adding the erase and format-all bits; the request goes out without
// a message.
constexpr uint32_t kEraseActions = W_NDEF_ACTION_BIT_FORMAT_ALL | W_NDEF_ACTION_BIT_CHECK_WRITE |
                                   W_NDEF_ACTION_BIT_ERASE | W_NDEF_ACTION_BIT_FORMAT_NON_NDEF;

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

// The requests whose stack errors the table maps, one column each.
enum TagRequest { kRead, kWrite, kErase, kLock, kIsLocked, kTagRequests };

// One stack error with its outcome per request. Both arrays are indexed by TagRequest, so their
// columns must keep the order of that enum, and a new request needs a new column in each row,
// placed before kTagRequests, which serves as the array size.
struct ErrorRow {
    W_ERROR error;
    int32_t status[kTagRequests];
    const char* text[kTagRequests];
};

// Errors not in the table are 8 for every request.
const ErrorRow kErrorTable[] = {
    {W_ERROR_ITEM_NOT_FOUND,
     {kStatusNoMessage, 8, 8, 8, 8},
     {"No NDEF message found", nullptr, nullptr, nullptr, nullptr}},
    {W_ERROR_BAD_HANDLE,
     {kNfcStatusBadHandle, kNfcStatusBadHandle, kNfcStatusBadHandle, kNfcStatusBadHandle, kNfcStatusBadHandle},
     {"Invalid ONFC handle", "Invalid ONFC handle", "Invalid ONFC handle", "Invalid ONFC handle",
      "Invalid ONFC handle"}},
    {W_ERROR_BAD_PARAMETER,
     {kNfcStatusInvalidParameter, 8, 8, 8, 8},
     {"Bad parameter", nullptr, nullptr, nullptr, nullptr}},
    {W_ERROR_CONNECTION_COMPATIBILITY,
     {kStatusNotCompatible, kStatusNotCompatible, kStatusNotCompatible, kStatusNotCompatible, kStatusNotCompatible},
     {"Bad connection handle", "Bad connection handle", "Bad connection handle", "Bad connection handle",
      "Bad connection handle"}},
    {W_ERROR_LOCKED_TAG,
     {8, kStatusTagLocked, kStatusTagLocked, kStatusTagLocked, 8},
     {nullptr, "Tag is locked - cannot write", "locked, cannot be erased", "already locked", nullptr}},
    {W_ERROR_TAG_FULL, {8, kStatusTagFull, 8, 8, 8}, {nullptr, "tag full", nullptr, nullptr, nullptr}},
    {W_ERROR_TIMEOUT,
     {kStatusTimeout, kStatusTimeout, kStatusTimeout, kStatusTimeout, 8},
     {"timeout", "timeout", "timeout while erasing", "timeout while locking", nullptr}},
    {W_ERROR_TAG_WRITE,
     {8, kStatusVerifyFailed, kStatusVerifyFailed, 8, 8},
     {nullptr, "verify failed", "verify failed", nullptr, nullptr}},
    {W_ERROR_TAG_NOT_LOCKABLE,
     {8, kStatusNotLockable, 8, kStatusNotLockable, 8},
     {nullptr, "cannot lock tag", nullptr, "locked, cannot be erased", nullptr}},
};

// Turns a stack error into the reply status for one request and logs it. The same error can differ
// by request: W_ERROR_LOCKED_TAG is 15 for kWrite but 8 for kIsLocked, and W_ERROR_TIMEOUT is 6
// for kRead but 8 for kIsLocked.
int32_t mapError(W_ERROR error, TagRequest request)
{
    for (const ErrorRow& row : kErrorTable) {
        // A matching row whose cell is 8 is skipped as well. No later row repeats the error, so
        // the loop runs out and the fallback below logs the error's name, which the table has no
        // text for.
        if (row.error != error || row.status[request] == kStatusStackError)
            continue;
        NFC_STATUS_ERROR(row.status[request], "%s", row.text[request] != nullptr ? row.text[request] : "");
        return row.status[request];
    }
    NFC_STATUS_ERROR(kStatusStackError, "Unexpected error: %s", errorName(error));
    return kStatusStackError;
}

// Logs a missing client and leaves the reply to the caller, since the handlers return different
// result types.
Client* findClient(uint32_t clientId)
{
    Client* client = clientFind(clientId);
    if (client == nullptr)
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
    return client;
}

// The client's operation with the handle; 11 when it owns none. With
// `type` set, one of another type is 11 too.
OpRef ownedOp(Client* client, int32_t handle, uint32_t type, int32_t* status)
{
    // Handles cross the JVM interface as signed 32-bit values and are looked up unsigned, so -1
    // searches for 4294967295. The replies cast the other way, and the bits survive the round
    // trip.
    auto wanted = static_cast<uint32_t>(handle);
    OpRef op = clientFindOp(client, wanted);
    *status = kNfcStatusBadHandle;
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u does not own handle %u", client->id, wanted);
        return nullptr;
    }
    // OP_INVALID as the wanted type switches this test off. ownedTarget uses that, because it
    // accepts two types and does its own check.
    if (type != OP_INVALID && op->type != type) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u owns handle %u, but it is not of type %u", client->id, wanted,
                         type);
        return nullptr;
    }
    // A failed validity check is reported as an unexpected failure and not as a bad handle,
    // because the client does own this operation and its type has already been accepted.
    if (!opValid(op.get()))
        NFC_UNEXPECTED_FAILURE("Operation with handle %u (%p) is corrupt", wanted, static_cast<void*>(op.get()));
    *status = kNfcStatusSuccess;
    return op;
}

// The stack's handle of a card connection or virtual tag.
WHandle targetHandle(ClientOperation* op)
{
    // A card connection's handle is read under its connectionLock, and the lock is released as
    // soon as the value is copied. Callers therefore make their blocking stack calls without
    // holding it. Virtual tags keep their handle in the base operation and are read without a
    // lock.
    if (op->type == OP_CARD_CONN) {
        auto* card = static_cast<CardConnOp*>(op);
        std::lock_guard<std::mutex> guard(card->connectionLock);
        return card->nfcHandle;
    }
    return op->nfcHandle;
}

// A card connection or virtual tag of the client; 11 for anything else,
// 35 for a card not NDEF formatted but formattable (unless `formattable`).
OpRef ownedTarget(Client* client, int32_t handle, bool cardOnly, bool formattable, int32_t* status)
{
    // The status is already set by ownedOp when it returns null. When it succeeds the status is
    // success, so the refusals below must overwrite it before they return null.
    OpRef op = ownedOp(client, handle, OP_INVALID, status);
    if (op == nullptr)
        return nullptr;
    bool card = op->type == OP_CARD_CONN;
    // With cardOnly a virtual tag is refused like a foreign type. This test has to come before the
    // kindMask test, which casts to CardConnOp and is valid just for card connections.
    if (!card && (cardOnly || op->type != OP_VIRTUAL_NDEF_TAG)) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Invalid connection or vtag handle %u", static_cast<unsigned>(handle));
        *status = kNfcStatusBadHandle;
        return nullptr;
    }
    if (card && !formattable && (static_cast<CardConnOp*>(op.get())->kindMask & kConnNdefCapable) != 0) {
        NFC_STATUS_ERROR(kStatusNotFormatted, "Tag not NFC compliant but can be formatted");
        *status = kStatusNotFormatted;
        return nullptr;
    }
    return op;
}

// An unchecked cast: the operation must have been registered as OP_NDEF_MESSAGE or fetched through
// ownedOp with that type.
NdefMessageOp* messageOf(const OpRef& op)
{
    return static_cast<NdefMessageOp*>(op.get());
}

// A zero-terminated copy of the JVM's type text.
std::vector<char16_t> typeText(const uint16_t* type, int32_t length)
{
    std::vector<char16_t> text;
    if (type != nullptr && length > 0)
        text.assign(type, type + length);
    // The terminator is added even for a null or empty type, so data() points at a valid empty
    // string. A type of 3 characters gives a vector of 4 elements.
    text.push_back(0);
    return text;
}

// Builds the success reply from the operation, so its message must be attached first. The record
// count and byte length are asked of the stack here and are not stored in the operation.
NfcNdefMessageResult* messageReply(const OpRef& op)
{
    auto* record = nfcNewResult<NfcNdefMessageResult>(kNfcStatusSuccess);
    if (record == nullptr)
        return nullptr;
    WHandle message = messageOf(op)->message->message;
    record->message = static_cast<int32_t>(op->handle);
    record->recordCount = static_cast<int32_t>(WNDEFGetRecordNumber(message));
    record->messageLength = static_cast<int32_t>(WNDEFGetMessageLength(message));
    return record;
}

// The common exit for the two read requests, which register their new operation early. It removes
// that operation again, so that a failed read does not leave the client a handle without a
// message.
NfcNdefMessageResult* failMessage(Client* client, const OpRef& op, int32_t status)
{
    if (op != nullptr)
        ClientDeregOp(client, op.get());
    return nfcNewResult<NfcNdefMessageResult>(status);
}

// One record field's bytes (a non-null array, also when empty); false
// after logging when the stack's lengths disagree or it fails.
bool recordField(WHandle record, uint32_t kind, NfcByteArray* out, const char* mismatch)
{
    // The stack is asked twice, first for the length and then for the bytes. A buffer allocated
    // before a failure stays in out->data, and the caller has to release it with freeArray.
    uint32_t length = 0;
    W_ERROR error = WNDEFGetRecordInfo(record, kind, &length);
    if (error != W_SUCCESS) {
        NFC_ERROR("Unexpected error: %s", errorName(error));
        return false;
    }
    // An empty field allocates one byte, because malloc(0) may return null, which would be taken
    // for a failed allocation and would break the non-null promise.
    out->data = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
    if (out->data == nullptr)
        return false;
    uint32_t returned = 0;
    error = WNDEFGetRecordInfoBuffer(record, kind, out->data, length, &returned);
    if (error != W_SUCCESS) {
        NFC_ERROR("Unexpected error: %s", errorName(error));
        return false;
    }
    if (returned != length) {
        NFC_ERROR("%s", mismatch);
        return false;
    }
    // The length is set last, after both stack calls agree, so a failed field does not announce
    // bytes that were not delivered.
    out->length = static_cast<int32_t>(length);
    return true;
}

// Works on an array that was not filled too, since free accepts null. Pointer and length are reset
// so that the reply can still be returned with a null array.
void freeArray(NfcByteArray* array)
{
    std::free(array->data);
    array->data = nullptr;
    array->length = 0;
}

} // namespace

NfcNdefMessageResult* readNDEFMessageHandlerImpl(uint32_t clientId, int32_t handle, uint8_t tnf,
                                                 const uint16_t* recordType, int32_t length)
{
    NFC_TRACE_ENTER("(%u, %X, %u, %d)", clientId, static_cast<unsigned>(handle), static_cast<unsigned>(tnf), length);
    Client* client = findClient(clientId);
    if (client == nullptr)
        return nfcNewResult<NfcNdefMessageResult>(kNfcStatusNoSuchClient);
    // The operation is registered before the target is checked and before the tag is read. A
    // client at its limit is thus turned away without a tag access, and later failures must go
    // through failMessage to give the handle back.
    OpRef op = ClientRegOp(client, OP_NDEF_MESSAGE);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u",
                         static_cast<unsigned>(OP_NDEF_MESSAGE), clientId);
        return nfcNewResult<NfcNdefMessageResult>(kNfcStatusLimitReached);
    }
    int32_t status = kNfcStatusSuccess;
    OpRef target = ownedTarget(client, handle, false, false, &status);
    if (target == nullptr)
        return failMessage(client, op, status);
    // A type name is passed on just for TNFs that go with one. For empty, unknown, unchanged and
    // any-type the stack gets a null type, even if the caller supplied text.
    bool typed = tnf != W_NDEF_TNF_EMPTY && tnf != W_NDEF_TNF_UNKNOWN && tnf != W_NDEF_TNF_UNCHANGED &&
                 tnf != W_NDEF_TNF_ANY_TYPE && recordType != nullptr && length > 0;
    // The vector has to outlive the synchronous read below, which receives a pointer into it.
    std::vector<char16_t> type = typeText(recordType, length);
    WHandle message = W_NULL_HANDLE;
    NFC_TRACE_CALL("WNDEFReadMessageSync(%u, %u)", targetHandle(target.get()), static_cast<unsigned>(tnf));
    W_ERROR error = WNDEFReadMessageSync(targetHandle(target.get()), tnf, typed ? type.data() : nullptr, &message);
    NFC_TRACE_CALL_RESULT("WNDEFReadMessageSync", error);
    if (error != W_SUCCESS)
        return failMessage(client, op, mapError(error, kRead));
    // The list made from the stack's message is what readNextNDEFMessageHandlerImpl later walks
    // through its next pointers.
    NdefMsg* chain = NdefMsgListBuild(message);
    if (chain == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusOutOfMemory, "Could not allocate message list");
        return failMessage(client, op, kNfcStatusOutOfMemory);
    }
    // This reference belongs to the operation; closeNDEFMessageHandlerImpl drops it.
    NdefMsgRef(chain);
    messageOf(op)->message = chain;
    // Marks the message as coming from a tag, which is the condition for asking for the next one.
    messageOf(op)->fromTag = 1;
    return messageReply(op);
}

// Steps along the list built by the first read, without another tag access. The new message gets
// its own operation and handle, while the old operation stays registered and has to be closed
// separately. Calling this again with the new handle moves one message further.
NfcNdefMessageResult* readNextNDEFMessageHandlerImpl(uint32_t clientId, int32_t handle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(handle));
    Client* client = findClient(clientId);
    if (client == nullptr)
        return nfcNewResult<NfcNdefMessageResult>(kNfcStatusNoSuchClient);
    int32_t status = kNfcStatusSuccess;
    // Unlike in the first read, the given handle is checked before an operation is registered, so
    // a bad handle needs no cleanup and is reported ahead of the limit.
    OpRef old = ownedOp(client, handle, OP_NDEF_MESSAGE, &status);
    if (old == nullptr)
        return nfcNewResult<NfcNdefMessageResult>(status);
    OpRef op = ClientRegOp(client, OP_NDEF_MESSAGE);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u",
                         static_cast<unsigned>(OP_NDEF_MESSAGE), clientId);
        return nfcNewResult<NfcNdefMessageResult>(kNfcStatusLimitReached);
    }
    // The flag is also 0 for messages from the create and build requests, so those get status 12
    // here too.
    if (messageOf(old)->fromTag == 0) {
        NFC_STATUS_ERROR(kStatusNoNextMessage, "Messages returned by NDEF message listener have no next message");
        return failMessage(client, op, kStatusNoNextMessage);
    }
    NdefMsg* next = messageOf(old)->message != nullptr ? messageOf(old)->message->next : nullptr;
    if (next == nullptr) {
        NFC_STATUS_ERROR(kStatusNoMessage, "No next NDEF message");
        return failMessage(client, op, kStatusNoMessage);
    }
    // The new operation takes its own reference to the next message, separate from what the old
    // operation holds.
    NdefMsgRef(next);
    messageOf(op)->message = next;
    messageOf(op)->fromTag = 1;
    return messageReply(op);
}

NfcNdefRecordResult* readNDEFRecordHandlerImpl(uint32_t clientId, int32_t handle, int32_t index)
{
    NFC_TRACE_ENTER("(%u, %X, %d)", clientId, static_cast<unsigned>(handle), index);
    Client* client = findClient(clientId);
    if (client == nullptr)
        return nfcNewResult<NfcNdefRecordResult>(kNfcStatusNoSuchClient);
    int32_t status = kNfcStatusSuccess;
    OpRef op = ownedOp(client, handle, OP_NDEF_MESSAGE, &status);
    if (op == nullptr)
        return nfcNewResult<NfcNdefRecordResult>(status);
    WHandle message = messageOf(op)->message->message;
    uint32_t count = WNDEFGetRecordNumber(message);
    // The negative test comes first because the cast would turn -1 into a huge number. With 3
    // records the indexes 0 to 2 pass; an empty message has no valid index.
    if (index < 0 || static_cast<uint32_t>(index) >= count) {
        NFC_STATUS_ERROR(kStatusIndexOutOfRange, "Record index %u out of range", static_cast<unsigned>(index));
        return nfcNewResult<NfcNdefRecordResult>(kStatusIndexOutOfRange);
    }
    WHandle record = WNDEFGetRecord(message, static_cast<uint32_t>(index));
    if (record == W_NULL_HANDLE) {
        NFC_STATUS_ERROR(kNfcStatusUnexpectedResult, "Unexpected NULL record handle returned");
        return nfcNewResult<NfcNdefRecordResult>(kNfcStatusUnexpectedResult);
    }
    auto* reply = nfcNewResult<NfcNdefRecordResult>(kNfcStatusSuccess);
    uint32_t tnf = 0;
    // The chain stops at the first failure, and a null reply stops it before its members are
    // touched. The three arrays are type, identifier and payload, in that order.
    bool ok = reply != nullptr &&
              recordField(record, W_NDEF_INFO_TYPE, &reply->first,
                          "Reported TNF length different than returned TNF length ") &&
              recordField(record, W_NDEF_INFO_IDENTIFIER, &reply->second,
                          "Reported identifier length different than returned identifier length ") &&
              recordField(record, W_NDEF_INFO_PAYLOAD, &reply->third,
                          "Reported payload length different than returned payload length ") &&
              WNDEFGetRecordInfo(record, W_NDEF_INFO_TNF, &tnf) == W_SUCCESS;
    // The record handle is closed before the outcome is examined, so success, a failed field and a
    // failed reply allocation share this one close. The bytes have been copied into the reply by
    // then.
    WBasicCloseHandle(record);
    if (reply == nullptr)
        return nullptr;
    if (!ok) {
        // Fields read before the failing one already hold buffers. All three are released, so the
        // reply that was created as a success goes out as status 8 with null arrays.
        freeArray(&reply->first);
        freeArray(&reply->second);
        freeArray(&reply->third);
        reply->status = kStatusStackError;
        NFC_STATUS_ERROR(kStatusStackError, "Could not read NDEF record %u", static_cast<unsigned>(index));
        return reply;
    }
    reply->value = static_cast<int32_t>(tnf);
    return reply;
}

// Starts an empty message that appendNDEFRecordHandlerImpl can fill. The operation, the message
// holder, the stack message and the reply are obtained first and joined at the end, so that one
// block can undo whatever part was reached.
NfcValueResult* createNDEFMessageHandlerImpl(uint32_t clientId)
{
    NFC_TRACE_ENTER("(%u)", clientId);
    Client* client = findClient(clientId);
    if (client == nullptr)
        return nfcNewResult<NfcValueResult>(kNfcStatusNoSuchClient);
    OpRef op = ClientRegOp(client, OP_NDEF_MESSAGE);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u",
                         static_cast<unsigned>(OP_NDEF_MESSAGE), clientId);
        return nfcNewResult<NfcValueResult>(kNfcStatusLimitReached);
    }
    NdefMsg* msg = NdefMsgNew();
    WHandle message = W_NULL_HANDLE;
    // A failed holder allocation is expressed as a stack error, so that both kinds of failure take
    // the same path below.
    W_ERROR error = msg != nullptr ? WNDEFCreateNewMessage(&message) : W_ERROR_OUT_OF_RESOURCE;
    auto* reply = error == W_SUCCESS ? nfcNewResult<NfcValueResult>(kNfcStatusSuccess) : nullptr;
    if (reply == nullptr) {
        // Reaching this with W_SUCCESS means that the stack made the message but the reply could
        // not be allocated, which counts as out of memory too.
        int32_t status =
            error == W_ERROR_OUT_OF_RESOURCE || error == W_SUCCESS ? kNfcStatusOutOfMemory : kStatusStackError;
        NFC_STATUS_ERROR(status, error == W_ERROR_OUT_OF_RESOURCE ? "Out of memory" : "Unexpected error: %s",
                         errorName(error));
        // The holder is freed directly and not dereferenced: no reference has been taken yet and
        // the stack message is not attached to it, which is why that handle is closed separately
        // below.
        std::free(msg);
        ClientDeregOp(client, op.get());
        if (message != W_NULL_HANDLE)
            WBasicCloseHandle(message);
        return nfcNewResult<NfcValueResult>(status);
    }
    msg->message = message;
    NdefMsgRef(msg);
    messageOf(op)->message = msg;
    // The message was not read from a tag, so a request for its next message is refused with
    // status 12.
    messageOf(op)->fromTag = 0;
    reply->value = static_cast<int32_t>(op->handle);
    return reply;
}

// Parses raw bytes into a message with its own operation, and replies the handle and the record
// count. The operation is registered first, so the failures after that leave through the fail
// lambda, which removes it again.
NfcTwoValueResult* buildNDEFMessageHandlerImpl(uint32_t clientId, const uint8_t* bytes, int32_t length)
{
    NFC_TRACE_ENTER("(%u, %d)", clientId, length);
    Client* client = findClient(clientId);
    if (client == nullptr)
        return nfcNewResult<NfcTwoValueResult>(kNfcStatusNoSuchClient);
    OpRef op = ClientRegOp(client, OP_NDEF_MESSAGE);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u",
                         static_cast<unsigned>(OP_NDEF_MESSAGE), clientId);
        return nfcNewResult<NfcTwoValueResult>(kNfcStatusLimitReached);
    }
    auto fail = [&](int32_t status) {
        ClientDeregOp(client, op.get());
        return nfcNewResult<NfcTwoValueResult>(status);
    };
    if (!arrayValid(bytes, length)) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Array 'messageBytes' invalid");
        return fail(kNfcStatusInvalidArgument);
    }
    // A message of exactly kMaxNdefMessageBytes is accepted; one byte more is refused before the
    // stack sees it. The append request applies the same limit to the grown message.
    if (length > static_cast<int32_t>(kMaxNdefMessageBytes)) {
        NFC_STATUS_ERROR(kNfcStatusOutOfMemory, "NDEF message is >%d bytes limit. Abort operation.",
                         static_cast<int>(kMaxNdefMessageBytes));
        return fail(kNfcStatusOutOfMemory);
    }
    WHandle message = W_NULL_HANDLE;
    W_ERROR error = WNDEFBuildMessage(bytes, length > 0 ? static_cast<uint32_t>(length) : 0, &message);
    if (error != W_SUCCESS) {
        int32_t status = kStatusStackError;
        // Malformed input gets its own status, 21, so the caller can tell bad bytes from a lack of
        // memory or another stack failure.
        if (error == W_ERROR_OUT_OF_RESOURCE) {
            status = kNfcStatusOutOfMemory;
            NFC_STATUS_ERROR(status, "Out of memory");
        } else if (error == W_ERROR_BAD_NDEF_FORMAT) {
            status = kStatusBadNdefFormat;
            NFC_STATUS_ERROR(status, "Bad NDEF format");
        } else {
            NFC_STATUS_ERROR(status, "Unexpected error: %s", errorName(error));
        }
        return fail(status);
    }
    NdefMsg* msg = NdefMsgNew();
    auto* reply = msg != nullptr ? nfcNewResult<NfcTwoValueResult>(kNfcStatusSuccess) : nullptr;
    if (reply == nullptr) {
        // The built stack message does not belong to the holder yet, so both are released one by
        // one. Freeing a null holder does nothing.
        std::free(msg);
        WBasicCloseHandle(message);
        return fail(kNfcStatusOutOfMemory);
    }
    msg->message = message;
    NdefMsgRef(msg);
    messageOf(op)->message = msg;
    messageOf(op)->fromTag = 0;
    reply->first = static_cast<int32_t>(op->handle);
    reply->second = static_cast<int32_t>(WNDEFGetRecordNumber(message));
    return reply;
}

NfcBytesResult* getNDEFMessageBytesHandlerImpl(uint32_t clientId, int32_t handle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(handle));
    Client* client = findClient(clientId);
    if (client == nullptr)
        return nfcNewResult<NfcBytesResult>(kNfcStatusNoSuchClient);
    int32_t status = kNfcStatusSuccess;
    OpRef op = ownedOp(client, handle, OP_NDEF_MESSAGE, &status);
    if (op == nullptr)
        return nfcNewResult<NfcBytesResult>(status);
    WHandle message = messageOf(op)->message->message;
    uint32_t length = WNDEFGetMessageLength(message);
    auto* reply = nfcNewResult<NfcBytesResult>(kNfcStatusSuccess);
    if (reply == nullptr)
        return nullptr;
    // At least one byte is allocated, so that an empty message yields a non-null array of length 0
    // and null keeps meaning failure.
    reply->bytes.data = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
    if (reply->bytes.data == nullptr) {
        reply->status = kNfcStatusOutOfMemory;
        return reply;
    }
    uint32_t retrieved = 0;
    W_ERROR error = WNDEFGetMessageContent(message, reply->bytes.data, length, &retrieved);
    // A short or long answer counts as a failure even if the stack reports success, because the
    // buffer was sized for exactly `length` bytes.
    if (error != W_SUCCESS || retrieved != length) {
        freeArray(&reply->bytes);
        reply->status = kStatusStackError;
        if (error != W_SUCCESS)
            NFC_STATUS_ERROR(kStatusStackError, "Unexpected error: %s", errorName(error));
        else
            NFC_STATUS_ERROR(kStatusStackError, "Expected message length mismatch!");
        return reply;
    }
    reply->bytes.length = static_cast<int32_t>(length);
    return reply;
}

// Gives up the operation's reference to its message and then the handle itself. Other operations
// that refer to the same message keep their own references.
int32_t closeNDEFMessageHandlerImpl(uint32_t clientId, int32_t handle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(handle));
    Client* client = findClient(clientId);
    if (client == nullptr)
        return kNfcStatusNoSuchClient;
    int32_t status = kNfcStatusSuccess;
    OpRef op = ownedOp(client, handle, OP_NDEF_MESSAGE, &status);
    if (op == nullptr)
        return status;
    NdefMsg* msg = messageOf(op)->message;
    // The pointer is cleared before the reference is dropped, so the operation does not point at a
    // message it no longer holds while it is being deregistered.
    messageOf(op)->message = nullptr;
    if (msg != nullptr)
        NdefMsgDeref(msg);
    ClientDeregOp(client, op.get());
    return kNfcStatusSuccess;
}

// Adds one record at the end of a message, in this order: check the arrays, make the message
// private to this operation, check the TNF rules, create the record, check the size, append. Once
// the message may have been cloned, failures set `status` and fall through to the cleanup at the
// end; an early return there would skip the restore.
int32_t appendNDEFRecordHandlerImpl(uint32_t clientId, int32_t handle, uint8_t tnf, const uint16_t* recordType,
                                    int32_t typeLength, const uint8_t* identifier, int32_t identifierLength,
                                    const uint8_t* payload, int32_t payloadLength)
{
    NFC_TRACE_ENTER("(%u, %X, %u, %d, %d, %d)", clientId, static_cast<unsigned>(handle), static_cast<unsigned>(tnf),
                    typeLength, identifierLength, payloadLength);
    Client* client = findClient(clientId);
    if (client == nullptr)
        return kNfcStatusNoSuchClient;
    int32_t status = kNfcStatusSuccess;
    OpRef op = ownedOp(client, handle, OP_NDEF_MESSAGE, &status);
    if (op == nullptr)
        return status;
    if (!arrayValid(identifier, identifierLength)) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Array 'identifierAscii' invalid");
        return kNfcStatusInvalidArgument;
    }
    if (!arrayValid(payload, payloadLength)) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Array 'payloadBuffer' invalid");
        return kNfcStatusInvalidArgument;
    }
    // Zero and negative lengths become 0, so the checks and stack calls below work with plain
    // unsigned counts.
    uint32_t idLength = identifierLength > 0 ? static_cast<uint32_t>(identifierLength) : 0;
    uint32_t dataLength = payloadLength > 0 ? static_cast<uint32_t>(payloadLength) : 0;
    uint32_t characters = recordType != nullptr && typeLength > 0 ? static_cast<uint32_t>(typeLength) : 0;

    // Copy on write: a record another holder shares is cloned first, and the
    // operation gets the record it had back when the change fails.
    NdefMsg* before = messageOf(op)->message;
    bool cloned = false;
    // Two or more references mean that someone besides this operation uses the message, and
    // appending in place would change it for them too. With a single reference the append works on
    // the message directly.
    if (NdefMsgReferences(before) >= 2) {
        // The extra reference keeps the old message alive across the clone, so that it can be put
        // back if a later step fails.
        NdefMsgRef(before);
        NdefMsg* clone = NdefMsgClone(before);
        if (clone == nullptr) {
            NdefMsgDeref(before);
            NFC_STATUS_ERROR(kNfcStatusOutOfMemory, "could not duplicate message");
            return kNfcStatusOutOfMemory;
        }
        messageOf(op)->message = clone;
        cloned = true;
    }
    NdefMsg* msg = messageOf(op)->message;
    // Logs a broken TNF rule and returns the status to assign. It does not leave the handler, so
    // the cleanup still runs.
    auto invalid = [](const char* argument, const char* rule) {
        NFC_ERROR("Invalid Argument %s: %s", argument, rule);
        return kNfcStatusInvalidArgument;
    };
    WHandle record = W_NULL_HANDLE;
    // A type name may have up to 255 characters, the most a one-byte length can hold; 256 is
    // refused. After that, an empty TNF must come without type, identifier and payload, while
    // unknown and unchanged rule out just the type.
    if (characters >= 256) {
        NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Max type name length %u is >= 256 octets", characters);
        status = kNfcStatusInvalidArgument;
    } else if (tnf == W_NDEF_TNF_EMPTY && characters != 0) {
        status = invalid("type", "TNF_EMPTY TNF requires TYPE_LENGTH == 0");
    } else if (tnf == W_NDEF_TNF_EMPTY && idLength != 0) {
        status = invalid("identifier", "TNF_EMPTY TNF requires iD_LENGTH == 0");
    } else if (tnf == W_NDEF_TNF_EMPTY && dataLength != 0) {
        status = invalid("payload", "TNF_EMPTY TNF requires PYALOAD_LENGTH == 0");
    } else if (tnf == W_NDEF_TNF_UNKNOWN && characters != 0) {
        status = invalid("type", "TNF_UNKNOWN TNF requires TYPE_LENGTH == 0");
    } else if (tnf == W_NDEF_TNF_UNCHANGED && characters != 0) {
        status = invalid("type", "TNF_UNCHANGED TNF requires TYPE_LENGTH == 0");
    } else {
        std::vector<char16_t> type = typeText(recordType, typeLength);
        // Maps errors from creating and measuring the record. The append below has its own
        // mapping, since a bad format there means a duplicate identifier.
        auto stackStatus = [](W_ERROR error) {
            if (error == W_ERROR_BAD_PARAMETER) {
                NFC_STATUS_ERROR(kNfcStatusInvalidArgument, "Bad parameter");
                return kNfcStatusInvalidArgument;
            }
            if (error == W_ERROR_OUT_OF_RESOURCE) {
                NFC_STATUS_ERROR(kNfcStatusOutOfMemory, "out of memory");
                return kNfcStatusOutOfMemory;
            }
            NFC_STATUS_ERROR(kStatusStackError, "Unexpected error: %s", errorName(error));
            return kStatusStackError;
        };
        W_ERROR error = WNDEFCreateRecord(tnf, characters > 0 ? type.data() : nullptr,
                                          dataLength > 0 ? payload : nullptr, dataLength, &record);
        // The identifier is set before the size is queried, so that its bytes count towards the
        // limit. Each step runs after a success of the one before, and `error` keeps the first
        // failure.
        if (error == W_SUCCESS && idLength > 0)
            error = WNDEFSetRecordInfo(record, W_NDEF_INFO_IDENTIFIER, identifier, idLength);
        uint32_t size = 0;
        if (error == W_SUCCESS)
            error = WNDEFGetRecordInfo(record, W_NDEF_INFO_BUFFER, &size);
        if (error != W_SUCCESS) {
            status = stackStatus(error);
        } else if (static_cast<uint64_t>(WNDEFGetMessageLength(msg->message)) + size > kMaxNdefMessageBytes) {
            // The sum was formed in 64 bits, so two large 32-bit lengths cannot wrap round and
            // slip under the limit. A total equal to the limit is still allowed.
            NFC_STATUS_ERROR(kNfcStatusOutOfMemory,
                             "NDEF message will be >%d bytes limit after append (rec=%u). Abort operation.",
                             static_cast<int>(kMaxNdefMessageBytes), static_cast<unsigned>(size));
            status = kNfcStatusOutOfMemory;
        } else {
            error = WNDEFAppendRecord(msg->message, record);
            // The one append error that points at the caller's data: it is replied as an invalid
            // parameter, while the others become out of memory or 8.
            if (error == W_ERROR_BAD_NDEF_FORMAT) {
                NFC_STATUS_ERROR(kNfcStatusInvalidParameter, "Record identifier already present in message");
                status = kNfcStatusInvalidParameter;
            } else if (error != W_SUCCESS) {
                status = error == W_ERROR_OUT_OF_RESOURCE ? kNfcStatusOutOfMemory : kStatusStackError;
                NFC_STATUS_ERROR(status, "Unexpected error: %s", errorName(error));
            }
        }
    }
    // The record handle is closed whether or not it was appended. It is still null if a length or
    // TNF check refused the request before the record was created.
    if (record != W_NULL_HANDLE)
        WBasicCloseHandle(record);
    // The reference taken on the old record before the clone is the
    // operation's again after a failure, and goes after a success.
    if (cloned && status != kNfcStatusSuccess) {
        messageOf(op)->message = before;
        // `msg` is the clone here. The operation was pointed back at the old message first, so it
        // does not refer to the clone when that is released.
        NdefMsgDeref(msg);
    } else if (cloned) {
        NdefMsgDeref(before);
    }
    return status;
}

// Writes a message to a card or virtual tag, optionally erasing or locking it in the same stack
// call. This is the one request that passes `formattable`, so an unformatted but formattable card
// gets through and is formatted by the write.
int32_t writeNDEFMessageHandlerImpl(uint32_t clientId, int32_t handle, int32_t messageHandle, uint8_t lock,
                                    uint8_t erase)
{
    NFC_TRACE_ENTER("(%u, %X, %X, %u, %u)", clientId, static_cast<unsigned>(handle),
                    static_cast<unsigned>(messageHandle), static_cast<unsigned>(lock), static_cast<unsigned>(erase));
    NdefMarkTagWritten();
    Client* client = findClient(clientId);
    if (client == nullptr)
        return kNfcStatusNoSuchClient;
    int32_t status = kNfcStatusSuccess;
    OpRef message = ownedOp(client, messageHandle, OP_NDEF_MESSAGE, &status);
    if (message == nullptr)
        return status;
    OpRef target = ownedTarget(client, handle, false, true, &status);
    if (target == nullptr)
        return status;
    WHandle connection = targetHandle(target.get());
    // Remembered before the write, because it decides both the preparation below and the kindMask
    // change afterwards. The type test guards the cast, as virtual tags have no kindMask.
    bool formatting =
        target->type == OP_CARD_CONN && (static_cast<CardConnOp*>(target.get())->kindMask & kConnNdefCapable) != 0;
    if (formatting) {
        NFC_LOG(kNfcLogInfo, "Tag not NFC compliant but is being formatted");
        // Just for a card that has the Ultralight C property, the access rights are fetched before
        // formatting. If that fails the request ends with 20 and nothing has been written.
        if (WBasicCheckConnectionProperty(connection, NFC_PROP_MIFARE_UL_C) == W_SUCCESS &&
            WMifareULRetrieveAccessRightsSync(connection) != W_SUCCESS) {
            NFC_STATUS_ERROR(kStatusVerifyFailed, "Fail to get access rights info from MiFare tag");
            return kStatusVerifyFailed;
        }
    }
    // Checking for writability and formatting are part of each write. With erase = 1 and lock = 0,
    // the erase bit is added and the lock bit stays out.
    uint32_t actions =
        kWriteActions | (erase != 0 ? W_NDEF_ACTION_BIT_ERASE : 0) | (lock != 0 ? W_NDEF_ACTION_BIT_LOCK : 0);
    NFC_TRACE_CALL("WNDEFWriteMessageSync(%u, 0x%x)", static_cast<unsigned>(connection),
                   static_cast<unsigned>(actions));
    W_ERROR error = WNDEFWriteMessageSync(connection, messageOf(message)->message->message, actions);
    NFC_TRACE_CALL_RESULT("WNDEFWriteMessageSync", error);
    if (error != W_SUCCESS)
        return mapError(error, kWrite);
    if (formatting) {
        auto* card = static_cast<CardConnOp*>(target.get());
        // Records the formatting in the connection: a mask of 2 becomes 1, and other bits are
        // kept, so 6 becomes 5. Without this, later reads, erases and locks on the same connection
        // would still be refused with 35.
        card->kindMask = static_cast<uint8_t>((card->kindMask & ~kConnNdefCapable) | kConnNdefTag);
        NFC_LOG(kNfcLogInfo, "Card was not NFC compliant, but has now been formatted");
    }
    return kNfcStatusSuccess;
}

namespace {

// Erase and lock: a message-less write of `actions` to the client's tag.
int32_t writeTagActions(Client* client, int32_t handle, uint32_t actions, TagRequest request, const char* done)
{
    int32_t status = kNfcStatusSuccess;
    // Limited to cards that are already formatted: a virtual tag gives 11, a formattable card 35.
    // Neither reaches the stack.
    OpRef target = ownedTarget(client, handle, true, false, &status);
    if (target == nullptr)
        return status;
    W_ERROR error = WNDEFWriteMessageSync(targetHandle(target.get()), W_NULL_HANDLE, actions);
    if (error != W_SUCCESS)
        return mapError(error, request);
    NFC_LOG(kNfcLogInfo, "%s", done);
    return kNfcStatusSuccess;
}

} // namespace

int32_t eraseNDEFTagHandlerImpl(uint32_t clientId, int32_t handle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(handle));
    // Comes before the lookups, as in the write request, so it has happened by the time the tag is
    // touched.
    NdefMarkTagWritten();
    Client* client = findClient(clientId);
    if (client == nullptr)
        return kNfcStatusNoSuchClient;
    return writeTagActions(client, handle, kEraseActions, kErase, "NDEF Tag erased");
}

int32_t lockNDEFTagHandlerImpl(uint32_t clientId, int32_t handle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(handle));
    Client* client = findClient(clientId);
    if (client == nullptr)
        return kNfcStatusNoSuchClient;
    // Just the lock bit is sent, without the write check or the erase and format bits. A tag that
    // the stack reports as locked already is replied as 15.
    return writeTagActions(client, handle, W_NDEF_ACTION_BIT_LOCK, kLock, "NDEF Tag locked");
}

// Asks the stack for the tag's information and replies its locked flag as 0 or 1. A locked tag is
// a successful answer here, not an error as it is for write, erase and lock.
NfcLockedResult* isNDEFTagLockedHandlerImpl(uint32_t clientId, int32_t handle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, static_cast<unsigned>(handle));
    Client* client = findClient(clientId);
    if (client == nullptr)
        return nfcNewResult<NfcLockedResult>(kNfcStatusNoSuchClient);
    int32_t status = kNfcStatusSuccess;
    OpRef target = ownedTarget(client, handle, true, false, &status);
    if (target == nullptr)
        return nfcNewResult<NfcLockedResult>(status);
    WNDEFTagInfo info;
    W_ERROR error = WNDEFGetTagInfo(targetHandle(target.get()), &info);
    // The column for this request maps just a bad handle and an incompatible connection; other
    // stack errors, a timeout included, are replied as 8.
    if (error != W_SUCCESS)
        return nfcNewResult<NfcLockedResult>(mapError(error, kIsLocked));
    auto* reply = nfcNewResult<NfcLockedResult>(kNfcStatusSuccess);
    if (reply != nullptr)
        reply->locked = info.locked ? 1 : 0;
    return reply;
}
