// Glyph entries: cost rules, keys, drawing of every variant, SetImage.
#include "GlyphTestSupport.h"

#include "graphics/GlyphEntry.h"
#include "graphics/RasterCanvas.h"

#include "base/Allocator.h"
#include "base/LibraryContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// A stride of 0 leaves the row size to BitmapCreate. The check is an EXPECT because ASSERT macros
// return without a value and cannot be used in a function that returns one.
TBitmap* Plain(int32_t format, int32_t width, int32_t height, int32_t stride)
{
    int32_t status = kStatusSuccess;
    TBitmap* b = BitmapCreate(&status, format, width, height, stride, nullptr);
    EXPECT_NE(b, nullptr);
    return b;
}

// Counts the allocations made while it is the context's allocator.
class CountingAllocator final : public TMallocAllocator {
public:
    CountingAllocator() : TMallocAllocator(0x7FFFFFFF) { previous = SetContextAllocator(this); }
    ~CountingAllocator() override { SetContextAllocator(previous); }
    void* Alloc(int32_t size) override
    {
        // Counts requests, not successes, and nothing made before the constructor ran. Freeing
        // does not lower the number.
        ++allocations;
        return TMallocAllocator::Alloc(size);
    }
    int32_t allocations = 0;

private:
    TAllocator* previous = nullptr;
};

TEST(GlyphEntry, CostCountsTheRecordTheImageBytesAndTheImageRecord)
{
    const TGlyphMetrics m{0, 0, 0, 10, 12};
    // The sums are entry record, pixel bytes and image record. Extra metrics raise the entry
    // record from 72 to 92. Ten 1-bit pixels need 2 bytes a row, so 12 rows take 24 bytes.
    struct {
        const char* what;
        int32_t format, width, height, stride;
        bool extra, compress;
        int32_t cost;
    } cases[] = {
        {"10 x 12 8-bit", kFormatGray8, 10, 12, 10, false, false, 72 + 120 + 20},
        {"with extra metrics", kFormatGray8, 10, 12, 10, true, false, 92 + 120 + 20},
        {"1-bit rows of 2 bytes", kFormatMono, 10, 12, 0, false, false, 72 + 24 + 20},
    };
    for (const auto& c : cases) {
        TBitmapGlyph g(nullptr, m, c.extra ? &m : nullptr, 0, Plain(c.format, c.width, c.height, c.stride));
        EXPECT_EQ(g.Cost(), c.cost) << c.what;
        EXPECT_EQ(g.AsBitmapGlyph(), &g);
        EXPECT_EQ(g.Bitmap(), g.image);
    }

    // A compressed image counts its coded bytes (the stride) only.
    TBitmap* coded = MaskFromRows({"##..", "##.."}, kFormatMono);
    ASSERT_EQ(Compress(coded), 0);
    TBitmapGlyph compressed(nullptr, m, nullptr, 0, coded);
    // After compression the stride is the length of the coded data, so it is not multiplied by the
    // height.
    EXPECT_EQ(compressed.Cost(), 72 + coded->stride + 20);

    // A stride-0 bitmap is dropped at creation.
    TBitmap* empty = Plain(kFormatGray8, 0, 0, 0);
    TBitmapGlyph dropped(nullptr, m, nullptr, 0, empty);
    EXPECT_EQ(dropped.image, nullptr);
    // With the image dropped, neither pixel bytes nor the 20 for an image record are charged.
    EXPECT_EQ(dropped.Cost(), 72);

    TBoxGlyph box(nullptr, m, nullptr, 0);
    EXPECT_EQ(box.Cost(), 72);
    EXPECT_EQ(box.AsBitmapGlyph(), nullptr);
    // Without layers just the record and its extra metrics remain.
    TLayeredGlyph layered(nullptr, m, &m, 0);
    EXPECT_EQ(layered.Cost(), 92);
    // 4 and 8 are the element sizes of the two arrays. Three elements of 4 bytes give 12 and one
    // of 8 gives 8, reading the first two integers of `items`. The object itself adds 40.
    TVgGlyphObject object(4, 8);
    const int32_t items[3] = {1, 2, 3};
    ASSERT_EQ(object.first.Append(items, 3), 0);
    ASSERT_EQ(object.second.Append(items, 1), 0);
    TVectorGlyph vector(nullptr, m, nullptr, 0, &object, kGlyphKindVgPath);
    EXPECT_EQ(vector.Cost(), 72 + 12 + 8 + 40);
    EXPECT_EQ(vector.Kind(), kGlyphKindVgPath);
    // Without an object the 40 is not charged either.
    TVectorGlyph noObject(nullptr, m, nullptr, 0, nullptr, kGlyphKindVgImage);
    EXPECT_EQ(noObject.Cost(), 72);
}

TEST(GlyphEntry, KeysMatchOnAllThreeWordsAndTheSizedFontUseIsGivenBack)
{
    TSizedFontEntry sized;
    // Two uses are set by hand. Assigning the key below does not add one, but destroying the glyph
    // gives one back, which leaves 1.
    sized.users = 2;
    {
        TBoxGlyph g(nullptr, TGlyphMetrics{}, nullptr, 0);
        // A new entry's code is -1 until the owner assigns a real key.
        EXPECT_EQ(g.key.code, -1);
        EXPECT_EQ(g.key.offsets, 0);
        g.key = TGlyphKey{0x41, &sized, 3 << 16};
        // The key is compared by value, so a separate but equal key must match; the two others
        // differ from it in a single word each.
        TGlyphKey same{0x41, &sized, 3 << 16};
        TGlyphKey otherOffsets{0x41, &sized, 0};
        TGlyphKey otherCode{0x42, &sized, 3 << 16};
        EXPECT_TRUE(g.Matches(&same));
        EXPECT_FALSE(g.Matches(&otherOffsets));
        EXPECT_FALSE(g.Matches(&otherCode));
        EXPECT_EQ(g.HashLink(), g.HashLink());
        EXPECT_NE(g.HashLink(), nullptr);
    }
    EXPECT_EQ(sized.users, 1);
}

TEST(GlyphEntry, FaceValuesComeFromTheFaceMetrics)
{
    TPlainTestFace face;
    face.metrics.ascent = 12;
    face.metrics.lineGap = 3;
    face.metrics.descent = 4;
    face.metrics.extentBelow = 2;
    face.metrics.underlinePosition = 2;
    TBoxGlyph g(&face, TGlyphMetrics{}, nullptr, 0);
    // Above is ascent plus line gap, 12 + 3 = 15. Below is descent plus the face's own extent
    // below, 4 + 2 = 6.
    EXPECT_EQ(g.extentAbove, 15);
    EXPECT_EQ(g.extentBelow, 6);
    EXPECT_EQ(g.underlinePosition, 2);
    EXPECT_EQ(g.glyphFlags, 0);
}

TEST(GlyphEntry, EntriesDrawThemselvesAtTheirBearings)
{
    TestCanvasEngine engine;
    int32_t status = 0;
    GlyphBitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, 6, 4, 0, nullptr));
    TRasterCanvas canvas(&engine, target.get(), static_cast<const uint8_t*>(nullptr));
    canvas.SetColour(0);

    TBitmapGlyph bitmap(nullptr, TGlyphMetrics{1, -2, 0, 2, 1}, nullptr, 0, MaskFromRows({"##"}));
    // The bearings are added to the pen position: x = 1 + 1 = 2 and y = 3 - 2 = 1, so the two
    // pixels land in columns 2 and 3 of row 1.
    ASSERT_EQ(bitmap.Draw(&canvas, TPoint{1, 3}), 0);
    TBoxGlyph box(nullptr, TGlyphMetrics{0, 0, 0, 1, 2}, nullptr, 0);
    // A box fills its metrics: one column, two rows, starting at (5, 0).
    ASSERT_EQ(box.Draw(&canvas, TPoint{5, 0}), 0);
    // A box without width and a glyph without an image must answer 0 and draw nothing. Both are
    // placed at (0, 0), where a stray pixel would show in the rows below.
    TBoxGlyph emptyBox(nullptr, TGlyphMetrics{0, 0, 0, 0, 2}, nullptr, 0);
    ASSERT_EQ(emptyBox.Draw(&canvas, TPoint{0, 0}), 0);
    TBitmapGlyph noImage(nullptr, TGlyphMetrics{0, 0, 0, 2, 2}, nullptr, 0, nullptr);
    ASSERT_EQ(noImage.Draw(&canvas, TPoint{0, 0}), 0);
    std::vector<std::string> rows;
    // Drawn pixels are 0 and untouched ones 0xFFFFFFFF. Anything else is shown as 'o', so a
    // blended or wrong colour fails the comparison too.
    for (int32_t y = 0; y < 4; ++y) {
        std::string row;
        for (int32_t x = 0; x < 6; ++x)
            row += GetPixel(target.get(), x, y) == 0 ? '#' : GetPixel(target.get(), x, y) == 0xFFFFFFFFu ? '.' : 'o';
        rows.push_back(row);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{".....#", "..##.#", "......", "......"}));
}

TEST(GlyphEntry, LayersDrawByKindAndTheSecondColourIsRestored)
{
    TestCanvasEngine engine;
    int32_t status = 0;
    GlyphBitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, 4, 1, 0, nullptr));
    TRasterCanvas canvas(&engine, target.get(), static_cast<const uint8_t*>(nullptr));
    // The two colours differ, so each pixel tells which one its layer was drawn with.
    canvas.SetColour(0x00FF0000);
    canvas.SetStrokeColour(0x000000FF);
    TLayeredGlyph g(nullptr, TGlyphMetrics{0, 0, 0, 4, 1}, nullptr, 0);
    ASSERT_EQ(g.AddLayer(MaskFromRows({"#..."}), 0, kLayerMask), 0);
    ASSERT_EQ(g.AddLayer(MaskFromRows({".#.."}), 0, kLayerSecondColour), 0);
    ASSERT_EQ(g.AddLayer(MaskFromRows({"..#."}), 0, 7), 0); // unknown kinds are not drawn
    ASSERT_EQ(g.LayerCount(), 3);
    // The mask layer uses the canvas colour and the second-colour layer the stroke colour. The
    // layer of kind 7 is skipped without an error.
    ASSERT_EQ(g.Draw(&canvas, TPoint{0, 0}), 0);
    EXPECT_EQ(GetPixel(target.get(), 0, 0), 0x00FF0000u);
    EXPECT_EQ(GetPixel(target.get(), 1, 0), 0x000000FFu);
    EXPECT_EQ(GetPixel(target.get(), 2, 0), 0xFFFFFFFFu);
    // Drawing the second colour must not leave it set, or whatever is drawn next on the canvas
    // would come out in it.
    EXPECT_EQ(canvas.Colour(), 0x00FF0000u);
}

TEST(GlyphEntry, SetImageMovesTheBearingsAndWidensOnRequest)
{
    const TGlyphMetrics m{2, -10, 8 * kFixedOne, 4, 6};
    TBitmapGlyph g(nullptr, m, &m, 0, Plain(kFormatGray8, 4, 6, 0));
    // The last argument moves the bearings: left 2 - 2 = 0 and top -10 - 2 = -12. Without widening
    // the advance stays at 8 pixels, although the image grew from 4 to 8.
    SetImage(&g, Plain(kFormatGray8, 8, 10, 0), false, 2);
    // Both sets of metrics have to move together, since they describe the same image.
    for (const TGlyphMetrics* now : {&g.metrics, &g.extraMetrics}) {
        EXPECT_EQ(now->left, 0);
        EXPECT_EQ(now->top, -12);
        EXPECT_EQ(now->advance, 8 * kFixedOne);
        EXPECT_EQ(now->width, 8);
        EXPECT_EQ(now->height, 10);
    }
    // With widening, the image goes from 8 to 11 pixels and the advance follows to 11 in both
    // sets.
    SetImage(&g, Plain(kFormatGray8, 11, 10, 0), true, 0);
    EXPECT_EQ(g.metrics.advance, 11 * kFixedOne);
    EXPECT_EQ(g.extraMetrics.advance, 11 * kFixedOne);
}

TEST(GlyphEntry, APlacedImageTakesOneAllocationAndIsFreedByEveryOwnerPath)
{
    const TGlyphMetrics m{1, -3, 5 * kFixedOne, 10, 3};
    // 10 pixels of 1 bit: rows of 2 bytes.
    const uint8_t rows[6] = {0xC0, 0x40, 0x3F, 0x00, 0x80, 0xC0};
    // A placed image lies in the same allocation as its glyph, so its memory must not be freed on
    // its own. Each case handles the image in another way before the glyph is deleted, and
    // afterwards nothing may remain in use.
    struct {
        const char* what;
        int32_t format;
        // What an owner of the glyph does with its image before deleting it.
        std::function<void(TBitmapGlyph*)> use;
    } cases[] = {
        {"deleted as it is", kFormatMono, [](TBitmapGlyph*) {}},
        {"image destroyed and replaced", kFormatMono,
         [](TBitmapGlyph* g) {
             BitmapDestroy(g->image);
             // The new bitmap has its own allocation, which deleting the glyph must release.
             g->image = MaskFromRows({"#"});
         }},
        {"image destroyed, none left", kFormatMono,
         [](TBitmapGlyph* g) {
             BitmapDestroy(g->image);
             // A glyph may be deleted without any image, so its destructor has to accept null.
             g->image = nullptr;
         }},
        {"replaced through SetImage", kFormatMono, [](TBitmapGlyph* g) { SetImage(g, MaskFromRows({"##"}), true, 0); }},
        {"replaced twice through SetImage", kFormatMono,
         [](TBitmapGlyph* g) {
             SetImage(g, MaskFromRows({"##"}), true, 0);
             // The first call replaces the placed image, the second an ordinary one; the old image
             // is released differently in the two cases.
             SetImage(g, MaskFromRows({"###"}), true, 0);
         }},
        {"compressed in place", kFormatMono,
         [](TBitmapGlyph* g) {
             // The record stays where it is while its pixel data changes, so freeing must tell the
             // new pixels from the placed ones.
             ASSERT_EQ(Compress(g->image), 0);
             EXPECT_NE(g->image->format & kFormatCompressed, 0);
         }},
        {"widened in place", kFormatMono,
         [](TBitmapGlyph* g) {
             // Each call adds one column, 10 to 11 to 12. The second starts from what the first
             // left behind.
             ASSERT_EQ(WidenMonoHorizontal(g->image), 0);
             EXPECT_EQ(g->image->width, 11);
             ASSERT_EQ(WidenMonoHorizontal(g->image), 0);
             EXPECT_EQ(g->image->width, 12);
         }},
        {"pixels and palette freed, record kept", kFormatPalette8,
         [](TBitmapGlyph* g) {
             const uint32_t entries[2] = {0, 0xFF00FF00u};
             ASSERT_EQ(SetPalette(g->image, entries, 2), 0);
             // The answer is the record itself, which is still valid; only the pixels are gone,
             // and the glyph must cope with that when it is deleted.
             EXPECT_EQ(BitmapFreePixels(g->image), g->image);
             EXPECT_EQ(g->image->pixels, nullptr);
         }},
        {"palette attached", kFormatPalette8,
         [](TBitmapGlyph* g) {
             const uint32_t entries[2] = {0, 0xFF00FF00u};
             // The palette is added after creation and is not part of the glyph's single
             // allocation, so it has to be freed separately.
             ASSERT_EQ(SetPalette(g->image, entries, 2), 0);
         }},
    };
    for (const auto& c : cases) {
        // A fresh allocator for each case starts both the count and the memory in use at 0. Its
        // destructor puts the former one back before the next case.
        CountingAllocator allocator;
        const int32_t stride = c.format == kFormatMono ? 2 : 0;
        int32_t status = kStatusSuccess;
        TGlyphEntry* entry = CreatePlacedBitmapGlyph(&status, nullptr, m, &m, 7, c.format, 10, 3, stride,
                                                     c.format == kFormatMono ? rows : nullptr);
        ASSERT_NE(entry, nullptr) << c.what;
        EXPECT_EQ(status, kStatusSuccess) << c.what;
        // The entry, the image record and the pixels together take a single allocation.
        EXPECT_EQ(allocator.allocations, 1) << c.what;
        TBitmapGlyph* g = entry->AsBitmapGlyph();
        ASSERT_NE(g, nullptr) << c.what;
        ASSERT_NE(g->image, nullptr) << c.what;
        EXPECT_EQ(entry->Bitmap(), g->image) << c.what;
        EXPECT_EQ(g->id, 7) << c.what;
        EXPECT_TRUE(g->hasExtraMetrics) << c.what;
        EXPECT_EQ(g->image->format, c.format) << c.what;
        EXPECT_EQ(g->image->width, 10) << c.what;
        EXPECT_EQ(g->image->height, 3) << c.what;
        EXPECT_EQ(g->image->palette, nullptr) << c.what;
        // The same pixels, stride and colour word as BitmapCreate's.
        GlyphBitmapPtr made(BitmapCreate(&status, c.format, 10, 3, stride, c.format == kFormatMono ? rows : nullptr));
        ASSERT_NE(made, nullptr) << c.what;
        EXPECT_EQ(g->image->stride, made->stride) << c.what;
        // Formats with a colour word keep 4 more bytes behind the pixels, which BitmapDataBytes
        // does not count. Without them the comparison would miss that word.
        const int32_t bytes = BitmapDataBytes(made.get()) + ((c.format & kFormatColourWord) != 0 ? 4 : 0);
        EXPECT_EQ(std::memcmp(g->image->pixels, made->pixels, static_cast<size_t>(bytes)), 0) << c.what;
        // Released now, because the check at the end of the case expects no memory in use at all.
        made.reset();
        // The cost is the same as for separate allocations. In the 1-bit cases it is 92 + 20 + 3 *
        // 2 = 118.
        EXPECT_EQ(g->Cost(), 92 + 20 + BitmapDataBytes(g->image)) << c.what;
        c.use(g);
        delete entry;
        EXPECT_EQ(allocator.InUse(), 0) << c.what;
    }
}

TEST(GlyphEntry, APlacedImageOfABadShapeOrWithoutPixelBytesIsRefusedOrDropped)
{
    CountingAllocator allocator;
    int32_t status = kStatusSuccess;
    // Ten 1-bit pixels need 2 bytes, so a stride of 1 is too small.
    EXPECT_EQ(CreatePlacedBitmapGlyph(&status, nullptr, TGlyphMetrics{}, nullptr, 0, kFormatMono, 10, 2, 1, nullptr),
              nullptr);
    EXPECT_EQ(status, kStatusBitmapBadSize);
    status = kStatusSuccess;
    EXPECT_EQ(CreatePlacedBitmapGlyph(&status, nullptr, TGlyphMetrics{}, nullptr, 0, kFormatMono, -1, 2, 0, nullptr),
              nullptr);
    EXPECT_EQ(status, kStatusBitmapBadSize);
    // Both bad shapes are refused before any memory is requested, so there is nothing to undo.
    EXPECT_EQ(allocator.allocations, 0);

    // As for a glyph made from a bitmap: a stride-0 image is dropped.
    status = kStatusSuccess;
    TGlyphEntry* empty =
        CreatePlacedBitmapGlyph(&status, nullptr, TGlyphMetrics{}, nullptr, 0, kFormatGray8, 0, 0, 0, nullptr);
    // Dropping the image is not a failure: the caller still gets a usable entry, at the cost of
    // the bare record.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Bitmap(), nullptr);
    EXPECT_EQ(empty->Cost(), 72);
    delete empty;
    EXPECT_EQ(allocator.InUse(), 0);
}

TEST(GlyphEntry, APlacedImageAnswersOneWhenItsAllocationFails)
{
    // A limit of 0 leaves no room for any allocation, so the very first request fails.
    TMallocAllocator none(0);
    TAllocator* previous = SetContextAllocator(&none);
    int32_t status = kStatusSuccess;
    EXPECT_EQ(CreatePlacedBitmapGlyph(&status, nullptr, TGlyphMetrics{}, nullptr, 0, kFormatMono, 10, 2, 0, nullptr),
              nullptr);
    EXPECT_EQ(status, kStatusOutOfMemory);
    // This allocator does not restore the former one by itself and is about to go out of scope.
    // The checks above are EXPECTs, so this line is reached even when one of them fails.
    SetContextAllocator(previous);
}

} // namespace
