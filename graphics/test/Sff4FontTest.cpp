// The "sff4" reader on hand byte fixtures: the header and directory rules,
// table 1 defaults, the character map with segment thresholds, nibble
// numbers, contours with implied midpoints, placed shapes, the full-width
// alignment table, every prefix of a file and the driver in the manager.
#include "graphics/Sff4Font.h"
#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"

#include "Sff4TestSupport.h"
#include "TestFontFormat.h"

#include "base/Status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using sff4test::Hex;
using sff4test::Open;
using sff4test::Patched;
using sff4test::TMemoryData;
using sff4test::TOpened;

// Two glyphs: "A" (shape 0 plain, then an inline contour whose second and
// third points are off-curve) and "B" (shape 0 offset by (1, 2)).
const std::string kFixture = Hex(R"(
    73 66 66 34              # 0: magic "sff4"
    00 0E                    # 4: header length 14
    00 01 00 01              # 6: version 0x10001
    00 00 00 00              # 10: face flags
    00 06                    # 14: six directory entries
    00 00 00 00 00 34        # 16: table 0 at 52
    00 01 00 00 00 3E        # 22: table 1 at 62
    00 02 00 00 00 4A        # 28: table 2 at 74
    00 03 00 00 00 5B        # 34: table 3 at 91
    00 04 00 00 00 6B        # 40: table 4 at 107
    00 05 00 00 00 72        # 46: table 5 at 114
    00 01 00 00 00 01 00 08  # 52: one name record, 1 unit at +8
    00 41                    # 60: "A"
    00 00 00 01 FF FF FF FF  # 62: 12-byte metrics: defaults replace all
    FF FF FF FF              #     but scaleUnits (1)
    01 02                    # 74: one range, two thresholds
    01 00 01 00              # 76: thresholds U+0100, U+0100
    00 41 00 43 00 02 C0     # 80: U+0041..U+0042, two glyphs
    00 00 00 0B              # 87: their offsets 0 and 11
    20 01 00                 # 91: "A": one plain element, shape 0
    01 01 02 83 06 87 88 01  # 94: inline (1,1) (2,3)q (6,7)q (8,1) last
    04 00 00 01 02           # 102: "B": shape 0 at (1, 2)
    01 00 00 0A 00 8A 0A     # 107: shape 0: (0,0) (10,0) (10,10) last
    00 00                    # 114: shape 0 at table 4 + 0
)");

// The fixture with a size marker, a flagged range and an adjustment map,
// under a second directory at the end: "B" becomes a marker element (shape
// 1, sizes 12..16) and an inline contour whose first point is marked.
const std::string kMarkedFixture =
    Patched(Patched(Patched(kFixture, 4, "00 97"), 10, "00 00 00 04"), 89, "00 33") + Hex(R"(
    00 01 00 00              # 116: table 8: marker shape 1
    00 42 00 43              # 120: table 9: U+0042 flagged
    00 05 00 02 01           # 124: table 6: A 5, B 2, one range
    00 41 00 43 40           # 129: U+0041..U+0042, only U+0042 set
    00 00                    # 134: its value: list at +0
    01 00 01 00 41 10        # 136: one subtable: U+0041 by 16
    04 01 01 0C 10           # 142: "B": marker (12, 16), one inline
    03 83 84 04              # 147: (3,3) marked, (4,4) last
    00 09                    # 151: nine directory entries
    00 00 00 00 00 34  00 01 00 00 00 3E  00 02 00 00 00 4A
    00 03 00 00 00 5B  00 04 00 00 00 6B  00 05 00 00 00 72
    00 06 00 00 00 7C  00 08 00 00 00 74  00 09 00 00 00 78
)");

// One grid unit is one pixel, origin at grid (0, 0).
void GridScale(TSff4FontFace* face)
{
    face->gridToPixel.Set(kFixedOne, 0, 0, kFixedOne, 0, 0);
    face->pixelSize = 16;
    face->noCache = 1;
}

struct TPointCase {
    int32_t x, y, kind;
};

std::vector<TPointCase> Points(const TOutline& outline)
{
    std::vector<TPointCase> points;
    for (int32_t i = 0; i < outline.PointCount(); ++i)
        points.push_back({outline.Points()[i].x / 64, outline.Points()[i].y / 64, outline.Points()[i].kind});
    return points;
}

TEST(Sff4FontTest, OpeningFollowsTheHeaderDirectoryAndTableRules)
{
    std::string padded = Patched(kFixture, 76, "00 41 00 42");
    padded.resize(91 + 11 + 2 * 65536 + 8, '\0');
    const struct {
        const char* what;
        std::string bytes;
        int32_t status;
    } cases[] = {
        {"the fixture", kFixture, 0},
        {"another magic", Patched(kFixture, 0, "73 66 66 35"), kStatusNotThisFormat},
        {"version 0x10002", Patched(kFixture, 6, "00 01 00 02"), kStatusNotThisFormat},
        {"version 0x10001", Patched(kFixture, 6, "00 01 00 01"), 0},
        {"table 5 only under index 12", Patched(kFixture, 46, "00 0C"), kStatusSff4Invalid},
        {"a later entry replaces table 4 by 0", Patched(kFixture, 40, "00 04 00 00 00 00"), kStatusSff4Invalid},
        {"no name record", Patched(kFixture, 52, "00 00"), kStatusSff4Invalid},
        {"scaleUnits 0", Patched(kFixture, 62, "00 00 00 00"), kStatusSff4Invalid},
        {"three set bits for two glyphs", Patched(kFixture, 86, "E0"), kStatusSff4Invalid},
        {"end before first", Patched(kFixture, 80, "00 43 00 41"), kStatusSff4Invalid},
        {"a directory past the end", Patched(kFixture, 4, "FF F0"), kStatusSeekOutOfRange},
        {"a table past the end", Patched(kFixture, 52 - 6 + 2, "00 00 FF 00"), kStatusSff4Invalid},
        {"thresholds at U+0041 and U+0042", padded, 0},
    };
    for (const auto& c : cases) {
        const TOpened opened = Open(c.bytes);
        EXPECT_EQ(opened.status, c.status) << c.what;
        EXPECT_EQ(opened.face != nullptr, c.status == 0) << c.what;
    }

    const TOpened opened = Open(kFixture);
    ASSERT_NE(opened.face, nullptr);
    const TSff4FontFace& face = *opened.face;
    EXPECT_EQ(face.fontMetrics.emUnits, 105);
    EXPECT_EQ(face.fontMetrics.ascent, 82);
    EXPECT_EQ(face.fontMetrics.descent, 23);
    EXPECT_EQ(face.fontMetrics.baseline, 26);
    EXPECT_EQ(testfont::Ascii(face.key.family), "A");
    EXPECT_EQ(face.key.styleWord, 0x4000u);
    EXPECT_NE(face.flags & kFaceFlagSff4, 0u);

    const TOpened segmented = Open(padded);
    ASSERT_NE(segmented.face, nullptr);
    const struct {
        int32_t code;
        bool found;
        int32_t position;
    } lookups[] = {{0x40, false, 0}, {0x41, true, 91 + 65536}, {0x42, true, 91 + 11 + 131072}, {0x43, false, 0}};
    for (const auto& l : lookups) {
        int32_t status = 0, position = 0;
        EXPECT_EQ(segmented.face->GlyphPosition(&status, l.code, &position), l.found) << l.code;
        EXPECT_EQ(status, 0);
        if (l.found) {
            EXPECT_EQ(position, l.position) << l.code;
        }
    }
}

TEST(Sff4FontTest, NibbleNumbersPutTheLowestNibbleFirst)
{
    const struct {
        const char* bytes;
        uint32_t value;
        int32_t status;
    } cases[] = {
        {"25", 0x25, 0},
        {"F3 F1 25", 0x2513, 0},
        {"F1 F1 F1 F1 F1 F1 F1 01", 0x11111111, 0},
        {"FF FF FF FF FF FF FF EF", 0, kStatusSff4Invalid}, // past 32 bits
        {"F0 F0 F0 F0 F0 F0 F0 F0 01", 0, kStatusSff4Invalid},
        {"F3 F1", 0, kStatusSeekOutOfRange},
    };
    for (const auto& c : cases) {
        TMemoryData data(Hex(c.bytes));
        int32_t status = 0;
        TFontStream stream(&status, &data);
        EXPECT_EQ(TSff4FontFace::ReadNibbleNumber(&status, stream), c.value) << c.bytes;
        EXPECT_EQ(status, c.status) << c.bytes;
    }
}

TEST(Sff4FontTest, OutlinesPlaceShapesAndInsertImpliedMidpoints)
{
    const TOpened opened = Open(kFixture);
    ASSERT_NE(opened.face, nullptr);
    GridScale(opened.face.get());
    const struct {
        int32_t code;
        std::vector<TPointCase> points;
        std::vector<int32_t> ends;
    } cases[] = {
        {'A', {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {1, 1, 0}, {2, 3, 1}, {4, 5, 0}, {6, 7, 1}, {8, 1, 0}}, {3}},
        {'B', {{1, 2, 0}, {11, 2, 0}, {11, 12, 0}}, {}},
    };
    for (const auto& c : cases) {
        TOutline outline;
        ASSERT_EQ(opened.face->LoadOutline(c.code, &outline), 0) << c.code;
        const std::vector<TPointCase> got = Points(outline);
        ASSERT_EQ(got.size(), c.points.size()) << c.code;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, c.points[i].x) << c.code << " point " << i;
            EXPECT_EQ(got[i].y, c.points[i].y) << c.code << " point " << i;
            EXPECT_EQ(got[i].kind, c.points[i].kind) << c.code << " point " << i;
        }
        const TArray& ends = outline.ContourEnds();
        ASSERT_EQ(ends.Count(), static_cast<int32_t>(c.ends.size())) << c.code;
        for (int32_t i = 0; i < ends.Count(); ++i)
            EXPECT_EQ(*static_cast<const int32_t*>(ends.At(i)), c.ends[static_cast<size_t>(i)]);
        EXPECT_EQ(outline.Validate(), 0);
    }
    TOutline none;
    EXPECT_EQ(opened.face->LoadOutline('C', &none), kStatusNotFound);
}

TEST(Sff4FontTest, SizeMarkersFlaggedRangesAndAdjustmentValues)
{
    const TOpened opened = Open(kMarkedFixture);
    ASSERT_EQ(opened.status, 0);
    TSff4FontFace* face = opened.face.get();
    GridScale(face);
    EXPECT_EQ(face->markerShape, 1u);
    const struct {
        int32_t size;
        int32_t firstKind;
        int32_t contourFlag;
    } cases[] = {
        {11, kOutlineQuadratic, kSff4ContourFilled},
        {12, kOutlineOnCurve, kSff4ContourFilled | kSff4ContourMarked},
        {16, kOutlineOnCurve, kSff4ContourFilled | kSff4ContourMarked},
        {17, kOutlineQuadratic, kSff4ContourFilled},
    };
    for (const auto& c : cases) {
        face->pixelSize = c.size;
        TOutline outline;
        ASSERT_EQ(face->LoadOutline('B', &outline), 0) << c.size;
        ASSERT_EQ(outline.PointCount(), 2) << c.size;
        EXPECT_EQ(outline.Points()[0].kind, c.firstKind) << c.size;
        ASSERT_EQ(outline.ContourFlags().Count(), 1) << c.size;
        EXPECT_EQ(*static_cast<const int32_t*>(outline.ContourFlags().At(0)), c.contourFlag) << c.size;
    }
    TOutline plain;
    ASSERT_EQ(face->LoadOutline('A', &plain), 0);
    EXPECT_EQ(plain.ContourFlags().Count(), 0);

    const struct {
        int32_t code;
        int32_t value;
    } adjustments[] = {{0x40, -1}, {0x41, -1}, {0x42, 0}, {0x43, -1}};
    for (const auto& a : adjustments) {
        int32_t status = 0;
        EXPECT_EQ(face->AdjustmentValue(&status, a.code), a.value) << a.code;
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(face->adjustmentDataStart, 136);
}

TEST(Sff4FontTest, ScaledElementsScaleBeforeTheirOffset)
{
    // "A" moved to the end: one scaled element, shape 0 at (2, 3) scaled
    // by (2, 3) with scaleUnits 1.
    const TOpened opened = Open(Patched(kMarkedFixture, 87, "00 74") + Hex("00 20 00 02 03 02 03"));
    ASSERT_EQ(opened.status, 0);
    GridScale(opened.face.get());
    TOutline outline;
    ASSERT_EQ(opened.face->LoadOutline('A', &outline), 0);
    const std::vector<TPointCase> want = {{2, 3, 0}, {22, 3, 0}, {22, 33, 0}};
    const std::vector<TPointCase> got = Points(outline);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].x, want[i].x) << i;
        EXPECT_EQ(got[i].y, want[i].y) << i;
    }
}

TEST(Sff4FontTest, BrokenGlyphRecordsAreRefused)
{
    const struct {
        const char* what;
        size_t at;
        const char* bytes;
    } cases[] = {
        {"a shape index past table 5", 93, "40"},
        {"a nibble number of nine bytes", 91, "20 01 F0"},
        {"a shape past the data", 114, "7F 00"},
    };
    for (const auto& c : cases) {
        std::string bytes = Patched(kFixture, c.at, c.bytes);
        if (std::string(c.what) == "a nibble number of nine bytes")
            bytes = Patched(kFixture, 93, "F0 F0 F0 F0 F0 F0 F0 F0 01");
        const TOpened opened = Open(bytes);
        ASSERT_NE(opened.face, nullptr) << c.what;
        GridScale(opened.face.get());
        TOutline outline;
        const int32_t status = opened.face->LoadOutline('A', &outline);
        EXPECT_TRUE(status == kStatusSff4Invalid || status == kStatusSeekOutOfRange) << c.what << " " << status;
        EXPECT_EQ(outline.PointCount(), 0) << c.what;
    }
}

TEST(Sff4FontTest, EveryPrefixOfTheFileIsRefusedCleanly)
{
    for (const std::string& file : {kFixture, kMarkedFixture})
        for (size_t n = 0; n < file.size(); ++n) {
            const TOpened opened = Open(file.substr(0, n));
            if (opened.face == nullptr) {
                EXPECT_TRUE(opened.status == kStatusNotThisFormat || opened.status == kStatusSff4Invalid ||
                            opened.status == kStatusSeekOutOfRange)
                    << n << " " << opened.status;
                continue;
            }
            GridScale(opened.face.get());
            for (int32_t c : {'A', 'B'}) {
                TOutline outline;
                const int32_t status = opened.face->LoadOutline(c, &outline);
                EXPECT_TRUE(status == 0 || status == kStatusSff4Invalid || status == kStatusSeekOutOfRange ||
                            status == kStatusNotFound)
                    << n << " " << status;
            }
        }
}

// Every worked example of the format as one table: a file, what is asked
// of it, and the answer.
TEST(Sff4FontTest, TheWorkedExamplesAsOneTable)
{
    enum TProbe { kOpen, kEmUnits, kAscent, kDescent, kNibble, kPoint, kPosition, kMarked, kAlignment };
    std::string padded = Patched(kFixture, 76, "00 41 00 42");
    padded.resize(91 + 11 + 2 * 65536 + 8, '\0');
    // The marker element of "B" with dy 0.
    const std::string openMarker = Patched(kMarkedFixture, 146, "00");
    const struct {
        const char* what;
        std::string bytes;
        TProbe probe;
        int32_t argument;
        std::vector<int64_t> want;
    } cases[] = {
        {"a directory without table 5", Patched(kFixture, 14, "00 05"), kOpen, 0, {kStatusSff4Invalid}},
        {"version 0x10001 is read", kFixture, kOpen, 0, {0}},
        {"version 0x10002 is not this format", Patched(kFixture, 6, "00 01 00 02"), kOpen, 0, {kStatusNotThisFormat}},
        {"a 12-byte table 1 gives emUnits 105", kFixture, kEmUnits, 0, {105}},
        {"a 12-byte table 1 gives ascent 82", kFixture, kAscent, 0, {82}},
        {"a 12-byte table 1 gives descent 23", kFixture, kDescent, 0, {23}},
        {"F3 F1 25 is 0x2513", Hex("F3 F1 25"), kNibble, 0, {0x2513}},
        {"off-curve (2,3) and (6,7) get (4,5) between", kFixture, kPoint, 5, {4, 5, kOutlineOnCurve}},
        {"U+0042 after the second threshold", padded, kPosition, 0x42, {91 + 11 + 131072}},
        {"marker (12, 0) is off at 11", openMarker, kMarked, 11, {0}},
        {"marker (12, 0) is on at 12", openMarker, kMarked, 12, {1}},
        {"marker (12, 0) is on at 200", openMarker, kMarked, 200, {1}},
        {"marker (12, 16) is on at 16", kMarkedFixture, kMarked, 16, {1}},
        {"marker (12, 16) is off at 17", kMarkedFixture, kMarked, 17, {0}},
        {"U+3008 sits right", kFixture, kAlignment, 0x3008, {kSff4AlignRight}},
        {"U+3009 sits left", kFixture, kAlignment, 0x3009, {kSff4AlignLeft}},
    };
    for (const auto& c : cases) {
        std::vector<int64_t> got;
        if (c.probe == kNibble) {
            TMemoryData data(c.bytes);
            int32_t status = 0;
            TFontStream stream(&status, &data);
            got.push_back(TSff4FontFace::ReadNibbleNumber(&status, stream));
            EXPECT_EQ(status, 0) << c.what;
        } else if (c.probe == kAlignment) {
            got.push_back(TSff4FontFace::FullWidthAlignment(c.argument));
        } else {
            const TOpened opened = Open(c.bytes);
            if (c.probe == kOpen) {
                got.push_back(opened.status);
                EXPECT_EQ(opened.face != nullptr, opened.status == 0) << c.what;
            }
            ASSERT_TRUE(c.probe == kOpen || opened.face != nullptr) << c.what;
            TSff4FontFace* face = opened.face.get();
            if (face != nullptr)
                GridScale(face);
            TOutline outline;
            int32_t status = 0, position = 0;
            switch (c.probe) {
            case kEmUnits:
                got.push_back(face->fontMetrics.emUnits);
                break;
            case kAscent:
                got.push_back(face->fontMetrics.ascent);
                break;
            case kDescent:
                got.push_back(face->fontMetrics.descent);
                break;
            case kPoint:
                ASSERT_EQ(face->LoadOutline('A', &outline), 0) << c.what;
                ASSERT_GT(outline.PointCount(), c.argument) << c.what;
                got = {outline.Points()[c.argument].x / 64, outline.Points()[c.argument].y / 64,
                       outline.Points()[c.argument].kind};
                break;
            case kPosition:
                EXPECT_TRUE(face->GlyphPosition(&status, c.argument, &position)) << c.what;
                got.push_back(position);
                break;
            case kMarked:
                face->pixelSize = c.argument;
                ASSERT_EQ(face->LoadOutline('B', &outline), 0) << c.what;
                ASSERT_EQ(outline.ContourFlags().Count(), 1) << c.what;
                got.push_back(*static_cast<const int32_t*>(outline.ContourFlags().At(0)) & kSff4ContourMarked);
                break;
            default:
                break;
            }
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// Fields of the fixtures and of a built font set to values that break
// their rules: opening answers the field's status, and whatever opens
// loads and renders its glyphs with 0, 3, 0x52450006 or 20, never reading
// outside the data (the asan build watches).
TEST(Sff4FontTest, CorruptedFieldsGiveTheirStatusNeverACrash)
{
    sff4test::TFontBuilder built;
    built.glyphs['A'] = sff4test::Record({}, {sff4test::Contour({{10, 30}, {40, 60}, {70, 30}})});
    const std::string font = built.Bytes();
    // The built font's table 1 starts after the header, the directory of
    // six entries and the 10-byte table 0.
    const size_t metrics = 14 + 2 + 6 * 6 + 10;
    std::vector<sff4test::TGridPoint> many(1001, {5, 5});
    sff4test::TFontBuilder tooLong = built;
    tooLong.glyphs['B'] = sff4test::Record({}, {sff4test::Contour(many)});
    sff4test::TFontBuilder overflow = built;
    overflow.emUnits = 4;
    overflow.baseline = 0;
    overflow.ascent = overflow.maxAscent = 3;
    overflow.descent = overflow.maxDescent = 1;
    overflow.shapes = {sff4test::Shape({sff4test::Contour({{127, 127}, {0, 0}})})};
    // One scaled element: shape 0 at (127, 127) scaled by 255.
    overflow.glyphs.clear();
    overflow.glyphs['B'] = Hex("00 20 00 7F 7F FF FF");
    sff4test::TFontBuilder classes = built;
    classes.table11 = Hex("FF FF 00 41 00 42 00 00 00 01");
    const struct {
        const char* what;
        std::string bytes;
        int32_t open;
        int32_t size;
    } cases[] = {
        {"magic", Patched(kMarkedFixture, 0, "00"), kStatusNotThisFormat, 16},
        {"version", Patched(kMarkedFixture, 6, "FF"), kStatusNotThisFormat, 16},
        {"header length past the end", Patched(kMarkedFixture, 4, "7F FF"), kStatusSeekOutOfRange, 16},
        {"directory count", Patched(kMarkedFixture, 151, "FF FF"), kStatusSeekOutOfRange, 16},
        {"table offset past the end", Patched(kMarkedFixture, 155, "7F FF"), kStatusSff4Invalid, 16},
        {"name length", Patched(kMarkedFixture, 56, "FF FF"), 0, 16},
        {"name offset", Patched(kMarkedFixture, 58, "FF FF"), kStatusSeekOutOfRange, 16},
        {"no ranges", Patched(kMarkedFixture, 74, "00"), 0, 16},
        {"threshold count", Patched(kMarkedFixture, 75, "FF"), kStatusSeekOutOfRange, 16},
        {"glyph count", Patched(kMarkedFixture, 84, "FF FF"), kStatusSff4Invalid, 16},
        {"glyph offset past the end", Patched(kMarkedFixture, 87, "FF FF"), 0, 16},
        {"seven plain elements", Patched(kMarkedFixture, 91, "E0"), 0, 16},
        {"31 inline contours", Patched(kMarkedFixture, 92, "1F"), 0, 16},
        {"shape index entry", Patched(kMarkedFixture, 114, "FF FF"), 0, 16},
        {"adjustment range count", Patched(kMarkedFixture, 128, "00"), kStatusSff4Invalid, 16},
        {"adjustment range bytes", Patched(kMarkedFixture, 124, "FF FF"), kStatusSeekOutOfRange, 16},
        {"adjustment range reversed", Patched(kMarkedFixture, 129, "00 43 00 41"), 0, 16},
        {"adjustment list offset", Patched(kMarkedFixture, 134, "FF FF"), 0, 16},
        {"adjustment subtable count", Patched(kMarkedFixture, 136, "FF"), 0, 16},
        {"class range count", classes.Bytes(), kStatusSeekOutOfRange, 16},
        {"emUnits 0", Patched(font, metrics, "00 00"), kStatusSff4Invalid, 16},
        {"scaleUnits 0", Patched(font, metrics + 2, "00 00"), kStatusSff4Invalid, 16},
        {"ascent 0", Patched(font, metrics + 4, "00 00"), kStatusSff4Invalid, 16},
        {"maxAscent below ascent", Patched(font, metrics + 8, "00 01"), kStatusSff4Invalid, 16},
        {"maxDescent below descent", Patched(font, metrics + 10, "00 01"), kStatusSff4Invalid, 16},
        {"huge strokeFactor", Patched(font, metrics + 28, "FF FF"), 0, 16},
        {"a contour of 1001 points", tooLong.Bytes(), 0, 16},
        {"a scaled point past 26.6", overflow.Bytes(), 0, 8000},
    };
    TFontManager manager;
    TFaceEngine engine{&manager};
    ASSERT_EQ(engine.Init(), 0);
    for (const auto& c : cases) {
        const TOpened opened = Open(c.bytes);
        EXPECT_EQ(opened.status, c.open) << c.what;
        if (opened.face == nullptr)
            continue;
        TFontSpec spec;
        spec.size = c.size;
        ASSERT_EQ(opened.face->PrepareFor(&engine, spec, 1), 0) << c.what;
        for (int32_t code : {'A', 'B', 'C'}) {
            TOutline outline;
            const int32_t load = opened.face->LoadOutline(code, &outline);
            EXPECT_TRUE(load == 0 || load == kStatusNotFound || load == kStatusSff4Invalid ||
                        load == kStatusSeekOutOfRange)
                << c.what << " " << code << " " << load;
            int32_t status = 0;
            uint32_t applied = 0;
            std::unique_ptr<TGlyphEntry> glyph(opened.face->GetGlyph(&status, &engine, code, 0, 0, &applied));
            EXPECT_EQ(glyph != nullptr, status == 0) << c.what << " " << code;
            EXPECT_TRUE(status == 0 || status == kStatusNotFound || status == kStatusSff4Invalid ||
                        status == kStatusSeekOutOfRange)
                << c.what << " " << code << " " << status;
            int32_t adjustment = 0;
            opened.face->Adjustment(&adjustment, code, 'A');
            EXPECT_TRUE(adjustment == 0 || adjustment == kStatusSff4Invalid || adjustment == kStatusSeekOutOfRange)
                << c.what << " " << code << " " << adjustment;
        }
    }
    const TOpened tooMany = Open(tooLong.Bytes());
    ASSERT_NE(tooMany.face, nullptr);
    GridScale(tooMany.face.get());
    TOutline outline;
    EXPECT_EQ(tooMany.face->LoadOutline('B', &outline), kStatusSff4Invalid);
    const TOpened huge = Open(overflow.Bytes());
    ASSERT_NE(huge.face, nullptr);
    TFontSpec spec;
    spec.size = 8000;
    ASSERT_EQ(huge.face->PrepareFor(&engine, spec, 1), 0);
    EXPECT_EQ(huge.face->LoadOutline('B', &outline), kStatusSff4Invalid);
}

TEST(Sff4FontTest, FullWidthCharactersAlignByTheTable)
{
    const struct {
        int32_t code;
        int32_t alignment;
    } cases[] = {
        {0x2E80, kSff4AlignCentre}, {0x3005, kSff4AlignNone},   {0x3008, kSff4AlignRight}, {0x3009, kSff4AlignLeft},
        {0x3012, kSff4AlignCentre}, {0xA000, kSff4AlignCentre}, {0xD7A3, kSff4AlignRight}, {0xFF08, kSff4AlignRight},
        {0xFF09, kSff4AlignLeft},   {0xFF5E, kSff4AlignCentre}, {0xFF60, kSff4AlignNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TSff4FontFace::FullWidthAlignment(c.code), c.alignment) << std::hex << c.code;
}

TEST(Sff4FontTest, WidthClassesFollowBlocksPunctuationModeAndJapanese)
{
    const TOpened opened = Open(kFixture);
    ASSERT_NE(opened.face, nullptr);
    TSff4FontFace* face = opened.face.get();
    const struct {
        int32_t code;
        bool punctuation;
        int32_t cjk;
        int32_t widthClass;
    } cases[] = {
        {0xAC00, false, 0, kSff4WidthFull},         {0x1100, false, 0, kSff4WidthFull},
        {0x3042, false, 0, kSff4WidthProportional}, {0x30FB, false, 0, kSff4WidthFull},
        {0x0041, true, 0, kSff4WidthProportional},  {0x2014, false, 0, kSff4WidthProportional},
        {0x2014, true, 0, kSff4WidthFull},          {0x201C, true, 0, kSff4WidthFull},
        {0xFF61, true, 0, kSff4WidthHalf},          {0x20A9, true, 0, kSff4WidthHalf},
        {0x3001, true, 0, kSff4WidthFull},          {0x3001, true, 4, kSff4WidthProportional},
        {0x25CB, true, 0, kSff4WidthProportional},  {0x25CB, true, 4, kSff4WidthFull},
        {0x25CB, false, 4, kSff4WidthProportional},
    };
    for (const auto& c : cases) {
        face->punctuationMode = c.punctuation;
        face->cjkVariant = c.cjk;
        EXPECT_EQ(face->WidthClass(c.code), c.widthClass) << std::hex << c.code << " " << c.punctuation << c.cjk;
    }
}

TEST(Sff4FontTest, SizeMetricsFollowTheEmSizingFlag)
{
    const struct {
        const char* flags;
        int32_t size, em, extra;
    } cases[] = {
        {"00 00 00 00", 16, 14, 2},
        {"00 00 00 00", 26, 24, 3},
        {"00 80 00 00", 12, 10, 2},
        {"00 80 00 00", 24, 20, 4},
    };
    for (const auto& c : cases) {
        const TOpened opened = Open(Patched(kFixture, 10, c.flags));
        ASSERT_NE(opened.face, nullptr);
        int32_t em = 0, extra = 0;
        opened.face->SizeMetrics(c.size, &em, &extra);
        EXPECT_EQ(em, c.em) << c.flags << " " << c.size;
        EXPECT_EQ(extra, c.extra) << c.flags << " " << c.size;
    }
}

TEST(Sff4FontTest, TheManagerOpensTheFileThroughTheSff4Driver)
{
    TFontManager manager;
    ASSERT_EQ(AddFontDrivers(&manager, new TSff4FontDriver(), new testfont::TTestDriver(), new testfont::TTestDriver()),
              0);
    TFontSource source;
    source.kind = kFontSourceMemory;
    source.bytes = kFixture.data();
    source.length = static_cast<int32_t>(kFixture.size());
    TFontFile* file = nullptr;
    ASSERT_EQ(manager.AddFont(source, &file, nullptr, false, 0, 0, 0), 0);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->FaceCount(), 1);
    TFontFace* face = file->Face(0);
    EXPECT_TRUE(face->HasGlyph('A'));
    EXPECT_FALSE(face->HasGlyph('C'));

    TFaceEngine engine{&manager};
    ASSERT_EQ(engine.Init(), 0);
    TFontSpec spec;
    testfont::Assign(&spec.family, "A");
    spec.size = 21;
    spec.hinting = 1; // unfitted: the advance follows the design extent
    ASSERT_EQ(face->PrepareFor(&engine, spec, 1), 0);
    int32_t status = 0;
    uint32_t applied = 0;
    std::unique_ptr<TGlyphEntry> glyph(face->GetGlyph(&status, &engine, 'A', 0, 0, &applied));
    ASSERT_NE(glyph, nullptr) << status;
    // strokeFactor 0 leaves the one-pixel pen: 20 px over 105 grid units.
    // Shape 0 reaches x = 10 units = 122/64 px, the pen half a pixel past
    // it, the inset of 12 grid units adds 146/64 px. The one-pixel pen's
    // box lies right of its centre line, so the ink spans 0 to 2.9 px.
    EXPECT_EQ(glyph->metrics.width, 3);
    EXPECT_EQ(glyph->metrics.left, 0);
    EXPECT_EQ(glyph->metrics.advance, (122 + 32 + 146) << 10);
}

} // namespace
