// The collision canvas: what a collecting pass records and tests, reserved
// areas, and the drawing pass against direct drawing.
#include "graphics/CollisionCanvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Lets BitmapPtr free its bitmap through BitmapDestroy, also when a failed assertion leaves the
// test early.
struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, BitmapDeleter>;

// All bytes are set to 0, the state that counts as unoccupied in these tests and that a later
// memcmp compares with.
BitmapPtr Clear1087(int32_t w, int32_t h)
{
    int32_t status = 0;
    BitmapPtr b(BitmapCreate(&status, kFormatArgb, w, h, 0, nullptr));
    EXPECT_EQ(status, 0);
    std::memset(b->pixels, 0, BitmapDataBytes(b.get()));
    return b;
}

// Each pixel gets the same value: 255 covers its pixel fully, and 0 covers nothing.
BitmapPtr Mask8(int32_t w, int32_t h, uint8_t value)
{
    int32_t status = 0;
    BitmapPtr b(BitmapCreate(&status, kFormatGray8, w, h, 0, nullptr));
    std::memset(b->pixels, value, BitmapDataBytes(b.get()));
    return b;
}

void SetWord(TBitmap* b, int32_t x, int32_t y, uint32_t v)
{
    // Rows are stride bytes apart and pixels 4 bytes. Neither x nor y is checked, so both must lie
    // inside the bitmap.
    std::memcpy(b->pixels + y * b->stride + x * 4, &v, 4);
}

class Collision : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(engine.Init(), 0); }
    TCanvasEngine engine;
};

TEST_F(Collision, KindAndTargets)
{
    TCollisionCanvas canvas(&engine);
    EXPECT_EQ(canvas.GetKind(), kCanvasKindCollision);
    int32_t status = 0;
    BitmapPtr wrong(BitmapCreate(&status, kFormatPremultipliedArgb, 4, 4, 0, nullptr));
    // A premultiplied bitmap is refused, and the canvas must still take a proper target
    // afterwards.
    EXPECT_EQ(canvas.SetCollisionTarget(wrong.get()), 4);
    BitmapPtr right = Clear1087(4, 4);
    EXPECT_EQ(canvas.SetCollisionTarget(right.get()), 0);
    EXPECT_EQ(canvas.GetTargetBitmap(), right.get());
    // Null is accepted as well. It is passed before right is freed, which happens ahead of the
    // canvas because right was declared later.
    EXPECT_EQ(canvas.SetCollisionTarget(nullptr), 0);
}

TEST_F(Collision, OverlapTable)
{
    struct Case {
        const char* what;
        TPoint occupied; // a set target pixel, or {-1, -1}
        TPoint at;       // where the 4 x 4 mask goes
        uint8_t maskValue;
        bool allowClipping;
        int32_t expected;
    };
    // At {2, 2} the mask covers 2 to 5 both ways, so it meets {3, 3} but not {7, 7}. At {14, 2} it
    // covers columns 14 to 17 of a target 16 wide: without clipping that counts as a collision
    // even on an empty target, and with clipping columns 14 and 15 are still tested.
    const Case cases[] = {
        {"empty target", {-1, -1}, {2, 2}, 255, false, 0},
        {"over a set pixel", {3, 3}, {2, 2}, 255, false, kStatusCollision},
        {"zero mask over a set pixel", {3, 3}, {2, 2}, 0, false, 0},
        {"beside a set pixel", {7, 7}, {2, 2}, 255, false, 0},
        {"off the target without clipping", {-1, -1}, {14, 2}, 255, false, kStatusCollision},
        {"off the target with clipping", {-1, -1}, {14, 2}, 255, true, 0},
        {"clipped part over a set pixel", {15, 3}, {14, 2}, 255, true, kStatusCollision},
    };
    for (const Case& c : cases) {
        BitmapPtr target = Clear1087(16, 16);
        if (c.occupied.x >= 0)
            SetWord(target.get(), c.occupied.x, c.occupied.y, 0xFF000000u);
        TCollisionCanvas canvas(&engine);
        ASSERT_EQ(canvas.SetCollisionTarget(target.get()), 0);
        BitmapPtr mask = Mask8(4, 4, c.maskValue);
        EXPECT_EQ(canvas.TestOverlap(mask.get(), c.at, c.allowClipping), c.expected) << c.what;
        // The same through a collecting draw, which records it.
        canvas.SetCollecting(true);
        canvas.SetAllowClipping(c.allowClipping);
        EXPECT_EQ(canvas.DrawMask(mask.get(), c.at), c.expected) << c.what;
        // One record in each case, so a draw that collides is recorded too. The canvas is new for
        // each case and starts from no records.
        EXPECT_EQ(canvas.RecordCount(), 1) << c.what;
    }
}

TEST_F(Collision, RecordsStopAtFortyEightAndOverflow)
{
    BitmapPtr target = Clear1087(64, 64);
    TCollisionCanvas canvas(&engine);
    canvas.SetCollisionTarget(target.get());
    canvas.SetCollecting(true);
    BitmapPtr mask = Mask8(1, 1, 255);
    // The 49th draw still answers 0. Running out of records shows in Overflow(), which a caller
    // therefore has to check apart from the status.
    for (int32_t i = 0; i < 49; ++i)
        ASSERT_EQ(canvas.DrawMask(mask.get(), TPoint{i % 64, i / 64}), 0);
    EXPECT_EQ(canvas.RecordCount(), kCollisionRecords);
    EXPECT_TRUE(canvas.Overflow());
    canvas.ResetRecords();
    EXPECT_EQ(canvas.RecordCount(), 0);
    EXPECT_FALSE(canvas.Overflow());
}

TEST_F(Collision, ReserveRectMakesLaterDrawsCollide)
{
    BitmapPtr target = Clear1087(16, 16);
    TCollisionCanvas canvas(&engine);
    canvas.SetCollisionTarget(target.get());
    // Writes to the target at once, unlike a collecting draw, which leaves the pixels alone until
    // DrawRecords.
    EXPECT_EQ(canvas.ReserveRect(TRect{4, 4, 8, 8}), 0);
    uint32_t v;
    std::memcpy(&v, target->pixels + 5 * target->stride + 5 * 4, 4);
    EXPECT_EQ(v, kReserveValue);
    // Shares columns and rows 6 and 7 with the first area.
    EXPECT_EQ(canvas.ReserveRect(TRect{6, 6, 10, 10}), kStatusCollision);
    EXPECT_EQ(canvas.ReserveRect(TRect{12, 12, 40, 40}), 0) << "cut to the target";
    BitmapPtr mask = Mask8(2, 2, 255);
    // The mask covers 7 and 8 both ways and meets the first area at {7, 7}, its last pixel, since
    // right and bottom are exclusive. At {9, 4} it lies to the right of that area.
    EXPECT_EQ(canvas.TestOverlap(mask.get(), TPoint{7, 7}, false), kStatusCollision);
    EXPECT_EQ(canvas.TestOverlap(mask.get(), TPoint{9, 4}, false), 0);
}

// Appends three points to the outline, which should be empty, and returns the same pointer so that
// the call can stand inside a DrawPath call. Coordinates are 64 to the pixel; the odd remainders
// put corners between pixels, so the edges include partly covered pixels.
TOutline* Triangle(TOutline* o, int32_t x, int32_t y)
{
    o->AddPoint(x * 64, y * 64, kOutlineOnCurve);
    o->AddPoint((x + 20) * 64 + 17, y * 64 + 5, kOutlineOnCurve);
    o->AddPoint(x * 64 + 30, (y + 18) * 64 + 40, kOutlineOnCurve);
    return o;
}

// Paths (whose masks are freed when DrawPath returns) and fills are
// recorded in the collecting pass; the drawing pass paints exactly what
// direct drawing paints. The drawing pass paints every record in the one
// current colour, as a label is drawn in its colour.
TEST_F(Collision, DrawingPassMatchesDirectDrawing)
{
    BitmapPtr direct = Clear1087(64, 64);
    BitmapPtr placed = Clear1087(64, 64);
    TRasterCanvas reference(&engine, direct.get(), static_cast<TCanvas*>(nullptr));
    TCollisionCanvas canvas(&engine);
    ASSERT_EQ(canvas.SetCollisionTarget(placed.get()), 0);
    // Fill and stroke get the same colour on both canvases. With two colours the results would
    // differ, since DrawRecords has just one to paint with.
    for (TCanvas* c : std::vector<TCanvas*>{&reference, &canvas}) {
        c->SetColour(0x00FF8000);
        c->SetStrokeColour(0x00FF8000);
    }
    // Runs the same calls on either canvas and stops at the first failure. The outlines end with
    // the lambda, so the records have to do without them by the time DrawRecords runs.
    auto draw = [](TCanvas* c) {
        TOutline a, b;
        int32_t status = c->DrawPath(*Triangle(&a, 3, 3), 6, 1, false, nullptr);
        if (!status)
            status = c->DrawPath(*Triangle(&b, 30, 30), 6, 1, true, nullptr);
        if (!status)
            status = c->FillRect(TRect{40, 2, 60, 6}, true);
        if (!status)
            status = c->FillRect(TRect{2, 50, 8, 60}, false);
        return status;
    };
    ASSERT_EQ(draw(&reference), 0);
    canvas.SetCollecting(true);
    ASSERT_EQ(draw(&canvas), 0);
    canvas.SetCollecting(false);
    // Four draw calls, each leaving at least one record.
    EXPECT_GT(canvas.RecordCount(), 3);
    std::vector<uint8_t> untouched(BitmapDataBytes(placed.get()), 0);
    EXPECT_EQ(std::memcmp(placed->pixels, untouched.data(), untouched.size()), 0) << "nothing painted yet";
    ASSERT_EQ(canvas.DrawRecords(), 0);
    EXPECT_EQ(std::memcmp(placed->pixels, direct->pixels, untouched.size()), 0);
}

TEST_F(Collision, ACollisionLeavesTheTargetByteIdentical)
{
    struct Case {
        const char* what;
        bool path; // else a fill
        bool allowClipping;
        TPoint at;
    };
    // The triangle and the 10 x 10 fill at {8, 8} both cover the set pixel at {12, 12}. At {60, 8}
    // both run past column 63 and miss that pixel, so there the edge alone makes the collision.
    const Case cases[] = {
        {"path over the occupied pixel", true, false, {8, 8}},
        {"fill over the occupied pixel", false, false, {8, 8}},
        {"path off the target", true, false, {60, 8}},
        {"fill off the target", false, false, {60, 8}},
    };
    for (const Case& c : cases) {
        BitmapPtr target = Clear1087(64, 64);
        SetWord(target.get(), 12, 12, 0xFF000000u);
        // Copied after the pixel is set, so the comparison also shows that the occupied pixel kept
        // its value.
        std::vector<uint8_t> before(target->pixels, target->pixels + BitmapDataBytes(target.get()));
        TCollisionCanvas canvas(&engine);
        canvas.SetCollisionTarget(target.get());
        canvas.SetCollecting(true);
        canvas.SetAllowClipping(c.allowClipping);
        TOutline o;
        int32_t status = c.path ? canvas.DrawPath(*Triangle(&o, c.at.x, c.at.y), 6, 1, false, nullptr)
                                : canvas.FillRect(TRect{c.at.x, c.at.y, c.at.x + 10, c.at.y + 10}, true);
        EXPECT_EQ(status, kStatusCollision) << c.what;
        EXPECT_EQ(std::memcmp(before.data(), target->pixels, before.size()), 0) << c.what;
    }
}

} // namespace
