// "cbtf" glyphs loaded through the face against FreeType loading the same
// glyphs from the bitmap strike they were converted from: every character
// of Terminus at 16 pixels, uncached on both sides (each glyph loaded,
// made into its bitmap and freed). The conversion is untimed. Prints
// "ratio cbtf_glyph_vs_freetype_strike: X" (our time over FreeType's) and
// the absolute figures.
#include "CbtfWriter.h"

#include "graphics/CbtfFont.h"
#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"

#include "base/Status.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Serves both as the size asked of our face and as the strike picked from FreeType, so the two
// sides cannot drift to different sizes.
constexpr int32_t kStrikePixels = 16;
constexpr int kRuns = 7;

using Clock = std::chrono::steady_clock;

// Returns the fastest of kRuns runs in microseconds. There is no warm-up call; taking the minimum
// drops a slow first run. Whatever the callable adds up therefore grows over all seven runs.
template <typename Run>
double Time(Run run)
{
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return best;
}

} // namespace

int main()
{
    cbtfconv::TFont font;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!cbtfconv::FromFreeType(KAVRO_FONT_TERMINUS, {}, &font, &error) ||
        !cbtfconv::Write(font, false, &bytes, &error)) {
        std::fprintf(stderr, "cbtf_bench: %s\n", error.c_str());
        return 1;
    }
    int32_t status = kStatusSuccess;
    std::unique_ptr<TFontData> data(
        TMemoryFontData::Create(&status, bytes.data(), static_cast<int32_t>(bytes.size()), false));
    TFontStream stream(&status, data.get());
    TCbtfFontDriver driver;
    // The font is opened only if the data was created, so the null check on the file below covers
    // both failures.
    std::unique_ptr<TFontFile> file(status == kStatusSuccess ? driver.OpenFont(&status, stream) : nullptr);
    TFontManager manager;
    TFaceEngine engine(&manager);
    if (file == nullptr || engine.Init() != kStatusSuccess) {
        std::fprintf(stderr, "cbtf_bench: the converted font does not open (%d)\n", status);
        return 1;
    }
    auto* face = static_cast<TCbtfFontFace*>(file->Face(0));
    // The request repeats the face's own key, so it names exactly the family and style that were
    // just converted.
    TFontSpec spec;
    spec.family = face->key.family;
    spec.styleWord = face->key.styleWord;
    spec.size = kStrikePixels;
    if (face->PrepareFor(&engine, spec, engine.NewRequestId()) != kStatusSuccess)
        return 1;

    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, KAVRO_FONT_TERMINUS, 0, &ft) != 0)
        return 1;
    int strike = -1;
    for (int i = 0; i < ft->num_fixed_sizes; ++i) {
        // y_ppem is in 26.6 fixed point, and adding 32 before the shift rounds to the nearest
        // pixel: 1024 gives 1056 >> 6 = 16, and 1056 gives 17. If several strikes match, the last
        // one is kept.
        if ((ft->available_sizes[i].y_ppem + 32) >> 6 == kStrikePixels)
            strike = i;
    }
    if (strike < 0 || FT_Select_Size(ft, strike) != 0)
        return 1;
    // Filled in step: entry i of both lists stands for the same character.
    std::vector<int32_t> codes;
    std::vector<FT_UInt> indexes;
    FT_UInt index = 0;
    // FreeType signals the end of the character map by setting the index to 0, so the loop tests
    // the index and not the character code.
    for (FT_ULong c = FT_Get_First_Char(ft, &index); index != 0; c = FT_Get_Next_Char(ft, c, &index)) {
        // Characters that our face lacks are left out of both lists, so neither side is timed on
        // glyphs the other does not load.
        if (c <= 0xFFFE && face->HasGlyph(static_cast<int32_t>(c))) {
            codes.push_back(static_cast<int32_t>(c));
            indexes.push_back(index);
        }
    }

    int64_t ourPixels = 0;
    const double ours = Time([&] {
        for (int32_t c : codes) {
            int32_t s = kStatusSuccess;
            TGlyphEntry* glyph = face->GetGlyph(&s, &engine, c, 0, 0, nullptr);
            ourPixels += glyph != nullptr ? glyph->metrics.width : 0;
            // The caller owns the uncached glyph; freeing it inside the timed loop makes that part
            // of our cost. A null glyph adds no width and deletes harmlessly.
            delete glyph;
        }
    });
    int64_t theirPixels = 0;
    const double theirs = Time([&] {
        // FreeType reuses the face's one glyph slot for each load, so this loop has nothing to
        // free.
        for (FT_UInt g : indexes) {
            if (FT_Load_Glyph(ft, g, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0)
                theirPixels += ft->glyph->bitmap.width;
        }
    });
    FT_Done_Face(ft);
    FT_Done_FreeType(library);
    // Both sums cover the same number of runs, so they can be compared without scaling.
    if (ourPixels != theirPixels) {
        std::fprintf(stderr, "cbtf_bench: the two sides loaded different glyphs\n");
        return 1;
    }
    std::printf("cbtf_glyph_vs_freetype_strike: %zu glyphs, ours %.0f us, FreeType %.0f us\n", codes.size(), ours,
                theirs);
    std::printf("ratio cbtf_glyph_vs_freetype_strike: %.3f\n", ours / theirs);
    return 0;
}
