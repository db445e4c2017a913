// Cards of the simulated RF world (NfcDevice::placeCard): a connection
// property list (NFC_PROP_*, in the order the card gives them) and the
// connection information the stack reads from it. A part that is absent
// answers W_ERROR_CONNECTION_COMPATIBILITY.
//
// The builders below make the kinds a reader meets; tests change their
// fields to make the odd ones.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace nfcdev {

// ISO 14443-3 A (UID of 4, 7 or 10 bytes) or B (4-byte PUPI).
struct Iso14443Part3Info {
    bool typeB = false;
    // W_14_3_FLAG_* bits: 0x04 ISO 14443-4, 0x40 peer-to-peer target.
    uint8_t protocolFlags = 0;
    std::vector<uint8_t> uid;
};

struct Type1ChipInfo {
    uint8_t headerRom0 = 0x11;
    uint8_t headerRom1 = 0x48;
    uint32_t blockSize = 8;
    uint32_t blockCount = 15;
    uint8_t uid[7] = {};
};

// MIFARE Classic and Ultralight: the size fields and the memory that
// WMifareRead reads (byte addresses).
struct MifareInfo {
    std::vector<uint8_t> uid;
    uint32_t sectorSize = 4;
    uint32_t sectorCount = 16;
    std::vector<uint8_t> memory;
    // WMifareULForceULC turns the card into an Ultralight C of this many
    // sectors (0: it is none and the call fails).
    uint32_t forcedUltralightCSectors = 0;
};

struct NdefTagInfo {
    uint8_t tagType = 0; // NFC_PROP_NFC_TAG_TYPE_*
    bool locked = false;
    bool lockable = true;
    uint32_t freeSpace = 0;
    std::vector<uint8_t> serialNumber;
    // The NDEF messages on the tag, in order: a reader reads them as a
    // chain, whatever bytes they hold. Writes keep them within `capacity`
    // bytes together (else W_ERROR_TAG_FULL); a locked tag refuses writes
    // (W_ERROR_LOCKED_TAG) and one not lockable refuses the lock
    // (W_ERROR_TAG_NOT_LOCKABLE).
    std::vector<std::vector<uint8_t>> messages;
    uint32_t capacity = 1024;
};

// One row of a card's responder (ISO-DEP, or ISO 14443-3 frames): a command
// answered with `response`, or, when `error` is set, an exchange that fails
// with that W_ERROR (W_ERROR_TIMEOUT: the card keeps silent).
struct ApduRule {
    std::vector<uint8_t> command;
    std::vector<uint8_t> response;
    uint32_t error = 0;
};

struct RfCard {
    std::vector<uint8_t> properties;
    std::optional<Iso14443Part3Info> part3;
    std::optional<Type1ChipInfo> type1;
    std::optional<MifareInfo> mifare;
    std::optional<NdefTagInfo> ndef;
    // A card not NDEF formatted but formattable: a write that formats it
    // makes this its `ndef` and adds the tag type to its properties.
    std::optional<NdefTagInfo> formatsAs;
    // ISO 14443-4 responder: the first rule whose command equals the APDU
    // answers it; an APDU no rule knows gets `unknownApduResponse`.
    std::vector<ApduRule> apdus;
    std::vector<uint8_t> unknownApduResponse = {0x6D, 0x00};
    // ISO 14443-3 responder of plain exchanges: the first rule whose command
    // equals the frame answers it; a frame no rule knows goes unanswered
    // (W_ERROR_TIMEOUT), as a card keeps silent at a frame it does not take.
    std::vector<ApduRule> part3Frames;
};

namespace cards {

// Blank Ultralight C memory after the zero capability container (bytes 16 to 25).
inline constexpr uint8_t kBlankUltralightCSignature[10] = {0x02, 0x00, 0x00, 0x10, 0x00, 0x06, 0x01, 0x10, 0x11, 0xFF};

RfCard iso14443A(std::vector<uint8_t> uid, uint8_t protocolFlags = 0);
RfCard iso14443B(std::vector<uint8_t> pupi);
// A peer-to-peer target that answers as ISO 14443-3 A without ISO 14443-4.
RfCard peerToPeerTargetA(std::vector<uint8_t> uid);
// ISO 14443-4 A or B with a responder; the card claims no NFC Forum tag type 4.
RfCard iso14443_4A(std::vector<uint8_t> uid, std::vector<ApduRule> apdus = {});
RfCard iso14443_4B(std::vector<uint8_t> pupi, std::vector<ApduRule> apdus = {});
// MIFARE Classic 1K, 4K or Mini (property NFC_PROP_MIFARE_1K, _4K or _MINI).
RfCard mifareClassic(uint8_t property, std::vector<uint8_t> uid);
// Ultralight with 64 bytes of memory holding `capabilityContainer` at byte 12.
RfCard ultralight(std::vector<uint8_t> uid, std::vector<uint8_t> capabilityContainer = {0xE1, 0x10, 0x06, 0x00});
// An Ultralight without an NDEF tag type that a write may format as a type 2 tag.
RfCard formattableUltralight(std::vector<uint8_t> uid, uint32_t capacity = 46);
// An NFC Forum tag holding these messages (NDEF bytes), read as a chain.
RfCard ndefTagWithMessages(uint8_t tagType, std::vector<uint8_t> serialNumber,
                           std::vector<std::vector<uint8_t>> messages, uint32_t capacity = 1024);
// A blank Ultralight C: it shows as an Ultralight until forced.
RfCard blankUltralightC(std::vector<uint8_t> uid);
// A Type 1 chip (Jewel, Topaz) with its header ROM and size fields.
RfCard type1Chip(uint8_t nameProperty, uint8_t headerRom0, const uint8_t (&uid)[7]);
// An NFC Forum tag of type 1 to 4 B (NFC_PROP_NFC_TAG_TYPE_*), NDEF formatted,
// on top of the lower levels of its kind.
RfCard ndefTag(uint8_t tagType, std::vector<uint8_t> serialNumber, uint32_t freeSpace = 128);

// A Type 4 NDEF application responder (standard select commands): selects
// of the application, the CC file and the NDEF file, the read of the CC
// file (`capabilityContainer`, 15 bytes) and the NDEF select answer.
std::vector<ApduRule> type4NdefApplication(std::vector<uint8_t> capabilityContainer,
                                           std::vector<uint8_t> ndefSelectResponse = {0x90, 0x00});
// A valid Type 4 capability container: CCLEN 15, NDEF file E1 04, read access 0.
std::vector<uint8_t> type4CapabilityContainer(uint16_t ccLength = 0x000F, uint8_t readAccess = 0x00,
                                              uint16_t ndefFileId = 0xE104);

} // namespace cards

} // namespace nfcdev
