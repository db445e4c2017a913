// What a card listener does with a card: the card-detected callback with
// the match table and the tag names, the card connection it opens for the
// JVM, its removal, and the connection's close (261 and the feature
// switch). The callbacks run on the stack's event-loop thread; the tag
// information of a card lives in its callback's frame, so a callback that
// another one interrupts while it pumps events keeps its own.
#include "Detection.h"
#include "FamilyInit.h"
#include "Hall.h"
#include "Ndef.h"
#include "NfcFeatures.h"
#include "NfcHandlers.h"
#include "TagInfo.h"
#include "nfcservice/NFCBridge.h"
#include "nfcservice/NfcProtocol.h"
#include "utilities/Fatal.h"
#include "utilities/HexText.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <cstddef>

namespace {

// Statuses of this family.
constexpr int32_t kStatusTagInEmulation = 23;

// The connection-kind masks of a card connection.
constexpr uint8_t kConnNdefTag = 1;
constexpr uint8_t kConnNdefCapable = 2;
constexpr uint8_t kConnIso14443_3 = 4;
constexpr uint8_t kConnIso14443_4 = 8;

// One row of the match table: a card with `property`, taken by a listener
// whose kinds mask has `needs`, gets the information entry (none when
// `infoKey` is 0), the reported connection kind and the connection's kind
// mask, and then the row's function decides (TagInfoResult).
using InfoFunction = int (*)(WHandle connection, TagInfoBuffer* info);
struct MatchRow {
    uint8_t property;
    uint8_t infoKey;
    uint8_t infoValue;
    uint8_t connection;
    uint8_t kindMask;
    uint8_t needs;
    InfoFunction function;
};

// Walked from the first row; the last row (property 0) ends it.
const MatchRow kMatchTable[] = {
    {NFC_PROP_NFC_TAG_TYPE_1, NDEF_TYPE, 1, kTagConnectionNdef, kConnNdefTag, kCardKindNdef, ndefInformation},
    {NFC_PROP_NFC_TAG_TYPE_2, NDEF_TYPE, 2, kTagConnectionNdef, kConnNdefTag, kCardKindNdef, ndefInformation},
    {NFC_PROP_NFC_TAG_TYPE_3, NDEF_TYPE, 3, kTagConnectionNdef, kConnNdefTag, kCardKindNdef, ndefInformation},
    {NFC_PROP_NFC_TAG_TYPE_4_A, NDEF_TYPE, 4, kTagConnectionNdef, kConnNdefTag, kCardKindNdef, ndefInformation},
    {NFC_PROP_NFC_TAG_TYPE_4_B, NDEF_TYPE, 5, kTagConnectionNdef, kConnNdefTag, kCardKindNdef, ndefInformation},
    {NFC_PROP_ISO_14443_4_A, NDEF_TYPE, 4, kTagConnectionNdef, kConnNdefTag, kCardKindNdef, type4FlagCheck},
    {NFC_PROP_ISO_14443_4_B, NDEF_TYPE, 5, kTagConnectionNdef, kConnNdefTag, kCardKindNdef, type4FlagCheck},
    {NFC_PROP_TYPE1_CHIP, NDEF_CAPABLE_TYPE, 1, kTagConnectionNdef, kConnNdefCapable, kCardKindNdef, type1Information},
    {NFC_PROP_MIFARE_UL, NDEF_CAPABLE_TYPE, 2, kTagConnectionNdef, kConnNdefCapable, kCardKindNdef,
     ultralightInformation},
    {NFC_PROP_ISO_14443_4_A, ISO_14443_4_TYPE, 1, kTagConnectionIso14443_4, kConnIso14443_4, kCardKindIso14443_4,
     nullptr},
    {NFC_PROP_ISO_14443_4_B, ISO_14443_4_TYPE, 2, kTagConnectionIso14443_4, kConnIso14443_4, kCardKindIso14443_4,
     nullptr},
    {NFC_PROP_MIFARE_1K, 0, 0, kTagConnectionIso14443_3, 0, kCardKindIso14443_3, serialNumberInformation},
    {NFC_PROP_MIFARE_4K, 0, 0, kTagConnectionIso14443_3, 0, kCardKindIso14443_3, serialNumberInformation},
    {NFC_PROP_MIFARE_MINI, 0, 0, kTagConnectionIso14443_3, 0, kCardKindIso14443_3, serialNumberInformation},
    {NFC_PROP_ISO_14443_3_A, ISO_14443_3_TYPE, 1, kTagConnectionIso14443_3, kConnIso14443_3, kCardKindIso14443_3,
     peerToPeerCheck},
    {NFC_PROP_ISO_14443_3_B, ISO_14443_3_TYPE, 2, kTagConnectionIso14443_3, kConnIso14443_3, kCardKindIso14443_3,
     nullptr},
    {0, 0, 0, 0, 0, 0, nullptr},
};
static_assert(sizeof kMatchTable / sizeof kMatchTable[0] == 17);

// Card property to tag name (TAG_NAME_*; 0: none), filled at start-up.
uint8_t g_tagNames[256];

// The card's connection properties, as many as the list holds.
constexpr uint32_t kMaxProperties = 32;
struct CardProperties {
    uint8_t list[kMaxProperties] = {};
    uint32_t count = 0;

    bool has(uint8_t property) const
    {
        for (uint32_t i = 0; i < count; ++i)
            if (list[i] == property)
                return true;
        return false;
    }
};

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

// Ends the listener's turn with the card (a callback without a connection
// has none to end). A card listener then lets the NDEF listeners know that
// no message came with the card.
void finish(WHandle connection, bool passOn, bool match, bool cardListener)
{
    if (connection != 0) {
        NFC_TRACE_CALL("WReaderHandlerWorkPerformed(%u, %u, %u)", static_cast<unsigned>(connection), passOn ? 1u : 0u,
                       match ? 1u : 0u);
        W_ERROR error = WReaderHandlerWorkPerformed(connection, passOn, match);
        NFC_TRACE_CALL_RESULT("WReaderHandlerWorkPerformed", error);
    }
    if (cardListener)
        NotifyNdefListenersCB(nullptr, W_NULL_HANDLE, W_SUCCESS);
    NFC_TRACE_EXIT();
}

bool readProperties(WHandle connection, CardProperties* properties)
{
    uint32_t count = 0;
    W_ERROR error = WBasicGetConnectionPropertyNumber(connection, &count);
    if (error != W_SUCCESS) {
        NFC_ERROR("Could not get connection property count: %u", static_cast<unsigned>(error));
        count = kMaxProperties;
    }
    error = WBasicGetConnectionProperties(connection, properties->list, sizeof properties->list);
    if (error != W_SUCCESS) {
        NFC_ERROR("Could not get connection properties: %u", static_cast<unsigned>(error));
        return false;
    }
    // A property is never 0: when the count could not be read, the list's
    // zeros end it.
    properties->count = 0;
    while (properties->count < count && properties->count < kMaxProperties && properties->list[properties->count] != 0)
        ++properties->count;
    NFC_LOG(kNfcLogInfo, "Properties:");
    for (uint32_t i = 0; i < properties->count; ++i)
        NFC_LOG(kNfcLogInfo, " %u) %s", static_cast<unsigned>(i),
                EnumToString(kCardPropertyNames, properties->list[i]));
    return true;
}

uint8_t tagNameOf(WHandle connection, const CardProperties& properties)
{
    uint8_t name = TAG_NAME_UNKNOWN;
    bool set = false;
    for (uint32_t i = 0; i < properties.count; ++i) {
        uint8_t mapped = g_tagNames[properties.list[i]];
        if (mapped == 0)
            continue;
        if (set)
            NFC_LOG(kNfcLogInfo, "Tag name already set to: %u.  Overwriting with: %u", static_cast<unsigned>(name),
                    static_cast<unsigned>(mapped));
        name = mapped;
        set = true;
    }
    // An Ultralight that shows itself as an Ultralight C (forced by its
    // information function) is named so.
    if (name == TAG_NAME_MIFARE_UL && WBasicCheckConnectionProperty(connection, NFC_PROP_MIFARE_UL_C) == W_SUCCESS)
        name = TAG_NAME_MIFARE_UL_C;
    return name;
}

enum class Walk { kMatched, kNoMatch, kIgnore };

// Step through the match table (see kMatchTable).
Walk matchCard(WHandle connection, const CardProperties& properties, uint8_t kindsMask, CardConnOp* conn,
               TagInfoBuffer* info, uint8_t* reported)
{
    *reported = 0;
    for (const MatchRow* row = kMatchTable; row->property != 0; ++row) {
        if (!properties.has(row->property) || (kindsMask & row->needs) == 0)
            continue;
        NFC_LOG(kNfcLogInfo, "listener types: 0x%x", static_cast<unsigned>(kindsMask));
        conn->kindMask = row->kindMask;
        if (row->infoKey != 0)
            info->appendByte(row->infoKey, row->infoValue);
        *reported = row->connection;
        int result = row->function != nullptr ? row->function(connection, info) : kTagInfoMatch;
        if (result == kTagInfoMatch)
            return Walk::kMatched;
        if (result == kTagInfoIgnore) {
            NFC_LOG(kNfcLogInfo, "Card flagged for ignore - silently ignoring");
            return Walk::kIgnore;
        }
        NFC_LOG(kNfcLogInfo,
                "Card does not match Java connection %s.  Trying to match against next lower level protocol",
                EnumToString(kTagConnectionNames, *reported));
        info->clear();
        *reported = 0;
        conn->kindMask = 0;
    }
    return Walk::kNoMatch;
}

void logReport(uint8_t tagName, uint8_t reported, const TagInfoBuffer& info)
{
    NFC_LOG(kNfcLogInfo, "NFCPROF_NFC_CARD: notifying_java");
    NFC_LOG(kNfcLogInfo, "Tag name: %s", EnumToString(kTagNames, tagName));
    if (reported != 0)
        NFC_LOG(kNfcLogInfo, "Connection type: %s", EnumToString(kTagConnectionNames, reported));
    for (uint32_t at = 0; at + 3 <= info.length;) {
        uint32_t length = info.bytes[at + 1] | static_cast<uint32_t>(info.bytes[at + 2]) << 8;
        NFC_LOG(kNfcLogInfo, "   Property: %s %s", EnumToString(kTagInfoNames, info.bytes[at]),
                traceHexPerThread(info.bytes + at + 3, length));
        at += 3 + length;
    }
}

// The card goes to the JVM: a card listener's connection watches for the
// card's removal first, since the JVM may close the connection as soon as it
// has the notification (308, or 342 from the unknown-card listener).
void endedBySwitch(const ClientOperation* conn)
{
    NFC_LOG(kNfcLogInfo, "Connection %X ended by the feature switch before it was reported", conn->handle);
}

// Deregisters a connection the callback made and did not report; false when
// the feature switch ended it first.
bool dropConnection(Client* client, ClientOperation* conn)
{
    if (ClientDeregOpIfRegistered(client, conn))
        return true;
    endedBySwitch(conn);
    return false;
}

void handToJvm(const ClientOperation* detect, CardConnOp* conn, WHandle connection, uint8_t reported, uint8_t tagName,
               const TagInfoBuffer& info)
{
    bool unknownListener = detect->type == OP_UNKNOWN_CARD_LISTENER;
    if (!unknownListener) {
        WHandle removal = 0;
        NFC_TRACE_CALL("WReaderListenToCardRemovalDetection(%u, %X)", static_cast<unsigned>(connection), conn->handle);
        W_ERROR error =
            WReaderListenToCardRemovalDetection(connection, &CardRemovedCB, handleParameter(conn->handle), &removal);
        NFC_TRACE_CALL_RESULT("WReaderListenToCardRemovalDetection", error);
        if (error != W_SUCCESS)
            NFC_ERROR("Could not register for card removal: %s", errorName(error));
        std::lock_guard<std::mutex> guard(conn->connectionLock);
        conn->removalHandle = error == W_SUCCESS ? removal : 0;
    }
    NFCBridge* bridge = nfcBridgeInstance();
    if (bridge == nullptr)
        return;
    int32_t kindsLength = reported != 0 ? 1 : 0;
    auto listener = static_cast<int32_t>(detect->handle);
    auto connectionHandle = static_cast<int32_t>(conn->handle);
    auto infoLength = static_cast<int32_t>(info.length);
    if (unknownListener)
        bridge->jvmUnknownCardDetected(listener, connectionHandle, &reported, kindsLength, tagName, info.bytes,
                                       infoLength);
    else
        bridge->jvmCardDetected(listener, connectionHandle, &reported, kindsLength, tagName, info.bytes, infoLength);
}

} // namespace

void fillTagNameMap()
{
    struct Pair {
        uint8_t property;
        uint8_t name;
    };
    const Pair pairs[] = {
        {NFC_PROP_JEWEL, TAG_NAME_JEWEL},
        {NFC_PROP_TOPAZ, TAG_NAME_TOPAZ},
        {NFC_PROP_TOPAZ_512, TAG_NAME_TOPAZ_512},
        {NFC_PROP_MIFARE_UL, TAG_NAME_MIFARE_UL},
        {NFC_PROP_MIFARE_DESFIRE_D40, TAG_NAME_DESFIRE_D40},
        {NFC_PROP_MIFARE_DESFIRE_EV1_2K, TAG_NAME_DESFIRE_EV1_2K},
        {NFC_PROP_MIFARE_DESFIRE_EV1_4K, TAG_NAME_DESFIRE_EV1_4K},
        {NFC_PROP_MIFARE_DESFIRE_EV1_8K, TAG_NAME_DESFIRE_EV1_8K},
        {NFC_PROP_MY_D_MOVE, TAG_NAME_MY_D_MOV},
        {NFC_PROP_MY_D_NFC, TAG_NAME_PROP_MY_D_NFC},
        {NFC_PROP_MIFARE_1K, TAG_NAME_MIFARE_1K},
        {NFC_PROP_MIFARE_4K, TAG_NAME_MIFARE_4K},
        {NFC_PROP_MIFARE_MINI, TAG_NAME_MIFARE_MINI},
    };
    for (uint8_t& name : g_tagNames)
        name = 0;
    for (const Pair& pair : pairs)
        g_tagNames[pair.property] = pair.name;
}

void CardDetectedCB(void* parameter, WHandle connection, W_ERROR error)
{
    NFC_TRACE_ENTER("(%X, %u, %u)", parameterHandle(parameter), static_cast<unsigned>(connection),
                    static_cast<unsigned>(error));
    NFC_LOG(kNfcLogInfo, "NFCPROF_NFC_CARD: found");
    muteHolster();
    Client* client = nullptr;
    OpRef found = findOperation(parameterHandle(parameter), &client);
    bool cardListener = found != nullptr && found->type == OP_CARD_DETECT;
    if (error != W_SUCCESS) {
        NFC_ERROR("Error in card detection callback: %u", static_cast<unsigned>(error));
        return finish(connection, true, false, cardListener);
    }
    if (found == nullptr) {
        // The listener went while the card was on its way to it.
        NFC_LOG(kNfcLogInfo, "Card for listener %X, which is no longer registered - passing on",
                parameterHandle(parameter));
        return finish(connection, true, false, false);
    }
    ClientOperation* detect = found.get();
    if (!opValid(detect) || (detect->type != OP_CARD_DETECT && detect->type != OP_UNKNOWN_CARD_LISTENER))
        NFC_UNEXPECTED_FAILURE("Invalid card detect op %p passed to detection callback", static_cast<void*>(detect));
    if (clientFind(detect->clientId) == nullptr)
        NFC_UNEXPECTED_FAILURE("Could not get client with ID %u", detect->clientId);
    bool unknownListener = detect->type == OP_UNKNOWN_CARD_LISTENER;
    if (unknownListener && WReaderPreviousApplicationMatch(connection)) {
        NFC_LOG(kNfcLogInfo,
                "Unknown card listener callback occurred, but previous client listener matched.  Doing nothing");
        return finish(connection, false, true, false);
    }

    OpRef connOp = ClientRegOp(client, OP_CARD_CONN);
    if (connOp == nullptr) {
        NFC_ERROR("No more operations of type %u for client %u", static_cast<unsigned>(OP_CARD_CONN), client->id);
        return finish(connection, true, false, cardListener);
    }
    auto* conn = static_cast<CardConnOp*>(connOp.get());
    {
        std::lock_guard<std::mutex> guard(conn->connectionLock);
        conn->nfcHandle = connection;
        conn->fromUnknownListener = unknownListener;
    }

    // From here on the feature switch may end the connection (request 323
    // on the main thread disables and deregisters every card connection, and
    // hands the card back to the stack): a connection it ended is neither
    // handed back again nor reported.
    CardProperties properties;
    if (!readProperties(connection, &properties)) {
        if (dropConnection(client, conn))
            finish(connection, false, true, cardListener);
        return;
    }
    uint8_t kindsMask = unknownListener ? kCardKindsAll : static_cast<CardDetectOp*>(detect)->kindsMask.load();
    TagInfoBuffer info;
    uint8_t reported = 0;
    Walk walk = matchCard(connection, properties, kindsMask, conn, &info, &reported);
    if (walk == Walk::kIgnore) {
        if (dropConnection(client, conn))
            finish(connection, false, true, cardListener);
        return;
    }
    if (walk == Walk::kNoMatch && !unknownListener) {
        NFC_LOG(kNfcLogInfo, "No match found for this card-listener combination.  Ignoring for this listener");
        if (dropConnection(client, conn))
            finish(connection, true, false, cardListener);
        return;
    }
    if (walk == Walk::kNoMatch)
        NFC_LOG(kNfcLogInfo, "No match found for this listener, but unknown card listener, so reporting anyways...");

    uint8_t tagName = tagNameOf(connection, properties);
    logReport(tagName, reported, info);
    if (!conn->registered.load()) {
        endedBySwitch(conn);
        return;
    }
    handToJvm(detect, conn, connection, reported, tagName, info);
    NFC_TRACE_EXIT();
}

void CardRemovedCB(void* parameter, W_ERROR error)
{
    NFC_TRACE_ENTER("(%X, %u)", parameterHandle(parameter), static_cast<unsigned>(error));
    muteHolster();
    NotifyNdefListenersCB(nullptr, W_NULL_HANDLE, W_SUCCESS);
    Client* client = nullptr;
    OpRef op = findOperation(parameterHandle(parameter), &client);
    if (op == nullptr || op->type != OP_CARD_CONN) {
        // The JVM closed the connection while the removal was on its way.
        NFC_LOG(kNfcLogInfo, "Card removed from connection %X, which is closed already", parameterHandle(parameter));
        return;
    }
    // The connection operation stays for the JVM to close; only the stack's
    // connection ends here.
    closeCardConnection(client, op.get());
    NFC_TRACE_EXIT();
}

int closeCardConnection(Client*, ClientOperation* conn)
{
    // The condition is logged as written: its spacing is part of the text.
    // clang-format off
    NFC_ASSERT(opValid(conn));
    NFC_ASSERT(OP_CARD_CONN == conn->type || OP_VIRTUAL_NDEF_TAG == conn->type);
    // clang-format on
    NFC_LOG(kNfcLogInfo, "NFCPROF_NFC_CARD: closing_connection");
    if (conn->type == OP_VIRTUAL_NDEF_TAG) {
        if (conn->nfcHandle != 0)
            WBasicCloseHandle(conn->nfcHandle);
        conn->nfcHandle = 0;
    } else {
        auto* card = static_cast<CardConnOp*>(conn);
        WHandle connection = 0;
        WHandle removal = 0;
        {
            std::lock_guard<std::mutex> guard(card->connectionLock);
            connection = card->nfcHandle;
            removal = card->removalHandle;
            card->nfcHandle = 0;
            card->removalHandle = 0;
        }
        if (removal != 0)
            WBasicCloseHandle(removal);
        if (connection != 0) {
            bool match = card->fromUnknownListener ? false : card->applicationMatched != 0;
            NFC_TRACE_CALL("WReaderHandlerWorkPerformed(%u, 1, %u)", static_cast<unsigned>(connection),
                           match ? 1u : 0u);
            W_ERROR error = WReaderHandlerWorkPerformed(connection, true, match);
            NFC_TRACE_CALL_RESULT("WReaderHandlerWorkPerformed", error);
        }
    }
    NFC_LOG(kNfcLogInfo, "NFCPROF_NFC_CARD: connection_closed");
    return 0;
}

namespace {

// Whether a virtual-tag emulation of the client uses the connection as its
// tag: such a connection stays open while the emulation runs.
bool usedByVirtualTagEmulation(Client* client, uint32_t handle)
{
    return virtualTagEmulation(client, handle) != nullptr;
}

} // namespace

int32_t closeConnectionHandlerImpl(uint32_t clientId, int32_t handle, uint8_t applicationMatched)
{
    NFC_TRACE_ENTER("(%u, %X, %u)", clientId, static_cast<unsigned>(handle), static_cast<unsigned>(applicationMatched));
    NfcFeatureLock lock;
    Client* client = clientFind(clientId);
    if (client == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        return kNfcStatusNoSuchClient;
    }
    auto wanted = static_cast<uint32_t>(handle);
    OpRef op = clientFindOp(client, wanted);
    if (op == nullptr || (op->type != OP_CARD_CONN && op->type != OP_VIRTUAL_NDEF_TAG)) {
        NFC_STATUS_ERROR(kNfcStatusBadHandle, "Client %u does not have connection %u", clientId, wanted);
        return kNfcStatusBadHandle;
    }
    if (usedByVirtualTagEmulation(client, wanted)) {
        NFC_STATUS_ERROR(kStatusTagInEmulation, "Tag handle %u currently associated with a vtag emulation", wanted);
        return kStatusTagInEmulation;
    }
    if (op->type == OP_CARD_CONN)
        static_cast<CardConnOp*>(op.get())->applicationMatched = applicationMatched;
    // The switch does not close it again.
    op->active.store(0);
    int32_t status = closeCardConnection(client, op.get());
    ClientDeregOp(client, op.get());
    if (status != 0)
        NFC_ERROR("Internal error closing connection");
    NFC_LOG(kNfcLogTrace, "<- %s:%u", __func__, static_cast<unsigned>(status));
    return status;
}
