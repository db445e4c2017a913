// Running out of memory at every allocation in turn: the glyph builders,
// the kernel, the effects and the fallback search answer 1, leave the entry
// as it was and keep nothing.
#include "GlyphTestSupport.h"
#include "TestFontFormat.h"

#include "graphics/FontManager.h"
#include "graphics/FontSpec.h"
#include "graphics/GlowKernel.h"
#include "graphics/GlyphEntry.h"
#include "graphics/GlyphTransformer.h"
#include "graphics/Outline.h"

#include "base/Allocator.h"
#include "base/LibraryContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Fails exactly the n-th allocation after Arm(n) (none after Arm(0)).
class NthFailingAllocator final : public TMallocAllocator {
public:
    // The fixture's allocator becomes the context's allocator for its whole lifetime. The limit
    // passed to the base is the largest int32_t, so failures come from Arm, not from the limit.
    NthFailingAllocator() : TMallocAllocator(0x7FFFFFFF) { previous = SetContextAllocator(this); }
    ~NthFailingAllocator() override { SetContextAllocator(previous); }
    void Arm(int32_t n)
    {
        // The count restarts with every Arm, so n is relative to this call and not to what the
        // fixture allocated earlier.
        failAt = n;
        count = 0;
    }
    void* Alloc(int32_t size) override
    {
        // Counting comes before the comparison: the first allocation is number 1, so Arm(0) never
        // matches. Once the n-th request has failed, later ones succeed again, which lets clean-up
        // code that allocates run normally.
        if (++count == failAt)
            return nullptr;
        return TMallocAllocator::Alloc(size);
    }
    // Whether the armed allocation was reached.
    bool Reached() const { return failAt > 0 && count >= failAt; }

private:
    int32_t failAt = 0;
    int32_t count = 0;
    TAllocator* previous = nullptr;
};

// Runs `operation` failing allocation n = 1, 2, ... until it runs through
// without reaching n; every failing run must answer 1 and free what it
// took. `check` sees each failing run's outcome. Answers the runs made.
int32_t EveryAllocationFails(NthFailingAllocator* allocator, TCanvasEngine* engine,
                             const std::function<int32_t()>& operation, const std::function<void()>& check,
                             const char* what)
{
    // An operation with three allocations fails for n = 1, 2 and 3, then runs through with n = 4,
    // and 4 is the answer. The upper bound only stops an operation that never gets through.
    for (int32_t n = 1; n < 100000; ++n) {
        delete engine->glowKernel; // each run makes its kernel anew
        engine->glowKernel = nullptr;
        // The baseline is taken after the old kernel is gone; otherwise its bytes would be in
        // `before` but not in the figure compared later.
        const int32_t before = allocator->InUse();
        allocator->Arm(n);
        const int32_t status = operation();
        // This must be read before Arm(0), which clears both fields and would make Reached()
        // answer false.
        const bool reached = allocator->Reached();
        allocator->Arm(0);
        // What the successful run produced is not freed here; it stays with the caller, which
        // deletes it after the loop.
        if (!reached) {
            EXPECT_EQ(status, 0) << what << ": the run without failures";
            return n;
        }
        EXPECT_EQ(status, kStatusOutOfMemory) << what << ": allocation " << n;
        // `check` runs before the leak comparison, because it may also release caches that a
        // failing run is allowed to fill.
        check();
        // A kernel finished before the failure stays with the engine and would otherwise be
        // counted as a leak.
        delete engine->glowKernel;
        engine->glowKernel = nullptr;
        EXPECT_EQ(allocator->InUse(), before) << what << ": allocation " << n << " leaked";
        if (status != kStatusOutOfMemory)
            return n;
    }
    ADD_FAILURE() << what << ": never ran through";
    return 0;
}

class GlyphAllocationTest : public ::testing::Test {
public:
    // Members are destroyed in reverse order, so the engine goes first, while this allocator is
    // still installed to take its memory back.
    NthFailingAllocator allocator;
    TestCanvasEngine engine;
};

TEST_F(GlyphAllocationTest, CreateGlowKernel)
{
    TGlowKernel* kernel = nullptr;
    const int32_t runs = EveryAllocationFails(
        &allocator, &engine,
        [&] {
            int32_t status = 0;
            kernel = CreateGlowKernel(&status, &engine, 4, 200, 0);
            return status;
        },
        [&] { EXPECT_EQ(kernel, nullptr); }, "CreateGlowKernel");
    // More than 2 means that allocations 1 and 2 were both made to fail, so the kernel needs at
    // least two.
    EXPECT_GT(runs, 2);
    delete kernel;
}

TEST_F(GlyphAllocationTest, CreateLayeredGlyph)
{
    // The square spans 512 units each way, with y from -512 to 0. That agrees with the 8 by 8
    // metrics and top -8 below, at 64 units per pixel.
    TOutline outline;
    ASSERT_EQ(outline.AddPoint(0, -512, kOutlineOnCurve), 0);
    ASSERT_EQ(outline.AddPoint(512, -512, kOutlineOnCurve), 0);
    ASSERT_EQ(outline.AddPoint(512, 0, kOutlineOnCurve), 0);
    ASSERT_EQ(outline.AddPoint(0, 0, kOutlineOnCurve), 0);
    const TEffectLayer items[3] = {
        {0, 0, 1.0 / 16, 0, 0x00FF0000, 2, 0, 0},               // an outer stroke left hollow
        {2.0 / 16, 2.0 / 16, 0, 3.0 / 16, 0, 0, 0x00808080, 1}, // a blurred shadow
        {0, 0, 0, 0, 0, 0, 0x00000000, 1},
    };
    TFontSpec spec;
    ASSERT_EQ(spec.SetEffectLayers(items, 3, 0), 0);
    const TGlyphMetrics square{0, -8, 9 * kFixedOne, 8, 8};
    // The cast gives both list items the same pointer type, without which the initializer list
    // could not be deduced. The first pass has no layer list, the second has three layers.
    for (const TEffectLayerList* list : {static_cast<const TEffectLayerList*>(nullptr), spec.EffectLayers()}) {
        TLayeredGlyph* glyph = nullptr;
        EveryAllocationFails(
            &allocator, &engine,
            [&] {
                int32_t status = 0;
                glyph = CreateLayeredGlyph(&status, &engine, nullptr, outline, list, square, nullptr, 0, true);
                return status;
            },
            [&] { EXPECT_EQ(glyph, nullptr); }, list == nullptr ? "a plain layered glyph" : "three layers");
        ASSERT_NE(glyph, nullptr);
        EXPECT_GT(glyph->LayerCount(), 0);
        delete glyph;
    }
}

TEST_F(GlyphAllocationTest, Effects)
{
    TPlainTestFace face;
    // Both colours are set because some words, such as 0x700, apply nothing without them, and the
    // last check wants a new image for each word.
    face.request.effectColourA = 0x00FF0000;
    face.request.effectColourB = 0x000000FF;
    const uint32_t words[] = {0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x800, 0x900, 0xA00, 0x1200, 0x80, 0x980};
    for (uint32_t word : words) {
        TBitmapGlyph glyph(&face, TGlyphMetrics{0, -6, 7 * kFixedOne, 6, 6}, nullptr, 0,
                           MaskFromRows({"..##..", ".####.", "##..##", "######", "##..##", "##..##"}));
        const TBitmap* image = glyph.image;
        // The rows are kept besides the pointer, since an equal pointer alone would not show
        // pixels changed in place.
        const std::vector<std::string> rows = RowsOf(image);
        TGlyphEffectApplier applier;
        char what[32];
        std::snprintf(what, sizeof what, "effect 0x%X", word);
        EveryAllocationFails(
            &allocator, &engine,
            [&] {
                uint32_t applied = 0;
                return applier.ApplyGlyphEffect(&engine, 44 * kFixedOne, &glyph, word, &applied);
            },
            [&] {
                EXPECT_EQ(glyph.image, image) << what;
                EXPECT_EQ(RowsOf(glyph.image), rows) << what;
                EXPECT_EQ(glyph.metrics.width, 6) << what;
                EXPECT_EQ(glyph.metrics.left, 0) << what;
                EXPECT_EQ(glyph.metrics.advance, 7 * kFixedOne) << what;
            },
            what);
        // The last run had no failure, so the effect must have put in another image.
        EXPECT_NE(glyph.image, image) << what;
    }
}

TEST_F(GlyphAllocationTest, TheFallbackSearch)
{
    TFontManager manager;
    ASSERT_EQ(manager.AddDriver(new testfont::TTestDriver()), 0);
    // Each face covers its own range of hexadecimal codes: Main 41-5A, Cyr 410-44F, Thai E02-E30.
    const std::string text =
        std::string(testfont::kMagic) + "face Main|40|41-5A||\nface Cyr|40|410-44F||\nface Thai|40|E02-E30||\n";
    TFontSource source;
    source.kind = kFontSourceMemory;
    source.bytes = text.data();
    source.length = static_cast<int32_t>(text.size());
    TFontFile* file = nullptr;
    ASSERT_EQ(manager.AddFont(source, &file, nullptr, false, 0, 0, 0), 0);
    // Probing happens ahead of the runs, before any baseline of memory in use is taken.
    for (int32_t i = 0; i < file->FaceCount(); ++i)
        file->Face(i)->ProbeScripts();
    TFaceEngine faceEngine(&manager);
    ASSERT_EQ(faceEngine.Init(), 0);
    TFontFace* main = file->Face(0);
    TFontSpec spec;
    testfont::Assign(&spec.family, "Main");
    spec.size = 20;
    ASSERT_EQ(main->PrepareFor(&faceEngine, spec, 1), 0);
    // 0x41 is in Main itself, 0x416 is in Cyr and 0xE05 in Thai. 0x460 is in none of them, so it
    // ends at the missing box.
    for (int32_t c : {0x41, 0x416, 0xE05, 0x460}) {
        TGlyphEntry* glyph = nullptr;
        EveryAllocationFails(
            &allocator, &faceEngine,
            [&] {
                int32_t status = 0;
                uint32_t applied = 0;
                glyph = main->FindGlyphWithFallback(&status, &faceEngine, c, 0, 0, &applied,
                                                    kFallbackFaces | kFallbackMissingBox);
                return status;
            },
            [&] {
                EXPECT_EQ(glyph, nullptr);
                // Faces found before the failure stay cached: not a leak.
                main->fallbackCache.Clear();
            },
            "the fallback search");
        ASSERT_NE(glyph, nullptr) << std::hex << c;
        delete glyph;
        // The successful run may have cached faces too; the next character must start with an
        // empty cache, as its failing runs do.
        main->fallbackCache.Clear();
    }
}

} // namespace
