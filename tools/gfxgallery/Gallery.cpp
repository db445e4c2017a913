// The gallery pages: each drawn into a bitmap of its format by a raster
// canvas, then turned into RGBA (coverage pages as black ink over the
// checkerboard) and written with kavro_png.
#include "Gallery.h"

#include "VgScene.h"
#include "graphics/Bitmap.h"
#include "graphics/Blend.h"
#include "graphics/Geometry.h"
#include "graphics/RasterCanvas.h"
#include "png_io/Png.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace gfxgallery {

namespace {

// The side of a checkerboard square in pixels. It divides the page size evenly, 480 x 320 giving
// 30 x 20 squares, so no square is cut off at an edge.
constexpr int32_t kChecker = 16;
constexpr uint32_t kCheckerLight = 0x00FFFFFF;
constexpr uint32_t kCheckerDark = 0x00CCCCCC;

struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, BitmapDeleter>;

// The format's colour flag decides how a page is started, inked and filled. ToRgba instead
// switches on the named formats and takes its default branch for coverage, so a new colour format
// needs a case there too.
bool IsCoverage(int32_t format)
{
    return (format & kFormatColour) == 0;
}

// Squares alternate with the parity of column plus row. The pixel (470, 5) is in column 29, row 0,
// and 29 is odd, so it is dark; (0, 0) is light.
uint32_t CheckerAt(int32_t x, int32_t y)
{
    return ((x / kChecker + y / kChecker) & 1) ? kCheckerDark : kCheckerLight;
}

// Adds a five-pointed star as one self-crossing contour: each corner lies 144 degrees on from the
// last, starting at the top because y grows downwards. The crossing is what makes the two fill
// rules differ, as the inner pentagon is wound twice. Coordinates are in 64ths of a pixel, so the
// top corner of the star at (55, 55) with radius 45 is (55, 10), stored as (3520, 640).
void Star(TOutline* o, double cx, double cy, double r)
{
    for (int32_t i = 0; i < 5; ++i) {
        double a = -M_PI / 2 + i * 4 * M_PI / 5;
        o->AddPoint(static_cast<int32_t>(std::lround((cx + r * std::cos(a)) * 64)),
                    static_cast<int32_t>(std::lround((cy + r * std::sin(a)) * 64)), kOutlineOnCurve);
    }
}

void Circle(TOutline* o, double cx, double cy, double r)
{
    // The usual control point distance for a quarter circle drawn as a cubic curve. For radius 40
    // it is about 22.1 pixels.
    const double k = 0.5522847498 * r;
    const double p[13][2] = {{cx + r, cy},     {cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r},     {cx - k, cy + r},
                             {cx - r, cy + k}, {cx - r, cy},     {cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r},
                             {cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy}};
    auto at = [](double v) { return static_cast<int32_t>(std::lround(v * 64)); };
    // Every third point lies on the circle and the two between are controls, which makes four
    // quarter arcs from twelve points.
    for (int32_t i = 0; i < 12; ++i)
        o->AddPoint(at(p[i][0]), at(p[i][1]), i % 3 == 0 ? kOutlineOnCurve : kOutlineCubic);
    // The start point is repeated because the fourth arc needs an end point of its own.
    o->AddPoint(at(p[12][0]), at(p[12][1]), kOutlineOnCurve);
}

// Five points a quarter of the width apart, the even ones at the bottom and the odd ones at the
// top. For x 12, y 112, w 62 and h 50 they are (12, 162), (27.5, 112), (43, 162), (58.5, 112) and
// (74, 162), stored in 64ths.
void Zigzag(TOutline* o, double x, double y, double w, double h)
{
    for (int32_t i = 0; i < 5; ++i)
        o->AddPoint(static_cast<int32_t>(std::lround((x + w * i / 4) * 64)),
                    static_cast<int32_t>(std::lround((y + ((i & 1) ? 0 : h)) * 64)), kOutlineOnCurve);
}

// Everything a page shows, drawn in the page's ink.
void DrawPage(TRasterCanvas* canvas, int32_t format, uint32_t ink)
{
    bool coverage = IsCoverage(format);
    // The 1-bit pages draw 1-bit masks: the column layout takes no others.
    if (format == kFormatMono || format == kFormatMonoColumns)
        canvas->SetRenderingMode(1);
    canvas->SetColour(ink);
    canvas->SetStrokeColour(coverage ? ink : 0x00204080);

    // Shapes: the star in both fill rules, a circle, stroked circles.
    TOutline star, star2, circle, ring, oval;
    // The test probe kStarX, kStarY in Gallery.h is this star's centre, so the two have to move
    // together.
    Star(&star, 55, 55, 45);
    canvas->DrawPath(star, 6, 1, false, nullptr);
    Star(&star2, 150, 55, 45);
    canvas->DrawPath(star2, 6, kDrawFillEvenOdd, false, nullptr);
    Circle(&circle, 245, 55, 40);
    canvas->SetColour(coverage ? ink : 0x002080C0);
    canvas->DrawPath(circle, 6, 1, false, nullptr);
    Circle(&ring, 340, 55, 38);
    // Pen sizes are 16.16 fixed point, so 5 << 16 is a pen of five pixels.
    canvas->SetPenSize(5 << 16, 5 << 16);
    canvas->DrawPath(ring, 6, 0, true, nullptr);
    // A pen wider than high.
    Circle(&oval, 430, 55, 30);
    TFixedTransform pen;
    pen.Set(8 << 16, 0, 0, 2 << 16, 0, 0);
    canvas->SetPenTransform(pen);
    canvas->DrawPath(oval, 6, 0, true, nullptr);

    // Strokes with round pens of growing width.
    const int32_t widths[] = {1, 2, 3, 5, 8, 12};
    // The zigzags are 62 wide and start 78 apart, which leaves 16 pixels between them; the last
    // one ends at x 464, inside the page.
    for (int32_t i = 0; i < 6; ++i) {
        TOutline z;
        Zigzag(&z, 12 + i * 78, 112, 62, 50);
        canvas->SetPenSize(widths[i] << 16, widths[i] << 16);
        canvas->DrawPath(z, 6, 0, true, nullptr);
    }

    // Line styles, pen heights 1 to 3; then thin-pen hairlines.
    canvas->SetColour(ink);
    for (int32_t style = kLineSolid; style <= kLineWavy; ++style)
        for (int32_t h = 1; h <= 3; ++h) {
            canvas->SetPenSize(1 << 16, h << 16);
            int32_t y = 184 + (style * 3 + (h - 1)) * 4;
            canvas->DrawLine(style, TPoint{12 + (h - 1) * 100, y}, TPoint{100 + (h - 1) * 100, y});
        }
    canvas->SetRenderingMode(1);
    canvas->SetPenSize(1 << 16, 1 << 16);
    canvas->SetStrokeColour(ink);
    // A fan from one shared point, whose ends run from (470, 184) to (330, 226), so the hairlines
    // show a range of slopes.
    for (int32_t i = 0; i < 8; ++i)
        canvas->DrawHairline(TPoint{320, 184}, TPoint{320 + 150 - i * 20, 184 + i * 6}, false);
    // The rendering mode stays on the canvas, so it is changed back here for what follows. The
    // 1-bit pages keep mode 1, which the mask at the end of the page needs.
    if (format != kFormatMono && format != kFormatMonoColumns)
        canvas->SetRenderingMode(2);

    // The alpha ramp: 16 squares from alpha 0 to 255.
    canvas->SetColour(coverage ? ink : kRampColour);
    // The alpha step is 17 because 15 * 17 = 255, so the last square is fully opaque. It covers x
    // 432 to 456, where the probe kRampEndX = 455 lies just inside its right edge.
    for (int32_t i = 0; i < 16; ++i) {
        canvas->SetAlpha(static_cast<uint8_t>(i * 17));
        canvas->FillRect(TRect{12 + i * 28, 250, 12 + i * 28 + 24, 290}, true);
    }
    canvas->SetAlpha(255);

    // The coverage ramp: an 8-bit mask from 0 to 255 (1-bit pages: a
    // 1-bit mask of growing density).
    int32_t status = 0;
    bool mono = format == kFormatMono || format == kFormatMonoColumns;
    BitmapPtr mask(BitmapCreate(&status, mono ? kFormatMono : kFormatGray8, 456, 20, 0, nullptr));
    if (!mask)
        return;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 456; ++x) {
            // Spreads 0 to 255 over the 456 columns: column 0 gives 0, column 228 gives 127 and
            // column 455 gives 255.
            uint32_t c = static_cast<uint32_t>(x * 255 / 455);
            // A 1-bit mask cannot hold a level, so a scattered threshold from 0 to 254 turns it
            // into density. At level 0 no pixel is set, and at level 255 each one is, since the
            // remainder stays below 255.
            if (mono)
                c = ((x * 7 + y * 13) % 255) < static_cast<int32_t>(c) ? 1 : 0;
            SetPixel(mask.get(), x, y, c, kPixelStore);
        }
    canvas->SetColour(coverage ? ink : 0x00008000);
    canvas->DrawMask(mask.get(), TPoint{12, 294});
}

// The page as straight RGBA.
png_io::Image ToRgba(const TBitmap* b)
{
    png_io::Image image;
    image.width = b->width;
    image.height = b->height;
    image.pixels.resize(static_cast<size_t>(b->width) * b->height * 4);
    int32_t bits = BitsPerPixel(b->format);
    for (int32_t y = 0; y < b->height; ++y)
        for (int32_t x = 0; x < b->width; ++x) {
            uint32_t v = GetPixel(b, x, y);
            uint32_t argb;
            switch (b->format) {
            case kFormatTtrrggbb:
                // This format stores transparency, not alpha, so the top byte is inverted:
                // 0x00C02020 becomes the opaque 0xFFC02020.
                argb = (v & 0xFFFFFF) | (255 - (v >> 24)) << 24;
                break;
            case kFormatArgb:
            case kFormatXrgb:
                argb = v;
                break;
            case kFormatPremultipliedArgb: {
                uint32_t a = v >> 24;
                argb = a << 24;
                for (int32_t s = 0; s < 24; s += 8) {
                    uint32_t c = (v >> s) & 0xFF;
                    // Divides the alpha back out with rounding: c 64 at alpha 128 gives (64 * 255
                    // + 64) / 128 = 128. Alpha 0 yields 0 instead of a division by zero, and the
                    // limit of 255 keeps a channel larger than its alpha from spilling into the
                    // next one.
                    argb |= (a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0) << s;
                }
                break;
            }
            case kFormatRgb565:
                argb = 0xFF000000u | ExpandRgb565(static_cast<uint16_t>(v));
                break;
            default: {
                // Coverage: black ink over the checkerboard.
                uint32_t full = (1u << bits) - 1;
                // Stretches the coverage to 0 to 255 whatever the pixel depth: a set 1-bit pixel
                // is 1 * 255 / 1 = 255. The background is then scaled by the rest, so full
                // coverage is black and none leaves the checkerboard as it is.
                uint32_t c = v * 255 / full;
                uint32_t back = CheckerAt(x, y);
                argb = 0xFF000000u;
                for (int32_t s = 0; s < 24; s += 8)
                    argb |= Mul255((back >> s) & 0xFF, 255 - c) << s;
                break;
            }
            }
            uint8_t* p = &image.pixels[(static_cast<size_t>(y) * b->width + x) * 4];
            // The image wants bytes in the order red, green, blue, alpha, while the word holds
            // alpha on top.
            p[0] = static_cast<uint8_t>(argb >> 16);
            p[1] = static_cast<uint8_t>(argb >> 8);
            p[2] = static_cast<uint8_t>(argb);
            p[3] = static_cast<uint8_t>(argb >> 24);
        }
    return image;
}

} // namespace

const std::vector<int32_t>& PageFormats()
{
    static const std::vector<int32_t> formats = {kFormatTtrrggbb, kFormatArgb,  kFormatXrgb, kFormatPremultipliedArgb,
                                                 kFormatRgb565,   kFormatGray8, kFormatMono, kFormatMonoColumns};
    return formats;
}

// The number is the format's own value, not its place in the list: format 63 gives "page-63.png".
std::string PageName(int32_t format)
{
    return "page-" + std::to_string(format) + ".png";
}

// Stops at the first page that fails. Pages finished before it stay on disk and their paths stay
// in written, so a caller that gets false may still find entries there.
bool WriteGallery(const std::string& dir, std::vector<std::string>* written, std::string* error)
{
    TCanvasEngine engine;
    if (engine.Init() != 0) {
        *error = "the canvas engine cannot start";
        return false;
    }
    for (int32_t format : PageFormats()) {
        int32_t status = 0;
        BitmapPtr page(BitmapCreate(&status, format, kPageWidth, kPageHeight, 0, nullptr));
        if (!page) {
            *error = "no bitmap for format " + std::to_string(format);
            return false;
        }
        // Colour pages start as the checkerboard; coverage pages empty (the
        // checkerboard shows through their ink).
        if (IsCoverage(format))
            std::memset(page->pixels, 0, static_cast<size_t>(BitmapDataBytes(page.get())));
        // Declared after the page and the engine, so it is destroyed before both of them.
        TRasterCanvas canvas(&engine, page.get(), static_cast<TCanvas*>(nullptr));
        if (!IsCoverage(format))
            for (int32_t y = 0; y < kPageHeight; y += kChecker)
                for (int32_t x = 0; x < kPageWidth; x += kChecker) {
                    // The square's top left pixel gives the colour of the whole square, in the
                    // same pattern that ToRgba puts behind coverage pages.
                    canvas.SetColour(CheckerAt(x, y));
                    canvas.FillRect(TRect{x, y, x + kChecker, y + kChecker}, true);
                }
        DrawPage(&canvas, format, IsCoverage(format) ? 0 : 0x00101010);
        std::string path = dir + "/" + PageName(format);
        if (!png_io::WritePng(path, ToRgba(page.get()))) {
            *error = "cannot write " + path;
            return false;
        }
        written->push_back(path);
    }
    return true;
}

// Draws one scene twice, first with the software canvas and then, if that worked, with the OpenVG
// canvas, and joins both bitmaps into one picture. written is set only once the file has been
// saved.
bool WriteVgPage(const std::string& dir, std::string* written, std::string* error)
{
    TCanvasEngine engine;
    if (engine.Init() != 0) {
        *error = "the canvas engine cannot start";
        return false;
    }
    if (!StartVgStack()) {
        *error = "the EGL layer over the simulated kit cannot start";
        return false;
    }
    int32_t status = 0;
    BitmapPtr soft(BitmapCreate(&status, kFormatTtrrggbb, kVgSceneWidth, kVgSceneHeight, 0, nullptr));
    BitmapPtr vg(BitmapCreate(&status, kFormatTtrrggbb, kVgSceneWidth, kVgSceneHeight, 0, nullptr));
    // A plain pointer, so each way out from here on has to delete it.
    TEglVgCanvas* canvas = CreateEglVgCanvas(&status, &engine);
    if (!soft || !vg || !canvas) {
        delete canvas;
        *error = "no canvas for the OpenVG page: status " + std::to_string(status);
        return false;
    }
    // Both start opaque white (new colour bitmaps are all 0xFF bytes).
    for (TBitmap* b : {soft.get(), vg.get()})
        for (int32_t y = 0; y < b->height; ++y)
            for (int32_t x = 0; x < b->width; ++x)
                b->pixels[static_cast<ptrdiff_t>(y) * b->stride + 4 * x] = 0;
    // Only the first byte of each pixel, its transparency, is cleared above; the colour bytes stay
    // 0xFF, which is what makes the ground white.
    TRasterCanvas raster(&engine, soft.get(), static_cast<TCanvas*>(nullptr));
    status = DrawVgScene(&raster, nullptr, nullptr);
    canvas->SetTarget(vg.get());
    if (status == 0)
        status = canvas->BeginDraw();
    if (status == 0) {
        LoadCanvasMatrices(kVgSceneHeight);
        {
            // The inner block ends the life of these objects before the canvas they were drawn
            // with is deleted below.
            TVgSceneObjects objects;
            status = DrawVgScene(canvas, canvas, &objects);
            // A drawing that was begun is ended even when the scene failed, but then the scene's
            // status is kept as the one to report.
            if (status == 0)
                status = canvas->EndDraw();
            else
                canvas->EndDraw();
        }
    }
    // Deleted before the status is looked at, so success and failure share this one place.
    delete canvas;
    if (status != 0) {
        *error = "the OpenVG scene failed: status " + std::to_string(status);
        return false;
    }
    // The software canvas on the left, the OpenVG canvas on the right, each
    // magnified kVgZoom times.
    constexpr int32_t kVgZoom = 3;
    constexpr int32_t kGap = 8;
    png_io::Image page;
    page.width = 2 * kVgSceneWidth * kVgZoom + kGap;
    page.height = kVgSceneHeight * kVgZoom;
    // Fills each byte with 0x80, alpha included, so the gap between the halves shows as
    // half-transparent grey.
    page.pixels.assign(static_cast<size_t>(page.width) * page.height * 4, 0x80);
    const png_io::Image halves[2] = {ToRgba(soft.get()), ToRgba(vg.get())};
    for (int32_t half = 0; half < 2; ++half)
        for (int32_t y = 0; y < page.height; ++y)
            for (int32_t x = 0; x < kVgSceneWidth * kVgZoom; ++x) {
                // Dividing by the zoom repeats each source pixel three times across and down
                // without smoothing: x 3, 4 and 5 all read source column 1. The right half is
                // written one magnified width plus the gap further on.
                const uint8_t* from =
                    &halves[half].pixels[(static_cast<size_t>(y / kVgZoom) * kVgSceneWidth + x / kVgZoom) * 4];
                uint8_t* to =
                    &page.pixels[(static_cast<size_t>(y) * page.width + half * (kVgSceneWidth * kVgZoom + kGap) + x) *
                                 4];
                std::memcpy(to, from, 4);
            }
    const std::string path = dir + "/" + kVgPageName;
    if (!png_io::WritePng(path, page)) {
        *error = "cannot write " + path;
        return false;
    }
    *written = path;
    return true;
}

} // namespace gfxgallery
