/*
 * Builds complete NFC images in memory as byte vectors. buildNfcImage lays down a fixed header,
 * one fixed-size row for each register, generated payload up to the requested length, and last a
 * CRC over all the bytes before it. The two default builders only choose the kind, version, rows
 * and length; defaultRfRegisters supplies the rows of the RF parameter image, while the firmware
 * image has none. No state is kept between calls, and a refused request comes back as an empty
 * vector.
 */
#include "opennfc/NfcImage.h"

#include <cstring>

namespace {

void putU16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Least significant byte first, whatever the host's byte order: 0x12345678 is stored as 78 56 34
// 12.
void putU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The caller keeps the list within the entry's value array; the longest list used here has four
// bytes.
NfcRegister reg(uint8_t pipe, uint8_t parameter, std::initializer_list<uint8_t> value)
{
    NfcRegister entry;
    entry.pipe = pipe;
    entry.parameter = parameter;
    entry.length = static_cast<uint8_t>(value.size());
    std::memcpy(entry.value, value.begin(), value.size());
    return entry;
}

} // namespace

std::vector<uint8_t> buildNfcImage(uint8_t kind, const std::string& version, const std::vector<NfcRegister>& registers,
                                   uint32_t totalLength)
{
    uint32_t minimum =
        kNfcImageHeaderSize + static_cast<uint32_t>(registers.size()) * kNfcImageRegisterSize + kNfcImageChecksumSize;
    // A version that fills its whole field is refused too, so at least one zero byte follows the
    // text.
    if (totalLength < minimum || version.size() >= kNfcImageVersionField)
        return {};
    std::vector<uint8_t> image(totalLength, 0);
    std::memcpy(image.data(), kNfcImageMagic, sizeof kNfcImageMagic);
    putU16(image.data() + 4, kNfcImageFormatVersion);
    image[6] = kind;
    image[7] = static_cast<uint8_t>(version.size());
    putU32(image.data() + 8, totalLength);
    std::memcpy(image.data() + 12, version.data(), version.size());
    putU16(image.data() + 76, static_cast<uint32_t>(registers.size()));
    uint8_t* at = image.data() + kNfcImageHeaderSize;
    for (const NfcRegister& entry : registers) {
        at[0] = entry.pipe;
        at[1] = entry.parameter;
        at[2] = entry.length;
        // The whole value field is copied whatever the length byte says, so rows can be stepped
        // over by a constant size.
        std::memcpy(at + 3, entry.value, kNfcImageRegisterValueMax);
        at += kNfcImageRegisterSize;
    }
    // The payload stands for the controller's code: reproducible bytes that
    // differ between the two kinds.
    uint32_t state = 0x9E3779B9u * kind;
    uint8_t* end = image.data() + totalLength - kNfcImageChecksumSize;
    for (; at < end; ++at) {
        // Unsigned arithmetic wraps at 32 bits, and the top byte of each state is the output. From
        // a state of 0 the next state is 1013904223, or 0x3C6EF35F, which gives the byte 0x3C.
        state = state * 1664525u + 1013904223u;
        *at = static_cast<uint8_t>(state >> 24);
    }
    // The checksum comes last because it covers the header, rows and payload; changing any of them
    // afterwards makes it stale.
    putU32(end, nfcImageCrc32(image.data(), totalLength - kNfcImageChecksumSize));
    return image;
}

// Gives 28 rows: three for each of the seven reader pipes, two each for pipes 8 and 10, and three
// for pipe 2.
std::vector<NfcRegister> defaultRfRegisters()
{
    std::vector<NfcRegister> rows;
    struct Reader {
        uint8_t pipe;
        uint8_t gain;
        uint8_t modulation;
        uint8_t timing;
    };
    // Pipes of the reader modes: register 0x12 gain, 0x1B modulation, 0x1C timing.
    const Reader readers[] = {{17, 0xFE, 0x08, 0x02}, {19, 0x80, 0x18, 0x02}, {21, 0x80, 0x18, 0x42},
                              {22, 0x80, 0x18, 0x42}, {16, 0x80, 0x18, 0x42}, {24, 0xFE, 0x18, 0x02},
                              {18, 0xFE, 0x18, 0x02}};
    for (const Reader& reader : readers) {
        rows.push_back(reg(reader.pipe, 0x12, {0x02, reader.gain}));
        rows.push_back(reg(reader.pipe, 0x1B, {reader.modulation, 0x90}));
        rows.push_back(reg(reader.pipe, 0x1C, {0x02, reader.timing}));
    }
    for (uint8_t pipe : {uint8_t{8}, uint8_t{10}}) {
        rows.push_back(reg(pipe, 0x18, {0xD9}));
        rows.push_back(reg(pipe, 0x19, {0x00, 0x10}));
    }
    rows.push_back(reg(2, 0x24, {0x03, 0x82}));
    rows.push_back(reg(2, 0x25, {0x00, 0x00, 0x00, 0x00}));
    rows.push_back(reg(2, 0x0A, {0x69, 0x0F}));
    return rows;
}

std::vector<uint8_t> buildDefaultFirmwareImage()
{
    return buildNfcImage(kNfcImageFirmware, kFirmwareImageVersion, {}, kFirmwareImageLength);
}

std::vector<uint8_t> buildDefaultRfParameterImage()
{
    return buildNfcImage(kNfcImageRfParameters, kRfParameterImageVersion, defaultRfRegisters(),
                         kRfParameterImageLength);
}
