// sfnt glyphs rendered through the face against FreeType rendering them
// itself: the printable ASCII characters of DejaVu Sans at 12, 16 and 32
// pixels, uncached on both sides (each glyph loaded, rendered and freed;
// the face with its own rasterizer, FreeType with FT_Load_Glyph and
// FT_Render_Glyph under the same load flags). Prints
// "ratio glyph_render_vs_freetype: X" (our time over FreeType's) and the
// absolute figures.
#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"
#include "graphics/SfntFont.h"

#include "base/Status.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int32_t kSizes[] = {12, 16, 32};
constexpr int kRuns = 9;
constexpr int kRepeats = 20; // passes over the characters per run

using Clock = std::chrono::steady_clock;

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
    int32_t status = kStatusSuccess;
    TFontManager manager;
    TSfntFontDriver* driver = TSfntFontDriver::Create(&status);
    TFaceEngine engine(&manager);
    if (driver == nullptr || manager.AddDriver(driver) != 0 || engine.Init() != kStatusSuccess)
        return 1;
    const std::string path = KAVRO_FONT_DEJAVU_SANS;
    const std::u16string wide(path.begin(), path.end());
    TFontSource source;
    source.kind = kFontSourcePath;
    source.path = wide.c_str();
    std::vector<char> bytes;
    if (std::getenv("SFNT_BENCH_MEMORY") != nullptr) {
        FILE* in = std::fopen(path.c_str(), "rb");
        if (in == nullptr)
            return 1;
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(in);
        manager.SetMemoryWithoutCopy(true);
        source.kind = kFontSourceMemory;
        source.bytes = bytes.data();
        source.length = static_cast<int32_t>(bytes.size());
        source.copy = false;
    }
    TFontFile* file = nullptr;
    if (manager.AddFont(source, &file, nullptr, false, 0, 0, 0) != kStatusSuccess) {
        std::fprintf(stderr, "sfnt_bench: cannot open %s\n", path.c_str());
        return 1;
    }
    auto* face = static_cast<TSfntFontFace*>(file->Face(0));

    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, path.c_str(), 0, &ft) != 0)
        return 1;

    double ours = 0;
    double theirs = 0;
    for (int32_t size : kSizes) {
        TFontSpec spec;
        spec.family = face->key.family;
        spec.styleWord = face->key.styleWord;
        spec.size = size;
        if (face->PrepareFor(&engine, spec, engine.NewRequestId()) != kStatusSuccess ||
            FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(size)) != 0)
            return 1;
        std::vector<FT_UInt> indexes;
        for (FT_ULong c = 0x20; c < 0x7F; ++c)
            indexes.push_back(FT_Get_Char_Index(ft, c));

        int64_t ourInk = 0;
        const double oursAtSize = Time([&] {
            for (int r = 0; r < kRepeats; ++r) {
                for (int32_t c = 0x20; c < 0x7F; ++c) {
                    int32_t s = kStatusSuccess;
                    uint32_t applied = 0;
                    TGlyphEntry* glyph = face->GetGlyph(&s, &engine, c, 0, 0, &applied);
                    ourInk += glyph != nullptr ? glyph->metrics.width * glyph->metrics.height : 0;
                    delete glyph;
                }
            }
        });
        int64_t theirInk = 0;
        const FT_Int32 flags = face->LoadFlags();
        const double theirsAtSize = Time([&] {
            for (int r = 0; r < kRepeats; ++r) {
                for (FT_UInt g : indexes) {
                    if (FT_Load_Glyph(ft, g, flags) == 0 && FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0)
                        theirInk += int64_t{ft->glyph->bitmap.width} * ft->glyph->bitmap.rows;
                }
            }
        });
        if (ourInk != theirInk) {
            std::fprintf(stderr, "sfnt_bench: the two sides rendered different boxes at %d px\n", size);
            return 1;
        }
        std::printf("glyph_render_vs_freetype %d px: %zu glyphs x %d, ours %.0f us, FreeType %.0f us (%.3f)\n", size,
                    indexes.size(), kRepeats, oursAtSize, theirsAtSize, oursAtSize / theirsAtSize);
        ours += oursAtSize;
        theirs += theirsAtSize;
    }
    FT_Done_Face(ft);
    FT_Done_FreeType(library);
    std::printf("ratio glyph_render_vs_freetype: %.3f\n", ours / theirs);
    return 0;
}
