// NdefMsg records: reference counting, chains of a tag's messages, copies.
#include "Ndef.h"

#include "utilities/CriticalLock.h"
#include "utilities/Fatal.h"
#include "utilities/NfcLog.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Upper limit on the characters in one dump line; the buffer has one more for the terminator.
constexpr size_t kDumpLength = 128;

struct GlobalLock {
    GlobalLock() { criticalLock(); }
    ~GlobalLock() { criticalUnlock(); }
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;
};

// Keeps the low 32 bits of the address, enough for a log line but not to be turned back into a
// pointer.
uint32_t addr32(const void* pointer)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Under the global lock.
void NdefMsgDump(const NdefMsg* msg)
{
    // The zeroed buffer supplies the terminator, since both loops stop at 128 characters. An entry
    // is 31 characters when its count has up to three digits, so four fit whole (124) and a fifth
    // is cut after four characters.
    char text[kDumpLength + 1] = {};
    size_t used = 0;
    for (const NdefMsg* at = msg; at != nullptr && used < kDumpLength; at = at->next) {
        char entry[64];
        int n = std::snprintf(entry, sizeof entry, "[0x%08x|0x%08x|%03u] -> ", addr32(at),
                              static_cast<unsigned>(at->message), static_cast<unsigned>(at->references));
        for (int i = 0; i < n && used < kDumpLength; ++i)
            text[used++] = entry[i];
    }
    NFC_LOG(kNfcLogInfo, "[NDEF] %s", text);
}

} // namespace

bool NdefMsgValid(const NdefMsg* msg)
{
    return msg != nullptr && msg->magic == kNdefMsgMagic;
}

NdefMsg* NdefMsgNew()
{
    // Zeroed memory gives a reference count of 0 and a null next. The caller takes the first
    // reference itself with NdefMsgRef.
    auto* msg = static_cast<NdefMsg*>(std::calloc(1, sizeof(NdefMsg)));
    if (msg == nullptr)
        return nullptr;
    msg->magic = kNdefMsgMagic;
    listInit(&msg->opList);
    return msg;
}

void NdefMsgRef(NdefMsg* msg)
{
    GlobalLock lock;
    ++msg->references;
    NFC_LOG(kNfcLogInfo, "[NDEF] 0x%x++=%u", addr32(msg), static_cast<unsigned>(msg->references));
    NdefMsgDump(msg);
}

uint32_t NdefMsgReferences(const NdefMsg* msg)
{
    GlobalLock lock;
    return msg->references;
}

// Gives up one reference and returns the first record that survives, or null when the whole chain
// ended. A freed record also releases its successor, so the loop moves on: with counts 1, 1, 2 the
// first two records are freed and the third is returned with count 1.
NdefMsg* NdefMsgDeref(NdefMsg* msg)
{
    GlobalLock lock;
    NdefMsg* current = msg;
    while (current != nullptr) {
        // A count of 0 stays 0 instead of wrapping round, and the record is then freed.
        // NdefMsgListBuild relies on this to free a first record that was never referenced.
        if (current->references > 0)
            --current->references;
        NFC_LOG(kNfcLogInfo, "[NDEF] 0x%x--=%u", addr32(current), static_cast<unsigned>(current->references));
        if (current->references > 0)
            return current;
        NFC_LOG(kNfcLogInfo, "[NDEF] delete 0x%x", addr32(current));
        if (current->message != W_NULL_HANDLE)
            WBasicCloseHandle(current->message);
        // The condition is logged as written: its spacing is part of the text.
        // clang-format off
        NFC_ASSERT(( current->opList ).count == 0);
        // clang-format on
        NdefMsg* next = current->next;
        current->magic = 0;
        std::free(current);
        // The dead record's hold on its next goes with it.
        current = next;
    }
    return nullptr;
}

// Copies by way of the raw bytes, so the result is an independent handle that the caller must
// close. The source message stays open.
WHandle NdefDuplicateMessage(WHandle message)
{
    uint32_t length = WNDEFGetMessageLength(message);
    // malloc(0) may return null, which would look like lack of memory for an empty message.
    auto* bytes = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
    if (bytes == nullptr)
        return W_NULL_HANDLE;
    uint32_t retrieved = 0;
    W_ERROR error = WNDEFGetMessageContent(message, bytes, length, &retrieved);
    // A message whose content cannot be read has no copy: the callers treat
    // that as running out of memory.
    if (error != W_SUCCESS || retrieved != length) {
        NFC_ERROR("Could not read the NDEF message content: %u (%u of %u bytes)", static_cast<unsigned>(error),
                  static_cast<unsigned>(retrieved), static_cast<unsigned>(length));
        std::free(bytes);
        return W_NULL_HANDLE;
    }
    WHandle copy = W_NULL_HANDLE;
    error = length > 0 ? WNDEFBuildMessage(bytes, length, &copy) : WNDEFCreateNewMessage(&copy);
    std::free(bytes);
    return error == W_SUCCESS ? copy : W_NULL_HANDLE;
}

// Puts a private copy in place of msg for one holder: the caller's reference on msg is given up
// and the clone comes back with one. On failure the result is null and msg keeps its reference.
NdefMsg* NdefMsgClone(NdefMsg* msg)
{
    WHandle copy = NdefDuplicateMessage(msg->message);
    if (copy == W_NULL_HANDLE) {
        NFC_ERROR("Could not duplicate Open NFC message");
        return nullptr;
    }
    NdefMsg* clone = NdefMsgNew();
    if (clone == nullptr) {
        WBasicCloseHandle(copy);
        return nullptr;
    }
    clone->message = copy;
    clone->next = msg->next;
    // The clone must hold the next record before msg is dropped. If msg and its next both have
    // count 1, next goes to 2 here and back to 1 when msg is freed; without this step it would be
    // freed too.
    if (clone->next != nullptr)
        NdefMsgRef(clone->next);
    NdefMsgDeref(msg);
    NdefMsgRef(clone);
    NFC_LOG(kNfcLogInfo, "[NDEF] Clone: 0x%x -> 0x%x", addr32(msg), addr32(clone));
    return clone;
}

// Takes over the whole chain of message handles and closes each one, also on failure. In the
// result the first record has count 0, left for the caller to raise, and each later one has count
// 1 for the link from its predecessor.
NdefMsg* NdefMsgListBuild(WHandle message)
{
    NdefMsg* first = nullptr;
    NdefMsg* last = nullptr;
    WHandle current = message;
    bool failed = false;
    while (current != W_NULL_HANDLE) {
        NdefMsg* record = nullptr;
        if (!failed) {
            WHandle copy = NdefDuplicateMessage(current);
            record = copy != W_NULL_HANDLE ? NdefMsgNew() : nullptr;
            if (record == nullptr) {
                NFC_ERROR("Could not alloc Open NFC msg");
                if (copy != W_NULL_HANDLE)
                    WBasicCloseHandle(copy);
                // The loop goes on after a failure, only to close the remaining handles.
                failed = true;
            } else {
                record->message = copy;
            }
        }
        if (record != nullptr) {
            if (last == nullptr) {
                first = record;
            } else {
                last->next = record;
                NdefMsgRef(record);
            }
            last = record;
        }
        // The successor must be asked for while the current handle is still open.
        WHandle next = WNDEFGetNextMessage(current);
        WBasicCloseHandle(current);
        current = next;
    }
    if (failed) {
        // The first record has no reference: the drop ends the chain.
        if (first != nullptr)
            NdefMsgDeref(first);
        return nullptr;
    }
    return first;
}

void NdefDropList(NdefMsg* chain)
{
    if (chain == nullptr)
        return;
    {
        criticalLock();
        // Every list in the chain is emptied first, because NdefMsgDeref asserts an empty list
        // when it frees a record. A head with count 3 and two entries drops to 1 here, and the
        // final drop then frees it.
        for (NdefMsg* at = chain; at != nullptr; at = at->next) {
            while (ListNode* node = listPopFront(&at->opList)) {
                delete static_cast<NdefMatch*>(node->data);
                // The entry's reference: counted down here, the record's end
                // (if any) comes with the chain's drop below.
                if (at->references > 0)
                    --at->references;
            }
        }
        criticalUnlock();
    }
    // Left with the links alone, the chain ends from its head.
    NdefMsgDeref(chain);
}
