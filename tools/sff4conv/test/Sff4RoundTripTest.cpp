// Fonts made by sff4conv's calls and read back through the "sff4" face:
// every glyph outline equals the converter's input point for point (implied
// midpoints included) across segment thresholds, shared, placed and scaled
// shapes and size markers; the Hangul contours keep FreeType's on- and
// off-curve points; every prefix of a small converted font fails cleanly.
#include "Sff4Sources.h"
#include "Sff4Writer.h"

#include "graphics/FontFace.h"
#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"
#include "graphics/Sff4Font.h"

#include "base/Status.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace {

using sff4conv::TContour;
using sff4conv::TFont;
using sff4conv::TGlyph;

// The face draws two pixels per grid unit from grid (0, 0), so every point,
// scaled or not, and every implied midpoint is a whole 26.6 value.
constexpr int32_t kPixelsPerUnit = 2;
// One grid unit is 2 pixels of 64 steps, so 128 in 26.6. Expected multiplies whole-unit offsets by
// it, and the Hangul test divides by it to get back to grid units.
constexpr int32_t k26PerUnit = 64 * kPixelsPerUnit;

// A point with its kind, kOutlineOnCurve or kOutlineQuadratic. Coordinates are 26.6 pixels in
// Expected and Loaded but font units in FreeTypeContours, so points of the two sorts cannot be
// compared directly. The defaulted comparison gives both the equality and the order (x, then y,
// then kind) that the tests rely on.
struct TPt {
    int64_t x, y;
    int32_t kind;
    auto operator<=>(const TPt&) const = default;
};

// Member order matters here: the defaulted comparison sorts by flag first and then by the points
// in sequence. Two contours are equal only when they also start at the same point and run in the
// same direction.
struct TOutContour {
    int32_t flag = 0;
    std::vector<TPt> points;
    auto operator<=>(const TOutContour&) const = default;
};

// The outline the format promises for a glyph of the converter's input, at
// a size where the marker is active or not; contours as a sorted list, as
// the record groups them by element kind.
std::vector<TOutContour> Expected(const TFont& font, int32_t code, bool markerActive)
{
    // Throws when the font has no such code, so callers pass codes taken from the font's own glyph
    // map.
    const TGlyph& g = font.glyphs.at(code);
    // The range is half-open: a code equal to flagged.end is not filled.
    const bool filled = code >= font.flagged.first && code < font.flagged.end;
    std::vector<TOutContour> out;
    // Scales first and moves afterwards, so dx and dy are whole grid units whatever the scale. For
    // x = 3, scaleX = 40 and dx = 1 the result is 2 * 3 * 40 + 128 = 368, which is 2.875 units.
    auto add = [&](const TContour& c, int64_t scaleX, int64_t scaleY, int64_t dx, int64_t dy) {
        TOutContour o;
        o.flag = filled ? kSff4ContourFilled : 0;
        for (size_t i = 0; i < c.points.size(); ++i) {
            const auto& p = c.points[i];
            bool off = p.off;
            // The stored off value of a marked contour's first point is ignored: the marker alone
            // decides, on-curve when active and a control point when not. The marked flag is
            // expected only in the active case.
            if (i == 0 && c.marked) {
                off = !markerActive;
                if (markerActive)
                    o.flag |= kSff4ContourMarked;
            }
            // Scale bytes are over 64 units: 2 * x * scale is exact in 26.6.
            const TPt q{kPixelsPerUnit * p.x * scaleX + k26PerUnit * dx,
                        kPixelsPerUnit * p.y * scaleY + k26PerUnit * dy, off ? kOutlineQuadratic : kOutlineOnCurve};
            // Two control points in a row imply an on-curve point halfway between them. Since q is
            // pushed after any midpoint, back() is the previous input point here. Starting at i =
            // 2 leaves out a midpoint after an off-curve first point, which a marked contour has
            // while its marker is inactive. Both coordinates are even, so the halving loses
            // nothing.
            if (off && i >= 2 && o.points.back().kind == kOutlineQuadratic)
                o.points.push_back(TPt{(o.points.back().x + q.x) / 2, (o.points.back().y + q.y) / 2, kOutlineOnCurve});
            o.points.push_back(q);
        }
        out.push_back(o);
    };
    for (const auto& e : g.elements) {
        // Both scales zero means the element is unscaled and is drawn at 64, that is 64/64. A
        // single zero still counts as scaled and flattens that axis.
        const bool scaled = e.sx != 0 || e.sy != 0;
        for (const TContour& c : font.shapes.at(static_cast<size_t>(e.shape)).contours)
            add(c, scaled ? e.sx : 64, scaled ? e.sy : 64, e.dx, e.dy);
    }
    for (const TContour& c : g.contours)
        add(c, 64, 64, 0, 0);
    // Loaded sorts in the same way, so the comparison ignores contour order but still counts
    // duplicates: nine copies of a shape at one place must come back as nine.
    std::sort(out.begin(), out.end());
    return out;
}

// Turns the face's outline into the same sorted form as Expected, so that a plain vector
// comparison covers flags, points and kinds together.
std::vector<TOutContour> Loaded(TOutline& outline)
{
    std::vector<TOutContour> out;
    const TArray& flags = outline.ContourFlags();
    for (int32_t c = 0; c < outline.ContourCount(); ++c) {
        const TOutlinePoint* first = nullptr;
        const TOutlinePoint* end = nullptr;
        // The points run from first up to but not including end.
        outline.ContourPoints(c, &first, &end);
        TOutContour o;
        // The flag array may be shorter than the contour list; contours beyond its end count as
        // having flag 0.
        o.flag = c < flags.Count() ? static_cast<const int32_t*>(flags.Data())[c] : 0;
        for (const TOutlinePoint* p = first; p != end; ++p)
            o.points.push_back(TPt{p->x, p->y, p->kind});
        out.push_back(o);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Holds each stage of one conversion. Members are destroyed in reverse order, so the face goes
// before the data it was opened from, and the data before the bytes. Keep bytes, data and face in
// this order.
struct TConverted {
    TFont input; // before sharing
    TFont shared;
    sff4conv::TLayout layout;
    std::vector<uint8_t> bytes;
    std::unique_ptr<TFontData> data;
    std::unique_ptr<TSff4FontFace> face;
};

// A failed ASSERT leaves only this function, not the calling test. The face is then still null,
// which is why callers check c.face before they use it.
void Convert(const TFont& input, TConverted* out)
{
    out->input = input;
    out->shared = input;
    // Sharing rewrites only this copy. The untouched input remains the reference, so a contour
    // changed by sharing shows up in the round trip just as a writing or reading error would.
    sff4conv::ShareContours(&out->shared);
    std::string error;
    ASSERT_TRUE(sff4conv::Write(out->shared, &out->bytes, &out->layout, &error)) << error;
    int32_t status = kStatusSuccess;
    out->data.reset(
        TMemoryFontData::Create(&status, out->bytes.data(), static_cast<int32_t>(out->bytes.size()), false));
    ASSERT_EQ(status, 0);
    TFontStream stream(&status, out->data.get());
    out->face.reset(TSff4FontFace::Open(&status, stream));
    ASSERT_EQ(status, 0);
    ASSERT_NE(out->face, nullptr);
    // A plain scale by two without translation, matching the factors in Expected. Changing one
    // side without the other breaks the point comparisons.
    out->face->gridToPixel.Set(kPixelsPerUnit * kFixedOne, 0, 0, kPixelsPerUnit * kFixedOne, 0, 0);
    out->face->noCache = 1;
}

void BuildFrom(const sff4conv::TSourceOptions& options, TFont* font)
{
    std::string error;
    ASSERT_TRUE(sff4conv::BuildFont(options, font, &error)) << error;
}

sff4conv::TSourceOptions Options(const char* latin)
{
    sff4conv::TSourceOptions o;
    o.hersheyDir = KAVRO_HERSHEY_DIR;
    o.latin = latin;
    o.family = u"Test";
    return o;
}

// Every glyph of the converted font read back at the size (marker active
// or not) against the converter's input.
void ExpectRoundTrip(TConverted& c, int32_t size, bool markerActive)
{
    // The pixel size is set for the marker's sake. The matrix stays as Convert set it, so the
    // expected coordinates are the same at each size and only marked contours differ. The caller
    // must pass the markerActive value that fits the size.
    c.face->pixelSize = size;
    int32_t checked = 0;
    for (const auto& [code, glyph] : c.input.glyphs) {
        TOutline outline;
        ASSERT_EQ(c.face->LoadOutline(code, &outline), 0) << std::hex << code;
        EXPECT_EQ(Loaded(outline), Expected(c.input, code, markerActive)) << "U+" << std::hex << code;
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int32_t>(c.input.glyphs.size()));
}

TEST(Sff4RoundTrip, HersheyFontsReadBackPointForPointThroughSharedPlacedAndScaledShapes)
{
    for (const char* latin : {"rowmans", "futural"}) {
        TFont font;
        BuildFrom(Options(latin), &font);
        TConverted c;
        Convert(font, &c);
        ASSERT_NE(c.face, nullptr);
        // Passing true requires that size 20 lies inside the marker range BuildFont gives the
        // font.
        ExpectRoundTrip(c, 20, true);

        // The file exercises what it claims: shared contours, accents
        // placed over base letters, scaled figures and the dot marker.
        EXPECT_GT(c.layout.sharedElements, 100) << latin;
        const TGlyph& eAcute = c.shared.glyphs.at(0x00C9); // raised over the capital
        // Has to be an ASSERT, as the next line indexes the second element, the accent placed
        // after its base letter.
        ASSERT_EQ(eAcute.elements.size(), 2u);
        EXPECT_GT(eAcute.elements[1].dy, 0);
        // Scales are in 64ths, so the superscript one is drawn at 40/64 = 0.625 of its shape's
        // width.
        EXPECT_EQ(c.shared.glyphs.at(0x00B9).elements.at(0).sx, 40);
        EXPECT_NE(c.face->markerShape, kSff4NoMarker);
        EXPECT_EQ(c.face->separableFirst, 0x00C0);
        // The end is exclusive: U+017F is the last separable code.
        EXPECT_EQ(c.face->separableEnd, 0x0180);
        EXPECT_TRUE(c.face->HasGlyph(0x0416)); // Cyrillic Zhe
        EXPECT_TRUE(c.face->HasGlyph(0x03A9)); // Greek Omega
        EXPECT_TRUE(c.face->HasGlyph(0x0401)); // Cyrillic Io, composed
        EXPECT_EQ(c.face->RenderClass('5'), 0x201u);

        // The kerning pairs come back as adjustment lists.
        int32_t status = 0;
        EXPECT_GE(c.face->AdjustmentValue(&status, 'T'), 0);
        // A character without an adjustment list gives -1 and is not an error, so status must
        // still be 0 after both lookups.
        EXPECT_EQ(c.face->AdjustmentValue(&status, 'B'), -1);
        EXPECT_EQ(status, 0);
    }
}

TEST(Sff4RoundTrip, SizeMarkersDecideTheFirstPointOfMarkedContours)
{
    TFont font;
    BuildFrom(Options("rowmans"), &font);
    // The range must be set before Convert, which copies the font and writes it. Both ends are
    // inclusive: 12 and 16 are active, 11 and 17 are not.
    font.markerFrom = 12;
    font.markerTo = 16;
    TConverted c;
    Convert(font, &c);
    ASSERT_NE(c.face, nullptr);
    const struct {
        int32_t size;
        bool active;
    } cases[] = {{10, false}, {11, false}, {12, true}, {16, true}, {17, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.size);
        ExpectRoundTrip(c, k.size, k.active);
        c.face->pixelSize = k.size;
        TOutline dot;
        ASSERT_EQ(c.face->LoadOutline('i', &dot), 0);
        // The letter i has one marked contour, its dot. Counting flags on the loaded outline
        // checks the face directly, without going through Expected.
        int32_t marked = 0;
        for (const TOutContour& o : Loaded(dot))
            marked += (o.flag & kSff4ContourMarked) != 0 ? 1 : 0;
        EXPECT_EQ(marked, k.active ? 1 : 0);
    }
}

TEST(Sff4RoundTrip, ElementsPastTheRecordsCountsMoveToTheNextKindAndReadBackTheSame)
{
    // A hand font: one glyph of nine shapes at their own place (seven fit
    // as plain elements), nine placed copies (six fit beside the marker,
    // the rest become unit-scaled), two scaled ones and a marked contour
    // inline; a second glyph with a segment of its own.
    TFont font;
    font.family = u"Hand";
    TContour square;
    // The last two points are control points, so reading this back must add one on-curve midpoint
    // at (5, 10) in grid units.
    square.points = {{0, 0, false}, {10, 0, false}, {10, 10, true}, {0, 10, true}};
    TContour marked;
    marked.points = {{40, 40, false}, {44, 48, true}, {48, 40, false}};
    marked.marked = true;
    font.shapes.push_back(sff4conv::TShape{{square}});
    // This shape carries a marked contour beside a plain one, so placed and scaled elements also
    // have to bring the marker through.
    font.shapes.push_back(sff4conv::TShape{{marked, square}});
    TGlyph g;
    for (int32_t i = 0; i < 9; ++i)
        g.elements.push_back(sff4conv::TElement{0, 0, 0, 0, 0});
    // The copies alternate between both shapes, with dx running from -12 through 0 to 12 and dy
    // from 100 down to 60, so negative, zero and positive offsets are covered.
    for (int32_t i = 0; i < 9; ++i)
        g.elements.push_back(sff4conv::TElement{i % 2, 3 * i - 12, 100 - 5 * i, 0, 0});
    // Scales of 96/64 = 1.5 and 32/64 = 0.5 with a negative offset. The square's point (10, 10)
    // lands at (10 * 1.5 - 20, 10 * 0.5 + 5) = (-5, 10).
    g.elements.push_back(sff4conv::TElement{0, -20, 5, 96, 32});
    // The largest and the smallest nonzero scale a byte can hold, 255/64 and 1/64.
    g.elements.push_back(sff4conv::TElement{1, 7, -3, 255, 1});
    g.contours.push_back(marked);
    font.glyphs['A'] = g;
    TGlyph b;
    b.contours.push_back(square);
    font.glyphs['B'] = b;
    TConverted c;
    Convert(font, &c);
    ASSERT_NE(c.face, nullptr);
    ExpectRoundTrip(c, 16, true);
    std::string text, error;
    ASSERT_TRUE(sff4conv::Dump(c.bytes, &text, &error));
    EXPECT_NE(text.find("glyph U+0041 at "), std::string::npos);
    // The glyph has 20 elements. Seven of the nine at their own place stay plain and two move on,
    // making eleven placed ones. The marker takes one of the seven placed entries, so six fit and
    // five move on to join the two scaled ones, giving seven.
    EXPECT_NE(text.find(": 7 plain, 7 placed, 7 scaled, 1 inline;"), std::string::npos) << text;
    // An element moved on to the scaled kind must keep its size, hence the unit scale 64/64 in
    // both directions.
    EXPECT_NE(text.find("x(64,64)"), std::string::npos);
}

// FreeType's own points of the syllable in font units, rotated to start
// on-curve with the implied midpoints between control points made real:
// what the face must give back, up to the grid's rounding.
std::vector<std::vector<TPt>> FreeTypeContours(FT_Face ft, int32_t code)
{
    // An empty result also stands for a failed load. The caller's contour count check then fails
    // for any syllable that has contours.
    std::vector<std::vector<TPt>> contours;
    if (FT_Load_Char(ft, static_cast<FT_ULong>(code), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
        return contours;
    // The outline belongs to the glyph slot and is replaced by the next FT_Load_Char, so the
    // points are copied out before returning.
    const FT_Outline& o = ft->glyph->outline;
    int32_t first = 0;
    for (int32_t k = 0; k < o.n_contours; ++k) {
        std::vector<TPt> raw;
        // FreeType stores the index of a contour's last point, so the bound is inclusive and the
        // next contour starts one past it.
        for (int32_t i = first; i <= o.contours[k]; ++i)
            raw.push_back(TPt{o.points[i].x, o.points[i].y,
                              FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_ON ? kOutlineOnCurve : kOutlineQuadratic});
        first = o.contours[k] + 1;
        const auto on = std::find_if(raw.begin(), raw.end(), [](const TPt& p) { return p.kind == kOutlineOnCurve; });
        if (on == raw.end())
            continue; // every NanumGothic syllable contour has an on-curve point
        // Starting on-curve means the closing step from the last point to the first never joins
        // two control points, so the loop below needs no midpoint across the wrap.
        std::rotate(raw.begin(), on, raw.end());
        std::vector<TPt> points;
        for (size_t i = 0; i < raw.size(); ++i) {
            // The midpoint division is in whole font units and may drop half a unit, which the
            // caller's tolerance of a full grid unit absorbs.
            if (i > 0 && raw[i].kind == kOutlineQuadratic && raw[i - 1].kind == kOutlineQuadratic)
                points.push_back(TPt{(raw[i].x + raw[i - 1].x) / 2, (raw[i].y + raw[i - 1].y) / 2, kOutlineOnCurve});
            points.push_back(raw[i]);
        }
        contours.push_back(points);
    }
    return contours;
}

TEST(Sff4RoundTrip, HangulReadsBackAcrossSegmentThresholdsAndKeepsFreeTypesPoints)
{
    sff4conv::TSourceOptions options = Options("futural");
    // Leaves Latin and Hangul. The 11172 syllables are what pushes the glyph data past 65536
    // bytes.
    options.greek = options.cyrillic = false;
    options.hangul = KAVRO_FONT_NANUM_GOTHIC;
    TFont font;
    BuildFrom(options, &font);
    TConverted c;
    Convert(font, &c);
    ASSERT_NE(c.face, nullptr);
    EXPECT_GE(c.layout.thresholds, 2);
    EXPECT_GT(c.layout.glyphBytes, 65536);
    int32_t status = 0, position = 0;
    // U+D7A3 is the last Hangul syllable. Its record must lie more than 131072 bytes beyond
    // tables[3], further than a 16-bit offset alone can reach.
    ASSERT_TRUE(c.face->GlyphPosition(&status, 0xD7A3, &position));
    EXPECT_GT(position, c.face->tables[3] + 2 * 65536);
    EXPECT_EQ(c.face->RenderClass(0xAC00), 0x800000u);
    EXPECT_EQ(c.face->flaggedFirst, 0xAC00);
    EXPECT_EQ(c.face->flaggedEnd, 0xD7A4);
    // This compares the face with what BuildFont produced, so it cannot notice a mistake made
    // while building. The loop below checks against FreeType for that reason.
    ExpectRoundTrip(c, 16, true);

    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    ASSERT_EQ(FT_New_Face(library, KAVRO_FONT_NANUM_GOTHIC, 0, &ft), 0);
    // Brings font units to 1000 per em, the scale in which the tolerance is given. In a font of
    // 2048 units per em, x = 1024 becomes 500.
    const double toFont = 1000.0 / ft->units_per_EM;
    int32_t syllables = 0;
    for (int32_t code = 0xAC00; code < 0xD7A4; ++code) {
        SCOPED_TRACE(code);
        const std::vector<std::vector<TPt>> reference = FreeTypeContours(ft, code);
        TOutline outline;
        ASSERT_EQ(c.face->LoadOutline(code, &outline), 0);
        ASSERT_EQ(outline.ContourCount(), static_cast<int32_t>(reference.size()));
        // Contours come back grouped by element kind: match each to the
        // FreeType contour of the same kinds nearest to it.
        std::vector<bool> taken(reference.size(), false);
        for (int32_t k = 0; k < outline.ContourCount(); ++k) {
            const TOutlinePoint* first = nullptr;
            const TOutlinePoint* end = nullptr;
            outline.ContourPoints(k, &first, &end);
            bool matched = false;
            // Takes the first free reference contour that fits, in FreeType's order. The taken
            // list keeps two like contours from both matching the same reference.
            for (size_t r = 0; r < reference.size() && !matched; ++r) {
                // The size test also keeps the indexing of first[i] below inside the loaded
                // contour.
                if (taken[r] || reference[r].size() != static_cast<size_t>(end - first))
                    continue;
                bool same = true;
                for (size_t i = 0; same && i < reference[r].size(); ++i) {
                    const TPt& f = reference[r][i];
                    // A grid unit is 1000 / 96 font units; rounding to the
                    // grid moves a point by at most half of one (plus half
                    // again for an implied midpoint).
                    const double gx = first[i].x / static_cast<double>(k26PerUnit) * 1000 / 96;
                    // Grid row 24 is the baseline, so it is subtracted before scaling. A loaded y
                    // of 6144 is row 48, which gives (48 - 24) * 1000 / 96 = 250 above the
                    // baseline.
                    const double gy = (first[i].y / static_cast<double>(k26PerUnit) - 24) * 1000 / 96;
                    same = first[i].kind == f.kind && std::abs(gx - f.x * toFont) <= 1000.0 / 96 &&
                           std::abs(gy - f.y * toFont) <= 1000.0 / 96;
                }
                if (same)
                    taken[r] = matched = true;
            }
            EXPECT_TRUE(matched) << "contour " << k;
        }
        ++syllables;
    }
    // The whole syllable block, 0xD7A4 - 0xAC00 = 11172.
    EXPECT_EQ(syllables, 11172);
    // The face must go first: FT_Done_FreeType also destroys the library's remaining faces, and ft
    // would then be dangling.
    FT_Done_Face(ft);
    FT_Done_FreeType(library);
}

// A few dozen glyphs of every kind the converter writes: Latin letters,
// accented ones, scaled figures, the marked i and j, kerning, four Hangul
// syllables (filled, with their render class).
TFont SmallFont()
{
    sff4conv::TSourceOptions options = Options("rowmans");
    options.greek = options.cyrillic = false;
    options.hangul = KAVRO_FONT_NANUM_GOTHIC;
    options.hangulFirst = 0xAC00;
    // Exclusive end, so four syllables, U+AC00 to U+AC03.
    options.hangulEnd = 0xAC04;
    TFont font;
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(sff4conv::BuildFont(options, &font, &error)) << error;
    // The dump test spells out ranges and counts that follow from these 27 codes, so a change here
    // needs a change there.
    const std::set<int32_t> kept = {'A',  'C',   'E',   'T',  'V',  'a',    'c',    'e',    'i',
                                    'j',  'n',   'x',   'o',  '1',  '2',    '4',    0xC0,   0xC7,
                                    0xE9, 0x104, 0x10F, 0xB9, 0xBC, 0xAC00, 0xAC01, 0xAC02, 0xAC03};
    // Either branch yields the next iterator, so the loop has no step of its own. Only glyphs are
    // dropped; the shapes keep their order because elements refer to them by index.
    for (auto it = font.glyphs.begin(); it != font.glyphs.end();)
        it = kept.count(it->first) != 0 ? std::next(it) : font.glyphs.erase(it);
    return font;
}

TEST(Sff4RoundTrip, EveryPrefixOfASmallConvertedFontOpensOrFailsCleanly)
{
    TConverted c;
    Convert(SmallFont(), &c);
    ASSERT_NE(c.face, nullptr);
    ExpectRoundTrip(c, 20, true);
    const std::vector<uint8_t>& bytes = c.bytes;
    std::vector<int32_t> codes;
    for (const auto& [code, g] : c.input.glyphs)
        codes.push_back(code);
    // The statuses a damaged file may produce when opened. Loading a glyph may also give
    // kStatusNotFound; any other value fails the test.
    const std::set<int32_t> allowed = {kStatusNotThisFormat, kStatusSff4Invalid, kStatusSeekOutOfRange};
    int32_t opened = 0;
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        int32_t status = kStatusSuccess;
        std::unique_ptr<TFontData> data(
            TMemoryFontData::Create(&status, bytes.data(), static_cast<int32_t>(length), false));
        if (data == nullptr)
            continue;
        TFontStream stream(&status, data.get());
        // Open is tried only if the stream was set up without an error; otherwise that earlier
        // status is the one checked below.
        std::unique_ptr<TSff4FontFace> face(status == 0 ? TSff4FontFace::Open(&status, stream) : nullptr);
        EXPECT_EQ(face != nullptr, status == 0);
        if (face == nullptr) {
            EXPECT_EQ(allowed.count(status), 1u) << status;
            continue;
        }
        // Counted so that the final check can show that the glyph loop below ran for at least one
        // shortened file.
        ++opened;
        // Each prefix gets a new face, so the matrix and size have to be set again before an
        // outline is loaded.
        face->gridToPixel.Set(kPixelsPerUnit * kFixedOne, 0, 0, kPixelsPerUnit * kFixedOne, 0, 0);
        face->pixelSize = 20;
        for (int32_t code : codes) {
            TOutline outline;
            // The outline itself is not compared here. What counts is that a record cut short ends
            // in one of the accepted statuses.
            const int32_t s = face->LoadOutline(code, &outline);
            EXPECT_TRUE(s == 0 || s == kStatusNotFound || allowed.count(s) == 1) << code << ": " << s;
        }
    }
    // The glyph records come last: prefixes that cut only them open.
    EXPECT_GT(opened, 0);
}

TEST(Sff4RoundTrip, EveryCorruptedByteOfASmallConvertedFontOpensOrFailsCleanly)
{
    TConverted c;
    Convert(SmallFont(), &c);
    ASSERT_NE(c.face, nullptr);
    std::vector<int32_t> codes;
    for (const auto& [code, g] : c.input.glyphs)
        codes.push_back(code);
    const std::set<int32_t> allowed = {kStatusNotThisFormat, kStatusSff4Invalid, kStatusSeekOutOfRange};
    for (size_t at = 0; at < c.bytes.size(); ++at) {
        // Three values per position: a byte of 0x14 becomes 0x00, 0xFF and 0x94. Where the byte is
        // already 0x00 or 0xFF, one of the three leaves the file as it was, and that must pass as
        // well. With 27 glyph loads for each file that opens, the running time grows quickly with
        // the font, hence the small one.
        for (const uint8_t value : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(c.bytes[at] ^ 0x80)}) {
            // A new copy each time, so that exactly one position differs from the converted file
            // and changes do not add up.
            std::vector<uint8_t> bytes = c.bytes;
            bytes[at] = value;
            int32_t status = kStatusSuccess;
            std::unique_ptr<TFontData> data(
                TMemoryFontData::Create(&status, bytes.data(), static_cast<int32_t>(bytes.size()), false));
            ASSERT_NE(data, nullptr);
            TFontStream stream(&status, data.get());
            std::unique_ptr<TSff4FontFace> face(TSff4FontFace::Open(&status, stream));
            if (face == nullptr) {
                EXPECT_EQ(allowed.count(status), 1u) << at << ": " << status;
                continue;
            }
            face->gridToPixel.Set(kPixelsPerUnit * kFixedOne, 0, 0, kPixelsPerUnit * kFixedOne, 0, 0);
            face->pixelSize = 20;
            face->noCache = 1;
            for (int32_t code : codes) {
                TOutline outline;
                // Success is accepted too: a changed byte may still form a readable record, only
                // with another outline, so the points are not compared.
                const int32_t s = face->LoadOutline(code, &outline);
                EXPECT_TRUE(s == 0 || s == kStatusNotFound || allowed.count(s) == 1) << at << ", " << code << ": " << s;
            }
        }
    }
}

TEST(Sff4RoundTrip, TheDumpPrintsTheFileFieldByFieldAndStopsAtItsEnd)
{
    TConverted c;
    Convert(SmallFont(), &c);
    std::string text, error;
    ASSERT_TRUE(sff4conv::Dump(c.bytes, &text, &error)) << error;
    // Leading spaces are part of the match. Range ends are exclusive: the first runs from '1'
    // (U+0031) to 'x' (U+0078) and so prints U+0079. The glyph counts 16 + 7 + 4 add up to
    // SmallFont's 27.
    const char* lines[] = {
        "header: length 14, version 0x10001, face flags 0xA03C",
        "name: 1 records, family \"Test\"",
        "metrics emUnits: 96",
        "metrics scaleUnits: 64",
        "metrics baseline: 24",
        "metrics strokeFactor: 4681",
        "range 0: U+0031..U+0079, 16 glyphs",
        "range 1: U+00B9..U+0110, 7 glyphs",
        "range 2: U+AC00..U+AC04, 4 glyphs",
        "separable: U+00C0..U+0180",
        "flagged (filled): U+AC00..U+AC04",
        "render class: U+0030..U+003A 0x201",
        "render class: U+AC00..U+AC04 0x800000",
        "  adjust U+0054 (list +",
        "glyph U+00C0 at ",
        "glyph U+00B9 at ",
        " marker(0..0)",
        "  contour *(",
    };
    for (const char* line : lines)
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The number is taken from the opened face instead of being written out, so the dump and the
    // face must agree on it.
    EXPECT_NE(text.find("marker shape: " + std::to_string(c.face->markerShape)), std::string::npos);
    // Every prefix dumps what it has, or says why it stops.
    for (size_t length = 0; length < c.bytes.size(); length += 7) {
        // Lengths are sampled in steps of seven: 0, 7, 14 and so on, short of the full file.
        const std::vector<uint8_t> prefix(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(length));
        std::string partial;
        // Without this, a message left by an earlier prefix would satisfy the check for a
        // non-empty error below.
        error.clear();
        if (!sff4conv::Dump(prefix, &partial, &error)) {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(Sff4RoundTrip, ConvertedGlyphsComeThroughTheFaceAsGlyphEntries)
{
    TConverted c;
    Convert(SmallFont(), &c);
    ASSERT_NE(c.face, nullptr);
    // Declared before the engine, which is given its address, so that the manager is destroyed
    // after it.
    TFontManager manager;
    TFaceEngine engine(&manager);
    ASSERT_EQ(engine.Init(), 0);
    for (int32_t size : {10, 16, 32}) {
        TFontSpec spec;
        // Family and style come from the face's own key, so the request describes this very face
        // and only the size varies.
        spec.family = c.face->key.family;
        spec.styleWord = c.face->key.styleWord;
        spec.size = size;
        // Preparation comes before the glyph requests of each size and gets a new request id each
        // time.
        ASSERT_EQ(c.face->PrepareFor(&engine, spec, engine.NewRequestId()), 0);
        for (const auto& [code, g] : c.input.glyphs) {
            int32_t status = 0;
            // The returned entry is owned here and freed at the end of each round.
            std::unique_ptr<TGlyphEntry> glyph(c.face->GetGlyph(&status, &engine, code, 0, 0, nullptr));
            ASSERT_NE(glyph, nullptr) << code << " at " << size << ": " << status;
            // A space has nothing to draw and may have zero width, but its advance must still be
            // positive.
            if (code != ' ') {
                EXPECT_GT(glyph->metrics.width, 0) << code;
            }
            EXPECT_GT(glyph->metrics.advance, 0) << code;
        }
    }
}

} // namespace
