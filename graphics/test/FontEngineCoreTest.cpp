// The font engine core: construction failing at every allocation, the
// settings, one render per glyph key, the two glyph caches with their joint
// budget, the rendering modes, the transformer and blanks, the font cache's
// eviction and generation, the retries after running out of memory, and the
// lock against clearing and removing.
#include "CoreTestSupport.h"

#include "graphics/FontManager.h"
#include "graphics/GlyphTransformer.h"
#include "graphics/RasterCanvas.h"
#include "graphics/Shaper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using coretest::AddPath;
using coretest::FailingAllocator;
using coretest::Pixels;
using coretest::SetFamily;

namespace {

// Builds a new engine core for each test, so render counts, cache counts and generations begin
// afresh and can be compared with exact numbers. DejaVu Sans is registered first and the font asks
// for it by family name.
class FontEngineCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int32_t status = kStatusSuccess;
        core = TFontEngineCore::CreateEngineCore(&status, 0);
        // A fatal failure here makes gtest skip the test body but still run TearDown, which copes
        // with a null core because deleting null does nothing.
        ASSERT_NE(core, nullptr) << status;
        ASSERT_EQ(AddPath(core, KAVRO_FONT_DEJAVU_SANS), kStatusSuccess);
        font = std::make_unique<TCoreFont>(core);
        SetFamily(font.get(), "DejaVu Sans");
    }
    void TearDown() override
    {
        // The font was built on the core and points to it, so it goes first.
        font.reset();
        delete core;
    }

    // Asks for a glyph of the fixture's font. A caller that passes no status expects success and
    // the helper checks it; one that passes a status gets it back unchecked and must test it
    // itself.
    TGlyphEntry* Glyph(int32_t code, int32_t* status = nullptr, int32_t mode = kGlyphModeAny, int32_t x = 0,
                       int32_t y = 0)
    {
        // Starts from success on each call, so a status left over from an earlier request in the
        // same test never reaches the engine.
        int32_t s = kStatusSuccess;
        TGlyphEntry* glyph = core->GetGlyph(font.get(), &s, code, mode, x, y, true);
        if (status != nullptr)
            *status = s;
        else
            EXPECT_EQ(s, kStatusSuccess) << "U+" << std::hex << code;
        return glyph;
    }

    // The 1087 pixels of a 40 x 40 canvas with the glyph drawn in black at
    // (10, 30).
    std::vector<uint8_t> DrawnOnCanvas(TGlyphEntry* glyph)
    {
        int32_t status = kStatusSuccess;
        TBitmap* target = BitmapCreate(&status, 1087, 40, 40, 0, nullptr);
        EXPECT_NE(target, nullptr);
        // An ASSERT macro returns nothing and cannot be used in a function with a result, so the
        // null case is recorded by EXPECT and left by hand.
        if (target == nullptr)
            return {};
        // White ground, so that the black glyph shows. Whole strides are filled, padding included,
        // which makes two results comparable byte for byte.
        std::memset(target->pixels, 0xFF, static_cast<size_t>(target->stride) * 40);
        std::vector<uint8_t> pixels;
        {
            // The inner block ends the canvas before the bitmap it draws into is destroyed.
            TRasterCanvas canvas(core, target, static_cast<TCanvas*>(nullptr));
            canvas.SetColour(0);
            EXPECT_EQ(glyph->Draw(&canvas, TPoint{10, 30}), kStatusSuccess);
            pixels.assign(target->pixels, target->pixels + static_cast<size_t>(target->stride) * 40);
        }
        BitmapDestroy(target);
        return pixels;
    }

    // Owned by the fixture: created in SetUp, deleted in TearDown.
    TFontEngineCore* core = nullptr;
    std::unique_ptr<TCoreFont> font;
};

// Lets the n-th allocation of the construction fail, for n = 1, 2 and so on, until a run gets
// through without reaching the failing one. That run ends the loop, and its n is one more than the
// number of allocations the construction makes.
TEST(FontEngineCoreCreate, EveryFailingAllocationAnswersNullAndOneAndLeaksNothing)
{
    FailingAllocator allocator;
    int32_t runs = 0;
    for (int32_t n = 1; n < 10000; ++n) {
        // Taken again in each round, so a leak is reported for the allocation that caused it and
        // not for all later ones.
        const int32_t before = allocator.InUse();
        allocator.Arm(n);
        int32_t status = kStatusSuccess;
        TFontEngineCore* core = TFontEngineCore::CreateEngineCore(&status, 0);
        // Read before the allocator is disarmed. The loop relies on Arm(n) starting this count
        // afresh, since otherwise no run after the first would pass as unfailed.
        const bool failed = allocator.Failed() > 0;
        allocator.Arm(0);
        if (!failed) {
            ASSERT_NE(core, nullptr);
            EXPECT_EQ(status, kStatusSuccess);
            delete core;
            EXPECT_EQ(allocator.InUse(), before);
            runs = n;
            break;
        }
        EXPECT_EQ(core, nullptr) << "allocation " << n;
        EXPECT_EQ(status, kStatusOutOfMemory) << "allocation " << n;
        EXPECT_EQ(allocator.InUse(), before) << "allocation " << n << " leaked";
        // Normally deletes null, which does nothing. It matters when the check above failed and a
        // core came back after all.
        delete core;
    }
    // With 8 allocations the first clean run is n = 9, which passes. If no run is clean, runs
    // stays 0 and this check reports it.
    EXPECT_GT(runs, 8) << "the core is made of more than a few allocations";
}

TEST(FontEngineCoreCreate, StartsWithItsPartsAndSettings)
{
    int32_t status = kStatusSuccess;
    std::unique_ptr<TFontEngineCore> core(TFontEngineCore::CreateEngineCore(&status, 0));
    ASSERT_NE(core, nullptr);
    EXPECT_NE(core->fontManager, nullptr);
    EXPECT_NE(core->DefaultFont(), nullptr);
    EXPECT_NE(core->MeasuringCanvas(), nullptr);
    EXPECT_EQ(core->MeasuringCanvas()->GetKind(), kCanvasKindCollision);
    ASSERT_NE(core->GlyphTransformer(), nullptr);
    EXPECT_EQ(core->GlyphTransformer()->Count(), 1);
    EXPECT_NE(core->SfntLibrary(), nullptr);
    EXPECT_EQ(core->PlainGlyphCache().BucketCount(), kPlainGlyphBuckets);
    // The default budgets stand as 1 : 7 : 7, with 32768 for sized fonts and 7 x 32768 = 229376
    // for each glyph cache, the same split that SetCacheBudget makes.
    EXPECT_EQ(core->PlainGlyphCache().Budget(), 229376);
    EXPECT_EQ(core->PositionedGlyphCache().Budget(), 229376);
    EXPECT_EQ(core->FontCache().Budget(), 0x8000);
    EXPECT_EQ(core->EllipsisCharacter(), 0x2026);
    EXPECT_EQ(core->PasswordCharacter(), 0x2A);
    EXPECT_EQ(core->ReplacementCharacter(), 0xFFFF);
    EXPECT_EQ(core->PenWidth26(), 64);
    EXPECT_EQ(core->PenHeight26(), 64);
    ASSERT_NE(core->TextParameters(), nullptr);
    for (int32_t word : core->TextParameters()->words)
        EXPECT_EQ(word, 0);
    // The drivers in the order they are tried: a DejaVu file is taken by
    // the second, the sfnt driver.
    TFontFile* file = nullptr;
    ASSERT_EQ(AddPath(core.get(), KAVRO_FONT_DEJAVU_SANS, &file), kStatusSuccess);
    EXPECT_EQ(file->FaceCount(), 1);
}

// Each call checks the store made by the call before it, because a setter answers the value it
// replaces.
TEST(FontEngineCoreCreate, CharacterSettersAnswerThePreviousValueAndStoreNoneForNonCharacters)
{
    int32_t status = kStatusSuccess;
    std::unique_ptr<TFontEngineCore> core(TFontEngineCore::CreateEngineCore(&status, 0));
    ASSERT_NE(core, nullptr);
    using Setter = int32_t (TFontEngineCore::*)(int32_t);
    struct Case {
        Setter set;
        int32_t initial;
    };
    const Case cases[] = {
        {&TFontEngineCore::SetEllipsisCharacter, 0x2026},
        {&TFontEngineCore::SetPasswordCharacter, 0x2A},
        {&TFontEngineCore::SetReplacementCharacter, 0xFFFF},
    };
    for (const Case& c : cases) {
        // 0x110000 is one past the last Unicode code point, so 0xFFFF is stored in its place, as
        // the next answer shows. 0x10FFFF is kept as it is, -5 again becomes 0xFFFF, and 0x41 is
        // kept. The raw pointer is needed because unique_ptr has no ->* operator.
        EXPECT_EQ((core.get()->*c.set)(0x110000), c.initial);
        EXPECT_EQ((core.get()->*c.set)(0x10FFFF), 0xFFFF);
        EXPECT_EQ((core.get()->*c.set)(-5), 0x10FFFF);
        EXPECT_EQ((core.get()->*c.set)(0x41), 0xFFFF);
        EXPECT_EQ((core.get()->*c.set)(0x42), 0x41);
    }
}

// Tells a hit from a new render in two ways: the same entry pointer comes back, and RenderCount
// stays where it was.
TEST_F(FontEngineCoreTest, AGlyphRequestedTwiceWithTheSameKeyIsRenderedOnce)
{
    TGlyphEntry* a = Glyph('A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(core->RenderCount(), 1);
    EXPECT_EQ(Glyph('A'), a);
    EXPECT_EQ(core->RenderCount(), 1);
    EXPECT_EQ(a->key.code, 'A');
    EXPECT_EQ(core->PlainGlyphCache().Count(), 1);
    EXPECT_EQ(core->PositionedGlyphCache().Count(), 0);
    // Other offsets are another key, in the positioned cache.
    TGlyphEntry* shifted = Glyph('A', nullptr, kGlyphModeAny, 32, 0);
    ASSERT_NE(shifted, nullptr);
    EXPECT_NE(shifted, a);
    // The x offset sits in the upper 16 bits of the key: 32 << 16 is 0x200000, and y = 0 adds
    // nothing.
    EXPECT_EQ(shifted->key.offsets, 32 << 16);
    EXPECT_EQ(Glyph('A', nullptr, kGlyphModeAny, 32, 0), shifted);
    EXPECT_EQ(core->RenderCount(), 2);
    EXPECT_EQ(core->PositionedGlyphCache().Count(), 1);
    // A second font object of the same spec shares the entries.
    TCoreFont twin(*font);
    int32_t status = kStatusSuccess;
    // The glyph key depends on what the font asks for and not on the font object, so the copy
    // finds the entry made for the original and no second sized font is cached.
    EXPECT_EQ(core->GetGlyph(&twin, &status, 'A', kGlyphModeAny, 0, 0, true), a);
    EXPECT_EQ(core->RenderCount(), 2);
    EXPECT_EQ(core->FontCache().Count(), 1);
}

TEST_F(FontEngineCoreTest, FontsOfRenderingKindFourKeepEveryGlyphInThePositionedCache)
{
    TFontSpec spec = font->Spec();
    // The request below has offsets 0, 0, which would go to the plain cache for the fixture's
    // usual font. The rendering mode alone sends it to the positioned one.
    spec.renderMode = kRenderModePositioned;
    font->SetSpec(spec);
    ASSERT_NE(Glyph('A'), nullptr);
    EXPECT_EQ(core->PlainGlyphCache().Count(), 0);
    EXPECT_EQ(core->PositionedGlyphCache().Count(), 1);
    EXPECT_EQ(core->RenderCount(), 1);
    ASSERT_NE(Glyph('A'), nullptr);
    EXPECT_EQ(core->RenderCount(), 1);
}

// The glyph is first made with kGlyphModeAny and then asked for in stricter modes. The mode is
// checked on a hit as well, so an entry made for a lenient caller is not handed to a strict one.
TEST_F(FontEngineCoreTest, AHitWithARenderingFlagTheModeDoesNotAllowIsNoGlyph)
{
    ASSERT_EQ(AddPath(core, KAVRO_FONT_LOHIT_DEVANAGARI), kStatusSuccess);
    struct Case {
        int32_t code;
        uint16_t flag; // the rendering flag of the glyph made in mode 2
        bool mode0;    // what each mode answers for the cached glyph
        bool mode1;
    };
    const Case cases[] = {
        {'A', 0, true, true},
        {0x0915, kGlyphFromFallback, false, true}, // from Lohit Devanagari
        {0x0378, kGlyphMissingBox, false, false},  // unassigned: the box
    };
    for (const Case& c : cases) {
        TGlyphEntry* glyph = Glyph(c.code);
        ASSERT_NE(glyph, nullptr) << c.code;
        EXPECT_EQ(glyph->glyphFlags & (kGlyphFromFallback | kGlyphMissingBox), c.flag) << c.code;
        // Counted after the glyph was made. A refused hit must neither render a substitute nor
        // drop the entry.
        const int64_t renders = core->RenderCount();
        int32_t status = kStatusSuccess;
        EXPECT_EQ(Glyph(c.code, &status, kGlyphModeOwn) != nullptr, c.mode0) << c.code;
        EXPECT_EQ(status, c.mode0 ? kStatusSuccess : kStatusNotFound) << c.code;
        EXPECT_EQ(Glyph(c.code, &status, kGlyphModeFallback) != nullptr, c.mode1) << c.code;
        EXPECT_EQ(status, c.mode1 ? kStatusSuccess : kStatusNotFound) << c.code;
        // A mode above the named ones allows what kGlyphModeAny allows, and the same entry is
        // still there after the refusals.
        EXPECT_EQ(Glyph(c.code, &status, 5), glyph) << c.code;
        EXPECT_EQ(core->RenderCount(), renders) << c.code << ": hits only";
    }
}

// Here nothing is cached beforehand, so the mode limits the search itself: own font only in mode
// 0, fallback fonts but no box in mode 1.
TEST_F(FontEngineCoreTest, AMissInModeZeroTakesNeitherFallbackNorTheBox)
{
    ASSERT_EQ(AddPath(core, KAVRO_FONT_LOHIT_DEVANAGARI), kStatusSuccess);
    for (int32_t code : {0x0915, 0x0378}) {
        int32_t status = kStatusSuccess;
        EXPECT_EQ(Glyph(code, &status, kGlyphModeOwn), nullptr);
        EXPECT_EQ(status, kStatusNotFound);
    }
    int32_t status = kStatusSuccess;
    EXPECT_EQ(Glyph(0x0378, &status, kGlyphModeFallback), nullptr);
    EXPECT_EQ(status, kStatusNotFound);
    // A request that ends in not found leaves no entry behind.
    EXPECT_EQ(core->PlainGlyphCache().Count(), 0);
}

// A glyph code names a face by its id and a glyph by its index, and so goes round the character
// lookup.
TEST_F(FontEngineCoreTest, GlyphCodesSelectTheirFaceById)
{
    TFontFace* face = font->Resolve();
    ASSERT_NE(face, nullptr);
    const int32_t index = face->GlyphIndex('g');
    // Index 0 is the missing glyph in sfnt fonts, so the comparison below would mean nothing with
    // it.
    ASSERT_GT(index, 0);
    const auto code =
        static_cast<int32_t>(FaceGlyphCode(static_cast<uint32_t>(face->id), static_cast<uint32_t>(index)));
    TGlyphEntry* byCode = Glyph(code);
    TGlyphEntry* byCharacter = Glyph('g');
    ASSERT_NE(byCode, nullptr);
    ASSERT_NE(byCharacter, nullptr);
    // The code is part of the key, so the two ways to the same shape give two cache entries with
    // equal pixels.
    EXPECT_NE(byCode, byCharacter);
    EXPECT_EQ(Pixels(byCode), Pixels(byCharacter));
    EXPECT_EQ(byCode->metrics.advance, byCharacter->metrics.advance);
    int32_t status = kStatusSuccess;
    // No registered face has the id 0x7FFF. A glyph code with an unknown face gets no missing box,
    // even in kGlyphModeAny, unlike an unassigned character.
    const auto unknown = static_cast<int32_t>(FaceGlyphCode(0x7FFF, static_cast<uint32_t>(index)));
    EXPECT_EQ(Glyph(unknown, &status), nullptr);
    EXPECT_EQ(status, kStatusNotFound);
}

TEST_F(FontEngineCoreTest, FillingTheGlyphCachesPastTheirJointBudgetEvictsTheLeastRecentlyUsed)
{
    // Large images, so that the 94 + 192 = 286 characters below cost more than the cache may hold.
    // The ASSERT on inserted guards this.
    font->SetSize(64);
    std::vector<int32_t> codes;
    for (int32_t c = 0x21; c <= 0x7E; ++c)
        codes.push_back(c);
    for (int32_t c = 0xC0; c <= 0x17F; ++c)
        codes.push_back(c);
    // Leaves out the first glyph, so the sum is slightly low and the check on it errs on the
    // strict side.
    int64_t inserted = 0;
    TGlyphEntry* first = Glyph(codes[0]);
    ASSERT_NE(first, nullptr);
    for (size_t i = 1; i < codes.size(); ++i) {
        TGlyphEntry* glyph = Glyph(codes[i]);
        ASSERT_NE(glyph, nullptr);
        inserted += glyph->Cost();
        // Touch the most recent glyphs so that the first ones are the
        // least recently used.
        EXPECT_LE(core->PlainGlyphCache().TotalCost(), 229376);
    }
    ASSERT_GT(inserted, 229376) << "the test must overfill the cache";
    const int64_t renders = core->RenderCount();
    // The last glyph is still there, the first went.
    ASSERT_NE(Glyph(codes.back()), nullptr);
    // Unchanged for the last glyph, which is a hit. One more render for codes[0] then proves that
    // it had been evicted.
    EXPECT_EQ(core->RenderCount(), renders);
    ASSERT_NE(Glyph(codes[0]), nullptr);
    EXPECT_EQ(core->RenderCount(), renders + 1);

    // Positioned glyphs count against the same joint budget: the positioned
    // cache gives way while the plain one is full.
    for (size_t i = 0; i < 40; ++i) {
        ASSERT_NE(Glyph(codes[i], nullptr, kGlyphModeAny, 16, 16), nullptr);
        // The sum may pass the limit by the cost of the entry at the head of the positioned cache,
        // because a glyph just handed out has to stay even when the plain cache leaves no room for
        // it.
        EXPECT_LE(core->PlainGlyphCache().TotalCost() + core->PositionedGlyphCache().TotalCost(),
                  229376 + core->PositionedGlyphCache().Head()->entry->Cost());
        EXPECT_GE(core->PositionedGlyphCache().Count(), 1);
    }
}

TEST_F(FontEngineCoreTest, MoreSizesThanTheFontCacheHoldsEvictSizedFontsAndTheFirstFontStillDraws)
{
    font->SetSize(20);
    TGlyphEntry* first = Glyph('R');
    ASSERT_NE(first, nullptr);
    // Pixels, drawing and metrics are copied now, since the entry behind first may be evicted in
    // the loop below and must not be read after it.
    const std::vector<uint8_t> image = Pixels(first);
    const std::vector<uint8_t> drawn = DrawnOnCanvas(first);
    ASSERT_NE(drawn, std::vector<uint8_t>(drawn.size(), 0xFF)) << "the glyph shows";
    const TGlyphMetrics metrics = first->metrics;
    ASSERT_FALSE(image.empty());
    const int32_t generation = core->CacheGeneration();

    // A second font object does the evicting, so the first one keeps its old entry pointer and
    // generation and has to notice by itself that they are stale.
    TCoreFont other(core);
    SetFamily(&other, "DejaVu Sans");
    const int32_t holds = kFontCacheBudget / kSizedFontCost;
    // Asks for 60 sizes more than the budget can hold at kSizedFontCost apiece. Starting at 30
    // keeps clear of size 20, which belongs to the first font.
    for (int32_t size = 30; size < 30 + holds + 60; ++size) {
        other.SetSize(size);
        int32_t status = kStatusSuccess;
        ASSERT_NE(core->GetGlyph(&other, &status, 'R', kGlyphModeAny, 0, 0, true), nullptr) << size;
    }
    EXPECT_GT(core->CacheGeneration(), generation) << "sized fonts were evicted";
    // The first font's entry may be gone: it is looked up again, and the
    // glyph draws as before.
    TGlyphEntry* again = Glyph('R');
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Pixels(again), image);
    EXPECT_EQ(DrawnOnCanvas(again), drawn);
    EXPECT_EQ(again->metrics.advance, metrics.advance);
    EXPECT_EQ(again->metrics.width, metrics.width);
    // The glyph's key points to the sized font that the font holds now, so both were renewed
    // together.
    EXPECT_EQ(again->key.sizedFont, &font->sizedFont->sized);
}

TEST_F(FontEngineCoreTest, CheckFontEntryLooksAStaleEntryUpAgainAndRefusesAFontWithoutEngine)
{
    ASSERT_NE(Glyph('A'), nullptr);
    int32_t status = kStatusSuccess;
    EXPECT_EQ(core->CheckFontEntry(&status, font.get()), core->CacheGeneration());
    EXPECT_EQ(status, kStatusSuccess);
    TSizedFontCacheEntry* entry = font->sizedFont;
    // An entry the cache does not hold under the current generation.
    TSizedFontCacheEntry stranger(99);
    // Only the pointer is exchanged, while the recorded generation still matches. A matching
    // generation alone must therefore not be enough to accept an entry.
    font->sizedFont = &stranger;
    EXPECT_EQ(core->CheckFontEntry(&status, font.get()), core->CacheGeneration());
    EXPECT_EQ(status, kStatusSuccess);
    EXPECT_EQ(font->sizedFont, entry);
    // A generation newer than the cache's.
    font->sizedFont = &stranger;
    // The check has to be for equality: a test for "older than the cache" would accept a
    // generation that is 5 ahead.
    font->sizedFontGeneration = core->CacheGeneration() + 5;
    core->CheckFontEntry(&status, font.get());
    EXPECT_EQ(font->sizedFont, entry);
    EXPECT_EQ(font->sizedFontGeneration, core->CacheGeneration());

    TCoreFont orphan(nullptr);
    EXPECT_EQ(core->CheckFontEntry(&status, &orphan), 0);
    EXPECT_EQ(status, kStatusNoEngine);
    // Reset so that the next check sees the status set by GetGlyph and not the one left by
    // CheckFontEntry.
    status = kStatusSuccess;
    EXPECT_EQ(core->GetGlyph(&orphan, &status, 'A', kGlyphModeAny, 0, 0, true), nullptr);
    EXPECT_EQ(status, kStatusNoEngine);
}

// The lock refuses whatever would empty the caches or remove a font, with kStatusCachesLocked and
// no partial effect. Adding a font stays allowed.
TEST_F(FontEngineCoreTest, WhileLockedTheCachesStayAndNoFontIsRemoved)
{
    TFontFile* lohit = nullptr;
    ASSERT_EQ(AddPath(core, KAVRO_FONT_LOHIT_DEVANAGARI, &lohit), kStatusSuccess);
    for (int32_t c : {0x41, 0x42, 0x0915})
        ASSERT_NE(Glyph(c), nullptr);
    const int32_t glyphs = core->PlainGlyphCache().Count();
    const int32_t fonts = core->FontCount();
    const int32_t generation = core->CacheGeneration();
    core->LockCaches();
    EXPECT_EQ(core->ClearCaches(), kStatusCachesLocked);
    EXPECT_EQ(core->PurgeCaches(), kStatusCachesLocked);
    EXPECT_EQ(core->FlushVolatileGlyphs(), kStatusCachesLocked);
    EXPECT_EQ(core->RemoveFont(lohit), kStatusCachesLocked);
    EXPECT_EQ(core->FontCount(), fonts);
    EXPECT_EQ(core->PlainGlyphCache().Count(), glyphs);
    EXPECT_EQ(core->CacheGeneration(), generation);
    // Registering under the lock keeps the caches and raises the generation.
    ASSERT_EQ(AddPath(core, KAVRO_FONT_GARUDA), kStatusSuccess);
    EXPECT_EQ(core->PlainGlyphCache().Count(), glyphs);
    // The cached glyphs stay, but fonts resolved before the new file came have to be looked up
    // again, and the raised generation tells them so.
    EXPECT_GT(core->CacheGeneration(), generation);
    core->UnlockCaches();

    EXPECT_EQ(core->RemoveFont(lohit), kStatusSuccess);
    // The same number as before the lock, because Garuda came and Lohit Devanagari went. The
    // removal also empties both the glyph and the font cache.
    EXPECT_EQ(core->FontCount(), fonts);
    EXPECT_EQ(core->PlainGlyphCache().Count(), 0);
    EXPECT_EQ(core->FontCache().Count(), 0);
    // The Devanagari glyph now comes from no font: the box.
    TGlyphEntry* box = Glyph(0x0915);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box->glyphFlags & kGlyphMissingBox, 0);
    EXPECT_EQ(core->ClearCaches(), kStatusSuccess);
    EXPECT_EQ(core->PlainGlyphCache().Count(), 0);
}

TEST_F(FontEngineCoreTest, TrimAndBudgetSplit)
{
    for (int32_t c = 'a'; c <= 'z'; ++c)
        ASSERT_NE(Glyph(c), nullptr);
    const int64_t before = core->PlainGlyphCache().TotalCost();
    const int32_t freed = core->TrimCaches(0, 1);
    EXPECT_GT(freed, 0);
    // One of the 26 letters went, and the amount answered is what the total cost fell by.
    EXPECT_EQ(core->PlainGlyphCache().Count(), 25);
    EXPECT_EQ(core->PlainGlyphCache().TotalCost(), before - freed + kSizedFontCost * 0);

    // One fifteenth goes to sized fonts, 150000 / 15 = 10000, and the remaining 140000 is halved
    // between the glyph caches.
    core->SetCacheBudget(150000);
    EXPECT_EQ(core->FontCache().Budget(), 10000);
    EXPECT_EQ(core->PlainGlyphCache().Budget(), 70000);
    EXPECT_EQ(core->PositionedGlyphCache().Budget(), 70000);
    EXPECT_EQ(core->JointGlyphBudget(), 140000);
    // Rounding: 151 / 15 gives 10 and leaves 141, whose half is 70. The odd unit goes to the
    // positioned cache, so the three parts still add up to 151.
    core->SetCacheBudget(151);
    EXPECT_EQ(core->FontCache().Budget(), 10);
    EXPECT_EQ(core->PlainGlyphCache().Budget(), 70);
    EXPECT_EQ(core->PositionedGlyphCache().Budget(), 71);
}

TEST_F(FontEngineCoreTest, VolatileFacesLoseTheirGlyphsOnAFlushAndOthersKeepThem)
{
    ASSERT_EQ(AddPath(core, KAVRO_FONT_LOHIT_DEVANAGARI), kStatusSuccess);
    TGlyphEntry* latin = Glyph('A');
    TGlyphEntry* devanagari = Glyph(0x0915);
    ASSERT_NE(latin, nullptr);
    ASSERT_NE(devanagari, nullptr);
    // Set by hand on the face that made the fallback glyph. After the flush below, devanagari
    // points to an entry that is gone and must not be used.
    devanagari->face->flags |= kFaceFlagVolatile;
    const int64_t renders = core->RenderCount();
    core->SetCacheOption(1); // a change flushes
    EXPECT_EQ(core->PlainGlyphCache().Count(), 1);
    EXPECT_EQ(core->PlainGlyphCache().Head()->entry, latin);
    core->SetTextParameters(1, 2, 3, 4);
    EXPECT_EQ(core->TextParameters()->words[3], 4);
    ASSERT_NE(Glyph('A'), nullptr);
    ASSERT_NE(Glyph(0x0915), nullptr);
    // Just the Devanagari glyph is made again. Had setting the text parameters cleared everything,
    // 'A' would count as well and this would be + 2.
    EXPECT_EQ(core->RenderCount(), renders + 1);
}

// A format whose every glyph, blanks too, is a 4 x 4 full-coverage image,
// whose faces apply no style themselves and answer 1 for every allocation
// that fails.
class TImageFace final : public TFontFace {
public:
    int32_t Prepare(TFaceEngine*) override
    {
        metrics = TFontMetrics{};
        metrics.height = request.size;
        metrics.ascent = request.size;
        return kStatusSuccess;
    }
    TGlyphEntry* GetGlyph(int32_t* status, TFaceEngine*, int32_t c, int32_t, int32_t, uint32_t*) override
    {
        // On failure BitmapCreate has set the status, so the null case just returns.
        TBitmap* image = BitmapCreate(status, kFormatGray8, 4, 4, 0, nullptr);
        if (image == nullptr)
            return nullptr;
        std::memset(image->pixels, 255, static_cast<size_t>(image->stride) * 4);
        auto* glyph = new TBitmapGlyph(this, TGlyphMetrics{0, -4, 5 * kFixedOne, 4, 4}, nullptr, 0, image);
        if (glyph == nullptr) {
            // No glyph took the image over, so it has to be freed here, or the out of memory tests
            // would find a leak.
            BitmapDestroy(image);
            *status = kStatusOutOfMemory;
            return nullptr;
        }
        // The tests compare the key's code with the character they asked for.
        glyph->key.code = c;
        return glyph;
    }
    // Claims all characters, blanks and Thai included, so with this font no request goes to a
    // fallback or the box.
    bool HasGlyph(int32_t) const override { return true; }
    void ResetSize() override { }
    void AdvanceInfo(TAdvanceInfo* info) const override { info->spaceAdvance = 5 * kFixedOne; }
};

// The array has 10 bytes with its closing null, and the - 1 at its uses leaves that out: 9 bytes
// are written, read and compared.
constexpr char kImageMagic[] = "IMAGEFONT";

class TImageDriver final : public TFontDriver {
public:
    TFontFile* OpenFont(int32_t* status, TFontStream& stream) override
    {
        char magic[sizeof kImageMagic] = {};
        int32_t read = 0;
        stream.Read(&read, magic, sizeof kImageMagic - 1);
        // A non-zero read means the bytes could not be read. Either way the file is turned down as
        // not this format, so that another driver can be tried.
        if (read != 0 || std::memcmp(magic, kImageMagic, sizeof kImageMagic - 1) != 0) {
            *status = kStatusNotThisFormat;
            return nullptr;
        }
        auto* file = new TFontFile();
        auto* face = new TImageFace();
        const std::u16string family = u"Image";
        face->key.family.Replace(0, 0, family.data(), static_cast<int32_t>(family.size()), 2);
        // All 32 bits set, so no script keeps the face from being chosen.
        face->key.scriptMask = 0xFFFFFFFFu;
        *status = file->AddFace(face);
        return file;
    }
};

// The image format registered with the core; the test font asks for it.
class ImageFontTest : public FontEngineCoreTest {
protected:
    // The ASSERT macros in this helper leave the helper but not the test that calls it.
    void AddImageFont()
    {
        // The driver has to be there before AddFont, since no other driver knows the format.
        ASSERT_EQ(core->fontManager->AddDriver(new TImageDriver()), kStatusSuccess);
        // Long enough for the other formats to see that it is none of
        // theirs.
        std::vector<char> bytes(512, 0);
        std::memcpy(bytes.data(), kImageMagic, sizeof kImageMagic - 1);
        TFontSource source;
        source.kind = kFontSourceMemory;
        source.bytes = bytes.data();
        source.length = static_cast<int32_t>(bytes.size());
        // The bytes are in a local vector that ends with this function, so the core needs its own
        // copy.
        source.copy = true;
        TFontFile* file = nullptr;
        ASSERT_EQ(core->AddFont(source, &file, nullptr, false, 0, 0, 0), kStatusSuccess);
        SetFamily(font.get(), "Image");
    }
};

// The face draws the same 4 x 4 image for blanks too, so a difference in width can come from the
// transformer alone.
TEST_F(ImageFontTest, TheTransformerAddsMissingStylesToEverythingButBlanks)
{
    AddImageFont();
    font->SetSize(32);
    font->SetEffectBits(0x80, 0xFF); // synthetic bold, which the face does not apply
    ASSERT_EQ(coretest::FamilyOf(font->Resolve()), "Image");
    struct Case {
        int32_t code;
        bool bold;
    };
    // The values around U+2000 test the edges of the blank ranges: 0x200F is blank and 0x2010 is
    // not, 0x2028 and 0x202F are blank and 0x2030 is not.
    const Case cases[] = {
        {'A', true},     {0x0E01, true},  {0x20, false},   {0xA0, false},   {0x1680, false}, {0x3000, false},
        {0x2000, false}, {0x200F, false}, {0x2028, false}, {0x202F, false}, {0x2010, true},  {0x2030, true},
    };
    for (const Case& c : cases) {
        TGlyphEntry* glyph = Glyph(c.code);
        ASSERT_NE(glyph, nullptr) << c.code;
        // Bold at 32 pixels widens by two pixels and the advance with it.
        EXPECT_EQ(glyph->metrics.width, c.bold ? 6 : 4) << std::hex << c.code;
        // The plain advance of 5 becomes 7 with the two pixels of bold, as the width goes from 4
        // to 6. Blanks keep 5 and 4.
        EXPECT_EQ(glyph->metrics.advance, (c.bold ? 7 : 5) * kFixedOne) << std::hex << c.code;
    }
}

// Runs GetGlyph('C') with the n-th allocation of the call failing once (n =
// 1, 2, ... until the call makes fewer allocations) after 'B' was cached.
TEST_F(ImageFontTest, UnlockedOutOfMemoryRetriesOnceAfterClearingEverything)
{
    AddImageFont();
    FailingAllocator allocator;
    for (int32_t n = 1; n < 1000; ++n) {
        // Each round starts from empty caches with 'B' alone added, so the n-th allocation of the
        // call means the same place in each round.
        ASSERT_EQ(core->ClearCaches(), kStatusSuccess);
        ASSERT_NE(Glyph('B'), nullptr);
        const int32_t generation = core->CacheGeneration();
        allocator.Arm(n);
        int32_t status = kStatusSuccess;
        TGlyphEntry* glyph = core->GetGlyph(font.get(), &status, 'C', kGlyphModeAny, 0, 0, true);
        const bool failed = allocator.Failed() > 0;
        allocator.Arm(0);
        // Whichever single allocation fails, the caller sees success, because the retry after
        // clearing runs with the allocator working again.
        ASSERT_EQ(status, kStatusSuccess) << "allocation " << n;
        ASSERT_NE(glyph, nullptr) << "allocation " << n;
        EXPECT_EQ(glyph->key.code, 'C');
        if (!failed)
            break;
        // The one glyph left is 'C' from the retry.
        EXPECT_EQ(core->PlainGlyphCache().Count(), 1) << "allocation " << n << ": 'B' was cleared";
        EXPECT_GT(core->CacheGeneration(), generation);
    }
    // Failing for good: one retry, then 1, and nothing kept.
    ASSERT_EQ(core->ClearCaches(), kStatusSuccess);
    // Taken with the caches empty, so whatever the failed call keeps would show as a difference.
    const int32_t before = allocator.InUse();
    allocator.Arm(1, -1);
    int32_t status = kStatusSuccess;
    EXPECT_EQ(core->GetGlyph(font.get(), &status, 'D', kGlyphModeAny, 0, 0, true), nullptr);
    allocator.Arm(0);
    EXPECT_EQ(status, kStatusOutOfMemory);
    EXPECT_EQ(allocator.InUse(), before);
}

// Under the lock the caches cannot be cleared as a whole, because entries may be in use. Memory is
// won by evicting from the least recently used end instead.
TEST_F(ImageFontTest, LockedOutOfMemoryEvictsWhatASizedGlyphTakesAndRetriesWhileAnythingFrees)
{
    AddImageFont();
    FailingAllocator allocator;
    for (int32_t c = 'a'; c <= 'z'; ++c)
        ASSERT_NE(Glyph(c), nullptr);
    core->LockCaches();
    allocator.Arm(1);
    int32_t status = kStatusSuccess;
    TGlyphEntry* glyph = core->GetGlyph(font.get(), &status, 'C', kGlyphModeAny, 0, 0, true);
    allocator.Arm(0);
    EXPECT_EQ(status, kStatusSuccess);
    ASSERT_NE(glyph, nullptr);
    // At least 512 (2 x 16 x 16) went from the least recently used end; the
    // newest glyphs stay.
    const int32_t left = core->PlainGlyphCache().Count();
    // 26 letters and 'C' make 27, so fewer means that something was evicted, and more than 5 means
    // that the cache was not simply emptied.
    EXPECT_LT(left, 27);
    EXPECT_GT(left, 5);
    const int64_t renders = core->RenderCount();
    // 'z' was the last letter cached and is still a hit. 'a' was the first, so it went and has to
    // be rendered again.
    ASSERT_NE(Glyph('z'), nullptr);
    EXPECT_EQ(core->RenderCount(), renders);
    ASSERT_NE(Glyph('a'), nullptr);
    EXPECT_EQ(core->RenderCount(), renders + 1);

    // Failing for good: evicts until nothing frees, then 1.
    allocator.Arm(1, -1);
    EXPECT_EQ(core->GetGlyph(font.get(), &status, 'E', kGlyphModeAny, 0, 0, true), nullptr);
    allocator.Arm(0);
    EXPECT_EQ(status, kStatusOutOfMemory);
    // Each failed try evicts some more, until the cache is empty even though it is still locked.
    // The lock stops clearing on request but not this.
    EXPECT_EQ(core->PlainGlyphCache().Count(), 0);
    core->UnlockCaches();
}

TEST_F(FontEngineCoreTest, AFontRequestHookMayRegisterFontsWhileAGlyphIsRendered)
{
    // The lambda below captures nothing, as a plain function pointer requires, so its state
    // travels through the context pointer.
    struct Hook {
        TFontEngineCore* core;
        int calls = 0;
        int32_t cleared = -1;
    } hook{core};
    core->fontManager->SetRequestHook(
        [](void* context, TFontManager*, const TFontSpec&) {
            auto* h = static_cast<Hook*>(context);
            ++h->calls;
            // Tried from inside a render to show that GetGlyph holds the lock while it works.
            // Clearing here would pull entries from under the request in progress.
            h->cleared = h->core->ClearCaches();
            AddPath(h->core, KAVRO_FONT_GARUDA);
        },
        &hook);
    ASSERT_NE(Glyph('A'), nullptr);
    // Counted after 'A' and before the Thai request, so the one font more can only have come from
    // the hook during that request.
    const int32_t fonts = core->FontCount();
    // Thai is in no registered font; the fallback search asks the hook.
    TGlyphEntry* thai = Glyph(0x0E01);
    ASSERT_NE(thai, nullptr);
    ASSERT_GE(hook.calls, 1);
    EXPECT_EQ(hook.cleared, kStatusCachesLocked);
    EXPECT_EQ(core->FontCount(), fonts + 1);
    // No box means that the search went on with the font the hook had just registered and found
    // the character there.
    EXPECT_EQ(thai->glyphFlags & kGlyphMissingBox, 0);
    EXPECT_NE(core->PlainGlyphCache().Count(), 0);
}

} // namespace
