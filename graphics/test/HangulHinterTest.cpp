// The Hangul outline hinter: its refusals, the grouping tree, leaf sizes,
// the debug dump, and every NanumGothic syllable at 10 to 16 pixels from
// FreeType outlines.
#include "graphics/HangulHinter.h"

#include "base/LibraryContext.h"
#include "graphics/GridFit.h"
#include "graphics_test/FontOutlines.h"
#include "graphics_test/HangulChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#ifndef KAVRO_SYLLABLE_STEP
#define KAVRO_SYLLABLE_STEP 1
#endif

namespace {

using hangultest::CheckTree;
using hangultest::Children;

constexpr int32_t kFirstSyllable = 0xAC00;
constexpr int32_t kLastSyllable = 0xD7A3;

// 16 pixels over a 128-unit design grid: t1 = 8, t5 = 40, t32 = 256.
THangulMetrics Metrics16()
{
    THangulMetrics m;
    m.scale[kHangulAxisX] = m.scale[kHangulAxisY] = 16 * 65536 / 128;
    m.boxLeft = 0;
    m.boxRight = 16;
    return m;
}

void AddLine(TOutline* o, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    o->StartContour();
    o->AddPoint(x0, y0, kOutlineOnCurve);
    o->AddPoint(x1, y1, kOutlineOnCurve);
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

int32_t LeafOf(const THangulHinter& h, int32_t contour)
{
    for (int32_t i = 0; i < h.GroupCount(); ++i) {
        if (h.Group(i).child < 0 && (h.Group(i).contours & (1 << contour)) != 0)
            return i;
    }
    return -1;
}

TEST(HangulHinterTest, TooManyContoursAreRefusedAndLeftAlone)
{
    TOutline o;
    for (int32_t i = 0; i < 21; ++i)
        AddLine(&o, 40 * i, 0, 40 * i, 500);
    const std::vector<TOutlinePoint> before = PointsOf(o);
    THangulHinter h;
    EXPECT_EQ(h.Hint(&o, Metrics16(), 0xAC00), kStatusHangulUnhinted);
    EXPECT_TRUE(SamePoints(before, o));
}

TEST(HangulHinterTest, MoreThanTenIntervalsAreRefusedAndLeftAlone)
{
    // Eleven strokes side by side, well apart: one split, eleven intervals.
    TOutline o;
    for (int32_t i = 0; i < 11; ++i)
        AddLine(&o, 100 * i, 0, 100 * i, 500);
    const std::vector<TOutlinePoint> before = PointsOf(o);
    THangulHinter h;
    EXPECT_EQ(h.Hint(&o, Metrics16(), 0xAC00), kStatusHangulUnhinted);
    EXPECT_TRUE(SamePoints(before, o));
}

TEST(HangulHinterTest, GlyphsLargerThan64PixelsAreLeftAlone)
{
    const int32_t extents[][4] = {{0, 0, 4097, 100}, {0, 0, 100, 4097}};
    for (const auto& e : extents) {
        TOutline o;
        AddLine(&o, e[0], e[1], e[0], e[3]);
        AddLine(&o, e[2], e[1], e[2], e[1] + 10);
        const std::vector<TOutlinePoint> before = PointsOf(o);
        THangulHinter h;
        EXPECT_EQ(h.Hint(&o, Metrics16(), 0xAC00), 0);
        EXPECT_TRUE(SamePoints(before, o));
    }
}

TEST(HangulHinterTest, StackedJamoSplitVerticallyOverlappingOnesHorizontally)
{
    struct Case {
        const char* what;
        int32_t character;
        int32_t a[4], b[4]; // two lines {x0, y0, x1, y1}
        int32_t splitAxis;
    };
    const Case cases[] = {
        {"stacked with a gap", 0xAC00, {100, 200, 800, 200}, {100, 600, 800, 600}, kHangulAxisY},
        {"overlapping within t1", 0xAC00, {100, 200, 100, 400}, {500, 405, 500, 700}, kHangulAxisX},
        {"both axes split: the vertical first", 0xAC00, {100, 0, 100, 600}, {300, 900, 800, 900}, kHangulAxisY},
        {"U+1153 starts horizontally", 0x1153, {100, 0, 100, 600}, {300, 900, 800, 900}, kHangulAxisX},
        {"U+1158 starts horizontally", 0x1158, {100, 0, 100, 600}, {300, 900, 800, 900}, kHangulAxisX},
        {"U+3185 starts horizontally", 0x3185, {100, 0, 100, 600}, {300, 900, 800, 900}, kHangulAxisX},
    };
    for (const Case& c : cases) {
        TOutline o;
        AddLine(&o, c.a[0], c.a[1], c.a[2], c.a[3]);
        AddLine(&o, c.b[0], c.b[1], c.b[2], c.b[3]);
        THangulHinter h;
        ASSERT_EQ(h.Hint(&o, Metrics16(), c.character), 0) << c.what;
        EXPECT_EQ(h.Group(0).splitAxis, c.splitAxis) << c.what;
        const std::vector<int32_t> children = Children(h, 0);
        ASSERT_EQ(children.size(), 3u) << c.what;
        EXPECT_EQ(h.Group(children[0]).contours, 1) << c.what;
        EXPECT_TRUE(h.Group(children[1]).IsSpace()) << c.what;
        EXPECT_EQ(h.Group(children[2]).contours, 2) << c.what;
        EXPECT_EQ(CheckTree(h, o), "") << c.what;
        EXPECT_EQ(o.PointCount(), 4) << c.what;
    }
}

TEST(HangulHinterTest, AClosedCurveOfOnePixelIsGivenTwo)
{
    // A small closed curve one pixel tall beside a 20-pixel stroke.
    TOutline o;
    o.StartContour();
    o.AddPoint(100, 332, kOutlineOnCurve);
    o.AddPoint(150, 300, kOutlineQuadratic);
    o.AddPoint(200, 332, kOutlineOnCurve);
    o.AddPoint(150, 364, kOutlineQuadratic);
    o.AddPoint(100, 332, kOutlineOnCurve);
    AddLine(&o, 600, 0, 600, 1280);
    THangulHinter h;
    ASSERT_EQ(h.Hint(&o, Metrics16(), 0xAC00), 0);
    const int32_t leaf = LeafOf(h, 0);
    ASSERT_GE(leaf, 0);
    EXPECT_NE(h.Group(leaf).vFeatures & kHangulClosedCurve, 0);
    EXPECT_EQ(h.Group(leaf).vSize, 2);
    EXPECT_EQ(CheckTree(h, o), "");
}

TEST(HangulHinterTest, MultipleOfFourLeavesRoundToFours)
{
    // A nine-point zigzag W pixels wide: heights 0, 2, 4 pixels at points
    // {0, 4, 8}, {1, 3, 5, 7} and {2, 6}.
    const int32_t cases[][2] = {{5, 4}, {6, 6}, {7, 8}};
    for (const auto& c : cases) {
        const int32_t width = c[0] * 64;
        const int32_t ys[9] = {0, 128, 256, 128, 0, 128, 256, 128, 0};
        TOutline o;
        o.StartContour();
        for (int32_t i = 0; i < 9; ++i)
            o.AddPoint(width * i / 8, ys[i], kOutlineOnCurve);
        THangulMetrics m = Metrics16();
        m.boxRight = 30;
        THangulHinter h;
        ASSERT_EQ(h.Hint(&o, m, 0xAC00), 0);
        EXPECT_NE(h.Group(0).hFeatures & kHangulMultipleOf4, 0) << c[0];
        EXPECT_EQ(h.Group(0).hSize, c[1]) << c[0];
    }
}

// A small closed curve one pixel tall, its left end at (left, top + 32).
void AddSmallCurve(TOutline* o, int32_t left, int32_t top)
{
    o->StartContour();
    o->AddPoint(left, top + 32, kOutlineOnCurve);
    o->AddPoint(left + 100, top, kOutlineQuadratic);
    o->AddPoint(left + 200, top + 32, kOutlineOnCurve);
    o->AddPoint(left + 100, top + 64, kOutlineQuadratic);
    o->AddPoint(left, top + 32, kOutlineOnCurve);
}

TEST(HangulHinterTest, ShrinkingTakesFromTheSpaceBeforeTheComponents)
{
    // Two one-pixel closed curves three pixels apart in a five-pixel box:
    // the curves need two pixels each, so the space gives its one pixel of
    // room in pass 0 and the rest only in pass 8; the curves keep theirs.
    TOutline o;
    AddSmallCurve(&o, 100, 0);
    AddSmallCurve(&o, 100, 256);
    THangulHinter h;
    ASSERT_EQ(h.Hint(&o, Metrics16(), 0xAC00), 0);
    ASSERT_EQ(h.Group(0).splitAxis, kHangulAxisY);
    const std::vector<int32_t> children = Children(h, 0);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(h.Group(children[0]).vSize, 2);
    EXPECT_EQ(h.Group(children[1]).vSize, 1);
    EXPECT_EQ(h.Group(children[2]).vSize, 2);
    EXPECT_EQ(h.Group(0).vSize, 5);
    EXPECT_EQ(h.Group(0).start[kHangulAxisY], 0);
    EXPECT_EQ(CheckTree(h, o), "");
}

TEST(HangulHinterTest, ATickAfterAOnePixelSpaceWidensTheSpace)
{
    // Top: a small curve E beside P, a stroke over a short tick T; below, a
    // small curve D. Shrinking takes two pixels from the space above D and
    // one from the space over the tick, which then measures 1 pixel while
    // the space above D keeps 2: the tick's space gets its pixel back and
    // the tick's far bound moves out by one unit.
    TOutline o;
    AddSmallCurve(&o, 100, 100);     // E
    AddLine(&o, 600, 100, 900, 100); // P's stroke
    AddLine(&o, 750, 170, 750, 220); // T
    AddSmallCurve(&o, 100, 420);     // D
    THangulHinter h;
    ASSERT_EQ(h.Hint(&o, Metrics16(), 0xAC00), 0);
    const int32_t tick = LeafOf(h, 2);
    ASSERT_GE(tick, 0);
    const THangulGroup& t = h.Group(tick);
    EXPECT_EQ(t.vFeatures & (kHangulTickLow | kHangulTickHigh), kHangulTickLow | kHangulTickHigh);
    EXPECT_TRUE(t.farBoundMoved[kHangulAxisY]);
    EXPECT_EQ(t.y1, 221);
    ASSERT_GE(t.previous, 0);
    EXPECT_EQ(h.Group(t.previous).vSize, 2);
    EXPECT_EQ(t.start[kHangulAxisY], 4);
    // Its points: 1/64 outside the top, the bottom pulled in by the moved
    // bound.
    EXPECT_EQ(o.Points()[7].y, 4 * 64 - 1);
    EXPECT_EQ(o.Points()[8].y, 5 * 64);
    EXPECT_EQ(CheckTree(h, o), "");
}

TEST(HangulHinterTest, ASyllableThatGrowsStaysInsideItsBox)
{
    // Two closed curves one pixel wide, three pixels apart, ending at pixel
    // 5: each needs two pixels, so a syllable's root grows to 6 pixels.
    // Kept at its right edge it would start at pixel -1, in the glyph
    // before; it moves inside its box instead.
    const struct {
        int32_t character;
        int32_t boxLeft, boxRight;
        int32_t rootSize, rootStart;
    } cases[] = {
        {0xAC00, 0, 16, 6, 0},  // a syllable: its cell
        {0xAC00, 1, 16, 6, 1},  // a cell starting one pixel in
        {0xAC00, -4, 8, 6, -1}, // already inside: the right edge stays
        {0xAC00, -4, 4, 6, -2}, // past the box's right edge: moved left
        {0x3131, 0, 16, 5, 0},  // a jamo: its own pixel box
    };
    for (const auto& c : cases) {
        TOutline o;
        for (int32_t left : {20, 276}) {
            o.StartContour();
            o.AddPoint(left, 132, kOutlineOnCurve);
            o.AddPoint(left + 32, 100, kOutlineQuadratic);
            o.AddPoint(left + 64, 132, kOutlineOnCurve);
            o.AddPoint(left + 32, 164, kOutlineQuadratic);
            o.AddPoint(left, 132, kOutlineOnCurve);
        }
        THangulMetrics m = Metrics16();
        m.boxLeft = c.boxLeft;
        m.boxRight = c.boxRight;
        THangulHinter h;
        ASSERT_EQ(h.Hint(&o, m, c.character), 0) << c.boxLeft;
        EXPECT_EQ(h.Group(0).hSize, c.rootSize) << c.boxLeft;
        EXPECT_EQ(h.Group(0).start[kHangulAxisX], c.rootStart) << c.boxLeft;
        int32_t left = INT32_MAX;
        for (int32_t i = 0; i < o.PointCount(); ++i)
            left = std::min(left, o.Points()[i].x);
        EXPECT_EQ(left, c.rootStart * 64 - 1) << c.boxLeft;
        EXPECT_EQ(CheckTree(h, o), "") << c.boxLeft;
    }
}

TEST(HangulHinterTest, AlignedStrokesTakeTheWidestOnesParityAndCentre)
{
    // Two stacked strokes centred on the same x, 5 and 4 pixels wide: the
    // narrower takes the wider one's parity and is centred on it.
    TOutline o;
    AddLine(&o, 100, 100, 420, 100);
    AddLine(&o, 132, 500, 388, 500);
    THangulHinter h;
    ASSERT_EQ(h.Hint(&o, Metrics16(), 0xAC00), 0);
    const THangulGroup& wide = h.Group(LeafOf(h, 0));
    const THangulGroup& narrow = h.Group(LeafOf(h, 1));
    EXPECT_EQ(wide.hSize, 5);
    EXPECT_EQ(narrow.hSize, 5);
    EXPECT_EQ(narrow.runReference, LeafOf(h, 0));
    EXPECT_EQ(narrow.start[kHangulAxisX], wide.start[kHangulAxisX]);
    for (int32_t i = 0; i < 4; i += 2) {
        EXPECT_EQ(o.Points()[i].x, 2 * 64 - 1) << i;
        EXPECT_EQ(o.Points()[i + 1].x, 7 * 64 + 1) << i;
    }
    EXPECT_EQ(CheckTree(h, o), "");
}

std::vector<std::string> hooked;

void Collect(const char* text)
{
    hooked.push_back(text);
}

TEST(HangulHinterTest, TheDebugDumpReachesTheContextHook)
{
    TOutline o;
    AddLine(&o, 100, 200, 800, 200);
    AddLine(&o, 100, 600, 800, 600);
    THangulMetrics m = Metrics16();
    m.debug = true;
    hooked.clear();
    const TContextHook previous = SetContextHook(Collect);
    THangulHinter h;
    EXPECT_EQ(h.Hint(&o, m, 0xAC00), 0);
    SetContextHook(previous);
    ASSERT_FALSE(hooked.empty());
    EXPECT_EQ(hooked[0], "\nTHangulHinter::Hint: U+AC00 contours=2");
    auto has = [&](const std::string& line) { return std::find(hooked.begin(), hooked.end(), line) != hooked.end(); };
    EXPECT_TRUE(has("groups=4"));
    EXPECT_TRUE(has("  group 2 (space)\n"));
    bool group1 = false, bounds = false, features = false;
    for (const std::string& line : hooked) {
        group1 = group1 || line.rfind("  group 1 height=", 0) == 0;
        bounds = bounds || (line.rfind("    bounds: ", 0) == 0 && line.find(" next=") != std::string::npos &&
                            line.find(" content=") != std::string::npos);
        features = features || line.rfind("    v features:", 0) == 0;
    }
    EXPECT_TRUE(group1);
    EXPECT_TRUE(bounds);
    EXPECT_TRUE(features);

    // Through the fitter: the hint's flag turns the dump on.
    hooked.clear();
    SetContextHook(Collect);
    TOutline fitted;
    AddLine(&fitted, 100, 200, 800, 200);
    TSff4ZoneParameters parameters;
    parameters.size = 16 << 16;
    TSff4Zones zones;
    ComputeSff4Zones(parameters, &zones);
    TGlyphHint hint;
    hint.codePoint = 0xAC01;
    hint.renderClass = kFitHangul;
    hint.hangulDebug = true;
    FitSff4Glyph(&fitted, zones, hint, nullptr);
    SetContextHook(previous);
    ASSERT_FALSE(hooked.empty());
    EXPECT_EQ(hooked[0], "\nTHangulHinter::Hint: U+AC01 contours=1");

    // Without the flag nothing is printed.
    hooked.clear();
    SetContextHook(Collect);
    TOutline quiet;
    AddLine(&quiet, 100, 200, 800, 200);
    THangulHinter q;
    q.Hint(&quiet, Metrics16(), 0xAC00);
    SetContextHook(previous);
    EXPECT_TRUE(hooked.empty());
}

// The glyph as the "sff4" Hangul contours would be: y down, every contour
// closed by repeating its first point.
void ClosedYDown(const TOutline& source, TOutline* target)
{
    target->Clear();
    for (int32_t c = 0; c < source.ContourCount(); ++c) {
        const TOutlinePoint* first = nullptr;
        const TOutlinePoint* end = nullptr;
        source.ContourPoints(c, &first, &end);
        if (first == end)
            continue;
        target->StartContour();
        for (const TOutlinePoint* p = first; p != end; ++p)
            target->AddPoint(p->x, -p->y, p->kind);
        target->AddPoint(first->x, -first->y, kOutlineOnCurve);
    }
}

TEST(HangulHinterTest, EveryNanumGothicSyllableAt10To16Pixels)
{
    TTestFont font(KAVRO_FONT_NANUM_GOTHIC);
    ASSERT_NE(font.Face(), nullptr);
    int32_t hinted = 0, refused = 0, checked = 0;
    for (int32_t size = 10; size <= 16; ++size) {
        ASSERT_TRUE(font.SetPixelSize(size));
        THangulMetrics metrics;
        metrics.scale[kHangulAxisX] = metrics.scale[kHangulAxisY] = size * 65536 / 128;
        metrics.boxLeft = 0;
        metrics.boxRight = size;
        TSff4ZoneParameters parameters;
        parameters.size = size << 16;
        parameters.penBox = TRect{0, 0, 1, 1};
        TSff4Zones zones;
        ComputeSff4Zones(parameters, &zones);
        for (int32_t code = kFirstSyllable; code <= kLastSyllable; code += KAVRO_SYLLABLE_STEP) {
            const FT_UInt index = FT_Get_Char_Index(font.Face(), static_cast<FT_ULong>(code));
            ASSERT_NE(index, 0u) << std::hex << code;
            FT_Outline* ft = font.LoadOutline(index);
            ASSERT_NE(ft, nullptr) << std::hex << code;
            TOutline converted, o;
            ConvertOutline(*ft, &converted);
            ClosedYDown(converted, &o);
            const std::vector<TOutlinePoint> before = PointsOf(o);
            THangulHinter h;
            const int32_t status = h.Hint(&o, metrics, code);
            ASSERT_TRUE(status == 0 || status == kStatusHangulUnhinted) << std::hex << code << " " << status;
            ASSERT_EQ(o.PointCount(), static_cast<int32_t>(before.size()));
            for (size_t i = 0; i < before.size(); ++i)
                ASSERT_EQ(o.Points()[i].kind, before[i].kind);
            if (status != 0) {
                ASSERT_TRUE(SamePoints(before, o)) << std::hex << code;
                ++refused;
                continue;
            }
            ++hinted;
            const std::string broken = CheckTree(h, o);
            ASSERT_EQ(broken, "") << std::hex << "U+" << code << std::dec << " at " << size;
            ++checked;

            // Through the fitter: class 0 leaves the glyph alone, the Hangul
            // class keeps point count and kinds.
            TOutline fitted;
            ClosedYDown(converted, &fitted);
            TGlyphHint hint;
            hint.codePoint = code;
            FitSff4Glyph(&fitted, zones, hint, nullptr);
            ASSERT_TRUE(SamePoints(before, fitted));
            hint.renderClass = kFitHangul;
            FitSff4Glyph(&fitted, zones, hint, nullptr);
            ASSERT_EQ(fitted.PointCount(), static_cast<int32_t>(before.size()));
            for (size_t i = 0; i < before.size(); ++i)
                ASSERT_EQ(fitted.Points()[i].kind, before[i].kind);
        }
    }
    EXPECT_GT(hinted, 0);
    EXPECT_EQ(checked, hinted);
    RecordProperty("hinted", hinted);
    RecordProperty("refused", refused);
    std::printf("hinted %d refused %d\n", hinted, refused);
}

} // namespace
