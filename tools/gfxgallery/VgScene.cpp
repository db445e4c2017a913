/*
 * Draws one fixed scene of stars, a curve, lines, small images and rows of glyphs through a
 * canvas, with the glyphs going either through an OpenVG font or as plain outlines. StartVgStack
 * brings up the device and EGL once; the paints and the font in TVgSceneObjects can be made only
 * when an OpenVG context is current. LoadCanvasMatrices turns OpenVG's upward y into the canvas's
 * downward one. The font and the outline branch read the same glyph table, so both show the same
 * shapes. While drawing, the first failure is remembered and the scene mostly goes on.
 */
#include "VgScene.h"

#include "base/Status.h"
#include "egl/Egl.h"
#include "egl/Vg.h"
#include "graphics/Bitmap.h"
#include "platform/GraphicsDevice.h"

#include <cmath>
#include <memory>
#include <vector>

namespace gfxgallery {

namespace {

struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, BitmapDeleter>;

// Colours 0xTTRRGGBB, all opaque: what lies away from the edges is exact.
constexpr uint32_t kStarColour = 0x00D03030;
constexpr uint32_t kOutlineColour = 0x00207020;
constexpr uint32_t kLineColour = 0x00203090;
constexpr uint32_t kImageInk = 0x00801080;
constexpr uint32_t kGlyphColour = 0x00101010;

// The glyph outlines in whole pixels from their origin (y down): a
// triangle, a square with a square hole and a bar.
struct GlyphShape {
    std::vector<std::vector<TPoint>> contours;
    int32_t advance;
};

// Built on the first call and kept until the program ends, so references to it stay valid. A
// position in this table is also the glyph's index in the OpenVG font. The square's hole runs the
// opposite way round from its outer edge, so the windings cancel to 0 and the hole stays open
// under the nonzero rule.
const std::vector<GlyphShape>& GlyphShapes()
{
    static const std::vector<GlyphShape> shapes = {
        {{{{0, 0}, {4, -9}, {8, 0}}}, 9},
        {{{{0, -8}, {7, -8}, {7, 0}, {0, 0}}, {{2, -6}, {2, -2}, {5, -2}, {5, -6}}}, 9},
        {{{{0, -9}, {3, -9}, {3, 0}, {0, 0}}}, 5},
    };
    return shapes;
}

// Copies whole pixels without scaling, so the outline must be drawn with 0 fraction bits, unlike
// those of Star and Curve, which need 6.
void AddContours(TOutline* o, const std::vector<std::vector<TPoint>>& contours)
{
    for (const auto& contour : contours) {
        o->StartContour();
        for (const TPoint& p : contour)
            o->AddPoint(p.x, p.y, kOutlineOnCurve);
    }
}

// A star of five points in 26.6.
void Star(TOutline* o, double cx, double cy, double r)
{
    // Each step is 144 degrees, so the line skips a corner each time and crosses itself. The
    // middle is wound twice: even-odd leaves it empty and nonzero fills it. With centre (22, 22)
    // and radius 19 the first point is the top, (22, 3), stored as (1408, 192).
    for (int32_t i = 0; i < 5; ++i) {
        const double a = -M_PI / 2 + i * 4 * M_PI / 5;
        o->AddPoint(static_cast<int32_t>(std::lround((cx + r * std::cos(a)) * 64)),
                    static_cast<int32_t>(std::lround((cy + r * std::sin(a)) * 64)), kOutlineOnCurve);
    }
}

// An open curve with a quadratic and a cubic piece, in 26.6.
void Curve(TOutline* o, double x, double y)
{
    // Converts pixels to 26.6. One control point between two points on the curve makes the
    // quadratic piece, two make the cubic one.
    auto at = [](double v) { return static_cast<int32_t>(std::lround(v * 64)); };
    o->AddPoint(at(x), at(y + 20), kOutlineOnCurve);
    o->AddPoint(at(x + 10), at(y - 5), kOutlineQuadratic);
    o->AddPoint(at(x + 20), at(y + 15), kOutlineOnCurve);
    o->AddPoint(at(x + 28), at(y + 30), kOutlineCubic);
    o->AddPoint(at(x + 38), at(y - 5), kOutlineCubic);
    o->AddPoint(at(x + 44), at(y + 10), kOutlineOnCurve);
}

// Makes a 16 by 16 test pattern for the format, or returns null when there is no bitmap, which the
// caller has to check. Formats other than mono and gray8 are written as four bytes a pixel.
BitmapPtr MakeImage(int32_t format)
{
    constexpr int32_t kSide = 16;
    int32_t status = 0;
    BitmapPtr b(BitmapCreate(&status, format, kSide, kSide, 0, nullptr));
    if (!b)
        return b;
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            // Rows are found by the stride, since a row may be longer than its pixels. In the mono
            // case the leftmost pixel is the highest bit: x = 10 is bit 0x20 of byte 1. Bits are
            // both set and cleared, so the old contents do not matter.
            uint8_t* row = b->pixels + static_cast<ptrdiff_t>(y) * b->stride;
            if (format == kFormatMono) {
                // Checks of 4 pixels.
                if (((x / 4 + y / 4) & 1) == 0)
                    row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
                else
                    row[x / 8] = static_cast<uint8_t>(row[x / 8] & ~(0x80 >> (x % 8)));
            } else if (format == kFormatGray8) {
                // Four bars of 0, 85, 170 and 255: x = 9 gives 170.
                row[x] = static_cast<uint8_t>((x / 4) * 85);
            } else {
                // Opaque quarters of four dark colours (ink on a coverage
                // target as well).
                static const uint8_t kQuarters[4][3] = {{200, 0, 0}, {0, 160, 0}, {0, 0, 255}, {160, 120, 0}};
                // Row and column halves pick the quarter: x = 3, y = 10 gives index 2, the blue
                // one. The first byte written below is the transparency, where 0 means opaque.
                const uint8_t* c = kQuarters[(y / 8) * 2 + x / 8];
                uint8_t* p = row + 4 * x;
                p[0] = 0;
                p[1] = c[0];
                p[2] = c[1];
                p[3] = c[2];
            }
        }
    return b;
}

// 0xTTRRGGBB as OpenVG's 0xRRGGBBAA.
VGuint Rgba(uint32_t colour)
{
    // The transparency is turned into alpha by subtracting it from 255: 0x00D03030 becomes
    // 0xD03030FF.
    return (colour & 0x00FFFFFF) << 8 | (255 - (colour >> 24));
}

// Keeps the first nonzero status in result and ignores later ones. It returns the status just
// passed in, not the one kept.
int32_t First(int32_t* result, int32_t status)
{
    if (status && !*result)
        *result = status;
    return status;
}

} // namespace

// The static makes the start run once, and its outcome is kept: later calls return the same
// answer, a failure included, without trying again. The device is created before EGL is touched.
bool StartVgStack()
{
    static const bool started = [] {
        if (!createGraphicsDevice())
            return false;
        eglInitZol();
        EGLDisplay display = eglGetDisplay(255);
        return display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE;
    }();
    return started;
}

// Needs a current OpenVG context. The paints are bound once here, and later SetColours only
// changes their colours.
TVgSceneObjects::TVgSceneObjects()
{
    fill = vgCreatePaint();
    stroke = vgCreatePaint();
    vgSetPaint(fill, VG_FILL_PATH);
    vgSetPaint(stroke, VG_STROKE_PATH);
    font = vgCreateFont(static_cast<VGint>(GlyphShapes().size()));
    for (size_t g = 0; g < GlyphShapes().size(); ++g) {
        const GlyphShape& shape = GlyphShapes()[g];
        VGPath path =
            vgCreatePath(VG_PATH_FORMAT_STANDARD, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0, VG_PATH_CAPABILITY_APPEND_TO);
        for (const auto& contour : shape.contours) {
            std::vector<VGubyte> segments;
            std::vector<VGfloat> data;
            for (size_t i = 0; i < contour.size(); ++i) {
                // A contour is one move, then lines, then a close that takes no coordinates: the
                // triangle gives 4 segments and 6 numbers.
                segments.push_back(i == 0 ? VG_MOVE_TO_ABS : VG_LINE_TO_ABS);
                data.push_back(static_cast<float>(contour[i].x));
                data.push_back(static_cast<float>(contour[i].y));
            }
            segments.push_back(VG_CLOSE_PATH);
            vgAppendPathData(path, static_cast<VGint>(segments.size()), segments.data(), data.data());
        }
        const VGfloat origin[2] = {0, 0};
        const VGfloat escapement[2] = {static_cast<float>(shape.advance), 0};
        // The glyph keeps its own reference to the path, so the handle can be destroyed right
        // after.
        vgSetGlyphToPath(font, static_cast<VGuint>(g), path, VG_FALSE, origin, escapement);
        vgDestroyPath(path);
    }
    // OpenVG holds the oldest error until it is asked for, so one query covers all the calls
    // above. After a failure the font handle is invalid, which the destructor checks for.
    if (vgGetError() != VG_NO_ERROR) {
        vgDestroyFont(font);
        font = VG_INVALID_HANDLE;
    }
}

TVgSceneObjects::~TVgSceneObjects()
{
    if (font != VG_INVALID_HANDLE)
        vgDestroyFont(font);
    // The paints are unbound before they are destroyed, and the last call clears any error so that
    // it does not show up in someone else's query.
    vgSetPaint(VG_INVALID_HANDLE, VG_FILL_PATH | VG_STROKE_PATH);
    vgDestroyPaint(fill);
    vgDestroyPaint(stroke);
    vgGetError();
}

void TVgSceneObjects::SetColours(uint32_t fillColour, uint32_t strokeColour) const
{
    vgSetColor(fill, Rgba(fillColour));
    vgSetColor(stroke, Rgba(strokeColour));
}

void LoadCanvasMatrices(int32_t height)
{
    // OpenVG reads matrices column by column, so this is x' = x and y' = height - y. With a height
    // of 100, y = 10 lands at 90.
    const VGfloat flip[9] = {1, 0, 0, 0, -1, 0, 0, static_cast<float>(height), 1};
    // The matrix mode is global to the context, so it is saved here and put back after the loop.
    const VGint mode = vgGeti(VG_MATRIX_MODE);
    for (VGint m : {VG_MATRIX_PATH_USER_TO_SURFACE, VG_MATRIX_IMAGE_USER_TO_SURFACE, VG_MATRIX_GLYPH_USER_TO_SURFACE}) {
        vgSeti(VG_MATRIX_MODE, m);
        vgLoadMatrix(flip);
    }
    vgSeti(VG_MATRIX_MODE, mode);
}

// Objects may be null for a canvas that needs no OpenVG paints, but when vg is given it must be
// too, because the glyph branch takes the font from it. Returns 0 or a failure status.
int32_t DrawVgScene(TCanvas* canvas, TVgCanvas* vg, const TVgSceneObjects* objects)
{
    int32_t result = 0;
    // Colours go to the canvas and, when there are objects, to the bound paints as well, so both
    // hold the same pair.
    auto colours = [&](uint32_t fill, uint32_t stroke) {
        canvas->SetColour(fill);
        canvas->SetStrokeColour(stroke);
        if (objects)
            objects->SetColours(fill, stroke);
    };

    // Filled stars, even-odd and nonzero, and a stroked curve.
    colours(kStarColour, kOutlineColour);
    for (int32_t rule : {kDrawFillEvenOdd, 1}) {
        TOutline star;
        Star(&star, rule == kDrawFillEvenOdd ? 22 : 62, 22, 19);
        First(&result, canvas->DrawPath(star, 6, rule, false, nullptr));
    }
    // Pen sizes are 16.16 fixed point, so this is a pen of 3 pixels.
    canvas->SetPenSize(3 << 16, 3 << 16);
    TOutline curve;
    Curve(&curve, 96, 8);
    First(&result, canvas->DrawPath(curve, 6, 0, true, nullptr));

    // The four line styles.
    colours(kLineColour, kLineColour);
    canvas->SetPenSize(2 << 16, 2 << 16);
    for (int32_t style = kLineSolid; style <= kLineWavy; ++style) {
        const int32_t y = 50 + 6 * style;
        First(&result, canvas->DrawLine(style, TPoint{4, y}, TPoint{76, y}));
    }
    First(&result, canvas->DrawLine(kLineSolid, TPoint{84, 46}, TPoint{110, 72}));

    // Images of 1, 8 and 32 bits.
    colours(kImageInk, kImageInk);
    struct Placed {
        int32_t format;
        TPoint at;
    };
    for (const Placed& p :
         {Placed{kFormatMono, {116, 44}}, Placed{kFormatGray8, {116, 64}}, Placed{kFormatTtrrggbb, {138, 52}}}) {
        BitmapPtr image = MakeImage(p.format);
        if (!image)
            return First(&result, kStatusOutOfMemory);
        First(&result, canvas->DrawBitmap(image.get(), p.at, nullptr));
    }

    // Glyphs in rows, spaced unevenly so each needs its adjustment.
    colours(kGlyphColour, kGlyphColour);
    const auto& shapes = GlyphShapes();
    int32_t gx = 4, gy = 94;
    for (int32_t i = 0; i < kVgSceneGlyphs; ++i) {
        // As 7 leaves 1 when divided by 3, the shapes simply take turns: 0, 1, 2, 0.
        const auto g = static_cast<size_t>((i * 7) % 3);
        const TPoint origin{gx, gy};
        if (vg) {
            First(&result, vg->AddGlyph(objects->Font(), static_cast<VGuint>(g), origin,
                                        static_cast<float>(shapes[g].advance), true, false));
        } else {
            TOutline outline;
            AddContours(&outline, shapes[g].contours);
            First(&result, canvas->DrawPath(outline, 0, 1, false, &origin));
        }
        // Every fourth glyph is followed by 2 extra pixels, so the first origins are 4, 13, 22, 27
        // and 38. The last step is 11 where the shape's advance is 9.
        gx += shapes[g].advance + (i % 4 == 3 ? 2 : 0);
        // Tested after the step, for the glyph to come: 12 pixels are kept free, more than the
        // widest shape's 8, so no glyph crosses the right edge.
        if (gx > kVgSceneWidth - 12) {
            gx = 4;
            gy += 14;
        }
    }
    // Finishes the glyphs handed to AddGlyph, while the glyph colours are still set. Its failure
    // counts like that of any other step.
    if (vg)
        First(&result, vg->FlushGlyphs());
    return result;
}

} // namespace gfxgallery
