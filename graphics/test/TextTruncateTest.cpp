// Truncated and aligned lines through DrawText, on Latin and Hebrew
// (DejaVu Sans), Hangul (Nanum Gothic) and Thai (Garuda): every truncation
// kind, direction and alignment, with the expected cut worked out from
// FreeType's unhinted advances and pixel boxes of the same glyphs.
#include "TextFitSupport.h"

#include <algorithm>
#include <climits>
#include <functional>

using namespace textfit;

namespace {

constexpr char32_t kEllipsis = 0x2026;
constexpr int32_t kOriginX = 20;
constexpr int32_t kOriginY = 40;

// One item of the line as FreeType sees it: a character, or a Thai base
// with the marks above and below it.
struct TModelItem {
    int32_t start = 0; // code units
    int32_t end = 0;
    int32_t advance = 0;
    bool ink = false;
    int32_t left = 0;
    int32_t right = 0;
    bool space = false;
    bool ellipsis = false;
};

bool IsThaiMark(char32_t c)
{
    return c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E);
}

// Pen positions and width of items laid out in a row from 0 by the line
// layout's rules: a first item whose ink starts left of the pen moves right
// by that much, and the width is the larger of the advance and the ink's
// right edge.
struct TModelRow {
    std::vector<int32_t> x;
    int32_t advance = 0;
    int32_t width = 0;
    bool ink = false;
    int32_t inkLeft = 0;
    int32_t inkRight = 0;
};

TModelRow Row(const std::vector<TModelItem>& items)
{
    TModelRow row;
    int32_t pen = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const TModelItem& item = items[i];
        int32_t shift = i == 0 && item.ink && item.left < 0 ? -item.left : 0;
        row.x.push_back(pen + shift);
        if (item.ink) {
            const int32_t l = pen + shift + item.left;
            const int32_t r = pen + shift + item.right;
            row.inkLeft = row.ink ? std::min(row.inkLeft, l) : l;
            row.inkRight = row.ink ? std::max(row.inkRight, r) : r;
            row.ink = true;
        }
        pen += item.advance + shift;
    }
    row.advance = pen;
    row.width = std::max(pen, row.ink ? row.inkRight : 0);
    return row;
}

// The most items from the front that the line layout fits into limit:
// each pen advance and the ink's right edge within it.
size_t Fitting(const std::vector<TModelItem>& items, int32_t limit)
{
    for (size_t k = 1; k <= items.size(); ++k) {
        const std::vector<TModelItem> front(items.begin(), items.begin() + k);
        const TModelRow row = Row(front);
        if (row.advance > limit || (row.ink && row.inkRight > limit))
            return k - 1;
    }
    return items.size();
}

struct TExpected {
    std::vector<TModelItem> row; // in drawing order, the ellipsis included
    int32_t characters = 0;      // code units of the text drawn
    int32_t shift = 0;           // of the row from the origin
};

struct TText {
    const char* name;
    const char* family;
    const char* path;
    std::u32string text;
};

class TextTruncateTest : public TextFitTest {
protected:
    std::vector<TModelItem> ModelItems(FT_Face face, const std::u32string& text)
    {
        std::vector<TModelItem> items;
        int32_t unit = 0;
        for (char32_t c : text) {
            const int32_t units = c >= 0x10000 ? 2 : 1;
            const TOracleGlyph g = OracleGlyph(face, c);
            if (IsThaiMark(c) && !items.empty()) {
                TModelItem& base = items.back();
                base.end += units;
                base.advance += g.advance;
                if (g.ink) {
                    base.left = base.ink ? std::min(base.left, g.left) : g.left;
                    base.right = base.ink ? std::max(base.right, g.right) : g.right;
                    base.ink = true;
                }
            } else {
                items.push_back(TModelItem{unit, unit + units, g.advance, g.ink, g.left, g.right, c == U' ', false});
            }
            unit += units;
        }
        return items;
    }

    // What the truncated line must look like.
    TExpected Expect(FT_Face face, const TText& t, int32_t kind, int32_t direction, int32_t align, int32_t width)
    {
        std::vector<TModelItem> logical = ModelItems(face, t.text);
        const TOracleGlyph e = OracleGlyph(face, kEllipsis);
        const TModelItem ellipsis{0, 0, e.advance, e.ink, e.left, e.right, false, true};
        const bool backwards = direction == 1;
        std::vector<TModelItem> walk = logical;
        if (backwards)
            std::reverse(walk.begin(), walk.end());

        // The ellipsis kinds 4 and 5 show stands at the text's logical start
        // or end whatever is cut.
        std::vector<TModelItem> full = walk;
        if (kind == kEllipsisAtStart || kind == kEllipsisAtEnd) {
            const bool front = (kind == kEllipsisAtStart) != backwards;
            full.insert(front ? full.begin() : full.end(), ellipsis);
        }
        TExpected expected;
        if (Row(full).width <= width) {
            expected.row = full;
        } else if (full.size() != walk.size() && align == 0) {
            // Showing the ellipsis is no truncation: the plain line stops
            // at the width.
            expected.row.assign(full.begin(), full.begin() + Fitting(full, width));
        } else {
            bool cutFront = kind == kTruncateStartEllipsis || kind == kTruncateStart;
            if (direction == 1 || direction == 2)
                cutFront = !cutFront;
            const bool withEllipsis = kind != kTruncateStart;
            const int32_t reserved = withEllipsis ? ellipsis.advance : 0;
            std::vector<TModelItem> kept;
            if (!withEllipsis && !cutFront && align == 0) {
                // Nothing to insert and nothing to place: the plain line
                // stops at the width.
                expected.row.assign(walk.begin(), walk.begin() + Fitting(walk, width));
            } else if (!cutFront) {
                kept.assign(walk.begin(), walk.begin() + Fitting(walk, width - reserved));
            } else {
                // The fewest items from the front whose advance covers the
                // excess and the ellipsis.
                const int32_t needed = Row(walk).width - width + reserved;
                size_t dropped = 0;
                while (dropped < walk.size()) {
                    const std::vector<TModelItem> front(walk.begin(), walk.begin() + dropped);
                    if (!front.empty() && Row(front).advance >= needed)
                        break;
                    ++dropped;
                }
                kept.assign(walk.begin() + dropped, walk.end());
            }
            while (expected.row.empty()) {
                // Spaces next to the cut go with it.
                while (!kept.empty() && (cutFront ? kept.front() : kept.back()).space)
                    kept.erase(cutFront ? kept.begin() : kept.end() - 1);
                std::vector<TModelItem> row = kept;
                if (withEllipsis)
                    row.insert(cutFront ? row.begin() : row.end(), ellipsis);
                if (kept.empty() || Row(row).width <= width) {
                    expected.row = row;
                    break;
                }
                kept.erase(cutFront ? kept.begin() : kept.end() - 1);
            }
        }
        for (const TModelItem& item : expected.row)
            expected.characters += item.end - item.start;
        const TModelRow row = Row(expected.row);
        if (align == 0x80)
            expected.shift = width - row.width;
        else if (align == 0x40)
            expected.shift = (width - (row.ink ? row.inkRight - row.inkLeft : 0)) / 2 - (row.ink ? row.inkLeft : 0);
        return expected;
    }

    // The bytes of the ellipsis's mask as the layout inserts it.
    std::vector<uint8_t> EllipsisMask(TCoreFont* font)
    {
        BitmapPtr target = Target(64, 64);
        TRecordingCanvas canvas(core, target.get());
        TTextLayout layout;
        layout.firstCharacter = 0;
        layout.lastCharacter = 0;
        layout.alignment = kEllipsisAtEnd;
        int32_t status = kStatusSuccess;
        const std::u16string any = u"x";
        LayoutLine(core, &status, &canvas, font, TStringRef(any.c_str()), TPoint{10, 40}, layout, nullptr, 0);
        EXPECT_EQ(status, kStatusSuccess);
        EXPECT_EQ(canvas.drawn.size(), 1u);
        return canvas.drawn.empty() ? std::vector<uint8_t>() : canvas.drawn[0].pixels;
    }
};

// Every kind with every direction and alignment, on texts that fit and on
// texts that must be cut: what is drawn where, whether and where the
// ellipsis stands, and the ink within the width.
TEST_F(TextTruncateTest, KindsDirectionsAndAlignmentsAgainstFreeType)
{
    const TText texts[] = {
        {"Latin", "DejaVu Sans", KAVRO_FONT_DEJAVU_SANS, U"Truncated lines of text"},
        {"Hebrew", "DejaVu Sans", KAVRO_FONT_DEJAVU_SANS, U"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"},
        {"Hangul", "NanumGothic", KAVRO_FONT_NANUM_GOTHIC, U"\uD55C\uAE00 \uBB38\uC7A5\uC744 \uC790\uB985\uB2C8\uB2E4"},
        {"Thai", "Garuda", KAVRO_FONT_GARUDA, U"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A"},
    };
    const int32_t kinds[] = {kTruncateStartEllipsis, kTruncateEndEllipsis, kTruncateStart, kEllipsisAtStart,
                             kEllipsisAtEnd};
    const int32_t aligns[] = {0, 0x40, 0x80};
    for (const TText& t : texts) {
        TTestFont oracle(t.path);
        ASSERT_NE(oracle.Face(), nullptr);
        ASSERT_TRUE(oracle.SetPixelSize(16));
        std::unique_ptr<TCoreFont> font = Font(t.family, 16);
        const std::vector<uint8_t> ellipsisMask = EllipsisMask(font.get());
        const std::u16string text = Utf16(t.text);
        const int32_t natural = Row(ModelItems(oracle.Face(), t.text)).width;
        // Shaped clusters may hold several glyphs; positions are checked
        // where every item is one glyph.
        const bool oneGlyphEach = std::string(t.name) != "Thai";
        for (const int32_t width : {natural + 40, natural / 2, 30}) {
            for (const int32_t kind : kinds) {
                for (int32_t direction = 0; direction <= 3; ++direction) {
                    for (const int32_t align : aligns) {
                        SCOPED_TRACE(std::string(t.name) + " width " + std::to_string(width) + " kind " +
                                     std::to_string(kind) + " direction " + std::to_string(direction) + " align " +
                                     std::to_string(align));
                        const TExpected expected = Expect(oracle.Face(), t, kind, direction, align, width);
                        TTextStyle style;
                        style.kerning = 0;
                        TTextLayout layout;
                        layout.maxWidth = width;
                        layout.direction = direction;
                        layout.alignment = kind | align;
                        layout.style = &style;
                        BitmapPtr target = Target(400, 64);
                        TRecordingCanvas canvas(core, target.get());
                        TTextMetrics metrics;
                        int32_t status = -1;
                        DrawText(core, &status, &canvas, font.get(), TStringRef(text.c_str(), int32_t(text.size())),
                                 TPoint{kOriginX, kOriginY}, &layout, &metrics, 0);
                        ASSERT_EQ(status, kStatusSuccess);
                        EXPECT_EQ(metrics.words[kLineDrawnCharacters], expected.characters);
                        const bool ellipsisFirst = !expected.row.empty() && expected.row.front().ellipsis;
                        const bool ellipsisLast = !expected.row.empty() && expected.row.back().ellipsis;
                        ASSERT_FALSE(canvas.drawn.empty());
                        EXPECT_EQ(canvas.drawn.front().pixels == ellipsisMask, ellipsisFirst);
                        EXPECT_EQ(canvas.drawn.back().pixels == ellipsisMask, ellipsisLast);
                        if (oneGlyphEach) {
                            const TModelRow row = Row(expected.row);
                            ASSERT_EQ(canvas.drawn.size(), row.x.size());
                            for (size_t i = 0; i < row.x.size(); ++i)
                                EXPECT_EQ(canvas.drawn[i].x, kOriginX + expected.shift + row.x[i]) << "item " << i;
                        }
                        // Ink within the width, wherever the alignment put it.
                        EXPECT_GE(metrics.words[kLineInkLeft], kOriginX + std::min(0, expected.shift));
                        if (align != 0 || width < natural) {
                            EXPECT_LE(metrics.words[kLineInkRight], kOriginX + width);
                        }
                    }
                }
            }
        }
    }
}

// The edge cases of truncated lines on DejaVu Sans.
TEST_F(TextTruncateTest, EdgeCases)
{
    std::unique_ptr<TCoreFont> font = Font("DejaVu Sans", 16);
    TTestFont oracle(KAVRO_FONT_DEJAVU_SANS);
    ASSERT_TRUE(oracle.SetPixelSize(16));
    const int32_t ellipsisAdvance = OracleGlyph(oracle.Face(), kEllipsis).advance;
    auto draw = [&](const std::u16string& text, const TTextLayout& layout, TRecordingCanvas* canvas,
                    TTextMetrics* metrics) {
        int32_t status = -1;
        const int32_t advance =
            DrawText(core, &status, canvas, font.get(), TStringRef(text.c_str(), int32_t(text.size())),
                     TPoint{kOriginX, kOriginY}, &layout, metrics, 0);
        EXPECT_EQ(status, kStatusSuccess);
        return advance;
    };
    auto advanceOf = [&](const std::u16string& text) {
        TTextLayout plain;
        TTextMetrics metrics;
        draw(text, plain, nullptr, &metrics);
        return metrics.words[kLineAdvanceX];
    };

    struct TCase {
        const char* name;
        std::function<void()> check;
    };
    const TCase cases[] = {
        {"a text that fits is drawn unchanged, without an ellipsis, even with kind 2",
         [&] {
             const std::u16string text = u"fits";
             TTextLayout layout;
             layout.maxWidth = 200;
             layout.alignment = kTruncateEndEllipsis;
             BitmapPtr a = Target(300, 64);
             TRecordingCanvas cut(core, a.get());
             TTextMetrics metrics;
             draw(text, layout, &cut, &metrics);
             EXPECT_EQ(metrics.words[kLineDrawnCharacters], 4);
             EXPECT_EQ(cut.drawn.size(), 4u);
             EXPECT_EQ(metrics.words[kLineAdvanceX], advanceOf(text));
         }},
        {"kind 2 on a text twice the width keeps what fits in the width less the ellipsis, spaces dropped",
         [&] {
             const std::u16string text = u"ab cd ef gh ij kl";
             const int32_t width = advanceOf(text) / 2;
             TTextLayout layout;
             layout.maxWidth = width;
             layout.alignment = kTruncateEndEllipsis;
             TTextMetrics metrics;
             draw(text, layout, nullptr, &metrics);
             const int32_t kept = metrics.words[kLineDrawnCharacters];
             ASSERT_GT(kept, 0);
             EXPECT_NE(text[kept - 1], u' ');
             // One more character would not have fit beside the ellipsis.
             const std::u16string more = text.substr(0, kept + 1);
             EXPECT_TRUE(text[kept] == u' ' || advanceOf(more) > width - ellipsisAdvance);
             EXPECT_LE(advanceOf(text.substr(0, kept)), width - ellipsisAdvance);
             EXPECT_EQ(metrics.words[kLineAdvanceX], advanceOf(text.substr(0, kept)) + ellipsisAdvance);
         }},
        {"kind 3 cuts at the start without inserting anything",
         [&] {
             const std::u16string text = u"abcdefghijklmnop";
             TTextLayout layout;
             layout.maxWidth = advanceOf(text) / 2;
             layout.alignment = kTruncateStart;
             BitmapPtr a = Target(300, 64);
             TRecordingCanvas canvas(core, a.get());
             TTextMetrics metrics;
             draw(text, layout, &canvas, &metrics);
             const int32_t kept = metrics.words[kLineDrawnCharacters];
             EXPECT_EQ(int32_t(canvas.drawn.size()), kept);
             EXPECT_EQ(metrics.words[kLineAdvanceX], advanceOf(text.substr(text.size() - kept)));
             EXPECT_LE(metrics.words[kLineAdvanceX], layout.maxWidth);
         }},
        {"alignment 0x80 draws a text of width 40 in a width of 100 from x + 60",
         [&] {
             // Two letters spaced out to exactly 40 pixels.
             const std::u16string text = u"ab";
             TTextLayout layout;
             layout.letterSpacing = (40 - advanceOf(text)) * kFixedOne / 2;
             layout.maxWidth = 100;
             layout.alignment = 0x80;
             BitmapPtr a = Target(300, 64);
             TRecordingCanvas canvas(core, a.get());
             TTextMetrics metrics;
             draw(text, layout, &canvas, &metrics);
             ASSERT_EQ(metrics.words[kLineAdvanceX], 40);
             ASSERT_FALSE(canvas.drawn.empty());
             EXPECT_EQ(canvas.drawn.front().x, kOriginX + 60);
         }},
        {"an unlimited width draws as DrawText would without the truncation",
         [&] {
             const std::u16string text = u"unlimited";
             TTextLayout layout;
             layout.alignment = kTruncateStartEllipsis | 0x80;
             TTextMetrics metrics;
             EXPECT_EQ(draw(text, layout, nullptr, &metrics), advanceOf(text));
             EXPECT_EQ(metrics.words[kLineDrawnCharacters], 9);
         }},
        {"the maximum characters cut the range at its end, or at its start right to left",
         [&] {
             const std::u16string text = u"abcdefgh";
             TTextLayout layout;
             layout.maxWidth = 500;
             layout.maxCharacters = 3;
             layout.alignment = 0x80;
             BitmapPtr a = Target(600, 64);
             TRecordingCanvas ltr(core, a.get());
             TTextMetrics metrics;
             draw(text, layout, &ltr, &metrics);
             EXPECT_EQ(metrics.words[kLineDrawnCharacters], 3);
             EXPECT_EQ(metrics.words[kLineAdvanceX], advanceOf(u"abc"));
             layout.direction = 1;
             draw(text, layout, nullptr, &metrics);
             EXPECT_EQ(metrics.words[kLineDrawnCharacters], 3);
             EXPECT_EQ(metrics.words[kLineAdvanceX], advanceOf(u"fgh"));
         }},
        {"leading spaces at a start cut are skipped and put back when nothing is cut",
         [&] {
             const std::u16string text = u"   abc";
             TTextLayout layout;
             layout.maxWidth = 200;
             layout.alignment = kTruncateStartEllipsis | 0x80;
             BitmapPtr a = Target(300, 64);
             TRecordingCanvas canvas(core, a.get());
             TTextMetrics metrics;
             draw(text, layout, &canvas, &metrics);
             EXPECT_EQ(metrics.words[kLineDrawnCharacters], 6);
             EXPECT_EQ(metrics.words[kLineAdvanceX], advanceOf(text));
             EXPECT_EQ(metrics.words[kLineEndX], kOriginX + 200);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

// A font without the ellipsis character: the ellipsis is measured as the
// layout draws it (here the empty box), so the line still fits its width.
TEST_F(TextTruncateTest, EllipsisMissingFromEveryFontIsMeasuredAsDrawn)
{
    std::unique_ptr<TCoreFont> font = Font("DejaVu Sans", 16);
    // U+0378 is unassigned: no font has it, the layout draws its box.
    core->SetEllipsisCharacter(0x0378);
    const std::u16string text = u"abcdefghijklmnopqrstuvwxyz";
    for (const int32_t width : {40, 60, 90}) {
        SCOPED_TRACE(width);
        TTextLayout layout;
        layout.maxWidth = width;
        layout.alignment = kTruncateEndEllipsis;
        BitmapPtr target = Target(300, 64);
        TRecordingCanvas canvas(core, target.get());
        TTextMetrics metrics;
        int32_t status = -1;
        DrawText(core, &status, &canvas, font.get(), TStringRef(text.c_str()), TPoint{kOriginX, kOriginY}, &layout,
                 &metrics, 0);
        ASSERT_EQ(status, kStatusSuccess);
        // The box of half the size stands after the kept characters.
        const int32_t kept = metrics.words[kLineDrawnCharacters];
        EXPECT_GT(kept, 0);
        EXPECT_EQ(canvas.drawn.size(), size_t(kept));
        TTextLayout plain;
        TTextMetrics keptMetrics;
        LayoutLine(core, &status, nullptr, font.get(), TStringRef(text.c_str(), kept), TPoint{}, plain, &keptMetrics,
                   0);
        EXPECT_EQ(metrics.words[kLineAdvanceX], keptMetrics.words[kLineAdvanceX] + 8);
        EXPECT_LE(metrics.words[kLineAdvanceX], width);
        EXPECT_LE(metrics.words[kLineInkRight], kOriginX + width);
    }
}

} // namespace
