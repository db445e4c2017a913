// One line of text drawn: DrawText of a 60-character Latin line in DejaVu
// Sans at 16 pixels onto a 512 x 512 canvas of format 63, against cairo
// drawing the same line through its FreeType font face
// (cairo_scaled_font_text_to_glyphs, then cairo_show_glyphs) onto an ARGB32
// image surface. Both sides render unhinted grey glyphs and run on warm
// caches; rounds of many draws alternate between the two. Prints
// "ratio drawtext_vs_cairo: X" (our time over cairo's, best and median
// rounds) and the absolute times per draw.
#include "graphics/Bitmap.h"
#include "graphics/CoreFont.h"
#include "graphics/FontEngineCore.h"
#include "graphics/RasterCanvas.h"
#include "graphics/TextLayout.h"

#include "base/Status.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kPixels = 16;
constexpr int32_t kCanvasSide = 512;
constexpr int kRounds = 15;
constexpr int kDrawsPerRound = 2000;
constexpr uint32_t kColour = 0x00206090; // TT RR GG BB, opaque
constexpr int32_t kOriginX = 8;
constexpr int32_t kOriginY = 40;
// The hinting byte of a font request that turns the hinter off.
constexpr uint32_t kHintingNone = 1;

// Sixty characters of printable ASCII.
const char kLine[] = "The quick brown fox jumps over the lazy dog, 0123456789 (ok)";
static_assert(sizeof kLine - 1 == 60, "the line has sixty characters");

using Clock = std::chrono::steady_clock;

struct TBitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};

// The ink of a picture on white: the sum over its pixels of how far their
// green byte (at `green` in each four) is from 255.
int64_t Ink(const uint8_t* bytes, size_t pixels, int32_t green)
{
    int64_t sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        sum += 255 - bytes[i * 4 + green];
    return sum;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    // Ours: the engine core with DejaVu Sans, an unhinted 16-pixel font.
    int32_t status = kStatusSuccess;
    std::unique_ptr<TFontEngineCore> core(TFontEngineCore::CreateEngineCore(&status, 0));
    if (core == nullptr) {
        std::fprintf(stderr, "drawtext_bench: no engine core (%d)\n", status);
        return 1;
    }
    const std::string path = KAVRO_FONT_DEJAVU_SANS;
    const std::u16string widePath(path.begin(), path.end());
    TFontSource source;
    source.kind = kFontSourcePath;
    source.path = widePath.c_str();
    TFontFile* file = nullptr;
    if (core->AddFont(source, &file, nullptr, false, 0, 0, 0) != kStatusSuccess) {
        std::fprintf(stderr, "drawtext_bench: %s does not load\n", KAVRO_FONT_DEJAVU_SANS);
        return 1;
    }
    TCoreFont font(core.get());
    font.SetFamily(TStringRef(u"DejaVu Sans"));
    font.SetSize(kPixels);
    TFontSpec spec = font.Spec();
    spec.hinting = kHintingNone;
    font.SetSpec(spec);
    if (font.Resolve() == nullptr) {
        std::fprintf(stderr, "drawtext_bench: DejaVu Sans does not resolve\n");
        return 1;
    }
    std::unique_ptr<TBitmap, TBitmapDeleter> target(
        BitmapCreate(&status, kFormatTtrrggbb, kCanvasSide, kCanvasSide, 0, nullptr));
    if (target == nullptr)
        return 1;
    // Opaque white: transparency 0, red, green and blue 0xFF.
    std::vector<uint8_t> white(static_cast<size_t>(target->stride) * target->height, 0xFF);
    for (size_t i = 0; i < white.size(); i += 4)
        white[i] = 0;
    std::copy(white.begin(), white.end(), target->pixels);
    TRasterCanvas canvas(core.get(), target.get(), static_cast<TCanvas*>(nullptr));
    canvas.SetColour(kColour);
    const std::u16string line(kLine, kLine + sizeof kLine - 1);
    const TStringRef text(line.c_str(), static_cast<int32_t>(line.size()));
    int32_t ourAdvance =
        DrawText(core.get(), &status, &canvas, &font, text, TPoint{kOriginX, kOriginY}, nullptr, nullptr, 0);
    if (status != kStatusSuccess || ourAdvance <= 0) {
        std::fprintf(stderr, "drawtext_bench: DrawText failed (%d)\n", status);
        return 1;
    }
    // Bytes TT RR GG BB.
    const int64_t ourInk = Ink(target->pixels, static_cast<size_t>(kCanvasSide) * kCanvasSide, 2);
    const int64_t renders = core->RenderCount();

    // Cairo: the same file through FreeType, unhinted grey glyphs.
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, KAVRO_FONT_DEJAVU_SANS, 0, &face) != 0)
        return 1;
    cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kCanvasSide, kCanvasSide);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, ((kColour >> 16) & 0xFF) / 255.0, ((kColour >> 8) & 0xFF) / 255.0,
                         (kColour & 0xFF) / 255.0);
    cairo_set_font_face(cr, cairoFace);
    cairo_set_font_size(cr, kPixels);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr);
    // A glyph buffer large enough for the line, so that cairo fills it
    // instead of allocating one per draw.
    std::vector<cairo_glyph_t> glyphBuffer(sizeof kLine);
    auto cairoDraw = [&] {
        cairo_glyph_t* glyphs = glyphBuffer.data();
        int count = static_cast<int>(glyphBuffer.size());
        cairo_scaled_font_text_to_glyphs(scaled, kOriginX, kOriginY, kLine, sizeof kLine - 1, &glyphs, &count, nullptr,
                                         nullptr, nullptr);
        cairo_show_glyphs(cr, glyphs, count);
        if (glyphs != glyphBuffer.data())
            cairo_glyph_free(glyphs);
    };
    cairoDraw();
    cairo_surface_flush(surface);
    // Native 0xAARRGGBB words: bytes B G R A on this machine.
    const int64_t cairoInk = Ink(cairo_image_surface_get_data(surface), static_cast<size_t>(kCanvasSide) * kCanvasSide,
                                 __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 2);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, kLine, &extents);

    // Warm both sides, then alternate rounds, each on white canvases again
    // (untimed) so that every round starts from the same pictures.
    std::vector<double> ours;
    std::vector<double> theirs;
    int64_t advances = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::copy(white.begin(), white.end(), target->pixels);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, ((kColour >> 16) & 0xFF) / 255.0, ((kColour >> 8) & 0xFF) / 255.0,
                             (kColour & 0xFF) / 255.0);
        auto start = Clock::now();
        for (int i = 0; i < kDrawsPerRound; ++i)
            cairoDraw();
        cairo_surface_flush(surface);
        theirs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kDrawsPerRound);
        start = Clock::now();
        for (int i = 0; i < kDrawsPerRound; ++i)
            advances +=
                DrawText(core.get(), &status, &canvas, &font, text, TPoint{kOriginX, kOriginY}, nullptr, nullptr, 0);
        ours.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kDrawsPerRound);
    }
    if (core->RenderCount() != renders)
        std::fprintf(stderr, "drawtext_bench: the timed draws rendered glyphs\n");
    if (advances != int64_t{ourAdvance} * kRounds * kDrawsPerRound)
        std::fprintf(stderr, "drawtext_bench: the advance changed between draws\n");

    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_font_face_destroy(cairoFace);
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    const double ourBest = *std::min_element(ours.begin(), ours.end());
    const double theirBest = *std::min_element(theirs.begin(), theirs.end());
    const double ourMedian = Median(ours);
    const double theirMedian = Median(theirs);
    std::printf("drawtext_vs_cairo: %zu characters at %d px, best ours %.0f ns, cairo %.0f ns per draw; median ours "
                "%.0f ns, cairo %.0f ns (advance %d and %.1f, ink %lld and %lld)\n",
                sizeof kLine - 1, kPixels, ourBest, theirBest, ourMedian, theirMedian, ourAdvance, extents.x_advance,
                static_cast<long long>(ourInk), static_cast<long long>(cairoInk));
    std::printf("ratio drawtext_vs_cairo_median: %.3f\n", ourMedian / theirMedian);
    std::printf("ratio drawtext_vs_cairo: %.3f\n", ourBest / theirBest);
    return 0;
}
