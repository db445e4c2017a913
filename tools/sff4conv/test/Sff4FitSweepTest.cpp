// Grid fitting over every glyph of the fonts the build converts (the two
// Hershey fonts and the Hangul font), through the face's own load and fit:
// fitting moves points only, leaves class 0 alone and gives every glyph and
// separable part the sizes its render class asks for; every Hangul
// syllable from the converted font is hinted into whole-pixel components
// inside its cell or refused untouched.
#include "Sff4Sources.h"
#include "Sff4Writer.h"

#include "graphics/FontManager.h"
#include "graphics/FontSpec.h"
#include "graphics/GlyphEntry.h"
#include "graphics/GridFit.h"
#include "graphics/HangulHinter.h"
#include "graphics/Sff4Font.h"
#include "graphics_test/HangulChecks.h"

#include "base/Status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kPixel = 64;
constexpr int32_t kFirstSyllable = 0xAC00;
constexpr int32_t kEndSyllable = 0xD7A4;
// The fitter maps a measured edge onto its pixel target through a
// truncated 16.16 scale: one 26.6 unit of slack.
constexpr int32_t kSlack = 1;

// The fonts as the build converts them (tools/sff4conv/CMakeLists.txt).
// The Hangul font (its Latin is hershey-sans's) is swept at the normal
// weight only, which keeps the debug run under a minute.
struct TFontCase {
    const char* name;
    const char* latin;
    bool greekAndCyrillic;
    bool hangul;
    std::vector<int32_t> weights;
};

const TFontCase kFonts[] = {
    {"hershey-roman", "rowmans", true, false, {400, 700}},
    {"hershey-sans", "futural", true, false, {400, 700}},
    {"hangul-gothic", "futural", false, true, {400}},
};

struct TConvertedFont {
    std::vector<int32_t> codes;
    std::vector<uint8_t> bytes;
    std::unique_ptr<TFontData> data;
    std::unique_ptr<TSff4FontFace> face;
};

void Convert(const TFontCase& f, TConvertedFont* out)
{
    sff4conv::TSourceOptions options;
    options.hersheyDir = KAVRO_HERSHEY_DIR;
    options.latin = f.latin;
    options.greek = options.cyrillic = f.greekAndCyrillic;
    if (f.hangul)
        options.hangul = KAVRO_FONT_NANUM_GOTHIC;
    options.family = u"Sweep";
    sff4conv::TFont font;
    std::string error;
    ASSERT_TRUE(sff4conv::BuildFont(options, &font, &error)) << error;
    for (const auto& entry : font.glyphs)
        out->codes.push_back(entry.first);
    sff4conv::ShareContours(&font);
    ASSERT_TRUE(sff4conv::Write(font, &out->bytes, &error)) << error;
    int32_t status = kStatusSuccess;
    out->data.reset(
        TMemoryFontData::Create(&status, out->bytes.data(), static_cast<int32_t>(out->bytes.size()), false));
    ASSERT_EQ(status, 0);
    TFontStream stream(&status, out->data.get());
    out->face.reset(TSff4FontFace::Open(&status, stream));
    ASSERT_EQ(status, 0);
    ASSERT_NE(out->face, nullptr);
    out->face->noCache = 1;
}

bool Prepare(TFaceEngine* engine, TSff4FontFace* face, int32_t size, int32_t weight)
{
    TFontSpec spec;
    spec.family = face->key.family;
    spec.styleWord = (face->key.styleWord & ~kFontStyleWeightMask) | FontWeightToByte(weight);
    spec.size = size;
    return face->PrepareFor(engine, spec, engine->NewRequestId()) == kStatusSuccess;
}

// Contour structure and point kinds the fitting must keep.
std::string SameStructure(TOutline& before, TOutline& after)
{
    if (after.PointCount() != before.PointCount() || after.ContourCount() != before.ContourCount())
        return "point or contour count changed";
    for (int32_t c = 0; c < before.ContourCount(); ++c) {
        const TOutlinePoint *a0 = nullptr, *a1 = nullptr, *b0 = nullptr, *b1 = nullptr;
        before.ContourPoints(c, &a0, &a1);
        after.ContourPoints(c, &b0, &b1);
        if (a0 - before.Points() != b0 - after.Points() || a1 - a0 != b1 - b0)
            return "contour " + std::to_string(c) + " changed its points";
    }
    for (int32_t i = 0; i < before.PointCount(); ++i) {
        if (after.Points()[i].kind != before.Points()[i].kind)
            return "point " + std::to_string(i) + " changed its kind";
    }
    const TArray& fa = before.ContourFlags();
    const TArray& fb = after.ContourFlags();
    if (fa.Count() != fb.Count() ||
        !std::equal(static_cast<const int32_t*>(fa.Data()), static_cast<const int32_t*>(fa.Data()) + fa.Count(),
                    static_cast<const int32_t*>(fb.Data())))
        return "contour flags changed";
    return "";
}

bool SamePoints(const TOutline& a, const TOutline& b)
{
    if (a.PointCount() != b.PointCount())
        return false;
    for (int32_t i = 0; i < a.PointCount(); ++i) {
        if (a.Points()[i].x != b.Points()[i].x || a.Points()[i].y != b.Points()[i].y)
            return false;
    }
    return true;
}

// The measured box of contours [first, end): marked contours are left out,
// as the fitter measures. False when no point is measured.
bool MeasuredBox(TOutline& o, int32_t first, int32_t end, TRect* box)
{
    const TArray& flags = o.ContourFlags();
    bool any = false;
    for (int32_t c = first; c < end; ++c) {
        if (c < flags.Count() && (static_cast<const int32_t*>(flags.Data())[c] & kSff4ContourMarked) != 0)
            continue;
        const TOutlinePoint *p = nullptr, *e = nullptr;
        o.ContourPoints(c, &p, &e);
        for (; p != e; ++p) {
            if (!any)
                *box = TRect{p->x, p->y, p->x, p->y};
            box->left = std::min(box->left, p->x);
            box->top = std::min(box->top, p->y);
            box->right = std::max(box->right, p->x);
            box->bottom = std::max(box->bottom, p->y);
            any = true;
        }
    }
    return any;
}

bool NearPixel(int32_t v)
{
    const int32_t r = ((v % kPixel) + kPixel) % kPixel;
    return r <= kSlack || r >= kPixel - kSlack;
}

// How often each promise was put to the test.
struct TRuleCounts {
    int32_t widthLimits = 0;
    int32_t pixelEdges = 0;
    int32_t zoneEdges = 0;
    int32_t evenOrFour = 0;
    int32_t cellTop = 0;
};

// The sizes a render class promises for a fitted glyph or part, checked on
// its measured box before and after: the first applying width minimum or
// maximum, and, where the measured box is the vertical source span (no
// zone, band or snap), whole-pixel edges, the two-pixel height, even and
// multiple-of-four heights and the room above the cell's top; with a
// zone, the edges on the baseline and the glyph's own top. Answers the
// first broken promise, empty when all hold.
std::string MeetsClass(uint32_t a, const TRect& before, const TRect& after, const TSff4Zones& z, const TRect& cell,
                       TRuleCounts* counts)
{
    const int32_t pen = z.PenWidth();
    const int32_t width = after.right - after.left;
    const bool placed = (a & (kFitInnerBox | kFitSnapBox | kFitIgnoreDegenerate)) != 0;
    if ((a & kFitHorizontalMask) != 0 && before.right > before.left && !placed) {
        int64_t least = 0, most = INT64_MAX / 2;
        if ((a & kFitMinWidth2) != 0) {
            least = 2 * kPixel;
        } else if ((a & kFitMinWidth3) != 0) {
            least = 3 * kPixel;
        } else if ((a & kFitMaxHalfCell) != 0) {
            const int32_t half = (z.cellWidth / 2 - pen - 1) * kPixel;
            if (half > 0 && (a & kFitMatchingContours) == 0)
                most = half;
        } else if ((a & kFitMinPenWidths) != 0) {
            // k pen widths plus k pixels, k by the width quantum.
            const int32_t k = (a & kFitQuantum2) != 0 ? 2 : (a & (kFitQuantum3 | kFitQuantum4)) != 0 ? 3 : 1;
            least = (k - ((a & kFitMinPenWidthsLess) != 0 ? 1 : 0)) * (pen + 1) * kPixel;
        }
        counts->widthLimits += least > 0 || most < INT64_MAX / 2 ? 1 : 0;
        if (width < least - kSlack)
            return "width " + std::to_string(width) + " below " + std::to_string(least);
        if (width > most + kSlack)
            return "width " + std::to_string(width) + " above " + std::to_string(most);
    }
    const bool zoned = (a & (kFitTopZone | kFitXHeightZone)) != 0;
    if ((a & kFitVerticalMask) == 0 || before.bottom <= before.top || placed)
        return "";
    if (zoned) {
        // The zone ends on the baseline: a glyph standing on it ends on a
        // pixel edge; so does the top of one zoned from its own top (a top
        // within half a pixel of the x-height line takes that zone).
        const bool ownTop =
            (a & kFitTopZone) != 0 && (before.top - z.xHeightY + 31 < 0 || before.top - z.xHeightY + 31 > 62);
        ++counts->zoneEdges;
        if (before.bottom == z.baselineY && !NearPixel(after.bottom))
            return "bottom " + std::to_string(after.bottom) + " on the baseline off the pixel grid";
        if (ownTop && before.top < z.baselineY && !NearPixel(after.top))
            return "top " + std::to_string(after.top) + " off the pixel grid";
        return "";
    }
    const int32_t height = after.bottom - after.top;
    ++counts->pixelEdges;
    if (!NearPixel(after.top) || !NearPixel(after.bottom))
        return "edges " + std::to_string(after.top) + ".." + std::to_string(after.bottom) + " off the pixel grid";
    const int32_t pixels = (height + kSlack) / kPixel;
    if ((a & kFitMinHeight2) != 0 && pixels < 2)
        return "height " + std::to_string(height) + " below two pixels";
    counts->evenOrFour += (a & (kFitHeightFour | kFitEvenCentre)) != 0 ? 1 : 0;
    if ((a & kFitHeightFour) != 0 && (pixels < 4 || pixels % 4 != 0))
        return "height " + std::to_string(height) + " not a multiple of four pixels";
    if ((a & kFitEvenCentre) != 0 && (a & kFitHeightFour) == 0 && (pixels < 2 || pixels % 2 != 0))
        return "height " + std::to_string(height) + " not an even number of pixels";
    if ((a & kFitClearCellTop) != 0) {
        ++counts->cellTop;
        const int32_t room = ((cell.top + 32) & ~63) - after.bottom;
        if (room < (z.PenHeight() + 1) * kPixel - kSlack)
            return "bottom " + std::to_string(after.bottom) + " too near the cell's top " + std::to_string(cell.top);
    }
    return "";
}

struct TSweepCounts {
    int32_t glyphs = 0;
    int32_t untouched = 0; // fitted by class 0: glyphs and parts
    int32_t checked = 0;   // glyphs and parts of a class with sizes to check
    TRuleCounts rules;
};

// One glyph at the prepared size: loaded and fitted as GetGlyph does.
void SweepGlyph(TSff4FontFace& face, int32_t code, TSweepCounts* counts)
{
    TOutline outline, before;
    std::vector<TSff4Part> parts;
    ASSERT_EQ(face.LoadDeviceOutline(code, true, &outline, &parts), 0);
    ASSERT_EQ(before.Copy(outline), 0);
    face.FitDeviceOutline(code, &outline, parts);
    ASSERT_EQ(SameStructure(before, outline), "");
    ++counts->glyphs;
    const TSff4Zones& z = face.zones;
    const TRect cell{0, z.roundedBox.top, z.cellWidth * kPixel, z.roundedBox.bottom};
    // Class 0 leaves every glyph alone.
    TOutline plain;
    ASSERT_EQ(plain.Copy(before), 0);
    FitSff4GlyphParts(&plain, z, code, 0, cell, nullptr, 0);
    ASSERT_TRUE(SamePoints(before, plain));
    ++counts->untouched;
    const uint32_t glyphClass = RenderClass(face, code, face.WidthClass(code));
    const int32_t fitted = std::min(static_cast<int32_t>(parts.size()), kFitMaxParts);
    bool partClass = false;
    for (int32_t i = 0; i < fitted; ++i)
        partClass = partClass || parts[static_cast<size_t>(i)].renderClass != 0;
    if (glyphClass == 0 && !partClass) {
        ASSERT_TRUE(SamePoints(before, outline));
        return;
    }
    TRect b, f;
    if (!partClass) {
        if (MeasuredBox(before, 0, before.ContourCount(), &b) && MeasuredBox(outline, 0, outline.ContourCount(), &f)) {
            ASSERT_EQ(MeetsClass(glyphClass, b, f, z, cell, &counts->rules), "") << "class " << std::hex << glyphClass;
            counts->checked += (glyphClass & (kFitVerticalMask | kFitHorizontalMask)) != 0 ? 1 : 0;
        }
        return;
    }
    // The first part's cell is the whole glyph fitted by its own class;
    // each later one takes the top and bottom of the part fitted before.
    TOutline whole;
    ASSERT_EQ(whole.Copy(before), 0);
    FitSff4GlyphParts(&whole, z, code, glyphClass, cell, nullptr, 0);
    TRect partCell = cell;
    if (MeasuredBox(whole, 0, whole.ContourCount(), &f))
        partCell = f;
    for (int32_t i = 0; i < fitted; ++i) {
        const TSff4Part& part = parts[static_cast<size_t>(i)];
        const uint32_t a = (code == 0x25 || code == 0x2030) && i < 3 ? kFitPercentPartClass : part.renderClass;
        if (a == 0) {
            // A part of class 0 keeps the whole glyph's fitting.
            for (int32_t c = part.firstContour; c < part.endContour; ++c) {
                const TOutlinePoint *p = nullptr, *e = nullptr, *q = nullptr, *qe = nullptr;
                outline.ContourPoints(c, &p, &e);
                whole.ContourPoints(c, &q, &qe);
                for (; p != e; ++p, ++q)
                    ASSERT_TRUE(p->x == q->x && p->y == q->y) << "part " << i << " of class 0 moved";
            }
            ++counts->untouched;
            continue;
        }
        if (!MeasuredBox(before, part.firstContour, part.endContour, &b) ||
            !MeasuredBox(outline, part.firstContour, part.endContour, &f))
            continue;
        ASSERT_EQ(MeetsClass(a, b, f, z, partCell, &counts->rules), "")
            << "part " << i << " U+" << std::hex << part.code << " class " << a;
        counts->checked += (a & (kFitVerticalMask | kFitHorizontalMask)) != 0 ? 1 : 0;
        partCell.top = f.top;
        partCell.bottom = f.bottom;
    }
}

TEST(Sff4FitSweep, EveryConvertedGlyphAt8To24PixelsKeepsItsPointsAndMeetsItsClass)
{
    TFontManager manager;
    TFaceEngine engine(&manager);
    ASSERT_EQ(engine.Init(), 0);
    for (const TFontCase& f : kFonts) {
        SCOPED_TRACE(f.name);
        TConvertedFont font;
        Convert(f, &font);
        ASSERT_NE(font.face, nullptr);
        TSweepCounts counts;
        for (int32_t weight : f.weights) {
            for (int32_t size = 8; size <= 24; ++size) {
                ASSERT_TRUE(Prepare(&engine, font.face.get(), size, weight));
                ASSERT_TRUE(font.face->Fits());
                for (int32_t code : font.codes) {
                    SweepGlyph(*font.face, code, &counts);
                    if (HasFatalFailure()) {
                        ADD_FAILURE() << "U+" << std::hex << code << std::dec << " at " << size << " px, weight "
                                      << weight;
                        return;
                    }
                }
            }
        }
        EXPECT_EQ(counts.glyphs, static_cast<int32_t>(f.weights.size() * 17 * font.codes.size()));
        EXPECT_GT(counts.checked, 0);
        std::printf("%s: %d glyphs fitted, %d fits of class 0, %d glyphs and parts with class sizes; checked: %d width "
                    "limits, %d pixel edges, %d zoned edges, %d even or four-pixel heights, %d accents clear of the "
                    "cell's top\n",
                    f.name, counts.glyphs, counts.untouched, counts.checked, counts.rules.widthLimits,
                    counts.rules.pixelEdges, counts.rules.zoneEdges, counts.rules.evenOrFour, counts.rules.cellTop);
        // Every font has the zone-free symbols, the diaeresis with its
        // pen-width minimum and the accents over their letters.
        EXPECT_GT(counts.rules.widthLimits, 0);
        EXPECT_GT(counts.rules.pixelEdges, 0);
        EXPECT_GT(counts.rules.zoneEdges, 0);
        EXPECT_GT(counts.rules.evenOrFour, 0);
        EXPECT_GT(counts.rules.cellTop, 0);
    }
}

TEST(Sff4FitSweep, EveryConvertedSyllableAt10To16PixelsIsHintedIntoWholePixelsInsideItsCellOrLeftAlone)
{
    TFontManager manager;
    TFaceEngine engine(&manager);
    ASSERT_EQ(engine.Init(), 0);
    TConvertedFont font;
    Convert(kFonts[2], &font);
    ASSERT_NE(font.face, nullptr);
    int32_t hinted = 0, refused = 0;
    for (int32_t size = 10; size <= 16; ++size) {
        ASSERT_TRUE(Prepare(&engine, font.face.get(), size, 400));
        const THangulMetrics metrics = Sff4HangulMetrics(font.face->zones);
        for (int32_t code = kFirstSyllable; code < kEndSyllable; ++code) {
            SCOPED_TRACE(testing::Message() << "U+" << std::hex << code << std::dec << " at " << size << " px");
            ASSERT_EQ(font.face->RenderClass(code), static_cast<uint32_t>(kFitHangul));
            TOutline outline, before, fitted;
            std::vector<TSff4Part> parts;
            ASSERT_EQ(font.face->LoadDeviceOutline(code, true, &outline, &parts), 0);
            ASSERT_TRUE(parts.empty());
            ASSERT_EQ(before.Copy(outline), 0);
            ASSERT_EQ(fitted.Copy(outline), 0);
            THangulHinter h;
            const int32_t status = h.Hint(&outline, metrics, code);
            ASSERT_TRUE(status == 0 || status == kStatusHangulUnhinted) << status;
            ASSERT_EQ(SameStructure(before, outline), "");
            if (status != 0) {
                ASSERT_TRUE(SamePoints(before, outline));
                ++refused;
            } else {
                ASSERT_EQ(hangultest::CheckTree(h, outline), "");
                // Inside its full-width cell, not in the glyphs beside it.
                TRect box;
                ASSERT_TRUE(MeasuredBox(outline, 0, outline.ContourCount(), &box));
                ASSERT_GE(box.left, metrics.boxLeft * kPixel - 1);
                ASSERT_LE(box.right, metrics.boxRight * kPixel + 1);
                ++hinted;
            }
            // The glyph path hints exactly so.
            font.face->FitDeviceOutline(code, &fitted, parts);
            ASSERT_TRUE(SamePoints(outline, fitted));
        }
    }
    EXPECT_EQ(hinted + refused, 7 * (kEndSyllable - kFirstSyllable));
    EXPECT_GT(hinted, 9 * refused);
    std::printf("hinted %d refused %d\n", hinted, refused);
}

// Bold syllables from 22 px up are filled contours stroked by a fractional
// pen; in sub-pixel form that pen is three times wider than tall and its
// outline has a closed contour for every straight part, more than the
// scan converter's pool holds on one line. Every such glyph must still get
// its image, with about the grey image's ink.
TEST(Sff4FitSweep, BoldSyllablesAtLargeSizesHaveSubPixelImages)
{
    TConvertedFont font;
    Convert(kFonts[2], &font);
    TFontManager manager;
    TFaceEngine engine(&manager);
    ASSERT_EQ(engine.Init(), 0);
    auto render = [&](int32_t size, int32_t mode, int32_t code) {
        TFontSpec spec;
        spec.family = font.face->key.family;
        spec.styleWord = (font.face->key.styleWord & ~kFontStyleWeightMask) | FontWeightToByte(700);
        spec.size = size;
        spec.hinting = 1;
        spec.renderMode = mode;
        EXPECT_EQ(font.face->PrepareFor(&engine, spec, engine.NewRequestId()), 0);
        int32_t status = 0;
        uint32_t flags = 0;
        std::unique_ptr<TGlyphEntry> glyph(font.face->GetGlyph(&status, &engine, code, 0, 0, &flags));
        EXPECT_EQ(status, 0) << std::hex << code << " " << status;
        return glyph;
    };
    for (int32_t size : {22, 28, 33}) {
        SCOPED_TRACE(size);
        for (int32_t code = kFirstSyllable; code < kEndSyllable; code += 331) {
            SCOPED_TRACE(code);
            const auto sub = render(size, 3, code);
            const auto grey = render(size, 0, code);
            ASSERT_TRUE(sub && sub->Bitmap() && grey && grey->Bitmap());
            const TBitmap* bits = sub->Bitmap();
            int64_t samples = 0;
            for (int32_t y = 0; y < bits->height; ++y)
                for (int32_t x = 0; x < bits->width * 3; ++x)
                    samples += (bits->pixels[static_cast<int64_t>(y) * bits->stride + x / 8] >> (7 - x % 8)) & 1;
            const TBitmap* image = grey->Bitmap();
            double ink = 0;
            for (int32_t y = 0; y < image->height; ++y)
                for (int32_t x = 0; x < image->width; ++x)
                    ink += image->pixels[static_cast<int64_t>(y) * image->stride + x] / 255.0;
            EXPECT_NEAR(samples / 3.0, ink, 0.15 * ink);
        }
    }
}

} // namespace
