// Labels on the collision canvas with DejaVu Sans from Debian's files: a
// label drawn as DrawText would draw it, collisions that draw nothing
// (glyphs, a wavy underline, a missing glyph's box, a glyph past the
// records), clipping, reserved rectangles, the path modes, free stretches,
// running out of memory at every allocation, and a map of thirty roads
// whose labels, each rendered alone, share no pixel.
#include "graphics/CollisionCanvas.h"

#include "CoreTestSupport.h"

#include "graphics/Outline.h"
#include "graphics/RasterCanvas.h"
#include "graphics/TextLayout.h"

#include "base/String.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using coretest::AddPath;
using coretest::FailingAllocator;
using coretest::SetFamily;

namespace {

// Labels are placed through TCollisionCanvas on zeroed ARGB bitmaps, and the result is judged by
// comparing pixel bytes. A placed label is held against what DrawText paints on a plain raster
// canvas or against an equivalent placement; a refused one is held against a snapshot taken just
// before the call. The fixture's wrappers keep font, core and colour the same on both sides, so a
// difference comes from the placement. SetCollisionTarget has to come before any reservation or
// placement, and snapshots have to come after the obstacles are set up. The last test replays the
// canvas's records to see each label on its own.
struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, BitmapDeleter>;
using Bytes = std::vector<uint8_t>;

// Ink is found by asking whether a pixel word differs from 0, so this must be a colour whose
// painted pixels are not 0 on a cleared bitmap.
constexpr uint32_t kLabelColour = 0x00203080;
constexpr uint32_t kWavyUnderline = kDecorationWavy;
// The coordinates in the cases depend on this size: x = 440 leaves 40 pixels before the right
// edge, and the rectangle {0, 0, 480, 160} covers the whole target.
constexpr int32_t kWidth = 480;
constexpr int32_t kHeight = 160;

// The caller owns the bitmap. It is zeroed because 0 stands for "nothing painted" in these tests.
// The status check is an EXPECT since gtest's ASSERT macros cannot be used in a function that
// returns a value.
BitmapPtr Clear1087(int32_t w = kWidth, int32_t h = kHeight)
{
    int32_t status = 0;
    BitmapPtr b(BitmapCreate(&status, kFormatArgb, w, h, 0, nullptr));
    EXPECT_EQ(status, 0);
    std::memset(b->pixels, 0, BitmapDataBytes(b.get()));
    return b;
}

// Copies the pixels out, so the snapshot stays as it was while the bitmap is drawn into.
Bytes BytesOf(const TBitmap* b)
{
    return Bytes(b->pixels, b->pixels + BitmapDataBytes(b));
}

// Reads one four-byte pixel in host byte order; memcpy avoids an unaligned or aliased access. With
// a stride of 1920, pixel (3, 2) is at byte 2 * 1920 + 3 * 4 = 3852. Nothing checks the range, so
// the caller keeps x and y inside the bitmap.
uint32_t Word(const TBitmap* b, int32_t x, int32_t y)
{
    uint32_t v;
    std::memcpy(&v, b->pixels + y * b->stride + x * 4, 4);
    return v;
}

// Writes a pixel behind the canvas's back, to plant an obstacle or to patch an expected image. The
// caller keeps x and y inside the bitmap, as for Word.
void SetWord(TBitmap* b, int32_t x, int32_t y, uint32_t v)
{
    std::memcpy(b->pixels + y * b->stride + x * 4, &v, 4);
}

// The box of the nonzero pixels; empty when there are none.
TRect Painted(const TBitmap* b)
{
    // Starts inside out, so the first nonzero pixel sets all four sides.
    TRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = 0; y < b->height; ++y)
        for (int32_t x = 0; x < b->width; ++x)
            if (Word(b, x, y) != 0) {
                // Right and bottom are exclusive: pixels at (3, 5) and (7, 6) give {3, 5, 8, 7}.
                r.left = std::min(r.left, x);
                r.top = std::min(r.top, y);
                r.right = std::max(r.right, x + 1);
                r.bottom = std::max(r.bottom, y + 1);
            }
    // Without ink the sides still hold the extreme start values; the default rectangle keeps those
    // out of the callers' arithmetic.
    return r.IsEmpty() ? TRect() : r;
}

// Builds a single contour of on-curve points, that is straight segments in the order given. The
// direction matters: path offsets are measured from the first point.
std::unique_ptr<TDoublePath> Polyline(const std::vector<TDoublePoint>& points)
{
    auto path = std::make_unique<TDoublePath>();
    for (const TDoublePoint& p : points)
        EXPECT_EQ(path->AddPoint(p.x, p.y, kOutlineOnCurve), 0);
    return path;
}

// The font and core come from the base fixture. The placement helpers return the raw status, so
// each test states which result it expects.
class Labels : public coretest::TDejaVuCoreTest {
protected:
    // Places with neither layout nor transform. The string reference points into text, which must
    // live through the call; a literal argument becomes a temporary that lasts until the full
    // expression ends.
    int32_t At(TCollisionCanvas* canvas, const std::u16string& text, TDoublePoint point, int32_t alignment,
               uint32_t decoration = 0, bool clipping = false)
    {
        return canvas->PlaceLabelAt(font.get(), TStringRef(text.c_str(), int32_t(text.size())), nullptr, nullptr,
                                    decoration, point, alignment, kLabelColour, nullptr, clipping);
    }
    // Places without decoration. The path, layout and transform are passed as pointers and stay
    // the caller's, so they must outlive the call.
    int32_t OnPath(TCollisionCanvas* canvas, const std::u16string& text, const TDoublePath& path, double offset,
                   int32_t mode, const TTextLayout* layout = nullptr, const TFixedTransform* transform = nullptr)
    {
        return canvas->PlaceLabelOnPath(font.get(), TStringRef(text.c_str(), int32_t(text.size())), layout, nullptr, 0,
                                        &path, offset, kLabelColour, transform, mode, false);
    }
    // The text drawn by DrawText on a plain raster canvas at origin.
    BitmapPtr Drawn(const std::u16string& text, TPoint origin, uint32_t decoration = 0,
                    const TTextLayout* layout = nullptr, int32_t* advance = nullptr)
    {
        // The reference image comes from a separate bitmap and an ordinary raster canvas, so no
        // collision logic takes part in it.
        BitmapPtr b = Clear1087();
        TRasterCanvas canvas(core, b.get(), static_cast<TCanvas*>(nullptr));
        canvas.SetColour(kLabelColour);
        int32_t status = kStatusSuccess;
        const int32_t a = DrawText(core, &status, &canvas, font.get(), TStringRef(text.c_str(), int32_t(text.size())),
                                   origin, layout, nullptr, decoration);
        EXPECT_EQ(status, kStatusSuccess);
        if (advance != nullptr)
            *advance = a;
        return b;
    }
    // With a null canvas there is nothing to paint on and DrawText just returns the advance, which
    // lets a test work out an aligned start before drawing.
    int32_t Advance(const std::u16string& text)
    {
        int32_t status = kStatusSuccess;
        return DrawText(core, &status, nullptr, font.get(), TStringRef(text.c_str(), int32_t(text.size())),
                        TPoint{0, 0}, nullptr, nullptr, 0);
    }
};

// Sixty glyphs are more than the canvas keeps records for, and the narrow letter still lets the
// line fit between x = 10 and the right edge at 480.
const std::u16string kLong(60, u'i');

// The expected start is worked out here from the advance, independently of the canvas, and the two
// bitmaps must then agree byte for byte.
TEST_F(Labels, OverAnEmptyTargetALabelDrawsAsDrawTextWould)
{
    struct Case {
        const char* what;
        std::u16string text;
        int32_t alignment;
        uint32_t decoration;
        bool overflow;
    };
    const Case cases[] = {
        {"left", u"Hamburg", kLabelAlignLeft, 0, false},
        {"centred", u"Hamburg", kLabelAlignCentre, 0, false},
        {"right", u"Hamburg", kLabelAlignRight, 0, false},
        {"any other alignment is right", u"Hamburg", 7, 0, false},
        {"a wavy underline", u"Kiel", kLabelAlignLeft, kWavyUnderline, false},
        {"a missing glyph's box", u"A\u0378B", kLabelAlignCentre, 0, false},
        {"sixty glyphs are drawn again after the records overflow", kLong, kLabelAlignLeft, 0, true},
    };
    // The fractions show that the position is rounded to the nearest pixel and not cut: 80.6
    // becomes the baseline 81.
    const TDoublePoint point{240.4, 80.6};
    for (const Case& c : cases) {
        const int32_t advance = Advance(c.text);
        double x = point.x;
        // Alignment is applied before rounding. For an advance of 61, centring gives 240.4 - 30.5
        // = 209.9, so x = 210; right alignment gives 179.4, so x = 179.
        if (c.alignment == kLabelAlignCentre)
            x -= advance / 2.0;
        else if (c.alignment != kLabelAlignLeft)
            x -= advance;
        // The long line needs nearly the whole width, so it starts near the left edge; the point
        // passed to the canvas below is moved to match.
        if (c.overflow)
            x = 10;
        BitmapPtr expected = Drawn(c.text, TPoint{int32_t(std::round(x)), 81}, c.decoration);
        BitmapPtr target = Clear1087();
        TCollisionCanvas canvas(core);
        ASSERT_EQ(canvas.SetCollisionTarget(target.get()), 0);
        const TDoublePoint at = c.overflow ? TDoublePoint{10, point.y} : point;
        ASSERT_EQ(At(&canvas, c.text, at, c.alignment, c.decoration), 0) << c.what;
        EXPECT_EQ(canvas.Overflow(), c.overflow) << c.what;
        // Two blank bitmaps would also compare equal, so the label must have left ink.
        EXPECT_FALSE(Painted(target.get()).IsEmpty()) << c.what;
        EXPECT_TRUE(BytesOf(target.get()) == BytesOf(expected.get())) << c.what;
    }
}

// A set pixel under any draw of the label, the first one or the 60th, a
// decoration or a missing glyph's box, makes the label draw nothing.
TEST_F(Labels, APixelUnderAnyDrawCollidesAndNothingIsDrawn)
{
    // Each case finds one pixel that the label would paint, sets just that pixel on an empty
    // target and expects the placement to be refused.
    struct Case {
        const char* what;
        std::u16string text;
        uint32_t decoration;
        bool rightmost; // else the pixel the decoration alone adds, or the leftmost
    };
    const Case cases[] = {
        {"the first glyph", u"Hamburg", 0, false},
        {"the last glyph", u"Hamburg", 0, true},
        {"the wavy underline", u"ooo", kWavyUnderline, false},
        {"a missing glyph's box", u"\u0378", 0, false},
        {"the 60th glyph, past the records", kLong, 0, true},
    };
    const TPoint origin{10, 80};
    for (const Case& c : cases) {
        BitmapPtr alone = Drawn(c.text, origin, c.decoration);
        TPoint probe{-1, -1};
        // For a decoration the probe must be a pixel the glyphs do not touch, or a glyph's
        // collision would hide an unchecked underline. The first pixel lit with the underline and
        // blank without it serves.
        if (c.decoration != 0) {
            BitmapPtr plain = Drawn(c.text, origin);
            for (int32_t y = 0; y < kHeight && probe.x < 0; ++y)
                for (int32_t x = 0; x < kWidth && probe.x < 0; ++x)
                    if (Word(alone.get(), x, y) != 0 && Word(plain.get(), x, y) == 0)
                        probe = TPoint{x, y};
        } else {
            // Painted's box is tight, so its first and last columns each hold at least one lit
            // pixel and the scan down the column finds it. The last column is right - 1 because
            // right is exclusive.
            const TRect box = Painted(alone.get());
            const int32_t x = c.rightmost ? box.right - 1 : box.left;
            for (int32_t y = 0; y < kHeight && probe.x < 0; ++y)
                if (Word(alone.get(), x, y) != 0)
                    probe = TPoint{x, y};
        }
        // If no pixel was found the probe is still at -1, which SetWord must not be given.
        ASSERT_GE(probe.x, 0) << c.what;
        BitmapPtr target = Clear1087();
        SetWord(target.get(), probe.x, probe.y, 0xFF000000u);
        // Taken after the probe is set, so the comparison also shows that the obstacle itself
        // survives.
        const Bytes before = BytesOf(target.get());
        TCollisionCanvas canvas(core);
        ASSERT_EQ(canvas.SetCollisionTarget(target.get()), 0);
        EXPECT_EQ(At(&canvas, c.text, TDoublePoint{double(origin.x), double(origin.y)}, kLabelAlignLeft, c.decoration),
                  kStatusCollision)
            << c.what;
        EXPECT_TRUE(BytesOf(target.get()) == before) << c.what;
        // A refusal also clears the canvas's state: neither records nor the overflow flag remain,
        // even for the text that overflows the records.
        EXPECT_EQ(canvas.RecordCount(), 0) << c.what;
        EXPECT_FALSE(canvas.Overflow()) << c.what;
    }
}

// Without clipping, a label that leaves the target is refused as a collision; with clipping, the
// part inside is drawn. Reserved rectangles refuse a label just as painted pixels do.
TEST_F(Labels, ClippingAndReservedRectangles)
{
    struct Case {
        const char* what;
        TDoublePoint at;
        bool clipping;
        TRect reserved; // empty for none
        int32_t expected;
    };
    const Case cases[] = {
        {"off the right edge, clipped", {440, 80}, true, {}, 0},
        {"off the right edge, unclipped", {440, 80}, false, {}, kStatusCollision},
        {"off the top edge, unclipped", {100, 5}, false, {}, kStatusCollision},
        {"over a reserved rectangle", {100, 80}, false, {120, 60, 140, 90}, kStatusCollision},
        {"beside a reserved rectangle", {100, 80}, false, {300, 60, 340, 90}, 0},
    };
    for (const Case& c : cases) {
        BitmapPtr target = Clear1087();
        TCollisionCanvas canvas(core);
        ASSERT_EQ(canvas.SetCollisionTarget(target.get()), 0);
        if (!c.reserved.IsEmpty()) {
            ASSERT_EQ(canvas.ReserveRect(c.reserved), 0);
            // The reservation is kept in the target's own pixels, so it shows up in snapshots and
            // in the final image.
            EXPECT_EQ(Word(target.get(), c.reserved.left, c.reserved.top), kReserveValue);
        }
        // Must follow ReserveRect, which changes the target.
        const Bytes before = BytesOf(target.get());
        EXPECT_EQ(At(&canvas, u"Hamburg", c.at, kLabelAlignLeft, 0, c.clipping), c.expected) << c.what;
        if (c.expected != 0) {
            EXPECT_TRUE(BytesOf(target.get()) == before) << c.what;
            EXPECT_EQ(canvas.RecordCount(), 0) << c.what;
            continue;
        }
        // Drawn as DrawText draws it, cut at the edge, over what was there.
        BitmapPtr expected = Drawn(u"Hamburg", TPoint{int32_t(c.at.x), int32_t(c.at.y)});
        // Drawn starts from a blank bitmap, so the reserved pixels are added to the expected
        // image. Label and rectangle are apart in the case that gets here, so nothing is
        // overwritten.
        if (!c.reserved.IsEmpty())
            for (int32_t y = c.reserved.top; y < c.reserved.bottom; ++y)
                for (int32_t x = c.reserved.left; x < c.reserved.right; ++x)
                    SetWord(expected.get(), x, y, kReserveValue);
        EXPECT_TRUE(BytesOf(target.get()) == BytesOf(expected.get())) << c.what;
    }
}

// All calls share one target, and a single check at the end shows that none of them painted.
TEST_F(Labels, RefusedPointsAndFonts)
{
    BitmapPtr target = Clear1087();
    TCollisionCanvas canvas(core);
    ASSERT_EQ(canvas.SetCollisionTarget(target.get()), 0);
    const std::u16string text = u"Kiel";
    const TStringRef ref(text.c_str(), int32_t(text.size()));
    EXPECT_EQ(At(&canvas, text, TDoublePoint{NAN, 10}, kLabelAlignLeft), kStatusInvalidArgument);
    EXPECT_EQ(At(&canvas, text, TDoublePoint{10, INFINITY}, kLabelAlignCentre), kStatusInvalidArgument);
    // 1e200 is finite but far beyond any 32-bit pixel coordinate, so a test for NaN and infinity
    // alone would let it through.
    EXPECT_EQ(At(&canvas, text, TDoublePoint{1e200, 10}, kLabelAlignLeft), kStatusInvalidArgument);
    // Called directly because At passes the fixture's font.
    EXPECT_EQ(canvas.PlaceLabelAt(nullptr, ref, nullptr, nullptr, 0, TDoublePoint{10, 10}, kLabelAlignLeft,
                                  kLabelColour, nullptr, false),
              kStatusNoFont);
    // The path is long enough for the text, which leaves the NaN offset as the reason for the
    // refusal.
    auto path = Polyline({{10, 80}, {400, 80}});
    EXPECT_EQ(OnPath(&canvas, text, *path, NAN, kLabelAtOffset), kStatusInvalidArgument);
    EXPECT_TRUE(Painted(target.get()).IsEmpty());
}

// Along a horizontal path: mode 258 turns a path that runs right to left
// so that the label reads left to right, mode 257 always walks the text
// from the path's far end. The first glyph drawn tells where the text
// starts.
TEST_F(Labels, PathModesTurnTheText)
{
    struct Case {
        const char* what;
        bool leftToRight;
        int32_t mode;
        bool readsRight;
    };
    const Case cases[] = {
        {"258 on a path running right", true, kLabelAtOffset, true},
        {"258 on a path running left", false, kLabelAtOffset, true},
        {"257 on a path running right", true, kLabelFromPathEnd, false},
        {"257 on a path running left", false, kLabelFromPathEnd, true},
    };
    const double y = 80;
    TFontMetrics metrics;
    font->GetMetrics(&metrics);
    // The length the placement reserves on the path: the four code units of "Elbe" times the
    // average advance, not the sum of the real advances.
    const double estimate = 4 * metrics.averageAdvance;
    for (const Case& c : cases) {
        auto path = c.leftToRight ? Polyline({{20, y}, {460, y}}) : Polyline({{460, y}, {20, y}});
        BitmapPtr target = Clear1087();
        TCollisionCanvas canvas(core);
        ASSERT_EQ(canvas.SetCollisionTarget(target.get()), 0);
        ASSERT_EQ(OnPath(&canvas, u"Elbe", *path, 50, c.mode), 0) << c.what;
        // One record per letter, in text order, so records 0 and 3 below are the first and the
        // last letter.
        ASSERT_EQ(canvas.RecordCount(), 4) << c.what;
        const TCollisionRecord* r = canvas.Records();
        EXPECT_EQ(r[0].point.x < r[3].point.x, c.readsRight) << c.what;
        // The label stays on the stretch from the offset to offset + L, L
        // being four code units times the average advance, within a glyph.
        const TRect ink = Painted(target.get());
        // The offset counts from the path's first point in both modes. Running right, the stretch
        // begins at 20 + 50 = 70; running left, it ends at 460 - 50 = 410 and its left end lies
        // one estimate before that.
        const double stretchLeft = c.leftToRight ? 20 + 50 : 460 - 50 - estimate;
        // The margin of 12 pixels allows for real glyph widths that differ from the average.
        EXPECT_GE(ink.left, stretchLeft - 12) << c.what;
        EXPECT_LE(ink.right, stretchLeft + estimate + 12) << c.what;
        EXPECT_TRUE(ink.top > y - 20 && ink.bottom < y + 20) << c.what << ": along the path";
    }
}

// The path is 200 pixels long. Whether a label fits is decided by offset plus estimated length, so
// 200 - estimate is the last offset that fits and one pixel more is refused.
TEST_F(Labels, PathOffsetsAndFailures)
{
    TFontMetrics metrics;
    font->GetMetrics(&metrics);
    const double estimate = 4 * metrics.averageAdvance;
    auto path = Polyline({{20, 80}, {220, 80}});
    struct Case {
        const char* what;
        double offset;
        int32_t expected;
    };
    const Case cases[] = {
        {"at the start", 0, 0},
        {"a negative offset counts as positive", -10, 0},
        {"the estimated end at the path's end", 200 - estimate, 0},
        {"the estimated end past the path's end", 201 - estimate, kStatusPathTooShort},
        {"an offset past the end", 500, kStatusPathTooShort},
    };
    for (const Case& c : cases) {
        BitmapPtr target = Clear1087();
        TCollisionCanvas canvas(core);
        ASSERT_EQ(canvas.SetCollisionTarget(target.get()), 0);
        EXPECT_EQ(OnPath(&canvas, u"Elbe", *path, c.offset, kLabelAtOffset), c.expected) << c.what;
        const TRect ink = Painted(target.get());
        if (c.expected != 0) {
            EXPECT_TRUE(ink.IsEmpty()) << c.what;
            EXPECT_EQ(canvas.RecordCount(), 0) << c.what;
            continue;
        }
        ASSERT_FALSE(ink.IsEmpty()) << c.what;
        // An offset of -10 must start the ink near x = 30, as +10 would; the 3 pixels leave room
        // for the first letter's side bearing.
        EXPECT_NEAR(ink.left, 20 + std::fabs(c.offset), 3) << c.what << ": the label is on the path";
        // The baseline is at 80 and "Elbe" has no descenders, so hardly anything may lie below it.
        EXPECT_LE(ink.bottom, 82) << c.what;
    }
}

// A transformed point or path is placed as the one mapped beforehand
// would be.
TEST_F(Labels, ATransformMapsThePointAndThePath)
{
    // Maps x to 2x + 100 and y to y + 20, so the point (10.2, 60) lands on (120.4, 80) and the
    // label starts at x = 120.
    TFixedTransform scaleAndShift;
    scaleAndShift.Set(2 * kFixedOne, 0, 0, kFixedOne, 100 << 16, 20 << 16);
    BitmapPtr atPoint = Clear1087();
    TCollisionCanvas pointCanvas(core);
    ASSERT_EQ(pointCanvas.SetCollisionTarget(atPoint.get()), 0);
    const std::u16string kiel = u"Kiel";
    ASSERT_EQ(pointCanvas.PlaceLabelAt(font.get(), TStringRef(kiel.c_str(), 4), nullptr, nullptr, 0,
                                       TDoublePoint{10.2, 60}, kLabelAlignLeft, kLabelColour, &scaleAndShift, false),
              0);
    // The reference is drawn at the ordinary size: the transform doubles x for the position but
    // does not stretch the glyphs.
    EXPECT_TRUE(BytesOf(atPoint.get()) == BytesOf(Drawn(kiel, TPoint{120, 80}).get()));

    auto path = Polyline({{20, 40}, {120, 30}, {220, 40}});
    // The same points after the shift by (100, 40), for example (20, 40) to (120, 80). A pure
    // shift keeps lengths, so the offset of 30 means the same on both paths.
    auto moved = Polyline({{120, 80}, {220, 70}, {320, 80}});
    TFixedTransform shift;
    shift.Set(kFixedOne, 0, 0, kFixedOne, 100 << 16, 40 << 16);
    BitmapPtr viaTransform = Clear1087();
    BitmapPtr direct = Clear1087();
    TCollisionCanvas a(core);
    TCollisionCanvas b(core);
    ASSERT_EQ(a.SetCollisionTarget(viaTransform.get()), 0);
    ASSERT_EQ(b.SetCollisionTarget(direct.get()), 0);
    ASSERT_EQ(OnPath(&a, u"Rhein", *path, 30, kLabelAtOffset, nullptr, &shift), 0);
    ASSERT_EQ(OnPath(&b, u"Rhein", *moved, 30, kLabelAtOffset), 0);
    EXPECT_FALSE(Painted(direct.get()).IsEmpty());
    EXPECT_TRUE(BytesOf(viaTransform.get()) == BytesOf(direct.get()));
}

// Stretches are tried in path order, and one that is blocked or turns too sharply passes the label
// on to the next. A placed label is centred: the road from x = 20 to 460 gives 240.
TEST_F(Labels, FreeStretchModeCentresTheLabelInTheFirstStretchThatFits)
{
    struct Case {
        const char* what;
        // Reserved before the placement, to block a stretch.
        std::vector<TRect> reserved;
        uint8_t noSharpTurn;
        int32_t expected;
        double centre; // of the ink in x, for a placed label
    };
    // The path: a hairpin (out along y = 40 and back towards y = 56) as its
    // first contour, then a straight road along y = 120.
    const Case cases[] = {
        {"a free path: the label is centred on the hairpin", {}, 0, 0, -1},
        {"a turn refused: the next stretch", {}, 1, 0, 240},
        {"the hairpin reserved: the next stretch", {{0, 30, 480, 70}}, 0, 0, 240},
        {"everything reserved", {{0, 0, 480, 160}}, 0, kStatusCollision, 0},
    };
    for (const Case& c : cases) {
        // The hairpin is about 260 + 260.5 = 520.5 pixels long, so its middle falls just past the
        // turn at x = 300. The centred label therefore bends round the turn, which is what
        // noSharpTurn refuses.
        TDoublePath path;
        for (const TDoublePoint p : {TDoublePoint{40, 40}, {300, 40}, {40, 56}})
            path.AddPoint(p.x, p.y, kOutlineOnCurve);
        // Without a new contour the road would be joined to the hairpin's end.
        path.StartContour();
        for (const TDoublePoint p : {TDoublePoint{20, 120}, {460, 120}})
            path.AddPoint(p.x, p.y, kOutlineOnCurve);
        BitmapPtr target = Clear1087();
        TCollisionCanvas canvas(core);
        ASSERT_EQ(canvas.SetCollisionTarget(target.get()), 0);
        for (const TRect& r : c.reserved)
            ASSERT_EQ(canvas.ReserveRect(r), 0);
        const Bytes before = BytesOf(target.get());
        // The layout holds a pointer to the style, so both stay in scope until the placement
        // returns.
        TTextStyle style;
        style.noSharpTurn = c.noSharpTurn;
        TTextLayout layout;
        layout.style = &style;
        EXPECT_EQ(OnPath(&canvas, u"Hamburger Ring", path, 0, kLabelInFreeStretch, &layout), c.expected) << c.what;
        if (c.expected != 0) {
            EXPECT_TRUE(BytesOf(target.get()) == before) << c.what;
            EXPECT_EQ(canvas.RecordCount(), 0) << c.what;
            continue;
        }
        // The label's own pixels: where the target changed.
        TRect ink{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        // Painted would count the reserved pixels as ink too, so the label's box is taken from the
        // pixels that differ from the snapshot.
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                if (std::memcmp(&before[y * target->stride + x * 4], target->pixels + y * target->stride + x * 4, 4)) {
                    ink.left = std::min(ink.left, x);
                    ink.right = std::max(ink.right, x + 1);
                    ink.top = std::min(ink.top, y);
                    ink.bottom = std::max(ink.bottom, y + 1);
                }
        ASSERT_FALSE(ink.IsEmpty()) << c.what;
        // A negative centre marks the hairpin case, where only the height is checked: the hairpin
        // lies between y = 40 and 56, the road at 120.
        if (c.centre < 0) {
            EXPECT_LT(ink.bottom, 80) << c.what << ": on the hairpin";
        } else {
            EXPECT_GT(ink.top, 100) << c.what << ": on the road";
            EXPECT_NEAR((ink.left + ink.right) / 2.0, c.centre, 8) << c.what;
        }
    }
}

// Memory running out at each allocation of a placement in turn, and for
// good from there: whatever fails leaves no records and the target as it
// was.
TEST_F(Labels, RunningOutOfMemoryLeavesNoTrace)
{
    struct Case {
        const char* what;
        std::u16string text;
        uint32_t decoration;
    };
    const Case cases[] = {
        {"glyphs and a wavy underline", u"Ab", kWavyUnderline},
        {"a missing glyph", u"\u0378x", 0},
        {"an overflow drawn again", kLong, 0},
    };
    FailingAllocator allocator;
    for (const Case& c : cases) {
        for (const int32_t count : {1, -1}) {
            int32_t failedRuns = 0;
            // The n-th allocation fails in run n. The loop ends at the first run in which none
            // failed, when n has passed the last allocation of the placement; 5000 is just an
            // upper bound.
            for (int32_t n = 1; n < 5000; ++n) {
                // Glyphs cached by the run before would save allocations, and n would then count
                // different ones from run to run.
                ASSERT_EQ(core->ClearCaches(), kStatusSuccess);
                BitmapPtr target = Clear1087();
                // A pixel far from the label, so that wiping the target clean does not pass for
                // restoring it.
                SetWord(target.get(), 470, 5, 0xFF000000u);
                const Bytes before = BytesOf(target.get());
                auto canvas = std::make_unique<TCollisionCanvas>(core);
                ASSERT_EQ(canvas->SetCollisionTarget(target.get()), 0);
                // Armed once bitmap, snapshot and canvas exist, so the count begins with the
                // placement itself.
                allocator.Arm(n, count);
                const int32_t status = At(canvas.get(), c.text, TDoublePoint{200, 80}, kLabelAlignCentre, c.decoration);
                const bool failed = allocator.Failed() > 0;
                // Disarmed before the checks, which allocate memory themselves.
                allocator.Arm(0);
                if (!failed) {
                    EXPECT_EQ(status, 0) << c.what;
                    EXPECT_FALSE(Painted(target.get()).IsEmpty()) << c.what;
                    break;
                }
                if (status == 0)
                    continue; // the caches made room and tried again
                // Adds 1 for an out-of-memory status. Any other failure is not counted but must
                // still leave no trace.
                failedRuns += status == kStatusOutOfMemory;
                EXPECT_EQ(canvas->RecordCount(), 0) << c.what << ": allocation " << n;
                EXPECT_TRUE(BytesOf(target.get()) == before) << c.what << ": allocation " << n;
            }
            // Guards against a loop that ends without a single placement having failed.
            EXPECT_GT(failedRuns, 0) << c.what;
        }
    }
}

// A collision canvas whose direct draws fail after a few have painted.
class TFailingRedraw final : public TCollisionCanvas {
public:
    explicit TFailingRedraw(TCanvasEngine* canvasEngine) : TCollisionCanvas(canvasEngine) { }
    int32_t DrawMask(const TBitmap* mask, TPoint point) override
    {
        // Draws made while collecting skip the counter through the short circuit. Of the direct
        // draws, ten go through and the eleventh fails.
        if (!Collecting() && ++direct > 10)
            return kStatusOutOfMemory;
        return TCollisionCanvas::DrawMask(mask, point);
    }
    int32_t direct = 0;
};

// After an overflow the text is drawn again; when that fails midway, the
// glyphs already painted are taken back.
TEST_F(Labels, ARedrawThatFailsMidwayIsTakenBack)
{
    BitmapPtr target = Clear1087();
    // Ink that was there before: taking the glyphs back must keep it, so clearing the bitmap would
    // not be enough.
    SetWord(target.get(), 470, 5, 0xFF000000u);
    const Bytes before = BytesOf(target.get());
    TFailingRedraw canvas(core);
    ASSERT_EQ(canvas.SetCollisionTarget(target.get()), 0);
    EXPECT_EQ(At(&canvas, kLong, TDoublePoint{10, 80}, kLabelAlignLeft), kStatusOutOfMemory);
    EXPECT_GT(canvas.direct, 10) << "the redraw painted glyphs before it failed";
    EXPECT_TRUE(BytesOf(target.get()) == before);
    EXPECT_EQ(canvas.RecordCount(), 0);
    // The text did overflow, or there would have been no direct draws; the failure resets the flag
    // along with the records.
    EXPECT_FALSE(canvas.Overflow());
}

// A map: thirty roads labelled in their free stretches around reserved
// rectangles (the map's symbols), and towns labelled at points. Every
// placed label rendered alone from what the canvas painted: no two share a
// pixel, none touches a reserved rectangle, and together with the
// rectangles they are exactly the target.
TEST_F(Labels, MapLabelsShareNoPixel)
{
    constexpr int32_t w = 480;
    constexpr int32_t h = 320;
    BitmapPtr target = Clear1087(w, h);
    TCollisionCanvas canvas(core);
    ASSERT_EQ(canvas.SetCollisionTarget(target.get()), 0);
    const TRect reserved[] = {{60, 40, 110, 90}, {250, 120, 300, 170}, {380, 30, 420, 70}, {150, 240, 230, 280}};
    for (const TRect& r : reserved)
        ASSERT_EQ(canvas.ReserveRect(r), 0);

    // Each label alone: its records painted on an empty target.
    std::vector<std::vector<uint32_t>> alone;
    BitmapPtr scratch = Clear1087(w, h);
    // Has to run straight after a successful placement, while the canvas still holds that label's
    // records. After an overflow the records would not cover the whole label, hence the first
    // check.
    auto keep = [&](const char* what) {
        ASSERT_FALSE(canvas.Overflow()) << what;
        std::memset(scratch->pixels, 0, BitmapDataBytes(scratch.get()));
        TRasterCanvas painter(core, scratch.get(), static_cast<TCanvas*>(nullptr));
        painter.SetColour(kLabelColour);
        for (int32_t i = 0; i < canvas.RecordCount(); ++i) {
            const TCollisionRecord& r = canvas.Records()[i];
            // A record is either a mask at a point or a filled rectangle; a null mask marks the
            // rectangle.
            ASSERT_EQ(r.mask ? painter.DrawMask(r.mask, r.point) : painter.FillRect(r.rect, r.colourFlag), 0);
        }
        std::vector<uint32_t> pixels(w * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                pixels[y * w + x] = Word(scratch.get(), x, y);
        alone.push_back(std::move(pixels));
    };
    int32_t placedOnRoads = 0;
    for (int32_t i = 0; i < 30; ++i) {
        std::vector<TDoublePoint> points;
        const double baseY = 12 + i * 10;
        // Roads 4, 9, 14 and so on run diagonally across the others, which forces conflicts
        // between labels. Road 4 goes from y = 28 down to 304, still inside the height of 320.
        const bool diagonal = i % 5 == 4;
        for (int32_t k = 0; k <= 12; ++k) {
            const double x = 10 + k * 38;
            const double y = diagonal ? 20 + k * 23 + (i % 3) * 8 : baseY + 6 * std::sin(k * 0.7 + i);
            points.push_back(TDoublePoint{x, y});
        }
        auto road = Polyline(points);
        // The three name stems give different lengths, and roads 0, 11 and 22 end in a character
        // without a glyph, so missing-glyph boxes take part as well.
        const std::u16string name = (i % 3 == 0   ? u"Hafenstra\u00DFe "
                                     : i % 3 == 1 ? u"Ring "
                                                  : u"Allee ") +
                                    std::u16string(1, char16_t(u'A' + i % 26)) + (i % 11 == 0 ? u"\u0378" : u"");
        const int32_t status = OnPath(&canvas, name, *road, 0, kLabelInFreeStretch);
        // On a crowded map a refusal is a normal result; a status outside these four stops the
        // test.
        ASSERT_TRUE(status == 0 || status == kStatusCollision || status == kStatusPathTooShort ||
                    status == kStatusSharpTurn)
            << "road " << i << ": " << status;
        if (status == 0) {
            ++placedOnRoads;
            keep("road");
        } else {
            EXPECT_EQ(canvas.RecordCount(), 0);
        }
    }
    int32_t placedAtPoints = 0;
    for (int32_t i = 0; i < 12; ++i) {
        // The remainders scatter the towns over x from 30 to 449 and y from 20 to 309, the same
        // way on every run. Town 1 is at (161, 93).
        const TDoublePoint at{30.0 + (i * 131) % 420, 20.0 + (i * 73) % 290};
        const std::u16string town = i % 2 ? u"Altona" : u"Bergedorf";
        if (At(&canvas, town, at, kLabelAlignCentre, i % 3 == 0 ? kWavyUnderline : 0) == 0) {
            ++placedAtPoints;
            keep("town");
        }
    }
    // With too few labels placed, the pixel checks below would prove little.
    EXPECT_GE(placedOnRoads, 10);
    EXPECT_GE(placedAtPoints, 2);

    int32_t shared = 0;
    int32_t onReserved = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Counts the labels with ink on this pixel. With one owner, composed is that label's
            // colour; with none it stays 0, so stray pixels in the target are caught too.
            int32_t owners = 0;
            uint32_t composed = 0;
            for (const std::vector<uint32_t>& label : alone) {
                if (label[y * w + x] != 0) {
                    ++owners;
                    composed = label[y * w + x];
                }
            }
            bool isReserved = false;
            for (const TRect& r : reserved)
                isReserved = isReserved || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
            shared += owners > 1;
            onReserved += isReserved && owners > 0;
            if (isReserved)
                composed = kReserveValue;
            // Stops at the first wrong pixel; otherwise a shifted label could report a failure for
            // many of the 153600 pixels.
            ASSERT_EQ(Word(target.get(), x, y), composed) << x << "," << y;
        }
    }
    EXPECT_EQ(shared, 0);
    EXPECT_EQ(onReserved, 0);
}

} // namespace
