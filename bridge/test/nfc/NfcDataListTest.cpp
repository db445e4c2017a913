/*
 * Checks the wire form of 16-bit strings in both directions and the fatal end of a read past the
 * payload. The tests hand literal bytes to a DataListReader through load; the round-trip test
 * first compares a DataListWriter's output with the same bytes, then reads them back. Strings the
 * reader returns belong to the caller, which releases them with std::free.
 */
#include "bridge/DataList.h"
#include "platform/DeviceLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void load(DataListReader& reader, const std::vector<uint8_t>& bytes)
{
    auto* buffer = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    reader.setReaderBuffer(buffer, bytes.size());
}

TEST(NfcDataList, StringsAreSixteenBitUnits)
{
    DataListReader reader;
    // Tag 2 is followed by a count of 2 units, low byte first, so 0x42 0x01 is 0x142. Tag 1 holds
    // one byte per character, and 0xE9 must widen to 0x00E9.
    load(reader, {2, 2, 0, 0, 0, 0x41, 0x00, 0x42, 0x01, 1, 2, 0, 0, 0, 'h', 0xE9});
    int32_t length = 0;
    uint16_t* wide = reader.readString(&length);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(wide[0], 0x41);
    EXPECT_EQ(wide[1], 0x142);
    EXPECT_EQ(wide[2], 0);
    std::free(wide);
    uint16_t* widened = reader.readString(&length);
    ASSERT_NE(widened, nullptr);
    EXPECT_EQ(widened[0], 'h');
    EXPECT_EQ(widened[1], 0xE9);
    EXPECT_EQ(widened[2], 0);
    std::free(widened);
}

TEST(NfcDataList, SixteenBitStringWriterTakesWhatTheReaderReads)
{
    const uint16_t text[] = {0x41, 0x142, 0xFFFF};
    struct Case {
        const uint16_t* text;
        int32_t length;
        std::vector<uint8_t> bytes;
    };
    // Three units take 1 + 4 + 3 * 2 = 11 bytes. Length 0 still writes tag and count, while null
    // text or a negative length writes the single byte 0.
    const Case cases[] = {
        {text, 3, {2, 3, 0, 0, 0, 0x41, 0x00, 0x42, 0x01, 0xFF, 0xFF}},
        {text, 0, {2, 0, 0, 0, 0}},
        {nullptr, 3, {0}},
        {text, -1, {0}},
    };
    for (const Case& c : cases) {
        DataListWriter writer;
        writer.reserve(serializedSizeOfString16(c.text, c.length));
        writer.writeString16(c.text, c.length);
        EXPECT_EQ(std::vector<uint8_t>(writer.getBuffer(), writer.getBuffer() + writer.getSize()), c.bytes);
        EXPECT_EQ(writer.getSize(), serializedSizeOfString16(c.text, c.length));
        // The string ends the payload: an empty one there is read whole,
        // not taken for a short read.
        DataListReader reader;
        load(reader, c.bytes);
        int32_t length = 0;
        uint16_t* back = reader.readString(&length);
        if (c.bytes.size() == 1) {
            EXPECT_EQ(back, nullptr);
        } else {
            ASSERT_EQ(length, c.length);
            for (int32_t i = 0; i < length; ++i)
                EXPECT_EQ(back[i], c.text[i]);
        }
        std::free(back);
    }
}

using NfcDataListDeathTest = ::testing::Test;

TEST(NfcDataListDeathTest, ShortPayloadEndsTheProcess)
{
    // A death test matches what the dying process writes to standard error:
    // the echo is on whatever KAVRO_LOG_QUIET says.
    setDeviceLogEcho(true);
    // readInt needs four bytes and finds two.
    EXPECT_DEATH(
        {
            DataListReader reader;
            load(reader, {1, 2});
            reader.readInt();
        },
        "end of read is past end(.|\n)*KAVRO Crashed");
}

} // namespace
