/*
 * Reads details from a detected card and appends them as entries to the caller's tag information,
 * then answers whether the card matches, the next row should be tried, or the card is to be
 * ignored. Most row functions ask the stack for connection properties and use the answer at once.
 * The Ultralight one starts a read whose completion checks the capability container and raises a
 * flag, while the row function pumps events until it sees that flag. That read lives in a single
 * process-wide object, so one read can be under way at a time. None of the functions clears the
 * buffer; entries accumulate until the caller does so.
 */
#include "TagInfo.h"

#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cstring>

namespace {

// Where the Ultralight capability container lies, and how much is read:
// the container and the 12 bytes after it.
constexpr uint32_t kCapabilityContainerAddress = 12;
constexpr uint32_t kCapabilityContainerRead = 16;
constexpr uint32_t kCapabilityContainerSize = 4;
// CC byte 0 bits that no valid container has, and the size a blank
// Ultralight C is given once forced.
constexpr uint8_t kCorruptCc0Bits = 0x1E;
constexpr uint32_t kUltralightCSize = 192;
// Compared with bytes 4 to 13 of the read, that is, the first 10 of the 12 bytes that follow the
// container.
constexpr uint8_t kBlankUltralightCSignature[10] = {0x02, 0x00, 0x00, 0x10, 0x00, 0x06, 0x01, 0x10, 0x11, 0xFF};
constexpr size_t kType1SerialLength = 7;
constexpr size_t kMifareSerialLength = 7;
// A type 4 B tag's serial from its ISO 14443-3 information is the PUPI.
constexpr uint8_t kType4BSerialLength = 4;
constexpr uint8_t kHeaderRom0Type1Nibble = 0x1;

// The Ultralight read: process-wide, so a completion that comes after its
// wait was abandoned (the event loop stopping) still writes into live memory.
// The status is 0 once the container read well and passed its checks.
struct UltralightRead {
    // Set last by the completion; the other two fields are meaningful to the waiter only after it
    // reads true.
    std::atomic<bool> done{false};
    uint8_t status = 0;
    uint8_t bytes[kCapabilityContainerRead] = {};
};
UltralightRead g_ultralightRead;

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

bool allZero(const uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

bool allFF(const uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] != 0xFF)
            return false;
    return true;
}

} // namespace

// The flag is tested before each pump, so a completion that has already run returns W_SUCCESS
// without pumping. W_ERROR_NO_EVENT only means another round. With any other error the caller must
// not rely on the awaited result.
W_ERROR pumpEventsUntil(const std::atomic<bool>& done)
{
    while (!done) {
        W_ERROR pumped = WBasicPumpEvent(true);
        if (pumped != W_SUCCESS && pumped != W_ERROR_NO_EVENT)
            return pumped;
    }
    return W_SUCCESS;
}

bool TagInfoBuffer::append(uint8_t key, const uint8_t* value, uint16_t valueLength)
{
    // The whole entry is checked before a byte is written, so a refused entry leaves the buffer as
    // it was. A four-byte value takes 7 bytes: at length 249 it fits exactly (256), at 250 it
    // would need 257 and is refused.
    if (length + 3u + valueLength > kCapacity) {
        NFC_ERROR("Tag information full: %s of %u bytes left out", EnumToString(kTagInfoNames, key),
                  static_cast<unsigned>(valueLength));
        return false;
    }
    bytes[length] = key;
    bytes[length + 1] = static_cast<uint8_t>(valueLength);
    // An accepted value has at most 253 bytes, so this high byte is 0 at the present capacity, but
    // the entry format still needs it.
    bytes[length + 2] = static_cast<uint8_t>(valueLength >> 8);
    // An empty value may come with a null pointer, which memcpy must not be given; the entry is
    // then just its three header bytes.
    if (valueLength > 0)
        std::memcpy(bytes + length + 3, value, valueLength);
    length += 3u + valueLength;
    return true;
}

bool TagInfoBuffer::appendWord(uint8_t key, uint32_t value)
{
    // Shifting gives little-endian order whatever the host's byte order: 192 becomes C0 00 00 00.
    const uint8_t bytesLe[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return append(key, bytesLe, sizeof bytesLe);
}

int ndefInformation(WHandle connection, TagInfoBuffer* info)
{
    WNDEFTagInfo tag;
    NFC_TRACE_CALL("WNDEFGetTagInfo(%u)", static_cast<unsigned>(connection));
    W_ERROR error = WNDEFGetTagInfo(connection, &tag);
    NFC_TRACE_CALL_RESULT("WNDEFGetTagInfo", error);
    // This error is the ordinary answer for a card without NDEF, so it is logged as information
    // rather than as an error, though both cases ignore the card.
    if (error == W_ERROR_CONNECTION_COMPATIBILITY) {
        NFC_LOG(kNfcLogInfo, "Tag is not NDEF formatted");
        return kTagInfoIgnore;
    }
    if (error != W_SUCCESS) {
        NFC_ERROR("Unexpected error: %s", errorName(error));
        return kTagInfoIgnore;
    }
    NFC_LOG(kNfcLogInfo, "Tag is NDEF formatted");
    info->appendByte(NDEF_LOCKED, tag.locked ? 1 : 0);
    info->appendByte(NDEF_LOCKABLE, tag.lockable ? 1 : 0);
    info->appendWord(NDEF_FREE_SPACE, tag.freeSpace);
    bool type4 = tag.tagType == NFC_PROP_NFC_TAG_TYPE_4_A || tag.tagType == NFC_PROP_NFC_TAG_TYPE_4_B;
    // Other tag types get their serial entry even when it is empty; only a type 4 tag with a zero
    // length goes on to the second query.
    if (!type4 || tag.serialNumberLength > 0) {
        info->append(TAG_SERIAL_NUMBER, tag.serialNumber, tag.serialNumberLength);
        return kTagInfoMatch;
    }
    // Some type 4 tags give no serial number at the NDEF level; their
    // ISO 14443-3 identifier stands in for it.
    NFC_LOG(kNfcLogInfo, "Tag 4 A/B UID workaround");
    W14Part3ConnectionInfo part3;
    NFC_TRACE_CALL("W14Part3GetConnectionInfo(%u)", static_cast<unsigned>(connection));
    error = W14Part3GetConnectionInfo(connection, &part3);
    NFC_TRACE_CALL_RESULT("W14Part3GetConnectionInfo", error);
    // The NDEF entries are already in the buffer, so the card still matches, merely without a
    // serial number entry.
    if (error != W_SUCCESS)
        return kTagInfoMatch;
    uint8_t length = tag.tagType == NFC_PROP_NFC_TAG_TYPE_4_A ? part3.uidLength : kType4BSerialLength;
    info->append(TAG_SERIAL_NUMBER, part3.uid, length);
    return kTagInfoMatch;
}

int type1Information(WHandle connection, TagInfoBuffer* info)
{
    WType1ChipConnectionInfo type1;
    NFC_TRACE_CALL("WType1ChipGetConnectionInfo(%u)", static_cast<unsigned>(connection));
    W_ERROR error = WType1ChipGetConnectionInfo(connection, &type1);
    NFC_TRACE_CALL_RESULT("WType1ChipGetConnectionInfo", error);
    if (error != W_SUCCESS) {
        NFC_ERROR("Could not get type 1 info");
        return kTagInfoIgnore;
    }
    // Both entries are appended before the header check, so they are in the buffer for
    // kTagInfoTryNext as well. For the check, a headerRom0 of 0x11 shifts to 1 and matches, while
    // 0x21 shifts to 2 and moves on to the next row.
    info->appendWord(NDEF_CAPABLE_TAG_SIZE, type1.blockSize * type1.blockNumber);
    info->append(TAG_SERIAL_NUMBER, type1.uid, kType1SerialLength);
    if ((type1.headerRom0 >> 4) != kHeaderRom0Type1Nibble) {
        NFC_LOG(kNfcLogInfo, "Type 1 chip tag found, but HR0 upper nibble != 0x1 => not Type 1 compliant");
        return kTagInfoTryNext;
    }
    return kTagInfoMatch;
}

void CCCheckCB(void* parameter, W_ERROR error)
{
    auto* read = static_cast<UltralightRead*>(parameter);
    // Failure is assumed and cleared only when every check passes. A first byte of 0xE1 masks to 0
    // and passes, 0xE3 masks to 0x02 and fails; an all-zero container passes too, which the
    // blank-tag detection depends on.
    uint8_t status = 1;
    if (error != W_SUCCESS)
        NFC_ERROR("Unexpected error: %u", static_cast<unsigned>(error));
    else if ((read->bytes[0] & kCorruptCc0Bits) != 0)
        NFC_ERROR("Type2 CC[0] is corrupted. Tag cannot be format!!");
    else if (read->bytes[3] != 0)
        NFC_ERROR("Type2 CC[3] is corrupted. Tag cannot be format!!");
    else
        status = 0;
    // The status must be stored before the flag, because the waiter reads it as soon as the flag
    // is true.
    read->status = status;
    read->done = true;
}

int ultralightInformation(WHandle connection, TagInfoBuffer* info)
{
    WMifareConnectionInfo mifare;
    NFC_TRACE_CALL("WMifareGetConnectionInfo(%u)", static_cast<unsigned>(connection));
    W_ERROR error = WMifareGetConnectionInfo(connection, &mifare);
    NFC_TRACE_CALL_RESULT("WMifareGetConnectionInfo", error);
    if (error != W_SUCCESS) {
        NFC_ERROR("Could not get type 2 info");
        return kTagInfoIgnore;
    }
    UltralightRead& read = g_ultralightRead;
    // The state is reset before the read starts; doing it afterwards could wipe out a completion
    // that had already arrived.
    read.done = false;
    read.status = 0;
    std::memset(read.bytes, 0, sizeof read.bytes);
    NFC_TRACE_CALL("WMifareRead(%u, %u, %u)", static_cast<unsigned>(connection), kCapabilityContainerAddress,
                   kCapabilityContainerRead);
    WMifareRead(connection, &CCCheckCB, &read, read.bytes, kCapabilityContainerAddress, kCapabilityContainerRead);
    // This error is the pump's alone. The read's own failure reaches the completion and shows up
    // in read.status, hence both are tested below.
    error = pumpEventsUntil(read.done);
    NFC_TRACE_CALL_RESULT("WMifareRead", error);
    if (error != W_SUCCESS || read.status != 0)
        return kTagInfoTryNext;

    // The size from the connection properties stands unless forcing succeeds: 16 sectors of 4
    // bytes give 64, a forced Ultralight C gives 192 instead.
    uint32_t size = mifare.sectorSize * mifare.sectorNumber;
    const uint8_t* cc = read.bytes;
    const uint8_t* after = read.bytes + kCapabilityContainerSize;
    // Only an all-zero container followed by the signature leads to forcing. The remaining
    // branches differ just in what they log and keep the computed size.
    if (!allZero(cc, kCapabilityContainerSize)) {
        NFC_LOG(kNfcLogInfo, "Unexpected CC bytes; treat as MiFare UL");
    } else if (std::memcmp(after, kBlankUltralightCSignature, sizeof kBlankUltralightCSignature) == 0) {
        NFC_LOG(kNfcLogInfo, "Blank MiFare ULC detected");
        NFC_TRACE_CALL("WMifareULForceULC(%u)", static_cast<unsigned>(connection));
        error = WMifareULForceULC(connection);
        NFC_TRACE_CALL_RESULT("WMifareULForceULC", error);
        if (error == W_SUCCESS)
            size = kUltralightCSize;
        else
            NFC_LOG(kNfcLogInfo, "Not MiFare ULC compatible; treat as MiFare UL");
    } else if (!allFF(after, 4)) {
        NFC_LOG(kNfcLogInfo, "Unsupported blank Mifare family tag detected; treat as MiFare UL");
    }
    NFC_LOG(kNfcLogInfo, "Raw tag size: %u", static_cast<unsigned>(size));
    info->appendWord(NDEF_CAPABLE_TAG_SIZE, size);
    info->append(TAG_SERIAL_NUMBER, mifare.uid, kMifareSerialLength);
    return kTagInfoMatch;
}

int serialNumberInformation(WHandle connection, TagInfoBuffer* info)
{
    W14Part3ConnectionInfo part3;
    NFC_TRACE_CALL("W14Part3GetConnectionInfo(%u)", static_cast<unsigned>(connection));
    W_ERROR error = W14Part3GetConnectionInfo(connection, &part3);
    NFC_TRACE_CALL_RESULT("W14Part3GetConnectionInfo", error);
    if (error != W_SUCCESS) {
        NFC_ERROR("Could not get MiFare classic connection proeprties: %u", static_cast<unsigned>(error));
        return kTagInfoIgnore;
    }
    info->append(TAG_SERIAL_NUMBER, part3.uid, part3.uidLength);
    return kTagInfoMatch;
}

// Appends nothing and only decides: a card flagged as both a peer-to-peer target and ISO 14443-4
// still matches.
int peerToPeerCheck(WHandle connection, TagInfoBuffer*)
{
    W14Part3ConnectionInfo part3;
    NFC_TRACE_CALL("W14Part3GetConnectionInfo(%u)", static_cast<unsigned>(connection));
    W_ERROR error = W14Part3GetConnectionInfo(connection, &part3);
    NFC_TRACE_CALL_RESULT("W14Part3GetConnectionInfo", error);
    if (error != W_SUCCESS) {
        NFC_ERROR("Could not get 14443-3 connection proeprties: %u", static_cast<unsigned>(error));
        return kTagInfoIgnore;
    }
    // A peer-to-peer target without ISO 14443-4 is left to the peer-to-peer side.
    if ((part3.protocolFlags & W_14_3_FLAG_P2P_TARGET) != 0 && (part3.protocolFlags & W_14_3_FLAG_ISO_14443_4) == 0) {
        NFC_LOG(kNfcLogInfo, "Card is realy a P2P target - ignore as card");
        return kTagInfoIgnore;
    }
    return kTagInfoMatch;
}

// Does not talk to the card; it relies on the flag left by the Type 4 check listener, which must
// therefore have seen this card first. It never answers kTagInfoMatch, so a later row has to
// accept the card.
int type4FlagCheck(WHandle, TagInfoBuffer*)
{
    if (type4FlagSet()) {
        NFC_LOG(kNfcLogInfo, "Card previously found as Type 4 is reported as only ISO-4");
        return kTagInfoIgnore;
    }
    return kTagInfoTryNext;
}
