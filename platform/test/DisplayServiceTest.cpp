/*
 * Checks the display settings that a test stores and reads back, and the fixed table of bitmap
 * type properties. The display service keeps its state between calls, so its tests share a fixture
 * that resets it; the bitmap lookups depend on their arguments and need none. Queries report
 * success through their return value and hand data back through a pointer.
 */
#include "platform/DisplayService.h"
#include "platform/BitmapType.h"

#include <gtest/gtest.h>

namespace {

class DisplayServiceTest : public ::testing::Test {
protected:
    void TearDown() override { resetDisplayService(); }
};

TEST_F(DisplayServiceTest, PrimaryDisplayIsZeroUntilSet)
{
    // 77 is a marker: reading 0 afterwards proves that the call wrote the default. A nonzero
    // return means success here.
    uint8_t id = 77;
    EXPECT_NE(get_primary_display_id(-1, &id), 0);
    EXPECT_EQ(id, 0);

    setPrimaryDisplayId(2);
    EXPECT_NE(get_primary_display_id(-1, &id), 0);
    EXPECT_EQ(id, 2);

    // A negative id makes the query fail, and the marker must survive, since a failed query leaves
    // the output alone.
    setPrimaryDisplayId(-1);
    id = 77;
    EXPECT_EQ(get_primary_display_id(-1, &id), 0);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(get_primary_display_id(-1, nullptr), 0);
}

TEST_F(DisplayServiceTest, InformationIsKeptPerDisplay)
{
    DisplayInformation seen{};
    EXPECT_FALSE(displayInformation(0, &seen));

    setDisplayInformation(0, {480, 800, 160, 161});
    setDisplayInformation(1, {1920, 1080, 96, 96});
    ASSERT_TRUE(displayInformation(0, &seen));
    EXPECT_EQ(seen, (DisplayInformation{480, 800, 160, 161}));
    ASSERT_TRUE(displayInformation(1, &seen));
    EXPECT_EQ(seen, (DisplayInformation{1920, 1080, 96, 96}));
    // Filling displays 0 and 1 does not make 2 known.
    EXPECT_FALSE(displayInformation(2, &seen));

    // A second set replaces the whole record, and does not merge with the first.
    setDisplayInformation(0, {240, 320, 1, 2});
    ASSERT_TRUE(displayInformation(0, &seen));
    EXPECT_EQ(seen, (DisplayInformation{240, 320, 1, 2}));
}

struct BitmapTypeCase {
    uint32_t type;
    int32_t bitsPerPixel, premultiplied, red, green, blue, alpha;
};

TEST(BitmapTypeTest, PropertiesOfEveryType)
{
    // Where channel sizes are given they explain the depth, as in 0xC5: 5 + 6 + 5 = 16. Other
    // types report a depth with all channels 0. 0x1C01 sits next to a known code, so the lookup
    // must match exactly.
    const BitmapTypeCase kCases[] = {
        {0xC5, 16, 0, 5, 6, 5, 0},
        {0x1400, 32, 0, 8, 8, 8, 0},
        {0x1800, 32, 0, 8, 8, 8, 0},
        {0x1C00, 32, 0, 8, 8, 8, 8},
        {0x2000, 32, 0, 8, 8, 8, 8},
        {0x2400, 32, 1, 8, 8, 8, 8},
        {0x2800, 32, 1, 8, 8, 8, 8},
        {0x5C00, 32, 0, 0, 0, 0, 0},
        {0x6000, 32, 0, 0, 0, 0, 0},
        {0x3800, 16, 0, 0, 0, 0, 0},
        {0x4000, 12, 0, 0, 0, 0, 0},
        {0x45, 8, 0, 0, 0, 0, 0},
        {0x400, 8, 0, 0, 0, 0, 0},
        {0x1000, 8, 0, 0, 0, 0, 0},
        {0x3000, 8, 0, 0, 0, 0, 0},
        {0x5400, 8, 0, 0, 0, 0, 0},
        // Unknown codes.
        {0, 0, 0, 0, 0, 0, 0},
        {0x1C01, 0, 0, 0, 0, 0, 0},
        {0xFFFFFFFF, 0, 0, 0, 0, 0, 0},
    };
    for (const BitmapTypeCase& c : kCases) {
        // The rows share the same checks, so the trace is what tells which type failed.
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.type);
        EXPECT_EQ(bitmap_type_property(c.type, kBitmapPropertyBitsPerPixel), c.bitsPerPixel);
        EXPECT_EQ(bitmap_type_property(c.type, kBitmapPropertyPremultiplied), c.premultiplied);
        EXPECT_EQ(bitmap_type_property(c.type, kBitmapPropertyRedSize), c.red);
        EXPECT_EQ(bitmap_type_property(c.type, kBitmapPropertyGreenSize), c.green);
        EXPECT_EQ(bitmap_type_property(c.type, kBitmapPropertyBlueSize), c.blue);
        EXPECT_EQ(bitmap_type_property(c.type, kBitmapPropertyAlphaSize), c.alpha);
        // Properties the table does not hold.
        EXPECT_EQ(bitmap_type_property(c.type, 1), 0);
        EXPECT_EQ(bitmap_type_property(c.type, 14), 0);
    }
}

} // namespace
