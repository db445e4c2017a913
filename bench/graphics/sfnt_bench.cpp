// sfnt glyphs rendered through the face against FreeType rendering them
// itself: the printable ASCII characters of DejaVu Sans at 12, 16 and 32
// pixels, uncached on both sides (each glyph loaded, rendered and freed;
// the face with its own rasterizer, FreeType with FT_Load_Glyph and
// FT_Render_Glyph under the same load flags). The ratio is the face opened
// from the file's bytes in memory (an uncopied block), as FreeType has
// them; the face the manager opens from the path, reading the file through
// its one-page cache, is printed beside it. Prints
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
#include <fstream>
#include <iterator>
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

// The time of every printable ASCII glyph through the face, and the area of
// their boxes.
double TimeFace(TSfntFontFace* face, TFaceEngine* engine, int32_t size, int64_t* ink)
{
    TFontSpec spec;
    spec.family = face->key.family;
    spec.styleWord = face->key.styleWord;
    spec.size = size;
    if (face->PrepareFor(engine, spec, engine->NewRequestId()) != kStatusSuccess)
        return -1;
    *ink = 0;
    return Time([&] {
        for (int r = 0; r < kRepeats; ++r) {
            for (int32_t c = 0x20; c < 0x7F; ++c) {
                int32_t s = kStatusSuccess;
                uint32_t applied = 0;
                TGlyphEntry* glyph = face->GetGlyph(&s, engine, c, 0, 0, &applied);
                *ink += glyph != nullptr ? glyph->metrics.width * glyph->metrics.height : 0;
                delete glyph;
            }
        }
    });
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
    manager.SetMemoryWithoutCopy(true);
    const std::string path = KAVRO_FONT_DEJAVU_SANS;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::u16string wide(path.begin(), path.end());
    TFontSource paged;
    paged.kind = kFontSourcePath;
    paged.path = wide.c_str();
    TFontSource memory;
    memory.kind = kFontSourceMemory;
    memory.bytes = bytes.data();
    memory.length = static_cast<int32_t>(bytes.size());
    memory.copy = false;
    TFontFile* pagedFile = nullptr;
    TFontFile* memoryFile = nullptr;
    if (bytes.empty() || manager.AddFont(paged, &pagedFile, nullptr, false, 0, 0, 0) != kStatusSuccess ||
        manager.AddFont(memory, &memoryFile, nullptr, false, 0, 0, 0) != kStatusSuccess) {
        std::fprintf(stderr, "sfnt_bench: cannot open %s\n", path.c_str());
        return 1;
    }
    auto* pagedFace = static_cast<TSfntFontFace*>(pagedFile->Face(0));
    auto* memoryFace = static_cast<TSfntFontFace*>(memoryFile->Face(0));

    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, path.c_str(), 0, &ft) != 0)
        return 1;

    double ours = 0;
    double oursPaged = 0;
    double theirs = 0;
    for (int32_t size : kSizes) {
        int64_t memoryInk = 0;
        int64_t pagedInk = 0;
        const double memoryTime = TimeFace(memoryFace, &engine, size, &memoryInk);
        const double pagedTime = TimeFace(pagedFace, &engine, size, &pagedInk);
        if (memoryTime < 0 || pagedTime < 0 || FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(size)) != 0)
            return 1;
        std::vector<FT_UInt> indexes;
        for (FT_ULong c = 0x20; c < 0x7F; ++c)
            indexes.push_back(FT_Get_Char_Index(ft, c));
        int64_t theirInk = 0;
        const FT_Int32 flags = memoryFace->LoadFlags();
        const double theirTime = Time([&] {
            for (int r = 0; r < kRepeats; ++r) {
                for (FT_UInt g : indexes) {
                    if (FT_Load_Glyph(ft, g, flags) == 0 && FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0)
                        theirInk += int64_t{ft->glyph->bitmap.width} * ft->glyph->bitmap.rows;
                }
            }
        });
        if (memoryInk != theirInk || pagedInk != theirInk) {
            std::fprintf(stderr, "sfnt_bench: the faces and FreeType rendered different boxes at %d px\n", size);
            return 1;
        }
        std::printf("glyph_render_vs_freetype %d px: %zu glyphs x %d, face from memory %.0f us, from the paged file "
                    "%.0f us, FreeType %.0f us\n",
                    size, indexes.size(), kRepeats, memoryTime, pagedTime, theirTime);
        ours += memoryTime;
        oursPaged += pagedTime;
        theirs += theirTime;
    }
    FT_Done_Face(ft);
    FT_Done_FreeType(library);
    std::printf("glyph_render_vs_freetype from the paged file: %.3f\n", oursPaged / theirs);
    std::printf("ratio glyph_render_vs_freetype: %.3f\n", ours / theirs);
    return 0;
}
