// The text pages: each drawn on white by a raster canvas of format 63 with
// an engine core that has DejaVu Sans and Nanum Gothic registered, then
// written with kavro_png. Thin grey lines show the widths, boxes and paths
// the text was given.
#include "TextPages.h"

#include "graphics/Bitmap.h"
#include "graphics/CoreFont.h"
#include "graphics/FontEngineCore.h"
#include "graphics/Outline.h"
#include "graphics/RasterCanvas.h"
#include "graphics/TextLayout.h"
#include "png_io/Png.h"

#include "base/Status.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace gfxgallery {

namespace {

// Colours are 0x00RRGGBB: Write takes red from bits 16 to 23, green from bits 8 to 15 and blue
// from the low byte.
constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kInk = 0x00101010;
constexpr uint32_t kGuide = 0x00B0B0B0;
constexpr uint32_t kLabel = 0x00606060;
constexpr uint32_t kAccent = 0x002050C0;
constexpr uint32_t kWarning = 0x00C02020;

// Pairs BitmapDestroy with BitmapCreate, so that a page's bitmap is released on early returns too.
struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, BitmapDeleter>;

struct CoreDeleter {
    void operator()(TFontEngineCore* core) const { delete core; }
};
using CorePtr = std::unique_ptr<TFontEngineCore, CoreDeleter>;

// Widens byte by byte and decodes nothing, so it suits ASCII only. The step through unsigned char
// matters where char is signed: byte 0xE9 becomes 0x00E9, where a direct cast would give 0xFFE9.
std::u16string Wide(const char* ascii)
{
    std::u16string out;
    for (const char* p = ascii; *p != 0; ++p)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return out;
}

// Registers one font file with the core and returns the core's status. The source only borrows the
// path's characters, so the widened string has to stay alive until AddFont returns.
int32_t AddFontFile(TFontEngineCore* core, const char* path)
{
    const std::u16string wide = Wide(path);
    TFontSource source;
    source.kind = kFontSourcePath;
    source.path = wide.c_str();
    TFontFile* file = nullptr;
    return core->AddFont(source, &file, nullptr, false, 0, 0, 0);
}

// One page: a white bitmap of format 63 and the canvas that draws on it.
class TPage {
public:
    // A constructor can return no status, so failure shows as a null canvas: without a bitmap no
    // canvas is made and Ok() is false. Line, Frame and Write use the pointers unchecked, so Ok()
    // must be asked first.
    TPage(TFontEngineCore* core, int32_t width, int32_t height)
    {
        int32_t status = kStatusSuccess;
        bitmap.reset(BitmapCreate(&status, kFormatTtrrggbb, width, height, 0, nullptr));
        if (bitmap) {
            canvas = std::make_unique<TRasterCanvas>(core, bitmap.get(), static_cast<TCanvas*>(nullptr));
            // The whole bitmap is painted before anything else, so the page's background does not
            // depend on what a new bitmap holds.
            canvas->SetColour(kWhite);
            canvas->FillRect(TRect{0, 0, width, height}, true);
        }
    }
    bool Ok() const { return canvas != nullptr; }
    TRasterCanvas* Canvas() { return canvas.get(); }

    // Sets colour and pen anew for each line and leaves them set. Code that draws after a guide
    // line has to choose its own colour and pen, as Text and Outlines do.
    void Line(TPoint from, TPoint to, uint32_t colour)
    {
        canvas->SetColour(colour);
        canvas->SetPenSize(kFixedOne, kFixedOne);
        canvas->DrawLine(kLineSolid, from, to);
    }
    // The lines run on the given coordinates themselves, so callers pass a rectangle one pixel
    // outside the area to be shown. A text box from 140 to 340 is framed at 139 and 340, and the
    // text's own columns stay clear of the guide.
    void Frame(const TRect& r, uint32_t colour)
    {
        Line(TPoint{r.left, r.top}, TPoint{r.right, r.top}, colour);
        Line(TPoint{r.right, r.top}, TPoint{r.right, r.bottom}, colour);
        Line(TPoint{r.right, r.bottom}, TPoint{r.left, r.bottom}, colour);
        Line(TPoint{r.left, r.bottom}, TPoint{r.left, r.top}, colour);
    }

    // Turns each pixel into four bytes, red first, and writes a constant alpha of 255 because the
    // top byte of the pixel is dropped. The accent colour 0x002050C0 becomes 20 50 C0 FF.
    bool Write(const std::string& path) const
    {
        png_io::Image image;
        image.width = bitmap->width;
        image.height = bitmap->height;
        // Widened to size_t before multiplying, so the byte count is not computed in 32 bits where
        // size_t is larger.
        image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x) {
                const uint32_t v = GetPixel(bitmap.get(), x, y);
                uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
                p[0] = static_cast<uint8_t>(v >> 16);
                p[1] = static_cast<uint8_t>(v >> 8);
                p[2] = static_cast<uint8_t>(v);
                p[3] = 0xFF;
            }
        return png_io::WritePng(path, image);
    }

private:
    // Declared before the canvas on purpose of order: members are destroyed in reverse, so the
    // canvas, which was given a bare pointer to this bitmap, goes first.
    BitmapPtr bitmap;
    std::unique_ptr<TRasterCanvas> canvas;
};

// One drawing method for each page, all with the same signature so that WriteTextPages can call
// them from a table. The core is borrowed and must outlive this object. The methods return false
// with the reason in error.
class TTextPages {
public:
    explicit TTextPages(TFontEngineCore* fontCore) : core(fontCore) { }

    // Gives the caller a font of its own at each call, so changing one, as TurnedBoxFit does with
    // the matrix, leaves the others alone. The family has to be one that the core already has
    // registered.
    std::unique_ptr<TCoreFont> Font(const char* family, int32_t size)
    {
        auto font = std::make_unique<TCoreFont>(core);
        const std::u16string name = Wide(family);
        font->SetFamily(TStringRef(name.c_str()));
        font->SetSize(size);
        return font;
    }

    // The shared way to put text on a page: it sets the colour, draws and hands back the status
    // for the caller to judge. A null layout means a plain line at the given point, as Label uses
    // it.
    int32_t Text(TPage* page, TCoreFont* font, const std::u16string& text, TPoint at, const TTextLayout* layout,
                 uint32_t colour, TTextMetrics* metrics = nullptr)
    {
        page->Canvas()->SetColour(colour);
        int32_t status = kStatusSuccess;
        DrawText(core, &status, page->Canvas(), font, TStringRef(text.c_str(), int32_t(text.size())), at, layout,
                 metrics, 0);
        return status;
    }

    // Captions are drawn at size 11 whatever the page's own font is. The status is not passed on,
    // so a caption does not decide whether the page succeeds.
    void Label(TPage* page, const char* text, TPoint at, uint32_t colour = kLabel)
    {
        std::unique_ptr<TCoreFont> small = Font("DejaVu Sans", 11);
        Text(page, small.get(), Wide(text), at, nullptr, colour);
    }

    // Every truncation kind with every alignment, left to right and right
    // to left, each line in a width shown by its frame.
    bool Truncation(TPage* page, std::string* error)
    {
        // Fifteen rows of 22 pixels follow from these values: the first baseline is 44 + 15 = 59
        // and the last 44 + 14 * 22 + 15 = 367, whose frame ends at 372 on a page 384 high. The
        // columns end at 340 and 600. A new kind or alignment needs a taller page.
        constexpr int32_t kWidth = 200;
        constexpr int32_t kRow = 22;
        constexpr int32_t kTop = 44;
        const int32_t columns[2] = {140, 400};
        Label(page, "kind, alignment", TPoint{8, 24});
        Label(page, "left to right, width 200", TPoint{columns[0], 24});
        Label(page, "right to left (direction 1), width 200", TPoint{columns[1], 24});
        const std::u16string latin = u"The quick brown fox jumps over the lazy dog";
        const std::u16string hebrew = u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD, "
                                      u"\u05D6\u05D4\u05D5 \u05D8\u05E7\u05E1\u05D8 \u05D0\u05E8\u05D5\u05DA "
                                      u"\u05DE\u05D0\u05D5\u05D3 \u05DE\u05D0\u05D5\u05D3";
        std::unique_ptr<TCoreFont> font = Font("DejaVu Sans", 14);
        const char* kinds[] = {"1 cut start", "2 cut end", "3 start, none", "4 show start", "5 show end"};
        // These values are combined with the kind in one number, so they must stay clear of the
        // bits that the kinds 1 to 5 use.
        const int32_t aligns[] = {0, 0x40, 0x80};
        const char* alignNames[] = {"", ", centre", ", end"};
        int32_t row = 0;
        for (int32_t kind = 1; kind <= 5; ++kind) {
            for (int32_t a = 0; a < 3; ++a) {
                const int32_t baseline = kTop + row * kRow + 15;
                // The longest name, "3 start, none, centre", has 21 characters, so 48 bytes leave
                // ample room.
                char name[48];
                std::snprintf(name, sizeof name, "%s%s", kinds[kind - 1], alignNames[a]);
                Label(page, name, TPoint{8, baseline});
                for (int32_t column = 0; column < 2; ++column) {
                    const int32_t x = columns[column];
                    // The frame reaches 15 pixels above the baseline and 5 below, 20 of the 22 in
                    // a row, so the frames of neighbouring rows do not touch.
                    page->Frame(TRect{x - 1, baseline - 15, x + kWidth, baseline + 5}, kGuide);
                    TTextLayout layout;
                    layout.maxWidth = kWidth;
                    // The kind fills the low bits and the alignment the bits above: kind 2 with
                    // 0x80 gives 0x82, the row labelled "2 cut end, end".
                    layout.alignment = kind | aligns[a];
                    layout.direction = column == 0 ? 0 : 1;
                    const int32_t status =
                        Text(page, font.get(), column == 0 ? latin : hebrew, TPoint{x, baseline}, &layout, kInk);
                    // The first line that fails ends the page, and WriteTextPages then writes no
                    // file for it.
                    if (status != kStatusSuccess) {
                        *error = "truncated line failed: status " + std::to_string(status);
                        return false;
                    }
                }
                ++row;
            }
        }
        return true;
    }

    // Text stretched into boxes of several shapes, a box with no width that
    // keeps the text's own, and a turned font, whose box turns with it round
    // the origin.
    bool BoxFit(TPage* page, std::string* error)
    {
        struct TBoxText {
            TRect box;
            const char16_t* text;
            const char* family;
            const char* label;
        };
        // The coordinates are those of the page. The last box has equal left and right edges,
        // which is how a box without a width is given.
        const TBoxText boxes[] = {
            {{20, 40, 300, 120}, u"Fit to box", "DejaVu Sans", "wide box"},
            {{330, 40, 620, 70}, u"a flat wide box", "DejaVu Sans", "flat box"},
            {{20, 160, 110, 340}, u"Tall", "DejaVu Sans", "tall box"},
            {{150, 160, 620, 230}, u"\uD55C\uAE00 \uC0C1\uC790 \uB9DE\uCDA4", "NanumGothic", "Hangul"},
            {{150, 270, 150, 330}, u"no width: its own width", "DejaVu Sans", "no width"},
        };
        std::unique_ptr<TCoreFont> font;
        for (const TBoxText& b : boxes) {
            font = Font(b.family, 16);
            // Only the guide is widened: the box without a width, at 150, is shown as 150 to 151
            // so that its frame has an inside, while the layout below still gets a width of 0.
            const TRect shown{b.box.left, b.box.top, b.box.right == b.box.left ? b.box.left + 1 : b.box.right,
                              b.box.bottom};
            page->Frame(TRect{shown.left - 1, shown.top - 1, shown.right, shown.bottom}, kGuide);
            Label(page, b.label, TPoint{b.box.left, b.box.top - 6});
            // The box is relative to the origin, which stands at its left.
            TTextStyle style;
            style.fitToBox = 1;
            // The origin is at (left, 0), so only the horizontal edges are shifted and the
            // vertical ones stay page coordinates. The flat box {330, 40, 620, 70} becomes {0, 40,
            // 290, 70} with its origin at (330, 0).
            style.box = TRect{0, b.box.top, b.box.right - b.box.left, b.box.bottom};
            TTextLayout layout;
            layout.style = &style;
            const int32_t status = Text(page, font.get(), b.text, TPoint{b.box.left, 0}, &layout, kInk);
            if (status != kStatusSuccess) {
                *error = "box fitting failed: status " + std::to_string(status);
                return false;
            }
        }
        // The turned box goes on the same page, in the free area at the lower right, and its
        // result becomes the result of the page.
        return TurnedBoxFit(page, error);
    }

    // The origin stands at the box's lower left corner: the box is turned
    // round it, and the ink fills the bounds of the turned box.
    bool TurnedBoxFit(TPage* page, std::string* error)
    {
        // With y pointing down, a negative angle lifts the right end of the text: the corner at
        // (180, 0) turns to about (169, -62), which is (569, 278) on the page.
        constexpr double kDegrees = -20;
        const TPoint origin{400, 340};
        const TRect box{0, -30, 180, 0};
        const double r = kDegrees * M_PI / 180;
        const double cs = std::cos(r);
        const double sn = std::sin(r);
        std::unique_ptr<TCoreFont> font = Font("DejaVu Sans", 16);
        // The spec is taken as a copy, so the turned matrix has no effect until SetSpec gives it
        // back to the font.
        TFontSpec spec = font->Spec();
        // The order cs, sn, -sn, cs stands for x' = cs * x - sn * y and y' = sn * x + cs * y, the
        // same turn as used for the corners below. Change both together, or the guide no longer
        // shows the box that the text is fitted to.
        spec.matrix.Set(DoubleToFixed(cs), DoubleToFixed(sn), DoubleToFixed(-sn), DoubleToFixed(cs), 0, 0);
        spec.matrix.UpdateIdentity();
        font->SetSpec(spec);
        const double corners[4][2] = {{double(box.left), double(box.top)},
                                      {double(box.right), double(box.top)},
                                      {double(box.right), double(box.bottom)},
                                      {double(box.left), double(box.bottom)}};
        TPoint turned[4];
        for (int32_t i = 0; i < 4; ++i) {
            const double x = corners[i][0];
            const double y = corners[i][1];
            // Turned about (0, 0) first and moved to the origin afterwards. The upper left corner
            // (0, -30) becomes about (-10, -28) and lands at (390, 312).
            turned[i] = TPoint{origin.x + RoundToInt(cs * x - sn * y), origin.y + RoundToInt(sn * x + cs * y)};
        }
        for (int32_t i = 0; i < 4; ++i)
            page->Line(turned[i], turned[(i + 1) % 4], kGuide);
        Label(page, "turned 20 degrees", TPoint{origin.x + 110, origin.y + 4});
        TTextStyle style;
        style.fitToBox = 1;
        // Unlike the boxes in BoxFit, this one is relative to the origin in both directions, and
        // it is passed unturned: the turn comes from the font's matrix alone.
        style.box = box;
        TTextLayout layout;
        layout.style = &style;
        const int32_t status = Text(page, font.get(), u"Turned box", origin, &layout, kInk);
        if (status != kStatusSuccess) {
            *error = "turned box fitting failed: status " + std::to_string(status);
            return false;
        }
        return true;
    }

    // Text along an arch, the same walked from its end, and a path with a
    // sharp turn: refused with the no-sharp-turn byte, drawn round the bend
    // without it.
    bool TextPath(TPage* page, std::string* error)
    {
        std::unique_ptr<TCoreFont> font = Font("DejaVu Sans", 18);
        TDoublePath arch;
        TDoublePath arch2;
        // The angle falls from pi to 0, so the 49 points run from left to right, and the sine is
        // subtracted because y points down. The first arch starts at (30, 170), peaks at (160, 50)
        // when i is 24 and ends at (290, 170). The order of the points is the direction of the
        // text.
        for (int32_t i = 0; i <= 48; ++i) {
            const double t = M_PI * (1.0 - i / 48.0);
            arch.AddPoint(160 + 130 * std::cos(t), 170 - 120 * std::sin(t), kOutlineOnCurve);
            arch2.AddPoint(480 + 130 * std::cos(t), 170 - 120 * std::sin(t), kOutlineOnCurve);
        }
        // Two legs meeting at 120 degrees.
        TDoublePath bend;
        TDoublePath bend2;
        // The factor 0.5 below flattens the second leg to (-110, 95). The path goes right and then
        // comes back down to the left, a change of direction of about 139 degrees, well past the
        // 90 that the warning label speaks of.
        const double legs[3][2] = {{0, 0}, {220, 0}, {220 - 110, 190}};
        for (const auto& p : legs) {
            bend.AddPoint(30 + p[0], 240 + p[1] * 0.5, kOutlineOnCurve);
            bend2.AddPoint(350 + p[0], 240 + p[1] * 0.5, kOutlineOnCurve);
        }
        struct TPathCase {
            const TDoublePath* path;
            bool reversed;
            bool noSharpTurn;
            const char16_t* text;
            const char* label;
            TPoint labelAt;
        };
        // The two bends have the same shape and differ in the no-sharp-turn flag, so the refusal
        // can be seen beside the text that goes on round the corner.
        const TPathCase cases[] = {
            {&arch, false, false, u"Text along a curve, start to end", "along the arch", {110, 190}},
            {&arch2, true, false, u"Text along a curve, end to start", "reversed", {450, 190}},
            {&bend, false, true, u"A sharp turn is refused here", "no sharp turn", {30, 300}},
            {&bend2, false, false, u"Round the bend it goes on", "sharp turn allowed", {350, 300}},
        };
        for (const TPathCase& c : cases) {
            const TDoublePathPoint* points = c.path->Points();
            // Each step joins a point to the one before it, so the path is shown open, and a path
            // of fewer than two points draws nothing.
            for (int32_t i = 1; i < c.path->PointCount(); ++i)
                page->Line(TPoint{RoundToInt(points[i - 1].x), RoundToInt(points[i - 1].y)},
                           TPoint{RoundToInt(points[i].x), RoundToInt(points[i].y)}, kGuide);
            TTextStyle style;
            style.path = c.path;
            style.pathStart = 4 * kFixedOne;
            style.reversed = c.reversed ? 1 : 0;
            style.noSharpTurn = c.noSharpTurn ? 1 : 0;
            TTextLayout layout;
            layout.style = &style;
            // Drawn first on a throw-away measure, so that a refused line
            // leaves nothing half drawn.
            int32_t status = kStatusSuccess;
            const std::u16string text = c.text;
            // The null canvas makes this the measuring pass. It gets the same font, text and
            // layout as the drawing below, so its status tells beforehand whether that line would
            // be refused.
            DrawText(core, &status, nullptr, font.get(), TStringRef(text.c_str()), TPoint{}, &layout, nullptr, 0);
            if (status == kStatusSuccess)
                status = Text(page, font.get(), text, TPoint{}, &layout, kInk);
            // Placed outside the success branch, so a refused case keeps its caption too.
            Label(page, c.label, c.labelAt);
            // A sharp turn is an expected outcome here and does not fail the page: the case gets a
            // second caption 16 pixels lower and the loop goes on. Other failures end the page.
            if (status == kStatusSharpTurn) {
                Label(page, "refused: turn over 90 degrees (0x52450019)", TPoint{c.labelAt.x, c.labelAt.y + 16},
                      kWarning);
            } else if (status != kStatusSuccess) {
                *error = "text along a path failed: status " + std::to_string(status);
                return false;
            }
        }
        return true;
    }

    // Text turned into a path, then stroked, and filled with a stroke.
    bool Outlines(TPage* page, std::string* error)
    {
        struct TOutlineText {
            const char* family;
            int32_t size;
            const char16_t* text;
            TPoint at;
            bool fill;
        };
        const TOutlineText rows[] = {
            {"DejaVu Sans", 72, u"Outlines", {20, 90}, false},
            {"DejaVu Sans", 72, u"Stroked", {20, 190}, true},
            {"NanumGothic", 64, u"\uD55C\uAE00 \uC724\uACFD", {20, 290}, false},
        };
        TRasterCanvas* canvas = page->Canvas();
        for (const TOutlineText& r : rows) {
            std::unique_ptr<TCoreFont> font = Font(r.family, r.size);
            int32_t status = kStatusSuccess;
            const std::u16string text = r.text;
            // The path belongs to this round of the loop and is freed at its end. A null pointer
            // is the sign of failure, and status then supplies the number for the message.
            std::unique_ptr<TDoublePath> path(
                TextToPath(core, &status, font.get(), TStringRef(text.c_str()), r.at, nullptr, nullptr, 0));
            if (path == nullptr) {
                *error = "text to path failed: status " + std::to_string(status);
                return false;
            }
            // Each contour closed by its first point again, so that the pen
            // strokes it all the way round.
            TOutline outline;
            // Copies the path from pixels in double to 26.6 integers, contour by contour, keeping
            // each point's kind so that curves stay curves. A coordinate of 90.5 becomes 5792. The
            // end pointer is one past the last point.
            for (int32_t contour = 0; contour < path->ContourCount(); ++contour) {
                const TDoublePathPoint* first = nullptr;
                const TDoublePathPoint* end = nullptr;
                path->ContourPoints(contour, &first, &end);
                outline.StartContour();
                for (const TDoublePathPoint* p = first; p < end; ++p)
                    outline.AddPoint(static_cast<int32_t>(std::lround(p->x * 64)),
                                     static_cast<int32_t>(std::lround(p->y * 64)), p->kind);
                // An empty contour has no first point to read, and one that begins with a control
                // point is left as it is, since a control point cannot serve as the end of the
                // closing line.
                if (first < end && first->kind == kOutlineOnCurve)
                    outline.AddPoint(static_cast<int32_t>(std::lround(first->x * 64)),
                                     static_cast<int32_t>(std::lround(first->y * 64)), kOutlineOnCurve);
            }
            // The fill comes before the stroke, so the pen's line lies on top of it. Its status is
            // kept, and the stroke is skipped if the fill failed.
            if (r.fill) {
                canvas->SetColour(0x00A0C0F0);
                status = canvas->DrawPath(outline, 6, 1, false, nullptr);
            }
            canvas->SetColour(kAccent);
            canvas->SetStrokeColour(kAccent);
            // Set in every round, since the pen is canvas state. The 6 passed to DrawPath below is
            // the number of fraction bits in the outline's coordinates.
            canvas->SetPenSize(2 * kFixedOne, 2 * kFixedOne);
            if (status == kStatusSuccess)
                status = canvas->DrawPath(outline, 6, 0, true, nullptr);
            if (status != kStatusSuccess) {
                *error = "stroking the text's outlines failed: status " + std::to_string(status);
                return false;
            }
        }
        return true;
    }

private:
    TFontEngineCore* core;
};

} // namespace

// Starts the core, registers both fonts, then draws and saves one page after another. It stops at
// the first failure: pages finished before that stay on disk and in written, and the later ones
// are not attempted.
bool WriteTextPages(const std::string& dir, std::vector<std::string>* written, std::string* error)
{
    int32_t status = kStatusSuccess;
    // Declared before the pages and canvases that hold a bare pointer to it, so it is destroyed
    // after them.
    CorePtr core(TFontEngineCore::CreateEngineCore(&status, 0));
    if (!core) {
        *error = "the font engine core cannot start: status " + std::to_string(status);
        return false;
    }
    // Both families have to be in the core before the first page is drawn, because the pages ask
    // for their fonts by family name.
    for (const char* path : {KAVRO_FONT_DEJAVU_SANS, KAVRO_FONT_NANUM_GOTHIC}) {
        status = AddFontFile(core.get(), path);
        if (status != kStatusSuccess) {
            *error = std::string("cannot load ") + path + ": status " + std::to_string(status);
            return false;
        }
    }
    TTextPages pages(core.get());
    // Ties each file name and page size to its drawing method. The methods place things at fixed
    // coordinates, so a size here and the layout in its method have to be changed together.
    struct TPageKind {
        const char* name;
        int32_t width;
        int32_t height;
        bool (TTextPages::*draw)(TPage*, std::string*);
    };
    const TPageKind kinds[] = {
        {kTruncationPageName, 620, 384, &TTextPages::Truncation},
        {kBoxFitPageName, 640, 360, &TTextPages::BoxFit},
        {kTextPathPageName, 640, 360, &TTextPages::TextPath},
        {kOutlinePageName, 640, 320, &TTextPages::Outlines},
    };
    for (const TPageKind& kind : kinds) {
        // A fresh page for each round: its bitmap and canvas are released before the next one is
        // made, and no pen or colour carries over.
        TPage page(core.get(), kind.width, kind.height);
        if (!page.Ok()) {
            *error = std::string("no bitmap for ") + kind.name;
            return false;
        }
        // The drawing method has already put its reason in error, so nothing is added here.
        if (!(pages.*kind.draw)(&page, error))
            return false;
        const std::string path = dir + "/" + kind.name;
        if (!page.Write(path)) {
            *error = "cannot write " + path;
            return false;
        }
        // Listed only once the file has been written.
        written->push_back(path);
    }
    return true;
}

} // namespace gfxgallery
