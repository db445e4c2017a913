/*
 * Runs the two built-in controller images through the stack's own version query, checker and
 * parser, and compares the results with fixed lengths, version texts and register values. A last
 * test damages freshly built firmware images and expects a different result for a bad format, a
 * bad version and a bad checksum. The checks fill an NfcImageView, from which the tests read the
 * image's kind and its registers.
 */
#include "nfc_images/NfcImages.h"
#include "opennfc/NfcImage.h"
#include "opennfc/OpenNfc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string versionOf(const uint8_t* image, uint32_t length)
{
    char16_t text[128] = {};
    uint32_t textLength = 0;
    EXPECT_EQ(WNFCControllerGetFirmwareProperty(image, length, W_NFCC_PROP_FIRMWARE_VERSION, text, 128, &textLength),
              W_SUCCESS);
    // Copies exactly textLength units, narrowing each 16-bit unit to a char, which keeps the text
    // intact as long as it is ASCII.
    return std::string(text, text + textLength);
}

TEST(BuiltInImages, HaveTheirLengthsVersionsAndValidChecksums)
{
    ASSERT_EQ(kBuiltInFirmwareImageLength, 39248u);
    ASSERT_EQ(kBuiltInRfParameterImageLength, 533u);
    EXPECT_EQ(versionOf(kBuiltInFirmwareImage, kBuiltInFirmwareImageLength), "Firmware v7.17A (3.4 OR 00 233)");
    EXPECT_EQ(versionOf(kBuiltInRfParameterImage, kBuiltInRfParameterImageLength), kRfParameterImageVersion);
    NfcImageView view;
    EXPECT_EQ(checkNfcImage(kBuiltInFirmwareImage, kBuiltInFirmwareImageLength, &view), NfcImageCheck::kOk);
    EXPECT_EQ(view.kind, kNfcImageFirmware);
    EXPECT_EQ(checkNfcImage(kBuiltInRfParameterImage, kBuiltInRfParameterImageLength, &view), NfcImageCheck::kOk);
    EXPECT_EQ(view.kind, kNfcImageRfParameters);
    // Both checks fill the same view, so this count belongs to the RF-parameter image checked
    // last.
    EXPECT_EQ(view.registerCount, 28u);
}

TEST(BuiltInImages, RfParameterRowsHoldTheCheckedRegisterValues)
{
    NfcImageView view;
    // ASSERT, because the loops below read registers through the view and need a successful parse.
    ASSERT_EQ(parseNfcImage(kBuiltInRfParameterImage, kBuiltInRfParameterImageLength, &view), NfcImageCheck::kOk);
    struct Row {
        uint8_t pipe, parameter;
        std::vector<uint8_t> value;
    };
    // A sample of the rows, one per pipe kind, as the RF-parameter check expects them.
    const Row rows[] = {
        {17, 0x12, {0x02, 0xFE}}, {19, 0x1B, {0x18, 0x90}}, {21, 0x1C, {0x02, 0x42}}, {8, 0x18, {0xD9}},
        {10, 0x19, {0x00, 0x10}}, {2, 0x25, {0, 0, 0, 0}},  {2, 0x0A, {0x69, 0x0F}},
    };
    for (const Row& row : rows) {
        bool found = false;
        for (uint32_t i = 0; i < view.registerCount; ++i) {
            NfcRegister entry = nfcImageRegister(view, i);
            // Pipe and parameter together identify a row: pipe 2 appears twice in the sample, with
            // 0x25 and 0x0A. The scan does not stop at a match, so a repeated entry would have its
            // value compared too.
            if (entry.pipe != row.pipe || entry.parameter != row.parameter)
                continue;
            found = true;
            EXPECT_EQ(std::vector<uint8_t>(entry.value, entry.value + entry.length), row.value)
                << "pipe " << int(row.pipe) << " parameter " << int(row.parameter);
        }
        EXPECT_TRUE(found) << "pipe " << int(row.pipe) << " parameter " << int(row.parameter);
    }
}

TEST(ImageFormat, DamageIsReportedByKind)
{
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        NfcImageCheck expected;
    };
    const Case cases[] = {
        {"magic", 0, 'X', NfcImageCheck::kBadFormat},
        {"format version", 4, 9, NfcImageCheck::kBadFormat},
        {"kind", 6, 7, NfcImageCheck::kBadFormat},
        {"version text", 12, 'f', NfcImageCheck::kBadVersion},
        {"payload byte", 20000, 0x5A, NfcImageCheck::kBadChecksum},
        {"checksum", 39247, 0x00, NfcImageCheck::kBadChecksum},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = buildDefaultFirmwareImage();
        // Guarantees that the byte really changes: if the checksum byte at 39247 already held
        // 0x00, it would become 0x01 instead.
        image[c.offset] = image[c.offset] == c.value ? static_cast<uint8_t>(c.value + 1) : c.value;
        NfcImageView view;
        EXPECT_EQ(checkNfcImage(image.data(), static_cast<uint32_t>(image.size()), &view), c.expected) << c.what;
    }
    std::vector<uint8_t> image = buildDefaultFirmwareImage();
    NfcImageView view;
    // The buffer is undamaged and only the length passed is one short, which must count as a bad
    // format, not a bad checksum.
    EXPECT_EQ(checkNfcImage(image.data(), static_cast<uint32_t>(image.size() - 1), &view), NfcImageCheck::kBadFormat);
}

} // namespace
