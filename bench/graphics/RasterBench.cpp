// The graphics library's scan converters against FreeType's on real glyphs:
// every glyph of DejaVu Sans, sampled Nanum Gothic syllables and Latin Modern
// at the sizes text is drawn at, each rendered into a bitmap of its own
// pixel box (a tight clip). The outlines are converted once, untimed; both
// sides then render the same outlines into cleared bitmaps. Prints
// "ratio NAME: X" (our time over FreeType's, same run) and the absolute
// figures.
#include "base/Allocator.h"
#include "base/LibraryContext.h"
#include "graphics/Rasterizer.h"
#include "graphics_test/FontOutlines.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TGlyph {
    FT_Outline* ft; // a copy owned by the benchmark
    TOutline* ours;
    int width;
    int height;
};

using Clock = std::chrono::steady_clock;

constexpr int kTurns = 9;

// One run of the whole set, in microseconds.
template <typename Run>
double TimeOnce(Run run)
{
    auto start = Clock::now();
    run();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Each side's time per turn, the two sides of a turn run one after the
// other, so that a slower spell of the machine (another guest's load, a
// clock change) meets both alike.
struct TTurns {
    std::vector<double> ours = std::vector<double>(kTurns);
    std::vector<double> reference = std::vector<double>(kTurns);

    void Add(const TTurns& other)
    {
        for (int t = 0; t < kTurns; ++t) {
            ours[t] += other.ours[t];
            reference[t] += other.reference[t];
        }
    }
};

// The sides take turns, after one untimed run each, FreeType first in
// every other turn and ours in the rest, so that neither always runs in
// the cache state the other left.
template <typename Ours, typename Reference>
TTurns TimeInTurns(Ours ours, Reference reference)
{
    TTurns turns;
    reference();
    ours();
    for (int t = 0; t < kTurns; ++t) {
        if (t % 2 == 0) {
            turns.reference[t] = TimeOnce(reference);
            turns.ours[t] = TimeOnce(ours);
        } else {
            turns.ours[t] = TimeOnce(ours);
            turns.reference[t] = TimeOnce(reference);
        }
    }
    return turns;
}

// The median over the turns of our time over FreeType's; the best times
// beside it. The best of each side, taken from different turns, moved by
// several percent from run to run where the median of the pairs held.
void Ratio(const std::string& name, const TTurns& turns)
{
    std::vector<double> ratios;
    for (int t = 0; t < kTurns; ++t) {
        ratios.push_back(turns.ours[t] / turns.reference[t]);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s: ours %.0f us, FreeType %.0f us (best turns)\n", name.c_str(),
                *std::min_element(turns.ours.begin(), turns.ours.end()),
                *std::min_element(turns.reference.begin(), turns.reference.end()));
    std::printf("ratio %s: %.3f\n", name.c_str(), ratios[kTurns / 2]);
}

std::vector<TGlyph> LoadSet(TTestFont& font, const std::vector<uint32_t>& glyphs, int pixels)
{
    std::vector<TGlyph> set;
    font.SetPixelSize(pixels);
    for (uint32_t g : glyphs) {
        FT_Outline* source = font.LoadOutline(g);
        if (!source) {
            continue;
        }
        FT_BBox box;
        FT_Outline_Get_CBox(source, &box);
        int w = static_cast<int>((((box.xMax + 63) & ~63) - (box.xMin & ~63)) >> 6);
        int h = static_cast<int>((((box.yMax + 63) & ~63) - (box.yMin & ~63)) >> 6);
        if (w == 0 || h == 0) {
            continue;
        }
        auto* copy = new FT_Outline;
        FT_Outline_New(font.Library(), static_cast<FT_UInt>(source->n_points), source->n_contours, copy);
        FT_Outline_Copy(source, copy);
        FT_Outline_Translate(copy, -(box.xMin & ~63), -(box.yMin & ~63));
        copy->flags |= FT_OUTLINE_HIGH_PRECISION;
        auto* ours = new TOutline();
        ConvertOutline(*copy, ours);
        set.push_back({copy, ours, w, h});
    }
    return set;
}

void FreeSet(TTestFont& font, std::vector<TGlyph>* set)
{
    for (TGlyph& g : *set) {
        FT_Outline_Done(font.Library(), g.ft);
        delete g.ft;
        delete g.ours;
    }
    set->clear();
}

} // namespace

int main()
{
    // Every glyph set is held converted at once: more than the default
    // allocator's budget.
    static TMallocAllocator allocator(0x7FFFFFFF);
    TAllocator* previous = SetContextAllocator(&allocator);
    struct TFontSet {
        const char* path;
        bool syllables;
    } fonts[] = {{KAVRO_FONT_DEJAVU_SANS, false}, {KAVRO_FONT_NANUM_GOTHIC, true}, {KAVRO_FONT_LATIN_MODERN, false}};
    const int sizes[] = {8, 11, 16, 24, 40, 72, 130, 200};
    alignas(8) static uint8_t grayPool[kRasterPoolBytes];
    alignas(8) static uint8_t monoPool[kRasterPoolBytes];
    int32_t status = 0;
    TGrayRasterizer* gray = CreateGrayRasterizer(&status, grayPool, sizeof grayPool);
    TMonoRasterizer* mono = CreateMonoRasterizer(&status, monoPool, sizeof monoPool);
    std::vector<uint8_t> buffer(size_t{4} << 20);
    TTurns grayTotal;
    TTurns monoTotal;
    for (int pixels : sizes) {
        TTurns graySize;
        for (const TFontSet& f : fonts) {
            TTestFont font(f.path);
            if (!font.Face()) {
                return 1;
            }
            std::vector<uint32_t> glyphs = f.syllables ? font.CharacterGlyphs(0xAC00, 0xD7A3, 37) : font.AllGlyphs();
            // The largest sizes take a sample so one run stays short.
            if (pixels >= 72) {
                glyphs = SampleGlyphs(glyphs, 600);
            }
            std::vector<TGlyph> set = LoadSet(font, glyphs, pixels);
            FT_Library library = font.Library();
            auto grayOurs = [&] {
                for (const TGlyph& g : set) {
                    size_t bytes = static_cast<size_t>(g.width) * g.height;
                    std::memset(buffer.data(), 0, bytes);
                    TRasterTarget target{kRasterFormatGray, g.width, g.height, -g.width,
                                         buffer.data() + bytes - g.width};
                    GrayRenderToBitmap(gray, *g.ours, target, 0, nullptr);
                }
            };
            auto grayReference = [&] {
                for (const TGlyph& g : set) {
                    size_t bytes = static_cast<size_t>(g.width) * g.height;
                    std::memset(buffer.data(), 0, bytes);
                    FT_Bitmap bitmap;
                    std::memset(&bitmap, 0, sizeof bitmap);
                    bitmap.rows = static_cast<unsigned>(g.height);
                    bitmap.width = static_cast<unsigned>(g.width);
                    bitmap.pitch = g.width;
                    bitmap.buffer = buffer.data();
                    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
                    bitmap.num_grays = 256;
                    FT_Outline_Get_Bitmap(library, g.ft, &bitmap);
                }
            };
            graySize.Add(TimeInTurns(grayOurs, grayReference));
            auto monoOurs = [&] {
                for (const TGlyph& g : set) {
                    int pitch = (g.width + 7) / 8;
                    std::memset(buffer.data(), 0, static_cast<size_t>(pitch) * g.height);
                    TRasterTarget target{kRasterFormatMono, g.width, g.height, pitch, buffer.data()};
                    MonoRender(mono, *g.ours, target, kMonoDropOuts, nullptr);
                }
            };
            auto monoReference = [&] {
                for (const TGlyph& g : set) {
                    int pitch = (g.width + 7) / 8;
                    std::memset(buffer.data(), 0, static_cast<size_t>(pitch) * g.height);
                    FT_Bitmap bitmap;
                    std::memset(&bitmap, 0, sizeof bitmap);
                    bitmap.rows = static_cast<unsigned>(g.height);
                    bitmap.width = static_cast<unsigned>(g.width);
                    bitmap.pitch = pitch;
                    bitmap.buffer = buffer.data();
                    bitmap.pixel_mode = FT_PIXEL_MODE_MONO;
                    bitmap.num_grays = 2;
                    FT_Outline_Get_Bitmap(library, g.ft, &bitmap);
                }
            };
            monoTotal.Add(TimeInTurns(monoOurs, monoReference));
            FreeSet(font, &set);
        }
        Ratio("raster_gray_vs_freetype_" + std::to_string(pixels) + "px", graySize);
        grayTotal.Add(graySize);
    }
    Ratio("raster_gray_vs_freetype", grayTotal);
    Ratio("raster_mono_vs_freetype", monoTotal);
    DestroyGrayRasterizer(gray);
    DestroyMonoRasterizer(mono);
    SetContextAllocator(previous);
    return 0;
}
