// Cached glyphs: the font engine core's GetGlyph on warm caches against
// FreeType's small-bitmap cache (FTC_SBitCache_Lookup) on warm caches, the
// printable ASCII and Latin-1 characters of DejaVu Sans at 16 pixels, both
// in the 8-bit coverage form. FreeType is handed glyph indexes looked up
// beforehand; the core takes the characters. Prints
// "ratio glyph_cached_vs_ftcache: X" (our time over FreeType's) and the
// absolute figures.
#include "graphics/CoreFont.h"
#include "graphics/FontEngineCore.h"

#include "base/Status.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kPixels = 16;
constexpr int kRuns = 7;
constexpr int kPasses = 2000;
// FreeType's cache loads glyphs in runs of consecutive indexes; its default
// budget cannot hold the runs of the Latin-1 set, ours holds every glyph.
constexpr FT_ULong kFreeTypeCacheBytes = 4 << 20;

using Clock = std::chrono::steady_clock;

// The best of kRuns runs of each, the two taking turns so that both see
// the same load of the machine.
template <typename Ours, typename Theirs>
void TimeInTurns(Ours ours, Theirs theirs, double* ourBest, double* theirBest)
{
    *ourBest = 1e300;
    *theirBest = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        auto start = Clock::now();
        theirs();
        *theirBest = std::min(*theirBest, std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        start = Clock::now();
        ours();
        *ourBest = std::min(*ourBest, std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
}

FT_Error RequestFace(FTC_FaceID, FT_Library library, FT_Pointer, FT_Face* face)
{
    return FT_New_Face(library, KAVRO_FONT_DEJAVU_SANS, 0, face);
}

} // namespace

int main()
{
    std::vector<int32_t> codes;
    for (int32_t c = 0x21; c <= 0x7E; ++c)
        codes.push_back(c);
    for (int32_t c = 0xA1; c <= 0xFF; ++c)
        codes.push_back(c);

    FT_Library library = nullptr;
    FTC_Manager manager = nullptr;
    FTC_SBitCache sbits = nullptr;
    FTC_CMapCache cmaps = nullptr;
    if (FT_Init_FreeType(&library) != 0 ||
        FTC_Manager_New(library, 0, 0, kFreeTypeCacheBytes, RequestFace, nullptr, &manager) != 0 ||
        FTC_SBitCache_New(manager, &sbits) != 0 || FTC_CMapCache_New(manager, &cmaps) != 0)
        return 1;
    FTC_ImageTypeRec type{};
    type.face_id = reinterpret_cast<FTC_FaceID>(1);
    type.width = kPixels;
    type.height = kPixels;
    type.flags = FT_LOAD_DEFAULT | FT_LOAD_RENDER;
    std::vector<FT_UInt> indexes;
    int64_t theirWidths = 0;
    for (int32_t c : codes) {
        indexes.push_back(FTC_CMapCache_Lookup(cmaps, type.face_id, 0, static_cast<FT_UInt32>(c)));
        FTC_SBit sbit = nullptr;
        if (indexes.back() == 0 || FTC_SBitCache_Lookup(sbits, &type, indexes.back(), &sbit, nullptr) != 0 ||
            sbit == nullptr)
            return 1;
        theirWidths += sbit->width;
    }

    int32_t status = kStatusSuccess;
    std::unique_ptr<TFontEngineCore> core(TFontEngineCore::CreateEngineCore(&status, 0));
    if (core == nullptr) {
        std::fprintf(stderr, "glyph_cache_bench: no engine core (%d)\n", status);
        return 1;
    }
    const std::string path = KAVRO_FONT_DEJAVU_SANS;
    const std::u16string widePath(path.begin(), path.end());
    TFontSource source;
    source.kind = kFontSourcePath;
    source.path = widePath.c_str();
    TFontFile* file = nullptr;
    if (core->AddFont(source, &file, nullptr, false, 0, 0, 0) != kStatusSuccess)
        return 1;
    TCoreFont font(core.get());
    font.SetFamily(TStringRef(u"DejaVu Sans"));
    font.SetSize(kPixels);
    int64_t ourWidths = 0;
    for (int32_t c : codes) {
        TGlyphEntry* glyph = core->GetGlyph(&font, &status, c, kGlyphModeAny, 0, 0, true);
        if (glyph == nullptr || status != kStatusSuccess) {
            std::fprintf(stderr, "glyph_cache_bench: U+%04X does not render (%d)\n", c, status);
            return 1;
        }
        ourWidths += glyph->metrics.width;
    }
    const int64_t renders = core->RenderCount();

    int64_t ourSum = 0;
    int64_t theirSum = 0;
    double ours = 0;
    double theirs = 0;
    TimeInTurns(
        [&] {
            for (int pass = 0; pass < kPasses; ++pass) {
                for (int32_t c : codes) {
                    int32_t s = kStatusSuccess;
                    TGlyphEntry* glyph = core->GetGlyph(&font, &s, c, kGlyphModeAny, 0, 0, false);
                    ourSum += glyph->metrics.width;
                }
            }
        },
        [&] {
            for (int pass = 0; pass < kPasses; ++pass) {
                for (FT_UInt index : indexes) {
                    FTC_SBit sbit = nullptr;
                    FTC_SBitCache_Lookup(sbits, &type, index, &sbit, nullptr);
                    theirSum += sbit->width;
                }
            }
        },
        &ours, &theirs);
    FTC_Manager_Done(manager);
    FT_Done_FreeType(library);
    if (core->RenderCount() != renders) {
        std::fprintf(stderr, "glyph_cache_bench: the timed lookups rendered\n");
        return 1;
    }
    if (ourSum * theirWidths != theirSum * ourWidths || ourSum == 0)
        std::fprintf(stderr, "glyph_cache_bench: the two sides looked up different glyph sets\n");
    const double lookups = static_cast<double>(kPasses) * static_cast<double>(codes.size());
    std::printf("glyph_cached_vs_ftcache: %zu glyphs x %d, ours %.1f ns, FTC_SBitCache_Lookup %.1f ns per lookup "
                "(glyph widths %lld and %lld)\n",
                codes.size(), kPasses, ours / lookups, theirs / lookups, static_cast<long long>(ourWidths),
                static_cast<long long>(theirWidths));
    std::printf("ratio glyph_cached_vs_ftcache: %.3f\n", ours / theirs);
    return 0;
}
