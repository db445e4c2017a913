// Helpers of the glyph tests: bitmaps drawn from text rows, an initialised
// canvas engine and a face that answers nothing.
#pragma once

#include "graphics/Bitmap.h"
#include "graphics/Canvas.h"
#include "graphics/FontFace.h"

#include "base/Status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GlyphBitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using GlyphBitmapPtr = std::unique_ptr<TBitmap, GlyphBitmapDeleter>;

// An 8-bit mask from rows of '#' (255), '+' (128) and '.' (0).
inline TBitmap* MaskFromRows(const std::vector<std::string>& rows, int32_t format = kFormatGray8)
{
    int32_t status = kStatusSuccess;
    const int32_t w = static_cast<int32_t>(rows.empty() ? 0 : rows[0].size());
    const int32_t h = static_cast<int32_t>(rows.size());
    TBitmap* b = BitmapCreate(&status, format, w, h, 0, nullptr);
    EXPECT_NE(b, nullptr);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const char c = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
            uint32_t v = c == '#' ? 255 : c == '+' ? 128 : 0;
            if (format == kFormatMono)
                v = v != 0 ? 1 : 0;
            SetPixel(b, x, y, v, kPixelStore);
        }
    return b;
}

// Rows of an 8-bit mask: '#' for 255, '.' for 0, 'o' for anything else.
inline std::vector<std::string> RowsOf(const TBitmap* b)
{
    std::vector<std::string> rows;
    for (int32_t y = 0; y < b->height; ++y) {
        std::string row;
        for (int32_t x = 0; x < b->width; ++x) {
            const uint32_t v = GetPixel(b, x, y);
            const uint32_t full = b->format == kFormatMono ? 1 : 255;
            row += v == full ? '#' : v == 0 ? '.' : 'o';
        }
        rows.push_back(row);
    }
    return rows;
}

class TestCanvasEngine : public TCanvasEngine {
public:
    TestCanvasEngine() { EXPECT_EQ(Init(), 0); }
};

// A face without glyphs, for entries that need one.
class TPlainTestFace : public TFontFace {
public:
    int32_t Prepare(TFaceEngine*) override { return kStatusSuccess; }
    TGlyphEntry* GetGlyph(int32_t* status, TFaceEngine*, int32_t, int32_t, int32_t, uint32_t*) override
    {
        *status = kStatusNotFound;
        return nullptr;
    }
    bool HasGlyph(int32_t) const override { return false; }
    void ResetSize() override { }
    void AdvanceInfo(TAdvanceInfo* info) const override { *info = TAdvanceInfo{}; }
};
