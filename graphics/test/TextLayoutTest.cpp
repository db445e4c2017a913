// Text layout on one line with Debian's fonts: the layout's rules on DejaVu
// Sans in one table, Latin lines against FreeType's advances and kerning,
// supplementary-plane characters as one glyph each, and a Thai line
// against HarfBuzz's own shaping of the same FreeType face.
#include "graphics/TextLayout.h"

#include "CoreTestSupport.h"

#include "graphics/Outline.h"
#include "graphics/RasterCanvas.h"
#include "graphics/SfntFont.h"
#include "graphics/Shaper.h"

#include <gtest/gtest.h>
#include <hb-ft.h>
#include <hb.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using coretest::AddPath;
using coretest::SetFamily;

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a BitmapPtr whose creation gave
// null never reaches BitmapDestroy.
struct TBitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, TBitmapDeleter>;

// A raster canvas that records what the layout draws: every DrawObject's
// position with the pixels of the mask it led to, and every Fill.
class TRecordingCanvas final : public TRasterCanvas {
public:
    // One drawn object. The position stays unrounded, so a test can look at its fraction of a
    // pixel; pixels stays empty when the object led to no mask.
    struct TDrawn {
        double x;
        double y;
        std::vector<uint8_t> pixels;
    };
    TRecordingCanvas(TCanvasEngine* canvasEngine, TBitmap* targetBitmap)
        : TRasterCanvas(canvasEngine, targetBitmap, static_cast<TCanvas*>(nullptr))
    {
    }
    // The entry is pushed before the base class draws, because DrawMask, reached from inside that
    // call, appends its bytes to drawn.back(). Pushed afterwards, the bytes would land on the
    // glyph before.
    int32_t DrawObject(TDrawable* drawable, double x, double y) override
    {
        drawn.push_back(TDrawn{x, y, {}});
        return TRasterCanvas::DrawObject(drawable, x, y);
    }
    // Copies the mask row by row into the newest entry, with whole strides, so any padding at a
    // row's end is part of the bytes. A mask that comes before the first DrawObject, or a null
    // one, is not recorded but still goes on to the base class. Two masks for one object would
    // follow each other in one entry.
    int32_t DrawMask(const TBitmap* mask, TPoint point) override
    {
        if (!drawn.empty() && mask != nullptr) {
            for (int32_t row = 0; row < mask->height; ++row) {
                const uint8_t* p = mask->pixels + static_cast<int64_t>(row) * mask->stride;
                drawn.back().pixels.insert(drawn.back().pixels.end(), p, p + mask->stride);
            }
        }
        return TRasterCanvas::DrawMask(mask, point);
    }
    int32_t Fill(const TRect& rect) override
    {
        // Kept as the layout asked for it, before the base class does anything with the rectangle.
        fills.push_back(rect);
        return TRasterCanvas::Fill(rect);
    }

    // Both lists are in drawing order, so drawn[0] is the first glyph the layout put down. Nothing
    // clears them, so a test that counts entries needs a canvas of its own.
    std::vector<TDrawn> drawn;
    std::vector<TRect> fills;
};

// Splits a character from 0x10000 up into a surrogate pair. For U+10304 the rest is 0x304: its
// upper bits are 0 and give 0xD800, its lower ten give 0xDC00 + 0x304 = 0xDF04. Smaller values are
// copied as one unit, without a check for lone surrogates.
std::u16string Utf16(const std::u32string& text)
{
    std::u16string out;
    for (char32_t c : text) {
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// Gives each test its own engine core with two fonts registered and one font object, DejaVu Sans
// at 16 pixels. Tests lay lines out through Measure, or through Picture when the resulting bytes
// matter, and compare the results with other lines or with another library's numbers.
class TextLayoutTest : public ::testing::Test {
protected:
    // The order matters: the font files must be registered before the family is looked up, and the
    // font object is built on the core. A failed ASSERT here keeps the test body from running,
    // while TearDown still runs and copes with a null core.
    void SetUp() override
    {
        int32_t status = kStatusSuccess;
        core = TFontEngineCore::CreateEngineCore(&status, 0);
        ASSERT_NE(core, nullptr) << status;
        ASSERT_EQ(AddPath(core, KAVRO_FONT_DEJAVU_SANS), kStatusSuccess);
        ASSERT_EQ(AddPath(core, KAVRO_FONT_GARUDA), kStatusSuccess);
        font = std::make_unique<TCoreFont>(core);
        SetFamily(font.get(), "DejaVu Sans");
        font->SetSize(16);
        ASSERT_NE(font->Resolve(), nullptr);
    }
    void TearDown() override
    {
        // The font was built on the core, so it has to go first. Left to the fixture's own
        // destructor, it would be destroyed after the core it points to.
        font.reset();
        delete core;
    }

    // What one layout call gives back: its whole-number return value, its status, and the metrics,
    // whose own advance is a double and is compared to fractions of a pixel.
    struct TLine {
        int32_t advance;
        int32_t status;
        TTextMetrics metrics;
    };

    // Lays the text out with its origin at (10, 40), which is where the 10 and 40 in the expected
    // values come from. Without a canvas the line is only measured. The length is passed
    // explicitly, and the status is returned unchecked so that callers can test for failures too.
    TLine Measure(const std::u16string& text, const TTextLayout& layout, TCanvas* canvas = nullptr,
                  uint32_t decoration = 0)
    {
        TLine line{};
        line.advance =
            LayoutLine(core, &line.status, canvas, font.get(), TStringRef(text.c_str(), int32_t(text.size())),
                       TPoint{10, 40}, layout, &line.metrics, decoration);
        return line;
    }

    // The bytes of a fresh 200 x 64 canvas after the line is drawn on it.
    std::vector<uint8_t> Picture(const std::u16string& text, const TTextLayout& layout, TLine* line = nullptr)
    {
        int32_t status = kStatusSuccess;
        BitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, 200, 64, 0, nullptr));
        EXPECT_NE(target, nullptr);
        TRasterCanvas canvas(core, target.get(), static_cast<TCanvas*>(nullptr));
        canvas.SetColour(0x00000000);
        TLine drawn = Measure(text, layout, &canvas);
        if (line != nullptr)
            *line = drawn;
        // The bytes are copied out because the bitmap is freed on return. Two pictures are equal
        // only if every byte of the 64 rows is.
        return std::vector<uint8_t>(target->pixels, target->pixels + target->stride * target->height);
    }

    TFontEngineCore* core = nullptr;
    std::unique_ptr<TCoreFont> font;
};

// The layout rules on DejaVu Sans at 16 px, each case checked against
// another line laid out by the same rules or against the font's metrics.
TEST_F(TextLayoutTest, EdgeCasesOnDejaVuSans)
{
    TFontMetrics fontMetrics;
    font->GetMetrics(&fontMetrics);
    // With a space advance of 0 the word spacing factor case would compare 0 with 0 and prove
    // nothing.
    ASSERT_GT(fontMetrics.spaceAdvance, 0);
    const TTextLayout plain;
    // The layout keeps only the style's address, so the style must outlive every use of the
    // layout. Callers pass a named local, never a temporary.
    auto withStyle = [](const TTextStyle& style) {
        TTextLayout layout;
        layout.style = &style;
        return layout;
    };

    // The cases run one after another on the same font and core, so one that changes the font size
    // or a core setting puts it back before it ends. A failed ASSERT inside a lambda leaves that
    // lambda only; the following cases still run.
    struct TCase {
        const char* name;
        std::function<void()> check;
    };
    const TCase cases[] = {
        {"a soft hyphen inside a word shows nothing and does not advance",
         [&] {
             const TLine with = Measure(u"ab\u00ADc", plain);
             const TLine without = Measure(u"abc", plain);
             EXPECT_EQ(with.status, kStatusSuccess);
             EXPECT_EQ(with.metrics.advance, without.metrics.advance);
             EXPECT_EQ(Picture(u"ab\u00ADc", plain), Picture(u"abc", plain));
         }},
        {"glyphs missing from every font advance by half the size each, as boxes",
         [&] {
             TRecordingCanvas* none = nullptr;
             (void)none;
             int32_t status = kStatusSuccess;
             BitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, 200, 64, 0, nullptr));
             TRecordingCanvas canvas(core, target.get());
             // U+0378 and U+0379 are unassigned code points. At size 16 each takes 16 / 2 = 8
             // pixels, 24 for the three.
             const TLine line = Measure(u"\u0378\u0379\u0378", plain, &canvas);
             EXPECT_EQ(line.status, kStatusSuccess);
             EXPECT_DOUBLE_EQ(line.metrics.advance, 3 * 8.0);
             // The second box is the one examined, since its place also depends on the first one's
             // advance: left 10 + 8 = 18, right 18 + 7 = 25, top 40 - 8 = 32.
             ASSERT_EQ(canvas.fills.size(), 3u);
             // Box from x = 0 to ceil(8) - 1 and from y = -8 to the baseline.
             EXPECT_EQ(canvas.fills[1].left, 10 + 8);
             EXPECT_EQ(canvas.fills[1].right, 10 + 8 + 7);
             EXPECT_EQ(canvas.fills[1].top, 40 - 8);
             EXPECT_EQ(canvas.fills[1].bottom, 40);
             font->SetSize(1);
             // Half of size 1 would be 0.5, yet two characters are expected to take 2.0: a missing
             // glyph advances by a whole pixel even at this size.
             EXPECT_DOUBLE_EQ(Measure(u"\u0378\u0378", plain).metrics.advance, 2.0);
             font->SetSize(16);
         }},
        {"a lone surrogate is one missing character, a pair one character",
         [&] {
             TTextLayout off;
             off.flags[kTextFlagShaping] = 0;
             // The literal is in two parts because a hex escape takes every hex digit that
             // follows. Written as one, the b would become part of the number after \x.
             const std::u16string lone = u"a\xD800"
                                         u"b";
             const TLine line = Measure(lone, off);
             const TLine a = Measure(u"ab", off);
             EXPECT_DOUBLE_EQ(line.metrics.advance, a.metrics.advance + 8.0);
             // The count is in UTF-16 units: a, the lone surrogate and b make 3.
             EXPECT_EQ(line.metrics.words[kLineConsumedCharacters], 3);
         }},
        {"password mode without a mask character shows one '*' per character",
         [&] {
             TTextLayout password;
             password.flags[kTextFlagPassword] = 1;
             // 0x110000 is one past the last Unicode code point, 0x10FFFF, so it cannot name a
             // real mask character. The setter returns the former value, which is put back at the
             // end of the case.
             const int32_t previous = core->SetPasswordCharacter(0x110000);
             EXPECT_EQ(Picture(u"abc", password), Picture(u"***", plain));
             EXPECT_EQ(Measure(u"abc", password).metrics.advance, Measure(u"***", plain).metrics.advance);
             core->SetPasswordCharacter(previous);
         }},
        {"baseline kind 3 moves the text down by half the ascent",
         [&] {
             TTextStyle style;
             style.baseline = kBaselineHalfAscent;
             const TLine moved = Measure(u"H", withStyle(style));
             const TLine at = Measure(u"H", plain);
             // Only the difference of the two ink tops is compared, so the shape of the H does not
             // matter. The half is an integer division: an odd ascent of 15 would give 7.
             EXPECT_EQ(moved.metrics.words[kLineInkTop] - at.metrics.words[kLineInkTop], fontMetrics.ascent / 2);
             EXPECT_EQ(moved.metrics.words[kLineInkLeft], at.metrics.words[kLineInkLeft]);
         }},
        {"word spacing kind 1 of 10 pixels: every space advances by 10",
         [&] {
             TTextStyle style;
             style.wordSpacingKind = kWordSpacingAdded;
             // The spacing is 16.16 fixed point, so 10 << 16 is 10 pixels. Here it is the whole
             // advance of a space, not an addition to the space's own width: two spaces give 20.
             style.wordSpacing = 10 << 16;
             EXPECT_DOUBLE_EQ(Measure(u"  ", withStyle(style)).metrics.advance, 20.0);
             const TLine spaced = Measure(u"a b", withStyle(style));
             const TLine a = Measure(u"a", plain);
             const TLine b = Measure(u"b", plain);
             EXPECT_NEAR(spaced.metrics.advance, a.metrics.advance + b.metrics.advance + 10, 1e-9);
         }},
        {"word spacing kind 3 of 2.0: every space advances by twice the space advance",
         [&] {
             TTextStyle style;
             style.wordSpacingKind = kWordSpacingFactor;
             // As a factor, 2 << 16 means 2.0. Two spaces at twice the space advance make four
             // space advances.
             style.wordSpacing = 2 << 16;
             EXPECT_DOUBLE_EQ(Measure(u"  ", withStyle(style)).metrics.advance, 4.0 * fontMetrics.spaceAdvance);
         }},
        {"a tab at 30 pixels goes to 48, one at 48 to 72",
         [&] {
             TTextStyle style;
             style.wordSpacingKind = kWordSpacingAdded;
             style.wordSpacing = 30 << 16;
             // The styled space only serves to put the pen where the tab starts. Stops lie at
             // multiples of 24 from the line's origin, not from the canvas edge: from 30 the next
             // is 48, and a pen already on 48 goes on to 72.
             EXPECT_EQ(Measure(u" \t", withStyle(style)).advance, 48);
             style.wordSpacing = 48 << 16;
             EXPECT_EQ(Measure(u" \t", withStyle(style)).advance, 72);
             // Before the line's origin the next stop is still the next one.
             style.wordSpacing = -30 << 16;
             // Tells rounding down from rounding towards zero. From -30 the next stop is -24;
             // dividing with truncation gives -30 / 24 = -1, and the stop after that would be 0.
             EXPECT_EQ(Measure(u" \t", withStyle(style)).advance, -24);
         }},
        {"case transform 3 draws abc as the glyphs of ABC",
         [&] {
             TTextStyle style;
             style.caseTransform = kTextCaseUpper;
             TLine upper{};
             TLine capitals{};
             EXPECT_EQ(Picture(u"abc", withStyle(style), &upper), Picture(u"ABC", plain, &capitals));
             EXPECT_EQ(upper.metrics.advance, capitals.metrics.advance);
             // This check and the next keep the equality above from passing for nothing: the
             // capitals do leave pixels, and they look different from the small letters.
             EXPECT_NE(Picture(u"ABC", plain), Picture(u"", plain));
             EXPECT_NE(Picture(u"abc", plain), Picture(u"ABC", plain));
             EXPECT_EQ(upper.metrics.words[kLineConsumedCharacters], 3);
         }},
        {"right to left, a(b) is drawn with its brackets swapped; left to right they stay",
         [&] {
             TTextLayout rtl;
             rtl.direction = 1;
             // Read from its end, a(b) is ), b, (, a. With each bracket mirrored that becomes
             // (b)a, which is the text drawn left to right for comparison.
             EXPECT_EQ(Picture(u"a(b)", rtl), Picture(u"(b)a", plain));
             EXPECT_NE(Picture(u"a(b)", plain), Picture(u"(b)a", plain));
         }},
        {"a Hebrew word marks the line right to left and is drawn from its last letter",
         [&] {
             TTextLayout rtl;
             rtl.direction = 1;
             int32_t status = kStatusSuccess;
             BitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, 200, 64, 0, nullptr));
             TRecordingCanvas canvas(core, target.get());
             const TLine line = Measure(u"\u05E9\u05DC\u05D5\u05DD", rtl, &canvas);
             EXPECT_EQ(line.metrics.words[kLineFlags], kLineFlagRightToLeft);
             // The flag comes from the characters, not from the requested direction alone: Latin
             // letters under the same layout leave it at 0.
             EXPECT_EQ(Measure(u"abc", rtl).metrics.words[kLineFlags], 0);
             ASSERT_EQ(canvas.drawn.size(), 4u);
             // U+05DD ends the word and so must be the first glyph drawn. The two zeros ask for
             // its image at a whole pixel position, which is where the pen starts.
             TGlyphEntry* last = core->GetGlyph(font.get(), &status, 0x05DD, kGlyphModeFallback, 0, 0, false);
             ASSERT_NE(last, nullptr);
             EXPECT_EQ(canvas.drawn[0].pixels, coretest::Pixels(last));
         }},
        {"a range inside the text shows its own characters only",
         [&] {
             TTextLayout range;
             // The range is half open: from 1 up to but not including 3 takes b and c, hence 2
             // characters drawn.
             range.firstCharacter = 1;
             range.lastCharacter = 3;
             const TLine line = Measure(u"abcdef", range);
             EXPECT_EQ(line.metrics.words[kLineDrawnCharacters], 2);
             EXPECT_EQ(line.metrics.advance, Measure(u"bc", plain).metrics.advance);
             EXPECT_EQ(Picture(u"abcdef", range), Picture(u"bc", plain));
         }},
        {"a replacement character stands in for glyphs missing from every font",
         [&] {
             const int32_t previous = core->SetReplacementCharacter('?');
             TLine replaced{};
             EXPECT_EQ(Picture(u"a\u0378", plain, &replaced), Picture(u"a?", plain));
             EXPECT_EQ(replaced.metrics.advance, Measure(u"a?", plain).metrics.advance);
             core->SetReplacementCharacter(previous);
         }},
        {"letter spacing adds to every item's advance",
         [&] {
             TTextLayout spaced;
             spaced.letterSpacing = 0x28000; // 2.5 pixels
             // 0x28000 / 65536 is 2.5, and three letters give 7.5. The spacing is therefore added
             // after the last letter as well, not just between letters.
             EXPECT_DOUBLE_EQ(Measure(u"abc", spaced).metrics.advance, Measure(u"abc", plain).metrics.advance + 7.5);
         }},
        {"the first item's overhang moves it right unless the style keeps it",
         [&] {
             // At 48 pixels the hook of U+0192 reaches left of the origin by enough to show in the
             // whole-pixel ink box. The ASSERT below confirms this for the font in use.
             font->SetSize(48);
             TTextStyle keep;
             keep.keepOverhang = 1;
             const std::u16string hook = u"\u0192";
             const TLine kept = Measure(hook, withStyle(keep));
             const TLine moved = Measure(hook, plain);
             // The size is restored before the ASSERT, which would otherwise leave the case early
             // and hand size 48 to the cases after it.
             font->SetSize(16);
             ASSERT_LT(kept.metrics.words[kLineInkLeft], 10);
             EXPECT_GE(moved.metrics.words[kLineInkLeft], 10);
             // The shift that brings the ink back to x = 10 also lengthens the advance by the same
             // amount, give or take a pixel of rounding.
             EXPECT_NEAR(moved.metrics.advance - kept.metrics.advance, 10 - kept.metrics.words[kLineInkLeft], 1);
         }},
        {"a width shorter than the first glyph: status 0, nothing drawn, advance 0, 0 characters",
         [&] {
             TTextLayout narrow;
             narrow.maxWidth = 2;
             TLine line{};
             const std::vector<uint8_t> empty = Picture(u"", plain);
             EXPECT_EQ(Picture(u"Wide", narrow, &line), empty);
             EXPECT_EQ(line.status, kStatusSuccess);
             EXPECT_EQ(line.advance, 0);
             EXPECT_EQ(line.metrics.words[kLineDrawnCharacters], 0);
             // The two counts part here: nothing was drawn, but the character that did not fit is
             // still counted as consumed.
             EXPECT_EQ(line.metrics.words[kLineConsumedCharacters], 1);
         }},
        {"a line that ends with its text: pen end equals drawn end, both counts equal",
         [&] {
             const TLine line = Measure(u"Text", plain);
             EXPECT_EQ(line.metrics.words[kLineAdvanceX], line.metrics.words[kLinePenX]);
             EXPECT_EQ(line.metrics.words[kLineDrawnCharacters], line.metrics.words[kLineConsumedCharacters]);
             EXPECT_EQ(line.metrics.words[kLineDrawnCharacters], 4);
             // The end is a position on the canvas and includes the origin's 10, while the advance
             // is a distance from the origin.
             EXPECT_EQ(line.metrics.words[kLineEndX], 10 + line.advance);
         }},
        {"DrawText hands truncated and in-box layouts to their strategies",
         [&] {
             TTextLayout truncated;
             truncated.alignment = kTruncateEndEllipsis;
             int32_t status = kStatusSuccess;
             const std::u16string text = u"abc";
             const int32_t advance = Measure(text, plain).advance;
             // Without a canvas DrawText only measures. Truncation is chosen through the alignment
             // field, the box through the style; either way the short text has to come back with
             // the advance of the plain line.
             EXPECT_EQ(DrawText(core, &status, nullptr, font.get(), TStringRef(text.c_str()), TPoint{}, &truncated,
                                nullptr, 0),
                       advance);
             EXPECT_EQ(status, kStatusSuccess);
             TTextStyle box;
             box.fitToBox = 1;
             const TTextLayout boxed = withStyle(box);
             EXPECT_EQ(
                 DrawText(core, &status, nullptr, font.get(), TStringRef(text.c_str()), TPoint{}, &boxed, nullptr, 0),
                 advance);
             EXPECT_EQ(status, kStatusSuccess);
         }},
        {"the layout holds the glyph-cache lock only while it runs",
         [&] {
             // A count of 0 before the call also shows that the cases run so far have given back
             // every lock they took.
             EXPECT_EQ(core->LockCount(), 0);
             Measure(u"lock", plain);
             EXPECT_EQ(core->LockCount(), 0);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

// Latin lines at 8 to 64 pixels advance by FreeType's advances under the
// face's own load flags plus FT_Get_Kerning.
TEST_F(TextLayoutTest, LatinAdvancesMatchFreeType)
{
    const std::u16string text = u"AVAST Wavy Tolkien, To: fjord LT Yo. quick brown fox";
    // Sums the size of the kerning over all font sizes. The check after the loop needs it above 0,
    // or the text would hold no kerned pair and the comparison would say nothing about kerning.
    FT_Pos kerned = 0;
    for (int32_t size = 8; size <= 64; ++size) {
        SCOPED_TRACE(size);
        font->SetSize(size);
        const TLine line = Measure(text, TTextLayout());
        ASSERT_EQ(line.status, kStatusSuccess);
        // Fetched anew for each size, after SetSize and the layout, so that the FreeType advances
        // below are read for the size just measured.
        auto* face = dynamic_cast<TSfntFontFace*>(font->Resolve());
        ASSERT_NE(face, nullptr);
        FT_Face ft = face->FreeTypeFace();
        FT_Pos expected = 0;
        FT_UInt previous = 0;
        for (char16_t c : text) {
            const FT_UInt glyph = FT_Get_Char_Index(ft, c);
            // No kerning is asked for at the first character or next to glyph 0, FreeType's index
            // for a missing character.
            if (previous != 0 && glyph != 0) {
                FT_Vector kerning{};
                ASSERT_EQ(FT_Get_Kerning(ft, previous, glyph, FT_KERNING_DEFAULT, &kerning), 0);
                expected += kerning.x;
                kerned += std::abs(kerning.x);
            }
            ASSERT_EQ(FT_Load_Glyph(ft, glyph, face->LoadFlags()), 0);
            expected += ft->glyph->advance.x;
            previous = glyph;
        }
        // FreeType counts in 64ths of a pixel, so the advance is multiplied by 64 and the
        // tolerance of 1.0 is a 64th of a pixel over the whole line.
        EXPECT_NEAR(line.metrics.advance * 64, double(expected), 1.0);
        // Kerning off: the advances alone.
        TTextStyle unkerned;
        unkerned.kerning = 0;
        TTextLayout layout;
        layout.style = &unkerned;
        FT_Pos sum = 0;
        for (char16_t c : text) {
            ASSERT_EQ(FT_Load_Glyph(ft, FT_Get_Char_Index(ft, c), face->LoadFlags()), 0);
            sum += ft->glyph->advance.x;
        }
        EXPECT_NEAR(Measure(text, layout).metrics.advance * 64, double(sum), 1.0);
    }
    EXPECT_GT(kerned, 0);
}

// Hangul and Han lines at 8 to 64 pixels advance by FreeType's advances
// under the face's load flags plus FT_Get_Kerning, as Latin ones do.
TEST_F(TextLayoutTest, HangulAndHanAdvancesMatchFreeType)
{
    // The fixture registers neither of these fonts, so the test adds them itself before it asks
    // for their families.
    ASSERT_EQ(AddPath(core, KAVRO_FONT_NANUM_GOTHIC), kStatusSuccess);
    ASSERT_EQ(AddPath(core, KAVRO_FONT_WQY_MICROHEI), kStatusSuccess);
    struct TCase {
        const char* family;
        std::u16string text;
    };
    const TCase cases[] = {
        {"NanumGothic", u"\uD55C\uAD6D\uC5B4 \uBB38\uC7A5\uC744 \uC774\uB807\uAC8C \uC4F4\uB2E4"},
        {"WenQuanYi Micro Hei", u"\u4E2D\u6587\u7684\u4E00\u884C\u5B57\uFF0C\u9AD8\u77EE\u4E0D\u540C"},
        {"WenQuanYi Micro Hei Mono", u"\u4E2D\u6587\u7684\u4E00\u884C\u5B57\uFF0C\u9AD8\u77EE\u4E0D\u540C"},
    };
    for (const TCase& c : cases) {
        SetFamily(font.get(), c.family);
        for (int32_t size = 8; size <= 64; ++size) {
            SCOPED_TRACE(testing::Message() << c.family << " " << size);
            font->SetSize(size);
            const TLine line = Measure(c.text, TTextLayout());
            ASSERT_EQ(line.status, kStatusSuccess);
            auto* face = dynamic_cast<TSfntFontFace*>(font->Resolve());
            ASSERT_NE(face, nullptr);
            // Makes sure the lookup gave the family asked for. With a substitute face the sums
            // could agree without testing the intended font.
            ASSERT_EQ(coretest::FamilyOf(face), c.family);
            FT_Face ft = face->FreeTypeFace();
            FT_Pos expected = 0;
            FT_UInt previous = 0;
            for (char16_t ch : c.text) {
                const FT_UInt glyph = FT_Get_Char_Index(ft, ch);
                // Every character must be in this very face. One taken from a fallback font would
                // have an advance that this face cannot give.
                ASSERT_NE(glyph, 0u);
                if (previous != 0 && FT_HAS_KERNING(ft)) {
                    FT_Vector kerning{};
                    ASSERT_EQ(FT_Get_Kerning(ft, previous, glyph, FT_KERNING_DEFAULT, &kerning), 0);
                    expected += kerning.x;
                }
                ASSERT_EQ(FT_Load_Glyph(ft, glyph, face->LoadFlags()), 0);
                expected += ft->glyph->advance.x;
                previous = glyph;
            }
            EXPECT_NEAR(line.metrics.advance * 64, double(expected), 1.0);
        }
    }
}

// Old Italic letters (supplementary plane) are one glyph each, with
// shaping on and off, in both directions.
TEST_F(TextLayoutTest, SupplementaryCharactersAreOneGlyphEach)
{
    const std::u16string text = Utf16(U"\U00010300\U00010301\U00010302\U00010303\U00010304");
    // Five letters as surrogate pairs are ten units. The same ten are expected as the consumed
    // count below, while only five glyphs are drawn.
    ASSERT_EQ(text.size(), 10u);
    for (int32_t shaping = 0; shaping <= 1; ++shaping) {
        for (int32_t direction : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "shaping " << shaping << " direction " << direction);
            int32_t status = kStatusSuccess;
            BitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, 200, 64, 0, nullptr));
            TRecordingCanvas canvas(core, target.get());
            TTextLayout layout;
            layout.flags[kTextFlagShaping] = static_cast<uint8_t>(shaping);
            layout.direction = direction;
            const TLine line = Measure(text, layout, &canvas);
            EXPECT_EQ(line.status, kStatusSuccess);
            EXPECT_EQ(canvas.drawn.size(), 5u);
            // Fills are how boxes for missing glyphs show up, so none may appear: half a pair
            // treated as a character of its own would leave one.
            EXPECT_TRUE(canvas.fills.empty());
            for (const auto& d : canvas.drawn)
                EXPECT_FALSE(d.pixels.empty());
            EXPECT_EQ(line.metrics.words[kLineConsumedCharacters], 10);
            // The size is tested again because the EXPECT above does not stop the test, and
            // drawn[0] must not be read from an empty list.
            if (direction == 1 && canvas.drawn.size() == 5u) {
                // Walked from the end: the last letter is drawn first.
                int32_t s = kStatusSuccess;
                TGlyphEntry* last = core->GetGlyph(font.get(), &s, 0x10304, kGlyphModeFallback, 0, 0, false);
                ASSERT_NE(last, nullptr);
                EXPECT_EQ(canvas.drawn[0].pixels, coretest::Pixels(last));
            }
        }
    }
}

// A Thai line on Garuda: hb_shape over the same FreeType face with the same
// load flags gives the glyphs drawn and their pen positions within 1 px.
TEST_F(TextLayoutTest, ThaiLineMatchesHarfBuzz)
{
    SetFamily(font.get(), "Garuda");
    font->SetSize(24);
    const std::u16string text =
        u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A \u0E19\u0E49\u0E33\u0E1C\u0E36\u0E49\u0E07";
    int32_t status = kStatusSuccess;
    BitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, 400, 64, 0, nullptr));
    TRecordingCanvas canvas(core, target.get());
    const TLine line = Measure(text, TTextLayout(), &canvas);
    ASSERT_EQ(line.status, kStatusSuccess);
    auto* face = dynamic_cast<TSfntFontFace*>(font->Resolve());
    ASSERT_NE(face, nullptr);

    // The HarfBuzz font takes its own reference to the FreeType face, so destroying it later
    // leaves the engine's face alive.
    hb_font_t* hbFont = hb_ft_font_create_referenced(face->FreeTypeFace());
    // HarfBuzz gets its advances by loading glyphs through FreeType. With other flags, hinting
    // could change them and the pen positions would drift apart.
    hb_ft_font_set_load_flags(hbFont, face->LoadFlags());
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), static_cast<int>(text.size()), 0,
                        static_cast<int>(text.size()));
    // Sets the script and direction from the text itself; hb_shape needs them to pick the Thai
    // rules.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(hbFont, buffer, nullptr, 0);
    unsigned int count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
    struct TExpected {
        uint32_t glyph;
        double x;
        double y;
    };
    std::vector<TExpected> expected;
    // The pen is kept in 64ths of a pixel and only divided when a position is stored, so no
    // rounding builds up along the line.
    hb_position_t penX = 0;
    for (unsigned int i = 0; i < count; ++i) {
        // The offset moves this glyph alone; the pen goes on by the advance. HarfBuzz's y grows
        // upwards and the canvas's downwards, hence the subtraction: an offset of 128 puts a mark
        // 2 pixels higher, at 38. The values are copied because info and positions belong to the
        // buffer, which is destroyed next.
        expected.push_back(TExpected{info[i].codepoint, 10 + (penX + positions[i].x_offset) / 64.0,
                                     40 - positions[i].y_offset / 64.0});
        penX += positions[i].x_advance;
    }
    hb_buffer_destroy(buffer);
    hb_font_destroy(hbFont);

    ASSERT_GT(expected.size(), 15u);
    ASSERT_EQ(canvas.drawn.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(canvas.drawn[i].x, expected[i].x, 1.0);
        EXPECT_NEAR(canvas.drawn[i].y, expected[i].y, 1.0);
        // The glyph drawn is HarfBuzz's: its image at the same fractions.
        const double fx = expected[i].x - std::floor(expected[i].x);
        const double fy = expected[i].y - std::floor(expected[i].y);
        int32_t s = kStatusSuccess;
        // Packs the face's id and HarfBuzz's glyph index into one code, so that GetGlyph is asked
        // for this glyph and not for a character.
        const auto code = static_cast<int32_t>(FaceGlyphCode(static_cast<uint32_t>(face->id), expected[i].glyph));
        // The image depends on where in the pixel the glyph stands, so the fractions go along in
        // 64ths: x = 12.25 gives 16. Taking the fraction with floor keeps it from 0 up to 1.
        TGlyphEntry* glyph = core->GetGlyph(font.get(), &s, code, kGlyphModeFallback, int32_t(std::floor(fx * 64)),
                                            int32_t(std::floor(fy * 64)), false);
        ASSERT_NE(glyph, nullptr) << s;
        EXPECT_EQ(canvas.drawn[i].pixels, coretest::Pixels(glyph));
    }
    EXPECT_NEAR(line.metrics.advance, penX / 64.0, 1.0);
}

// Text along a path: a bend of 120 degrees under the text fails with the
// no-sharp-turn byte and is drawn round without it; a path shorter than
// the text fails; a zero-length segment is passed over.
TEST_F(TextLayoutTest, TextAlongPath)
{
    const double bend = 120 * M_PI / 180;
    struct TCase {
        const char* name;
        std::vector<TDoublePoint> points;
        uint8_t noSharpTurn;
        int32_t status;
    };
    const TDoublePoint corner{110, 40};
    // y grows downwards, so the path turns down and back: cos 120 is -0.5 and sin 120 about 0.87,
    // which ends it near (60, 126.6). Both segments are 100 long.
    const TDoublePoint after{110 + 100 * std::cos(bend), 40 + 100 * std::sin(bend)};
    const TCase cases[] = {
        {"bend of 120 degrees, sharp turns refused", {{10, 40}, corner, after}, 1, kStatusSharpTurn},
        {"bend of 120 degrees, drawn round it", {{10, 40}, corner, after}, 0, kStatusSuccess},
        {"path shorter than the text", {{10, 40}, {60, 40}}, 0, kStatusPathTooShort},
        {"zero-length segment passed over", {{10, 40}, corner, corner, {260, 40}}, 1, kStatusSuccess},
        {"a gentle bend is no sharp turn", {{10, 40}, corner, {210, 80}}, 1, kStatusSuccess},
    };
    const std::u16string text = u"abcdefghijklmnop";
    const double width = Measure(text, TTextLayout()).metrics.advance;
    // The width has to suit the paths. With the start offset of 5, more than 110 carries the text
    // past the corner at 100, and less than 180 keeps it within the bent path's 200.
    ASSERT_GT(width, 110);
    ASSERT_LT(width, 180);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDoublePath path;
        for (const TDoublePoint& p : c.points)
            ASSERT_EQ(path.AddPoint(p.x, p.y, kOutlineOnCurve), kStatusSuccess);
        TTextStyle style;
        // The style holds the path by address and the layout the style, so both must live until
        // Measure returns.
        style.path = &path;
        style.pathStart = 5 << 16;
        style.noSharpTurn = c.noSharpTurn;
        TTextLayout layout;
        layout.style = &style;
        int32_t status = kStatusSuccess;
        BitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, 300, 200, 0, nullptr));
        TRecordingCanvas canvas(core, target.get());
        const TLine line = Measure(text, layout, &canvas);
        EXPECT_EQ(line.status, c.status);
        // Checked before the failing cases are skipped: the lock must be given back on the error
        // paths too.
        EXPECT_EQ(core->LockCount(), 0);
        if (c.status != kStatusSuccess)
            continue;
        ASSERT_EQ(canvas.drawn.size(), text.size());
        for (const auto& d : canvas.drawn) {
            EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y));
            EXPECT_FALSE(d.pixels.empty());
        }
        // The first glyph stands on the path's first segment, past the
        // start offset.
        EXPECT_NEAR(canvas.drawn.front().x, 15, 2);
        // The last one round the bend has left the line y = 40.
        if (c.points.size() == 3 && c.points[2].y > 40 && c.points[2].x < 110) {
            // Of the cases drawn to the end, only the 120-degree bend gets here. Its last point
            // lies at x = 60, left of the corner, while the gentle bend ends at 210.
            EXPECT_GT(canvas.drawn.back().y, 45);
        }
    }
}

// Decorations: the band of each line by style, with a given thickness and
// underline position, reaches the line's ink box and the picture; the
// canvas colour comes back afterwards.
TEST_F(TextLayoutTest, DecorationBands)
{
    TFontMetrics m;
    font->GetMetrics(&m);
    TTextStyle style;
    // Thickness and position are 16.16 fixed point: a solid underline starts 5 pixels below the
    // baseline and is 2 thick, so on the canvas it covers 45 to 47.
    style.decorationThickness = 2 << 16;
    style.decorationPositionGiven = 1;
    style.decorationPosition = 5 << 16;
    style.decorationColour = 0x00FF0000;
    TTextLayout layout;
    layout.style = &style;
    // With this flag off, the bands are expected to run over the whole advance, from x = 10 to 10
    // plus the advance, as the checks on the ink box's left and right sides show.
    layout.flags[kTextFlagDecorateInk] = 0;
    struct TCase {
        // One byte for each line, holding its style: the lowest for the underline, the next for
        // the strike through the text, the third for the line above it.
        uint32_t word;
        int32_t top; // band relative to the baseline
        int32_t bottom;
    };
    const int32_t strike = -m.ascent / 2;
    const int32_t over = -m.ascent - m.underlinePosition;
    // A wave takes three times the thickness, 6 pixels here, and where it grows depends on the
    // line: the underline's goes down (5 to 11), the strike's goes 2 pixels to both sides, and the
    // upper line's goes up, away from the text.
    const TCase cases[] = {
        {kDecorationSolid, 5, 7},
        {kDecorationDashed, 5, 7},
        {kDecorationDotted, 5, 7},
        {kDecorationWavy, 5, 11},
        {kDecorationSolid << 8, strike, strike + 2},
        {kDecorationWavy << 8, strike - 2, strike + 4},
        {kDecorationSolid << 16, over, over + 2},
        {kDecorationWavy << 16, over - 4, over + 2},
    };
    const std::u16string text = u"ace";
    // The undecorated line gives the ink box of the letters alone. A band can only widen that box,
    // hence the min and max in the checks below.
    const TLine bare = Measure(text, layout);
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        int32_t status = kStatusSuccess;
        BitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, 200, 64, 0, nullptr));
        TRasterCanvas canvas(core, target.get(), static_cast<TCanvas*>(nullptr));
        canvas.SetColour(0x00000000);
        const TLine line = Measure(text, layout, &canvas, c.word);
        EXPECT_EQ(line.status, kStatusSuccess);
        EXPECT_EQ(canvas.Colour(), 0x00000000u);
        EXPECT_EQ(line.metrics.words[kLineInkTop], std::min(bare.metrics.words[kLineInkTop], 40 + c.top));
        EXPECT_EQ(line.metrics.words[kLineInkBottom], std::max(bare.metrics.words[kLineInkBottom], 40 + c.bottom));
        EXPECT_EQ(line.metrics.words[kLineInkLeft], 10);
        EXPECT_EQ(line.metrics.words[kLineInkRight], 10 + line.advance);
        // Some pixel of the band's middle row is in the decoration colour.
        const int32_t row = 40 + (c.top + c.bottom) / 2;
        // One pixel in the row is enough, since dashes, dots and waves leave gaps. The row is the
        // band's middle: for the solid underline 40 + (5 + 7) / 2 = 46.
        bool red = false;
        for (int32_t x = 10; x < 10 + line.advance; ++x) {
            // Each pixel takes four bytes; the first is left out of the comparison and the other
            // three are red, green and blue.
            const uint8_t* p = target->pixels + row * target->stride + x * 4;
            red = red || (p[1] == 0xFF && p[2] == 0 && p[3] == 0);
        }
        EXPECT_TRUE(red);
    }
}

// A rotation of 90 degrees turns the pen's way: the line runs downwards.
// (How far is the faces' advance under the turned transform.)
TEST_F(TextLayoutTest, RotationTurnsThePen)
{
    TTextStyle style;
    style.rotation = 90 << 16;
    TTextLayout layout;
    layout.style = &style;
    const TLine turned = Measure(u"abc", layout);
    EXPECT_EQ(turned.status, kStatusSuccess);
    // The pen moves along y alone, and the positive value means downwards, as y grows towards the
    // bottom of the canvas.
    EXPECT_EQ(turned.metrics.words[kLineAdvanceX], 0);
    EXPECT_GT(turned.metrics.words[kLineAdvanceY], 0);
    EXPECT_EQ(core->LockCount(), 0);
}

// A font scaled twice as wide measures the layout's letter spacing and
// width limit in its own pixels: they double too.
TEST_F(TextLayoutTest, ScaledFontScalesSpacingAndWidth)
{
    TFontSpec spec = font->Spec();
    spec.matrix.Set(2 << 16, 0, 0, 1 << 16, 0, 0);
    spec.matrix.UpdateIdentity();
    font->SetSpec(spec);
    const std::u16string text = u"abc";
    // Goes through DrawText, unlike Measure, which calls LayoutLine directly, and starts at the
    // point TPoint{} gives. The status is checked here, so callers only look at the metrics.
    auto draw = [&](const TTextLayout& layout, TTextMetrics* metrics) {
        int32_t status = kStatusSuccess;
        const int32_t advance =
            DrawText(core, &status, nullptr, font.get(), TStringRef(text.c_str()), TPoint{}, &layout, metrics, 0);
        EXPECT_EQ(status, kStatusSuccess);
        return advance;
    };
    TTextMetrics bare;
    TTextMetrics spaced;
    draw(TTextLayout(), &bare);
    TTextLayout layout;
    layout.letterSpacing = 1 << 16;
    draw(layout, &spaced);
    // Three letters with 1 pixel of spacing, doubled by the matrix, add 3 * 2.0 = 6.
    EXPECT_DOUBLE_EQ(spaced.advance - bare.advance, 3 * 2.0);
    // A limit of half the unscaled line holds the whole scaled line.
    TTextLayout limited;
    // A scaled line of 60 would get a limit of 31, which doubles to 62 and holds it all. Taken
    // unscaled, 31 would cut the line and fewer than 3 characters would be drawn.
    limited.maxWidth = static_cast<int32_t>(std::ceil(bare.advance / 2)) + 1;
    TTextMetrics cut;
    draw(limited, &cut);
    EXPECT_EQ(cut.words[kLineDrawnCharacters], 3);
}

} // namespace

// Characters the font lacks come from a fallback face at the size the font
// is drawn at, whichever size the face was first asked for.
TEST_F(TextLayoutTest, FallbackGlyphsFollowTheFontsSize)
{
    // Thai letters that the font lacks; the fixture also registers Garuda, which can supply them.
    const std::u16string thai = u"\u0E01\u0E02\u0E04\u0E07";
    auto advanceAt = [&](int32_t size) {
        font->SetSize(size);
        EXPECT_NE(font->Resolve(), nullptr);
        const TLine line = Measure(thai, TTextLayout());
        EXPECT_EQ(line.status, kStatusSuccess);
        return line.advance;
    };
    const int32_t small = advanceAt(16);
    const int32_t large = advanceAt(32);
    // The order small, large, small matters: the last call shows that the fallback face does not
    // stay at the size of the call before it.
    const int32_t smallAgain = advanceAt(16);
    ASSERT_GT(small, 0);
    // Rounding at either size may cost a pixel or so, hence the tolerance of 2. The repeated small
    // size, in contrast, has to match exactly.
    EXPECT_NEAR(large, 2 * small, 2);
    EXPECT_EQ(smallAgain, small);
}
