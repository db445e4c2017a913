// Hangul syllables of the "sff4" font sff4conv makes from NanumGothic,
// each loaded, fitted, filled and rasterized through the face's GetGlyph,
// against FreeType loading and rendering the same NanumGothic glyphs
// (FT_Load_Glyph + FT_Render_Glyph): every syllable at 16 pixels, uncached
// on both sides. Not the same work: the "sff4" glyph is a quantised
// outline with its own fitting, FreeType's carries the TrueType hints.
// The conversion is untimed. Prints "ratio sff4_glyph_vs_freetype: X"
// (our time over FreeType's) and the absolute figures.
#include "Sff4Sources.h"
#include "Sff4Writer.h"

#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"
#include "graphics/Sff4Font.h"

#include "base/Status.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kPixels = 16;
// The end is one past the last syllable, U+D7A3, so the loops run over 0xD7A4 - 0xAC00 = 11172
// characters.
constexpr int32_t kFirstSyllable = 0xAC00;
constexpr int32_t kEndSyllable = 0xD7A4;
constexpr int kRuns = 5;

using Clock = std::chrono::steady_clock;

// Keeps the shortest of kRuns runs, in microseconds, as the one least disturbed by the machine.
// The callable runs five times, so counters it captures add up over all five while the time
// returned is that of a single run.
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
    sff4conv::TSourceOptions options;
    options.hersheyDir = KAVRO_HERSHEY_DIR;
    options.latin = "futural";
    options.greek = options.cyrillic = false;
    options.hangul = KAVRO_FONT_NANUM_GOTHIC;
    options.family = u"Hangul Gothic";
    sff4conv::TFont font;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!sff4conv::BuildFont(options, &font, &error)) {
        std::fprintf(stderr, "sff4_bench: %s\n", error.c_str());
        return 1;
    }
    // Works on the font in place, so it has to come before Write for the bytes to hold its result.
    sff4conv::ShareContours(&font);
    if (!sff4conv::Write(font, &bytes, &error)) {
        std::fprintf(stderr, "sff4_bench: %s\n", error.c_str());
        return 1;
    }
    int32_t status = kStatusSuccess;
    // The byte vector, the data and the stream are declared before the face, so they are destroyed
    // after it.
    std::unique_ptr<TFontData> data(
        TMemoryFontData::Create(&status, bytes.data(), static_cast<int32_t>(bytes.size()), false));
    TFontStream stream(&status, data.get());
    std::unique_ptr<TSff4FontFace> face(status == kStatusSuccess ? TSff4FontFace::Open(&status, stream) : nullptr);
    TFontManager manager;
    TFaceEngine engine(&manager);
    if (face == nullptr || engine.Init() != kStatusSuccess) {
        std::fprintf(stderr, "sff4_bench: the converted font does not open (%d)\n", status);
        return 1;
    }
    TFontSpec spec;
    spec.family = face->key.family;
    spec.styleWord = face->key.styleWord;
    spec.size = kPixels;
    if (face->PrepareFor(&engine, spec, engine.NewRequestId()) != kStatusSuccess)
        return 1;
    // Goes with the delete in the timed loop: each glyph is made anew and freed by the benchmark.
    face->noCache = 1;

    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, KAVRO_FONT_NANUM_GOTHIC, 0, &ft) != 0 ||
        FT_Set_Pixel_Sizes(ft, 0, kPixels) != 0)
        return 1;
    // The character lookup is done before the clock starts, so FreeType's time covers loading and
    // rendering; GetGlyph is given the character itself.
    std::vector<FT_UInt> indexes;
    for (int32_t c = kFirstSyllable; c < kEndSyllable; ++c)
        indexes.push_back(FT_Get_Char_Index(ft, static_cast<FT_ULong>(c)));

    int64_t ourGlyphs = 0;
    const double ours = Time([&] {
        for (int32_t c = kFirstSyllable; c < kEndSyllable; ++c) {
            // A fresh status for each character keeps one failed glyph from affecting the next. A
            // null glyph is left out of the count, and deleting it does nothing.
            int32_t s = kStatusSuccess;
            TGlyphEntry* glyph = face->GetGlyph(&s, &engine, c, 0, 0, nullptr);
            ourGlyphs += glyph != nullptr ? 1 : 0;
            delete glyph;
        }
    });
    int64_t theirGlyphs = 0;
    const double theirs = Time([&] {
        for (FT_UInt g : indexes) {
            if (FT_Load_Glyph(ft, g, FT_LOAD_DEFAULT) == 0 && FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0)
                ++theirGlyphs;
        }
    });
    FT_Done_Face(ft);
    FT_Done_FreeType(library);
    // Both counts span the five runs, 55860 if every glyph was drawn. A side that skipped glyphs
    // would look faster than it is, so no ratio is printed then.
    if (ourGlyphs != theirGlyphs) {
        std::fprintf(stderr, "sff4_bench: the two sides drew different glyph counts (%lld, %lld)\n",
                     static_cast<long long>(ourGlyphs), static_cast<long long>(theirGlyphs));
        return 1;
    }
    // The times are of one run, so they are divided by the 11172 syllables of one pass and not by
    // the counters: 22344 us would print as 2.00 us a glyph.
    const double count = static_cast<double>(kEndSyllable - kFirstSyllable);
    std::printf("sff4_glyph_vs_freetype: %d syllables at %d px, ours %.2f us a glyph, FreeType %.2f us a glyph\n",
                kEndSyllable - kFirstSyllable, kPixels, ours / count, theirs / count);
    std::printf("ratio sff4_glyph_vs_freetype: %.3f\n", ours / theirs);
    return 0;
}
