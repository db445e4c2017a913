// What the font engine's suites share: UTF-16 paths of Debian's fonts, the
// ink of a client canvas read through the library's canvas interface, and
// holders that destroy engines, canvases and fonts.
#pragma once

#include "../EngineCanvas.h"
#include "../FontEngineInternal.h"

#include "graphics/FontEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace enginetest {

inline std::u16string Wide(const std::string& narrow)
{
    return std::u16string(narrow.begin(), narrow.end());
}

const std::u16string kDejaVuSans = Wide(KAVRO_FONT_DEJAVU_SANS);
const std::u16string kDejaVuSerif = Wide("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
const std::u16string kNanumGothic = Wide(KAVRO_FONT_NANUM_GOTHIC);
const std::u16string kGaruda = Wide(KAVRO_FONT_GARUDA);

struct EngineDeleter {
    void operator()(TFontEngineApi* api) const { FontEngineDestroy(api); }
};
using EnginePtr = std::unique_ptr<TFontEngineApi, EngineDeleter>;
using CanvasPtr = std::unique_ptr<TCanvasApi>;
using FontPtr = std::unique_ptr<TFontHandle>;

inline EnginePtr MakeEngine(int32_t useLimit = 0, int32_t limit = 0)
{
    int32_t status = -1;
    EnginePtr engine(FontEngineCreate(&status, useLimit, limit));
    EXPECT_EQ(status, 0);
    return engine;
}

inline FontPtr MakeFont(TFontEngineApi* engine, const char16_t* family, double size = 16)
{
    TFontDescription description;
    for (int32_t i = 0; family[i] != 0 && i < kFontFamilyUnits - 1; ++i)
        description.family[i] = family[i];
    description.size = size;
    int32_t status = -1;
    FontPtr font(engine->CreateFont(&status, description));
    EXPECT_EQ(status, 0);
    return font;
}

inline CanvasPtr MakeCanvas(TFontEngineApi* engine, int32_t kind = kEngineCanvasSoftware, void* target = nullptr)
{
    int32_t status = -1;
    CanvasPtr canvas(engine->CreateCanvas(&status, kind, target));
    EXPECT_EQ(status, 0);
    return canvas;
}

inline TBitmap* BitmapOf(TCanvasApi* canvas)
{
    int32_t kind = 0;
    return CanvasOfClient(canvas, &kind)->GetTargetBitmap();
}

// The bitmap's pixels as TT RR GG BB words.
inline std::vector<uint32_t> Pixels(const TBitmap* b)
{
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < b->height; ++y)
        for (int32_t x = 0; x < b->width; ++x) {
            const uint8_t* p = b->pixels + static_cast<ptrdiff_t>(y) * b->stride + 4 * x;
            out.push_back(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
        }
    return out;
}

// Pixels the drawing changed from a fresh canvas (all bytes 0xFF).
inline int32_t InkCount(const TBitmap* b)
{
    int32_t count = 0;
    for (uint32_t p : Pixels(b))
        count += p != 0xFFFFFFFFu;
    return count;
}

inline void Clear(TBitmap* b)
{
    std::memset(b->pixels, 0xFF, static_cast<size_t>(b->stride) * b->height);
}

} // namespace enginetest
