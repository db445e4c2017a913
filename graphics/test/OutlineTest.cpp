/*
 * Checks outlines in two ways: against FreeType on real glyphs, and against hand-worked results on
 * small point lists. For glyphs, a test font loads an FT_Outline, ConvertOutline turns it into a
 * TOutline, and both go through the same step so that the results can be compared. Path calls are
 * gathered as strings by a recording sink that serves both sides, directly for TOutline and
 * through C callbacks for FreeType. Coordinates are mostly 26.6 fixed point, 64 units to the
 * pixel, which is why 63 and shifts by 6 recur in the expected values.
 */
#include "graphics/Outline.h"

#include "base/Status.h"
#include "graphics_test/FontOutlines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include FT_BBOX_H

namespace {

// Calls recorded as text, so that two call lists compare in one assertion.
class TRecordingSink : public TPathSink {
public:
    std::vector<std::string> calls;
    // The pen position, kept only to recognise zero-length lines. Every call that moves the pen
    // must update it, or a later line would be judged against a stale point.
    TPoint current;
    TPoint start;
    // Zero-length lines are dropped (FreeType closes every contour with one).
    bool dropZeroLines = true;

    int32_t MoveTo(const TPoint& p) override
    {
        current = start = p;
        calls.push_back("M " + S(p));
        return 0;
    }
    int32_t LineTo(const TPoint& p) override
    {
        // The pen is updated below even when the line is dropped. Only straight lines are
        // filtered; a curve that ends where it began can still enclose an area and is recorded.
        if (!(dropZeroLines && p.x == current.x && p.y == current.y)) {
            calls.push_back("L " + S(p));
        }
        current = p;
        return 0;
    }
    int32_t ConicTo(const TPoint& c, const TPoint& p) override
    {
        calls.push_back("Q " + S(c) + " " + S(p));
        current = p;
        return 0;
    }
    int32_t CubicTo(const TPoint& c1, const TPoint& c2, const TPoint& p) override
    {
        calls.push_back("C " + S(c1) + " " + S(c2) + " " + S(p));
        current = p;
        return 0;
    }
    static std::string S(const TPoint& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
};

// FreeType's vector members are longs, so they are narrowed here to the int32 coordinates that
// TPoint holds.
TPoint P(const FT_Vector* v)
{
    return {static_cast<int32_t>(v->x), static_cast<int32_t>(v->y)};
}

std::vector<std::string> FreeTypeCalls(FT_Outline* outline)
{
    TRecordingSink sink;
    // Zero initialisation matters beyond the four callbacks: it leaves FreeType's shift and delta
    // at 0, so coordinates arrive unscaled.
    FT_Outline_Funcs funcs{};
    // A lambda without captures converts to the plain function pointer FreeType wants, so the sink
    // travels through the user pointer instead. A nonzero return would stop the decomposition.
    funcs.move_to = [](const FT_Vector* to, void* user) {
        return static_cast<int>(static_cast<TRecordingSink*>(user)->MoveTo(P(to)));
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
        return static_cast<int>(static_cast<TRecordingSink*>(user)->LineTo(P(to)));
    };
    funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user) {
        return static_cast<int>(static_cast<TRecordingSink*>(user)->ConicTo(P(c), P(to)));
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        return static_cast<int>(static_cast<TRecordingSink*>(user)->CubicTo(P(c1), P(c2), P(to)));
    };
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and can't be
    // used in a function that returns one.
    EXPECT_EQ(FT_Outline_Decompose(outline, &funcs, &sink), 0);
    return sink.calls;
}

struct TFontCase {
    const char* path;
    int pixels;
};

const TFontCase kFonts[] = {
    {KAVRO_FONT_DEJAVU_SANS, 40},
    {KAVRO_FONT_LATIN_MODERN, 40}, // CFF: cubic arcs
    {KAVRO_FONT_NANUM_GOTHIC, 24},
};

std::vector<uint32_t> GlyphsOf(const TTestFont& font)
{
    // Compared as strings, since comparing two char pointers would test addresses. This font is
    // sampled from the Hangul syllables, U+AC00 to U+D7A3, instead of being walked in full.
    if (std::string(font.Name()) == KAVRO_FONT_NANUM_GOTHIC) {
        return font.CharacterGlyphs(0xAC00, 0xD7A3, 37);
    }
    return font.AllGlyphs();
}

} // namespace

TEST(Outline, DecompositionMatchesFreeTypeOnFontOutlines)
{
    for (const TFontCase& f : kFonts) {
        TTestFont font(f.path);
        ASSERT_TRUE(font.SetPixelSize(f.pixels)) << f.path;
        int compared = 0;
        for (uint32_t g : GlyphsOf(font)) {
            FT_Outline* ft = font.LoadOutline(g);
            if (!ft) {
                continue;
            }
            TOutline outline;
            ConvertOutline(*ft, &outline);
            TRecordingSink ours;
            // Closing is switched on to match FreeType, which ends each contour back at its start.
            // Both sinks drop zero-length lines, so a contour that already ends there gives the
            // same calls on either side.
            ASSERT_EQ(outline.Decompose(&ours, nullptr, true), 0) << f.path << " glyph " << g;
            ASSERT_EQ(ours.calls, FreeTypeCalls(ft)) << f.path << " glyph " << g;
            ++compared;
        }
        // Glyphs without an outline are skipped above, so this count keeps the test from passing
        // when hardly anything was compared.
        EXPECT_GT(compared, 100) << f.path;
    }
}

// Point counts around the two-point steps, each extreme alone at every
// position, with flags and kinds that must stay out of the box.
TEST(Outline, ControlBoxFindsEachExtremeAtEveryPosition)
{
    const int32_t kLimit = 0x7FFFFFFF;
    for (int32_t n = 1; n <= 7; ++n) {
        for (int32_t at = 0; at < n; ++at) {
            for (int32_t which = 0; which < 4; ++which) {
                std::vector<TOutlinePoint> points(static_cast<size_t>(n));
                for (int32_t i = 0; i < n; ++i) {
                    // The first member gets the largest values of either sign, so it would show at
                    // once if it leaked into the box. The real coordinates stay small, x from 10
                    // to 16 and y from -20 to -26, so the planted extreme stands out.
                    points[static_cast<size_t>(i)] = {i % 2 == 0 ? kLimit : -kLimit, 10 + i, -20 - i, kOutlineCubic};
                }
                TOutlinePoint& p = points[static_cast<size_t>(at)];
                // Indexed by which: 0 and 2 plant the smallest and largest x, 1 and 3 the smallest
                // and largest y.
                const int32_t extremes[] = {-kLimit, -kLimit, kLimit, kLimit};
                (which % 2 == 0 ? p.x : p.y) = extremes[which];
                TOutline outline;
                ASSERT_EQ(outline.AddPoints(points.data(), n), 0);
                // Seeded from the first point, not from zeros: every ordinary x is positive and
                // every ordinary y negative, so a zero seed would stretch the box to the origin.
                TRect expected{points[0].x, points[0].y, points[0].x, points[0].y};
                for (const TOutlinePoint& q : points) {
                    expected.left = std::min(expected.left, q.x);
                    expected.top = std::min(expected.top, q.y);
                    expected.right = std::max(expected.right, q.x);
                    expected.bottom = std::max(expected.bottom, q.y);
                }
                TRect box;
                ASSERT_TRUE(outline.ControlBox(&box));
                EXPECT_EQ(box.left, expected.left) << n << " points, extreme " << which << " at " << at;
                EXPECT_EQ(box.top, expected.top) << n << " points, extreme " << which << " at " << at;
                EXPECT_EQ(box.right, expected.right) << n << " points, extreme " << which << " at " << at;
                EXPECT_EQ(box.bottom, expected.bottom) << n << " points, extreme " << which << " at " << at;
            }
        }
    }
}

TEST(Outline, BoundsMatchFreeTypeControlAndExactBoxes)
{
    for (const TFontCase& f : kFonts) {
        TTestFont font(f.path);
        ASSERT_TRUE(font.SetPixelSize(f.pixels));
        for (uint32_t g : GlyphsOf(font)) {
            FT_Outline* ft = font.LoadOutline(g);
            if (!ft) {
                continue;
            }
            TOutline outline;
            ConvertOutline(*ft, &outline);
            FT_BBox cbox;
            FT_Outline_Get_CBox(ft, &cbox);
            TRect box;
            ASSERT_TRUE(outline.ControlBox(&box));
            EXPECT_EQ(box.left, cbox.xMin);
            EXPECT_EQ(box.top, cbox.yMin);
            EXPECT_EQ(box.right, cbox.xMax);
            EXPECT_EQ(box.bottom, cbox.yMax);
            // The offset is in 26.6 units and is added before rounding, left and top down, right
            // and bottom up. An xMin of 10 gives 110 >> 6 = 1, and an xMax of 30 gives (130 + 63)
            // >> 6 = 3.
            TPoint offset{100, -30};
            TRect pixels;
            ASSERT_TRUE(outline.PixelControlBox(&pixels, &offset));
            EXPECT_EQ(pixels.left, (cbox.xMin + 100) >> 6);
            EXPECT_EQ(pixels.right, (cbox.xMax + 100 + 63) >> 6);
            EXPECT_EQ(pixels.top, (cbox.yMin - 30) >> 6);
            EXPECT_EQ(pixels.bottom, (cbox.yMax - 30 + 63) >> 6);

            // Unlike the control box, this one follows the curves themselves and leaves out
            // control points they don't reach. ExactBounds widens it to whole pixels but stays in
            // 26.6 units; masking with ~63 rounds down for negatives too, so -1 becomes -64.
            FT_BBox bbox;
            ASSERT_EQ(FT_Outline_Get_BBox(ft, &bbox), 0);
            TRect exact;
            ASSERT_EQ(outline.ExactBounds(&exact, nullptr), 0);
            EXPECT_EQ(exact.left, bbox.xMin & ~63) << f.path << " glyph " << g;
            EXPECT_EQ(exact.top, bbox.yMin & ~63) << f.path << " glyph " << g;
            EXPECT_EQ(exact.right, (bbox.xMax + 63) & ~63) << f.path << " glyph " << g;
            EXPECT_EQ(exact.bottom, (bbox.yMax + 63) & ~63) << f.path << " glyph " << g;
        }
    }
}

TEST(Outline, DecompositionEdgeCases)
{
    // In the points, kind 0 is on the curve, 1 a quadratic control and 2 a cubic one. An entry in
    // ends is the index where the next contour starts, and the last contour has none: four points
    // with {3} make contours of three points and one. Entries must increase strictly and lie above
    // 0 and below the point count.
    struct Case {
        const char* what;
        std::vector<TOutlinePoint> points;
        std::vector<int32_t> ends;
        bool close;
        int32_t status;
        std::vector<std::string> calls;
    } cases[] = {
        {"four quadratic controls",
         {{0, 0, 0, 1}, {0, 100, 0, 1}, {0, 100, 100, 1}, {0, 0, 100, 1}},
         {},
         false,
         0,
         {"M 0,50", "Q 0,0 50,0", "Q 100,0 100,50", "Q 100,100 50,100", "Q 0,100 0,50"}},
        {"quadratic first, on-curve last",
         {{0, 0, 0, 1}, {0, 100, 0, 0}, {0, 0, 100, 0}},
         {},
         true,
         0,
         {"M 0,100", "Q 0,0 100,0", "L 0,100"}},
        {"cubic pair closing on the start",
         {{0, 0, 0, 0}, {0, 50, 100, 2}, {0, 100, 100, 2}},
         {},
         false,
         0,
         {"M 0,0", "C 50,100 100,100 0,0"}},
        {"cubic first", {{0, 0, 0, 2}, {0, 1, 1, 0}}, {}, false, kStatusInvalidOutline, {}},
        {"lone cubic", {{0, 0, 0, 0}, {0, 1, 1, 2}, {0, 2, 2, 0}}, {}, false, kStatusInvalidOutline, {"M 0,0"}},
        {"two contours",
         {{0, 0, 0, 0}, {0, 10, 0, 0}, {0, 5, 5, 0}, {0, 6, 6, 0}},
         {3},
         true,
         0,
         {"M 0,0", "L 10,0", "L 5,5", "L 0,0", "M 6,6", "L 6,6"}},
        {"ends not increasing", {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 2, 2, 0}}, {2, 2}, false, kStatusInvalidOutline, {}},
        {"end past the points", {{0, 0, 0, 0}, {0, 1, 1, 0}}, {2}, false, kStatusInvalidOutline, {}},
        {"end zero", {{0, 0, 0, 0}, {0, 1, 1, 0}}, {0}, false, kStatusInvalidOutline, {}},
    };
    for (const Case& c : cases) {
        TOutline outline;
        for (const TOutlinePoint& p : c.points) {
            outline.AddPoint(p.x, p.y, p.kind);
        }
        for (int32_t e : c.ends) {
            // Appended straight to the list, so that bad ends get as far as Decompose and its
            // status can be checked.
            outline.ContourEnds().Append(&e, 1);
        }
        TRecordingSink sink;
        // Zero-length lines are kept here, so the closing line of the one-point contour, L 6,6,
        // shows up in the calls.
        sink.dropZeroLines = false;
        EXPECT_EQ(outline.Decompose(&sink, nullptr, c.close), c.status) << c.what;
        EXPECT_EQ(sink.calls, c.calls) << c.what;
    }
}

TEST(Outline, BulgingCurveBoundsLieBetweenOnCurveBoxAndControlBox)
{
    TOutline outline;
    outline.AddPoint(0, 0, kOutlineOnCurve);
    // Halfway along, the curve reaches half the control height, 1280 / 2 = 640. All these values
    // are multiples of 64, so rounding out to whole pixels leaves them unchanged.
    outline.AddPoint(640, 1280, kOutlineQuadratic); // peak at y = 640
    outline.AddPoint(1280, 0, kOutlineOnCurve);
    TRect exact;
    TOutlineExtremes extremes;
    ASSERT_EQ(outline.ExactBounds(&exact, &extremes), 0);
    EXPECT_EQ(exact.bottom, 640);
    EXPECT_EQ(exact.top, 0);
    EXPECT_EQ(extremes.right.x, 1280);
    TRect control;
    outline.ControlBox(&control);
    EXPECT_EQ(control.bottom, 1280);
    TRect snapped;
    ASSERT_EQ(outline.ExactBounds(&snapped, nullptr), 0);
    EXPECT_EQ(snapped.bottom, 640);
    EXPECT_EQ(snapped.right, 1280);

    TOutline empty;
    EXPECT_EQ(empty.ExactBounds(&snapped, nullptr), kStatusNotFound);
    EXPECT_EQ(empty.ContourCount(), 0);
}

TEST(Outline, OperationsTransformAppendConvertSnap)
{
    TOutline a;
    a.AddPoint(64, 128, kOutlineOnCurve);
    a.AddPoint(-64, 0, kOutlineQuadratic);
    a.AddPoint(0, 0, kOutlineOnCurve);
    TFixedTransform t;
    // The matrix is 16.16: x is doubled and y kept, and the shift of 0x8000 * 64 comes to 32
    // units. So x = 64 becomes 160, and -64 becomes -96, then -128 after Translate.
    t.Set(0x20000, 0, 0, 0x10000, 0x8000 * 64, 0);
    a.Transform(t);
    EXPECT_EQ(a.Points()[0].x, 128 + 32);
    EXPECT_EQ(a.Points()[0].y, 128);
    a.Translate(-32, 1);
    EXPECT_EQ(a.Points()[1].x, -128);
    EXPECT_EQ(a.Points()[1].y, 1);

    TOutline b;
    b.AddPoint(1, 1, kOutlineOnCurve);
    b.StartContour();
    b.AddPoint(2, 2, kOutlineOnCurve);
    ASSERT_EQ(a.Append(b), 0);
    EXPECT_EQ(a.PointCount(), 5);
    ASSERT_EQ(a.ContourCount(), 3);
    // Appending ends the last contour of a at its old point count, 3, and moves b's own end from 1
    // to 1 + 3 = 4. Without that shift it would point into a's points.
    EXPECT_EQ(*static_cast<const int32_t*>(a.ContourEnds().At(0)), 3);
    EXPECT_EQ(*static_cast<const int32_t*>(a.ContourEnds().At(1)), 4);
    EXPECT_EQ(a.Validate(), 0);

    TOutline c;
    // The bias of 63 applies to x alone: (1 + 63) >> 6 is 1, while y = 2 with no bias drops to 0.
    ASSERT_EQ(c.ConvertFrom(b, 63, 0, 0), 0); // 26.6 to whole units
    EXPECT_EQ(c.Points()[0].x, 1);
    EXPECT_EQ(c.Points()[1].y, 0);
    // Going from 6 to 16 fraction bits shifts left by 10. The result replaces the earlier contents
    // of c instead of following them.
    ASSERT_EQ(c.ConvertFrom(b, 0, 0, 16), 0);
    EXPECT_EQ(c.Points()[1].x, 2 << 10);

    TOutline s;
    s.AddPoint(10, 10, kOutlineOnCurve);   // left and low: moves, then rounds
    s.AddPoint(100, 100, kOutlineOnCurve); // right and high
    // At 32 the coordinate is exactly half a pixel, and halves go up: (32 + 32) & ~63 is 64.
    s.AddPoint(33, 97, kOutlineOnCurve);   // x moves to 32, then rounds up
    int32_t groups[] = {1};
    ASSERT_EQ(s.SnapParts(groups, 1), 0);
    EXPECT_EQ(s.Points()[0].x, 0);
    EXPECT_EQ(s.Points()[0].y, 0);
    EXPECT_EQ(s.Points()[1].x, 128);
    EXPECT_EQ(s.Points()[1].y, 128);
    EXPECT_EQ(s.Points()[2].x, 64);
    EXPECT_EQ(s.Points()[2].y, 128);

    TOutline path;
    // From 16.16 to 26.6 is a division by 1024. The y value lies 511 above -65536, just under half
    // a step, so it must still round to -64; cutting towards zero would give -63.
    ASSERT_EQ(PathAppendPoint26(&path, {0x10000, -0x10000 + 511}, kOutlineOnCurve), 0);
    EXPECT_EQ(path.Points()[0].x, 64);
    EXPECT_EQ(path.Points()[0].y, -64);
}

TEST(Outline, DoublePathRefusesNonFinitePoints)
{
    TDoublePath path;
    // A refused point must leave the path untouched, so the count at the end is 1, for the one
    // finite point.
    EXPECT_EQ(path.AddPoint(std::nan(""), 0, kOutlineOnCurve), kStatusInvalidArgument);
    EXPECT_EQ(path.AddPoint(0, INFINITY, kOutlineOnCurve), kStatusInvalidArgument);
    EXPECT_EQ(path.AddPoint(1, 2, kOutlineOnCurve), 0);
    EXPECT_EQ(path.PointCount(), 1);
}
