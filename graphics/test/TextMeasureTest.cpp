// Measuring without a canvas and text read from character sources, on
// DejaVu Sans: the font object's Measure and MeasureFromSource answer what
// DrawText answers on a canvas, their ink boxes hold the pixels DrawText
// paints, their advances are FreeType's, and DrawTextFromSource reads its
// source as the layout's range asks (non-text items passed over, a growing
// buffer, look-ahead past the range) and survives running out of memory.
#include "graphics/TextSource.h"

#include "CoreTestSupport.h"

#include "graphics/RasterCanvas.h"
#include "graphics/SfntFont.h"
#include "graphics/TextLayout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using coretest::AddPath;
using coretest::FailingAllocator;
using coretest::SetFamily;

namespace {

struct TBitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, TBitmapDeleter>;

constexpr int32_t kNonText = kSourceNonText;

// A source over a list of items: code units and kNonText.
class TItemSource final : public TCharacterSource {
public:
    explicit TItemSource(std::vector<int32_t> list) : items(std::move(list)) { }
    int32_t NextCharacter() override
    {
        if (at >= static_cast<int32_t>(items.size()))
            return kSourceEnd;
        ++reads;
        return items[at++];
    }
    int32_t Position() const override { return at; }
    bool Seek(int32_t position) override
    {
        if (position < 0 || position > static_cast<int32_t>(items.size()))
            return false;
        at = position;
        return true;
    }

    std::vector<int32_t> items;
    int32_t at = 0;
    int32_t reads = 0;
};

std::vector<int32_t> Items(const std::u16string& text)
{
    return std::vector<int32_t>(text.begin(), text.end());
}

struct TLine {
    int32_t advance = 0;
    int32_t status = -1;
    TTextMetrics metrics;
};

void ExpectSameLine(const TLine& got, const TLine& expected, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.advance, expected.advance);
    for (int32_t w = 0; w < 18; ++w)
        EXPECT_EQ(got.metrics.words[w], expected.metrics.words[w]) << "word " << w;
    EXPECT_EQ(got.metrics.advance, expected.metrics.advance);
}

class TextMeasureTest : public coretest::TDejaVuCoreTest {
protected:
    TLine Measured(const std::u16string& text, const TTextLayout* layout)
    {
        TLine line;
        line.advance = font->Measure(&line.status, TStringRef(text.c_str(), static_cast<int32_t>(text.size())), layout,
                                     &line.metrics);
        return line;
    }
    TLine FromSource(TCharacterSource* source, const TTextLayout* layout)
    {
        TLine line;
        line.advance = font->MeasureFromSource(&line.status, source, layout, &line.metrics);
        return line;
    }
    // DrawText onto a white 400 x 64 canvas at the origin; the canvas's
    // bytes go to *pixels.
    TLine Drawn(const std::u16string& text, const TTextLayout* layout, TPoint origin, std::vector<uint8_t>* pixels)
    {
        int32_t status = kStatusSuccess;
        BitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, kCanvasWidth, kCanvasHeight, 0, nullptr));
        EXPECT_NE(target, nullptr);
        for (int32_t i = 0; i < target->stride * target->height; ++i)
            target->pixels[i] = i % 4 == 0 ? 0 : 0xFF;
        TRasterCanvas canvas(core, target.get(), static_cast<TCanvas*>(nullptr));
        canvas.SetColour(0x00000000);
        TLine line;
        line.advance = DrawText(core, &line.status, &canvas, font.get(),
                                TStringRef(text.c_str(), static_cast<int32_t>(text.size())), origin, layout,
                                &line.metrics, font->GetDecoration());
        pixels->assign(target->pixels, target->pixels + target->stride * target->height);
        return line;
    }

    static constexpr int32_t kCanvasWidth = 400;
    static constexpr int32_t kCanvasHeight = 64;
};

// The bounds of the pixels that are no longer white, empty when none.
TRect Painted(const std::vector<uint8_t>& pixels, int32_t width, int32_t height)
{
    TRect bounds{width, height, 0, 0};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = &pixels[static_cast<size_t>(y * width + x) * 4];
            if (p[1] != 0xFF || p[2] != 0xFF || p[3] != 0xFF) {
                bounds.left = std::min(bounds.left, x);
                bounds.top = std::min(bounds.top, y);
                bounds.right = std::max(bounds.right, x + 1);
                bounds.bottom = std::max(bounds.bottom, y + 1);
            }
        }
    return bounds;
}

// Each case: the text and what the layout changes from its defaults.
struct TMeasureCase {
    const char* name;
    std::u16string text;
    TFixed letterSpacing;
    int32_t maxWidth;
    int32_t first;
    int32_t last;
    bool unkerned;
    int32_t wordSpacingKind;
    uint32_t decoration;
    bool noLayout;
};

const TMeasureCase kMeasureCases[] = {
    {"a kerned line", u"AVAST Wavy Tolkien, To: fjord", 0, kTextUnlimited, 0, kTextUnlimited, false, 0, 0, false},
    {"no layout record", u"quick brown fox", 0, kTextUnlimited, 0, kTextUnlimited, false, 0, 0, true},
    {"letter spacing of 2 px", u"spaced out", 2 << 16, kTextUnlimited, 0, kTextUnlimited, false, 0, 0, false},
    {"a width of 60 px", u"The line that does not fit", 0, 60, 0, kTextUnlimited, false, 0, 0, false},
    {"the range 4 to 15", u"Hello there, world of text", 0, kTextUnlimited, 4, 15, false, 0, 0, false},
    {"kerning off", u"AVAST Wavy", 0, kTextUnlimited, 0, kTextUnlimited, true, 0, 0, false},
    {"word spacing of 10 px", u"a b c d", 0, kTextUnlimited, 0, kTextUnlimited, false, kWordSpacingAdded, 0, false},
    {"underlined", u"under the line", 0, kTextUnlimited, 0, kTextUnlimited, false, 0, kDecorationSolid, false},
    {"a tab and a soft hyphen", u"a\tb\u00ADc", 0, kTextUnlimited, 0, kTextUnlimited, false, 0, 0, false},
};

// Measure, both of its text forms, and MeasureFromSource answer exactly
// what DrawText answers on a canvas at the same origin, and the ink box
// they report holds every pixel DrawText paints, with at most the pixel
// of rounding the pen to whole pixels on each side to spare.
TEST_F(TextMeasureTest, MeasuringAnswersWhatDrawingOnACanvasAnswers)
{
    for (const TMeasureCase& c : kMeasureCases) {
        SCOPED_TRACE(c.name);
        TTextStyle style;
        style.kerning = c.unkerned ? 0 : 1;
        style.wordSpacingKind = c.wordSpacingKind;
        style.wordSpacing = 10 << 16;
        TTextLayout layout;
        layout.letterSpacing = c.letterSpacing;
        layout.maxWidth = c.maxWidth;
        layout.firstCharacter = c.first;
        layout.lastCharacter = c.last;
        layout.style = &style;
        const TTextLayout* used = c.noLayout ? nullptr : &layout;
        font->SetDecoration(c.decoration);

        std::vector<uint8_t> pixels;
        const TLine drawn = Drawn(c.text, used, TPoint{0, 0}, &pixels);
        ASSERT_EQ(drawn.status, kStatusSuccess);
        ASSERT_GT(drawn.advance, 0);
        ExpectSameLine(Measured(c.text, used), drawn, "Measure of a string");
        TLine units;
        units.advance =
            font->Measure(&units.status, c.text.c_str(), static_cast<int32_t>(c.text.size()), used, &units.metrics);
        ExpectSameLine(units, drawn, "Measure of code units");
        TItemSource source(Items(c.text));
        ExpectSameLine(FromSource(&source, used), drawn, "MeasureFromSource");

        const TPoint origin{20, 40};
        const TLine placed = Drawn(c.text, used, origin, &pixels);
        const TRect painted = Painted(pixels, kCanvasWidth, kCanvasHeight);
        const int32_t* w = drawn.metrics.words;
        ASSERT_FALSE(painted.IsEmpty());
        EXPECT_EQ(placed.advance, drawn.advance);
        // A decoration line is drawn with a round pen centred on its band
        // at a rounded position, so its soft edge may reach one row past
        // the band the ink box receives.
        const int32_t slack = c.decoration != 0 ? 1 : 0;
        EXPECT_LE(w[kLineInkLeft] + origin.x, painted.left);
        EXPECT_LE(w[kLineInkTop] + origin.y - slack, painted.top);
        EXPECT_GE(w[kLineInkRight] + origin.x, painted.right);
        EXPECT_GE(w[kLineInkBottom] + origin.y + slack, painted.bottom);
        EXPECT_GE(w[kLineInkLeft] + origin.x + 1, painted.left);
        EXPECT_GE(w[kLineInkTop] + origin.y + 1, painted.top);
        EXPECT_LE(w[kLineInkRight] + origin.x - 1, painted.right);
        EXPECT_LE(w[kLineInkBottom] + origin.y - 1, painted.bottom);
    }
}

// Measured advances at 8 to 40 pixels are FreeType's advances under the
// face's load flags, with FT_Get_Kerning between the glyphs when kerning
// is on, whether the text comes as a string or from a source.
TEST_F(TextMeasureTest, MeasuredAdvancesAreFreeTypes)
{
    const std::u16string text = u"AVAST Wavy Tolkien, To: fjord LT Yo.";
    for (int32_t size = 8; size <= 40; size += 4) {
        font->SetSize(size);
        auto* face = dynamic_cast<TSfntFontFace*>(font->Resolve());
        ASSERT_NE(face, nullptr);
        FT_Face ft = face->FreeTypeFace();
        for (bool kerned : {false, true}) {
            SCOPED_TRACE(::testing::Message() << size << " px, kerning " << kerned);
            FT_Pos expected = 0;
            FT_UInt previous = 0;
            for (char16_t ch : text) {
                const FT_UInt glyph = FT_Get_Char_Index(ft, ch);
                if (kerned && previous != 0) {
                    FT_Vector kerning{};
                    ASSERT_EQ(FT_Get_Kerning(ft, previous, glyph, FT_KERNING_DEFAULT, &kerning), 0);
                    expected += kerning.x;
                }
                ASSERT_EQ(FT_Load_Glyph(ft, glyph, face->LoadFlags()), 0);
                expected += ft->glyph->advance.x;
                previous = glyph;
            }
            TTextStyle style;
            style.kerning = kerned ? 1 : 0;
            TTextLayout layout;
            layout.style = &style;
            const TLine line = Measured(text, &layout);
            ASSERT_EQ(line.status, kStatusSuccess);
            EXPECT_NEAR(line.metrics.advance * 64, static_cast<double>(expected), 1.0);
            EXPECT_EQ(line.advance, RoundToInt(line.metrics.advance));
            EXPECT_EQ(line.metrics.words[kLinePenX], line.advance);
            EXPECT_EQ(line.metrics.words[kLineConsumedCharacters], static_cast<int32_t>(text.size()));
            TItemSource source(Items(text));
            ExpectSameLine(FromSource(&source, &layout), line, "from a source");
        }
    }
}

// How a source is read: each case gives the source's items, the layout's
// range, and the string whose Measure (under the same range) the source's
// measure must equal.
struct TSourceCase {
    const char* name;
    std::vector<int32_t> items;
    int32_t first;
    int32_t last;
    std::u16string same;
};

std::vector<TSourceCase> SourceCases()
{
    std::vector<int32_t> nine = Items(u"ab");
    nine.insert(nine.end(), 8, kNonText);
    for (int32_t c : Items(u"cd"))
        nine.push_back(c);
    nine.push_back(kNonText);
    for (int32_t c : Items(u"ef"))
        nine.push_back(c);
    std::u16string longText;
    for (int32_t i = 0; i < 300; ++i)
        longText.push_back(static_cast<char16_t>(u'a' + i % 26));
    return {
        {"non-text items between words are passed over",
         {'H', 'i', kNonText, ' ', kNonText, 't', 'h', 'e', 'r', 'e'},
         0,
         kTextUnlimited,
         u"Hi there"},
        {"eight non-text items are passed over, a ninth ends the text", nine, 0, kTextUnlimited, u"abcd"},
        {"a value that is no code unit ends the text", {'o', 'k', 0x10000, 'n', 'o'}, 0, kTextUnlimited, u"ok"},
        {"a range past the source's end ends with it", Items(u"short"), 0, 50, u"short"},
        {"a range inside the source", Items(u"Hello there, world"), 6, 11, u"Hello there, world"},
        {"a range from the middle to the end", Items(u"Hello there, world"), 6, kTextUnlimited, u"Hello there, world"},
        {"three hundred units grow the buffer past 64, 128 and 256", Items(longText), 0, kTextUnlimited, longText},
    };
}

TEST_F(TextMeasureTest, SourcesAreReadAsTheRangeAsks)
{
    for (const TSourceCase& c : SourceCases()) {
        SCOPED_TRACE(c.name);
        TTextLayout layout;
        layout.firstCharacter = c.first;
        layout.lastCharacter = c.last;
        TItemSource source(c.items);
        ExpectSameLine(FromSource(&source, &layout), Measured(c.same, &layout), "source against string");
    }
}

// Reading stops kSourceLookAhead units past the range: the rest of a long
// source is never asked for. A first character past the end measures
// nothing, and the line metrics are cleared.
TEST_F(TextMeasureTest, ReadingStopsAfterTheLookAhead)
{
    std::u16string text(100, u'x');
    TItemSource source(Items(text));
    TTextLayout layout;
    layout.lastCharacter = 5;
    const TLine line = FromSource(&source, &layout);
    EXPECT_EQ(source.reads, 5 + kSourceLookAhead);
    EXPECT_EQ(line.metrics.words[kLineDrawnCharacters], 5);
    ExpectSameLine(line, Measured(text, &layout), "five of a hundred");

    TItemSource shortSource(Items(u"abc"));
    layout.firstCharacter = 40;
    layout.lastCharacter = kTextUnlimited;
    TLine past;
    past.metrics.words[kLineInkRight] = 99;
    past.advance = font->MeasureFromSource(&past.status, &shortSource, &layout, &past.metrics);
    EXPECT_EQ(past.status, kStatusSuccess);
    EXPECT_EQ(past.advance, 0);
    EXPECT_EQ(past.metrics.words[kLineInkRight], 0);
    EXPECT_EQ(shortSource.reads, 0);
}

// Arguments that cannot be text, and a font without an engine.
TEST_F(TextMeasureTest, UnusableArgumentsAnswerAStatus)
{
    int32_t status = kStatusSuccess;
    EXPECT_EQ(font->MeasureFromSource(&status, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(status, kStatusInvalidArgument);
    status = kStatusSuccess;
    EXPECT_EQ(font->Measure(&status, u"abc", -1, nullptr, nullptr), 0);
    EXPECT_EQ(status, kStatusInvalidArgument);
    status = kStatusSuccess;
    EXPECT_EQ(font->Measure(&status, nullptr, 3, nullptr, nullptr), 0);
    EXPECT_EQ(status, kStatusInvalidArgument);
    status = -1;
    EXPECT_EQ(font->Measure(&status, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(status, kStatusSuccess);

    TCoreFont orphan(nullptr);
    TItemSource source(Items(u"abc"));
    status = kStatusSuccess;
    EXPECT_EQ(orphan.Measure(&status, TStringRef(u"abc"), nullptr, nullptr), 0);
    EXPECT_EQ(status, kStatusNoEngine);
    status = kStatusSuccess;
    EXPECT_EQ(orphan.Measure(&status, u"abc", 3, nullptr, nullptr), 0);
    EXPECT_EQ(status, kStatusNoEngine);
    status = kStatusSuccess;
    EXPECT_EQ(orphan.MeasureFromSource(&status, &source, nullptr, nullptr), 0);
    EXPECT_EQ(status, kStatusNoEngine);
}

// The buffer's first allocation failing purges the caches and reads again;
// failing every time answers 1 and measures nothing.
TEST(TextMeasureMemory, ABufferThatCannotBeHadIsRetriedOnceAfterPurging)
{
    FailingAllocator allocator;
    int32_t status = kStatusSuccess;
    std::unique_ptr<TFontEngineCore> core(TFontEngineCore::CreateEngineCore(&status, 0));
    ASSERT_NE(core, nullptr) << status;
    ASSERT_EQ(AddPath(core.get(), KAVRO_FONT_DEJAVU_SANS), kStatusSuccess);
    TCoreFont font(core.get());
    SetFamily(&font, "DejaVu Sans");
    const std::u16string text = u"Memory is short";
    TTextMetrics expected;
    const int32_t advance =
        font.Measure(&status, TStringRef(text.c_str(), static_cast<int32_t>(text.size())), nullptr, &expected);
    ASSERT_EQ(status, kStatusSuccess);
    ASSERT_GT(advance, 0);

    TItemSource once(Items(text));
    allocator.Arm(1);
    TTextMetrics metrics;
    EXPECT_EQ(font.MeasureFromSource(&status, &once, nullptr, &metrics), advance);
    EXPECT_EQ(allocator.Failed(), 1);
    allocator.Arm(0);
    EXPECT_EQ(status, kStatusSuccess);
    EXPECT_EQ(metrics.advance, expected.advance);

    TItemSource never(Items(text));
    const int32_t before = allocator.InUse();
    allocator.Arm(1, -1);
    EXPECT_EQ(font.MeasureFromSource(&status, &never, nullptr, &metrics), 0);
    const int32_t failed = allocator.Failed();
    allocator.Arm(0);
    EXPECT_EQ(status, kStatusOutOfMemory);
    EXPECT_GE(failed, 2) << "the read is tried again";
    EXPECT_EQ(metrics.advance, 0);
    EXPECT_LE(allocator.InUse(), before) << "nothing is left allocated";
}

} // namespace
