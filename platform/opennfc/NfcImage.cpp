/*
 * Checks an image that holds a header, a table of fixed-size register entries and a closing
 * checksum, and gives access to the entries. parseNfcImage tests the layout and fills a view;
 * checkNfcImage builds on it and adds the version prefix and the CRC. nfcImageRegister then reads
 * single entries through that view. The view points into the image and owns nothing, so the image
 * must outlive it.
 */
#include "opennfc/NfcImage.h"

#include <cstring>

namespace {

uint16_t getU16(const uint8_t* at)
{
    // Low byte first: 34 12 gives 0x1234.
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

uint32_t getU32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

bool startsWith(const char* text, uint32_t length, const char* prefix)
{
    size_t prefixLength = std::strlen(prefix);
    // The text is not taken to end in a zero byte, so its length is tested before the bytes are
    // compared.
    return length >= prefixLength && std::memcmp(text, prefix, prefixLength) == 0;
}

} // namespace

uint32_t nfcImageCrc32(const uint8_t* data, uint32_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // The bracket is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied without a branch. This is the common reflected CRC-32, which gives 0 for empty
        // data.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

NfcImageCheck parseNfcImage(const uint8_t* image, uint32_t length, NfcImageView* view)
{
    // This minimum also keeps the subtraction in the register count test from wrapping.
    if (image == nullptr || length < kNfcImageHeaderSize + kNfcImageChecksumSize)
        return NfcImageCheck::kBadFormat;
    if (std::memcmp(image, kNfcImageMagic, sizeof kNfcImageMagic) != 0 || getU16(image + 4) != kNfcImageFormatVersion)
        return NfcImageCheck::kBadFormat;
    uint8_t kind = image[6];
    uint32_t versionLength = image[7];
    // The version must be shorter than its field, and the length in the header must equal the real
    // one, so a cut or padded image is refused.
    if ((kind != kNfcImageFirmware && kind != kNfcImageRfParameters) || versionLength >= kNfcImageVersionField ||
        getU32(image + 8) != length)
        return NfcImageCheck::kBadFormat;
    uint32_t count = getU16(image + 76);
    if (static_cast<uint64_t>(count) * kNfcImageRegisterSize > length - kNfcImageHeaderSize - kNfcImageChecksumSize)
        return NfcImageCheck::kBadFormat;
    const uint8_t* registers = image + kNfcImageHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        // Byte 2 of an entry is its value length, checked here for every entry so that
        // nfcImageRegister need not.
        uint8_t valueLength = registers[i * kNfcImageRegisterSize + 2];
        if (valueLength == 0 || valueLength > kNfcImageRegisterValueMax)
            return NfcImageCheck::kBadFormat;
    }
    // The view is filled only once every test has passed; on a bad format it is left untouched.
    view->kind = kind;
    view->version = reinterpret_cast<const char*>(image + 12);
    view->versionLength = versionLength;
    view->registerCount = count;
    view->registers = registers;
    return NfcImageCheck::kOk;
}

// Tests from cheap to costly and returns the first failure. After a bad version or checksum the
// view is already filled, so the result must be looked at before using it.
NfcImageCheck checkNfcImage(const uint8_t* image, uint32_t length, NfcImageView* view)
{
    NfcImageCheck layout = parseNfcImage(image, length, view);
    if (layout != NfcImageCheck::kOk)
        return layout;
    const char* prefix = view->kind == kNfcImageFirmware ? kFirmwareVersionPrefix : kRfParameterVersionPrefix;
    if (!startsWith(view->version, view->versionLength, prefix))
        return NfcImageCheck::kBadVersion;
    // The checksum sits at the very end and covers everything before it, header included.
    uint32_t body = length - kNfcImageChecksumSize;
    if (nfcImageCrc32(image, body) != getU32(image + body))
        return NfcImageCheck::kBadChecksum;
    return NfcImageCheck::kOk;
}

NfcRegister nfcImageRegister(const NfcImageView& view, uint32_t index)
{
    NfcRegister entry;
    // An index past the table gives a default entry rather than an error.
    if (index >= view.registerCount)
        return entry;
    const uint8_t* at = view.registers + index * kNfcImageRegisterSize;
    entry.pipe = at[0];
    entry.parameter = at[1];
    entry.length = at[2];
    // Copies the whole value field whatever its length; entry.length tells how many of the bytes
    // count.
    std::memcpy(entry.value, at + 3, kNfcImageRegisterValueMax);
    return entry;
}
