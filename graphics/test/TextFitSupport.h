// What the tests of truncated lines, box fitting and text outlines share:
// an engine core with Debian's fonts registered through the font manager,
// unhinted fonts by family, a canvas that records where glyphs go, and
// FreeType's own view of the same glyphs.
#pragma once

#include "CoreTestSupport.h"

#include "graphics/RasterCanvas.h"
#include "graphics/TextLayout.h"

#include "graphics_test/FontOutlines.h"

#include FT_ADVANCES_H

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace textfit {

struct TBitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, TBitmapDeleter>;

// The hinting byte that loads glyphs unhinted, as the oracle does.
constexpr uint32_t kUnhinted = 1;

// A raster canvas that records every DrawObject's rounded position and
// the bytes of the mask each led to.
class TRecordingCanvas final : public TRasterCanvas {
public:
    struct TDrawn {
        int32_t x;
        int32_t y;
        std::vector<uint8_t> pixels;
    };
    TRecordingCanvas(TCanvasEngine* canvasEngine, TBitmap* targetBitmap)
        : TRasterCanvas(canvasEngine, targetBitmap, static_cast<TCanvas*>(nullptr))
    {
    }
    int32_t DrawObject(TDrawable* drawable, double x, double y) override
    {
        drawn.push_back(TDrawn{RoundToInt(x), RoundToInt(y), {}});
        return TRasterCanvas::DrawObject(drawable, x, y);
    }
    int32_t DrawMask(const TBitmap* mask, TPoint point) override
    {
        if (!drawn.empty() && mask != nullptr) {
            for (int32_t row = 0; row < mask->height; ++row) {
                const uint8_t* p = mask->pixels + static_cast<int64_t>(row) * mask->stride;
                drawn.back().pixels.insert(drawn.back().pixels.end(), p, p + mask->stride);
            }
        }
        return TRasterCanvas::DrawMask(mask, point);
    }

    std::vector<TDrawn> drawn;
};

inline std::u16string Utf16(const std::u32string& text)
{
    std::u16string out;
    for (char32_t c : text) {
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// FreeType's unhinted advance and pixel box of one character.
struct TOracleGlyph {
    int32_t advance = 0; // whole pixels, rounded
    bool ink = false;
    int32_t left = 0; // pixel box of the outline's control points
    int32_t right = 0;
};

inline TOracleGlyph OracleGlyph(FT_Face face, char32_t c)
{
    TOracleGlyph g;
    const FT_UInt index = FT_Get_Char_Index(face, c);
    EXPECT_NE(index, 0u) << "no glyph for U+" << std::hex << uint32_t(c);
    FT_Fixed advance = 0;
    EXPECT_EQ(FT_Get_Advance(face, index, FT_LOAD_NO_HINTING, &advance), 0);
    g.advance = static_cast<int32_t>(std::lround(advance / 65536.0));
    EXPECT_EQ(FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    if (face->glyph->outline.n_points > 0) {
        FT_BBox box{};
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        g.ink = box.xMax > box.xMin;
        g.left = static_cast<int32_t>(std::floor(box.xMin / 64.0));
        g.right = static_cast<int32_t>(std::ceil(box.xMax / 64.0));
    }
    return g;
}

class TextFitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int32_t status = kStatusSuccess;
        core = TFontEngineCore::CreateEngineCore(&status, 0);
        ASSERT_NE(core, nullptr) << status;
        ASSERT_EQ(coretest::AddPath(core, KAVRO_FONT_DEJAVU_SANS), kStatusSuccess);
        ASSERT_EQ(coretest::AddPath(core, KAVRO_FONT_NANUM_GOTHIC), kStatusSuccess);
        ASSERT_EQ(coretest::AddPath(core, KAVRO_FONT_GARUDA), kStatusSuccess);
    }
    void TearDown() override { delete core; }

    // An unhinted font of the family at size pixels.
    std::unique_ptr<TCoreFont> Font(const char* family, int32_t size)
    {
        auto font = std::make_unique<TCoreFont>(core);
        coretest::SetFamily(font.get(), family);
        TFontSpec spec = font->Spec();
        spec.size = size;
        spec.hinting = kUnhinted;
        font->SetSpec(spec);
        EXPECT_NE(font->Resolve(), nullptr) << family;
        return font;
    }

    static BitmapPtr Target(int32_t width, int32_t height)
    {
        int32_t status = kStatusSuccess;
        BitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, width, height, 0, nullptr));
        EXPECT_NE(target, nullptr);
        return target;
    }

    TFontEngineCore* core = nullptr;
};

} // namespace textfit
