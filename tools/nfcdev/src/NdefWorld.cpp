// The NDEF side of the RF world: the messages on the cards in the field and
// on the virtual tags the stacks create, the reads and writes of them
// (action bits honoured), virtual-tag emulation and the Ultralight C access
// rights.
#include "nfcdev/NfcDevice.h"

#include "DeviceInternal.h"
#include "VirtualTagsInternal.h"
#include "opennfc/Ndef.h"
#include "opennfc/NdefDriverProtocol.h"
#include "opennfc/OpenNfc.h"

#include <algorithm>

namespace nfcdev {

namespace {

// Four words come before the message of a write: target kind, target, action bits and message
// length.
constexpr uint32_t kWriteHeader = 16;
// What a stack hears when it reads or writes a card that has gone.
constexpr uint32_t kGoneCardError = W_ERROR_TIMEOUT;

// Adds up in 64 bits and stops at UINT32_MAX, so a huge total compares as too big for the tag
// instead of wrapping round to a small number.
uint32_t bytesOf(const std::vector<std::vector<uint8_t>>& messages)
{
    uint64_t total = 0;
    for (const std::vector<uint8_t>& message : messages)
        total += message.size();
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

// Length 0 is a virtual tag created without an identifier of its own.
bool validIdentifierLength(uint8_t tagType, size_t length)
{
    if (tagType == NFC_PROP_NFC_TAG_TYPE_4_A)
        return length == 0 || length == 4 || length == 7 || length == 10;
    return length == 0 || length == 4;
}

// Writes a count, then each message behind its length. The count is a placeholder until the loop
// ends, and is found again by offset because the inserts may move the buffer. The loop stops at
// the first message that does not fit, even if a later one would.
void putMessages(const std::vector<std::vector<uint8_t>>& messages, std::vector<uint8_t>* output)
{
    // As many whole messages as one answer carries.
    size_t countAt = output->size();
    putWord(output, 0);
    uint32_t count = 0;
    for (const std::vector<uint8_t>& message : messages) {
        if (output->size() + 4 + message.size() > kMaxNdefTransfer)
            break;
        putWord(output, static_cast<uint32_t>(message.size()));
        output->insert(output->end(), message.begin(), message.end());
        ++count;
    }
    putDriverU32(output->data() + countAt, count);
}

} // namespace

// Works on a copy of the messages and stores it once all checks have passed, so a refused write
// leaves contents as they were. A null message carries out the action bits alone. With capacity
// 100 and messages of 30 and 20 bytes, writing 40 bytes replaces the first one: 60 are used and 40
// free. With the erase bit the second goes too, leaving 60 free.
uint32_t applyNdefWrite(NdefTagInfo* contents, bool formatted, uint32_t actions, const std::vector<uint8_t>* message)
{
    // Either format bit will do for a tag not yet formatted. On a formatted tag the
    // FORMAT_NON_NDEF bit changes nothing, while FORMAT_ALL empties it below.
    bool format = (actions & (W_NDEF_ACTION_BIT_FORMAT_ALL | W_NDEF_ACTION_BIT_FORMAT_NON_NDEF)) != 0;
    if (!formatted && !format)
        return W_ERROR_CONNECTION_COMPATIBILITY;
    bool lock = (actions & W_NDEF_ACTION_BIT_LOCK) != 0;
    // A locked tag refuses the whole write, erasing and formatting included.
    if (contents->locked)
        return W_ERROR_LOCKED_TAG;
    if (lock && !contents->lockable)
        return W_ERROR_TAG_NOT_LOCKABLE;
    std::vector<std::vector<uint8_t>> messages = contents->messages;
    if ((actions & (W_NDEF_ACTION_BIT_ERASE | W_NDEF_ACTION_BIT_FORMAT_ALL)) != 0 || !formatted)
        messages.clear();
    if (message != nullptr) {
        if (messages.empty())
            messages.push_back(*message);
        else
            messages.front() = *message;
    }
    uint32_t used = bytesOf(messages);
    if (used > contents->capacity)
        return W_ERROR_TAG_FULL;
    contents->messages = std::move(messages);
    contents->freeSpace = contents->capacity - used;
    // Set last, so the write that locks the tag still gets its own message in.
    if (lock)
        contents->locked = true;
    return W_SUCCESS;
}

// Runs under m_mutex, called from answerSync. False means the request is not an NDEF or virtual
// tag request.
bool NfcDevice::answerNdef(const std::shared_ptr<Connection>& connection, int32_t request,
                           const std::vector<uint8_t>& input, std::vector<uint8_t>* output, int32_t* result)
{
    *result = W_SUCCESS;
    switch (request) {
    case kDriverNdefRead:
    case kDriverNdefWrite: {
        uint32_t kind = inputWord(input, 0);
        uint32_t target = inputWord(input, 1);
        const std::vector<uint8_t>* message = nullptr;
        std::vector<uint8_t> bytes;
        if (request == kDriverNdefWrite) {
            uint32_t length = inputWord(input, 3);
            // The size test must come first, since the subtraction would wrap for an input shorter
            // than the header. The length must match the bytes that follow exactly.
            if (input.size() < kWriteHeader || length != input.size() - kWriteHeader) {
                *result = W_ERROR_BAD_PARAMETER;
                return true;
            }
            bytes.assign(input.begin() + kWriteHeader, input.end());
            // A write of length 0 keeps message null: it erases, formats or locks without storing
            // an empty message.
            if (length > 0)
                message = &bytes;
        }
        if (kind == kNdefTargetVirtualTag) {
            auto found = m_virtualTags.find(target);
            // Ids are numbered over all connections, so the owner check is what keeps a stack from
            // another stack's tag.
            if (found == m_virtualTags.end() || found->second->owner != connection) {
                *result = W_ERROR_BAD_HANDLE;
                return true;
            }
            VirtualTag& tag = *found->second;
            if (request == kDriverNdefRead)
                putMessages(tag.contents.messages, output);
            else
                *result = static_cast<int32_t>(applyNdefWrite(&tag.contents, true, inputWord(input, 2), message));
            return true;
        }
        bool present = false;
        // A target kind that is neither virtual tag nor card leaves card null and ends as a bad
        // handle. A known card that has left the field is told apart by present and answers as
        // gone.
        RfCard* card = kind == kNdefTargetCard ? cardOfConnection(connection, target, &present) : nullptr;
        if (card == nullptr) {
            *result = W_ERROR_BAD_HANDLE;
        } else if (!present) {
            *result = kGoneCardError;
        } else if (request == kDriverNdefRead) {
            if (card->ndef)
                putMessages(card->ndef->messages, output);
            else
                *result = W_ERROR_CONNECTION_COMPATIBILITY;
        } else if (card->ndef) {
            *result = static_cast<int32_t>(applyNdefWrite(&*card->ndef, true, inputWord(input, 2), message));
        } else if (!card->formatsAs) {
            *result = W_ERROR_CONNECTION_COMPATIBILITY;
        } else {
            // Formatting is tried on a copy. If the write fails, the card stays unformatted and
            // formatsAs is still there for another try.
            NdefTagInfo formatted = *card->formatsAs;
            *result = static_cast<int32_t>(applyNdefWrite(&formatted, false, inputWord(input, 2), message));
            if (*result == W_SUCCESS) {
                // The card now has the tag type as a property and holds NDEF contents. With
                // formatsAs cleared, later writes take the branch for a formatted card.
                card->properties.push_back(formatted.tagType);
                card->ndef = std::move(formatted);
                card->formatsAs.reset();
            }
        }
        return true;
    }
    // The card's presence and its properties decide the answer; no access rights are stored.
    case kDriverMifareUlAccessRights: {
        bool present = false;
        RfCard* card = cardOfConnection(connection, inputWord(input, 0), &present);
        if (card == nullptr)
            *result = W_ERROR_BAD_HANDLE;
        else if (!present)
            *result = kGoneCardError;
        else if (std::find(card->properties.begin(), card->properties.end(), NFC_PROP_MIFARE_UL_C) ==
                 card->properties.end())
            *result = W_ERROR_CONNECTION_COMPATIBILITY;
        return true;
    }
    case kDriverVirtualTagCreate: {
        auto tagType = static_cast<uint8_t>(inputWord(input, 0));
        uint32_t maximum = inputWord(input, 1);
        uint32_t idLength = inputWord(input, 2);
        bool knownType = tagType == NFC_PROP_NFC_TAG_TYPE_4_A || tagType == NFC_PROP_NFC_TAG_TYPE_4_B;
        // Three words come before the identifier, so 12 bytes are the least. The limit on maximum
        // leaves 8 bytes for the count and one length in putMessages, so a single message that
        // fills the tag still fits in one read answer.
        if (!knownType || input.size() < 12 || idLength != input.size() - 12 ||
            !validIdentifierLength(tagType, idLength) || maximum == 0 || maximum > kMaxNdefTransfer - 8) {
            *result = W_ERROR_BAD_PARAMETER;
            return true;
        }
        auto tag = std::make_shared<VirtualTag>();
        tag->id = m_nextVirtualTag++;
        tag->owner = connection;
        tag->tagType = tagType;
        tag->identifier.assign(input.begin() + 12, input.end());
        tag->contents.tagType = tagType;
        // A write with the lock bit is refused on a virtual tag as not lockable.
        tag->contents.lockable = false;
        tag->contents.capacity = maximum;
        tag->contents.freeSpace = maximum;
        m_virtualTags[tag->id] = tag;
        putWord(output, tag->id);
        return true;
    }
    case kDriverVirtualTagStart:
    case kDriverVirtualTagStop:
    case kDriverVirtualTagClose: {
        auto found = m_virtualTags.find(inputWord(input, 0));
        if (found == m_virtualTags.end() || found->second->owner != connection) {
            *result = W_ERROR_BAD_HANDLE;
            return true;
        }
        VirtualTag& tag = *found->second;
        if (request == kDriverVirtualTagClose) {
            // Closing an emulated tag ends its emulation as well, which frees its type for another
            // tag. The tag reference must not be used after this.
            m_virtualTags.erase(found);
        } else if (request == kDriverVirtualTagStop) {
            // Stopping a tag that is not emulated is an error, as is starting one that already is.
            if (!tag.emulated)
                *result = W_ERROR_BAD_STATE;
            tag.emulated = false;
        } else if (tag.emulated) {
            *result = W_ERROR_BAD_STATE;
        } else if (std::any_of(m_virtualTags.begin(), m_virtualTags.end(), [&](const auto& entry) {
                       return entry.second->emulated && entry.second->tagType == tag.tagType;
                   })) {
            // One emulation per RF technology at a time.
            *result = W_ERROR_EXCLUSIVE_REJECTED;
        } else {
            // The event id and the read-only flag belong to this start; the next start sets them
            // anew.
            tag.emulated = true;
            tag.eventId = inputWord(input, 1);
            tag.readOnly = inputWord(input, 2) != 0;
        }
        m_changed.notify_all();
        return true;
    }
    default:
        return false;
    }
}

// Under m_mutex: a stack that went takes its virtual tags with it.
void NfcDevice::dropNdefState(const std::shared_ptr<Connection>& connection)
{
    std::erase_if(m_virtualTags, [&](const auto& entry) { return entry.second->owner == connection; });
}

} // namespace nfcdev
