// NDEF message detection: the JVM's NDEF listeners (259), the two stack
// listeners that read every NDEF tag while any of them is in effect, and the
// hand-out of each matching message (263).
//
// Per card the stack calls the pre-read listener (priority 9), then the card
// listeners of the detection family (8), then the notify listener (7), in
// order on the event-loop thread: the read state says how far the card got.
#include "Detection.h"
#include "Ndef.h"
#include "NfcFeatures.h"
#include "NfcHandlers.h"
#include "TagInfo.h"
#include "nfc_bridge/OpTypeActions.h"
#include "nfcservice/NFCBridge.h"
#include "nfcservice/NfcProtocol.h"
#include "utilities/CriticalLock.h"
#include "utilities/Fatal.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Applied separately to g_registrations and g_enableCount: the 100th is accepted, the 101st is
// refused and its increment taken back.
constexpr int32_t kMaxNdefRegistrations = 100;
constexpr uint8_t kPreReadPriority = 9;
constexpr uint8_t kNotifyPriority = 7;
// The pre-read listener takes the NFC tag types 1 to 4 B and ISO 14443-4 A
// and B; the notify listener the first five.
const uint8_t kNdefCardTypes[] = {NFC_PROP_NFC_TAG_TYPE_1,   NFC_PROP_NFC_TAG_TYPE_2,   NFC_PROP_NFC_TAG_TYPE_3,
                                  NFC_PROP_NFC_TAG_TYPE_4_A, NFC_PROP_NFC_TAG_TYPE_4_B, NFC_PROP_ISO_14443_4_A,
                                  NFC_PROP_ISO_14443_4_B};
// Both counts are prefixes of kNdefCardTypes, so the five tag types must stay ahead of the two ISO
// 14443-4 ones; reordering the table changes which cards the notify listener gets.
constexpr uint32_t kPreReadTypeCount = 7;
constexpr uint32_t kNotifyTypeCount = 5;

// Stands for every failure to set up the listeners; the stack's own error code goes to the log
// only.
constexpr int32_t kStatusStackError = 8;

// Where the current card stands. The pre-read listener sets kStateDetected, the end of a read sets
// kStateRead even when the read failed, and the notify listener sets kStateNotified. Only
// kStateRead lets the notify listener pass the card on.
enum ReadState : uint8_t {
    kStateDetected = 0,
    kStateRead = 1,
    kStateNotified = 2,
};

// Listeners registered, including those whose enabling was deferred because the reader feature is
// off.
std::atomic<int32_t> g_registrations{0};
// Listeners in effect. The stack listeners are open while this is above zero, so it can be lower
// than g_registrations.
std::atomic<int32_t> g_enableCount{0};
// The stack listeners, opened by the first enable and closed by the last
// disable (the feature switch and requests run them on the main thread).
WHandle g_preReadListener = W_NULL_HANDLE;
WHandle g_notifyListener = W_NULL_HANDLE;
// The chain of the last tag read, waiting for the notify listener. The three
// callbacks of one card run in order on the event loop; the read state and
// the list are theirs.
NdefMsg* g_ndefMsgList = nullptr;
std::atomic<uint8_t> g_ndefReadState{kStateDetected};
// Set by the write and erase requests (main thread), read and cleared by the
// callbacks (event loop).
std::atomic<uint8_t> g_tagWrittenFlag{0};

// Holds the global lock for a scope, so every return path releases it; copying is deleted because
// a copy would unlock a second time.
struct GlobalLock {
    GlobalLock() { criticalLock(); }
    ~GlobalLock() { criticalUnlock(); }
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;
};

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

// Ends a listener's turn with the card. With passOn true the card goes on to the listeners of
// lower priority, with false it stops here; match tells the stack whether this listener recognised
// the card. An error from the stack is only traced, since no caller could act on it.
void workPerformed(WHandle connection, bool passOn, bool match)
{
    NFC_TRACE_CALL("WReaderHandlerWorkPerformed(%u, %u, %u)", static_cast<unsigned>(connection), passOn ? 1u : 0u,
                   match ? 1u : 0u);
    W_ERROR error = WReaderHandlerWorkPerformed(connection, passOn, match);
    NFC_TRACE_CALL_RESULT("WReaderHandlerWorkPerformed", error);
}

// Gives back one registration and keeps the count from staying negative: at 0, fetch_sub returns
// 0, the result is -1, and 0 is stored again.
void uncountRegistration()
{
    if (g_registrations.fetch_sub(1) - 1 < 0)
        g_registrations.store(0);
}

// Works on a partly opened pair as well, because a null handle is skipped. Resetting both handles
// makes a second call do nothing.
void closeListeners()
{
    if (g_preReadListener != W_NULL_HANDLE)
        WBasicCloseHandle(g_preReadListener);
    if (g_notifyListener != W_NULL_HANDLE)
        WBasicCloseHandle(g_notifyListener);
    g_preReadListener = W_NULL_HANDLE;
    g_notifyListener = W_NULL_HANDLE;
}

void PrevNdefCardDetectedCB(void* parameter, WHandle connection, W_ERROR error);

// Opens both stack listeners and the type 4 check as one unit: any failure closes what was opened
// before it, so the caller only has to undo its own count.
int32_t NdefRegisterCardListeners()
{
    NFC_TRACE_CALL("WReaderListenToCardDetection(PrevNdefCardDetectedCB, %u)", static_cast<unsigned>(kPreReadPriority));
    W_ERROR error = WReaderListenToCardDetection(&PrevNdefCardDetectedCB, nullptr, kPreReadPriority, kNdefCardTypes,
                                                 kPreReadTypeCount, &g_preReadListener);
    NFC_TRACE_CALL_RESULT("WReaderListenToCardDetection", error);
    if (error == W_SUCCESS) {
        NFC_TRACE_CALL("WReaderListenToCardDetection(NotifyNdefListenersCB, %u)",
                       static_cast<unsigned>(kNotifyPriority));
        error = WReaderListenToCardDetection(&NotifyNdefListenersCB, nullptr, kNotifyPriority, kNdefCardTypes,
                                             kNotifyTypeCount, &g_notifyListener);
        NFC_TRACE_CALL_RESULT("WReaderListenToCardDetection", error);
    }
    // Reached with the failure of either call. If the second one failed, the pre-read listener is
    // already open and must be closed here, or it would go on reading tags with no one to hand
    // them out.
    if (error != W_SUCCESS) {
        NFC_ERROR("Unexpected error %s", errorName(error));
        closeListeners();
        return kStatusStackError;
    }
    if (registerType4CheckListener() != 0) {
        NFC_ERROR("Could not register type 4 check listener");
        closeListeners();
        return kStatusStackError;
    }
    return kNfcStatusSuccess;
}

// Under the global lock: the listeners that take the record, each with a
// match entry and a reference on the record.
bool matchRecord(NdefMsg* msg, WHandle record)
{
    bool matched = false;
    Enumerator clients;
    clientEnumerate(&clients);
    for (; EnumHasMore(&clients); EnumNext(&clients)) {
        auto* client = static_cast<Client*>(EnumCurrent(&clients));
        Enumerator ops;
        clientEnumerateOps(client, &ops, OP_NDEF_TAG_DETECT);
        for (; EnumHasMore(&ops); EnumNext(&ops)) {
            // A listener for W_NDEF_TNF_ANY_TYPE takes any record without a comparison; the others
            // need the stack to match both the type name format and the type string.
            auto* detect = static_cast<NdefTagDetectOp*>(EnumCurrent(&ops));
            bool takes = detect->tnf == W_NDEF_TNF_ANY_TYPE ||
                         WNDEFCompareRecordType(record, static_cast<uint8_t>(detect->tnf),
                                                reinterpret_cast<const char16_t*>(detect->typeString));
            if (!takes)
                continue;
            // The enumerator yields a bare pointer, while the entry outlives the lock. The counted
            // reference keeps the listener's operation alive until the message is handed out.
            OpRef held = clientFindOp(client, detect->handle);
            if (held == nullptr)
                continue;
            auto* match = new (std::nothrow) NdefMatch{};
            if (match == nullptr) {
                NFC_ERROR("Could not alloc NDEF match entry");
                continue;
            }
            match->detect = std::move(held);
            listNodeInit(&match->node, match);
            // Entry and reference are added together, as NdefNotifyListeners later turns each
            // entry's reference into a message operation's. Adding at the front means the listener
            // matched last is notified first.
            listPushFront(&msg->opList, &match->node);
            NdefMsgRef(msg);
            matched = true;
        }
    }
    return matched;
}

// Fills the match entries of every record in the chain, under the global lock that matchRecord and
// the reference counts rely on. A message nobody takes simply keeps an empty list.
void NdefMatchListeners(NdefMsg* chain)
{
    GlobalLock lock;
    for (NdefMsg* msg = chain; msg != nullptr; msg = msg->next) {
        if (!NdefMsgValid(msg))
            NFC_UNEXPECTED_FAILURE("Invalid NDEF message %p in the list", static_cast<void*>(msg));
        bool matched = false;
        uint32_t records = WNDEFGetRecordNumber(msg->message);
        // Stops at the first record that some listener takes, so a listener gets at most one entry
        // per message. If record 0 is taken, records 1 and up are not compared.
        for (uint32_t i = 0; i < records && !matched; ++i) {
            WHandle record = WNDEFGetRecord(msg->message, i);
            if (record == W_NULL_HANDLE) {
                NFC_LOG(kNfcLogInfo, "No record found on this message");
                continue;
            }
            matched = matchRecord(msg, record);
            WBasicCloseHandle(record);
        }
    }
}

// Receives the result of WNDEFReadMessage, with the connection handle carried in the parameter.
// Each path reports to the stack exactly once through workPerformed, which the card needs in order
// to move on.
void NdefReadMessageCompletedCB(void* parameter, WHandle message, W_ERROR error)
{
    auto connection = static_cast<WHandle>(reinterpret_cast<uintptr_t>(parameter));
    // Set before the error is looked at, so a tag without NDEF content also counts as read and the
    // notify listener lets it pass.
    g_ndefReadState = kStateRead;
    if (error == W_SUCCESS) {
        NFC_LOG(kNfcLogInfo, "NFCPROF_NFC_TAG: read");
        // A chain is still here when the notify listener did not run for an earlier card. It must
        // be dropped before the pointer is overwritten, or its records and entries would leak.
        if (g_ndefMsgList != nullptr) {
            NFC_LOG(kNfcLogInfo, "Clean up previous notification list");
            NdefDropList(g_ndefMsgList);
            g_ndefMsgList = nullptr;
        }
        // The build takes over the stack's message and closes it, which is why this branch, unlike
        // the error path below, has no close of its own.
        g_ndefMsgList = NdefMsgListBuild(message);
        if (g_ndefMsgList == nullptr) {
            NFC_ERROR("Could not alloc message list - out of memory?");
            return workPerformed(connection, false, true);
        }
        NdefMatchListeners(g_ndefMsgList);
        // Only the head can have no references, since each later record is held by its
        // predecessor. Take A followed by B with only B matched: A has 0 and B has 2; dropping A
        // leaves B with 1, and B becomes the head. If B had no match either, it dies too and the
        // list ends up null.
        if (NdefMsgReferences(g_ndefMsgList) == 0) {
            NFC_LOG(kNfcLogInfo, "No one matches first message - deref'ing");
            g_ndefMsgList = NdefMsgDeref(g_ndefMsgList);
            if (g_ndefMsgList == nullptr)
                NFC_LOG(kNfcLogInfo, "No matching listeners");
        }
        return workPerformed(connection, true, g_ndefMsgList != nullptr);
    }
    if (message != W_NULL_HANDLE)
        WBasicCloseHandle(message);
    // These errors mean the card holds no readable NDEF message, not that communication broke, so
    // listeners of lower priority still get their turn.
    if (error == W_ERROR_ITEM_NOT_FOUND || error == W_ERROR_CONNECTION_COMPATIBILITY ||
        error == W_ERROR_BAD_NDEF_FORMAT) {
        NFC_LOG(kNfcLogInfo, "Ignore error, proceed with other card listeners");
        return workPerformed(connection, true, false);
    }
    NFC_LOG(kNfcLogInfo, "NFCPROF_NFC_TAG: not_read: %u", static_cast<unsigned>(error));
    NFC_ERROR("Error occurred: %s", errorName(error));
    // On any other error the card stops here and is not offered to the remaining listeners.
    workPerformed(connection, false, true);
}

bool has(WHandle connection, uint8_t property)
{
    return WBasicCheckConnectionProperty(connection, property) == W_SUCCESS;
}

// Starts the work on a new card: it clears what the previous card left in the written flag and the
// read state, then either settles the card at once or starts an asynchronous read that ends in
// NdefReadMessageCompletedCB.
void PrevNdefCardDetectedCB(void*, WHandle connection, W_ERROR error)
{
    NFC_LOG(kNfcLogInfo, "NFCPROF_NFC_TAG: detected");
    g_tagWrittenFlag = 0;
    g_ndefReadState = kStateDetected;
    if (error != W_SUCCESS) {
        NFC_ERROR("Error occurred: %s", errorName(error));
        return workPerformed(connection, false, true);
    }
    // True for a card that speaks ISO 14443-4 A or B without the matching type 4 property. A card
    // with both properties goes on to the read below.
    if ((has(connection, NFC_PROP_ISO_14443_4_A) && !has(connection, NFC_PROP_NFC_TAG_TYPE_4_A)) ||
        (has(connection, NFC_PROP_ISO_14443_4_B) && !has(connection, NFC_PROP_NFC_TAG_TYPE_4_B))) {
        NFC_LOG(kNfcLogInfo, "Potential Type 4 tag identified as ISO-4");
        // A card already seen as type 4 is held back here; otherwise it is passed on unread, and
        // the read state stays kStateDetected.
        if (type4FlagSet()) {
            NFC_LOG(kNfcLogInfo, "Card was previously detected as Type 4 compliant -> ignoring");
            return workPerformed(connection, false, true);
        }
        NFC_LOG(kNfcLogInfo, "Just a normal ISO-4 card - continuing");
        return workPerformed(connection, true, false);
    }
    NFC_TRACE_CALL("WNDEFReadMessage(%u)", static_cast<unsigned>(connection));
    WNDEFReadMessage(connection, &NdefReadMessageCompletedCB,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(connection)), W_NDEF_TNF_ANY_TYPE, nullptr);
}

} // namespace

// Hands out the chain left by the read and reports to the stack, unless the connection is null. A
// card whose read did not complete is not passed on.
void NotifyNdefListenersCB(void*, WHandle connection, W_ERROR)
{
    bool passOn = true;
    if (g_ndefReadState != kStateRead) {
        NFC_LOG(kNfcLogInfo, "No NDEF message read previously but trying to notify registered NDEF listeners!");
        passOn = false;
    }
    // The global is emptied before the hand-out, so ownership of the chain moves to
    // NdefNotifyListeners and no later callback can drop it a second time.
    NdefMsg* list = g_ndefMsgList;
    g_ndefMsgList = nullptr;
    NdefNotifyListeners(list);
    if (connection != W_NULL_HANDLE)
        workPerformed(connection, passOn, false);
    g_ndefReadState = kStateNotified;
}

// Takes ownership of the chain and turns every match entry into an OP_NDEF_MESSAGE operation that
// the JVM is told about. Each message can reach several listeners, each with an operation of its
// own on the same record.
void NdefNotifyListeners(NdefMsg* chain)
{
    if (chain == nullptr)
        return;
    // A write or erase since detection makes the messages read earlier stale, so they are dropped
    // with their entries.
    if (g_tagWrittenFlag != 0) {
        NFC_LOG(kNfcLogInfo, "Skip NDEF notification");
        NdefDropList(chain);
        return;
    }
    NFCBridge* bridge = nfcBridgeInstance();
    // The chain's records live through their entries until each has been
    // handed to an operation; the head goes last, with the chain.
    NdefMsg* head = chain;
    NdefMsgRef(head);
    // Entries whose operation could not be had give their reference back
    // once the walk is done, so no record of the chain goes during it.
    std::vector<NdefMsg*> unused;
    for (NdefMsg* msg = chain; msg != nullptr; msg = msg->next) {
        for (;;) {
            ListNode* node;
            {
                // The lock covers just the removal of one entry; registering the operation and
                // calling the JVM happen outside this scope.
                GlobalLock lock;
                node = listPopFront(&msg->opList);
            }
            if (node == nullptr)
                break;
            auto* match = static_cast<NdefMatch*>(node->data);
            // Moved out before the entry is deleted, so the listener's operation stays alive
            // through the JVM call.
            OpRef detect = std::move(match->detect);
            delete match;
            if (detect == nullptr)
                NFC_UNEXPECTED_FAILURE("Condition: opDet");
            Client* client = clientFind(detect->clientId);
            if (client == nullptr)
                NFC_UNEXPECTED_FAILURE("Condition: client");
            OpRef op = ClientRegOp(client, OP_NDEF_MESSAGE);
            if (op == nullptr) {
                NFC_ERROR("Could not alloc NDEF message op for client");
                unused.push_back(msg);
                continue;
            }
            auto* messageOp = static_cast<NdefMessageOp*>(op.get());
            // The entry's reference passes to the operation, so the count is neither raised here
            // nor lowered when the entry is deleted.
            messageOp->message = msg;
            messageOp->fromTag = 0;
            const auto* listener = static_cast<const NdefTagDetectOp*>(detect.get());
            NFC_LOG(kNfcLogInfo, "Notifying listener 0x%x (%u, %s)", listener->handle,
                    static_cast<unsigned>(listener->tnf), listener->typeString != nullptr ? "typed" : "any");
            NFC_LOG(kNfcLogInfo, "JVM_CALL( jvmNDEFMessageDetected )");
            if (bridge != nullptr)
                bridge->jvmNDEFMessageDetected(static_cast<int32_t>(listener->handle), static_cast<int32_t>(op->handle),
                                               static_cast<int32_t>(WNDEFGetRecordNumber(msg->message)),
                                               static_cast<int32_t>(WNDEFGetMessageLength(msg->message)));
        }
    }
    for (NdefMsg* msg : unused)
        NdefMsgDeref(msg);
    // Gives back the extra reference on the head. If nothing else holds the head, it dies and
    // releases its next, and so on down to the first record an operation still holds.
    NdefMsgDeref(head);
}

// The count is read in a separate step after the decrement, so it can already include a change
// made by another thread.
int32_t NdefDetectUncount()
{
    uncountRegistration();
    return g_registrations.load();
}

// Moves the flag from 0 to 1 and leaves it alone if it is already set; the next card's pre-read
// callback clears it.
void NdefMarkTagWritten()
{
    uint8_t clear = 0;
    g_tagWrittenFlag.compare_exchange_strong(clear, 1);
}

// Counts the operation in and, for the first one only, opens the stack listeners. Each failure
// takes the count back, so after a failed first enable the next attempt starts from 1 again and
// retries the opening.
int NdefDetectEnable(Client*, ClientOperation* op)
{
    int32_t count = g_enableCount.fetch_add(1) + 1;
    if (count > kMaxNdefRegistrations) {
        NFC_ERROR("Exceeded maximum registration");
        g_enableCount.fetch_sub(1);
        return kNfcStatusLimitReached;
    }
    if (count == 1) {
        int32_t status = NdefRegisterCardListeners();
        if (status != kNfcStatusSuccess) {
            g_enableCount.fetch_sub(1);
            return status;
        }
    }
    // All enabled operations record the same pre-read handle; it is shared, and closeListeners
    // closes it with the last disable.
    opSetNfcHandle(op, g_preReadListener);
    NFC_LOG(kNfcLogInfo, "EnableCount: %u", static_cast<unsigned>(g_enableCount.load()));
    return kNfcStatusSuccess;
}

// Mirror of NdefDetectEnable: going from 2 to 1 leaves the stack listeners open, going from 1 to 0
// closes them. A disable without an enable gives -1, which is put back to 0 without closing
// anything.
int NdefDetectDisable(Client*, ClientOperation* op)
{
    int32_t count = g_enableCount.fetch_sub(1) - 1;
    if (count == 0) {
        closeListeners();
        if (deregisterType4CheckListener() != 0)
            NFC_ERROR("Could not deregister type 4 check listener");
    } else if (count < 0) {
        g_enableCount.store(0);
    }
    opSetNfcHandle(op, 0);
    return kNfcStatusSuccess;
}

// Registers a listener in steps that can be undone: count, operation, type string, result, and the
// stack listeners last. The feature lock is held throughout, so the capability check and the
// enabling that depends on it happen under one hold.
NfcValueResult* registerForNDEFMessageDetectionHandlerImpl(uint32_t clientId, int32_t tnf, const uint16_t* recordType,
                                                           int32_t length)
{
    NFC_TRACE_ENTER("(%u, %d, %d)", clientId, tnf, length);
    NfcFeatureLock lock;
    int32_t registrations = g_registrations.fetch_add(1) + 1;
    // Common way out after the count was raised: it gives the registration back, removes the
    // operation if there is one, and returns a result carrying the status.
    auto fail = [&](Client* client, const OpRef& op, int32_t status) {
        uncountRegistration();
        if (op != nullptr)
            ClientDeregOp(client, op.get());
        return nfcNewResult<NfcValueResult>(status);
    };
    if (registrations > kMaxNdefRegistrations) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "Exceeded maximum registration");
        return fail(nullptr, nullptr, kNfcStatusLimitReached);
    }
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        return fail(nullptr, nullptr, kNfcStatusNoSuchClient);
    }
    OpRef op = ClientRegOp(client, OP_NDEF_TAG_DETECT);
    if (op == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusLimitReached, "No more operations of type %u for client %u",
                         static_cast<unsigned>(OP_NDEF_TAG_DETECT), clientId);
        return fail(client, nullptr, kNfcStatusLimitReached);
    }
    auto* detect = static_cast<NdefTagDetectOp*>(op.get());
    detect->tnf = tnf;
    // A null type or a length of zero or less counts as no type, and typeString is then not set.
    int32_t characters = recordType != nullptr && length > 0 ? length : 0;
    if (characters + 1 > kMaxNdefTypeLength + 1) {
        NFC_STATUS_ERROR(kNfcStatusInvalidParameter, "Length of recordType too long");
        return fail(client, op, kNfcStatusInvalidParameter);
    }
    if (characters > 0) {
        // One extra zeroed element ends the string, which matters because matchRecord passes the
        // stack only the pointer and no length. A type of 3 characters takes 4 elements.
        auto* copy = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(characters) + 1, sizeof(uint16_t)));
        if (copy == nullptr)
            return fail(client, op, kNfcStatusOutOfMemory);
        std::memcpy(copy, recordType, static_cast<size_t>(characters) * sizeof(uint16_t));
        detect->typeString = copy;
        detect->typeLength = characters;
    }
    // Checked once tnf and type are filled in and before anything is enabled, so a refusal has no
    // listener to disable.
    if (!opValid(op.get())) {
        NFC_STATUS_ERROR(kNfcStatusInvalidParameter, "Invalid ndef message detect parameter");
        return fail(client, op, kNfcStatusInvalidParameter);
    }
    // Allocated before enabling, so running out of memory cannot leave a listener enabled that the
    // caller never learns of.
    auto* record = nfcNewResult<NfcValueResult>(kNfcStatusSuccess);
    if (record == nullptr)
        return fail(client, op, kNfcStatusOutOfMemory);
    if (IsNfcCapable(kNfcFeatureReaderWriter) == 0) {
        NFC_LOG(kNfcLogInfo, "Deferring enabling of NDEF listener - NFC_CAP_QS_READER_WRITER disabled ");
        // The registration still succeeds and stays counted in g_registrations, but it is marked
        // inactive and does not touch g_enableCount.
        op->active.store(0);
    } else {
        int32_t status = NdefDetectEnable(client, op.get());
        if (status != kNfcStatusSuccess) {
            NFC_STATUS_ERROR(status, "Internal error regitering for card detection");
            std::free(record);
            return fail(client, op, status);
        }
    }
    // The JVM gets the operation's handle, the same value that jvmNDEFMessageDetected later passes
    // first to name the listener.
    record->value = static_cast<int32_t>(op->handle);
    return record;
}
