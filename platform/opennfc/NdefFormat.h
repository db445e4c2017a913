// The NFC Forum NDEF byte format as the stack's NDEF calls use it, and the
// table of NDEF handles (messages, records, virtual tags) they share.
//
// Every buffer here comes from the porting allocator (stackAlloc). The table
// has its own lock, taken before the stack's state lock, never across a
// driver request or a callback.
#pragma once

#include "Stack.h"

#include <cstdint>

namespace opennfc {

// Record header bits.
inline constexpr uint8_t kNdefMb = 0x80;
inline constexpr uint8_t kNdefMe = 0x40;
inline constexpr uint8_t kNdefCf = 0x20;
inline constexpr uint8_t kNdefSr = 0x10;
inline constexpr uint8_t kNdefIl = 0x08;
inline constexpr uint8_t kNdefTnfMask = 0x07;
inline constexpr uint32_t kNdefMaxTypeLength = 255;
inline constexpr uint32_t kNdefMaxIdLength = 255;

// One record as it lies in a buffer; the pointers point into it.
struct RecordView {
    uint8_t header = 0;
    const uint8_t* type = nullptr;
    uint32_t typeLength = 0;
    const uint8_t* id = nullptr;
    uint32_t idLength = 0;
    const uint8_t* payload = nullptr;
    uint32_t payloadLength = 0;
    // Bytes the record takes.
    uint32_t size = 0;

    uint8_t tnf() const { return header & kNdefTnfMask; }
};

// The record at the start of `bytes`; false when it does not fit.
bool parseRecord(const uint8_t* bytes, uint32_t length, RecordView* view);
// True for one well-formed message: its record count and the offset of its
// last record. Chunked records and the reserved TNF 7 are refused, and each
// TNF's rules on empty fields hold.
bool checkMessage(const uint8_t* bytes, uint32_t length, uint32_t* count, uint32_t* lastOffset);
// The bytes a record of these lengths takes.
uint32_t recordSize(uint32_t typeLength, uint32_t idLength, uint32_t payloadLength);
// Writes the record at `out` (recordSize bytes) with the MB and ME bits given.
void writeRecord(uint8_t* out, uint8_t flags, uint8_t tnf, const uint8_t* type, uint32_t typeLength, const uint8_t* id,
                 uint32_t idLength, const uint8_t* payload, uint32_t payloadLength);

enum class NdefItemKind : uint8_t { kMessage, kRecord, kVirtualTag };

// One NDEF handle's object. A message's `bytes` is the message, a record's
// the record standing alone (MB and ME set). A message read from a tag has
// the tag's later messages in `rest`, each as u32 length and bytes.
struct NdefItem {
    NdefItem* next = nullptr;
    WHandle handle = W_NULL_HANDLE;
    NdefItemKind kind = NdefItemKind::kMessage;
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    uint8_t* rest = nullptr;
    uint32_t restLength = 0;
    // Virtual tags: the device's tag, its type, and the event object of a
    // running emulation (W_NULL_HANDLE when none runs).
    uint32_t remote = 0;
    uint8_t tagType = 0;
    WHandle events = W_NULL_HANDLE;
};

// NDEF handles carry this top byte; no other handle does.
inline constexpr uint32_t kNdefHandleBase = 0x4D000000;
inline bool isNdefHandle(WHandle handle)
{
    return (handle & 0xFF000000u) == kNdefHandleBase;
}

// Holds the table's lock while it lives.
class NdefTableLock {
public:
    NdefTableLock();
    ~NdefTableLock();
    NdefTableLock(const NdefTableLock&) = delete;
    NdefTableLock& operator=(const NdefTableLock&) = delete;
};

// Under the table lock: the item of the kind behind the handle, or null.
NdefItem* findNdefItem(WHandle handle, NdefItemKind kind);
// Under the table lock: links a new item of the kind taking the buffers
// (freed with it); its handle, W_NULL_HANDLE without memory (the buffers
// are then freed).
WHandle addNdefItem(NdefItemKind kind, uint8_t* bytes, uint32_t length, uint8_t* rest = nullptr,
                    uint32_t restLength = 0);
// Under the table lock: unlinks and frees the item.
void removeNdefItem(NdefItem* item);

// Frees a buffer of these calls; null is no buffer.
inline void freeBytes(void* block)
{
    if (block != nullptr)
        stackFree(block);
}

// A copy of `length` bytes in a new buffer (null without memory or for 0).
uint8_t* copyBytes(const uint8_t* bytes, uint32_t length);

// WBasicCloseHandle of an NDEF handle.
W_ERROR closeNdefHandle(WHandle handle);
// WBasicTerminate: every NDEF handle goes.
void ndefTerminate();

} // namespace opennfc
