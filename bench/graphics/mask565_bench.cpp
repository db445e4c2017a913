// Glyph masks drawn onto a 480x800 RGB 5-6-5 screen: a page of DejaVu Sans
// text rendered by FreeType (8-bit coverage, and 1-bit for the mono case),
// drawn with DrawMask565 against pixman's OVER of a solid through an a8
// mask. Rendering and placing the glyphs is untimed; each timed call draws
// the whole page onto the same screen. Prints "ratio NAME: X" (our time over
// pixman's, same run) per case and over all cases, plus the absolute figures.
#include "graphics/Bitmap.h"
#include "graphics/Geometry.h"
#include "graphics/Mask565.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int32_t kScreenWidth = 480;
constexpr int32_t kScreenHeight = 800;

// Page repeats this text until the screen is full, leaving out the terminating null.
const char kText[] = "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs! "
                     "0123456789 (Sphinx of black quartz, judge my vow.) How vexingly quick daft zebras jump; ";

// The best of several batches, in microseconds per call.
double TimeOf(const std::function<void()>& call)
{
    using Clock = std::chrono::steady_clock;
    // An untimed first call, so that one-off costs stay out of the batches.
    call();
    double best = 1e30;
    for (int batch = 0; batch < 7; ++batch) {
        int calls = 0;
        const auto start = Clock::now();
        auto now = start;
        // Runs at least one call and stops at the first clock reading past 60 ms, so a call of 200
        // us is repeated about 300 times. The clock is read after each call, and the last reading
        // closes exactly the calls counted.
        do {
            call();
            ++calls;
            now = Clock::now();
        } while (now - start < std::chrono::milliseconds(60));
        best = std::min(best, std::chrono::duration<double, std::micro>(now - start).count() / calls);
    }
    return best;
}

// One glyph in both forms, with its top left corner on the screen. The mask and the image are raw
// handles that main releases after each case. The image points into the buffer of a8, so a glyph
// may be moved, which keeps that buffer, but a copy's image would still point at the original's
// pixels.
struct PlacedGlyph {
    TBitmap* mask;           // ours: format 0 or 7
    pixman_image_t* image;   // pixman's a8 copy
    std::vector<uint8_t> a8; // the a8 image's pixels
    TPoint origin;
};

struct Case {
    const char* name;
    int32_t pixelSize;
    bool mono;
    uint32_t colour; // 0xTTRRGGBB
};

// Lays the text out in lines over the whole screen and renders each glyph.
std::vector<PlacedGlyph> Page(FT_Face face, const Case& c)
{
    std::vector<PlacedGlyph> glyphs;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(c.pixelSize));
    // A quarter more than the glyph size: 20 rows at 16 pixels, 30 at 24.
    int32_t lineHeight = c.pixelSize * 5 / 4;
    int32_t penX = 4, baseline = c.pixelSize;
    size_t i = 0;
    // At 16 pixels the baselines run 16, 36 and so on up to 776, which makes 39 lines; the next,
    // 796, is no longer below the limit.
    while (baseline < kScreenHeight - 4) {
        char ch = kText[i++ % (sizeof kText - 1)];
        if (FT_Load_Char(face, static_cast<FT_ULong>(static_cast<unsigned char>(ch)),
                         FT_LOAD_RENDER | (c.mono ? FT_LOAD_TARGET_MONO : 0)) != 0)
            continue;
        FT_GlyphSlot slot = face->glyph;
        // The slot's bitmap is overwritten by the next load, so its pixels are copied out within
        // this pass of the loop.
        const FT_Bitmap& bm = slot->bitmap;
        // The advance is in 26.6 fixed point; the shift keeps whole pixels.
        int32_t advance = static_cast<int32_t>(slot->advance.x >> 6);
        // The text index has already moved on, so the character that does not fit is dropped and
        // the new line starts with the one after it.
        if (penX + advance > kScreenWidth - 4) {
            penX = 4;
            baseline += lineHeight;
            continue;
        }
        // A space has no pixels: it places no glyph and only moves the pen.
        if (bm.width > 0 && bm.rows > 0) {
            PlacedGlyph g;
            int32_t w = static_cast<int32_t>(bm.width), h = static_cast<int32_t>(bm.rows);
            int32_t status = 0;
            g.mask = BitmapCreate(&status, c.mono ? kFormatMono : kFormatGray8, w, h, 0, nullptr);
            // Pixman needs rows that are a multiple of four bytes, so the width is rounded up: 9
            // pixels take 12 bytes. The padding stays zero.
            g.a8.assign(static_cast<size_t>(((w + 3) & ~3) * h), 0);
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t* row = bm.buffer + y * bm.pitch;
                for (int32_t x = 0; x < w; ++x) {
                    // Mono rows hold eight pixels a byte, leftmost in the highest bit: pixel 10 is
                    // in byte 1, shifted down by 5.
                    uint32_t v = c.mono ? ((row[x >> 3] >> (7 - (x & 7))) & 1u) : row[x];
                    SetPixel(g.mask, x, y, v, kPixelStore);
                    // A set mono bit becomes 255, so pixman sees full coverage where our mask
                    // holds 1.
                    g.a8[static_cast<size_t>(y * ((w + 3) & ~3) + x)] = static_cast<uint8_t>(c.mono ? v * 255 : v);
                }
            }
            // Pixman uses these pixels in place, so a8 must have its final size by now and outlive
            // the image.
            g.image = pixman_image_create_bits(PIXMAN_a8, w, h, reinterpret_cast<uint32_t*>(g.a8.data()), (w + 3) & ~3);
            // bitmap_top counts upwards from the baseline while screen rows count downwards, hence
            // the subtraction.
            g.origin = TPoint{penX + slot->bitmap_left, baseline - slot->bitmap_top};
            glyphs.push_back(std::move(g));
        }
        penX += advance;
    }
    return glyphs;
}

} // namespace

int main()
{
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, KAVRO_FONT_DEJAVU_SANS, 0, &face) != 0) {
        std::fprintf(stderr, "mask565_bench: cannot open %s\n", KAVRO_FONT_DEJAVU_SANS);
        return 1;
    }
    const Case cases[] = {
        {"a8_16px_black", 16, false, 0x00000000},
        {"a8_24px_colour", 24, false, 0x00E04010},
        {"a8_16px_translucent", 16, false, 0x60204080},
        {"a1_16px_black", 16, true, 0x00000000},
    };
    int32_t status = 0;
    TBitmap* screen = BitmapCreate(&status, kFormatRgb565, kScreenWidth, kScreenHeight, 0, nullptr);
    std::vector<uint16_t> reference(static_cast<size_t>(kScreenWidth * kScreenHeight));
    // The image draws straight into the reference vector; a row is 480 pixels of two bytes, 960 in
    // all.
    pixman_image_t* referenceImage = pixman_image_create_bits(
        PIXMAN_r5g6b5, kScreenWidth, kScreenHeight, reinterpret_cast<uint32_t*>(reference.data()), kScreenWidth * 2);
    if (screen == nullptr) {
        std::fprintf(stderr, "mask565_bench: no screen (%d)\n", status);
        return 1;
    }
    double oursTotal = 0, pixmanTotal = 0;
    for (const Case& c : cases) {
        std::vector<PlacedGlyph> page = Page(face, c);
        // Both screens start each case white. They are not cleared between calls, so later calls
        // draw the page over itself, on both sides alike.
        Fill(screen, 0xFFFF);
        std::fill(reference.begin(), reference.end(), 0xFFFF);
        TColourCache565 cache;
        TMask565Context context;
        context.target = screen;
        context.clip = TRect{0, 0, kScreenWidth, kScreenHeight};
        context.colour = c.colour;
        context.colourCache = &cache;
        // The top byte is transparency, so alpha is its complement: 0x60 is 96 and gives 159.
        uint32_t a = 255 - (c.colour >> 24);
        auto mul = [](uint32_t x, uint32_t y) { return (x * y + 127) / 255; };
        // Pixman wants 16-bit channels already multiplied by alpha. The factor 257 stretches 8
        // bits to 16, taking 255 to 65535. For 0x60204080 red is 32, which becomes (32 * 159 +
        // 127) / 255 = 20 and then 5140.
        pixman_color_t premultiplied = {static_cast<uint16_t>(mul((c.colour >> 16) & 0xFF, a) * 257),
                                        static_cast<uint16_t>(mul((c.colour >> 8) & 0xFF, a) * 257),
                                        static_cast<uint16_t>(mul(c.colour & 0xFF, a) * 257),
                                        static_cast<uint16_t>(a * 257)};
        pixman_image_t* solid = pixman_image_create_solid_fill(&premultiplied);
        double ours = TimeOf([&] {
            for (const PlacedGlyph& g : page)
                DrawMask565(&context, g.mask, g.origin,
                            TRect{g.origin.x, g.origin.y, g.origin.x + g.mask->width, g.origin.y + g.mask->height});
        });
        double theirs = TimeOf([&] {
            for (const PlacedGlyph& g : page)
                pixman_image_composite32(PIXMAN_OP_OVER, solid, g.image, referenceImage, 0, 0, 0, 0, g.origin.x,
                                         g.origin.y, g.mask->width, g.mask->height);
        });
        std::printf("mask565 %s: %zu glyphs, ours %.1f us, pixman %.1f us\n", c.name, page.size(), ours, theirs);
        std::printf("ratio mask565_%s_vs_pixman: %.3f\n", c.name, ours / theirs);
        // The overall ratio divides summed times, so slower cases weigh more than they would in a
        // mean of the ratios.
        oursTotal += ours;
        pixmanTotal += theirs;
        pixman_image_unref(solid);
        // Runs while the page still exists, so each image is released before the a8 pixels it
        // points at are freed.
        for (PlacedGlyph& g : page) {
            pixman_image_unref(g.image);
            BitmapDestroy(g.mask);
        }
    }
    std::printf("ratio mask565_vs_pixman: %.3f\n", oursTotal / pixmanTotal);
    pixman_image_unref(referenceImage);
    BitmapDestroy(screen);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
