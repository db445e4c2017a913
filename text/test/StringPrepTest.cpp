// String preparation: mapping, normalization, prohibited and unassigned
// code points and the bidirectional rules.
#include "text/StringPrep.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Codes = std::vector<int32_t>;

TEST(StringPrep, Table)
{
    const struct {
        int32_t flags;
        Codes in;
        int32_t status;
        Codes out;
    } cases[] = {
        {0, {'A', 0x00AD, 'b'}, 0, {'a', 'b'}}, // mapped to nothing
        {0, {0x00DF}, 0, {'s', 's'}},
        {0, {0x0130}, 0, {'i', 0x0307}},
        {0, {0x2163}, 0, {'i', 'v'}}, // folded, then NFKC
        {0, {'a', 0x0301}, 0, {0x00E1}},
        {0, {0x3000}, 0, {0x0020}}, // NFKC gives a plain space
        {0, {0x2028}, 32, {}},      // prohibited separator
        {0, {'a', 0xE000}, 32, {}}, // private use
        {0, {0xEFFFE}, 32, {}},
        {0, {0x0221}, 0, {0x0221}}, // unassigned in 3.2, allowed
        {kStringPrepRefuseUnassigned, {0x0221}, 33, {}},
        {0, {0x05D0, 0x05D1}, 0, {0x05D0, 0x05D1}},
        {0, {0x05D0, '1'}, 35, {}},         // must end right-to-left
        {0, {0x05D0, 'a', 0x05D1}, 34, {}}, // mixed directions
        {0, {0x0627, 0x0661, 0x0628}, 0, {0x0627, 0x0661, 0x0628}},
        {0, {}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << std::hex << (c.in.empty() ? 0 : c.in[0]));
        int32_t out[64] = {};
        int32_t length = -1;
        EXPECT_EQ(StringPrep(c.flags, c.in.data(), static_cast<int32_t>(c.in.size()), out, 64, &length), c.status);
        if (c.status == 0) {
            EXPECT_EQ(Codes(out, out + length), c.out);
        }
    }
}

TEST(StringPrep, ShortDestinationGetsFullLength)
{
    Codes in{0x00DF, 0x00DF};
    int32_t out[1] = {};
    int32_t length = 0;
    EXPECT_EQ(StringPrep(0, in.data(), 2, out, 1, &length), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(out[0], 's');
}

} // namespace
