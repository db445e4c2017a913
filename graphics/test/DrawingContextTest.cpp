// The drawing context: its states and their edge cases, switching canvas
// kinds, its registration, fonts through its forwarders, and text centred
// in a rectangle from a string or a character stream.
#include "FontEngineTestSupport.h"
#include "VgCanvasTestSupport.h"

#include "graphics/DrawingContext.h"
#include "graphics/FontEngineCore.h"
#include "graphics/Outline.h"
#include "graphics/TextSource.h"

#include "CoreTestSupport.h"

#include "base/LibraryContext.h"
#include "base/Status.h"
#include "base/Utf16CharStream.h"

#include <memory>
#include <string>

using namespace enginetest;

namespace {

struct ContextDeleter {
    void operator()(TDrawingContext* context) const { DestroyDrawingContext(context); }
};
using ContextPtr = std::unique_ptr<TDrawingContext, ContextDeleter>;

ContextPtr MakeContext()
{
    int32_t status = -1;
    ContextPtr context(CreateDrawingContext(&status));
    EXPECT_EQ(status, 0);
    return context;
}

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
    ASSERT_EQ(context->AddFontSource(source, &file), 0);
    ASSERT_NE(file, nullptr);
    TFontDescription description;
    std::copy_n(u"DejaVu Sans", 11, description.family);
    description.size = size;
    ASSERT_EQ(context->SetFontDescription(description), 0);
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
    EXPECT_EQ(context->Engine(), GetDefaultEngineCore(&status));
    EXPECT_EQ(context->Font().engine, context->Engine());

    // A second context takes the registration; destroying the first leaves
    // it, destroying the second removes it.
    ContextPtr second = MakeContext();
    EXPECT_EQ(LibraryContextGet(kGraphicsCoreId), second.get());
    context.reset();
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
    for (const auto& s : selections) {
        EXPECT_EQ(context->SelectState(s.index), s.status) << s.index;
        EXPECT_EQ(context->GetStateIndex(), 0);
    }
    int32_t status = -1;
    EXPECT_EQ(context->CreateState(&status, 1), nullptr);
    EXPECT_EQ(status, kStatusUnsupported);
    EXPECT_EQ(context->PushState(7), kStatusUnsupported);
    EXPECT_EQ(context->GetStateCount(), 1);
    EXPECT_EQ(context->SetCanvasKind(2), kStatusUnsupported);
    EXPECT_EQ(context->GetStateCount(), 1);

    ASSERT_EQ(context->PushState(kStateSoftware), 0);
    EXPECT_EQ(context->GetStateCount(), 2);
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
    EXPECT_EQ(context->GetStateCount(), 1);
    context->SetColour(0x00445566);
    EXPECT_EQ(context->SetCanvasKind(kStateVg), 0);
    EXPECT_EQ(context->Canvas(), vg);
    EXPECT_EQ(context->GetColour(), 0x00445566u);

    ASSERT_EQ(context->SetCanvasKind(kStateSoftware), 0);
    EXPECT_EQ(context->Canvas()->GetKind(), kCanvasKindRaster);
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
        const TPoint origin = CentredTextOrigin(c.bounds, c.rect);
        EXPECT_EQ(origin.x, c.origin.x);
        EXPECT_EQ(origin.y, c.origin.y);
    }
}

TEST(DrawingContextTest, TextInARectangleIsCentredFromAStringOrAStream)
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
    ASSERT_LT(ink.left, ink.right);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, (rect.left + rect.right) / 2.0, 1.0);
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, (rect.top + rect.bottom) / 2.0, 1.0);
    const std::vector<uint32_t> fromString = Pixels(target.get());

    // From a stream longer than the first buffer, once after the first
    // allocation fails.
    std::u16string longText(70, u' ');
    longText.replace(29, 12, text);
    BitmapPtr again = MakeBitmap(kFormatTtrrggbb, 240, 80);
    context->SetTarget(again.get());
    TUtf16CharStream stream(longText.c_str(), static_cast<int32_t>(longText.size()));
    {
        coretest::FailingAllocator failing;
        failing.Arm(1, 1);
        status = -1;
        context->DrawSourceInRect(&status, &stream, rect, nullptr);
        EXPECT_EQ(failing.Failed(), 1);
    }
    EXPECT_EQ(status, 0);
    EXPECT_GT(InkCount(again.get()), 100);
    const TRect streamed = InkBox(again.get());
    EXPECT_NEAR((streamed.left + streamed.right) / 2.0, (rect.left + rect.right) / 2.0, 1.0);
}

TEST(DrawingContextTest, FontsReachTheContextThroughItsForwardersNotThroughAnEngine)
{
    EnginePtr engine = MakeEngine();
    ASSERT_EQ(engine->AddFontFile(nullptr, kGaruda.c_str(), nullptr, nullptr), 0);
    ContextPtr context = MakeContext();
    TFontSpec garuda;
    garuda.family.Replace(0, 0, u"Garuda", 6, sizeof(char16_t));
    const int32_t before = context->FontCount();
    const TFontFace* face = context->FindFont(garuda, 0);
    EXPECT_TRUE(face == nullptr || coretest::FamilyOf(face) != "Garuda");

    TFontSource source;
    source.kind = kFontSourcePath;
    source.path = kGaruda.c_str();
    TFontFile* file = nullptr;
    ASSERT_EQ(context->AddFontSource(source, &file), 0);
    EXPECT_EQ(context->FontCount(), before + 1);
    EXPECT_EQ(context->FontByIndex(before), file);
    EXPECT_EQ(context->FontByIndex(before + 1), nullptr);
    EXPECT_EQ(coretest::FamilyOf(context->FindFont(garuda, 0)), "Garuda");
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
    const TPoint square[] = {{10 << 6, 30 << 6}, {50 << 6, 30 << 6}, {50 << 6, 60 << 6}, {10 << 6, 60 << 6}};
    EXPECT_EQ(context->DrawPolygon(square, 4, 6), 0);
    EXPECT_EQ(GetPixel(target.get(), 30, 30) & 0x00FFFFFFu, 0x00FF0000u);
    EXPECT_EQ(GetPixel(target.get(), 30, 45), 0xFFFFFFFFu);
    EXPECT_EQ(context->DrawPolygon(nullptr, 0, 6), kStatusInvalidArgument);
}

TEST(DrawingContextTest, TextOnTheOpenVgStateLandsWhereTheSoftwareStateDrawsIt)
{
    ContextPtr context = MakeContext();
    UseDejaVu(context.get(), 18);
    TFontSpec spec;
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

    class TStringSource final : public TCharacterSource {
    public:
        explicit TStringSource(const std::u16string& s) : units(s) { }
        int32_t NextCharacter() override
        {
            return position < static_cast<int32_t>(units.size()) ? units[static_cast<size_t>(position++)] : kSourceEnd;
        }
        int32_t Position() const override { return position; }
        bool Seek(int32_t p) override
        {
            if (p < 0 || p > static_cast<int32_t>(units.size()))
                return false;
            position = p;
            return true;
        }

    private:
        const std::u16string& units;
        int32_t position = 0;
    } source(text);
    BitmapPtr fromSource = MakeBitmap(kFormatTtrrggbb, 240, 80);
    context->SetTarget(fromSource.get());
    status = -1;
    EXPECT_EQ(context->DrawTextFromSource(&status, &source, TPoint{10, 40}, nullptr, nullptr), advance);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Pixels(fromSource.get()), Pixels(fromString.get()));

    status = -1;
    std::unique_ptr<TDoublePath> path(
        context->TextToPath(&status, TStringRef(text.c_str()), TPoint{10, 40}, nullptr, nullptr));
    EXPECT_EQ(status, 0);
    ASSERT_NE(path, nullptr);
    EXPECT_GT(path->PointCount(), 0);
}
