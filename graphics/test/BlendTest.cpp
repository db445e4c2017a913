// The blend functions against their rules, a double reference and pixman.
#include "graphics/Blend.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace {

// Checks the blend functions on packed 32-bit colours against fixed values, formulas in double and
// pixman's OVER. ChannelOf extracts one byte so that channels can be compared within a tolerance,
// and returns it signed so that differences may be negative. In the straight colours the top byte
// is a transparency, 0 for opaque and 255 for invisible, while premultiplied pixels carry ordinary
// alpha there. The random tests seed their generators with constants, so a failure repeats on the
// next run.
int32_t ChannelOf(uint32_t colour, int32_t shift)
{
    return static_cast<int32_t>((colour >> shift) & 0xFF);
}

TEST(Blend, Mul255RoundsTheProduct)
{
    for (uint32_t x = 0; x < 256; ++x)
        for (uint32_t y = 0; y < 256; ++y) {
            // All 65536 pairs are tried. Correct rounding is off by at most 0.5, and the extra
            // 0.01 absorbs floating-point noise.
            ASSERT_NEAR(Mul255(x, y), x * y / 255.0, 0.51) << x << " " << y;
            ASSERT_EQ(Mul255(x, 255), x);
        }
}

TEST(BlendColour, RulesOfTheEnds)
{
    struct Case {
        const char* what;
        uint32_t s, d, c, k, expected;
    };
    // In the partial case the destination adds nothing, so the source colour stays and the top
    // byte becomes 255 - 128 = 0x7F. In the last case 1 x 1 / 255 rounds to 0, which must leave
    // the destination exactly as it was.
    const Case cases[] = {
        {"opaque source, full alpha and coverage", 0x00112233, 0x00AABBCC, 255, 255, 0x00112233},
        {"coverage 0", 0x00112233, 0x00AABBCC, 255, 0, 0x00AABBCC},
        {"alpha 0", 0x00112233, 0x00AABBCC, 0, 255, 0x00AABBCC},
        {"invisible source", 0xFF112233, 0x00AABBCC, 255, 255, 0x00AABBCC},
        {"onto an invisible destination", 0x80112233, 0xFFAABBCC, 255, 255, 0x80112233},
        {"partial onto an invisible destination", 0x00112233, 0xFFAABBCC, 128, 255, 0x7F112233},
        {"a product that rounds to nothing", 0x00112233, 0x00AABBCC, 1, 1, 0x00AABBCC},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlendColour(c.s, c.d, c.c, c.k), c.expected) << c.what;
}

TEST(BlendColour, AnOpaqueColourOverItselfStays)
{
    // The steps 5 and 3 both divide 255, so the loops include the ends 0 and 255 of alpha and
    // coverage.
    for (uint32_t v : {0x00000000u, 0x00FFFFFFu, 0x00FF0000u, 0x0080FF01u, 0x00123456u})
        for (uint32_t c = 0; c < 256; c += 5)
            for (uint32_t k = 0; k < 256; k += 3)
                ASSERT_EQ(BlendColour(v, v, c, k), v) << std::hex << v << " " << c << " " << k;
}

// Over an opaque destination the result is the straight-alpha mix
// d + (s - d) a, a = alpha x coverage x source alpha, within the rounding
// of the three 8-bit products that make a.
TEST(BlendColour, MatchesTheExactMixOverOpaqueDestinations)
{
    std::mt19937 rng(3);
    for (int32_t i = 0; i < 200000; ++i) {
        uint32_t s = rng() & 0xFFFFFF, d = rng() & 0xFFFFFF;
        // Even rounds use an opaque source, odd ones a random transparency.
        uint32_t tt = (i & 1) ? (rng() & 0xFF) : 0;
        if (tt == 255)
            continue;
        s |= tt << 24;
        uint32_t c = rng() & 0xFF, k = rng() & 0xFF;
        uint32_t r = BlendColour(s, d, c, k);
        // For c = 128, k = 255 and tt = 0, a is about 0.502, so a channel going from 0 to 255
        // should land near 128.
        double a = (c / 255.0) * (k / 255.0) * ((255 - tt) / 255.0);
        ASSERT_EQ(r >> 24, 0u);
        for (int32_t shift = 0; shift <= 16; shift += 8) {
            double exact = ChannelOf(d, shift) + (ChannelOf(s, shift) - ChannelOf(d, shift)) * a;
            ASSERT_NEAR(ChannelOf(r, shift), exact, 2.5) << std::hex << s << " " << d << " " << c << " " << k;
        }
    }
}

// Over a translucent destination: the OVER of straight-alpha colours. The
// channels pass through premultiplied 8-bit values, so the error grows as
// the result's alpha shrinks.
TEST(BlendColour, MatchesOverOfTranslucentColours)
{
    std::mt19937 rng(4);
    for (int32_t i = 0; i < 200000; ++i) {
        uint32_t s = rng(), d = rng();
        uint32_t ttS = s >> 24, ttD = d >> 24;
        // Invisible colours are covered by the fixed cases, opaque destinations by the test above.
        if (ttS == 255 || ttD == 255 || ttD == 0)
            continue;
        uint32_t r = BlendColour(s, d, 255, 255);
        double as = (255 - ttS) / 255.0, ad = (255 - ttD) / 255.0;
        // With both top bytes 127, as and ad are 128 / 255 and ao is about 0.752, or 191.75 of
        // 255, so the result's top byte should be near 63.
        double ao = as + ad * (1 - as);
        ASSERT_NEAR(255 - static_cast<int32_t>(r >> 24), ao * 255, 1.51);
        if (ao * 255 < 32)
            continue; // too little alpha to hold the channels
        for (int32_t shift = 0; shift <= 16; shift += 8) {
            double exact = (ChannelOf(s, shift) * as + ChannelOf(d, shift) * ad * (1 - as)) / ao;
            // The tolerance follows the alpha: about 4.5 at 255, but 22 at 32, the lowest value
            // that gets here.
            ASSERT_NEAR(ChannelOf(r, shift), exact, 2.0 + 640.0 / (ao * 255)) << std::hex << s << " " << d;
        }
    }
}

TEST(BlendSubpixel, EqualCoveragesBlendAsOneAndZeroLeaves)
{
    std::mt19937 rng(5);
    for (int32_t i = 0; i < 50000; ++i) {
        uint32_t s = rng() & 0xFFFFFF, d = rng() & 0xFFFFFF;
        uint32_t c = rng() & 0xFF, k = rng() & 0xFF;
        uint32_t a = BlendSubpixel(s, d, c, k, k, k), b = BlendColour(s, d, c, k);
        for (int32_t shift = 0; shift <= 16; shift += 8)
            ASSERT_NEAR(ChannelOf(a, shift), ChannelOf(b, shift), 1);
        // Zero coverage or zero alpha must return the destination bit for bit, unlike the
        // comparison above, which allows a difference of 1.
        EXPECT_EQ(BlendSubpixel(s, d, c, 0, 0, 0), d);
        EXPECT_EQ(BlendSubpixel(s, d, 0, k, k, k), d);
    }
    // Each channel moves by its own coverage.
    EXPECT_EQ(BlendSubpixel(0x00FFFFFF, 0x00000000, 255, 255, 0, 128), 0x00FF0080u);
}

TEST(Premultiply, ScalesByTheAlpha)
{
    EXPECT_EQ(Premultiply(0x00123456), 0xFF123456u);
    // Transparency 0x80 becomes alpha 0x7F. Red is 255 x 127 / 255 = 127, and green 128 x 127 /
    // 255 = 63.75, rounded to 0x40.
    EXPECT_EQ(Premultiply(0x80FF8000), 0x7F7F4000u);
    EXPECT_EQ(Premultiply(0xFFFFFFFF), 0x00000000u);
}

// pixman's OVER of premultiplied a8r8g8b8 pixels is the oracle.
TEST(StorePremultipliedOver, MatchesPixmanOver)
{
    // The destination is the first argument and the source the second.
    EXPECT_EQ(StorePremultipliedOver(0x00000000, 0x40102030), 0x40102030u);
    EXPECT_EQ(StorePremultipliedOver(0x80402010, 0xFF102030), 0xFF102030u);
    std::mt19937 rng(6);
    uint32_t src = 0, dst = 0;
    // Both images wrap the local variables without copying, so assigning src or dst changes the
    // pixel pixman sees. The variables must outlive the images.
    pixman_image_t* source = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &src, 4);
    pixman_image_t* destination = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &dst, 4);
    auto premultiplied = [&]() {
        uint32_t a = rng() & 0xFF;
        uint32_t v = a << 24;
        // A premultiplied channel cannot exceed its alpha, hence the remainder by a + 1, which
        // gives 0 to a.
        for (int32_t shift = 0; shift <= 16; shift += 8)
            v |= (a == 0 ? 0 : (rng() % (a + 1))) << shift;
        return v;
    };
    for (int32_t i = 0; i < 100000; ++i) {
        uint32_t s = premultiplied(), d = premultiplied();
        src = s;
        dst = d;
        // pixman writes its result into dst, so our function gets the saved d below.
        pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, destination, 0, 0, 0, 0, 0, 0, 1, 1);
        uint32_t ours = StorePremultipliedOver(d, s);
        for (int32_t shift = 0; shift <= 24; shift += 8)
            ASSERT_NEAR(ChannelOf(ours, shift), ChannelOf(dst, shift), 1) << std::hex << s << " " << d;
    }
    pixman_image_unref(source);
    pixman_image_unref(destination);
}

} // namespace
