// NDEF messages and records: the byte format, the table of NDEF handles and
// the calls that build, take apart and change messages. Nothing here talks
// to the device but the close of a virtual tag.
#include "NdefFormat.h"

#include "opennfc/DriverProtocol.h"
#include "opennfc/Ndef.h"
#include "opennfc/NdefDriverProtocol.h"

#include <cstring>
#include <pthread.h>

namespace opennfc {
namespace {

// Makes the first NdefTableLock create the critical section exactly once, even when two threads
// arrive together.
pthread_once_t g_tableOnce = PTHREAD_ONCE_INIT;
CSyncCriticalSection g_tableLock;
// Head of a singly linked list, newest item first. The list owns its items and their buffers, and
// both may be read or changed only while an NdefTableLock is held.
NdefItem* g_items = nullptr;
uint32_t g_nextId = 1;

void createTableLock()
{
    CSyncCreateCriticalSection(&g_tableLock);
}

void freeItem(NdefItem* item)
{
    freeBytes(item->bytes);
    freeBytes(item->rest);
    freeBytes(item);
}

// A switch on the TNF that ties it to the lengths a record may have. checkMessage applies it to
// incoming bytes, WNDEFCreateRecord to new records and WNDEFSetRecordInfo to a changed identifier,
// so all three agree on what is valid.
bool tnfRulesHold(uint8_t tnf, uint32_t typeLength, uint32_t idLength, uint32_t payloadLength)
{
    switch (tnf) {
    case W_NDEF_TNF_EMPTY:
        return typeLength == 0 && idLength == 0 && payloadLength == 0;
    case W_NDEF_TNF_UNKNOWN:
    case W_NDEF_TNF_UNCHANGED:
        return typeLength == 0;
    case W_NDEF_TNF_WELL_KNOWN:
    case W_NDEF_TNF_MEDIA:
    case W_NDEF_TNF_ABSOLUTE_URI:
    case W_NDEF_TNF_EXTERNAL:
        return typeLength > 0;
    default:
        return false;
    }
}

// The type as bytes (printable ASCII only); false for another character or
// more than 255 of them.
bool typeBytes(const char16_t* type, uint8_t* out, uint32_t* length)
{
    *length = 0;
    // A null type gives length 0 and success, the same as an empty string. A caller that must tell
    // the two apart tests the pointer itself, as WNDEFCompareRecordType does.
    if (type == nullptr)
        return true;
    for (; type[*length] != 0; ++*length) {
        // The length is tested before the write below, so out needs room for kNdefMaxTypeLength
        // bytes and no more.
        if (*length >= kNdefMaxTypeLength || type[*length] < 0x20 || type[*length] > 0x7E)
            return false;
        out[*length] = static_cast<uint8_t>(type[*length]);
    }
    return true;
}

uint8_t lowerAscii(uint8_t c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}

// Under the table lock.
NdefItem* recordItem(WHandle record, RecordView* view)
{
    // The view points into the item's bytes, so it is good only while the lock is held and those
    // bytes are not replaced.
    NdefItem* item = findNdefItem(record, NdefItemKind::kRecord);
    if (item == nullptr || !parseRecord(item->bytes, item->length, view))
        return nullptr;
    return item;
}

// Under the table lock: replaces a record item's bytes with the record
// rebuilt from its view and a new identifier.
W_ERROR rebuildRecord(NdefItem* item, const RecordView& view, const uint8_t* id, uint32_t idLength)
{
    // An identifier costs its own bytes plus one length byte. With a 1-byte type and a 5-byte
    // payload, a record without one takes 9 bytes, and with a 3-byte identifier it takes 13.
    uint32_t size = recordSize(view.typeLength, idLength, view.payloadLength);
    auto* bytes = static_cast<uint8_t*>(stackAlloc(size));
    if (bytes == nullptr)
        return W_ERROR_OUT_OF_RESOURCE;
    // A record item is stored as a message of one record, hence both the begin and end flags. The
    // new bytes are complete before the old ones are freed, and a failed allocation leaves the
    // item unchanged.
    writeRecord(bytes, kNdefMb | kNdefMe, view.tnf(), view.type, view.typeLength, id, idLength, view.payload,
                view.payloadLength);
    freeBytes(item->bytes);
    item->bytes = bytes;
    item->length = size;
    return W_SUCCESS;
}

} // namespace

// Reads the one record at the front of bytes and copies nothing: the pointers in the view lead
// into the caller's buffer. Bytes after the record are allowed, and view->size says where the next
// one starts. Flag order and TNF rules are left to checkMessage.
bool parseRecord(const uint8_t* bytes, uint32_t length, RecordView* view)
{
    // The shortest record has a header byte, a type length byte and a one-byte payload length.
    if (length < 3)
        return false;
    *view = RecordView{};
    view->header = bytes[0];
    view->typeLength = bytes[1];
    // Offsets are 64-bit because a payload length near 0xFFFFFFFF would wrap a 32-bit sum to a
    // small number and pass the bounds test below.
    uint64_t at = 2;
    if ((view->header & kNdefSr) != 0) {
        view->payloadLength = bytes[at++];
    } else {
        if (length < 6)
            return false;
        // The long form holds the payload length most significant byte first, so 00 00 01 2C is
        // 300.
        view->payloadLength = static_cast<uint32_t>(bytes[2]) << 24 | static_cast<uint32_t>(bytes[3]) << 16 |
                              static_cast<uint32_t>(bytes[4]) << 8 | bytes[5];
        at = 6;
    }
    if ((view->header & kNdefIl) != 0) {
        // The identifier length byte exists only when its flag is set, and a 3-byte short record
        // with that flag has no room left for it.
        if (at >= length)
            return false;
        view->idLength = bytes[at++];
    }
    // For a short record with a 1-byte type, no identifier and a 5-byte payload, at is 3 here and
    // end is 9.
    uint64_t end = at + view->typeLength + view->idLength + static_cast<uint64_t>(view->payloadLength);
    if (end > length)
        return false;
    view->type = bytes + at;
    view->id = view->type + view->typeLength;
    view->payload = view->id + view->idLength;
    view->size = static_cast<uint32_t>(end);
    return true;
}

// Walks the records from front to back and accepts the bytes only if they form exactly one whole
// message. The count and last offset are complete only when this returns true; on failure they
// show how far the walk came.
bool checkMessage(const uint8_t* bytes, uint32_t length, uint32_t* count, uint32_t* lastOffset)
{
    *count = 0;
    *lastOffset = 0;
    if (bytes == nullptr || length == 0)
        return false;
    uint32_t at = 0;
    for (;;) {
        RecordView view;
        if (!parseRecord(bytes + at, length - at, &view))
            return false;
        bool first = at == 0;
        // The begin flag must be set on the first record and on no later one. A record with the
        // chunk flag is refused, so chunked payloads are not accepted.
        if (((view.header & kNdefMb) != 0) != first || (view.header & kNdefCf) != 0)
            return false;
        if (!tnfRulesHold(view.tnf(), view.typeLength, view.idLength, view.payloadLength))
            return false;
        ++*count;
        *lastOffset = at;
        // parseRecord has kept the size within the remaining bytes, and it is at least 3, so at
        // never passes length and the loop ends.
        at += view.size;
        bool last = (view.header & kNdefMe) != 0;
        // The end flag and the end of the bytes must meet in the same record. Bytes after an end
        // record fail, and so does a message that runs out without one.
        if (last || at == length)
            return last && at == length;
    }
}

// The payload length field grows from one byte to four at 256: with a 1-byte type and no
// identifier, a 255-byte payload takes 259 bytes and a 256-byte one takes 263. The sum is 32-bit
// and can wrap for huge payloads, which WNDEFCreateRecord tests for.
uint32_t recordSize(uint32_t typeLength, uint32_t idLength, uint32_t payloadLength)
{
    uint32_t header = 2 + (payloadLength < 256 ? 1 : 4) + (idLength > 0 ? 1 : 0);
    return header + typeLength + idLength + payloadLength;
}

// Lays out a record in the order parseRecord reads it. The buffer must have recordSize bytes for
// the same three lengths, since both functions choose the short form and the identifier byte by
// the same tests. Callers pass only the begin and end flags; the short and identifier flags are
// derived from the lengths.
void writeRecord(uint8_t* out, uint8_t flags, uint8_t tnf, const uint8_t* type, uint32_t typeLength, const uint8_t* id,
                 uint32_t idLength, const uint8_t* payload, uint32_t payloadLength)
{
    bool shortRecord = payloadLength < 256;
    out[0] = static_cast<uint8_t>(flags | tnf | (shortRecord ? kNdefSr : 0) | (idLength > 0 ? kNdefIl : 0));
    out[1] = static_cast<uint8_t>(typeLength);
    uint32_t at = 2;
    if (shortRecord) {
        out[at++] = static_cast<uint8_t>(payloadLength);
    } else {
        for (int shift = 24; shift >= 0; shift -= 8)
            out[at++] = static_cast<uint8_t>(payloadLength >> shift);
    }
    if (idLength > 0)
        out[at++] = static_cast<uint8_t>(idLength);
    // The length tests let callers pass null pointers for absent parts, as memcpy must not be
    // given null even for zero bytes.
    if (typeLength > 0)
        std::memcpy(out + at, type, typeLength);
    at += typeLength;
    if (idLength > 0)
        std::memcpy(out + at, id, idLength);
    at += idLength;
    if (payloadLength > 0)
        std::memcpy(out + at, payload, payloadLength);
}

// Holds the table lock for the object's lifetime. findNdefItem, addNdefItem and removeNdefItem do
// not lock for themselves, so their callers must have one of these in scope.
NdefTableLock::NdefTableLock()
{
    pthread_once(&g_tableOnce, createTableLock);
    CSyncEnterCriticalSection(&g_tableLock);
}

NdefTableLock::~NdefTableLock()
{
    CSyncLeaveCriticalSection(&g_tableLock);
}

// Handles are unique in the list, so the first match settles it: a live handle of another kind
// gives null, just like an unknown one. The pointer may be used only while the lock is held.
NdefItem* findNdefItem(WHandle handle, NdefItemKind kind)
{
    for (NdefItem* item = g_items; item != nullptr; item = item->next)
        if (item->handle == handle)
            return item->kind == kind ? item : nullptr;
    return nullptr;
}

// Takes ownership of bytes and rest whatever the outcome: they are freed here when the item cannot
// be allocated, so a caller must not free them after a null handle.
WHandle addNdefItem(NdefItemKind kind, uint8_t* bytes, uint32_t length, uint8_t* rest, uint32_t restLength)
{
    auto* item = static_cast<NdefItem*>(stackAlloc(sizeof(NdefItem)));
    if (item == nullptr) {
        freeBytes(bytes);
        freeBytes(rest);
        return W_NULL_HANDLE;
    }
    *item = NdefItem{};
    item->kind = kind;
    item->bytes = bytes;
    item->length = length;
    item->rest = rest;
    item->restLength = restLength;
    // Ids count up and skip live ones, so a closed handle's value comes back
    // only after 2^24 others.
    for (;;) {
        // Only the low 24 bits of the counter are used. When it reaches 0x1000000 they are 0 and
        // the candidate is kNdefHandleBase itself, which the test below skips.
        WHandle candidate = kNdefHandleBase | (g_nextId++ & 0xFFFFFFu);
        bool live = false;
        for (NdefItem* other = g_items; other != nullptr && !live; other = other->next)
            live = other->handle == candidate;
        if (candidate != kNdefHandleBase && !live) {
            item->handle = candidate;
            break;
        }
    }
    item->next = g_items;
    g_items = item;
    return item->handle;
}

void removeNdefItem(NdefItem* item)
{
    // Walking the links rather than the items lets the head and a middle item be unhooked the same
    // way. An item that is not in the list is left alone.
    for (NdefItem** link = &g_items; *link != nullptr; link = &(*link)->next) {
        if (*link == item) {
            *link = item->next;
            freeItem(item);
            return;
        }
    }
}

// Null means either nothing to copy or no memory, so callers look at the length to tell which.
uint8_t* copyBytes(const uint8_t* bytes, uint32_t length)
{
    if (length == 0)
        return nullptr;
    auto* copy = static_cast<uint8_t*>(stackAlloc(length));
    if (copy != nullptr)
        std::memcpy(copy, bytes, length);
    return copy;
}

// Closes a handle of any kind. For a virtual tag the driver and the event object are told after
// the item has left the table, so another thread can no longer find it.
W_ERROR closeNdefHandle(WHandle handle)
{
    uint32_t tag = 0;
    WHandle events = W_NULL_HANDLE;
    {
        NdefTableLock lock;
        NdefItem* item = g_items;
        // findNdefItem needs to be told a kind, and here it is not known, so the list is searched
        // by handle alone.
        while (item != nullptr && item->handle != handle)
            item = item->next;
        if (item == nullptr)
            return W_ERROR_BAD_HANDLE;
        bool virtualTag = item->kind == NdefItemKind::kVirtualTag;
        // The driver's number and the events handle are copied out because removeNdefItem frees
        // the item.
        tag = virtualTag ? item->remote : 0;
        events = item->events;
        removeNdefItem(item);
        if (!virtualTag)
            return W_SUCCESS;
    }
    uint8_t in[4];
    putDriverU32(in, tag);
    // Runs without the table lock, so a slow driver does not hold up other NDEF calls. The handle
    // is gone already, so the result is not reported.
    driverCall(kDriverVirtualTagClose, in, sizeof in, nullptr, 0);
    if (events != W_NULL_HANDLE)
        WBasicCloseHandle(events);
    return W_SUCCESS;
}

// Frees what is left in the table without any driver call. The id counter is not reset, so old
// handles do not at once match items added later.
void ndefTerminate()
{
    NdefTableLock lock;
    while (g_items != nullptr) {
        NdefItem* item = g_items;
        g_items = item->next;
        freeItem(item);
    }
}

} // namespace opennfc

using namespace opennfc;

// The new message has no bytes at all. Length 0 is how the other calls recognise an empty message,
// and WNDEFAppendRecord gives it its first record.
W_ERROR WNDEFCreateNewMessage(WHandle* message)
{
    if (message == nullptr)
        return W_ERROR_BAD_PARAMETER;
    NdefTableLock lock;
    *message = addNdefItem(NdefItemKind::kMessage, nullptr, 0);
    return *message != W_NULL_HANDLE ? W_SUCCESS : W_ERROR_OUT_OF_RESOURCE;
}

W_ERROR WNDEFBuildMessage(const uint8_t* bytes, uint32_t length, WHandle* message)
{
    if (message == nullptr)
        return W_ERROR_BAD_PARAMETER;
    *message = W_NULL_HANDLE;
    uint32_t count = 0;
    uint32_t last = 0;
    if (!checkMessage(bytes, length, &count, &last))
        return W_ERROR_BAD_NDEF_FORMAT;
    // The item gets its own copy, so the caller's buffer is free again on return. Checking and
    // copying need no lock, as the table is not touched until the end.
    uint8_t* copy = copyBytes(bytes, length);
    if (copy == nullptr)
        return W_ERROR_OUT_OF_RESOURCE;
    NdefTableLock lock;
    *message = addNdefItem(NdefItemKind::kMessage, copy, length);
    return *message != W_NULL_HANDLE ? W_SUCCESS : W_ERROR_OUT_OF_RESOURCE;
}

uint32_t WNDEFGetMessageLength(WHandle message)
{
    NdefTableLock lock;
    NdefItem* item = findNdefItem(message, NdefItemKind::kMessage);
    // An empty message and a bad handle both give 0.
    return item != nullptr ? item->length : 0;
}

W_ERROR WNDEFGetMessageContent(WHandle message, uint8_t* buffer, uint32_t bufferLength, uint32_t* actualLength)
{
    if (actualLength != nullptr)
        *actualLength = 0;
    NdefTableLock lock;
    NdefItem* item = findNdefItem(message, NdefItemKind::kMessage);
    if (item == nullptr)
        return W_ERROR_BAD_HANDLE;
    // Set before the size test, so a caller can ask with a null buffer, get
    // W_ERROR_BUFFER_TOO_SHORT and learn the length to allocate. An empty message succeeds even
    // without a buffer.
    if (actualLength != nullptr)
        *actualLength = item->length;
    if (item->length > bufferLength || (buffer == nullptr && item->length > 0))
        return W_ERROR_BUFFER_TOO_SHORT;
    if (item->length > 0)
        std::memcpy(buffer, item->bytes, item->length);
    return W_SUCCESS;
}

uint32_t WNDEFGetRecordNumber(WHandle message)
{
    NdefTableLock lock;
    NdefItem* item = findNdefItem(message, NdefItemKind::kMessage);
    uint32_t count = 0;
    uint32_t last = 0;
    // The count is not stored but found by walking the bytes each time. An empty message fails the
    // check and so counts 0 records.
    if (item == nullptr || !checkMessage(item->bytes, item->length, &count, &last))
        return 0;
    return count;
}

// Walks to the record at a zero-based index and returns it as a new record item with its own
// bytes, so later changes to the message or the record do not affect each other.
WHandle WNDEFGetRecord(WHandle message, uint32_t index)
{
    NdefTableLock lock;
    NdefItem* item = findNdefItem(message, NdefItemKind::kMessage);
    if (item == nullptr || item->length == 0)
        return W_NULL_HANDLE;
    uint32_t at = 0;
    for (uint32_t i = 0; at < item->length; ++i) {
        RecordView view;
        if (!parseRecord(item->bytes + at, item->length - at, &view))
            return W_NULL_HANDLE;
        if (i == index) {
            // The size is worked out anew because the source may use the long form for a small
            // payload. A 5-byte payload with a 1-byte type takes 12 bytes that way and 9 once
            // rewritten.
            uint32_t size = recordSize(view.typeLength, view.idLength, view.payloadLength);
            auto* bytes = static_cast<uint8_t*>(stackAlloc(size));
            if (bytes == nullptr)
                return W_NULL_HANDLE;
            writeRecord(bytes, kNdefMb | kNdefMe, view.tnf(), view.type, view.typeLength, view.id, view.idLength,
                        view.payload, view.payloadLength);
            return addNdefItem(NdefItemKind::kRecord, bytes, size);
        }
        at += view.size;
    }
    return W_NULL_HANDLE;
}

WHandle WNDEFGetNextMessage(WHandle message)
{
    NdefTableLock lock;
    NdefItem* item = findNdefItem(message, NdefItemKind::kMessage);
    if (item == nullptr || item->restLength < 4)
        return W_NULL_HANDLE;
    // The rest is a run of messages, each a u32 length followed by its bytes, as readMessage packs
    // them.
    uint32_t length = getDriverU32(item->rest);
    if (length > item->restLength - 4)
        return W_NULL_HANDLE;
    // With a rest of 24 bytes holding messages of 10 and 6, length is 10 and after is 10: the
    // 4-byte length and 6 bytes of the second message. They become the new item's rest, while this
    // item keeps its own, so asking again gives another copy.
    uint32_t after = item->restLength - 4 - length;
    uint8_t* bytes = copyBytes(item->rest + 4, length);
    uint8_t* rest = copyBytes(item->rest + 4 + length, after);
    if ((length > 0 && bytes == nullptr) || (after > 0 && rest == nullptr)) {
        freeBytes(bytes);
        freeBytes(rest);
        return W_NULL_HANDLE;
    }
    return addNdefItem(NdefItemKind::kMessage, bytes, length, rest, after);
}

// Builds the longer message in a new buffer and swaps it in last, so every failure leaves the
// target as it was. The record item is only read and stays open.
W_ERROR WNDEFAppendRecord(WHandle message, WHandle record)
{
    NdefTableLock lock;
    NdefItem* target = findNdefItem(message, NdefItemKind::kMessage);
    if (target == nullptr)
        return W_ERROR_BAD_HANDLE;
    RecordView added;
    if (recordItem(record, &added) == nullptr)
        return W_ERROR_BAD_HANDLE;
    uint32_t count = 0;
    uint32_t last = 0;
    bool empty = target->length == 0;
    // Besides checking the bytes, this finds the last record, whose end flag must be cleared
    // below.
    if (!empty && !checkMessage(target->bytes, target->length, &count, &last))
        return W_ERROR_BAD_NDEF_FORMAT;
    // Identifiers must be unique within a message, so a record that repeats one is refused. The
    // check above has parsed every record already, so parsing them again here cannot fail.
    if (added.idLength > 0) {
        for (uint32_t at = 0; at < target->length;) {
            RecordView view;
            parseRecord(target->bytes + at, target->length - at, &view);
            if (view.idLength == added.idLength && std::memcmp(view.id, added.id, added.idLength) == 0)
                return W_ERROR_BAD_NDEF_FORMAT;
            at += view.size;
        }
    }
    uint32_t size = recordSize(added.typeLength, added.idLength, added.payloadLength);
    // Subtracting from the maximum tests for overflow without causing it.
    if (size > UINT32_MAX - target->length)
        return W_ERROR_OUT_OF_RESOURCE;
    auto* bytes = static_cast<uint8_t*>(stackAlloc(target->length + size));
    if (bytes == nullptr)
        return W_ERROR_OUT_OF_RESOURCE;
    if (!empty) {
        std::memcpy(bytes, target->bytes, target->length);
        // Only the final record may carry the end flag. With records of 9 and 13 bytes, last is 9,
        // so the flag is cleared in byte 9 and the new record starts at byte 22.
        bytes[last] = static_cast<uint8_t>(bytes[last] & ~kNdefMe);
    }
    writeRecord(bytes + target->length, static_cast<uint8_t>(kNdefMe | (empty ? kNdefMb : 0)), added.tnf(), added.type,
                added.typeLength, added.id, added.idLength, added.payload, added.payloadLength);
    freeBytes(target->bytes);
    target->bytes = bytes;
    target->length += size;
    return W_SUCCESS;
}

W_ERROR WNDEFCreateRecord(uint8_t tnf, const char16_t* type, const uint8_t* payload, uint32_t payloadLength,
                          WHandle* record)
{
    if (record == nullptr)
        return W_ERROR_BAD_PARAMETER;
    *record = W_NULL_HANDLE;
    uint8_t typeText[kNdefMaxTypeLength];
    uint32_t typeLength = 0;
    if (!typeBytes(type, typeText, &typeLength) || (payload == nullptr && payloadLength > 0))
        return W_ERROR_BAD_PARAMETER;
    if (!tnfRulesHold(tnf, typeLength, 0, payloadLength))
        return W_ERROR_BAD_PARAMETER;
    uint32_t size = recordSize(typeLength, 0, payloadLength);
    // A sum that wrapped is smaller than the payload. A payload of 0xFFFFFFFF with a 1-byte type
    // adds 7 and comes out as 6, which would allocate far too little.
    if (size < payloadLength)
        return W_ERROR_OUT_OF_RESOURCE;
    auto* bytes = static_cast<uint8_t*>(stackAlloc(size));
    if (bytes == nullptr)
        return W_ERROR_OUT_OF_RESOURCE;
    // Records are made without an identifier; WNDEFSetRecordInfo adds one later.
    writeRecord(bytes, kNdefMb | kNdefMe, tnf, typeText, typeLength, nullptr, 0, payload, payloadLength);
    NdefTableLock lock;
    *record = addNdefItem(NdefItemKind::kRecord, bytes, size);
    return *record != W_NULL_HANDLE ? W_SUCCESS : W_ERROR_OUT_OF_RESOURCE;
}

bool WNDEFCompareRecordType(WHandle record, uint8_t tnf, const char16_t* type)
{
    uint8_t typeText[kNdefMaxTypeLength];
    uint32_t typeLength = 0;
    if (!typeBytes(type, typeText, &typeLength))
        return false;
    NdefTableLock lock;
    RecordView view;
    if (recordItem(record, &view) == nullptr || view.tnf() != tnf)
        return false;
    // A null type asks about the TNF alone, whereas an empty string matches only a record with no
    // type.
    if (type == nullptr)
        return true;
    if (view.typeLength != typeLength)
        return false;
    // Media and external types are compared without regard to ASCII case, the others byte for
    // byte.
    bool anyCase = tnf == W_NDEF_TNF_MEDIA || tnf == W_NDEF_TNF_EXTERNAL;
    for (uint32_t i = 0; i < typeLength; ++i) {
        uint8_t a = view.type[i];
        uint8_t b = typeText[i];
        if (anyCase ? lowerAscii(a) != lowerAscii(b) : a != b)
            return false;
    }
    return true;
}

// Gives the TNF itself, but for the other kinds the length of the part, which is the buffer size
// WNDEFGetRecordInfoBuffer needs. The buffer kind counts the whole record with its header.
W_ERROR WNDEFGetRecordInfo(WHandle record, uint32_t kind, uint32_t* value)
{
    if (value == nullptr)
        return W_ERROR_BAD_PARAMETER;
    *value = 0;
    NdefTableLock lock;
    RecordView view;
    NdefItem* item = recordItem(record, &view);
    if (item == nullptr)
        return W_ERROR_BAD_HANDLE;
    switch (kind) {
    case W_NDEF_INFO_TNF:
        *value = view.tnf();
        return W_SUCCESS;
    case W_NDEF_INFO_TYPE:
        *value = view.typeLength;
        return W_SUCCESS;
    case W_NDEF_INFO_IDENTIFIER:
        *value = view.idLength;
        return W_SUCCESS;
    case W_NDEF_INFO_PAYLOAD:
        *value = view.payloadLength;
        return W_SUCCESS;
    case W_NDEF_INFO_BUFFER:
        *value = item->length;
        return W_SUCCESS;
    default:
        return W_ERROR_BAD_PARAMETER;
    }
}

W_ERROR WNDEFGetRecordInfoBuffer(WHandle record, uint32_t kind, uint8_t* buffer, uint32_t bufferLength,
                                 uint32_t* actualLength)
{
    if (actualLength != nullptr)
        *actualLength = 0;
    NdefTableLock lock;
    RecordView view;
    NdefItem* item = recordItem(record, &view);
    if (item == nullptr)
        return W_ERROR_BAD_HANDLE;
    const uint8_t* from = nullptr;
    uint32_t length = 0;
    switch (kind) {
    case W_NDEF_INFO_TYPE:
        from = view.type;
        length = view.typeLength;
        break;
    case W_NDEF_INFO_IDENTIFIER:
        from = view.id;
        length = view.idLength;
        break;
    case W_NDEF_INFO_PAYLOAD:
        from = view.payload;
        length = view.payloadLength;
        break;
    case W_NDEF_INFO_BUFFER:
        from = item->bytes;
        length = item->length;
        break;
    // The TNF is not offered here, since it is a number that WNDEFGetRecordInfo returns directly.
    default:
        return W_ERROR_BAD_PARAMETER;
    }
    if (actualLength != nullptr)
        *actualLength = length;
    if (length > bufferLength || (buffer == nullptr && length > 0))
        return W_ERROR_BUFFER_TOO_SHORT;
    if (length > 0)
        std::memcpy(buffer, from, length);
    return W_SUCCESS;
}

// Only the identifier can be changed, and a length of 0 removes it. The record is rebuilt because
// its header flags and size change with the identifier.
W_ERROR WNDEFSetRecordInfo(WHandle record, uint32_t kind, const uint8_t* buffer, uint32_t length)
{
    if (kind != W_NDEF_INFO_IDENTIFIER || length > kNdefMaxIdLength || (buffer == nullptr && length > 0))
        return W_ERROR_BAD_PARAMETER;
    NdefTableLock lock;
    RecordView view;
    NdefItem* item = recordItem(record, &view);
    if (item == nullptr)
        return W_ERROR_BAD_HANDLE;
    // A record with the empty TNF cannot take an identifier, so this refuses one before anything
    // is changed.
    if (!tnfRulesHold(view.tnf(), view.typeLength, length, view.payloadLength))
        return W_ERROR_BAD_PARAMETER;
    // The view points into the bytes being replaced: rebuild from a copy.
    uint8_t* old = item->bytes;
    // rebuildRecord frees the item's bytes, so they are detached first and the old buffer stays
    // alive for the view. On failure it is put back, and the item's length has not changed.
    item->bytes = nullptr;
    W_ERROR result = rebuildRecord(item, view, buffer, length);
    if (result != W_SUCCESS)
        item->bytes = old;
    else
        freeBytes(old);
    return result;
}
