// The drawing context: its states and their edge cases, switching canvas
// kinds, its registration, fonts through its forwarders, and text centred
// in a rectangle from a string or a character source.
#include "FontEngineTestSupport.h"
#include "VgCanvasTestSupport.h"

#include "graphics/DrawingContext.h"
#include "graphics/FontEngineCore.h"
#include "graphics/Outline.h"
#include "graphics/TextSource.h"

#include "CoreTestSupport.h"

#include "base/LibraryContext.h"
#include "base/Status.h"

#include <memory>
#include <string>
#include <vector>

using namespace enginetest;

namespace {

// Drives a TDrawingContext through its own calls and reads back statuses, state counts, registry
// entries and drawn pixels. Most drawing tests follow one path: MakeContext creates the context,
// UseDejaVu registers a font and selects it on the current state, and the drawing lands in a
// bitmap that is read back through InkBox, InkCount or Pixels. TItemSource stands in for the
// string where text comes from a character source, so both routes can be compared pixel by pixel.
// Contexts share the default font engine, so a font registered in one test can still be there in a
// later one.
struct ContextDeleter {
    void operator()(TDrawingContext* context) const { DestroyDrawingContext(context); }
};
using ContextPtr = std::unique_ptr<TDrawingContext, ContextDeleter>;

// Status starts at -1, so the check for 0 also shows that creation wrote it. The check is an
// EXPECT because the ASSERT forms cannot be used in a function that returns a value; callers that
// need a non-null context have to assert it themselves.
ContextPtr MakeContext()
{
    int32_t status = -1;
    ContextPtr context(CreateDrawingContext(&status));
    EXPECT_EQ(status, 0);
    return context;
}

// The box is half-open: one inked pixel at (5, 7) gives {5, 7, 6, 8}. It starts inverted so that
// the first inked pixel sets all four edges, and a blank 240 by 80 bitmap therefore returns {240,
// 80, 0, 0}, with left greater than right.
TRect InkBox(const TBitmap* b)
{
    TRect box{b->width, b->height, 0, 0};
    for (int32_t y = 0; y < b->height; ++y)
        for (int32_t x = 0; x < b->width; ++x)
            if (GetPixel(b, x, y) != 0xFFFFFFFFu) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

// DejaVu Sans at the size on the current state, registered through the
// context's forwarder.
void UseDejaVu(TDrawingContext* context, double size)
{
    TFontSource source;
    source.kind = kFontSourcePath;
    source.path = kDejaVuSans.c_str();
    TFontFile* file = nullptr;
    // A failed ASSERT here leaves this helper but not the test that called it, which goes on with
    // whatever font the state had.
    ASSERT_EQ(context->AddFontSource(source, &file), 0);
    ASSERT_NE(file, nullptr);
    TFontDescription description;
    // Eleven units is the length of the name without its terminator; what follows in the array
    // stays as the description's initialisation left it.
    std::copy_n(u"DejaVu Sans", 11, description.family);
    description.size = size;
    ASSERT_EQ(context->SetFontDescription(description), 0);
}

// Stands for a non-text item in the texts given to TItemSource.
constexpr char16_t kObject = u'\uFFFC';

std::u16string Objects(size_t count)
{
    return std::u16string(count, kObject);
}

// A character source over a text, answering kSourceNonText for each
// kObject in it.
class TItemSource final : public TCharacterSource {
public:
    // The source owns its text, so a case may pass a temporary or a literal.
    explicit TItemSource(std::u16string text) : units(std::move(text)) { }
    // Each call hands out one code unit, so a surrogate pair would arrive as two answers. A
    // kObject is consumed like a character: the position moves past it. At the end the position
    // stays put, so further calls keep answering kSourceEnd.
    int32_t NextCharacter() override
    {
        if (position >= static_cast<int32_t>(units.size()))
            return kSourceEnd;
        const char16_t unit = units[static_cast<size_t>(position++)];
        return unit == kObject ? kSourceNonText : unit;
    }
    int32_t Position() const override { return position; }
    // The end itself is a valid position: with twelve units, 12 is accepted and 13 is refused. A
    // refused seek leaves the position as it was.
    bool Seek(int32_t p) override
    {
        if (p < 0 || p > static_cast<int32_t>(units.size()))
            return false;
        position = p;
        return true;
    }

private:
    std::u16string units;
    int32_t position = 0;
};

// What one drawing call drew on a white target and answered.
struct TDrawn {
    // Both start at -1 so that an expected 0 has to come from the drawing call and cannot be a
    // leftover.
    int32_t advance = -1;
    int32_t status = -1;
    std::vector<uint32_t> pixels;
    int32_t ink = 0;
};

// Runs one drawing call on a fresh bitmap. The callable writes the status through its argument and
// returns the advance; pixels and ink count are copied out because the bitmap goes away on return.
template <typename Draw>
TDrawn DrawOnWhite(TDrawingContext* context, int32_t width, int32_t height, Draw draw)
{
    BitmapPtr target = MakeBitmap(kFormatTtrrggbb, width, height);
    context->SetTarget(target.get());
    TDrawn drawn;
    drawn.advance = draw(&drawn.status);
    drawn.pixels = Pixels(target.get());
    drawn.ink = InkCount(target.get());
    // The context outlives the bitmap, so it is detached before the bitmap is freed.
    context->SetTarget(nullptr);
    return drawn;
}

} // namespace

TEST(DrawingContextTest, ANewContextHasOneSoftwareStateAndIsRegisteredUntilDestroyed)
{
    ContextPtr context = MakeContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->GetStateCount(), 1);
    EXPECT_EQ(context->GetStateIndex(), 0);
    EXPECT_EQ(context->Canvas()->GetKind(), kCanvasKindRaster);
    EXPECT_EQ(context->Canvas()->Target(), nullptr);
    EXPECT_EQ(LibraryContextGet(kGraphicsCoreId), context.get());
    int32_t status = -1;
    // The context has no engine of its own; it uses the shared default one, and its font is bound
    // to that same engine.
    EXPECT_EQ(context->Engine(), GetDefaultEngineCore(&status));
    EXPECT_EQ(context->Font().engine, context->Engine());

    // A second context takes the registration; destroying the first leaves
    // it, destroying the second removes it.
    ContextPtr second = MakeContext();
    EXPECT_EQ(LibraryContextGet(kGraphicsCoreId), second.get());
    context.reset();
    // Destroying a context may clear the entry only while the entry still names that context. If
    // it cleared it regardless, the living second context would vanish from the registry here.
    EXPECT_EQ(LibraryContextGet(kGraphicsCoreId), second.get());
    second.reset();
    EXPECT_EQ(LibraryContextGet(kGraphicsCoreId), nullptr);
}

TEST(DrawingContextTest, StatesAreSelectedOnlyInsideTheListAndFailedStatesChangeNothing)
{
    ContextPtr context = MakeContext();
    struct {
        int32_t index;
        int32_t status;
    } const selections[] = {{1, kStatusOutOfRange}, {-1, kStatusOutOfRange}, {0, 0}};
    // The last row selects the state that is already current, so the index has to read 0 after
    // each of the three attempts.
    for (const auto& s : selections) {
        EXPECT_EQ(context->SelectState(s.index), s.status) << s.index;
        EXPECT_EQ(context->GetStateIndex(), 0);
    }
    int32_t status = -1;
    EXPECT_EQ(context->CreateState(&status, 1), nullptr);
    EXPECT_EQ(status, kStatusUnsupported);
    EXPECT_EQ(context->PushState(7), kStatusUnsupported);
    // A refused kind must not leave a half-made state in the list, so the count is read again
    // after each refusal.
    EXPECT_EQ(context->GetStateCount(), 1);
    EXPECT_EQ(context->SetCanvasKind(2), kStatusUnsupported);
    EXPECT_EQ(context->GetStateCount(), 1);

    ASSERT_EQ(context->PushState(kStateSoftware), 0);
    EXPECT_EQ(context->GetStateCount(), 2);
    // Index 1 was refused above and is valid now that the list holds two states. Index 2 equals
    // the count, one past the last state, and its refusal must leave 1 selected.
    EXPECT_EQ(context->SelectState(1), 0);
    EXPECT_EQ(context->GetStateIndex(), 1);
    EXPECT_EQ(context->SelectState(2), kStatusOutOfRange);
    EXPECT_EQ(context->GetStateIndex(), 1);
}

TEST(DrawingContextTest, SwitchingToTheCurrentKindKeepsTheStateAndAnotherKindReplacesIt)
{
    ContextPtr context = MakeContext();
    context->SetColour(0x00336699);
    context->SetStrokeColour(0x00112233);
    TFontSpec spec;
    spec.size = 30;
    context->SetFontSpec(spec);
    // Kept to tell a preserved canvas from a newly built one with the same kind.
    TCanvas* software = context->Canvas();

    EXPECT_EQ(context->SetCanvasKind(kStateSoftware), 0);
    EXPECT_EQ(context->Canvas(), software);
    EXPECT_EQ(context->GetColour(), 0x00336699u);
    EXPECT_EQ(context->GetStrokeColour(), 0x00112233u);
    EXPECT_EQ(context->Font().Spec().size, 30);

    ASSERT_EQ(context->SetCanvasKind(kStateVg), 0);
    TCanvas* vg = context->Canvas();
    EXPECT_EQ(vg->GetKind(), kCanvasKindVg);
    EXPECT_EQ(context->CurrentStateKind(), kStateVg);
    // Still one state: changing the kind replaces the current state in place, where PushState
    // would have added one.
    EXPECT_EQ(context->GetStateCount(), 1);
    context->SetColour(0x00445566);
    EXPECT_EQ(context->SetCanvasKind(kStateVg), 0);
    EXPECT_EQ(context->Canvas(), vg);
    EXPECT_EQ(context->GetColour(), 0x00445566u);

    ASSERT_EQ(context->SetCanvasKind(kStateSoftware), 0);
    EXPECT_EQ(context->Canvas()->GetKind(), kCanvasKindRaster);
    // The first software state was discarded with its settings, so the colour reads 0 and not
    // 0x00336699, and the font size is the default 16 and not 30. Callers have to set both again
    // after a change of kind.
    EXPECT_EQ(context->GetColour(), 0u);
    EXPECT_EQ(context->Font().Spec().size, 16);
}

TEST(DrawingContextTest, TheCentredOriginPutsTheInkBoxInTheMiddle)
{
    struct {
        TRect bounds;
        TRect rect;
        TPoint origin;
    } const cases[] = {
        {{0, -10, 40, 2}, {0, 0, 100, 20}, {30, 14}},
        // Ink that starts right of the origin.
        {{2, -12, 42, 4}, {10, 10, 110, 50}, {38, 34}},
        {{0, -10, 40, 2}, {0, 0, 40, 12}, {0, 10}},
    };
    for (const auto& c : cases) {
        // The free space is halved and the box's own offset taken off. In the first row the ink is
        // 40 by 12 in a 100 by 20 rectangle: x is (100 - 40) / 2 - 0 = 30 and y is (20 - 12) / 2 +
        // 10 = 14. In the second, x is 10 + (100 - 40) / 2 - 2 = 38.
        const TPoint origin = CentredTextOrigin(c.bounds, c.rect);
        EXPECT_EQ(origin.x, c.origin.x);
        EXPECT_EQ(origin.y, c.origin.y);
    }
}

TEST(DrawingContextTest, TextInARectangleIsCentredFromAStringOrACharacterSource)
{
    ContextPtr context = MakeContext();
    UseDejaVu(context.get(), 14);
    BitmapPtr target = MakeBitmap(kFormatTtrrggbb, 240, 80);
    context->SetTarget(target.get());
    const TRect rect{20, 10, 220, 70};
    const char16_t text[] = u"Centred text";
    int32_t status = -1;
    EXPECT_GT(context->DrawTextInRect(&status, TStringRef(text), rect, nullptr), 0);
    EXPECT_EQ(status, 0);
    const TRect ink = InkBox(target.get());
    // Needed before the centring checks: a blank target gives {240, 80, 0, 0}, whose midpoint
    // (120, 40) is also the middle of the rectangle, so drawing nothing would pass them.
    ASSERT_LT(ink.left, ink.right);
    // The tolerance of one pixel allows for rounding, since ink of odd width cannot sit exactly in
    // the middle of an even rectangle.
    EXPECT_NEAR((ink.left + ink.right) / 2.0, (rect.left + rect.right) / 2.0, 1.0);
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, (rect.top + rect.bottom) / 2.0, 1.0);

    // From a source longer than the first buffer, read again after the
    // first allocation fails.
    std::u16string longText(70, u' ');
    // Twelve units at index 29 of 70 leave 29 spaces on both sides, so the padding does not move
    // the text off centre.
    longText.replace(29, 12, text);
    BitmapPtr again = MakeBitmap(kFormatTtrrggbb, 240, 80);
    context->SetTarget(again.get());
    TItemSource source(longText);
    {
        coretest::FailingAllocator failing;
        failing.Arm(1, 1);
        status = -1;
        EXPECT_GT(context->DrawSourceInRect(&status, &source, rect, nullptr), 0);
        // Shows that the allocation failure really happened; without it the test could pass with
        // the retry never taken.
        EXPECT_EQ(failing.Failed(), 1);
    }
    EXPECT_EQ(status, 0);
    EXPECT_GT(InkCount(again.get()), 100);
    const TRect streamed = InkBox(again.get());
    EXPECT_NEAR((streamed.left + streamed.right) / 2.0, (rect.left + rect.right) / 2.0, 1.0);
    EXPECT_NEAR((streamed.top + streamed.bottom) / 2.0, (rect.top + rect.bottom) / 2.0, 1.0);
}

// Memory that runs out again after the purge is reported, with nothing
// drawn; a null source is refused.
TEST(DrawingContextTest, TextFromASourceInARectangleReportsWhatItCouldNotDo)
{
    ContextPtr context = MakeContext();
    UseDejaVu(context.get(), 14);
    TItemSource source(u"Centred text");
    const TRect rect{20, 10, 220, 70};
    const TDrawn starved = DrawOnWhite(context.get(), 240, 80, [&](int32_t* status) {
        // The allocator lives only inside the callable, so the target made before it and the pixel
        // copy made after it are not affected.
        coretest::FailingAllocator failing;
        failing.Arm(1, -1);
        const int32_t advance = context->DrawSourceInRect(status, &source, rect, nullptr);
        // Two failures are the first attempt and the one repeated after the purge; a higher count
        // would mean it kept on trying.
        EXPECT_EQ(failing.Failed(), 2);
        return advance;
    });
    EXPECT_EQ(starved.status, kStatusOutOfMemory);
    EXPECT_EQ(starved.advance, 0);
    EXPECT_EQ(starved.ink, 0);

    const TDrawn null = DrawOnWhite(context.get(), 240, 80, [&](int32_t* status) {
        return context->DrawSourceInRect(status, nullptr, rect, nullptr);
    });
    EXPECT_EQ(null.status, kStatusInvalidArgument);
    EXPECT_EQ(null.advance, 0);
    EXPECT_EQ(null.ink, 0);
}

// A source in a rectangle draws what DrawTextFromSource reads from it:
// the same pixels as DrawTextInRect of that text as a string, and as
// DrawTextFromSource at the origin that centres the text's ink box.
TEST(DrawingContextTest, TextFromASourceInARectangleIsTheTextDrawTextFromSourceReads)
{
    const std::u16string longText = u"A text longer than the first buffer of sixty-four code units, so that reading "
                                    u"it doubles the buffer once, and then once more past twice that.";
    // Guards the test's own data: should the first buffer grow, this fails before the long cases
    // quietly stop covering a second doubling.
    ASSERT_GT(longText.size(), size_t{2 * kSourceFirstBuffer});
    // Non-text items are counted over the whole text, not per gap. With four after "Cen" and five
    // after "tred", the ninth comes right before " text", so "Centred" is what remains. Three
    // items around the 70th unit stay below the limit and the text goes on.
    struct {
        const char* name;
        std::u16string source;
        int32_t firstCharacter; // -1: no layout
        std::u16string text;    // what is read, drawn from the first character
    } const cases[] = {
        {"plain text", u"Centred text", -1, u"Centred text"},
        {"text around non-text items", Objects(1) + u"Cen" + Objects(1) + u"tred" + Objects(2) + u" text" + Objects(1),
         -1, u"Centred text"},
        {"eight non-text items in a row are passed over", u"Centred" + Objects(8) + u" text", -1, u"Centred text"},
        {"a ninth non-text item in a row ends the text", u"Centred" + Objects(9) + u" text", -1, u"Centred"},
        {"the ninth non-text item ends the text when they are apart too",
         u"Cen" + Objects(4) + u"tred" + Objects(5) + u" text", -1, u"Centred"},
        {"past the first buffer", longText, -1, longText},
        {"non-text items past the first buffer", longText.substr(0, 70) + Objects(3) + longText.substr(70), -1,
         longText},
        {"from the layout's first character", u"..Centred" + Objects(2) + u" text", 2, u"Centred text"},
        {"an empty source", u"", -1, u""},
        {"only non-text items", Objects(3), -1, u""},
        {"a first character past the end", u"Centred", 9, u""},
    };
    constexpr int32_t kWidth = 1000;
    constexpr int32_t kHeight = 80;
    const TRect rect{20, 10, kWidth - 20, kHeight - 10};
    ContextPtr context = MakeContext();
    UseDejaVu(context.get(), 12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTextLayout sourceLayout;
        // Only the source's layout carries the offset. The string in the case already begins at
        // that character, as in "..Centred" with offset 2, so its layout keeps the defaults.
        // Either both calls get a layout or neither does.
        sourceLayout.firstCharacter = c.firstCharacter;
        const TTextLayout* fromSource = c.firstCharacter >= 0 ? &sourceLayout : nullptr;
        const TTextLayout textLayout;
        const TTextLayout* fromText = c.firstCharacter >= 0 ? &textLayout : nullptr;

        const TDrawn expected = DrawOnWhite(context.get(), kWidth, kHeight, [&](int32_t* status) {
            return context->DrawTextInRect(status, TStringRef(c.text.c_str(), static_cast<int32_t>(c.text.size())),
                                           rect, fromText);
        });
        TItemSource source(c.source);
        const TDrawn drawn = DrawOnWhite(context.get(), kWidth, kHeight, [&](int32_t* status) {
            return context->DrawSourceInRect(status, &source, rect, fromSource);
        });
        EXPECT_EQ(drawn.status, expected.status);
        EXPECT_EQ(drawn.advance, expected.advance);
        EXPECT_TRUE(drawn.pixels == expected.pixels);
        // Equal pixels alone would also hold for two blank targets, so ink is required exactly
        // when there is text to draw.
        EXPECT_EQ(drawn.ink > 0, !c.text.empty());

        int32_t status = -1;
        TTextMetrics metrics;
        // The test does not seek the source back between its three uses, so equal results also
        // need each call to start from the same character, wherever the last one stopped.
        context->Font().MeasureFromSource(&status, &source, fromSource, &metrics);
        ASSERT_EQ(status, 0);
        const TRect bounds{metrics.words[kLineInkLeft], metrics.words[kLineInkTop], metrics.words[kLineInkRight],
                           metrics.words[kLineInkBottom]};
        // Repeats the rectangle call by hand: measure the ink box, derive the origin from it, then
        // draw at that point. Any difference in pixels means the two paths disagree on box or
        // origin.
        const TDrawn read = DrawOnWhite(context.get(), kWidth, kHeight, [&](int32_t* s) {
            return context->DrawTextFromSource(s, &source, CentredTextOrigin(bounds, rect), fromSource, nullptr);
        });
        EXPECT_EQ(read.status, drawn.status);
        EXPECT_EQ(read.advance, drawn.advance);
        EXPECT_TRUE(read.pixels == drawn.pixels);
    }
}

TEST(DrawingContextTest, FontsReachTheContextThroughItsForwardersNotThroughAnEngine)
{
    EnginePtr engine = MakeEngine();
    // Garuda goes into a separate engine first, so that finding it through the context would show
    // the two share fonts.
    ASSERT_EQ(engine->AddFontFile(nullptr, kGaruda.c_str(), nullptr, nullptr), 0);
    ContextPtr context = MakeContext();
    TFontSpec garuda;
    garuda.family.Replace(0, 0, u"Garuda", 6, sizeof(char16_t));
    // Taken as a baseline because the default engine may already hold fonts from other tests.
    const int32_t before = context->FontCount();
    const TFontFace* face = context->FindFont(garuda, 0);
    // The lookup may answer null or some fallback face; what matters is that it is not Garuda.
    EXPECT_TRUE(face == nullptr || coretest::FamilyOf(face) != "Garuda");

    TFontSource source;
    source.kind = kFontSourcePath;
    source.path = kGaruda.c_str();
    TFontFile* file = nullptr;
    ASSERT_EQ(context->AddFontSource(source, &file), 0);
    EXPECT_EQ(context->FontCount(), before + 1);
    // A new file is appended, so its index is the old count, and the index after it is past the
    // end and answers null.
    EXPECT_EQ(context->FontByIndex(before), file);
    EXPECT_EQ(context->FontByIndex(before + 1), nullptr);
    EXPECT_EQ(coretest::FamilyOf(context->FindFont(garuda, 0)), "Garuda");
    // The separate engine still holds its single file, so the context's registration did not reach
    // it either.
    EXPECT_EQ(FontEngineCoreOf(engine.get())->FontCount(), 1);
}

TEST(DrawingContextTest, SegmentsAndPolygonsAreStrokedInTheStrokeColour)
{
    ContextPtr context = MakeContext();
    BitmapPtr target = MakeBitmap(kFormatTtrrggbb, 64, 64);
    context->SetTarget(target.get());
    context->SetStrokeColour(0x00FF0000);
    EXPECT_EQ(context->DrawSegment(TPoint{4, 10}, TPoint{60, 10}, 0), 0);
    EXPECT_EQ(GetPixel(target.get(), 30, 10) & 0x00FFFFFFu, 0x00FF0000u);
    // Polygon points are in 1/64 pixel, unlike the whole pixels given to DrawSegment: 10 << 6 is
    // 640, which lands on pixel 10.
    const TPoint square[] = {{10 << 6, 30 << 6}, {50 << 6, 30 << 6}, {50 << 6, 60 << 6}, {10 << 6, 60 << 6}};
    EXPECT_EQ(context->DrawPolygon(square, 4, 6), 0);
    EXPECT_EQ(GetPixel(target.get(), 30, 30) & 0x00FFFFFFu, 0x00FF0000u);
    // Pixel (30, 45) is halfway between the edges at 30 and 60. It stays white because the outline
    // is stroked and the inside is not filled.
    EXPECT_EQ(GetPixel(target.get(), 30, 45), 0xFFFFFFFFu);
    EXPECT_EQ(context->DrawPolygon(nullptr, 0, 6), kStatusInvalidArgument);
}

TEST(DrawingContextTest, TextOnTheOpenVgStateLandsWhereTheSoftwareStateDrawsIt)
{
    ContextPtr context = MakeContext();
    UseDejaVu(context.get(), 18);
    TFontSpec spec;
    // Saved before the loop because the change to the other kind builds a new state with the
    // default font; without setting it again the second text would be drawn at another size.
    context->GetFontSpec(&spec);
    std::vector<TRect> boxes;
    for (int32_t kind : {kStateSoftware, kStateVg}) {
        ASSERT_EQ(context->SetCanvasKind(kind), 0);
        context->SetFontSpec(spec);
        BitmapPtr target = MakeBitmap(kFormatTtrrggbb, 200, 60);
        context->SetTarget(target.get());
        int32_t status = -1;
        EXPECT_GT(context->DrawText(&status, TStringRef(u"Vector"), TPoint{20, 40}, nullptr, nullptr), 0);
        EXPECT_EQ(status, 0);
        EXPECT_GT(InkCount(target.get()), 100);
        boxes.push_back(InkBox(target.get()));
    }
    // The two canvases may cover edge pixels differently, so each side of the box may differ by
    // one.
    EXPECT_NEAR(boxes[0].left, boxes[1].left, 1);
    EXPECT_NEAR(boxes[0].top, boxes[1].top, 1);
    EXPECT_NEAR(boxes[0].right, boxes[1].right, 1);
    EXPECT_NEAR(boxes[0].bottom, boxes[1].bottom, 1);
}

TEST(DefaultEngineCoreTest, TheCoreIsMadeOnceUnderItsIdAndReleasedWithTheRegistry)
{
    int32_t status = -1;
    TFontEngineCore* core = GetDefaultEngineCore(&status);
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_NE(LibraryContextGet(kFontEngineId), nullptr);
    EXPECT_EQ(GetDefaultEngineCore(&status), core);
    // The earlier pointer must not be used after this. The new core below is not compared with it,
    // as an allocator may hand out the same address again.
    ReleaseDefaultEngineCore();
    EXPECT_EQ(LibraryContextGet(kFontEngineId), nullptr);
    status = -1;
    EXPECT_NE(GetDefaultEngineCore(&status), nullptr);
    EXPECT_EQ(status, 0);
}

// Text from a character source draws as the same text from a string, and
// the text's outlines come back as a path object.
TEST(DrawingContextTest, TextFromASourceAndAsAPathUseTheCurrentFont)
{
    ContextPtr context = MakeContext();
    UseDejaVu(context.get(), 14);
    const std::u16string text = u"Sourced text";
    BitmapPtr fromString = MakeBitmap(kFormatTtrrggbb, 240, 80);
    context->SetTarget(fromString.get());
    int32_t status = -1;
    const int32_t advance = context->DrawText(&status, TStringRef(text.c_str()), TPoint{10, 40}, nullptr, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_GT(advance, 0);

    TItemSource source(text);
    BitmapPtr fromSource = MakeBitmap(kFormatTtrrggbb, 240, 80);
    context->SetTarget(fromSource.get());
    // Set back to -1 so that the 0 left by the previous call cannot pass for this one's.
    status = -1;
    EXPECT_EQ(context->DrawTextFromSource(&status, &source, TPoint{10, 40}, nullptr, nullptr), advance);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Pixels(fromSource.get()), Pixels(fromString.get()));

    status = -1;
    // The caller owns the returned path, so it goes straight into a unique_ptr.
    std::unique_ptr<TDoublePath> path(
        context->TextToPath(&status, TStringRef(text.c_str()), TPoint{10, 40}, nullptr, nullptr));
    EXPECT_EQ(status, 0);
    ASSERT_NE(path, nullptr);
    EXPECT_GT(path->PointCount(), 0);
}
