// Grid fitting of "sff4" glyphs on hand outlines: the zone record, the
// default render classes, the vertical and horizontal rules, matching
// contours and the special characters.
#include "graphics/GridFit.h"

#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"
#include "graphics/HangulHinter.h"
#include "graphics/Sff4Font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

// A 16-pixel face with the format's default metrics and a one-pixel pen.
TSff4ZoneParameters Parameters16()
{
    TSff4ZoneParameters p;
    p.size = 16 << 16;
    p.penBox = TRect{0, 0, 1, 1};
    return p;
}

TSff4Zones Zones16()
{
    TSff4Zones z;
    ComputeSff4Zones(Parameters16(), &z);
    return z;
}

// Closed rectangle contours {left, top, right, bottom} in 26.6, y down.
void AddRectangle(TOutline* o, int32_t l, int32_t t, int32_t r, int32_t b)
{
    o->StartContour();
    o->AddPoint(l, t, kOutlineOnCurve);
    o->AddPoint(r, t, kOutlineOnCurve);
    o->AddPoint(r, b, kOutlineOnCurve);
    o->AddPoint(l, b, kOutlineOnCurve);
    o->AddPoint(l, t, kOutlineOnCurve);
}

std::vector<TOutlinePoint> PointsOf(const TOutline& o)
{
    return std::vector<TOutlinePoint>(o.Points(), o.Points() + o.PointCount());
}

bool SamePoints(const std::vector<TOutlinePoint>& a, const TOutline& o)
{
    if (static_cast<int32_t>(a.size()) != o.PointCount())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const TOutlinePoint& p = o.Points()[i];
        if (a[i].x != p.x || a[i].y != p.y || a[i].kind != p.kind)
            return false;
    }
    return true;
}

TRect Fit(TOutline* o, const TSff4Zones& z, int32_t code, uint32_t renderClass, const TRect* cell = nullptr)
{
    TGlyphHint hint;
    hint.codePoint = code;
    hint.renderClass = renderClass;
    const int64_t cellRight = std::min<int64_t>(static_cast<int64_t>(z.cellWidth) * 64, INT32_MAX);
    hint.cell = TRect{0, z.roundedBox.top, static_cast<int32_t>(cellRight), z.roundedBox.bottom};
    if (cell != nullptr)
        hint.cell = *cell;
    TRect box;
    EXPECT_EQ(FitSff4Glyph(o, z, hint, &box), 0);
    return box;
}

TEST(GridFitTest, ZonesFollowTheSizePenAndDesignBox)
{
    const TSff4Zones z = Zones16();
    // 15 pixels (the size less the pen) over 105 grid units.
    EXPECT_EQ(z.scaleY, (15 << 16) / 105);
    EXPECT_EQ(z.scaleX, (15 << 16) / 105);
    // The baseline rises by the pen's bottom.
    EXPECT_EQ(z.baselineY, -64);
    EXPECT_LT(z.box.top, z.baselineY);
    EXPECT_GT(z.box.bottom, z.baselineY);
    EXPECT_EQ(z.roundedBox.left % 64, 0);
    EXPECT_EQ(z.roundedBox.right % 64, 0);
    EXPECT_EQ(z.roundedBox.top % 64, 0);
    EXPECT_EQ(z.roundedBox.bottom % 64, 0);
    EXPECT_EQ(z.innerBox.left - z.box.left, z.box.right - z.innerBox.right);
    EXPECT_EQ(z.innerStepX, 64);
    EXPECT_EQ(z.cellWidth % 2, 0);
    EXPECT_EQ(z.cellWidth, 16); // 15 rounded up to even
    EXPECT_EQ(z.snapX, ((16 << 16) / 105 * 35 + 512) >> 10);

    // An odd cell narrows under the em-sizing face flag.
    TSff4ZoneParameters p = Parameters16();
    p.evenCellDown = true;
    TSff4Zones narrow;
    ComputeSff4Zones(p, &narrow);
    EXPECT_EQ(narrow.cellWidth, 14);

    // A pen as tall as the size keeps one pixel of scale instead of a
    // collapsed or flipped glyph.
    p = Parameters16();
    p.penBox = TRect{-8, -8, 8, 8};
    TSff4Zones tall;
    ComputeSff4Zones(p, &tall);
    EXPECT_EQ(tall.scaleY, (1 << 16) / 105);
    EXPECT_LT(tall.box.top, tall.box.bottom);
}

TEST(GridFitTest, TheHangulHinterGetsThePenGapsAndTheFullWidthCell)
{
    const struct {
        TRect penBox;
        int32_t gapX, gapY;
        int32_t boxRight; // the em through the zone scale, whole pixels
    } cases[] = {
        {TRect{0, 0, 0, 0}, 1, 1, 16}, // filled outlines: no pen
        {TRect{0, 0, 1, 1}, 1, 1, 15},
        {TRect{-1, -1, 1, 2}, 2, 3, 13},
    };
    for (const auto& c : cases) {
        TSff4ZoneParameters p = Parameters16();
        p.penBox = c.penBox;
        TSff4Zones z;
        ComputeSff4Zones(p, &z);
        const THangulMetrics m = Sff4HangulMetrics(z);
        EXPECT_EQ(m.gap[kHangulAxisX], c.gapX);
        EXPECT_EQ(m.gap[kHangulAxisY], c.gapY);
        EXPECT_EQ(m.scale[kHangulAxisX], z.scaleX);
        EXPECT_EQ(m.scale[kHangulAxisY], z.scaleY);
        EXPECT_EQ(m.boxLeft, 0);
        EXPECT_EQ(m.boxRight, c.boxRight) << c.penBox.right;
    }
}

TEST(GridFitTest, XHeightPixelLineStaysBetweenAscentAndBaseline)
{
    // An x-height below half the ascent moves to half the ascent.
    TSff4ZoneParameters p = Parameters16();
    p.xHeight = 50;
    TSff4Zones z;
    ComputeSff4Zones(p, &z);
    EXPECT_EQ(z.xHeightY, -283);
    EXPECT_EQ(z.xHeightPixelY, -6 * 64); // m = -13 pixels, m / 2 = -6
    // The default x-height lies well inside: only rounded.
    const TSff4Zones d = Zones16();
    EXPECT_EQ(d.xHeightPixelY, (d.xHeightY + 32) & ~63);
}

TEST(GridFitTest, DefaultRenderClasses)
{
    struct Case {
        int32_t code;
        int32_t widthClass;
        uint32_t expected;
    };
    const Case cases[] = {
        {'a', kSff4WidthProportional, 0x201},
        {'A', kSff4WidthProportional, 0x203},         // exception 0x2
        {'f', kSff4WidthProportional, 0x8401},        // 0x8400 clears 0x240
        {'b', kSff4WidthProportional, 0x401},         // 0x400 clears 0x240
        {'W', kSff4WidthProportional, 0x209},         // quantum 4
        {0xFF21, kSff4WidthProportional, 0x203},      // full-width A folds to A
        {'A', kSff4WidthHalf, 0x10000203},            // half width adds 0x10000000
        {0x0627, kSff4WidthProportional, 0x1},        // Arabic
        {0xAC00, kSff4WidthFull, kFitHangul},         // Hangul
        {0x3042, kSff4WidthProportional, 0x4000000},  // Hiragana
        {0x4E01, kSff4WidthFull, 0x180040},           // Han
        {0x4E00, kSff4WidthFull, 0x4080041},          // a listed Han component
        {0x2500, kSff4WidthProportional, 0},          // box drawing
        {0x3008, kSff4WidthFull, 0x81 & ~0x240u},     // 0x80 clears 0x40
        {0x05D4, kSff4WidthProportional, 0x1000201},  // Hebrew special
        {0x20A9, kSff4WidthProportional, 0x10000041}, // half-width won sign
    };
    for (const Case& c : cases)
        EXPECT_EQ(DefaultRenderClass(c.code, c.widthClass), c.expected) << std::hex << c.code;
}

TEST(GridFitTest, ClassZeroAndNoEffectLeaveTheOutlineAlone)
{
    const TSff4Zones z = Zones16();
    for (uint32_t renderClass : {0u, static_cast<uint32_t>(kFitNoEffect)}) {
        TOutline o;
        AddRectangle(&o, 10, -300, 150, -70);
        const std::vector<TOutlinePoint> before = PointsOf(o);
        const TRect box = Fit(&o, z, 'x', renderClass);
        EXPECT_TRUE(SamePoints(before, o)) << renderClass;
        EXPECT_EQ(box.left, 10);
        EXPECT_EQ(box.bottom, -70);
    }
}

TEST(GridFitTest, OutlinesBeyond512PixelsAreNotFitted)
{
    const TSff4Zones z = Zones16();
    const int32_t far[][4] = {{10, -300, 32768, -70}, {-32769, -300, 150, -70}, {10, -40000, 150, -70}};
    for (const auto& r : far) {
        TOutline o;
        AddRectangle(&o, r[0], r[1], r[2], r[3]);
        const std::vector<TOutlinePoint> before = PointsOf(o);
        Fit(&o, z, 'x', 0x41);
        EXPECT_TRUE(SamePoints(before, o)) << r[0] << " " << r[1] << " " << r[2];
    }
}

TEST(GridFitTest, ZonesOfAbsurdSizesSaturateAndFitNothing)
{
    // The largest size over one grid unit and a design box at the grid's
    // far end: the zones saturate instead of wrapping and the fitter
    // leaves a small outline alone for every class bit.
    TSff4ZoneParameters p;
    p.size = INT32_MAX;
    p.emUnits = 1;
    p.boxTop = p.boxRight = 65535;
    p.boxBottom = p.boxLeft = 0;
    p.xHeight = 65535;
    p.penBox = TRect{-2, -2, 3, 3};
    TSff4Zones z;
    ComputeSff4Zones(p, &z);
    EXPECT_LE(z.box.top, z.box.bottom);
    for (int32_t bit = 0; bit < 32; ++bit) {
        TOutline o;
        AddRectangle(&o, 10, -300, 150, -70);
        const std::vector<TOutlinePoint> before = PointsOf(o);
        Fit(&o, z, 'x', 1u << bit);
        EXPECT_TRUE(SamePoints(before, o)) << bit;
    }
}

TEST(GridFitTest, VerticalRules)
{
    // Rectangle spans in 26.6 (y down) and the fitted top and bottom.
    struct Case {
        const char* what;
        uint32_t renderClass;
        int32_t top, bottom;
        int32_t fittedTop, fittedBottom;
    };
    const Case cases[] = {
        {"0x40 keeps the rounded height under the rounded top", 0x40, 10, 150, 0, 128},
        {"0x80 centres on an even number of pixels", 0x80, 10, 200, 0, 256},
        {"0x80 gives a flat glyph two pixels", 0x80, 40, 50, 0, 128},
        {"0x100 rounds 3 pixels up to 4", 0x100, 10, 200, 0, 256},
        {"0x100 rounds 5 pixels down to 4", 0x100, 10, 330, 64, 320},
        {"0x4000 makes at least 2 pixels", 0x4000, 10, 40, -64, 64},
    };
    const TSff4Zones z = Zones16();
    for (const Case& c : cases) {
        TOutline o;
        AddRectangle(&o, 0, c.top, 640, c.bottom);
        const TRect box = Fit(&o, z, 'x', c.renderClass);
        EXPECT_EQ(box.top, c.fittedTop) << c.what;
        EXPECT_EQ(box.bottom, c.fittedBottom) << c.what;
        TRect points;
        ASSERT_TRUE(o.ControlBox(&points));
        EXPECT_EQ(points.top, c.fittedTop) << c.what;
        EXPECT_EQ(points.bottom, c.fittedBottom) << c.what;
    }
}

TEST(GridFitTest, HorizontalRules)
{
    struct Case {
        const char* what;
        int32_t code;
        uint32_t renderClass;
        int32_t left, right;
        int32_t fittedLeft, fittedRight;
    };
    const Case cases[] = {
        {"0x1 whole pixels", 'x', 0x1, 40, 170, 64, 192},
        {"0x1 a left edge under half a pixel goes to one pixel", 'x', 0x1, 10, 150, 64, 192},
        {"0x1 a factor outside 2/3..4/3 leaves the width", 'x', 0x1, 10, 50, 10, 50},
        {"0x2 a quantum of two pixels", 'x', 0x2, 40, 170, 64, 192},
        {"0x8 a quantum of four pixels", 'x', 0x8, 40, 320, 64, 320},
        {"0x800 widens one pixel to two", 'x', 0x801, 40, 104, 64, 192},
        {"0x8000000 widens one pixel to three", 'x', 0x8000001, 40, 104, 64, 256},
        {"0x10000000 narrows to half the cell less pen and a pixel", 'x', 0x10000001, 40, 730, 64, 448},
        {"0x1000 at least one pen width plus a pixel", 'x', 0x1001, 40, 90, 64, 192},
    };
    const TSff4Zones z = Zones16();
    for (const Case& c : cases) {
        TOutline o;
        AddRectangle(&o, c.left, -300, c.right, -70);
        const TRect box = Fit(&o, z, c.code, c.renderClass);
        EXPECT_EQ(box.left, c.fittedLeft) << c.what;
        EXPECT_EQ(box.right, c.fittedRight) << c.what;
        TRect points;
        ASSERT_TRUE(o.ControlBox(&points));
        EXPECT_EQ(points.left, c.fittedLeft) << c.what;
        EXPECT_EQ(points.right, c.fittedRight) << c.what;
    }
}

TEST(GridFitTest, WidthFromHeightAndTheWideW)
{
    // 0x30: a 4-pixel-tall glyph becomes 4 pixels wide.
    const TSff4Zones z = Zones16();
    TOutline o;
    AddRectangle(&o, 40, -400, 100, -144);
    TRect box = Fit(&o, z, 'x', kFitWidthFromHeight | kFitForceScale);
    EXPECT_EQ(box.right - box.left, 256);

    // "W" of five points, the first two on one x, 4 pixels in quanta of 4:
    // 6 pixels once the pen is wider than one pixel.
    TSff4ZoneParameters p = Parameters16();
    p.penBox = TRect{-1, -1, 1, 1};
    TSff4Zones wide;
    ComputeSff4Zones(p, &wide);
    for (const bool widePen : {false, true}) {
        TOutline w;
        w.StartContour();
        const int32_t points[5][2] = {{100, -600}, {100, -500}, {200, -70}, {300, -600}, {400, -70}};
        for (const auto& q : points)
            w.AddPoint(q[0], q[1], kOutlineOnCurve);
        box = Fit(&w, widePen ? wide : z, 'W', DefaultRenderClass('W', kSff4WidthProportional));
        EXPECT_EQ(box.right - box.left, widePen ? 384 : 256) << widePen;
    }
}

TEST(GridFitTest, AccentsKeepAPenHeightAndAPixelAboveTheirBase)
{
    // 0x10000: an accent reaching into its cell (the base letter's box)
    // moves up until its bottom is a pen height and a pixel above the
    // base's top.
    const TSff4Zones z = Zones16();
    const TRect cell{0, -640, 640, -64};
    TOutline o;
    AddRectangle(&o, 200, -660, 300, -600);
    const TRect box = Fit(&o, z, 0x301, kFitClearCellTop | kFitKeepHeight, &cell);
    EXPECT_EQ(box.bottom, cell.top - (z.PenHeight() + 1) * 64);
    EXPECT_EQ(box.bottom - box.top, 64);
}

TEST(GridFitTest, InnerBoxModeMapsTheMarginBands)
{
    const TSff4Zones z = Zones16();
    const int32_t dTop = z.roundedBox.top - z.penBox.top * 64;
    const int32_t dBottom = z.roundedBox.bottom - z.penBox.bottom * 64;
    // A top in the band above the inner box with nothing measured inside
    // it goes to the reference top; the bottom likewise to the reference
    // bottom.
    TOutline o;
    AddRectangle(&o, 200, z.box.top + 1, 300, z.box.bottom - 1);
    TRect box = Fit(&o, z, 0x4E01, kFitInnerBox);
    EXPECT_EQ(box.top, dTop);
    EXPECT_EQ(box.bottom, dBottom);
    // A top just inside the inner box maps from the band's end to two
    // steps under the reference top; the point above the band's end goes
    // one step above that.
    TOutline inner;
    AddRectangle(&inner, 200, z.innerBox.top + 1, 300, z.box.bottom - 1);
    Fit(&inner, z, 0x4E01, kFitInnerBox);
    EXPECT_EQ(inner.Points()[0].y, dTop + z.innerStepY);
    EXPECT_EQ(inner.Points()[2].y, dBottom);
}

TEST(GridFitTest, CentringInTheCell)
{
    // A 3-pixel glyph in the 16-pixel cell: 13 pixels left over, odd, so
    // the width grows to 4 and sits 6 pixels in.
    const TSff4Zones z = Zones16();
    TOutline o;
    AddRectangle(&o, 500, -300, 692, -70);
    const TRect box = Fit(&o, z, 'x', kFitCentreInCell | kFitWholePixels);
    EXPECT_EQ(box.left, 6 * 64);
    EXPECT_EQ(box.right, 10 * 64);
}

TEST(GridFitTest, XHeightZonesOfAscendersAndDotted)
{
    // A stem from the x-height line to the baseline: "f", "i" and "j" take
    // the adjusted pixel line, "b", "d", "h", "k" and "t" the exact line
    // rounded.
    TSff4ZoneParameters p = Parameters16();
    p.xHeight = 50;
    TSff4Zones z;
    ComputeSff4Zones(p, &z);
    ASSERT_NE(z.xHeightPixelY, (z.xHeightY + 32) & ~63);
    for (int32_t code : {'f', 'i', 'j', 'b', 'd', 'h', 'k', 't'}) {
        TOutline o;
        AddRectangle(&o, 100, z.xHeightY, 228, z.baselineY);
        const TRect box = Fit(&o, z, code, DefaultRenderClass(code, kSff4WidthProportional));
        const bool pixelLine = code == 'f' || code == 'i' || code == 'j';
        EXPECT_EQ(box.top, pixelLine ? z.xHeightPixelY : (z.xHeightY + 32) & ~63) << static_cast<char>(code);
        EXPECT_EQ(box.bottom, z.baselineY) << static_cast<char>(code);
    }
}

TEST(GridFitTest, MatchingContoursKeepAPenWidthAndAPixelApart)
{
    const TSff4Zones z = Zones16();
    TOutline o;
    o.StartContour();
    o.AddPoint(200, -300, kOutlineOnCurve);
    o.AddPoint(200, -70, kOutlineOnCurve);
    o.StartContour();
    o.AddPoint(230, -300, kOutlineOnCurve);
    o.AddPoint(230, -70, kOutlineOnCurve);
    Fit(&o, z, '#', kFitMatchingContours);
    const int32_t gap = ((o.Points()[2].x + 32) & ~63) - ((o.Points()[0].x + 32) & ~63);
    EXPECT_EQ(gap, (z.PenWidth() + 1) * 64);
    EXPECT_EQ(o.PointCount(), 4);
}

TEST(GridFitTest, SquareOrnamentEndsWithEqualGaps)
{
    // U+F8EB: four squares in two columns and two rows, closer than a pen.
    const TSff4Zones z = Zones16();
    TOutline o;
    AddRectangle(&o, 64, -640, 256, -448);  // top left
    AddRectangle(&o, 290, -640, 482, -448); // top right
    AddRectangle(&o, 64, -420, 256, -228);  // bottom left
    AddRectangle(&o, 290, -420, 482, -228); // bottom right
    const uint32_t renderClass = DefaultRenderClass(0xF8EB, kSff4WidthProportional);
    ASSERT_NE(renderClass & kFitSpecial, 0u);
    Fit(&o, z, 0xF8EB, renderClass);
    TRect b[4];
    for (int32_t c = 0; c < 4; ++c) {
        const TOutlinePoint* first = nullptr;
        const TOutlinePoint* end = nullptr;
        o.ContourPoints(c, &first, &end);
        b[c] = TRect{first->x, first->y, first->x, first->y};
        for (const TOutlinePoint* p = first; p != end; ++p) {
            b[c].left = std::min(b[c].left, p->x);
            b[c].right = std::max(b[c].right, p->x);
            b[c].top = std::min(b[c].top, p->y);
            b[c].bottom = std::max(b[c].bottom, p->y);
        }
    }
    const int32_t topGap = b[1].left - b[0].right, bottomGap = b[3].left - b[2].right;
    const int32_t leftGap = b[2].top - b[0].bottom, rightGap = b[3].top - b[1].bottom;
    EXPECT_EQ(topGap, bottomGap);
    EXPECT_EQ(leftGap, rightGap);
    EXPECT_GT(topGap, z.PenWidth() * 64);
    EXPECT_GT(leftGap, z.PenHeight() * 64);
    EXPECT_EQ(o.PointCount(), 20);
}

TEST(GridFitTest, PercentPartsFollowTheirHeights)
{
    // "%": a ring, the stroke and a ring as three parts; each part gets
    // class 0x70 whatever class it had: whole-pixel height under its rounded
    // top and a width that follows the height.
    const TSff4Zones z = Zones16();
    TOutline o;
    AddRectangle(&o, 64, -700, 200, -520);
    AddRectangle(&o, 100, -720, 500, -80);
    AddRectangle(&o, 400, -250, 530, -70);
    const TSff4Part parts[] = {{0, 1, 0x1}, {1, 2, 0x1}, {2, 3, 0x1}};
    const TRect cell{0, z.roundedBox.top, z.cellWidth * 64, z.roundedBox.bottom};
    FitSff4GlyphParts(&o, z, '%', 0, cell, parts, 3);
    for (int32_t c = 0; c < 3; ++c) {
        const TOutlinePoint* first = nullptr;
        const TOutlinePoint* end = nullptr;
        o.ContourPoints(c, &first, &end);
        int32_t top = first->y, bottom = first->y, left = first->x, right = first->x;
        for (const TOutlinePoint* p = first; p != end; ++p) {
            top = std::min(top, p->y);
            bottom = std::max(bottom, p->y);
            left = std::min(left, p->x);
            right = std::max(right, p->x);
        }
        EXPECT_EQ(top % 64, 0) << c;
        EXPECT_EQ((bottom - top) % 64, 0) << c;
        EXPECT_EQ(right - left, bottom - top) << c;
    }
}

TEST(GridFitTest, EachPartsCellTakesThePreviousPartsTopAndBottom)
{
    // A base and two stacked accents that clear their cell's top: the
    // second accent clears the first, not the base. A fifth part is never
    // fitted.
    const TSff4Zones z = Zones16();
    TOutline o;
    AddRectangle(&o, 100, -640, 500, -64);  // base
    AddRectangle(&o, 200, -700, 300, -630); // accent over the base
    AddRectangle(&o, 200, -720, 300, -650); // accent over the accent
    AddRectangle(&o, 100, -64, 500, -64);   // a fourth part of class 0
    AddRectangle(&o, 600, -300, 610, -290); // a fifth part
    const uint32_t accent = kFitClearCellTop | kFitKeepHeight;
    const TSff4Part parts[] = {{0, 1, 0}, {1, 2, accent}, {2, 3, accent}, {3, 4, 0}, {4, 5, kFitMinHeight2}};
    const TRect cell{0, z.roundedBox.top, z.cellWidth * 64, z.roundedBox.bottom};
    const std::vector<TOutlinePoint> before = PointsOf(o);
    FitSff4GlyphParts(&o, z, 0x1EA0, 0, cell, parts, 5);
    auto box = [&](int32_t c) {
        const TOutlinePoint* first = nullptr;
        const TOutlinePoint* end = nullptr;
        o.ContourPoints(c, &first, &end);
        TRect b{first->x, first->y, first->x, first->y};
        for (const TOutlinePoint* p = first; p != end; ++p) {
            b.top = std::min(b.top, p->y);
            b.bottom = std::max(b.bottom, p->y);
        }
        return b;
    };
    const int32_t clearance = (z.PenHeight() + 1) * 64;
    EXPECT_LE(box(1).bottom, box(0).top - clearance);
    EXPECT_EQ(box(2).bottom, box(1).top - clearance);
    for (int32_t i = 20; i < 25; ++i)
        EXPECT_EQ(o.Points()[i].y, before[static_cast<size_t>(i)].y) << i;
}

TEST(GridFitTest, TheFitterIgnoresTheHangulHintersStatus)
{
    // Twenty-one contours: the hinter refuses, the outline stays.
    const TSff4Zones z = Zones16();
    TOutline o;
    for (int32_t i = 0; i < 21; ++i)
        AddRectangle(&o, 30 * i, -600, 30 * i + 20, -100);
    const std::vector<TOutlinePoint> before = PointsOf(o);
    Fit(&o, z, 0xAC00, kFitHangul);
    EXPECT_TRUE(SamePoints(before, o));
}

TEST(GridFitTest, HanGlyphsSnapToThePenAdjustedDesignBox)
{
    // Within 35 grid units of every design-box edge: the glyph takes the
    // rounded box less the pen.
    const TSff4Zones z = Zones16();
    const uint32_t renderClass = DefaultRenderClass(0x4E01, kSff4WidthFull);
    ASSERT_NE(renderClass & kFitSnapBox, 0u);
    TOutline o;
    AddRectangle(&o, z.box.left + 20, z.box.top + 20, z.box.right - 20, z.box.bottom - 20);
    const TRect box = Fit(&o, z, 0x4E01, renderClass);
    EXPECT_EQ(box.left, z.roundedBox.left - z.penBox.left * 64);
    EXPECT_EQ(box.right, z.roundedBox.right - z.penBox.right * 64);
    EXPECT_EQ(box.top, z.roundedBox.top - z.penBox.top * 64);
    EXPECT_EQ(box.bottom, z.roundedBox.bottom - z.penBox.bottom * 64);
    TRect points;
    ASSERT_TRUE(o.ControlBox(&points));
    EXPECT_EQ(points.left, box.left);
    EXPECT_EQ(points.right, box.right);
    EXPECT_EQ(points.top, box.top);
    EXPECT_EQ(points.bottom, box.bottom);
}

TEST(GridFitTest, HebrewHeKeepsItsLegBelowTheRoof)
{
    // U+05D4: the roof with its right leg, and a left leg starting just
    // under the roof; the left leg's top moves to a pen height and a pixel
    // below the fitted top.
    const TSff4Zones z = Zones16();
    TOutline o;
    o.StartContour();
    o.AddPoint(100, -600, kOutlineOnCurve);
    o.AddPoint(500, -600, kOutlineOnCurve);
    o.AddPoint(500, z.baselineY, kOutlineOnCurve);
    o.StartContour();
    o.AddPoint(120, -580, kOutlineOnCurve);
    o.AddPoint(120, z.baselineY, kOutlineOnCurve);
    const TRect box = Fit(&o, z, 0x05D4, DefaultRenderClass(0x05D4, kSff4WidthProportional));
    EXPECT_EQ(o.Points()[3].y, box.top + (z.PenHeight() + 1) * 64);
    EXPECT_EQ(o.Points()[4].y, box.bottom);
    EXPECT_EQ(o.PointCount(), 5);
}

TEST(GridFitTest, TradeMarkGroupsTakeEvenPixelWidths)
{
    // U+2122 of three contours: "T" (contours 0 and 1) and "M" (2).
    const TSff4Zones z = Zones16();
    TOutline o;
    AddRectangle(&o, 70, -700, 330, -660);
    AddRectangle(&o, 180, -700, 220, -400);
    AddRectangle(&o, 390, -700, 650, -400);
    Fit(&o, z, 0x2122, DefaultRenderClass(0x2122, kSff4WidthProportional));
    const int32_t groups[][2] = {{0, 2}, {2, 3}};
    for (const auto& g : groups) {
        int32_t left = INT32_MAX, right = INT32_MIN;
        for (int32_t c = g[0]; c < g[1]; ++c) {
            const TOutlinePoint* first = nullptr;
            const TOutlinePoint* end = nullptr;
            o.ContourPoints(c, &first, &end);
            for (const TOutlinePoint* p = first; p != end; ++p) {
                left = std::min(left, p->x);
                right = std::max(right, p->x);
            }
        }
        EXPECT_EQ(left % 64, 0) << g[0];
        EXPECT_EQ((right - left) % 128, 0) << g[0];
        EXPECT_GE(right - left, 128) << g[0];
    }
}

// Hex bytes; '#' starts a comment to the end of the line.
std::string Hex(const char* text)
{
    std::string bytes;
    int digits = 0, value = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '#') {
            while (p[1] != 0 && p[1] != '\n')
                ++p;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(*p)))
            continue;
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (*p | 0x20) - 'a' + 10);
        if (++digits == 2) {
            bytes.push_back(static_cast<char>(value));
            digits = value = 0;
        }
    }
    return bytes;
}

// One glyph "I": a stroke from the baseline (grid y 26) to grid y 100 at
// x 50, and a table-11 range giving "I" class 0 (index 12, ignored, in
// kPlainFixture).
const char kClassRangeFixture[] = R"(
    73 66 66 34 00 0E 00 01 00 01 00 00 00 00  # 0: "sff4", H 14, 0x10001
    00 07                                      # 14: seven directory entries
    00 00 00 00 00 3A  00 01 00 00 00 44       # tables 0 at 58, 1 at 68
    00 02 00 00 00 50  00 03 00 00 00 5B       # tables 2 at 80, 3 at 91
    00 04 00 00 00 61  00 05 00 00 00 66       # tables 4 at 97, 5 at 102
    00 0B 00 00 00 68                          # table 11 at 104
    00 01 00 00 00 01 00 08 00 49              # 58: name "I"
    00 00 00 01 FF FF FF FF FF FF FF FF        # 68: 12-byte metrics
    01 00 00 49 00 4A 00 01 80 00 00           # 80: U+0049 at offset 0
    00 01 32 1A B2 64                          # 91: one inline contour
    01 00 00 8A 0A                             # 97: shape 0
    00 00                                      # 102: shape 0 at +0
    00 01 00 49 00 4A 00 00 00 00              # 104: U+0049 class 0
)";

struct TFaceGlyph {
    int32_t status = 0;
    TGlyphMetrics metrics;
    std::vector<uint8_t> pixels;
};

// "I" drawn through the manager at 20 pixels: its metrics and coverage.
TFaceGlyph DrawnGlyph(const std::string& bytes, uint32_t hinting)
{
    TFontManager manager;
    EXPECT_EQ(AddFontDrivers(&manager, new TSff4FontDriver(), nullptr, nullptr), 0);
    TFontSource source;
    source.kind = kFontSourceMemory;
    source.bytes = bytes.data();
    source.length = static_cast<int32_t>(bytes.size());
    TFontFile* file = nullptr;
    TFaceGlyph result;
    result.status = manager.AddFont(source, &file, nullptr, false, 0, 0, 0);
    if (result.status != 0 || file == nullptr)
        return result;
    TFontFace* face = file->Face(0);
    TFaceEngine engine{&manager};
    EXPECT_EQ(engine.Init(), 0);
    TFontSpec spec;
    spec.size = 20;
    spec.hinting = hinting;
    EXPECT_EQ(face->PrepareFor(&engine, spec, 1), 0);
    uint32_t applied = 0;
    std::unique_ptr<TGlyphEntry> glyph(face->GetGlyph(&result.status, &engine, 'I', 0, 0, &applied));
    if (glyph == nullptr)
        return result;
    result.metrics = glyph->metrics;
    if (const TBitmap* image = glyph->Bitmap()) {
        for (int32_t y = 0; y < image->height; ++y)
            for (int32_t x = 0; x < image->width; ++x)
                result.pixels.push_back(image->pixels[static_cast<int64_t>(y) * image->stride + x]);
    }
    return result;
}

TEST(GridFitTest, TheSff4FaceFitsByRenderClassUnlessHintingIsOff)
{
    // The stroke's top lies at 74 x 20 / 105 = 14.1 pixels unfitted; fitted
    // it rounds to 14, so the pen's ink ends on a pixel edge and the image
    // changes. Hinting "none" and a class-0 range leave the design geometry.
    std::string plain = Hex(kClassRangeFixture);
    plain[53] = 0x0C; // the table-11 entry becomes index 12, ignored
    const std::string ranged = Hex(kClassRangeFixture);
    const TFaceGlyph fitted = DrawnGlyph(plain, 0);
    const TFaceGlyph unfitted = DrawnGlyph(plain, 1);
    const TFaceGlyph classZero = DrawnGlyph(ranged, 0);
    for (const TFaceGlyph* g : {&fitted, &unfitted, &classZero}) {
        ASSERT_EQ(g->status, 0);
        ASSERT_FALSE(g->pixels.empty());
    }
    EXPECT_NE(fitted.pixels, unfitted.pixels);
    EXPECT_EQ(classZero.pixels, unfitted.pixels);
    EXPECT_EQ(classZero.metrics.top, unfitted.metrics.top);
    EXPECT_EQ(classZero.metrics.height, unfitted.metrics.height);
}

} // namespace
