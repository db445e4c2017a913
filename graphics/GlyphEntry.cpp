/*
 * Gives glyph entries their cost, key comparison and drawing. The base entry holds key and
 * metrics, and each kind adds its payload: a bitmap, a box made from the metrics alone, a stack of
 * layers or a vector object. Bitmap and layered entries own their images and destroy them. The
 * drawing code here places a payload at the origin plus the metrics' left and top, so image and
 * metrics must change together, which SetImage takes care of.
 */
#include "graphics/GlyphEntry.h"

#include "graphics/Canvas.h"
#include "graphics/FontFace.h"

#include "base/Memory.h"
#include "base/Status.h"

#include <cstddef>

namespace {

constexpr int32_t kEntryCost = 72;
constexpr int32_t kEntryCostWithExtra = 92;
constexpr int32_t kImageRecordCost = 20;
constexpr int32_t kVgObjectCost = 40;

int16_t Clamp16(int64_t v)
{
    return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
}

int32_t ImageBytes(const TBitmap* image)
{
    // For a compressed image the stride alone is taken as the byte count, so it must not be
    // multiplied by the height.
    if ((image->format & kFormatCompressed) != 0)
        return image->stride;
    const int64_t bytes = static_cast<int64_t>(image->stride) * image->height;
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

int32_t SaturatedSum(int64_t a, int64_t b)
{
    const int64_t sum = a + b;
    return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

} // namespace

TGlyphEntry::TGlyphEntry(TFontFace* glyphFace, const TGlyphMetrics& glyphMetrics, const TGlyphMetrics* extra,
                         int32_t entryId)
    : face(glyphFace), metrics(glyphMetrics), id(entryId)
{
    if (extra != nullptr) {
        hasExtraMetrics = true;
        extraMetrics = *extra;
    }
    if (face != nullptr) {
        const TFontMetrics& m = face->metrics;
        // The sums are made in 64 bits and then saturated, so an extreme font gives 32767 instead
        // of wrapping to a negative extent.
        extentAbove = Clamp16(int64_t{m.ascent} + m.lineGap);
        extentBelow = Clamp16(int64_t{m.descent} + m.extentBelow);
        underlinePosition = Clamp16(m.underlinePosition);
    }
}

TGlyphEntry::~TGlyphEntry()
{
    // The entry gives back its count on the sized font, which must therefore outlive the entry.
    if (key.sizedFont != nullptr)
        --key.sizedFont->users;
}

int32_t TGlyphEntry::BaseCost() const
{
    return hasExtraMetrics ? kEntryCostWithExtra : kEntryCost;
}

int32_t TGlyphEntry::Cost() const
{
    return BaseCost();
}

int32_t TGlyphEntry::Matches(const void* k) const
{
    const auto* other = static_cast<const TGlyphKey*>(k);
    return other->code == key.code && other->sizedFont == key.sizedFont && other->offsets == key.offsets;
}

// Bitmap glyphs ----------------------------------------------------------

TBitmapGlyph::TBitmapGlyph(TFontFace* glyphFace, const TGlyphMetrics& glyphMetrics, const TGlyphMetrics* extra,
                           int32_t entryId, TBitmap* glyphImage)
    : TGlyphEntry(glyphFace, glyphMetrics, extra, entryId), image(glyphImage)
{
    // An image with a stride of 0 holds no pixels. Dropping it here lets the other methods test
    // for null alone to recognise a blank glyph.
    if (image != nullptr && image->stride == 0) {
        BitmapDestroy(image);
        image = nullptr;
    }
}

TBitmapGlyph::~TBitmapGlyph()
{
    BitmapDestroy(image);
}

int32_t TBitmapGlyph::Cost() const
{
    if (image == nullptr)
        return BaseCost();
    // A plain entry whose image has 10 rows of 16 bytes costs 72 + 20 + 160 = 252.
    return SaturatedSum(BaseCost() + kImageRecordCost, ImageBytes(image));
}

int32_t TBitmapGlyph::Draw(TCanvas* canvas, TPoint origin)
{
    if (image == nullptr)
        return kStatusSuccess;
    return canvas->DrawMask(image, TPoint{origin.x + metrics.left, origin.y + metrics.top});
}

TBitmapGlyph* CreatePlacedBitmapGlyph(int32_t* status, TFontFace* glyphFace, const TGlyphMetrics& glyphMetrics,
                                      const TGlyphMetrics* extra, int32_t entryId, int32_t format, int32_t width,
                                      int32_t height, int32_t stride, const void* initial)
{
    const int64_t imageBytes = BitmapPlacedBytes(format, width, height, stride);
    if (imageBytes < 0) {
        *status = kStatusBitmapBadSize;
        return nullptr;
    }
    // The entry sits at the start of the allocation, so that deleting it
    // gives the whole block back; the image follows at an alignment fit for
    // any object.
    constexpr int64_t align = alignof(std::max_align_t);
    constexpr int64_t entryBytes = (sizeof(TBitmapGlyph) + align - 1) / align * align;
    // Checked in 64 bits before the cast below, which would otherwise cut a large sum down to a
    // small allocation.
    if (entryBytes + imageBytes > INT32_MAX) {
        *status = kStatusBitmapBadSize;
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(MemAlloc(static_cast<int32_t>(entryBytes + imageBytes)));
    if (block == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    TBitmap* image = BitmapPlace(status, block + entryBytes, format, width, height, stride, initial);
    return new (block) TBitmapGlyph(glyphFace, glyphMetrics, extra, entryId, image);
}

void SetImage(TBitmapGlyph* entry, TBitmap* image, bool widen, int32_t shift)
{
    const int32_t oldWidth = entry->image != nullptr ? entry->image->width : entry->metrics.width;
    const int32_t oldHeight = entry->image != nullptr ? entry->image->height : entry->metrics.height;
    // Setting the image the entry already has must not destroy it, since it is stored again just
    // below.
    if (entry->image != image)
        BitmapDestroy(entry->image);
    entry->image = image;
    const int32_t newWidth = image != nullptr ? image->width : 0;
    const int32_t newHeight = image != nullptr ? image->height : 0;
    // Growth in height is split evenly: from 30 to 34 rows, top moves up by 2, and an odd growth
    // of 5 also moves it by 2. The advance is 16.16, so 2 more columns add 2 x kFixedOne, and only
    // when widen is set.
    auto change = [&](TGlyphMetrics* m) {
        m->left -= shift;
        m->top -= (newHeight - oldHeight) / 2;
        if (widen)
            m->advance += (newWidth - oldWidth) * kFixedOne;
        m->width = newWidth;
        m->height = newHeight;
    };
    change(&entry->metrics);
    if (entry->hasExtraMetrics)
        change(&entry->extraMetrics);
}

// Boxes ----------------------------------------------------------

int32_t TBoxGlyph::Draw(TCanvas* canvas, TPoint origin)
{
    const TRect box{origin.x + metrics.left, origin.y + metrics.top, origin.x + metrics.left + metrics.width,
                    origin.y + metrics.top + metrics.height};
    if (box.IsEmpty())
        return kStatusSuccess;
    return canvas->FillRect(box, false);
}

// Layered glyphs ----------------------------------------------------------

TLayeredGlyph::~TLayeredGlyph()
{
    for (int32_t i = 0; i < layers.Count(); ++i)
        BitmapDestroy(Layer(i).image);
}

// Takes ownership of the image even on failure: if the append fails it is destroyed here, so the
// caller must not release it.
int32_t TLayeredGlyph::AddLayer(TBitmap* image, int32_t colour, int32_t kind)
{
    const TGlyphLayer layer{image, colour, kind};
    const int32_t status = layers.Append(&layer, 1);
    if (status != kStatusSuccess)
        BitmapDestroy(image);
    return status;
}

int32_t TLayeredGlyph::Draw(TCanvas* canvas, TPoint origin)
{
    const TPoint at{origin.x + metrics.left, origin.y + metrics.top};
    for (int32_t i = 0; i < layers.Count(); ++i) {
        const TGlyphLayer& layer = Layer(i);
        int32_t status = kStatusSuccess;
        if (layer.kind == kLayerColourImage || layer.kind == kLayerMask) {
            status = canvas->DrawMask(layer.image, at);
        } else if (layer.kind == kLayerSecondColour) {
            // The colour is put back before the status is examined, so a failed draw does not
            // leave the stroke colour set for later layers or the caller.
            const uint32_t saved = canvas->Colour();
            canvas->SetColour(canvas->StrokeColour());
            status = canvas->DrawMask(layer.image, at);
            canvas->SetColour(saved);
        }
        if (status != kStatusSuccess)
            return status;
    }
    return kStatusSuccess;
}

// Vector glyphs ----------------------------------------------------------

int32_t TVectorGlyph::Cost() const
{
    if (glyphObject == nullptr)
        return BaseCost();
    // Counts are widened before multiplying, so long lists cannot overflow; SaturatedSum then caps
    // the total at INT32_MAX.
    const int64_t lists = int64_t{glyphObject->first.Count()} * glyphObject->first.ElemSize() +
                          int64_t{glyphObject->second.Count()} * glyphObject->second.ElemSize();
    return SaturatedSum(BaseCost() + kVgObjectCost, lists);
}
