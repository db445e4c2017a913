/*
 * Checks FixedMul on 16.16 values: 1.5 (0x18000) squared is 2.25 (0x24000).
 */
#include "graphics/Geometry.h"

#include <gtest/gtest.h>

TEST(Geometry, FixedMulEdgeCases)
{
    EXPECT_EQ(FixedMul(0x18000, 0x18000), 0x24000);
}
