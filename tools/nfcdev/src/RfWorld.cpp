// The RF world of the simulated controller: cards in the field, the stacks'
// reader listeners, the dispatch of each card from listener to listener and
// the requests a stack makes on a card connection.
#include "nfcdev/NfcDevice.h"

#include "DeviceInternal.h"
#include "opennfc/OpenNfc.h"

#include <algorithm>

namespace nfcdev {

// A card once placed, with the progress of its dispatch. holder and dispatch.held change together
// in dispatchCard and endCardConnection, so at most one listener has the card at a time.
struct NfcDevice::FieldCard {
    uint32_t id = 0;
    RfCard card;
    CardDispatch dispatch;
    // Listeners that have had their turn, by registration order.
    std::vector<uint64_t> seen;
    // The card connection of the listener that holds the card, 0 for none.
    uint32_t holder = 0;
};

// One registration to hear of cards. The id comes from the stack's request, while order comes from
// the device's own counter and so tells registrations apart even when ids repeat.
struct NfcDevice::ReaderListener {
    std::shared_ptr<Connection> connection;
    uint32_t id = 0;
    uint8_t priority = 0;
    std::vector<uint8_t> types;
    uint64_t order = 0;
};

// Made when a listener is given a card and erased by endCardConnection. It shares ownership of the
// card, and the connection in it decides which stack may use the id.
struct NfcDevice::CardConnection {
    uint32_t id = 0;
    std::shared_ptr<Connection> connection;
    std::shared_ptr<FieldCard> card;
};

namespace {

// What a stack hears when it exchanges with a card that has gone.
constexpr W_ERROR kGoneCardError = W_ERROR_TIMEOUT;

bool hasProperty(const RfCard& card, uint8_t property)
{
    return std::find(card.properties.begin(), card.properties.end(), property) != card.properties.end();
}

bool takesCard(const std::vector<uint8_t>& types, const RfCard& card)
{
    // A listener that names no types takes every card; otherwise one matching property is enough.
    if (types.empty())
        return true;
    return std::any_of(types.begin(), types.end(), [&](uint8_t type) { return hasProperty(card, type); });
}

void putBytes(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes, size_t limit)
{
    // The length word counts the bytes after the cut. Ten bytes with a limit of 7 give the word 7
    // and the first seven bytes.
    size_t n = std::min(bytes.size(), limit);
    putWord(out, static_cast<uint32_t>(n));
    out->insert(out->end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

// Appends the record of the asked kind. A kind the card has no data for gives
// W_ERROR_CONNECTION_COMPATIBILITY and an unknown kind W_ERROR_BAD_PARAMETER, both with out
// unchanged.
W_ERROR infoRecord(const RfCard& card, uint32_t kind, std::vector<uint8_t>* out)
{
    switch (kind) {
    case kCardInfoIso14443Part3:
        if (!card.part3)
            return W_ERROR_CONNECTION_COMPATIBILITY;
        putWord(out, card.part3->typeB ? kCardTypeB : kCardTypeA);
        putWord(out, card.part3->protocolFlags);
        putBytes(out, card.part3->uid, kMaxCardUid);
        return W_SUCCESS;
    case kCardInfoType1:
        if (!card.type1)
            return W_ERROR_CONNECTION_COMPATIBILITY;
        putWord(out, card.type1->headerRom0);
        putWord(out, card.type1->headerRom1);
        putWord(out, card.type1->blockSize);
        putWord(out, card.type1->blockCount);
        out->insert(out->end(), card.type1->uid, card.type1->uid + sizeof card.type1->uid);
        return W_SUCCESS;
    case kCardInfoMifare:
        if (!card.mifare)
            return W_ERROR_CONNECTION_COMPATIBILITY;
        putWord(out, card.mifare->sectorSize);
        putWord(out, card.mifare->sectorCount);
        putBytes(out, card.mifare->uid, 7);
        return W_SUCCESS;
    case kCardInfoNdef:
        if (!card.ndef)
            return W_ERROR_CONNECTION_COMPATIBILITY;
        putWord(out, card.ndef->tagType);
        putWord(out, card.ndef->locked ? 1 : 0);
        putWord(out, card.ndef->lockable ? 1 : 0);
        putWord(out, card.ndef->freeSpace);
        putBytes(out, card.ndef->serialNumber, kMaxCardUid);
        return W_SUCCESS;
    default:
        return W_ERROR_BAD_PARAMETER;
    }
}

// A synchronous ISO 14443 exchange: in is card, capacity, the bytes; the
// answer is the response's length and bytes.
W_ERROR exchangeWithCard(const NfcDevice::FieldCard& field, bool part4, const std::vector<uint8_t>& input,
                         std::vector<uint8_t>* output);

} // namespace

// An id that belongs to another stack's connection counts as unknown, so one stack can't work on a
// card given to another. The returned pointer is good only until endCardConnection erases the
// entry.
NfcDevice::CardConnection* NfcDevice::findCardConnection(const std::shared_ptr<Connection>& connection, uint32_t id)
{
    auto found = m_cardConnections.find(id);
    if (found == m_cardConnections.end() || found->second->connection != connection)
        return nullptr;
    return found->second.get();
}

// Returns false only for a request it doesn't know; a known request that fails returns true with
// the error in result. It takes no lock itself, yet it calls dispatchCard and endCardConnection,
// so the caller must hold m_mutex.
bool NfcDevice::answerReader(const std::shared_ptr<Connection>& connection, int32_t request,
                             const std::vector<uint8_t>& input, std::vector<uint8_t>* output, int32_t* result)
{
    *result = W_SUCCESS;
    switch (request) {
    case kDriverListenCards: {
        auto listener = std::make_shared<ReaderListener>();
        listener->connection = connection;
        listener->id = inputWord(input, 0);
        listener->priority = static_cast<uint8_t>(inputWord(input, 1));
        uint32_t count = inputWord(input, 2);
        // The three words take 12 bytes and the type bytes follow. Testing the size first keeps
        // the subtraction from wrapping: 14 bytes of input allow a count of at most 2.
        if (input.size() < 12 || count > input.size() - 12) {
            *result = W_ERROR_BAD_PARAMETER;
            return true;
        }
        listener->types.assign(input.begin() + 12, input.begin() + 12 + count);
        listener->order = m_nextListenerOrder++;
        m_readerListeners.push_back(listener);
        // Cards already in the field are offered to the new listener too. dispatchCard passes over
        // those that are held, kept or gone.
        for (auto& entry : m_cards)
            dispatchCard(*entry.second);
        return true;
    }
    case kDriverStopListening: {
        uint32_t id = inputWord(input, 0);
        // Only the registration goes. A card this listener already holds stays with its card
        // connection until kDriverWorkPerformed ends it.
        std::erase_if(m_readerListeners, [&](const std::shared_ptr<ReaderListener>& listener) {
            return listener->connection == connection && listener->id == id;
        });
        return true;
    }
    case kDriverWorkPerformed:
        if (findCardConnection(connection, inputWord(input, 0)) == nullptr)
            *result = W_ERROR_BAD_HANDLE;
        else
            endCardConnection(inputWord(input, 0), inputWord(input, 1) != 0, inputWord(input, 2) != 0);
        return true;
    case kDriverPreviousMatch:
    case kDriverCardProperties:
    case kDriverCardInfo:
    case kDriverForceUltralightC:
    case kDriverExchangeIso14443Part4:
    case kDriverExchangeIso14443Part3:
        break;
    default:
        return false;
    }
    // The requests left over all name a card connection in word 0, so they share this lookup and
    // its W_ERROR_BAD_HANDLE.
    CardConnection* cardConnection = findCardConnection(connection, inputWord(input, 0));
    if (cardConnection == nullptr) {
        *result = W_ERROR_BAD_HANDLE;
        return true;
    }
    FieldCard& field = *cardConnection->card;
    RfCard& card = field.card;
    if (request == kDriverPreviousMatch) {
        // Only ended visits count, so this tells whether a listener that had the card before
        // reported a match.
        bool matched = std::any_of(field.dispatch.visits.begin(), field.dispatch.visits.end(),
                                   [](const CardVisit& visit) { return visit.ended && visit.applicationMatch; });
        putWord(output, matched ? 1 : 0);
    } else if (request == kDriverCardProperties) {
        size_t count = std::min<size_t>(card.properties.size(), kMaxCardProperties);
        putWord(output, static_cast<uint32_t>(count));
        output->insert(output->end(), card.properties.begin(),
                       card.properties.begin() + static_cast<std::ptrdiff_t>(count));
    } else if (request == kDriverCardInfo) {
        *result = infoRecord(card, inputWord(input, 1), output);
    } else if (request == kDriverExchangeIso14443Part4 || request == kDriverExchangeIso14443Part3) {
        *result = exchangeWithCard(field, request == kDriverExchangeIso14443Part4, input, output);
    } else if (!card.mifare || card.mifare->forcedUltralightCSectors == 0) {
        *result = W_ERROR_CONNECTION_COMPATIBILITY;
    } else {
        // The test keeps a repeated request from adding the property twice. The change is made on
        // the card itself, so takesCard sees the new property when later listeners are chosen.
        if (!hasProperty(card, NFC_PROP_MIFARE_UL_C))
            card.properties.push_back(NFC_PROP_MIFARE_UL_C);
        card.mifare->sectorCount = card.mifare->forcedUltralightCSectors;
    }
    return true;
}

// Under m_mutex: a card read or an APDU exchange, completed at once (its
// delay or hold applies).
void NfcDevice::startCardOperation(const std::shared_ptr<Connection>& connection, int32_t request, uint32_t id,
                                   const std::vector<uint8_t>& input)
{
    // Word 1 names the card connection. A read has its offset and length in words 2 and 3; an APDU
    // exchange has the capacity in word 2 and the command from byte 12 on.
    CardConnection* cardConnection = findCardConnection(connection, inputWord(input, 1));
    if (cardConnection == nullptr) {
        complete(connection, request, id, W_ERROR_BAD_HANDLE, {});
        return;
    }
    FieldCard& field = *cardConnection->card;
    const RfCard& card = field.card;
    if (request == kDriverMifareRead) {
        uint32_t offset = inputWord(input, 2);
        uint32_t length = inputWord(input, 3);
        if (!card.mifare) {
            complete(connection, request, id, W_ERROR_CONNECTION_COMPATIBILITY, {});
        } else if (!field.dispatch.present) {
            // The card connection outlives the card's removal, so a holder can still ask and must
            // be told that the card is gone.
            complete(connection, request, id, kGoneCardError, {});
        } else if (length == 0 || length > kMaxCardRead || offset > card.mifare->memory.size() ||
                   length > card.mifare->memory.size() - offset) {
            complete(connection, request, id, W_ERROR_BAD_PARAMETER, {});
        } else {
            auto from = card.mifare->memory.begin() + offset;
            complete(connection, request, id, W_SUCCESS, std::vector<uint8_t>(from, from + length));
        }
        return;
    }
    uint32_t capacity = inputWord(input, 2);
    // The min keeps the start within the input: fewer than 12 bytes give an empty command, not an
    // iterator past the end.
    std::vector<uint8_t> command(input.begin() + std::min<size_t>(12, input.size()), input.end());
    if (!hasProperty(card, NFC_PROP_ISO_14443_4_A) && !hasProperty(card, NFC_PROP_ISO_14443_4_B)) {
        complete(connection, request, id, W_ERROR_CONNECTION_COMPATIBILITY, {});
        return;
    }
    if (!field.dispatch.present) {
        complete(connection, request, id, kGoneCardError, {});
        return;
    }
    // This answer stands unless a rule matches. A rule must equal the whole command, and the first
    // that does wins, so the order of apdus matters when commands repeat.
    std::vector<uint8_t> response = card.unknownApduResponse;
    for (const ApduRule& rule : card.apdus) {
        if (rule.command != command)
            continue;
        if (rule.error != 0) {
            complete(connection, request, id, rule.error, {});
            return;
        }
        response = rule.response;
        break;
    }
    if (response.size() > capacity)
        complete(connection, request, id, W_ERROR_BUFFER_TOO_SHORT, {});
    else
        complete(connection, request, id, W_SUCCESS, std::move(response));
}

// Under m_mutex: the card goes to the next listener that can take it.
void NfcDevice::dispatchCard(FieldCard& field)
{
    // A card is offered only while it is present, nobody holds it and no listener has kept it.
    // Callers can therefore call this after any change without checking first.
    if (!field.dispatch.present || field.holder != 0 || field.dispatch.kept)
        return;
    std::shared_ptr<ReaderListener> next;
    for (const auto& listener : m_readerListeners) {
        if (listener->connection->closed || !takesCard(listener->types, field.card))
            continue;
        // Each registration gets a card once. Without this the listener of highest priority would
        // get the card again as soon as it passed it on.
        if (std::find(field.seen.begin(), field.seen.end(), listener->order) != field.seen.end())
            continue;
        // The comparison is strict, so among equal priorities the listener registered first wins.
        // With priorities 1, 3 and 3 the second is chosen, then the third, then the first.
        if (next == nullptr || listener->priority > next->priority)
            next = listener;
    }
    if (next == nullptr)
        return;
    // Marked before the fault branch, so a failed detection also uses up the listener's turn and
    // the recursive call below must pick another one or stop.
    field.seen.push_back(next->order);
    // An injected fault tells the listener of an error in place of a card connection, then the
    // card moves on. With a count of 2 and three fitting listeners, the first two hear the error
    // and the third gets the card.
    if (m_detectionFaults.count > 0) {
        --m_detectionFaults.count;
        std::vector<uint8_t> record;
        putWord(&record, kEventCardDetected);
        putWord(&record, next->id);
        putWord(&record, static_cast<uint32_t>(m_detectionFaults.result));
        putWord(&record, 0);
        deliver(next->connection, std::move(record));
        field.dispatch.visits.push_back(CardVisit{next->id, next->priority, true, true, false});
        dispatchCard(field);
        return;
    }
    auto cardConnection = std::make_shared<CardConnection>();
    cardConnection->id = m_nextCardConnection++;
    cardConnection->connection = next->connection;
    // Takes the shared pointer from m_cards, so the card must be stored there before it is
    // dispatched.
    cardConnection->card = m_cards[field.id];
    m_cardConnections[cardConnection->id] = cardConnection;
    field.holder = cardConnection->id;
    field.dispatch.held = true;
    field.dispatch.visits.push_back(CardVisit{next->id, next->priority});
    std::vector<uint8_t> record;
    putWord(&record, kEventCardDetected);
    putWord(&record, next->id);
    putWord(&record, W_SUCCESS);
    putWord(&record, 4);
    // The new id goes out as the last word, and the stack names the card by it in later requests.
    // A failed detection ends with the 0 and carries no id.
    putWord(&record, cardConnection->id);
    deliver(next->connection, std::move(record));
    m_changed.notify_all();
}

// Under m_mutex.
void NfcDevice::endCardConnection(uint32_t id, bool passOn, bool applicationMatch)
{
    auto found = m_cardConnections.find(id);
    if (found == m_cardConnections.end())
        return;
    // The copy keeps the card alive and reachable after the erase destroys the map entry.
    std::shared_ptr<FieldCard> field = found->second->card;
    m_cardConnections.erase(found);
    if (field->holder != id)
        return;
    field->holder = 0;
    field->dispatch.held = false;
    // The last visit belongs to the holder, because dispatchCard adds none while holder is set.
    CardVisit& visit = field->dispatch.visits.back();
    visit.ended = true;
    visit.passedOn = passOn;
    visit.applicationMatch = applicationMatch;
    if (!passOn)
        field->dispatch.kept = true;
    dispatchCard(*field);
    m_changed.notify_all();
}

// Under m_mutex: a stack that went takes its listeners with it; the cards
// it held go on to the next listeners.
void NfcDevice::dropReaderState(const std::shared_ptr<Connection>& connection)
{
    // The listeners must go first: endCardConnection dispatches each freed card at once and could
    // otherwise hand it back to the stack that is leaving.
    std::erase_if(m_readerListeners,
                  [&](const std::shared_ptr<ReaderListener>& listener) { return listener->connection == connection; });
    // The ids are collected before any connection ends, since endCardConnection erases from
    // m_cardConnections and may add an entry for the next holder, which would upset a loop over
    // the map.
    std::vector<uint32_t> held;
    for (const auto& entry : m_cardConnections)
        if (entry.second->connection == connection)
            held.push_back(entry.first);
    for (uint32_t id : held)
        endCardConnection(id, true, false);
}

uint32_t NfcDevice::placeCard(RfCard card)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto field = std::make_shared<FieldCard>();
    field->id = m_nextCard++;
    field->card = std::move(card);
    field->dispatch.present = true;
    // Stored before the dispatch, because dispatchCard looks the card up in m_cards by its id.
    m_cards[field->id] = field;
    dispatchCard(*field);
    m_changed.notify_all();
    return field->id;
}

void NfcDevice::failNextDetections(uint32_t count, uint32_t error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces what is left of an earlier setting, so a count of 0 turns the faults off. The count
    // is shared by all cards and listeners, and each detection uses one.
    m_detectionFaults = Fault{count, static_cast<int32_t>(error), 0};
}

void NfcDevice::removeCard(uint32_t card)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_cards.find(card);
    if (found == m_cards.end())
        return;
    std::shared_ptr<FieldCard> field = found->second;
    if (!field->dispatch.present)
        return;
    // The card stays in m_cards, so cardDispatch and waitForCard can still report on it. Its card
    // connection stays open too, until the stack ends it or goes away. A second removal returns
    // above and sends no further event.
    field->dispatch.present = false;
    for (const auto& entry : m_cardConnections) {
        if (entry.second->card != field)
            continue;
        std::vector<uint8_t> record;
        putWord(&record, kEventCardRemoved);
        putWord(&record, entry.first);
        putWord(&record, W_SUCCESS);
        putWord(&record, 0);
        deliver(entry.second->connection, std::move(record));
    }
    m_changed.notify_all();
}

std::vector<ReaderListenerInfo> NfcDevice::readerListeners() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ReaderListenerInfo> listeners;
    for (const auto& listener : m_readerListeners)
        listeners.push_back(
            ReaderListenerInfo{listener->connection->number, listener->id, listener->priority, listener->types});
    return listeners;
}

CardDispatch NfcDevice::cardDispatch(uint32_t card) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_cards.find(card);
    // The caller gets a copy taken under the lock. An unknown id gives a default CardDispatch, not
    // an error.
    return found != m_cards.end() ? found->second->dispatch : CardDispatch{};
}

bool NfcDevice::waitForCard(uint32_t card, const std::function<bool(const CardDispatch&)>& done, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // done runs with m_mutex held, so it must not call a method that locks it, such as
    // cardDispatch. An unknown card counts as not done, and the result is false if the time runs
    // out first.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        auto found = m_cards.find(card);
        return found != m_cards.end() && done(found->second->dispatch);
    });
}

// Gives access to the stored card itself, not a copy, and takes no lock. present is written only
// when the connection is found, so test the pointer before reading it.
RfCard* NfcDevice::cardOfConnection(const std::shared_ptr<Connection>& connection, uint32_t id, bool* present)
{
    CardConnection* cardConnection = findCardConnection(connection, id);
    if (cardConnection == nullptr)
        return nullptr;
    *present = cardConnection->card->dispatch.present;
    return &cardConnection->card->card;
}

} // namespace nfcdev

namespace nfcdev {
namespace {

W_ERROR exchangeWithCard(const NfcDevice::FieldCard& field, bool part4, const std::vector<uint8_t>& input,
                         std::vector<uint8_t>* output)
{
    const RfCard& card = field.card;
    // Part 4 needs one of the two ISO 14443-4 properties, while part 3 needs only the card's part
    // 3 data. This is tested before presence, so an unsuitable card gives the compatibility error
    // even after its removal.
    bool capable = part4 ? hasProperty(card, NFC_PROP_ISO_14443_4_A) || hasProperty(card, NFC_PROP_ISO_14443_4_B)
                         : card.part3.has_value();
    if (!capable)
        return W_ERROR_CONNECTION_COMPATIBILITY;
    if (!field.dispatch.present)
        return kGoneCardError;
    uint32_t capacity = inputWord(input, 1);
    std::vector<uint8_t> frame(input.begin() + std::min<size_t>(8, input.size()), input.end());
    const std::vector<ApduRule>& rules = part4 ? card.apdus : card.part3Frames;
    // The two kinds differ when no rule matches: part 4 falls back to the card's
    // unknownApduResponse, while part 3 has no fallback and ends in W_ERROR_TIMEOUT.
    const std::vector<uint8_t>* response = part4 ? &card.unknownApduResponse : nullptr;
    for (const ApduRule& rule : rules) {
        if (rule.command != frame)
            continue;
        if (rule.error != 0)
            return rule.error;
        response = &rule.response;
        break;
    }
    if (response == nullptr)
        return W_ERROR_TIMEOUT;
    // The length is written before the capacity test, so a caller whose buffer is too small still
    // learns the size. A 20-byte response with capacity 16 gives the word 20, no bytes and
    // W_ERROR_BUFFER_TOO_SHORT.
    putWord(output, static_cast<uint32_t>(response->size()));
    if (response->size() > capacity)
        return W_ERROR_BUFFER_TOO_SHORT;
    output->insert(output->end(), response->begin(), response->end());
    return W_SUCCESS;
}

} // namespace
} // namespace nfcdev
