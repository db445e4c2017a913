/*
 * Gives a simulated card one NDEF message, as its message list and, for a Type 2 card with MIFARE
 * memory, also as a TLV in that memory. Each refusal comes before the first change, so a false
 * return leaves the card as it was.
 */
#include "WorldTags.h"

#include "opennfc/OpenNfc.h"

#include <algorithm>
#include <string>

namespace nfcshell {

namespace {

// Type 2 memory: 4-byte pages, the data area after the capability
// container (page 3).
constexpr size_t kPageBytes = 4;
constexpr size_t kDataAreaAt = 16;
constexpr uint8_t kNdefTlv = 0x03;
constexpr uint8_t kTerminatorTlv = 0xFE;
// A TLV length of 255 or more takes three bytes: 0xFF and 16 bits.
constexpr size_t kShortTlvLimit = 0xFF;
constexpr size_t kMaxTlvLength = 0xFFFE;

bool holdsProperty(const nfcdev::RfCard& card, uint8_t property)
{
    return std::find(card.properties.begin(), card.properties.end(), property) != card.properties.end();
}

} // namespace

bool putNdefContent(nfcdev::RfCard& card, const Bytes& message, std::string* why)
{
    if (!card.ndef) {
        *why = "only an NFC Forum tag (tag1 ... tag4b) holds NDEF content";
        return false;
    }
    if (message.size() > card.ndef->capacity) {
        *why = "the message does not fit the tag's " + std::to_string(card.ndef->capacity) + " bytes";
        return false;
    }
    if (card.mifare && holdsProperty(card, NFC_PROP_NFC_TAG_TYPE_2)) {
        if (message.size() > kMaxTlvLength) {
            *why = "the message does not fit a Type 2 tag";
            return false;
        }
        Bytes tlv = {kNdefTlv};
        // A 20-byte message gets the single length byte 0x14; one of 300 bytes gets 0xFF 0x01
        // 0x2C.
        if (message.size() < kShortTlvLimit) {
            tlv.push_back(static_cast<uint8_t>(message.size()));
        } else {
            tlv.push_back(0xFF);
            tlv.push_back(static_cast<uint8_t>(message.size() >> 8));
            tlv.push_back(static_cast<uint8_t>(message.size()));
        }
        tlv.insert(tlv.end(), message.begin(), message.end());
        tlv.push_back(kTerminatorTlv);
        Bytes& memory = card.mifare->memory;
        size_t needed = kDataAreaAt + tlv.size();
        // Rounds up to whole pages: 20 message bytes make a TLV of 23, and 16 + 23 = 39 becomes
        // 40. Larger memory keeps its size and the bytes after the terminator.
        needed = (needed + kPageBytes - 1) / kPageBytes * kPageBytes;
        if (memory.size() < needed)
            memory.resize(needed, 0);
        std::copy(tlv.begin(), tlv.end(), memory.begin() + kDataAreaAt);
    }
    card.ndef->messages = {message};
    // Cannot wrap below zero, because a message above the capacity was refused earlier.
    card.ndef->freeSpace = static_cast<uint32_t>(card.ndef->capacity - message.size());
    return true;
}

} // namespace nfcshell
