// The raster canvas against pixman and cairo on a 480x800 premultiplied
// screen (format 5183, pixman's and cairo's a8r8g8b8): a page of DejaVu
// Sans glyph masks drawn with DrawMask, opaque and translucent rectangle
// fills, filled paths and round-pen strokes. Preparing masks and paths is
// untimed. Prints "ratio NAME: X" (our time over the reference's, same run)
// plus the absolute figures. A first argument keeps only the figures whose
// name contains it.
#include "graphics/Bitmap.h"
#include "graphics/RasterCanvas.h"

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int32_t kScreenWidth = 480;
constexpr int32_t kScreenHeight = 800;
// The top byte is zero. The pixman mask source ORs in 0xFF000000, and the fill colours and cairo's
// source spell out the same 0x20, 0x60 and 0x90, so a change here has to be made in those places
// too.
constexpr uint32_t kColour = 0x00206090;

const char kText[] = "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs! "
                     "0123456789 (Sphinx of black quartz, judge my vow.) How vexingly quick daft zebras jump; ";

// Microseconds per call: one untimed call to warm up, then the lowest mean of seven batches. A
// batch runs until 60 ms have passed, and its do-while makes at least one call, so the division
// has no zero divisor even when a single call outlasts the batch.
double TimeOf(const std::function<void()>& call)
{
    using Clock = std::chrono::steady_clock;
    call();
    double best = 1e30;
    for (int batch = 0; batch < 7; ++batch) {
        int calls = 0;
        const auto start = Clock::now();
        auto now = start;
        do {
            call();
            ++calls;
            now = Clock::now();
        } while (now - start < std::chrono::milliseconds(60));
        best = std::min(best, std::chrono::duration<double, std::micro>(now - start).count() / calls);
    }
    return best;
}

const char* g_only = nullptr;

// Without an argument every name passes; otherwise a substring is enough, so "pixman" selects both
// the mask and the fill figures.
bool Wanted(const char* name)
{
    return !g_only || std::strstr(name, g_only);
}

void Report(const char* name, double ours, double reference)
{
    std::printf("%s: ours %.1f us, reference %.1f us\n", name, ours, reference);
    std::printf("ratio %s: %.3f\n", name, ours / reference);
}

// One glyph's coverage held twice, in mask for the canvas and in a8 for pixman. The pixman image
// points into a8's storage, so a8 must not be resized, and a Glyph may be moved (the vector's
// buffer goes along) but not copied. The caller releases mask and image.
struct Glyph {
    TBitmap* mask;
    pixman_image_t* image;
    std::vector<uint8_t> a8;
    TPoint origin;
};

// Sets kText over and over, at 16 pixels, until the screen is full. Baselines run 16, 36, 56 and
// so on to 776; the next, 796, ends the loop, which gives 39 lines.
std::vector<Glyph> Page(FT_Face face)
{
    std::vector<Glyph> glyphs;
    FT_Set_Pixel_Sizes(face, 0, 16);
    int32_t penX = 4, baseline = 16;
    size_t i = 0;
    while (baseline < kScreenHeight - 4) {
        // sizeof counts the terminating zero, so one is taken off before the index wraps.
        char ch = kText[i++ % (sizeof kText - 1)];
        if (FT_Load_Char(face, static_cast<FT_ULong>(static_cast<unsigned char>(ch)), FT_LOAD_RENDER) != 0)
            continue;
        FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        int32_t advance = static_cast<int32_t>(slot->advance.x >> 6);
        // The index has already moved on, so the character that does not fit is dropped and the
        // new line starts with the one after it.
        if (penX + advance > kScreenWidth - 4) {
            penX = 4;
            baseline += 20;
            continue;
        }
        // A space has an empty bitmap: it adds no glyph, but the pen still advances below.
        if (bm.width > 0 && bm.rows > 0) {
            Glyph g;
            int32_t w = static_cast<int32_t>(bm.width), h = static_cast<int32_t>(bm.rows);
            int32_t status = 0;
            // Pixman wants its stride in whole 32-bit words, so the width is rounded up to a
            // multiple of 4: 9 becomes 12. FreeType's pitch can differ from this, hence the
            // pixel-by-pixel copy.
            int32_t stride = (w + 3) & ~3;
            g.mask = BitmapCreate(&status, kFormatGray8, w, h, stride, nullptr);
            g.a8.assign(static_cast<size_t>(stride * h), 0);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    uint8_t v = bm.buffer[y * bm.pitch + x];
                    g.mask->pixels[y * stride + x] = v;
                    g.a8[static_cast<size_t>(y * stride + x)] = v;
                }
            g.image = pixman_image_create_bits(PIXMAN_a8, w, h, reinterpret_cast<uint32_t*>(g.a8.data()), stride);
            // bitmap_top counts upwards from the baseline while screen rows count downwards, so it
            // is subtracted: baseline 36 and a top of 12 put the first mask row at 24.
            g.origin = TPoint{penX + slot->bitmap_left, baseline - slot->bitmap_top};
            glyphs.push_back(std::move(g));
        }
        penX += advance;
    }
    return glyphs;
}

// Adds the same five-pointed star to our outline and to cairo's current path. Each step turns 144
// degrees, so the edges cross one another and the centre is wound twice. Outline coordinates are
// in 1/64 pixel: centre (60, 60) with radius 55 starts at (60, 5), stored as (3840, 320).
void Star(TOutline* o, cairo_t* cr, double cx, double cy, double r)
{
    for (int32_t i = 0; i < 5; ++i) {
        double a = -M_PI / 2 + i * 4 * M_PI / 5;
        double x = cx + r * std::cos(a), y = cy + r * std::sin(a);
        o->AddPoint(static_cast<int32_t>(std::lround(x * 64)), static_cast<int32_t>(std::lround(y * 64)),
                    kOutlineOnCurve);
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    cairo_close_path(cr);
}

// Adds a circle of four cubic arcs to both paths. k is the usual control-point distance for a
// quarter circle, about 27.6 for a radius of 50. Points 0, 3, 6, 9 and 12 lie on the curve, the
// others are controls, and point 12 repeats point 0 to end the last arc.
void Circle(TOutline* o, cairo_t* cr, double cx, double cy, double r)
{
    const double k = 0.5522847498 * r;
    const double p[13][2] = {{cx + r, cy},     {cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r},     {cx - k, cy + r},
                             {cx - r, cy + k}, {cx - r, cy},     {cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r},
                             {cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy}};
    for (int32_t i = 0; i < 12; ++i)
        o->AddPoint(static_cast<int32_t>(p[i][0] * 64), static_cast<int32_t>(p[i][1] * 64),
                    i % 3 == 0 ? kOutlineOnCurve : kOutlineCubic);
    o->AddPoint(static_cast<int32_t>(p[12][0] * 64), static_cast<int32_t>(p[12][1] * 64), kOutlineOnCurve);
    cairo_move_to(cr, p[0][0], p[0][1]);
    for (int32_t i = 1; i < 13; i += 3)
        cairo_curve_to(cr, p[i][0], p[i][1], p[i + 1][0], p[i + 1][1], p[i + 2][0], p[i + 2][1]);
    cairo_close_path(cr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        g_only = argv[1];
    int32_t status = 0;
    TBitmap* screen = BitmapCreate(&status, kFormatPremultipliedArgb, kScreenWidth, kScreenHeight, 0, nullptr);
    std::vector<uint32_t> reference(static_cast<size_t>(kScreenWidth * kScreenHeight), 0xFFFFFFFFu);
    // The image borrows the vector's pixels, and the cairo surface made further down wraps the
    // same memory, so the vector must keep its size and outlive both.
    pixman_image_t* refImage =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, kScreenWidth, kScreenHeight, reference.data(), kScreenWidth * 4);
    TCanvasEngine engine;
    if (!screen || engine.Init() != 0) {
        std::fprintf(stderr, "canvas_bench: no screen or engine\n");
        return 1;
    }
    TRasterCanvas canvas(&engine, screen, static_cast<TCanvas*>(nullptr));
    canvas.SetColour(kColour);

    // Glyph masks.
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, KAVRO_FONT_DEJAVU_SANS, 0, &face) != 0) {
        std::fprintf(stderr, "canvas_bench: cannot open %s\n", KAVRO_FONT_DEJAVU_SANS);
        return 1;
    }
    std::vector<Glyph> glyphs = Page(face);
    uint32_t pm = 0xFF000000u | kColour;
    pixman_image_t* solid = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &pm, 4);
    // The source is a single pixel. Without the repeat, everything outside it would read as
    // transparent and OVER would leave the rest of each glyph undrawn.
    pixman_image_set_repeat(solid, PIXMAN_REPEAT_NORMAL);
    if (Wanted("mask_pma_vs_pixman")) {
        double ours = TimeOf([&] {
            for (const Glyph& g : glyphs)
                canvas.DrawMask(g.mask, g.origin);
        });
        double theirs = TimeOf([&] {
            for (const Glyph& g : glyphs)
                pixman_image_composite32(PIXMAN_OP_OVER, solid, g.image, refImage, 0, 0, 0, 0, g.origin.x, g.origin.y,
                                         g.mask->width, g.mask->height);
        });
        Report("mask_pma_vs_pixman", ours, theirs);
    }

    // Rectangles: opaque and translucent.
    std::vector<TRect> rects;
    std::vector<pixman_rectangle16_t> pixmanRects;
    for (int32_t i = 0; i < 40; ++i) {
        // The left edge stays below 380 and the top below 700, so each 100x80 rectangle lies
        // wholly on the screen and no clipping is timed. For i = 11 it spans 27 to 127 across and
        // 583 to 663 down.
        TRect r{(i * 37) % 380, (i * 53) % 700, (i * 37) % 380 + 100, (i * 53) % 700 + 80};
        rects.push_back(r);
        pixmanRects.push_back(pixman_rectangle16_t{static_cast<int16_t>(r.left), static_cast<int16_t>(r.top), 100, 80});
    }
    // Sums over both alphas; the reported ratio is that of the sums, so the slower of the two
    // fills weighs more.
    double fillOurs = 0, fillTheirs = 0;
    for (uint8_t alpha : {uint8_t{255}, uint8_t{128}}) {
        if (!Wanted("fill_vs_pixman"))
            break;
        canvas.SetAlpha(alpha);
        fillOurs += TimeOf([&] {
            for (const TRect& r : rects)
                canvas.FillRect(r, true);
        });
        // Pixman takes premultiplied 16-bit channels. 0x2020 is 0x20 widened by 257, then scaled
        // by alpha: at 128 it becomes 4128, and the alpha channel 128 * 257 = 32896.
        pixman_color_t colour{static_cast<uint16_t>(0x2020 * alpha / 255), static_cast<uint16_t>(0x6060 * alpha / 255),
                              static_cast<uint16_t>(0x9090 * alpha / 255), static_cast<uint16_t>(alpha * 257)};
        fillTheirs += TimeOf([&] {
            pixman_image_fill_rectangles(PIXMAN_OP_OVER, refImage, &colour, static_cast<int>(pixmanRects.size()),
                                         pixmanRects.data());
        });
    }
    // The last pass left the alpha at 128; the paths below are compared with an opaque cairo
    // source.
    canvas.SetAlpha(255);
    if (Wanted("fill_vs_pixman"))
        Report("fill_vs_pixman", fillOurs, fillTheirs);

    // Paths: stars and circles filled, then zigzags stroked.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(reference.data()), CAIRO_FORMAT_ARGB32,
                                            kScreenWidth, kScreenHeight, kScreenWidth * 4);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0x20 / 255.0, 0x60 / 255.0, 0x90 / 255.0);
    std::vector<TOutline*> shapes;
    // Four columns 110 pixels apart and three rows 240 apart. Odd i gives circles, so they fill
    // the second and fourth columns. Each call also extends cairo's current path.
    for (int32_t i = 0; i < 12; ++i) {
        TOutline* o = new TOutline();
        if (i & 1)
            Circle(o, cr, 60 + (i % 4) * 110, 60 + (i / 4) * 240, 50);
        else
            Star(o, cr, 60 + (i % 4) * 110, 60 + (i / 4) * 240, 55);
        shapes.push_back(o);
    }
    // cairo_fill uses up the current path, so a copy is kept to replay on each timed call. The
    // current path is then cleared, or the zigzags would be added to these shapes.
    cairo_path_t* fillPath = cairo_copy_path(cr);
    cairo_new_path(cr);
    if (Wanted("path_fill_vs_cairo")) {
        double pathOurs = TimeOf([&] {
            for (TOutline* o : shapes)
                canvas.DrawPath(*o, 6, 1, false, nullptr);
        });
        double pathTheirs = TimeOf([&] {
            cairo_new_path(cr);
            cairo_append_path(cr, fillPath);
            cairo_fill(cr);
        });
        Report("path_fill_vs_cairo", pathOurs, pathTheirs);
    }

    std::vector<TOutline*> lines;
    for (int32_t i = 0; i < 8; ++i) {
        TOutline* o = new TOutline();
        for (int32_t k = 0; k < 6; ++k) {
            // Even points sit 70 pixels below odd ones: for i = 0 the line runs (20, 110), (105,
            // 40), (190, 110) and on to x = 445.
            double x = 20 + k * 85, y = 40 + i * 95 + ((k & 1) ? 0 : 70);
            o->AddPoint(static_cast<int32_t>(x * 64), static_cast<int32_t>(y * 64), kOutlineOnCurve);
            if (k == 0)
                cairo_move_to(cr, x, y);
            else
                cairo_line_to(cr, x, y);
        }
        lines.push_back(o);
    }
    cairo_path_t* strokePath = cairo_copy_path(cr);
    cairo_new_path(cr);
    canvas.SetStrokeColour(kColour);
    // 3 in 16.16 fixed point, matching cairo's line width of 3. Cairo's defaults are butt caps and
    // mitred joins, so both are set to round for the same kind of stroke.
    canvas.SetPenSize(3 << 16, 3 << 16);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    if (Wanted("stroke_vs_cairo")) {
        double strokeOurs = TimeOf([&] {
            for (TOutline* o : lines)
                canvas.DrawPath(*o, 6, 0, true, nullptr);
        });
        double strokeTheirs = TimeOf([&] {
            cairo_new_path(cr);
            cairo_append_path(cr, strokePath);
            cairo_stroke(cr);
        });
        Report("stroke_vs_cairo", strokeOurs, strokeTheirs);
    }

    for (TOutline* o : shapes)
        delete o;
    for (TOutline* o : lines)
        delete o;
    cairo_path_destroy(fillPath);
    cairo_path_destroy(strokePath);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    pixman_image_unref(solid);
    // The image goes before the a8 bytes it points at, which live until the glyph vector is
    // destroyed on return.
    for (Glyph& g : glyphs) {
        pixman_image_unref(g.image);
        BitmapDestroy(g.mask);
    }
    pixman_image_unref(refImage);
    BitmapDestroy(screen);
    // The face belongs to the library, and FT_Done_FreeType would destroy it as well, so it has to
    // be released first.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
