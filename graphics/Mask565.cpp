/*
 * Draws masks and plain rectangles onto a 5-6-5 target and, where asked, raises an 8-bit companion
 * bitmap's coverage at the same pixels. DrawMask565 and FillRect565 take a copy of the context
 * with bounded alpha, cut the rectangle to clip and target, and stop early when nothing is left.
 * DrawMask565 then picks a row loop by mask format, and whatever the loops do not handle goes
 * pixel by pixel through the mask iterator. The loops trust the cut rectangle and do not check
 * target bounds again. Blend results live in the caller's colour cache, so they carry over between
 * calls.
 */
#include "graphics/Mask565.h"

#include "PixelAccess.h"
#include "graphics/Blend.h"
#include "graphics/MaskIterator.h"

#include "base/Status.h"

#include <algorithm>
#include <cstring>

namespace {

enum : int32_t {
    // Both kinds share one entries array, indexed by coverage in one case and by seven window bits
    // in the other. The kind is therefore part of the cache key; without it entry 64 could answer
    // for two unrelated blends.
    kCacheCoverage = 0,
    kCacheSubpixel = 1,
};

inline uint16_t Load16(const uint8_t* p)
{
    // Copying the bytes avoids a 16-bit access through a byte pointer, whose address need not be
    // even.
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void Store16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

inline bool Opaque(uint32_t colour, uint32_t alpha)
{
    // The top byte of a colour is its transparency, so 0 there means solid. Only with full alpha
    // as well may a caller store the packed colour without reading the destination.
    return alpha == 255 && (colour >> 24) == 0;
}

// The companion is used only when it is a plain 8-bit bitmap.
TBitmap* UsableCompanion(const TMask565Context* context)
{
    TBitmap* c = context->companion;
    // RaiseCompanion finds a pixel at y * stride + x, which holds only for one byte per pixel in
    // plain rows. Any other companion counts as absent, and the mask is still drawn.
    if (c == nullptr || c->pixels == nullptr || BitsPerPixel(c->format) != 8 ||
        (c->format & (kFormatCompressed | kFormatColumns)))
        return nullptr;
    return c;
}

// Raises the companion's coverage at (x, y) by a: the screen of the two.
inline void RaiseCompanion(TBitmap* companion, int32_t x, int32_t y, uint32_t a)
{
    // The rectangle was cut to the target, not to the companion, which may be smaller, so each
    // position is checked here.
    if (companion == nullptr || a == 0 || x < 0 || y < 0 || x >= companion->width || y >= companion->height)
        return;
    // The uncovered shares are multiplied: 128 raised by 128 leaves 127 * 127 / 255 = 63
    // uncovered, giving 192. Coverage never falls and cannot pass 255.
    uint8_t* p = companion->pixels + static_cast<int64_t>(y) * companion->stride + x;
    *p = static_cast<uint8_t>(255 - Mul255(255 - a, 255 - *p));
}

// Cuts r to the clip, the target and (when mask is given) the placed mask.
TRect CutRect(const TMask565Context* context, TRect r, const TBitmap* mask, TPoint origin)
{
    TRect bounds{0, 0, context->target->width, context->target->height};
    IntersectRects(&r, context->clip);
    IntersectRects(&r, bounds);
    if (mask != nullptr && !r.IsEmpty()) {
        // Origin plus mask size can exceed 32 bits, so the edges are compared in 64. The result
        // lies inside r and fits again when cast back. Afterwards r.left - origin.x is a valid
        // mask column, which the row loops depend on.
        int64_t left = std::max<int64_t>(r.left, origin.x);
        int64_t top = std::max<int64_t>(r.top, origin.y);
        int64_t right = std::min<int64_t>(r.right, static_cast<int64_t>(origin.x) + mask->width);
        int64_t bottom = std::min<int64_t>(r.bottom, static_cast<int64_t>(origin.y) + mask->height);
        if (left >= right || top >= bottom)
            return TRect{};
        r = TRect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                  static_cast<int32_t>(bottom)};
    }
    return r;
}

// Blends the context colour over 5-6-5 pixels by coverage, remembering the
// last blend per coverage index in the colour cache when there is one.
class TCoverageBlender {
public:
    // Binds the blender to the context's cache and makes that cache valid for this colour, alpha,
    // table and kind. Build it before the first blend of a drawing; a null cache means that each
    // blend is computed.
    TCoverageBlender(const TMask565Context* context, const uint8_t* coverageTable, int32_t kind)
        : cache(context->colourCache), colour(context->colour), alpha(context->alpha), table(coverageTable)
    {
        // An entry stores only destination and result, so a change in anything else that shapes
        // the blend must empty them all. The table is compared by address, not by contents.
        if (cache != nullptr &&
            (cache->colour != colour || cache->alpha != alpha || cache->table != table || cache->kind != kind)) {
            for (TCachedBlend565& entry : cache->entries)
                entry = TCachedBlend565{};
            cache->colour = colour;
            cache->alpha = alpha;
            cache->table = table;
            cache->kind = kind;
        }
    }

    // index: a coverage 0..255 (shaped by the table), or kFullCoverage.
    uint16_t Blend(uint16_t destination, int32_t index)
    {
        if (cache == nullptr)
            return Compute(destination, index);
        // Each index remembers one destination. Text over an even background hits it again and
        // again, while a changed destination pixel simply replaces the entry.
        TCachedBlend565& entry = cache->entries[index];
        if (entry.destination != destination) {
            entry.destination = destination;
            entry.result = Compute(destination, index);
        }
        return entry.result;
    }

    uint16_t BlendSubpixel565(uint16_t destination, uint32_t window)
    {
        // The filter reads only bits 1 to 7 of the nine-bit window, so windows that differ in bit
        // 0 or 8 blend alike and share one of 128 entries.
        int32_t index = static_cast<int32_t>((window >> 1) & 0x7F);
        if (cache == nullptr)
            return ComputeSubpixel(destination, window);
        TCachedBlend565& entry = cache->entries[index];
        if (entry.destination != destination) {
            entry.destination = destination;
            entry.result = ComputeSubpixel(destination, window);
        }
        return entry.result;
    }

    uint32_t Shaped(uint32_t coverage) const { return table != nullptr ? table[coverage] : coverage; }

private:
    uint16_t Compute(uint16_t destination, int32_t index) const
    {
        // kFullCoverage bypasses the table, so a mono pixel gets full coverage whatever the table
        // holds for 255.
        uint32_t coverage = index == TColourCache565::kFullCoverage ? 255 : Shaped(static_cast<uint32_t>(index));
        return PackRgb565(BlendColour(colour, ExpandRgb565(destination), alpha, coverage));
    }

    uint16_t ComputeSubpixel(uint16_t destination, uint32_t window) const
    {
        // The table is applied after the filter, to each of the three channel coverages
        // separately.
        uint32_t c[3];
        SubpixelCoverages(window, c);
        return PackRgb565(
            BlendSubpixel(colour, ExpandRgb565(destination), alpha, Shaped(c[0]), Shaped(c[1]), Shaped(c[2])));
    }

    TColourCache565* cache;
    uint32_t colour;
    uint32_t alpha;
    const uint8_t* table;
};

// One row of the cut rectangle, given in both target and mask coordinates. Pixel i of the span is
// target x + i and mask column maskX + i.
struct TSpan {
    uint8_t* target; // the target row at the span's first pixel
    int32_t x;       // target x of the first pixel
    int32_t y;
    int32_t maskX; // mask x of the first pixel
    int32_t width;
    const uint8_t* maskRow;
};

// Calls row once for each scanline of r, from top to bottom. r must come from CutRect with the
// same mask and origin, or the row pointers would leave the bitmaps. Offsets are formed in 64 bits
// so that y * stride cannot wrap.
template <typename RowFunction>
void ForEachRow(const TMask565Context* context, const TBitmap* mask, TPoint origin, const TRect& r, RowFunction row)
{
    TBitmap* target = context->target;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        TSpan span;
        span.target = target->pixels + static_cast<int64_t>(y) * target->stride + static_cast<int64_t>(r.left) * 2;
        span.x = r.left;
        span.y = y;
        span.maskX = r.left - origin.x;
        span.width = r.right - r.left;
        span.maskRow = mask->pixels + static_cast<int64_t>(y - origin.y) * mask->stride;
        row(span);
    }
}

// Walks the mask a byte at a time so that empty bytes cost one test. Set bits count as full
// coverage, and no coverage table is involved.
void DrawMono(const TMask565Context* context, const TBitmap* mask, TPoint origin, const TRect& r, TBitmap* companion)
{
    TCoverageBlender blender(context, nullptr, kCacheCoverage);
    bool opaque = Opaque(context->colour, context->alpha);
    uint16_t packed = PackRgb565(context->colour);
    // The companion receives the opacity really painted, which is the alpha reduced by the
    // colour's own transparency.
    uint32_t companionAlpha = Mul255(context->alpha, 255 - (context->colour >> 24));
    ForEachRow(context, mask, origin, r, [&](const TSpan& s) {
        int32_t first = s.maskX;
        int32_t end = s.maskX + s.width;
        for (int32_t byteIndex = first >> 3; byteIndex <= (end - 1) >> 3; ++byteIndex) {
            uint32_t bits = s.maskRow[byteIndex];
            int32_t base = byteIndex << 3;
            // Bits outside the span are cleared in the first and last byte. With first 3 and end
            // 10, byte 0 is masked with 0x1F, leaving columns 3 to 7, and byte 1 keeps its top two
            // bits, columns 8 and 9.
            if (base < first)
                bits &= 0xFFu >> (first - base);
            if (base + 8 > end)
                bits &= 0xFFu << (base + 8 - end);
            if (bits == 0)
                continue;
            for (int32_t i = 0; i < 8; ++i) {
                if (!((bits << i) & 0x80u))
                    continue;
                int32_t offset = base + i - first;
                uint8_t* p = s.target + static_cast<int64_t>(offset) * 2;
                Store16(p, opaque ? packed : blender.Blend(Load16(p), TColourCache565::kFullCoverage));
                RaiseCompanion(companion, s.x + offset, s.y, companionAlpha);
            }
        }
    });
}

// 4- and 8-bit coverage masks; coverage(span, i) is the unshaped coverage
// of the span's pixel i.
template <typename Coverage>
void DrawCoverage(const TMask565Context* context, const TBitmap* mask, TPoint origin, const TRect& r,
                  const uint8_t* table, TBitmap* companion, Coverage coverage)
{
    TCoverageBlender blender(context, table, kCacheCoverage);
    uint16_t packed = PackRgb565(context->colour);
    // A table may map 255 to something lower, and then even full mask coverage has to be blended,
    // so the direct store also needs the shaped value to be 255.
    bool opaqueFull = Opaque(context->colour, context->alpha) && blender.Shaped(255) == 255;
    ForEachRow(context, mask, origin, r, [&](const TSpan& s) {
        uint8_t* p = s.target;
        for (int32_t i = 0; i < s.width; ++i, p += 2) {
            uint32_t v = coverage(s, i);
            // Zero is tested before shaping: an uncovered pixel stays untouched even if the table
            // has a nonzero entry 0.
            if (v == 0)
                continue;
            if (v == 255 && opaqueFull)
                Store16(p, packed);
            else
                Store16(p, blender.Blend(Load16(p), static_cast<int32_t>(v)));
            if (companion != nullptr)
                RaiseCompanion(companion, s.x + i, s.y, Mul255(blender.Shaped(v), context->alpha));
        }
    });
}

void DrawSubpixel(const TMask565Context* context, const TBitmap* mask, TPoint origin, const TRect& r,
                  const uint8_t* table)
{
    TCoverageBlender blender(context, table, kCacheSubpixel);
    ForEachRow(context, mask, origin, r, [&](const TSpan& s) {
        // Columns beyond the mask read as 0, but columns inside the mask and outside the clip are
        // still read. A glyph cut by the clip thus keeps the same filtered edge as an uncut one.
        auto sample = [&](int32_t maskX) -> uint32_t {
            if (maskX < 0 || maskX >= mask->width)
                return 0;
            return pixel_access::ReadBits(s.maskRow, static_cast<int64_t>(maskX) * 3, 3);
        };
        // The window holds the previous, current and next pixel, three bits each. It starts one
        // step early, because the loop shifts in the successor before using it.
        uint32_t window = sample(s.maskX - 1) << 3 | sample(s.maskX);
        uint8_t* p = s.target;
        for (int32_t i = 0; i < s.width; ++i, p += 2) {
            window = ((window << 3) | sample(s.maskX + i + 1)) & 0x1FF;
            // A pixel whose own three bits are clear is skipped, although its neighbours could
            // spill some coverage into it through the filter.
            if (((window >> 3) & 7u) == 0)
                continue;
            Store16(p, blender.BlendSubpixel565(Load16(p), window));
        }
    });
}

void DrawImage565(const TMask565Context* context, const TBitmap* mask, TPoint origin, const TRect& r)
{
    uint32_t alpha = context->alpha;
    ForEachRow(context, mask, origin, r, [&](const TSpan& s) {
        const uint8_t* source = s.maskRow + static_cast<int64_t>(s.maskX) * 2;
        // With full alpha the source pixels are already in target format, so the row is copied
        // whole; memmove allows the two rows to overlap.
        if (alpha == 255) {
            std::memmove(s.target, source, static_cast<size_t>(s.width) * 2);
            return;
        }
        for (int32_t i = 0; i < s.width; ++i) {
            uint8_t* p = s.target + static_cast<int64_t>(i) * 2;
            uint32_t colour = ExpandRgb565(Load16(source + static_cast<int64_t>(i) * 2));
            Store16(p, PackRgb565(BlendColour(colour, ExpandRgb565(Load16(p)), alpha, 255)));
        }
    });
}

// One colour per source pixel (0xTTRRGGBB): invisible ones are skipped.
template <typename ColourAt>
void DrawColours(const TMask565Context* context, const TBitmap* mask, TPoint origin, const TRect& r, ColourAt colourAt)
{
    uint32_t alpha = context->alpha;
    ForEachRow(context, mask, origin, r, [&](const TSpan& s) {
        uint8_t* p = s.target;
        for (int32_t i = 0; i < s.width; ++i, p += 2) {
            uint32_t colour;
            // Transparency 0xFF leaves nothing to see, and colourAt returns false for pixels
            // without a colour. In both cases the target is not even read.
            if (!colourAt(s, i, &colour) || (colour >> 24) == 0xFF)
                continue;
            if (Opaque(colour, alpha))
                Store16(p, PackRgb565(colour));
            else
                Store16(p, PackRgb565(BlendColour(colour, ExpandRgb565(Load16(p)), alpha, 255)));
        }
    });
}

void DrawGeneral(const TMask565Context* context, const TBitmap* mask, TPoint origin, const TRect& r,
                 const uint8_t* table, TBitmap* companion)
{
    TMaskPixelIterator it;
    // A mask with a colour word brings its own colour.
    const uint32_t* colour = (mask->format & kFormatColourWord) ? nullptr : &context->colour;
    // The cut rectangle serves as the iterator's clip in target coordinates, so the positions it
    // yields need no further check against the target.
    IteratorInit(&it, mask, origin, colour, context->alpha, table, &r);
    TBitmap* target = context->target;
    while (IteratorNext(&it)) {
        uint8_t* p = target->pixels + static_cast<int64_t>(it.y) * target->stride + static_cast<int64_t>(it.x) * 2;
        Store16(p, PackRgb565(IteratorCombine(&it, ExpandRgb565(Load16(p)))));
        if (companion != nullptr)
            RaiseCompanion(companion, it.x, it.y, IteratorAlpha(&it));
    }
}

// The caller's context with the alpha held to 0..255; the cache and the
// bitmaps are the caller's.
TMask565Context BoundedContext(const TMask565Context& caller)
{
    // Only the structure is copied, so bounding alpha leaves the caller's value alone while cache
    // updates through the pointer still reach the caller's cache.
    TMask565Context bounded = caller;
    bounded.alpha = std::min<uint32_t>(caller.alpha, 255);
    return bounded;
}

} // namespace

// Returns the whole cache, coverage entries and fill state alike, to its initial values.
void ResetColourCache565(TColourCache565* cache)
{
    *cache = TColourCache565{};
}

// Draws the part of mask, placed with its top left at origin, that falls in rect and the clip. A
// target that is missing or not 5-6-5 gives kStatusNoTarget; a missing mask or an empty cut counts
// as success.
int32_t DrawMask565(TMask565Context* caller, const TBitmap* mask, TPoint origin, TRect rect)
{
    TMask565Context bounded = BoundedContext(*caller);
    TMask565Context* context = &bounded;
    TBitmap* target = context->target;
    if (target == nullptr || target->format != kFormatRgb565 || target->pixels == nullptr)
        return kStatusNoTarget;
    if (mask == nullptr || mask->pixels == nullptr)
        return kStatusSuccess;
    TRect r = CutRect(context, rect, mask, origin);
    if (r.IsEmpty())
        return kStatusSuccess;
    // Coverage from a mask with the shaped bit goes into the blend as it is, without the context's
    // table.
    const uint8_t* table = (mask->format & kFormatShaped) ? nullptr : context->coverageTable;
    TBitmap* companion = UsableCompanion(context);
    bool cached = context->colourCache != nullptr;
    // The shaped bit only decides the table; format 66 carries it as part of
    // what it is.
    int32_t kind = mask->format == kFormatSubpixel ? kFormatSubpixel : (mask->format & ~kFormatShaped);
    switch (kind) {
    case kFormatMono:
        DrawMono(context, mask, origin, r, companion);
        return kStatusSuccess;
    case kFormatFourBit:
        // The coverage loops are taken only when there is a colour cache; without one the iterator
        // does the drawing.
        if (!cached)
            break;
        DrawCoverage(context, mask, origin, r, table, companion, [](const TSpan& s, int32_t i) -> uint32_t {
            // Even columns sit in the high nibble. Multiplying by 17 spreads 0 to 15 over 0 to
            // 255: column 5 is the low nibble of byte 2, and a value of 10 becomes 170.
            int32_t x = s.maskX + i;
            uint32_t byte = s.maskRow[x >> 1];
            return ((x & 1) ? (byte & 15) : (byte >> 4)) * 17;
        });
        return kStatusSuccess;
    case kFormatGray8:
        if (!cached)
            break;
        DrawCoverage(context, mask, origin, r, table, companion,
                     [](const TSpan& s, int32_t i) -> uint32_t { return s.maskRow[s.maskX + i]; });
        return kStatusSuccess;
    case kFormatSubpixel:
        // DrawSubpixel has no companion step, so a usable companion sends the mask to DrawGeneral.
        // The image and palette cases below break for the same reason.
        if (!cached || companion != nullptr)
            break;
        DrawSubpixel(context, mask, origin, r, table);
        return kStatusSuccess;
    case kFormatRgb565:
        if (companion != nullptr)
            break;
        DrawImage565(context, mask, origin, r);
        return kStatusSuccess;
    case kFormatPalette8: {
        if (companion != nullptr)
            break;
        const TPalette* palette = mask->palette;
        // A missing palette gives a count of 0, every index then fails the range test, and nothing
        // is drawn.
        int32_t count = palette != nullptr ? palette->count : 0;
        // Index 0 is the background of a palette mask, as on the iterator's road.
        DrawColours(context, mask, origin, r, [&](const TSpan& s, int32_t i, uint32_t* colour) {
            uint32_t index = s.maskRow[s.maskX + i];
            if (index == 0 || index >= static_cast<uint32_t>(count))
                return false;
            *colour = palette->entries[index];
            return true;
        });
        return kStatusSuccess;
    }
    case kFormatTtrrggbb:
        if (companion != nullptr)
            break;
        DrawColours(context, mask, origin, r, [](const TSpan& s, int32_t i, uint32_t* colour) {
            // The bytes are assembled one by one with transparency first, so the result does not
            // depend on the machine's byte order.
            const uint8_t* p = s.maskRow + static_cast<int64_t>(s.maskX + i) * 4;
            *colour = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                      static_cast<uint32_t>(p[2]) << 8 | p[3];
            return true;
        });
        return kStatusSuccess;
    default:
        break;
    }
    DrawGeneral(context, mask, origin, r, table, companion);
    return kStatusSuccess;
}

// Fills rect, cut to clip and target, with the context colour when colourFlag is set and the
// stroke colour otherwise. The callback hears of the cut rectangle, and only when it is not empty.
int32_t FillRect565(TMask565Context* caller, TRect rect, bool colourFlag)
{
    TMask565Context bounded = BoundedContext(*caller);
    TMask565Context* context = &bounded;
    TBitmap* target = context->target;
    if (target == nullptr || target->format != kFormatRgb565 || target->pixels == nullptr)
        return kStatusNoTarget;
    TRect r = CutRect(context, rect, nullptr, TPoint{});
    if (r.IsEmpty())
        return kStatusSuccess;
    uint32_t value = colourFlag ? context->colour : context->strokeColour;
    uint32_t alpha = context->alpha;
    TBitmap* companion = UsableCompanion(context);
    uint32_t companionAlpha = Mul255(alpha, 255 - (value >> 24));
    TColourCache565 local;
    // Without a caller's cache a local one serves for this call, so the loop below needs no null
    // test.
    TColourCache565* cache = context->colourCache != nullptr ? context->colourCache : &local;
    // The fill keeps its own key and single entry, apart from the coverage entries, so fills and
    // glyphs can alternate without emptying each other's results.
    if (!cache->fillValid || cache->fillColour != value || cache->fillAlpha != alpha) {
        cache->fill = TCachedBlend565{};
        cache->fillColour = value;
        cache->fillAlpha = alpha;
        cache->fillValid = true;
    }
    bool opaque = Opaque(value, alpha);
    uint16_t packed = PackRgb565(value);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint8_t* p = target->pixels + static_cast<int64_t>(y) * target->stride + static_cast<int64_t>(r.left) * 2;
        for (int32_t x = r.left; x < r.right; ++x, p += 2) {
            if (opaque) {
                Store16(p, packed);
                continue;
            }
            uint16_t destination = Load16(p);
            // One remembered destination is enough over an even background, where neighbouring
            // pixels tend to be equal; the blend runs again only when the pixel differs from the
            // last one.
            if (cache->fill.destination != destination) {
                cache->fill.destination = destination;
                cache->fill.result = PackRgb565(BlendColour(value, ExpandRgb565(destination), alpha, 255));
            }
            Store16(p, cache->fill.result);
        }
        if (companion != nullptr)
            for (int32_t x = r.left; x < r.right; ++x)
                RaiseCompanion(companion, x, y, companionAlpha);
    }
    // Reported after the pixels and the companion are written, so the callback already finds the
    // finished contents.
    if (context->onDirtyRect != nullptr)
        context->onDirtyRect(context->dirtyUser, r);
    return kStatusSuccess;
}
