// The free stretches of a path over a collision target: where they open
// and close, at the target's edges, between contours, and what input is
// refused.
#include "graphics/CollisionCanvas.h"

#include "graphics/Outline.h"

#include "base/Array.h"
#include "base/Status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Lets unique_ptr release bitmaps through BitmapDestroy, the counterpart of BitmapCreate, instead
// of plain delete.
struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, BitmapDeleter>;

// Zeroes the pixels explicitly, because the tests need a target on which nothing is occupied yet.
BitmapPtr Cleared(int32_t format, int32_t w, int32_t h)
{
    int32_t status = 0;
    BitmapPtr b(BitmapCreate(&status, format, w, h, 0, nullptr));
    EXPECT_EQ(status, 0);
    std::memset(b->pixels, 0, BitmapDataBytes(b.get()));
    return b;
}

// Writes opaque black into 32-bit pixels. Right and bottom are exclusive, so {40, 20, 41, 21}
// marks a single pixel. Nothing is clipped: the rectangle must lie inside the bitmap.
void Occupy(TBitmap* b, const TRect& r)
{
    const uint32_t v = 0xFF000000u;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            std::memcpy(b->pixels + y * b->stride + x * 4, &v, 4);
}

using Polyline = std::vector<TDoublePoint>;

// Turns each polyline into a contour of its own with on-curve points, so corner positions and
// lengths are exact before any flattening.
std::unique_ptr<TDoublePath> PathOf(const std::vector<Polyline>& contours)
{
    auto path = std::make_unique<TDoublePath>();
    for (const Polyline& contour : contours) {
        EXPECT_EQ(path->StartContour(), 0);
        for (const TDoublePoint& p : contour)
            EXPECT_EQ(path->AddPoint(p.x, p.y, kOutlineOnCurve), 0);
    }
    return path;
}

// The engine is a fixture member because the canvases point to it; it outlives each canvas made in
// a test body.
class FreeStretches : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(engine.Init(), 0); }
    TCanvasEngine engine;
};

// Distances are those of the flattened path from its start; a change is
// found at the pixel where it happens, so a stretch's ends lie within a
// pixel and a half of the exact distance.
TEST_F(FreeStretches, StretchTable)
{
    struct Case {
        const char* what;
        std::vector<Polyline> contours;
        std::vector<TRect> occupied; // on a 100 x 60 target
        // Free stretches shorter than this distance are left out of the list.
        double minimum;
        // In path order. Distance keeps counting across contours, so a second contour starts where
        // the first one ended.
        std::vector<TFreeStretch> expected;
    };
    // The path at 10.5 reaches pixel 40 after about 30, which splits it into 0 to 30 and 31 to 80.
    // With pixel 30 occupied the first part is about 20 long and falls below the minimum of 25.
    // Two free contours of length 50 stay two entries and are not joined at 50. The far path
    // starts at -1e12, so it meets the target's left edge at distance 1e12.
    const Case cases[] = {
        {"a wholly free path is one stretch", {{{10.5, 20.5}, {90.5, 20.5}}}, {}, 10, {{0, 80}}},
        {"a free path with a bend", {{{10.5, 20.5}, {50.5, 20.5}, {50.5, 50.5}}}, {}, 10, {{0, 70}}},
        {"an occupied pixel splits the path",
         {{{10.5, 20.5}, {90.5, 20.5}}},
         {{40, 20, 41, 21}},
         10,
         {{0, 30}, {31, 80}}},
        {"a stretch shorter than the minimum is left out",
         {{{10.5, 20.5}, {90.5, 20.5}}},
         {{30, 20, 31, 21}},
         25,
         {{21, 80}}},
        {"a path occupied from start to end has none", {{{10.5, 20.5}, {90.5, 20.5}}}, {{0, 15, 100, 25}}, 0, {}},
        {"a path leaving the target closes at the edge", {{{50.5, 20.5}, {150.5, 20.5}}}, {}, 10, {{0, 49.5}}},
        {"a path entering the target opens at the edge", {{{-50.5, 20.5}, {40.5, 20.5}}}, {}, 10, {{50.5, 91}}},
        {"a path crossing the target", {{{-20.5, 30.5}, {120.5, 30.5}}}, {}, 10, {{20.5, 120.5}}},
        {"a path wholly outside has none", {{{-50, -50}, {-10, -10}}}, {}, 0, {}},
        {"each contour closes its own stretch",
         {{{10.5, 10.5}, {60.5, 10.5}}, {{10.5, 40.5}, {60.5, 40.5}}},
         {},
         10,
         {{0, 50}, {50, 100}}},
        {"far coordinates are cut before the pixel walk", {{{-1e12, 30.5}, {1e12, 30.5}}}, {}, 0, {{1e12, 1e12 + 100}}},
    };
    // Each row gets its own target and canvas, so occupied pixels do not leak into the next row.
    for (const Case& c : cases) {
        BitmapPtr target = Cleared(kFormatArgb, 100, 60);
        for (const TRect& r : c.occupied)
            Occupy(target.get(), r);
        TCollisionCanvas canvas(&engine);
        ASSERT_EQ(canvas.SetCollisionTarget(target.get()), 0);
        auto path = PathOf(c.contours);
        TArray list(sizeof(TFreeStretch));
        ASSERT_EQ(canvas.FindFreeStretches(*path, &list, c.minimum), 0) << c.what;
        // Stops the test on a wrong count, since the loop below uses the same index for the
        // expected entries.
        ASSERT_EQ(list.Count(), static_cast<int32_t>(c.expected.size())) << c.what;
        for (int32_t i = 0; i < list.Count(); ++i) {
            const auto* s = static_cast<const TFreeStretch*>(list.At(i));
            EXPECT_NEAR(s->start, c.expected[i].start, 1.5) << c.what << " stretch " << i;
            EXPECT_NEAR(s->end, c.expected[i].end, 1.5) << c.what << " stretch " << i;
        }
    }
}

TEST_F(FreeStretches, CurvesAreFlattenedFirst)
{
    // A quarter circle of radius 40 as one cubic: its stretch is as long as
    // the arc, not the chord or the control polygon.
    BitmapPtr target = Cleared(kFormatArgb, 100, 100);
    TCollisionCanvas canvas(&engine);
    ASSERT_EQ(canvas.SetCollisionTarget(target.get()), 0);
    TDoublePath path;
    // 0.5523 is the usual control-point factor for a quarter circle. The arc is 62.8 long, the
    // chord 56.6 and the control polygon about 69.5, so a tolerance of 0.5 tells them apart.
    const double k = 40 * 0.5523;
    path.AddPoint(10, 50, kOutlineOnCurve);
    path.AddPoint(10, 50 - k, kOutlineCubic);
    path.AddPoint(50 - k, 10, kOutlineCubic);
    path.AddPoint(50, 10, kOutlineOnCurve);
    TArray list(sizeof(TFreeStretch));
    ASSERT_EQ(canvas.FindFreeStretches(path, &list, 0), 0);
    ASSERT_EQ(list.Count(), 1);
    const auto* s = static_cast<const TFreeStretch*>(list.At(0));
    EXPECT_NEAR(s->end, 3.14159265 * 40 / 2, 0.5);
}

// Takes one canvas through its states in order: no target yet, a premultiplied target, a grey one,
// and finally a valid one. The last two refusals come from the path and the list, so they need
// that valid target.
TEST_F(FreeStretches, RefusedInput)
{
    auto path = PathOf({{{10, 10}, {50, 10}}});
    TArray list(sizeof(TFreeStretch));
    TCollisionCanvas canvas(&engine);
    EXPECT_EQ(canvas.FindFreeStretches(*path, &list, 0), kStatusNoTarget);

    BitmapPtr premultiplied = Cleared(kFormatPremultipliedArgb, 64, 64);
    canvas.SetTarget(premultiplied.get());
    EXPECT_EQ(canvas.FindFreeStretches(*path, &list, 0), 0) << "format 5183 is read as words too";
    EXPECT_EQ(list.Count(), 1);

    // A grey target has one byte per pixel and cannot be read as 32-bit words.
    BitmapPtr grey = Cleared(kFormatGray8, 64, 64);
    canvas.SetTarget(grey.get());
    EXPECT_EQ(canvas.FindFreeStretches(*path, &list, 0), kStatusUnsupported);

    BitmapPtr argb = Cleared(kFormatArgb, 64, 64);
    ASSERT_EQ(canvas.SetCollisionTarget(argb.get()), 0);
    // Ends so far apart that the segment's length is not finite.
    auto endless = PathOf({{{-1.5e308, 10}, {1.5e308, 10}}});
    TArray none(sizeof(TFreeStretch));
    EXPECT_EQ(canvas.FindFreeStretches(*endless, &none, 0), kStatusInvalidArgument);
    // The list must have been made for TFreeStretch elements; a different element size is refused.
    TArray wrongElement(sizeof(double));
    EXPECT_EQ(canvas.FindFreeStretches(*path, &wrongElement, 0), kStatusInvalidArgument);
}

} // namespace
