// Text through the font engine's client interface against cairo: the
// benchmark sentence at 16 px in DejaVu Sans, 100 draws onto the engine's
// 512 x 512 software canvas, and the same 100 cairo_show_text calls with a
// FreeType font face onto a 512 x 512 ARGB32 surface; hinting off on both.
// Font loading and the first draw (the glyph caches) are untimed. Prints
// "ratio engine_text_vs_cairo: X" (our time over cairo's, same run) plus the
// absolute figures.
#include "graphics/FontEngine.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace {

// Draws in one timed batch. Both sides do the same number, so the batch times divide directly into
// the ratio.
constexpr int32_t kDraws = 100;
constexpr double kSize = 16;
constexpr double kOrigin = 100;
constexpr int32_t kHintingNone = 1;

// Returns the fastest of 15 timed batches in microseconds, for the whole batch and not per draw.
double BestOf(const std::function<void()>& batch)
{
    using Clock = std::chrono::steady_clock;
    // This untimed batch fills the glyph caches, so the rounds below measure drawing on warm
    // caches.
    batch();
    double best = 1e30;
    for (int round = 0; round < 15; ++round) {
        const auto start = Clock::now();
        batch();
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return best;
}

} // namespace

int main()
{
    int32_t status = 0;
    TFontEngineApi* engine = FontEngineCreate(&status, 0, 0);
    if (engine == nullptr) {
        std::fprintf(stderr, "no engine: %d\n", status);
        return 1;
    }
    const std::string path = KAVRO_FONT_DEJAVU_SANS;
    // Widens byte by byte, which gives the right UTF-16 only while the path is ASCII.
    const std::u16string widePath(path.begin(), path.end());
    if ((status = engine->AddFontFile(nullptr, widePath.c_str(), nullptr, nullptr)) != 0) {
        std::fprintf(stderr, "cannot add %s: %d\n", path.c_str(), status);
        return 1;
    }
    TFontDescription description;
    const std::u16string family = u"DejaVu Sans";
    std::copy(family.begin(), family.end(), description.family);
    description.size = kSize;
    description.hinting = kHintingNone;
    TFontHandle* font = engine->CreateFont(&status, description);
    TCanvasApi* canvas = engine->CreateCanvas(&status, kEngineCanvasSoftware, nullptr);
    if (font == nullptr || canvas == nullptr) {
        std::fprintf(stderr, "no font or canvas: %d\n", status);
        return 1;
    }
    // Collects the status of each draw by OR, so one failure anywhere stays visible to the end.
    // With several different failures the value is a mix of their bits and not one status code.
    int32_t drawStatus = 0;
    const double ours = BestOf([&] {
        for (int32_t i = 0; i < kDraws; ++i)
            drawStatus |= engine->DrawText(canvas, font, kBenchmarkSentence, -1, kOrigin, kOrigin, 0, nullptr, nullptr);
    });

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, path.c_str(), 0, &face) != 0) {
        std::fprintf(stderr, "FreeType cannot open %s\n", path.c_str());
        return 1;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kEngineCanvasSide, kEngineCanvasSide);
    cairo_t* cr = cairo_create(surface);
    // No load flags are given here; hinting is turned off through the font options below. The
    // cairo face keeps using the FreeType face, which must stay open as long as cairo may draw
    // with it.
    cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(face, 0);
    cairo_set_font_face(cr, cairoFace);
    cairo_set_font_size(cr, kSize);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    // Leaves the advances unrounded, so the glyphs keep their fractional spacing.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // cairo_show_text takes UTF-8. Cutting each UTF-16 unit down to one byte is correct only for
    // ASCII, so the benchmark sentence must stay ASCII. Done here, the conversion stays out of the
    // timing.
    std::string sentence;
    for (const char16_t* p = kBenchmarkSentence; *p != 0; ++p)
        sentence.push_back(static_cast<char>(*p));
    const double reference = BestOf([&] {
        for (int32_t i = 0; i < kDraws; ++i) {
            // cairo_show_text moves the current point to the end of the text. Without this reset
            // each draw would start where the last one stopped and soon leave the surface.
            cairo_move_to(cr, kOrigin, kOrigin);
            cairo_show_text(cr, sentence.c_str());
        }
        // Flushed inside the batch, so that any drawing cairo has put off counts towards its time.
        cairo_surface_flush(surface);
    });
    // A cairo context keeps its first error, so this one check covers the setup and all the draws.
    // It has to come before the context is destroyed.
    const bool cairoOk = cairo_status(cr) == CAIRO_STATUS_SUCCESS;

    std::printf("engine_text_vs_cairo: ours %.1f us, cairo %.1f us for %d draws (draw status %d, cairo %s)\n", ours,
                reference, kDraws, drawStatus, cairoOk ? "ok" : "failed");
    std::printf("ratio engine_text_vs_cairo: %.3f\n", ours / reference);

    // Cairo's objects go before the FreeType face they draw with, and the face before its library.
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_font_face_destroy(cairoFace);
    cairo_surface_destroy(surface);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // The canvas and the font came from the engine, so they are deleted before it is destroyed.
    delete canvas;
    delete font;
    FontEngineDestroy(engine);
    // A failed draw on either side makes the exit code 1, even though the ratio has already been
    // printed.
    return drawStatus == 0 && cairoOk ? 0 : 1;
}
