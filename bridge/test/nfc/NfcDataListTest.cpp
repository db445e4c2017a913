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

using NfcDataListDeathTest = ::testing::Test;

TEST(NfcDataListDeathTest, ShortPayloadEndsTheProcess)
{
    // A death test matches what the dying process writes to standard error:
    // the echo is on whatever KAVRO_LOG_QUIET says.
    setDeviceLogEcho(true);
    EXPECT_DEATH(
        {
            DataListReader reader;
            load(reader, {1, 2});
            reader.readInt();
        },
        "end of read is past end(.|\n)*KAVRO Crashed");
}

} // namespace
