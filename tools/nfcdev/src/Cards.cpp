// The card builders of RfCard.h.
#include "nfcdev/RfCard.h"

#include "opennfc/OpenNfc.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace nfcdev::cards {

namespace {

// Ultralight memory: 4-byte pages; the capability container is page 3.
constexpr size_t kUltralightBytes = 64;
constexpr size_t kUltralightCBytes = 192;
constexpr size_t kCapabilityContainerAt = 12;
// 48 sectors of the default 4 bytes in MifareInfo::sectorSize make 192 bytes, the size of
// kUltralightCBytes, so the two constants change together.
constexpr uint32_t kUltralightCSectors = 48;
constexpr uint32_t kClassicSectorBytes = 64;

// Rules match whole commands, so the trailing Le byte 00 counts: the same SELECT without it finds
// no rule and gets the card's unknownApduResponse.
const std::vector<uint8_t> kSelectNdefApplication = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76,
                                                     0x00, 0x00, 0x85, 0x01, 0x01, 0x00};
const std::vector<uint8_t> kSelectCapabilityContainer = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0xE1, 0x03};
// Offset 0, length 0x0F: a read in smaller pieces or from another offset matches no rule.
const std::vector<uint8_t> kReadCapabilityContainer = {0x00, 0xB0, 0x00, 0x00, 0x0F};
const std::vector<uint8_t> kOk = {0x90, 0x00};

std::vector<uint8_t> ultralightMemory(size_t size, const std::vector<uint8_t>& uid)
{
    std::vector<uint8_t> memory(size, 0);
    // At most 9 bytes are taken, which keeps a long UID clear of the capability container at byte
    // 12; a shorter one leaves zeros behind it.
    std::copy_n(uid.begin(), std::min<size_t>(uid.size(), 9), memory.begin());
    return memory;
}

} // namespace

RfCard iso14443A(std::vector<uint8_t> uid, uint8_t protocolFlags)
{
    RfCard card;
    card.properties = {NFC_PROP_ISO_14443_3_A};
    // The flags only describe the card. A builder that sets the ISO 14443-4 flag must also add the
    // matching property, as iso14443_4A does.
    card.part3 = Iso14443Part3Info{false, protocolFlags, std::move(uid)};
    return card;
}

RfCard iso14443B(std::vector<uint8_t> pupi)
{
    RfCard card;
    card.properties = {NFC_PROP_ISO_14443_3_B};
    card.part3 = Iso14443Part3Info{true, 0, std::move(pupi)};
    return card;
}

RfCard peerToPeerTargetA(std::vector<uint8_t> uid)
{
    return iso14443A(std::move(uid), W_14_3_FLAG_P2P_TARGET);
}

RfCard iso14443_4A(std::vector<uint8_t> uid, std::vector<ApduRule> apdus)
{
    RfCard card = iso14443A(std::move(uid), W_14_3_FLAG_ISO_14443_4);
    card.properties.push_back(NFC_PROP_ISO_14443_4_A);
    card.apdus = std::move(apdus);
    return card;
}

RfCard iso14443_4B(std::vector<uint8_t> pupi, std::vector<ApduRule> apdus)
{
    RfCard card = iso14443B(std::move(pupi));
    // iso14443B always fills part3, so it can be dereferenced here; it takes no flags, hence the
    // later assignment.
    card.part3->protocolFlags = W_14_3_FLAG_ISO_14443_4;
    card.properties.push_back(NFC_PROP_ISO_14443_4_B);
    card.apdus = std::move(apdus);
    return card;
}

RfCard mifareClassic(uint8_t property, std::vector<uint8_t> uid)
{
    // Passed as a copy, because the UID is needed again below and is moved only at its last use.
    RfCard card = iso14443A(uid);
    card.properties.push_back(property);
    MifareInfo mifare;
    mifare.uid = std::move(uid);
    mifare.sectorSize = kClassicSectorBytes;
    // With 64-byte sectors this gives 4096 bytes for 4K, 320 for Mini and 1024 for the rest; any
    // other property value is sized as a 1K card.
    mifare.sectorCount = property == NFC_PROP_MIFARE_4K ? 64 : property == NFC_PROP_MIFARE_MINI ? 5 : 16;
    card.mifare = std::move(mifare);
    return card;
}

RfCard ultralight(std::vector<uint8_t> uid, std::vector<uint8_t> capabilityContainer)
{
    RfCard card = iso14443A(uid);
    card.properties.push_back(NFC_PROP_MIFARE_UL);
    MifareInfo mifare;
    mifare.memory = ultralightMemory(kUltralightBytes, uid);
    // The limit of 4 keeps a longer container from spilling past page 3; a shorter one leaves its
    // remaining bytes zero.
    std::copy_n(capabilityContainer.begin(), std::min<size_t>(capabilityContainer.size(), 4),
                mifare.memory.begin() + kCapabilityContainerAt);
    // An empty NDEF message after the container.
    mifare.memory[16] = 0x03;
    mifare.memory[17] = 0x00;
    // Terminator TLV: nothing follows the zero-length NDEF message.
    mifare.memory[18] = 0xFE;
    mifare.uid = std::move(uid);
    card.mifare = std::move(mifare);
    return card;
}

RfCard blankUltralightC(std::vector<uint8_t> uid)
{
    RfCard card = iso14443A(uid);
    card.properties.push_back(NFC_PROP_MIFARE_UL);
    MifareInfo mifare;
    mifare.memory = ultralightMemory(kUltralightCBytes, uid);
    // The copy starts at byte 16, so the container in bytes 12 to 15 stays zero, which is what
    // makes the card blank.
    std::memcpy(mifare.memory.data() + kCapabilityContainerAt + 4, kBlankUltralightCSignature,
                sizeof kBlankUltralightCSignature);
    // Until the card is forced, sectorCount keeps its default 16 (64 bytes), although the memory
    // already holds all 192.
    mifare.forcedUltralightCSectors = kUltralightCSectors;
    mifare.uid = std::move(uid);
    card.mifare = std::move(mifare);
    return card;
}

RfCard type1Chip(uint8_t nameProperty, uint8_t headerRom0, const uint8_t (&uid)[7])
{
    RfCard card = iso14443A(std::vector<uint8_t>(uid, uid + 7));
    card.properties.push_back(NFC_PROP_TYPE1_CHIP);
    card.properties.push_back(nameProperty);
    Type1ChipInfo type1;
    type1.headerRom0 = headerRom0;
    // The parameter is a reference to an array of exactly 7 bytes, so the size of the destination
    // is also that of the source.
    std::memcpy(type1.uid, uid, sizeof type1.uid);
    card.type1 = type1;
    return card;
}

RfCard ndefTag(uint8_t tagType, std::vector<uint8_t> serialNumber, uint32_t freeSpace)
{
    RfCard card;
    // The substitute UID serves the lower levels only; the NDEF information below still reports
    // the empty serial number.
    std::vector<uint8_t> uid = serialNumber.empty() ? std::vector<uint8_t>{0x04, 0x5A, 0x6B, 0x7C} : serialNumber;
    switch (tagType) {
    case NFC_PROP_NFC_TAG_TYPE_1: {
        uint8_t type1Uid[7] = {};
        // Type 1 needs exactly 7 bytes: a longer UID is cut and a shorter one padded, the
        // substitute becoming 04 5A 6B 7C 00 00 00.
        std::copy_n(uid.begin(), std::min<size_t>(uid.size(), 7), type1Uid);
        card = type1Chip(NFC_PROP_TOPAZ, 0x11, type1Uid);
        break;
    }
    case NFC_PROP_NFC_TAG_TYPE_2:
        card = ultralight(uid);
        break;
    case NFC_PROP_NFC_TAG_TYPE_3:
        card.properties = {NFC_PROP_FELICA};
        break;
    case NFC_PROP_NFC_TAG_TYPE_4_A:
        card = iso14443_4A(uid, type4NdefApplication(type4CapabilityContainer()));
        break;
    case NFC_PROP_NFC_TAG_TYPE_4_B:
        card = iso14443_4B(uid, type4NdefApplication(type4CapabilityContainer()));
        break;
    // An unknown type gets no lower levels, just the tag type property and the NDEF information.
    default:
        break;
    }
    // Added after the switch, since each case replaces the whole card, and so listed behind the
    // lower-level properties.
    card.properties.push_back(tagType);
    NdefTagInfo ndef;
    ndef.tagType = tagType;
    ndef.freeSpace = freeSpace;
    ndef.serialNumber = std::move(serialNumber);
    card.ndef = std::move(ndef);
    return card;
}

RfCard formattableUltralight(std::vector<uint8_t> uid, uint32_t capacity)
{
    RfCard card = ultralight(uid);
    NdefTagInfo ndef;
    ndef.tagType = NFC_PROP_NFC_TAG_TYPE_2;
    ndef.freeSpace = capacity;
    ndef.capacity = capacity;
    ndef.serialNumber = std::move(uid);
    // `ndef` stays empty and no tag type is listed, so the card starts out unformatted.
    card.formatsAs = std::move(ndef);
    return card;
}

RfCard ndefTagWithMessages(uint8_t tagType, std::vector<uint8_t> serialNumber,
                           std::vector<std::vector<uint8_t>> messages, uint32_t capacity)
{
    uint32_t used = 0;
    for (const std::vector<uint8_t>& message : messages)
        used += static_cast<uint32_t>(message.size());
    // Free space is what the messages leave: capacity 100 with messages of 30 and 50 bytes gives
    // 20. The comparison stops the unsigned subtraction from wrapping when they exceed the
    // capacity.
    RfCard card = ndefTag(tagType, std::move(serialNumber), capacity > used ? capacity - used : 0);
    card.ndef->messages = std::move(messages);
    card.ndef->capacity = capacity;
    return card;
}

std::vector<ApduRule> type4NdefApplication(std::vector<uint8_t> capabilityContainer,
                                           std::vector<uint8_t> ndefSelectResponse)
{
    // The NDEF file identifier sits in bytes 9 and 10, so at least 11 bytes are needed; a shorter
    // container falls back to E1 04. An identifier of E1 05 yields the select command 00 A4 00 0C
    // 02 E1 05.
    uint8_t fileHigh = capabilityContainer.size() > 10 ? capabilityContainer[9] : 0xE1;
    uint8_t fileLow = capabilityContainer.size() > 10 ? capabilityContainer[10] : 0x04;
    std::vector<uint8_t> ccResponse = capabilityContainer;
    ccResponse.insert(ccResponse.end(), kOk.begin(), kOk.end());
    // No rule reads the NDEF file itself; after its select, such a read gets unknownApduResponse
    // unless the caller adds a rule.
    return {
        {kSelectNdefApplication, kOk},
        {kSelectCapabilityContainer, kOk},
        {kReadCapabilityContainer, ccResponse},
        {{0x00, 0xA4, 0x00, 0x0C, 0x02, fileHigh, fileLow}, std::move(ndefSelectResponse)},
    };
}

std::vector<uint8_t> type4CapabilityContainer(uint16_t ccLength, uint8_t readAccess, uint16_t ndefFileId)
{
    // Always 15 bytes, high byte first in each field, whatever ccLength claims. The TLV length 06
    // covers bytes 9 to 14, and type4NdefApplication relies on the file identifier being at 9 and
    // 10.
    return {static_cast<uint8_t>(ccLength >> 8),
            static_cast<uint8_t>(ccLength),
            0x20, // mapping version 2.0
            0x00,
            0x3B, // MLe
            0x00,
            0x34, // MLc
            0x04, // NDEF file control TLV
            0x06,
            static_cast<uint8_t>(ndefFileId >> 8),
            static_cast<uint8_t>(ndefFileId),
            0x00,
            0x32, // maximum NDEF file size
            readAccess,
            0x00};
}

} // namespace nfcdev::cards
