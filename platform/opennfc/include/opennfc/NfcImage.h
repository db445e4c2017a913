// The controller images: the loader-and-firmware image and the RF-parameter
// image, in this system's own format. The stack reads an image's version
// from it; the controller checks the whole image before it takes it.
//
// Layout (little-endian):
//   0   4 bytes  magic "KVNI"
//   4   u16      format version (kNfcImageFormatVersion)
//   6   u8       kind (kNfcImageFirmware, kNfcImageRfParameters)
//   7   u8       length of the version text (at most kNfcImageVersionField - 1)
//   8   u32      length of the whole image
//   12  64 bytes version text, 8-bit, zero-padded
//   76  u16      register count, u16 zero
//   80  count x 10 bytes: pipe, parameter, value length (1 to 7), 7 value bytes
//   ... payload bytes up to the checksum
//   end u32      CRC-32 (IEEE) of every byte before it
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint8_t kNfcImageMagic[4] = {'K', 'V', 'N', 'I'};
inline constexpr uint16_t kNfcImageFormatVersion = 1;
inline constexpr uint8_t kNfcImageFirmware = 1;
inline constexpr uint8_t kNfcImageRfParameters = 2;
inline constexpr uint32_t kNfcImageVersionField = 64;
inline constexpr uint32_t kNfcImageHeaderSize = 80;
inline constexpr uint32_t kNfcImageRegisterSize = 10;
inline constexpr uint32_t kNfcImageRegisterValueMax = 7;
inline constexpr uint32_t kNfcImageChecksumSize = 4;

// The images built into the service.
inline constexpr uint32_t kFirmwareImageLength = 39248;
inline constexpr uint32_t kRfParameterImageLength = 533;
inline constexpr char kFirmwareImageVersion[] = "Firmware v7.17A (3.4 OR 00 233)";
inline constexpr char kRfParameterImageVersion[] = "RF Parameters v3.4 (28 registers)";
// A version text must begin with its kind's prefix.
inline constexpr char kFirmwareVersionPrefix[] = "Firmware v";
inline constexpr char kRfParameterVersionPrefix[] = "RF Parameters v";

struct NfcRegister {
    uint8_t pipe = 0;
    uint8_t parameter = 0;
    uint8_t length = 0;
    uint8_t value[kNfcImageRegisterValueMax] = {};
};

// What a well-formed image holds; points into the caller's bytes.
struct NfcImageView {
    uint8_t kind = 0;
    const char* version = nullptr; // not zero-terminated
    uint32_t versionLength = 0;
    uint32_t registerCount = 0;
    const uint8_t* registers = nullptr;
};

enum class NfcImageCheck {
    kOk,
    kBadFormat,   // magic, format version, kind, lengths or register table
    kBadChecksum, // the bytes do not match their checksum
    kBadVersion,  // the version text does not belong to the image's kind
};

// Checks the layout (not the checksum) and fills the view.
NfcImageCheck parseNfcImage(const uint8_t* image, uint32_t length, NfcImageView* view);
// The layout, then the version text, then the checksum.
NfcImageCheck checkNfcImage(const uint8_t* image, uint32_t length, NfcImageView* view);
NfcRegister nfcImageRegister(const NfcImageView& view, uint32_t index);
uint32_t nfcImageCrc32(const uint8_t* data, uint32_t length);

// Building images (the build-time generator and tests).
std::vector<uint8_t> buildNfcImage(uint8_t kind, const std::string& version, const std::vector<NfcRegister>& registers,
                                   uint32_t totalLength);
// The 28 RF registers that the service's RF-parameter check reads, with the
// values it expects.
std::vector<NfcRegister> defaultRfRegisters();
std::vector<uint8_t> buildDefaultFirmwareImage();
std::vector<uint8_t> buildDefaultRfParameterImage();
