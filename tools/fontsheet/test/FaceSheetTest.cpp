// The faces sheets are written, one per face, and read back with ink in
// every band; their shaped lines place the glyphs HarfBuzz's own shaping
// over FreeType places.
#include "FaceSheet.h"

#include "png_io/Png.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Writes the sheets for a single-face font and a two-face collection, checks the returned paths,
// then measures each image. Ink is counted only right of the labels, so a caption cannot stand in
// for a missing sample.
TEST(FaceSheet, EveryFaceGetsASheetWithInkInEveryStyleBand)
{
    char dir[] = "/tmp/facesheet-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Two font files give three sheets: the collection adds one per face, and only its second face
    // gets a "-1" suffix.
    const std::vector<std::string> fonts = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                            "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"};
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(fontsheet::WriteFaceSheets(fonts, dir, &written, &error)) << error;
    const std::vector<std::string> expected = {std::string(dir) + "/faces-DejaVuSans.png",
                                               std::string(dir) + "/faces-wqy-microhei.png",
                                               std::string(dir) + "/faces-wqy-microhei-1.png"};
    ASSERT_EQ(written, expected);
    for (const std::string& path : written) {
        png_io::Image image;
        ASSERT_TRUE(png_io::ReadPng(path, &image, &error)) << error;
        // Removed as soon as it is in memory, because rmdir at the end succeeds only on an empty
        // directory.
        std::remove(path.c_str());
        // Five style bands below the title, each with dark ink right of the
        // label column.
        const int32_t bandTop = 12 + 36;
        // What is left after the title and both margins, split evenly. A height of 560 would give
        // (560 - 48 - 12) / 5 = 100, so band 1 would cover rows 148 to 247.
        const int32_t band = (image.height - bandTop - 12) / 5;
        for (int32_t b = 0; b < 5; ++b) {
            int32_t ink = 0;
            for (int32_t y = bandTop + b * band; y < bandTop + (b + 1) * band; ++y)
                for (int32_t x = 12 + 150; x < image.width; ++x) {
                    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
                    // A pixel adds 1 only when all three colour channels are dark, so light rules
                    // and strongly coloured pixels do not count.
                    ink += p[0] < 100 && p[1] < 100 && p[2] < 100;
                }
            EXPECT_GT(ink, 500) << path << " band " << b;
        }
    }
    rmdir(dir);
}

// The glyphs of the text as hb_shape places them over FreeType (hb-ft, the
// face's load flags for a regular request: no bitmaps, hinted), origins in
// whole pixels, y down.
std::vector<fontsheet::PlacedGlyph> HarfBuzzLine(const std::string& path, const std::string& utf8, int32_t size)
{
    // Stays empty when the library, the face or the size fails; the caller's minimum glyph count
    // catches that.
    std::vector<fontsheet::PlacedGlyph> placed;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return placed;
    // The size has to be set before the HarfBuzz font is created, since hb-ft takes its scale from
    // the face at that moment.
    if (FT_New_Face(library, path.c_str(), 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, size) == 0) {
        hb_font_t* font = hb_ft_font_create_referenced(face);
        // Replaces hb-ft's default flags, which turn hinting off and would give different
        // advances.
        hb_ft_font_set_load_flags(font, FT_LOAD_NO_BITMAP);
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf8(buffer, utf8.c_str(), -1, 0, -1);
        // Sets script and direction from the text itself, which hb_shape needs to choose the Thai
        // or Devanagari rules.
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(font, buffer, nullptr, 0);
        unsigned int count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, &count);
        int32_t x = 0;
        int32_t y = 0;
        // Positions are in 1/64 pixel: 96 becomes 1.5 and rounds to 2, and halves round away from
        // zero.
        auto pixels = [](int32_t v) { return static_cast<int32_t>(std::lround(v / 64.0)); };
        for (unsigned int i = 0; i < count; ++i) {
            // After shaping, codepoint holds a glyph index. The offset moves this glyph alone,
            // while the pen keeps its fractions: three advances of 666 reach 1998 / 64, which
            // rounds to 31, not 3 * 10.
            placed.push_back({static_cast<int32_t>(info[i].codepoint), pixels(x + position[i].x_offset),
                              -pixels(y + position[i].y_offset)});
            x += position[i].x_advance;
            y += position[i].y_advance;
        }
        // Released only now because info and position point into the buffer.
        hb_buffer_destroy(buffer);
        hb_font_destroy(font);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return placed;
}

TEST(FaceSheet, ShapedLinesPlaceHarfBuzzsGlyphs)
{
    struct Case {
        const char* font;
        const char* text; // UTF-8
    };
    // Thai stacks marks above and below its consonants; Devanagari forms conjuncts and draws the
    // vowel sign U+093F before its consonant, so glyph order differs from character order.
    const Case cases[] = {
        {"/usr/share/fonts/truetype/tlwg/Garuda.ttf",
         "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22 \u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35 "
         "\u0E01\u0E34\u0E19\u0E02\u0E49\u0E32\u0E27 \u0E19\u0E49\u0E33 \u0E1B\u0E39\u0E48"},
        {"/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf",
         "\u0939\u093F\u0928\u094D\u0926\u0940 \u0928\u092E\u0938\u094D\u0924\u0947 "
         "\u0926\u0941\u0928\u093F\u092F\u093E \u0915\u094D\u0937 \u0930\u094D\u0915 \u0915\u0943"},
    };
    for (const Case& c : cases) {
        for (int32_t size : {14, 26, 40}) {
            std::vector<fontsheet::PlacedGlyph> ours;
            std::string error;
            ASSERT_TRUE(fontsheet::PlaceShapedLine(c.font, c.text, size, &ours, &error)) << error;
            const std::vector<fontsheet::PlacedGlyph> theirs = HarfBuzzLine(c.font, c.text, size);
            // Keeps two empty lines from passing as equal.
            ASSERT_GT(theirs.size(), 20u) << c.font;
            // Has to stop the test on a mismatch, because the loop below indexes both lines with
            // one counter.
            ASSERT_EQ(ours.size(), theirs.size()) << c.font << " " << size;
            for (size_t i = 0; i < ours.size(); ++i) {
                EXPECT_EQ(ours[i].glyph, theirs[i].glyph) << c.font << " " << size << " glyph " << i;
                // Offsets are rounded once, the pen in whole pixels.
                EXPECT_LE(std::abs(ours[i].x - theirs[i].x), 1) << c.font << " " << size << " glyph " << i;
                EXPECT_LE(std::abs(ours[i].y - theirs[i].y), 1) << c.font << " " << size << " glyph " << i;
            }
        }
    }
}

} // namespace
