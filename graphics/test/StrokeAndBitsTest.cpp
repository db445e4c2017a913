/*
 * Checks stroking, curve flattening, rounded corners and bit streams against values worked out
 * independently, such as areas, arc lengths and hand-packed bits. The stroke tests send an outline
 * through FreeType and measure the result in two ways: exactly, from its flattened contours, and
 * as pixel coverage from the gray rasterizer. The flattening tests put a recording sink behind the
 * flattener and compare the recorded chain with points sampled from the curve's own formula.
 * Outline coordinates are mostly 26.6 fixed point, so 64 units make a pixel, while flattened paths
 * are measured in pixels as doubles.
 */
#include "base/Status.h"
#include "graphics/BezierFlattener.h"
#include "graphics/BitStream.h"
#include "graphics/OutlineStroker.h"
#include "graphics/Rasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Holds one FreeType library for the length of a test. A copy would release the same library
// twice, so tests keep it as a local and lend out only the handle.
class TFreeType {
public:
    // A fatal gtest assertion cannot be used in a constructor because it returns from the
    // function, so a failed start is recorded and the test goes on.
    TFreeType() { EXPECT_EQ(FT_Init_FreeType(&library), 0); }
    ~TFreeType() { FT_Done_FreeType(library); }
    FT_Library library = nullptr;
};

// Total coverage in pixels of an outline rendered by the gray converter.
double CoveredArea(const TOutline& outline, int w, int h)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    // The rasterizer works inside this static pool instead of allocating its own, so one call must
    // have destroyed its rasterizer before the next creates another. Two calls at the same time
    // would share the memory.
    alignas(8) static uint8_t pool[kRasterPoolBytes];
    int32_t status = 0;
    TGrayRasterizer* gray = CreateGrayRasterizer(&status, pool, sizeof pool);
    // Rows are w bytes apart with no padding, which matches the size of the pixel vector.
    TRasterTarget target{kRasterFormatGray, w, h, w, pixels.data()};
    EXPECT_EQ(GrayRenderToBitmap(gray, outline, target, 0, nullptr), 0);
    DestroyGrayRasterizer(gray);
    double sum = 0;
    for (uint8_t v : pixels) {
        // A full pixel is 255 and counts as 1, so a pixel half covered adds about 0.5 and edges
        // contribute their true share.
        sum += v / 255.0;
    }
    return sum;
}

// The filled area of an outline in pixels, from its contours flattened
// finely: outer contours and holes have opposite signs.
double OutlineArea(const TOutline& outline)
{
    TDoublePath* path = nullptr;
    // The new path belongs to this function, which deletes it below. The expectation does not stop
    // the function on failure, hence the null test in the loop; the area is then 0.
    EXPECT_EQ(FlattenOutline(outline, false, true, 0.001, nullptr, &path), 0);
    double total = 0;
    for (int32_t c = 0; path && c < path->ContourCount(); ++c) {
        const TDoublePathPoint* first;
        const TDoublePathPoint* end;
        path->ContourPoints(c, &first, &end);
        int32_t n = static_cast<int32_t>(end - first);
        for (int32_t i = 0; i < n; ++i) {
            const TDoublePathPoint& a = first[i];
            // The modulo joins the last point to the first, so the contour counts as closed. An
            // empty contour skips the loop and never divides by zero.
            const TDoublePathPoint& b = first[(i + 1) % n];
            // Shoelace sum, twice the signed area. The square (0,0), (0,20), (20,20), (20,0) adds
            // 0 - 400 - 400 + 0 = -800, and half its magnitude is 400. The sign is dropped only
            // after all contours are added, so that a hole is subtracted from its outer contour.
            total += a.x * b.y - b.x * a.y;
        }
    }
    delete path;
    return std::fabs(total / 2);
}

// A circle of radius r (pixels) around (c, c) as four quadratic-free cubic
// quarter arcs, in 26.6.
void AddCircle(TOutline* outline, double c, double r)
{
    // Distance of a control point from its arc's end that makes a cubic follow a quarter circle
    // closely. For r = 20 it is about 11.05 pixels, so with c = 70 the control at c + k is stored
    // as 5187.
    const double k = 0.5522847498 * r;
    auto p = [](double v) { return static_cast<int32_t>(std::lround(v * 64)); };
    outline->StartContour();
    outline->AddPoint(p(c + r), p(c), kOutlineOnCurve);
    outline->AddPoint(p(c + r), p(c + k), kOutlineCubic);
    outline->AddPoint(p(c + k), p(c + r), kOutlineCubic);
    outline->AddPoint(p(c), p(c + r), kOutlineOnCurve);
    outline->AddPoint(p(c - k), p(c + r), kOutlineCubic);
    outline->AddPoint(p(c - r), p(c + k), kOutlineCubic);
    outline->AddPoint(p(c - r), p(c), kOutlineOnCurve);
    outline->AddPoint(p(c - r), p(c - k), kOutlineCubic);
    outline->AddPoint(p(c - k), p(c - r), kOutlineCubic);
    outline->AddPoint(p(c), p(c - r), kOutlineOnCurve);
    outline->AddPoint(p(c + k), p(c - r), kOutlineCubic);
    // The last arc has no end point of its own: closing the contour leads it back to the first
    // point. The circle is therefore 12 points, 4 on the curve and 8 controls.
    outline->AddPoint(p(c + r), p(c - k), kOutlineCubic);
}

// Sink that keeps the start and the line ends it receives. It refuses curves with an error, so a
// flattener that passed one on unflattened would fail its test.
class TLineRecorder : public TDoublePathSink {
public:
    std::vector<TDoublePoint> points;
    // Number of lines accepted before LineTo fails; negative means no limit. The start point is in
    // the list too, so with 3 the fourth line finds 4 points, 4 > 3, and is refused.
    int32_t failAfter = -1;
    int32_t MoveTo(const TDoublePoint& p) override
    {
        points.push_back(p);
        return 0;
    }
    int32_t LineTo(const TDoublePoint& p) override
    {
        if (failAfter >= 0 && static_cast<int32_t>(points.size()) > failAfter) {
            // A value the tests can recognize when it comes back through the flattener.
            return 5;
        }
        points.push_back(p);
        return 0;
    }
    int32_t ConicTo(const TDoublePoint&, const TDoublePoint&) override { return kStatusInvalidArgument; }
    int32_t CubicTo(const TDoublePoint&, const TDoublePoint&, const TDoublePoint&) override
    {
        return kStatusInvalidArgument;
    }
};

// Evaluates the curve directly from its Bernstein polynomial, independently of the flattener under
// test. A degree other than 2 is taken as cubic and reads four points.
TDoublePoint Bezier(const TDoublePoint* p, int degree, double t)
{
    double u = 1 - t;
    if (degree == 2) {
        return {u * u * p[0].x + 2 * u * t * p[1].x + t * t * p[2].x,
                u * u * p[0].y + 2 * u * t * p[1].y + t * t * p[2].y};
    }
    return {u * u * u * p[0].x + 3 * u * u * t * p[1].x + 3 * u * t * t * p[2].x + t * t * t * p[3].x,
            u * u * u * p[0].y + 3 * u * u * t * p[1].y + 3 * u * t * t * p[2].y + t * t * t * p[3].y};
}

// Smallest distance from q to any segment of the chain. With fewer than two points there is no
// segment and the result is infinity, which fails any tolerance.
double DistanceToPolyline(const TDoublePoint& q, const std::vector<TDoublePoint>& line)
{
    double best = INFINITY;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        double dx = line[i + 1].x - line[i].x;
        double dy = line[i + 1].y - line[i].y;
        double len2 = dx * dx + dy * dy;
        // Position of q's projection along the segment, 0 at its start and 1 at its end. A segment
        // without length would divide by zero, so its start point is used.
        double t = len2 > 0 ? ((q.x - line[i].x) * dx + (q.y - line[i].y) * dy) / len2 : 0;
        // Clamping makes a projection beyond either end measure to that end, not to the endless
        // line through the segment.
        t = std::fmin(1, std::fmax(0, t));
        best = std::fmin(best, std::hypot(line[i].x + t * dx - q.x, line[i].y + t * dy - q.y));
    }
    return best;
}

} // namespace

TEST(Stroke, ClosedSquareWithARoundPenGivesOuterAndInnerContours)
{
    TFreeType ft;
    TOutline square;
    for (TPoint p : {TPoint{0, 0}, TPoint{0, 20}, TPoint{20, 20}, TPoint{20, 0}}) {
        square.AddPoint(p.x, p.y, kOutlineOnCurve);
    }
    TOutline stroke;
    ASSERT_EQ(StrokeOutline(ft.library, square, 4, 4, true, true, &stroke), 0);
    EXPECT_EQ(stroke.ContourCount(), 2);
    TRect box;
    ASSERT_TRUE(stroke.ControlBox(&box));
    // The points are given in whole pixels here and the stroke comes back in 26.6. A pen 4 wide
    // reaches 2 pixels to each side, so the square from 0 to 20 spans -2 to 22 pixels.
    EXPECT_EQ(box.left, -2 * 64);
    EXPECT_EQ(box.right, 22 * 64);

    // The same square open: one contour around the polyline.
    TOutline open;
    ASSERT_EQ(StrokeOutline(ft.library, square, 4, 4, true, false, &open), 0);
    EXPECT_EQ(open.ContourCount(), 1);

    // Ends that coincide close the contour without the flag.
    square.AddPoint(0, 0, kOutlineOnCurve);
    // The outline still holds the one contour of the previous stroke. A count of 2 therefore also
    // shows that the result is replaced, since appending would give 3.
    ASSERT_EQ(StrokeOutline(ft.library, square, 4, 4, true, false, &open), 0);
    EXPECT_EQ(open.ContourCount(), 2);

    // A pen of unequal width and height is refused.
    EXPECT_EQ(StrokeOutline(ft.library, square, 4, 6, true, true, &open), kStatusUnsupported);
}

// Contours that never leave their first point, as glyphs carry for their
// anchors, stroke to nothing and leave the other contours' stroke alone.
TEST(Stroke, ContoursOfOnePlaceStrokeToNothing)
{
    TFreeType ft;
    TOutline square;
    // The first point is repeated at the end, so the square is closed with either value of the
    // close flag.
    for (TPoint p : {TPoint{0, 0}, TPoint{0, 20}, TPoint{20, 20}, TPoint{20, 0}, TPoint{0, 0}}) {
        square.AddPoint(p.x * 64, p.y * 64, kOutlineOnCurve);
    }
    TOutline alone;
    ASSERT_EQ(StrokeOutline(ft.library, square, 128, 128, false, false, &alone), 0);
    const std::vector<std::vector<TPoint>> strays = {
        {{640, 640}},
        {{640, 640}, {640, 640}},
        {{100, 100}, {100, 100}, {100, 100}},
    };
    for (const std::vector<TPoint>& stray : strays) {
        SCOPED_TRACE(stray.size());
        for (bool close : {false, true}) {
            TOutline outline;
            ASSERT_EQ(outline.Copy(square), 0);
            // Without a new contour the stray points would extend the square's own contour.
            ASSERT_EQ(outline.StartContour(), 0);
            for (const TPoint& p : stray)
                ASSERT_EQ(outline.AddPoint(p.x, p.y, kOutlineOnCurve), 0);
            TOutline stroke;
            ASSERT_EQ(StrokeOutline(ft.library, outline, 128, 128, false, close, &stroke), 0);
            TOutline expected;
            ASSERT_EQ(StrokeOutline(ft.library, square, 128, 128, false, close, &expected), 0);
            ASSERT_EQ(stroke.PointCount(), expected.PointCount());
            for (int32_t i = 0; i < stroke.PointCount(); ++i) {
                EXPECT_EQ(stroke.Points()[i].x, expected.Points()[i].x);
                EXPECT_EQ(stroke.Points()[i].y, expected.Points()[i].y);
            }
            TOutline single;
            // The stray's points follow the square's in the array, so this address starts a run
            // holding the stray alone.
            EXPECT_EQ(StrokePoints(ft.library, &outline.Points()[square.PointCount()], int32_t(stray.size()), 128, 128,
                                   close, &single),
                      0);
            EXPECT_EQ(single.PointCount(), 0);
        }
    }
    // Guards against a hollow pass: if the square itself stroked to nothing, the comparisons above
    // would match empty outlines.
    EXPECT_GT(alone.PointCount(), 0);
}

TEST(Stroke, CircleStrokeCoversTwoPiRW)
{
    TFreeType ft;
    struct Case {
        double r, w;
    } cases[] = {{20, 2}, {40, 5}, {60, 1.5}};
    for (const Case& c : cases) {
        TOutline circle;
        AddCircle(&circle, 70, c.r);
        TOutline stroke;
        ASSERT_EQ(StrokeOutline(ft.library, circle, static_cast<int32_t>(c.w * 64), static_cast<int32_t>(c.w * 64),
                                false, true, &stroke),
                  0);
        // Area of the ring between r + w/2 and r - w/2: the squares differ by 2rw, times pi. For r
        // = 20 and w = 2 that is about 251.3. The largest ring reaches 70 + 60.75 = 130.75, inside
        // the 140 pixel bitmap.
        double expected = 2 * std::numbers::pi * c.r * c.w;
        EXPECT_NEAR(OutlineArea(stroke), expected, expected * 0.01) << c.r << " " << c.w;
        // Rendered, the coverage follows within the converter's arc error.
        EXPECT_NEAR(CoveredArea(stroke, 140, 140), expected, expected * 0.02) << c.r << " " << c.w;
    }
    // A bare point run is one contour.
    TOutlinePoint run[3];
    run[0].x = 64 * 10, run[0].y = 64 * 10;
    run[1].x = 64 * 50, run[1].y = 64 * 10;
    run[2].x = 64 * 50, run[2].y = 64 * 40;
    TOutline stroke;
    ASSERT_EQ(StrokePoints(ft.library, run, 3, 128, 128, false, &stroke), 0);
    EXPECT_EQ(stroke.ContourCount(), 1);
    // The pen is 2 pixels wide, so the lengths count double and the two half-circle caps form one
    // circle of radius 1, about 143.1 in all. The corner is left out: its inner overlap is only
    // one square pixel, within the tolerance of about 2.9.
    double expected = 2.0 * (40 + 30) + std::numbers::pi; // two segments and the round caps
    EXPECT_NEAR(CoveredArea(stroke, 64, 64), expected, expected * 0.02);
}

TEST(Flatten, ChainsStayWithinToleranceOfSampledCurves)
{
    struct Case {
        int degree;
        TDoublePoint p[4];
        double tolerance;
    } cases[] = {
        {2, {{0, 0}, {50, 100}, {100, 0}}, 0.25},
        {2, {{0, 0}, {1000, 3}, {5, 700}}, 0.1},
        {3, {{0, 0}, {-80, 60}, {180, 60}, {100, 0}}, 0.2}, // controls beyond the chord's ends
        {3, {{0, 0}, {100, 100}, {0, 100}, {100, 0}}, 0.05},
        {3, {{10, 10}, {10, 10}, {10, 10}, {10, 10}}, 0.5}, // degenerate chord
    };
    for (const Case& c : cases) {
        TLineRecorder lines;
        TBezierFlattenerD flattener(&lines, c.tolerance);
        flattener.MoveTo(c.p[0]);
        int32_t status = c.degree == 2 ? flattener.ConicTo(c.p[1], c.p[2]) : flattener.CubicTo(c.p[1], c.p[2], c.p[3]);
        ASSERT_EQ(status, 0);
        ASSERT_GE(lines.points.size(), 2u);
        // The end point must be exact, not merely near, or following segments would not join up.
        // The degree is also the index of the curve's last point.
        EXPECT_EQ(lines.points.back().x, c.p[c.degree].x);
        EXPECT_EQ(lines.points.back().y, c.p[c.degree].y);
        for (int i = 0; i <= 1000; ++i) {
            TDoublePoint q = Bezier(c.p, c.degree, i / 1000.0);
            // Measured from the curve to the chain, with a small allowance for rounding in the
            // sampling and distance arithmetic.
            ASSERT_LE(DistanceToPolyline(q, lines.points), c.tolerance * 1.0001) << c.degree << " t " << i;
        }
    }
}

TEST(Flatten, EdgeCases)
{
    // A quadratic whose control lies on the chord is one line.
    TLineRecorder lines;
    TBezierFlattenerD flat(&lines, 0.01);
    flat.MoveTo({0, 0});
    ASSERT_EQ(flat.ConicTo({5, 5}, {10, 10}), 0);
    EXPECT_EQ(lines.points.size(), 2u);

    // Integer input is scaled.
    TLineRecorder scaled;
    TBezierFlattener integer(&scaled, 1.0 / 64, 0.01);
    integer.MoveTo({64, 128});
    ASSERT_EQ(integer.LineTo({640, 0}), 0);
    // Exact comparison is fine because 1/64 is a power of two: 64 becomes 1 and 640 becomes 10
    // without rounding.
    EXPECT_EQ(scaled.points[0].x, 1);
    EXPECT_EQ(scaled.points[1].x, 10);

    // A target status other than 0 stops the flattening at once.
    TLineRecorder failing;
    failing.failAfter = 3;
    TBezierFlattenerD stop(&failing, 0.001);
    stop.MoveTo({0, 0});
    EXPECT_EQ(stop.CubicTo({0, 100}, {100, 100}, {100, 0}), 5);
    // The start and three accepted lines; the fourth was refused and its status came back from
    // CubicTo.
    EXPECT_EQ(failing.points.size(), 4u);

    // Flattening an outline into a new path, and the walker over it.
    TOutline outline;
    outline.AddPoint(0, 0, kOutlineOnCurve);
    outline.AddPoint(0, 0, kOutlineOnCurve); // zero-length segment: skipped by the walker
    outline.AddPoint(640, 0, kOutlineOnCurve);
    outline.AddPoint(640, 640, kOutlineQuadratic);
    outline.AddPoint(0, 640, kOutlineOnCurve);
    TDoublePath* path = nullptr;
    ASSERT_EQ(FlattenOutline(outline, false, false, 0.05, nullptr, &path), 0);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->ContourCount(), 1);
    TSegmentWalker walker(*path);
    ASSERT_TRUE(walker.Start());
    // Start already stands on the first segment with length, from (0,0) to (10,0), so the count
    // and the sum below begin with it.
    EXPECT_EQ(walker.Length(), 10);
    int segments = 1;
    double length = walker.Length();
    while (walker.Next()) {
        EXPECT_GT(walker.Length(), 0);
        length += walker.Length();
        ++segments;
    }
    EXPECT_GT(segments, 3);
    EXPECT_NEAR(length, 10 + 16.2323, 0.05); // the line and the parabola arc
    ASSERT_TRUE(walker.Last());
    // The path was flattened without closing, so the last segment ends at the outline's last
    // point, (0, 640) in 26.6.
    EXPECT_EQ(walker.NextPoint().x, 0);
    EXPECT_EQ(walker.NextPoint().y, 10);
    int back = 1;
    while (walker.Previous()) {
        ++back;
    }
    // Walking backward must visit the same segments, which means it skips the zero-length one as
    // well.
    EXPECT_EQ(back, segments);
    delete path;

    TDoublePath empty;
    TSegmentWalker none(empty);
    EXPECT_FALSE(none.Start());
    EXPECT_EQ(none.Current().x, 0);
}

TEST(Outline, RoundedCorners)
{
    struct Case {
        TFixed in, out;
        int pieces;
    } cases[] = {
        {0, 1, 0},                        // |angle| < 2: nothing
        {0, kFixedHalfPi, 1},             // right angle
        {0, kFixedPi - 10, 2},            // just under a half turn
        {kFixedHalfPi, -kFixedHalfPi, 2}, // a half turn the other way
    };
    for (const Case& c : cases) {
        TOutline outline;
        ASSERT_EQ(AppendRoundedCorner(&outline, {0, 0}, 640, c.in, c.out), 0);
        // A piece is one cubic of two controls and an end point. The start point is not appended,
        // so the caller's contour must already be there.
        ASSERT_EQ(outline.PointCount(), 3 * c.pieces);
        for (int i = 0; i < outline.PointCount(); i += 3) {
            const TOutlinePoint& end = outline.Points()[i + 2];
            // Piece ends lie on the circle of radius 640 around the corner, give or take rounding
            // to whole units.
            EXPECT_NEAR(std::hypot(end.x, end.y), 640, 1.0);
        }
    }
}

TEST(BitStream, ReadsAndWritesMsbFirst)
{
    const uint8_t bytes[] = {0b10110000, 0x12, 0x34, 0x56};
    TBitReader reader(bytes, sizeof bytes);
    EXPECT_EQ(reader.Read(3), 5u);
    EXPECT_EQ(reader.Read(2), 2u);
    EXPECT_EQ(reader.Read(3), 0u);
    EXPECT_EQ(reader.Read(16), 0x1234u); // whole bytes at a boundary
    EXPECT_EQ(reader.Read(4), 0x5u);
    EXPECT_EQ(reader.Status(), 0);
    // The low half of 0x56 gives 6 and the four missing bits read as zeros, making 0x60. The
    // status changes only at this read, not when the last valid bits are near.
    EXPECT_EQ(reader.Read(8), 0x60u); // 4 bits left, then the end: zeros
    EXPECT_EQ(reader.Status(), kStatusShortRead);

    TBitReader skipper(bytes, sizeof bytes);
    skipper.Skip(12);
    EXPECT_EQ(skipper.Read(4), 0x2u);
    EXPECT_EQ(skipper.Remaining(), 16u);
    // One bit more than the 16 that remain.
    skipper.Skip(17);
    EXPECT_EQ(skipper.Status(), kStatusShortRead);
    EXPECT_EQ(skipper.Read(1), 0u);

    uint8_t out[3] = {0, 0, 0x01};
    TBitWriter writer(out, sizeof out);
    writer.Write(5, 3);
    writer.Write(0x2A, 6);
    writer.Write(0x7FFF, 15);
    // The 3 bits 101, the 6 bits 101010 and fifteen ones fill exactly 24 bits. The second value
    // crosses a byte boundary: five of its bits end the first byte and its last 0 opens the
    // second.
    EXPECT_EQ(out[0], 0b10110101);
    EXPECT_EQ(out[1], 0b01111111);
    EXPECT_EQ(out[2], 0xFF);
    EXPECT_EQ(writer.Status(), 0);
    // The buffer is full, so a single further bit sets the error, the same status a reader reports
    // at its end.
    writer.Write(1, 1);
    EXPECT_EQ(writer.Status(), kStatusShortRead);
}
