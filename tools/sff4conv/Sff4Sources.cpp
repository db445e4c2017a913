/*
 * Builds an in-memory font from stroke-font files and, when a path is given, a TrueType face.
 * BuildFont drives one TBuilder, whose contours map collects the source outlines in grid units.
 * Composed letters, small figures and the letters they are made from then go to font->glyphs as
 * elements over shared shapes. Hershey has to run first because those steps draw on its outlines,
 * and Metrics has to follow Hangul so that it measures those outlines too. Failures come back as
 * false with a text in *error, and the font may then be partly filled.
 */
#include "Sff4Sources.h"

#include "text/Normalization.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>

namespace sff4conv {
namespace {

// Coordinates are characters counted from this one: 'M' reads as -5, 'R' as 0 and 'W' as 5.
constexpr int32_t kJhfCoordinateBase = 'R';
constexpr int32_t kJhfGlyphs = 96; // one per code 0x20..0x7F
// The matching grid row is 24 + (9 + 5) * 3 = 66. Dotless and MarkDots both split strokes there,
// so the strokes that one drops are the ones that the other marks.
constexpr int32_t kHersheyXHeight = -5;
constexpr int32_t kAccentGap = 9;         // grid units between a letter's top and its accent
// An accent's x = 0 lands on grid x 30, which leaves room for strokes left of the centre, as the
// grid has no negative coordinates. Compose measures the stored box, so this value cancels out of
// the final position.
constexpr int32_t kAccentStoreLeft = -10; // Hershey x stored at grid x 0
constexpr int32_t kScaleUnits = 64;
constexpr int32_t kFigureScale = 40; // superscript and fraction figures: 40 / 64
constexpr int32_t kSuperscriptRaise = 33;
constexpr uint32_t kRenderClassLetter = 0x201; // zone from the glyph's top to the baseline
constexpr uint32_t kRenderClassHangul = 0x800000;
constexpr uint32_t kStyleSansSerif = 0x8000;
constexpr uint32_t kStyleKorean = 0x2000;

// greek.jhf and cyrillic.jhf keep their letters at ASCII positions; these
// give the Unicode letter for each position ('A' .. '~'), 0 for a glyph
// that is not taken.
constexpr char16_t kGreekUpper[26] = {0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399,
                                      0x00B7, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1,
                                      0x03A3, 0x03A4, 0x03D2, 0x00B0, 0x03A9, 0x039E, 0x03A8, 0x0396};
// The zeros stand at 'j' and 'v', and AddAt passes over them.
constexpr char16_t kGreekLower[26] = {0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9,
                                      0,      0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03D1, 0x03C1,
                                      0x03C3, 0x03C4, 0x03C5, 0,      0x03C9, 0x03BE, 0x03C8, 0x03B6};
// One glyph to take from a file: ascii gives its place counted from 0x20, so '$' is index 4, and
// code is the code point it is stored under.
struct TPosition {
    char ascii;
    char16_t code;
};
constexpr TPosition kCyrillic[] = {
    {'$', 0x042B}, {'%', 0x0446}, {'&', 0x044B}, {'A', 0x0410}, {'B', 0x0411}, {'C', 0x042D}, {'D', 0x0414},
    {'F', 0x0424}, {'G', 0x0413}, {'H', 0x0416}, {'I', 0x0418}, {'J', 0x0427}, {'K', 0x041A}, {'L', 0x041B},
    {'M', 0x041C}, {'N', 0x041D}, {'O', 0x041E}, {'P', 0x041F}, {'Q', 0x0428}, {'R', 0x0420}, {'S', 0x0421},
    {'T', 0x0422}, {'U', 0x042E}, {'V', 0x0412}, {'W', 0x0429}, {'X', 0x0425}, {'Y', 0x0423}, {'Z', 0x0417},
    {'[', 0x0415}, {']', 0x042A}, {'^', 0x042F}, {'_', 0x042C}, {'`', 0x0426}, {'a', 0x0430}, {'b', 0x0431},
    {'c', 0x044D}, {'d', 0x0434}, {'e', 0x0439}, {'f', 0x0444}, {'g', 0x0433}, {'h', 0x0436}, {'i', 0x0438},
    {'j', 0x0447}, {'k', 0x043A}, {'l', 0x043B}, {'m', 0x043C}, {'n', 0x043D}, {'o', 0x043E}, {'p', 0x043F},
    {'q', 0x0448}, {'r', 0x0440}, {'s', 0x0441}, {'t', 0x0442}, {'u', 0x044E}, {'v', 0x0432}, {'w', 0x0449},
    {'x', 0x0445}, {'y', 0x0443}, {'z', 0x0437}, {'{', 0x0435}, {'|', 0x044A}, {'}', 0x044F}, {'~', 0x044C},
};

// Accent strokes in Hershey units (y down) over a lowercase letter
// centred on x = 0; marks below sit on the baseline.
using TStrokes = std::vector<std::vector<std::pair<int32_t, int32_t>>>;
struct TAccent {
    int32_t mark; // the combining character
    // Picks the vertical rule in Compose: false lifts the mark clear of the letter's top, true
    // leaves it at its drawn height.
    bool below;
    TStrokes strokes;
};
const TAccent kAccents[] = {
    {0x0300, false, {{{-2, -12}, {2, -8}}}},
    {0x0301, false, {{{2, -12}, {-2, -8}}}},
    {0x0302, false, {{{-3, -8}, {0, -11}, {3, -8}}}},
    {0x0303, false, {{{-4, -8}, {-3, -10}, {-1, -10}, {1, -8}, {3, -8}, {4, -10}}}},
    {0x0304, false, {{{-3, -9}, {3, -9}}}},
    {0x0306, false, {{{-3, -11}, {-2, -9}, {0, -8}, {2, -9}, {3, -11}}}},
    {0x0307, false, {{{0, -10}, {-1, -9}, {0, -8}, {1, -9}, {0, -10}}}},
    {0x0308,
     false,
     {{{-3, -10}, {-4, -9}, {-3, -8}, {-2, -9}, {-3, -10}}, {{3, -10}, {2, -9}, {3, -8}, {4, -9}, {3, -10}}}},
    {0x030A, false, {{{-1, -12}, {1, -12}, {2, -11}, {2, -9}, {1, -8}, {-1, -8}, {-2, -9}, {-2, -11}, {-1, -12}}}},
    {0x030B, false, {{{0, -12}, {-2, -8}}, {{4, -12}, {2, -8}}}},
    {0x030C, false, {{{-3, -11}, {0, -8}, {3, -11}}}},
    {0x0327, true, {{{0, 9}, {1, 11}, {2, 12}, {1, 14}, {-1, 14}}}},
    {0x0328, true, {{{1, 9}, {-1, 11}, {-1, 13}, {1, 14}, {2, 14}}}},
};
// The caron of these is a short stroke right of the ascender.
constexpr int32_t kApostropheCarons[] = {0x010F, 0x013D, 0x013E, 0x0165};
// Compose tells this stroke from the ordinary caron by its shape number, which differs from the
// one recorded for the mark.
const TStrokes kApostrophe = {{{1, -12}, {0, -9}}};

// Both ends are inclusive, unlike the font's TRange, so Accented adds one to last when it fills
// font->separable.
struct TComposeRange {
    int32_t first;
    int32_t last;
};
constexpr TComposeRange kComposed[] = {{0x00C0, 0x017F}, {0x0386, 0x03CE}, {0x0400, 0x045F}};
constexpr TComposeRange kSeparable = {0x00C0, 0x017F};

// Kerning pairs of the Hershey Latin letters in Hershey units.
struct TKern {
    char left;
    // Each character of the string forms its own pair with left.
    const char* right;
    int32_t units;
};
constexpr TKern kKerning[] = {
    {'A', "TVY", -2}, {'A', "Wvwy", -1}, {'F', "A", -2},  {'F', ",.", -3},     {'L', "TVY", -2},  {'L', "W", -1},
    {'P', "A", -2},   {'P', ",.", -4},   {'T', "A", -2},  {'T', "aceo,.", -3}, {'V', "Aaeo", -2}, {'W', "Aaeo", -1},
    {'Y', "A", -2},   {'Y', "aeo", -3},  {'r', ",.", -2}, {'y', ",.", -1},
};
// The em is 32 Hershey units, so a table value of -3 becomes -12.
constexpr int32_t kKernAmountPerUnit = 128 / 32; // 1/128 of the em per Hershey unit

// Moves the glyph so that its left edge is grid x 0: with left -8, hx -5 gives 3 * 3 = 9.
int32_t GridX(int32_t hx, int32_t left)
{
    return (hx - left) * kHersheyScale;
}

// Turns the axis over, since Hershey y grows downwards and grid y upwards: hy 9 gives the baseline
// 24, hy -12 gives 24 + 21 * 3 = 87 and hy 14 gives 9.
int32_t GridY(int32_t hy)
{
    return kGridBaseline + (kHersheyBaseline - hy) * kHersheyScale;
}

// Appends one contour per stroke and drops empty strokes, because the writer refuses a contour
// without points. After a failure, out keeps the contours converted so far.
bool ToContours(const TStrokes& strokes, int32_t left, std::vector<TContour>* out, std::string* error)
{
    for (const auto& stroke : strokes) {
        if (stroke.empty())
            continue;
        TContour c;
        for (const auto& [hx, hy] : stroke) {
            const TGridPoint p{GridX(hx, left), GridY(hy), false};
            // The writer packs a flag into bit 7 of each coordinate byte, so a point past the grid
            // is refused here rather than clipped.
            if (p.x < 0 || p.x > kGridMax || p.y < 0 || p.y > kGridMax) {
                *error = "a Hershey point outside the design grid";
                return false;
            }
            c.points.push_back(p);
        }
        out->push_back(std::move(c));
    }
    return true;
}

// Starts inside out, so that the first grid point added sets all four sides. Without points it
// stays that way, and empty tells that the sides mean nothing.
struct TBox {
    int32_t left = kGridMax, bottom = kGridMax, right = 0, top = 0;
    bool empty = true;
    void Add(int32_t x, int32_t y)
    {
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, y);
        top = std::max(top, y);
        empty = false;
    }
};

// Control points count like on-curve points, so the box of a curved outline can be larger than the
// drawn shape.
TBox BoxOf(const std::vector<TContour>& contours)
{
    TBox b;
    for (const TContour& c : contours) {
        for (const TGridPoint& p : c.points)
            b.Add(p.x, p.y);
    }
    return b;
}

// The contours map is the working store, keyed by code point. A code enters font->glyphs when a
// step gives it elements or when Finish copies its outline. The options are held by reference and
// the font by pointer, so both must outlive the builder.
class TBuilder {
public:
    TBuilder(const TSourceOptions& o, TFont* f) : options(o), font(f) { }

    // Latin glyphs get their codes from their position in the file. Greek and Cyrillic come later
    // and fill only codes that are still free, so the Latin glyph wins where a table names the
    // same code.
    bool Hershey(std::string* error)
    {
        std::vector<THersheyGlyph> latin;
        if (!ReadHershey(options.hersheyDir + "/" + options.latin + ".jhf", &latin, error))
            return false;
        // The last glyph of the file is left out: with 96 glyphs, i ends at 94, which is U+007E. A
        // shorter file ends the loop early and is not an error.
        for (int32_t i = 0; i + 1 < static_cast<int32_t>(latin.size()) && i < kJhfGlyphs - 1; ++i) {
            if (!Add(0x20 + i, latin[static_cast<size_t>(i)], error))
                return false;
        }
        if (!Dotless('i', 0x0131, error) || !Dotless('j', 0x0237, error))
            return false;
        MarkDots('i');
        MarkDots('j');
        if (options.greek) {
            std::vector<THersheyGlyph> greek;
            if (!ReadHershey(options.hersheyDir + "/greek.jhf", &greek, error))
                return false;
            for (int32_t k = 0; k < 26; ++k) {
                // Both cases share the index k: for k = 2 the glyphs at 'C' and 'c' become U+03A7
                // and U+03C7.
                if (!AddAt(greek, 'A' + k, kGreekUpper[k], error) || !AddAt(greek, 'a' + k, kGreekLower[k], error))
                    return false;
            }
            // Upsilon is the Latin Y.
            if (contours.count('Y') != 0)
                Copy(0x03A5, 'Y');
        }
        if (options.cyrillic) {
            std::vector<THersheyGlyph> cyrillic;
            if (!ReadHershey(options.hersheyDir + "/cyrillic.jhf", &cyrillic, error))
                return false;
            for (const TPosition& p : kCyrillic) {
                if (!AddAt(cyrillic, p.ascii, p.code, error))
                    return false;
            }
        }
        return true;
    }

    // Stores the accents as shapes, then tries each code point of the composed ranges and builds
    // those that split into a base with an outline and a known accent. The others are passed over
    // without an error.
    bool Accented(std::string* error)
    {
        for (const TAccent& a : kAccents) {
            std::vector<TContour> c;
            if (!ToContours(a.strokes, kAccentStoreLeft, &c, error))
                return false;
            // Both maps are keyed by the combining character. Compose reads them with operator[],
            // which would invent a zero entry for an accent not registered here.
            accentShapes[a.mark] = AddShape(c);
            accentBelow[a.mark] = a.below;
        }
        std::vector<TContour> apostrophe;
        if (!ToContours(kApostrophe, kAccentStoreLeft, &apostrophe, error))
            return false;
        const int32_t apostropheShape = AddShape(apostrophe);
        for (const TComposeRange& range : kComposed) {
            for (int32_t c = range.first; c <= range.last; ++c) {
                // A glyph drawn in its own right beats a composed one: U+0439 from the Cyrillic
                // file is not rebuilt from U+0438 and a breve.
                if (glyphs().count(c) != 0 || contours.count(c) != 0)
                    continue;
                int32_t codes[18];
                int32_t count = 0;
                UnicodeDecomposeFull(&c, kDecomposeCanonical, codes, 18, &count);
                // Compose places one base and one mark. U+0390 splits into three characters and is
                // therefore skipped.
                if (count != 2 || accentShapes.count(codes[1]) == 0)
                    continue;
                // The accent takes the place of the dot, so U+00ED is built on U+0131 and not on
                // 'i', which would show both.
                int32_t base = codes[0] == 'i' ? 0x0131 : codes[0] == 'j' ? 0x0237 : codes[0];
                if (contours.count(base) == 0)
                    continue;
                const bool apostropheCaron = std::find(std::begin(kApostropheCarons), std::end(kApostropheCarons), c) !=
                                             std::end(kApostropheCarons);
                Compose(c, base, codes[1], apostropheCaron ? apostropheShape : accentShapes[codes[1]]);
            }
        }
        font->separable = TRange{kSeparable.first, kSeparable.last + 1};
        return true;
    }

    // Superscript figures and vulgar fractions from scaled figures.
    void Figures()
    {
        const int32_t superscripts[][2] = {{0x00B9, '1'}, {0x00B2, '2'}, {0x00B3, '3'}};
        for (const auto& [code, figure] : superscripts) {
            if (contours.count(figure) == 0)
                continue;
            TGlyph g;
            // BaseShape also turns the figure's own glyph into this shape, so '1' and U+00B9 store
            // the outline once.
            g.elements.push_back(TElement{BaseShape(figure), 0, kSuperscriptRaise, kFigureScale, kFigureScale});
            glyphs()[code] = g;
        }
        const int32_t fractions[][3] = {{0x00BC, '1', '4'}, {0x00BD, '1', '2'}, {0x00BE, '3', '4'}};
        for (const auto& [code, top, bottom] : fractions) {
            if (contours.count(top) == 0 || contours.count(bottom) == 0)
                continue;
            // Right edge of the upper figure after scaling. A right side of 45 gives 45 * 40 / 64
            // = 28, so the slash runs from (28, 24) to (46, 87) and the lower figure is placed at
            // dx 40.
            const int32_t width = BoxOf(contours[top]).right * kFigureScale / kScaleUnits;
            TGlyph g;
            g.elements.push_back(TElement{BaseShape(top), 0, kSuperscriptRaise, kFigureScale, kFigureScale});
            g.elements.push_back(TElement{BaseShape(bottom), width + 12, 0, kFigureScale, kFigureScale});
            TContour slash;
            slash.points = {{width, kGridBaseline}, {width + 18, GridY(-12)}};
            g.contours.push_back(slash);
            glyphs()[code] = g;
        }
    }

    // A pair is written only if the font has both characters, so no pair refers to an absent
    // glyph.
    void Kerning()
    {
        for (const TKern& k : kKerning) {
            for (const char* r = k.right; *r != 0; ++r) {
                if (Has(k.left) && Has(*r))
                    font->kerning[{k.left, *r}] = k.units * kKernAmountPerUnit;
            }
        }
    }

    bool Hangul(std::string* error);

    // Table 1 from the glyphs.
    void Metrics()
    {
        // The measurements come from contours. Composed letters exist only in font->glyphs, so
        // their accents do not raise the maxima.
        TMetrics& m = font->metrics;
        m.scaleUnits = kScaleUnits;
        m.emUnits = kGridEm;
        m.baseline = kGridBaseline;
        // The 72 units above the baseline and the 24 below it add up to the em.
        m.ascent = kGridEm - kGridBaseline;
        m.descent = kGridBaseline;
        int32_t top = 0, bottom = kGridMax;
        for (const auto& [code, c] : contours) {
            const TBox b = BoxOf(c);
            if (!b.empty) {
                top = std::max(top, b.top);
                bottom = std::min(bottom, b.bottom);
            }
        }
        // The em's own ascent is the floor, because the writer refuses a maximum below it. A top
        // of 87 is just 63 above the baseline, so 72 stands.
        m.maxAscent = std::max(m.ascent, top - kGridBaseline);
        m.maxDescent = std::max(m.descent, kGridBaseline - bottom);
        // Kept as a grid row counted from y = 0, not as a height above the baseline: an x that
        // reaches Hershey -5 gives 66.
        if (contours.count('x') != 0)
            m.xHeight = BoxOf(contours['x']).top;
        if (contours.count('n') != 0)
            m.nWidth = BoxOf(contours['n']).right + kHersheyScale;
        if (contours.count('H') != 0) {
            const TBox h = BoxOf(contours['H']);
            m.boxTop = h.top;
            m.boxBottom = kGridBaseline;
            m.boxLeft = kHersheyScale;
            m.boxRight = h.right;
        }
        m.strokeFactor = kStrokeFactor;
        // Inserted at the front because Hangul may already have appended its range, and this keeps
        // the list in code order.
        font->classes.insert(font->classes.begin(), TClassRange{'0', '9' + 1, kRenderClassLetter});
    }

    // Glyphs not yet made of elements get their contours inline.
    void Finish()
    {
        for (auto& [code, c] : contours) {
            // The lookup also creates the glyph of a character without strokes, such as the space,
            // which has to exist, though empty, to get into the character map.
            TGlyph& g = glyphs()[code];
            if (g.elements.empty() && g.contours.empty())
                g.contours = c;
        }
        font->faceFlags |= kStyleSansSerif;
    }

    std::map<int32_t, std::vector<TContour>> contours; // every glyph's outline, grid units

private:
    std::map<int32_t, TGlyph>& glyphs() { return font->glyphs; }
    bool Has(int32_t code) const { return contours.count(code) != 0 || font->glyphs.count(code) != 0; }

    // Replaces an outline already held for the code. A failed conversion leaves contours as it was
    // and adds the code point to the message.
    bool Add(int32_t code, const THersheyGlyph& h, std::string* error)
    {
        std::vector<TContour> c;
        if (!ToContours(h.strokes, h.left, &c, error)) {
            char at[32];
            std::snprintf(at, sizeof at, " (U+%04X)", static_cast<unsigned>(code));
            *error += at;
            return false;
        }
        contours[code] = std::move(c);
        return true;
    }

    bool AddAt(const std::vector<THersheyGlyph>& file, char ascii, int32_t code, std::string* error)
    {
        // A character below 0x20 wraps to a huge index, so the size test turns it away together
        // with positions past the end of a short file. Such glyphs are skipped, not reported.
        const size_t i = static_cast<size_t>(ascii - 0x20);
        if (code == 0 || i >= file.size() || contours.count(code) != 0)
            return true;
        return Add(code, file[i], error);
    }

    // The source letter must already be present, since operator[] would otherwise create it empty.
    void Copy(int32_t code, int32_t from) { contours[code] = contours[from]; }

    // The letter without the strokes above the x-height (its dot).
    bool Dotless(int32_t letter, int32_t code, std::string* /*error*/)
    {
        // Without the letter no dotless form is made, and Accented then skips the compositions
        // that need it.
        if (contours.count(letter) == 0)
            return true;
        std::vector<TContour> kept;
        for (const TContour& c : contours[letter]) {
            const TBox b = BoxOf({c});
            if (b.bottom <= GridY(kHersheyXHeight))
                kept.push_back(c);
        }
        contours[code] = kept;
        return true;
    }

    // The dot of i and j is left out of the letter's measurement.
    void MarkDots(int32_t letter)
    {
        if (contours.count(letter) == 0)
            return;
        for (TContour& c : contours[letter]) {
            // Only the flag changes and the dot stays in the outline. The writer places a marker
            // element in glyphs that have a marked contour.
            if (BoxOf({c}).bottom > GridY(kHersheyXHeight))
                c.marked = true;
        }
    }

    // Shapes are only ever appended here, so the index returned stays valid for the elements that
    // hold it.
    int32_t AddShape(const std::vector<TContour>& c)
    {
        font->shapes.push_back(TShape{c});
        return static_cast<int32_t>(font->shapes.size()) - 1;
    }

    // The letter's contours as one shape; the letter's own glyph becomes
    // that shape, plain.
    int32_t BaseShape(int32_t letter)
    {
        // A letter becomes a shape once, however many compositions ask for it.
        const auto known = baseShapes.find(letter);
        if (known != baseShapes.end())
            return known->second;
        const int32_t shape = AddShape(contours[letter]);
        baseShapes[letter] = shape;
        TGlyph g;
        // Zero in both scale fields means that the shape is used at its own size.
        g.elements.push_back(TElement{shape, 0, 0, 0, 0});
        glyphs()[letter] = g;
        return shape;
    }

    // Makes two elements, base first, with offsets worked out from the two boxes. Normally the
    // accent is centred and its bottom set 9 above the letter. With an acute, whose bottom is 75,
    // a lowercase top of 66 gives dy = 66 + 9 - 75 = 0, and a capital's top of 87 gives 21.
    void Compose(int32_t code, int32_t base, int32_t mark, int32_t accent)
    {
        const TBox letter = BoxOf(contours[base]);
        const TBox a = BoxOf(font->shapes[static_cast<size_t>(accent)].contours);
        TGlyph g;
        g.elements.push_back(TElement{BaseShape(base), 0, 0, 0, 0});
        int32_t dx = (letter.left + letter.right) / 2 - (a.left + a.right) / 2;
        int32_t dy = letter.top + kAccentGap - a.bottom;
        if (accentBelow[mark]) {
            dy = 0;
            // This mark hangs from the letter's right edge instead of its centre.
            if (mark == 0x0328)
                dx = letter.right - a.right;
        } else if (accent != accentShapes[mark]) {
            // The stroke stands one Hershey unit clear of the letter, and the next line brings
            // both tops level.
            dx = letter.right + kHersheyScale - a.left; // the apostrophe caron
            dy = letter.top - a.top;
        } else if (mark == 0x0301 && base >= 0x0391 && base <= 0x03A9) {
            // A capital's tonos stands left of the letter, which moves
            // right to make room.
            const int32_t room = a.right - a.left + kHersheyScale;
            // The acute is 4 Hershey units wide, so room is 12 + 3 = 15. The letter moves right by
            // that much and the accent takes over its old left edge.
            g.elements[0].dx = room;
            dx = letter.left - a.left;
            dy = letter.top - a.top;
        }
        g.elements.push_back(TElement{accent, dx, dy, 0, 0});
        glyphs()[code] = g;
    }

    const TSourceOptions& options;
    TFont* font;
    std::map<int32_t, int32_t> accentShapes;
    std::map<int32_t, bool> accentBelow;
    std::map<int32_t, int32_t> baseShapes;
};

// One TrueType contour as grid points starting on-curve; implied on-curve
// points between two control points stay implied.
bool HangulContour(const FT_Outline& o, int32_t first, int32_t last, double scale, TContour* out, std::string* error)
{
    std::vector<TGridPoint> points;
    for (int32_t i = first; i <= last; ++i) {
        const int tag = FT_CURVE_TAG(o.tags[i]);
        // A grid point has a single off-curve flag, used for quadratic control points, so a cubic
        // curve cannot be expressed.
        if (tag == FT_CURVE_TAG_CUBIC) {
            *error = "a cubic outline";
            return false;
        }
        const int32_t x = static_cast<int32_t>(std::lround(o.points[i].x * scale));
        // Font y counts from the baseline, grid y from 24 units below it: in a face of 1000 units
        // per em, 500 becomes 24 + 48 = 72.
        const int32_t y = kGridBaseline + static_cast<int32_t>(std::lround(o.points[i].y * scale));
        points.push_back(TGridPoint{x, y, tag != FT_CURVE_TAG_ON});
    }
    size_t start = 0;
    // The writer refuses a contour that starts off-curve, so the first on-curve point is looked up
    // and rotated to the front.
    while (start < points.size() && points[start].off)
        ++start;
    if (start == points.size()) {
        // Only control points: the implied point between the first two
        // starts the contour.
        const TGridPoint mid{(points[0].x + points[1 % points.size()].x) / 2,
                             (points[0].y + points[1 % points.size()].y) / 2, false};
        // Goes between the two points it was computed from: A, B, C becomes A, mid, B, C, and the
        // rotation makes that mid, B, C, A, the same closed outline.
        points.insert(points.begin() + 1, mid);
        start = 1;
    }
    std::rotate(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(start), points.end());
    for (const TGridPoint& p : points) {
        if (p.x < 0 || p.x > kGridMax || p.y < 0 || p.y > kGridMax) {
            *error = "a Hangul point outside the design grid";
            return false;
        }
    }
    out->points = std::move(points);
    return true;
}

// Adds the outlines that the face has for the requested range and skips absent code points. An
// error ends the loops through ok instead of returning, so that the face and the library are still
// released.
bool TBuilder::Hangul(std::string* error)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, options.hangul.c_str(), 0, &face) != 0) {
        // The library may have started even though the face did not open, and it is then released
        // here.
        if (library != nullptr)
            FT_Done_FreeType(library);
        *error = "cannot open " + options.hangul;
        return false;
    }
    // FT_LOAD_NO_SCALE delivers plain font units, so this factor does all the scaling: 0.096 for
    // 1000 units per em.
    const double scale = static_cast<double>(kGridEm) / face->units_per_EM;
    bool ok = true;
    for (int32_t code = options.hangulFirst; ok && code < options.hangulEnd; ++code) {
        const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
        if (index == 0)
            continue;
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
            face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
            *error = "FreeType cannot load a Hangul glyph";
            ok = false;
            break;
        }
        const FT_Outline& o = face->glyph->outline;
        std::vector<TContour> c;
        int32_t first = 0;
        for (int32_t k = 0; ok && k < o.n_contours; ++k) {
            TContour contour;
            ok = HangulContour(o, first, o.contours[k], scale, &contour, error);
            // FreeType gives the index of a contour's last point, so the next contour starts one
            // after it.
            first = o.contours[k] + 1;
            if (ok && !contour.points.empty())
                c.push_back(std::move(contour));
        }
        contours[code] = std::move(c);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!ok)
        return false;
    // The whole requested range is recorded, including codes for which the face had no glyph.
    font->flagged = TRange{options.hangulFirst, options.hangulEnd};
    font->classes.push_back(TClassRange{options.hangulFirst, options.hangulEnd, kRenderClassHangul});
    font->faceFlags |= kStyleKorean;
    return true;
}

} // namespace

// Appends to glyphs, where position alone tells which character a glyph is. Those read before an
// error stay in the vector.
bool ReadHershey(const std::string& path, std::vector<THersheyGlyph>* glyphs, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 8)
            continue;
        int32_t count = 0;
        // The count fills columns 5 to 7 and the coordinates follow without a separator. Cutting
        // the field out first keeps a coordinate that happens to be a digit out of the number.
        if (std::sscanf(line.substr(5, 3).c_str(), "%d", &count) != 1 || count < 1) {
            *error = path + ": a glyph without its vertex count";
            return false;
        }
        // A glyph's coordinate pairs may run on over following lines.
        std::string data = line.substr(8);
        std::string more;
        // The count includes the leading pair of left and right edges, so 2 * count characters are
        // needed in all.
        while (static_cast<int32_t>(data.size()) < 2 * count && std::getline(in, more))
            data += more;
        if (static_cast<int32_t>(data.size()) < 2 * count) {
            *error = path + ": a glyph cut short";
            return false;
        }
        THersheyGlyph g;
        g.left = data[0] - kJhfCoordinateBase;
        g.right = data[1] - kJhfCoordinateBase;
        g.strokes.emplace_back();
        for (int32_t i = 1; i < count; ++i) {
            const char x = data[static_cast<size_t>(2 * i)], y = data[static_cast<size_t>(2 * i + 1)];
            // This pair lifts the pen and starts a new stroke. It has to be tested before
            // conversion, or it would be read as a point.
            if (x == ' ' && y == 'R') {
                g.strokes.emplace_back();
                continue;
            }
            g.strokes.back().emplace_back(x - kJhfCoordinateBase, y - kJhfCoordinateBase);
        }
        // A glyph that consists of its edge pair alone, and pen lifts in a row, leave empty
        // strokes behind.
        g.strokes.erase(std::remove_if(g.strokes.begin(), g.strokes.end(), [](const auto& s) { return s.empty(); }),
                        g.strokes.end());
        glyphs->push_back(std::move(g));
    }
    return true;
}

bool BuildFont(const TSourceOptions& options, TFont* font, std::string* error)
{
    *font = TFont{};
    font->family = options.family;
    TBuilder builder(options, font);
    if (!builder.Hershey(error))
        return false;
    if (!options.hangul.empty() && !builder.Hangul(error))
        return false;
    builder.Metrics();
    if (options.accented && !builder.Accented(error))
        return false;
    builder.Figures();
    builder.Kerning();
    // Comes last, when it is settled which letters have become shapes.
    builder.Finish();
    return true;
}

} // namespace sff4conv
