// Layered glyphs from the three layer presets and without a list.
#include "GlyphTestSupport.h"

#include "graphics/FontSpec.h"
#include "graphics/GlyphEntry.h"
#include "graphics/Outline.h"

#include <gtest/gtest.h>

namespace {

// An 8-pixel square standing on the baseline, 26.6 with y down.
void Square(TOutline* outline)
{
    ASSERT_EQ(outline->AddPoint(0, -512, kOutlineOnCurve), 0);
    ASSERT_EQ(outline->AddPoint(512, -512, kOutlineOnCurve), 0);
    ASSERT_EQ(outline->AddPoint(512, 0, kOutlineOnCurve), 0);
    ASSERT_EQ(outline->AddPoint(0, 0, kOutlineOnCurve), 0);
}

class LayeredGlyphTest : public ::testing::Test {
public:
    void SetUp() override
    {
        Square(&outline);
        face.horizontalSize = 16 * kFixedOne;
        face.verticalSize = 16 * kFixedOne;
        face.metrics.ascent = 12;
        face.metrics.descent = 4;
    }
    TLayeredGlyph* Make(const TFontSpec& spec, bool outerStroke)
    {
        int32_t status = 0;
        TLayeredGlyph* g =
            CreateLayeredGlyph(&status, &engine, &face, outline, spec.EffectLayers(), square, &square, 0, outerStroke);
        EXPECT_EQ(status, 0);
        return g;
    }
    uint8_t Byte(const TBitmap* b, int32_t x, int32_t y) { return b->pixels[y * b->stride + x]; }

    TestCanvasEngine engine;
    TPlainTestFace face;
    TOutline outline;
    const TGlyphMetrics square{0, -8, 9 * kFixedOne, 8, 8};
};

TEST_F(LayeredGlyphTest, WithoutAListTheOutlineIsFilledIntoOneFourBitLayer)
{
    std::unique_ptr<TLayeredGlyph> g(Make(TFontSpec(), false));
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->LayerCount(), 1);
    const TGlyphLayer& layer = g->Layer(0);
    EXPECT_EQ(layer.kind, kLayerMask);
    EXPECT_EQ(layer.colour, 0);
    EXPECT_EQ(layer.image->format, kFormatFourBit);
    EXPECT_EQ(GetPixel(layer.image, 0, 0), 15u);
    EXPECT_EQ(GetPixel(layer.image, 7, 7), 15u);
    EXPECT_EQ(g->metrics.width, 8);
}

TEST_F(LayeredGlyphTest, AnOuterStrokeWithoutFillLeavesAHollowOutline)
{
    TFontSpec spec;
    ASSERT_EQ(spec.SetOutlineLayer(1.0 / 16, 0x00FF0000), 0);
    std::unique_ptr<TLayeredGlyph> g(Make(spec, true));
    ASSERT_NE(g, nullptr);
    // Grown by one pixel each way, the advance by one pixel.
    EXPECT_EQ(g->metrics.left, -1);
    EXPECT_EQ(g->metrics.top, -9);
    EXPECT_EQ(g->metrics.width, 10);
    EXPECT_EQ(g->metrics.height, 10);
    EXPECT_EQ(g->metrics.advance, 10 * kFixedOne);
    EXPECT_EQ(g->extraMetrics.width, 10);
    EXPECT_EQ(g->extentAbove, 12 - 1);
    EXPECT_EQ(g->extentBelow, 12 - 1 + 1);
    EXPECT_EQ(g->id, 1);
    ASSERT_EQ(g->LayerCount(), 1);
    const TBitmap* image = g->Layer(0).image;
    EXPECT_EQ(g->Layer(0).kind, kLayerMask);
    EXPECT_EQ(image->format, kFormatGray8);
    EXPECT_GT(Byte(image, 0, 5), 100); // the ring outside the left edge
    EXPECT_GT(Byte(image, 9, 5), 100); // and the right edge
    EXPECT_EQ(Byte(image, 5, 5), 0);   // the glyph's inside is cut away
    EXPECT_EQ(Byte(image, 3, 3), 0);
}

TEST_F(LayeredGlyphTest, AStrokedAndFilledLayerIsOneColourImage)
{
    TFontSpec spec;
    ASSERT_EQ(spec.SetOutlinedFillLayer(1.0 / 16, 0x000000FF, 0x0000FF00), 0);
    std::unique_ptr<TLayeredGlyph> g(Make(spec, false));
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->LayerCount(), 1); // the stroke reuses the fill's layer of the same kind
    const TBitmap* image = g->Layer(0).image;
    EXPECT_EQ(image->format, kFormatTtrrggbb);
    EXPECT_EQ(GetPixel(image, 4, 4), 0x0000FF00u);           // the fill, 1 px in from the grown box
    EXPECT_EQ(GetPixel(image, 0, 4) & 0xFFFFFFu, 0x0000FFu); // the stroke over the edge
}

TEST_F(LayeredGlyphTest, ShadowsAreMovedAndBlurredThroughTheGlow)
{
    TFontSpec spec;
    ASSERT_EQ(spec.SetShadowLayers(2.0 / 16, 2.0 / 16, 0, 0x00808080, 0x00000000), 0);
    std::unique_ptr<TLayeredGlyph> sharp(Make(spec, false));
    ASSERT_NE(sharp, nullptr);
    ASSERT_EQ(sharp->LayerCount(), 1);
    const TBitmap* image = sharp->Layer(0).image;
    EXPECT_EQ(sharp->metrics.width, 10);
    EXPECT_EQ(GetPixel(image, 9, 9), 0x00808080u); // the shadow's corner, 2 px down and right
    EXPECT_EQ(GetPixel(image, 1, 1), 0x00000000u); // the glyph over it
    EXPECT_EQ(GetPixel(image, 9, 0), 0xFFFFFFFFu); // neither

    ASSERT_EQ(spec.SetShadowLayers(2.0 / 16, 2.0 / 16, 2.0 / 16, 0x00808080, 0x00000000), 0);
    std::unique_ptr<TLayeredGlyph> blurred(Make(spec, false));
    ASSERT_NE(blurred, nullptr);
    const TBitmap* soft = blurred->Layer(0).image;
    EXPECT_EQ(blurred->metrics.width, 8 + 4); // the moved copy's reach (its blur) from 0 to 2 + 2 pixels
    // The glow is lighter towards the outside.
    const uint32_t near = GetPixel(soft, 10, 8) >> 24;
    const uint32_t far = GetPixel(soft, 11, 8) >> 24;
    EXPECT_LT(near, 255u);
    EXPECT_GE(far, near);
}

TEST_F(LayeredGlyphTest, AListReachingTooFarIsRefused)
{
    for (double far : {1e6, -1e6, 1e300}) {
        TEffectLayer item;
        item.x = far;
        item.fillKind = 1;
        TFontSpec spec;
        ASSERT_EQ(spec.SetEffectLayers(&item, 1, 0), 0);
        int32_t status = 0;
        EXPECT_EQ(CreateLayeredGlyph(&status, &engine, &face, outline, spec.EffectLayers(), square, nullptr, 0, false),
                  nullptr);
        EXPECT_EQ(status, kStatusInvalidArgument) << far;
    }
}

} // namespace
