#include "ScopedHolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(ScopedWipe, ZeroesTheKeyBytesAtScopeEnd)
{
    unsigned char key[16];
    std::memset(key, 0xA5, sizeof key);
    {
        ScopedWipe wipe(key, 12);
    }
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(key[i], 0) << i;
    // Only the given length is wiped.
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ(key[i], 0xA5) << i;
    // A null key or a negative length (a null array) wipes nothing.
    {
        ScopedWipe none(nullptr, 8);
        ScopedWipe negative(key + 12, -1);
    }
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ(key[i], 0xA5) << i;
}

TEST(ScopedArray, MovingMovesTheOwnership)
{
    ScopedArray<char> first(static_cast<char*>(std::malloc(4)));
    char* raw = first.get();
    ScopedArray<char> second(std::move(first));
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_EQ(second.get(), raw);
    ScopedArray<char> third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    char* released = third.release();
    EXPECT_EQ(released, raw);
    EXPECT_FALSE(third);
    std::free(released);
}

TEST(CopyText, CopiesOrPassesNull)
{
    bool failed = true;
    ScopedArray<char> copy = copyText("abc", &failed);
    EXPECT_FALSE(failed);
    EXPECT_STREQ(copy.get(), "abc");
    ScopedArray<char> none = copyText(nullptr, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(none.get(), nullptr);
}

// An element the holder failed to free is a leak the asan preset's leak
// check reports, failing this test there.
TEST(ScopedArrayOfArrays, FreesEveryElement)
{
    auto** arrays = static_cast<uint8_t**>(std::malloc(3 * sizeof(uint8_t*)));
    auto* lengths = static_cast<int32_t*>(std::malloc(3 * sizeof(int32_t)));
    arrays[0] = static_cast<uint8_t*>(std::malloc(2));
    arrays[1] = nullptr;
    arrays[2] = static_cast<uint8_t*>(std::malloc(1));
    lengths[0] = 2;
    lengths[1] = -1;
    lengths[2] = 1;
    ScopedArrayOfArrays holder(arrays, lengths, 3);
    EXPECT_EQ(holder.count(), 3);
    EXPECT_EQ(holder.lengths()[1], -1);
    ScopedArrayOfArrays null(nullptr, nullptr, -1);
    EXPECT_EQ(null.count(), 0);
}

} // namespace
