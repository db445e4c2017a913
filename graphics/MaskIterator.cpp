/*
 * Walks the visible pixels of a mask of any supported depth, plain or row-coded, and works out
 * what each does to a destination colour. IteratorInit clips the mask and reads the first row's
 * start; each IteratorNext then stops at the next pixel that is not background and stores its
 * position and value. IteratorCombine and IteratorAlpha only read that state, so they are valid
 * after IteratorNext has returned 1. The iterator keeps pointers to the mask, table and palette,
 * which must outlive the walk.
 */
#include "graphics/MaskIterator.h"

#include "PixelAccess.h"
#include "graphics/Blend.h"

#include <algorithm>

using namespace pixel_access;

namespace {

// 255 k / 9 rounded: the weight sums 0 to 9 of the sub-pixel filter.
constexpr uint8_t kSubpixelLevels[10] = {0, 28, 57, 85, 113, 142, 170, 198, 227, 255};

inline uint32_t Bit(uint32_t window, int32_t i)
{
    return (window >> i) & 1u;
}

inline uint32_t Shape(const TMaskPixelIterator* it, uint32_t coverage)
{
    return it->table != nullptr ? it->table[coverage] : coverage;
}

// The value of mask pixel (column, row) as the walk reaches it; for a
// row-coded mask the columns are read in order from 0.
inline uint32_t ReadValue(TMaskPixelIterator* it, int32_t column)
{
    // The decoder hands out values strictly in sequence and ignores column, so each column of a
    // row must be asked for exactly once and in order.
    if (it->compressed)
        return it->decoder.Next();
    return Read(*it->mask, column, it->row);
}

// Coverage of a coverage mask of a depth without a rule of its own.
inline uint32_t ScaledCoverage(uint32_t value, int32_t bits)
{
    // Scales to 0..255 with rounding: for two bits, 1 becomes (255 + 1) / 3 = 85 and 3 becomes
    // 255.
    uint32_t top = AllOnes(bits);
    return (value * 255 + top / 2) / top;
}

void StartRow(TMaskPixelIterator* it)
{
    // A row-coded row has to be decoded from column 0 even when the clip starts later;
    // IteratorNext drops the columns before left. A plain row can start at left directly.
    if (it->compressed) {
        it->decoder.BeginRow();
        it->column = 0;
    } else {
        it->column = it->left;
    }
    if (it->subpixel) {
        // The filter needs the pixel before the first visible one. It is read when the clip hides
        // it, and is 0 at the mask's edge; a row-coded row starts at that edge anyway.
        uint32_t previous = (!it->compressed && it->column > 0) ? Read(*it->mask, it->column - 1, it->row) : 0;
        uint32_t current = ReadValue(it, it->column);
        it->nextValue = it->column + 1 < it->mask->width ? ReadValue(it, it->column + 1) : 0;
        // The window is shifted once per pixel; start it one pixel early.
        it->window = (previous << 3 | current) & 0x3F;
    }
}

// 32-bit mask values as 0xTTRRGGBB.
uint32_t ColourOf32(const TMaskPixelIterator* it, uint32_t v)
{
    // Native words carry opacity in the top byte and are turned to transparency below; other
    // 32-bit values already have the wanted form.
    if (!it->nativeWord)
        return v;
    uint32_t a = v >> 24;
    if (it->premultiplied && a != 0 && a != 255) {
        uint32_t channels[3];
        for (int32_t i = 0; i < 3; ++i) {
            uint32_t c = (v >> (16 - 8 * i)) & 0xFF;
            // Undoes the premultiplication with rounding: channel 64 at opacity 128 gives (16320 +
            // 64) / 128 = 128. A channel larger than its opacity would exceed 255 and is held
            // there. Opacity 0 is excluded above, as it would divide by zero.
            uint32_t straight = (c * 255 + a / 2) / a;
            channels[i] = straight > 255 ? 255 : straight;
        }
        v = channels[0] << 16 | channels[1] << 8 | channels[2];
    }
    return (255 - a) << 24 | (v & 0xFFFFFF);
}

} // namespace

void SubpixelCoverages(uint32_t w, uint32_t coverages[3])
{
    // Each channel weighs five neighbouring samples 1, 2, 3, 2, 1 around its own bit: 5, 4 and 3
    // in turn. With only bit 4 set the sums are 2, 3 and 2, giving 57, 85 and 57; with all bits
    // set they are 9, giving 255.
    coverages[0] = kSubpixelLevels[Bit(w, 7) + 2 * Bit(w, 6) + 3 * Bit(w, 5) + 2 * Bit(w, 4) + Bit(w, 3)];
    coverages[1] = kSubpixelLevels[Bit(w, 6) + 2 * Bit(w, 5) + 3 * Bit(w, 4) + 2 * Bit(w, 3) + Bit(w, 2)];
    coverages[2] = kSubpixelLevels[Bit(w, 5) + 2 * Bit(w, 4) + 3 * Bit(w, 3) + 2 * Bit(w, 2) + Bit(w, 1)];
}

// Prepares the walk. clip is in destination coordinates and may be null for no limit; a null
// colour makes a colour-word mask without a palette use its own colour. When nothing is visible it
// returns before done is cleared and before any pixel is read.
void IteratorInit(TMaskPixelIterator* it, const TBitmap* mask, TPoint origin, const uint32_t* colour, uint32_t alpha,
                  const uint8_t* table, const TRect* clip)
{
    *it = TMaskPixelIterator{};
    int32_t format = mask->format;
    it->mask = mask;
    it->origin = origin;
    it->alpha = alpha > 255 ? 255 : alpha;
    it->table = table;
    it->bits = BitsPerPixel(format);
    it->colourMask = (format & kFormatColour) != 0;
    it->subpixel = (format & kFormatShaped) != 0 && it->bits == 3 && !it->colourMask;
    it->nativeWord = IsNativeWordFormat(format);
    it->premultiplied = it->nativeWord && (format & kFormatPremultiplied) != 0;
    it->compressed = (format & kFormatCompressed) != 0;
    it->colourWord = (format & kFormatColourWord) != 0;
    it->background = BackgroundValue(format);
    if (it->bits == 8 && it->colourMask && it->colourWord) {
        // A palette mask without a palette has no colour to draw.
        static const TPalette kNoColours = {0, {}};
        it->palette = mask->palette != nullptr ? mask->palette : &kNoColours;
    }
    if (colour != nullptr)
        it->colour = *colour;
    else if (it->colourWord && it->palette == nullptr)
        it->colour = GetColourWord(mask);

    // The visible part in mask coordinates, in 64 bits so that no origin
    // or clip can wrap.
    int64_t l = 0, t = 0, r = mask->width, b = mask->height;
    int64_t cl = clip ? clip->left : INT32_MIN, ct = clip ? clip->top : INT32_MIN;
    int64_t cr = clip ? clip->right : static_cast<int64_t>(INT32_MAX) + 1;
    int64_t cb = clip ? clip->bottom : static_cast<int64_t>(INT32_MAX) + 1;
    // Moves the clip into mask coordinates: with the origin at -5 and the clip starting at 0, the
    // first visible column is 5.
    l = std::max(l, cl - origin.x);
    t = std::max(t, ct - origin.y);
    r = std::min(r, cr - origin.x);
    b = std::min(b, cb - origin.y);
    if (l >= r || t >= b || mask->pixels == nullptr)
        return;
    it->left = static_cast<int32_t>(l);
    it->top = static_cast<int32_t>(t);
    it->right = static_cast<int32_t>(r);
    it->bottom = static_cast<int32_t>(b);
    it->done = false;
    it->row = it->top;
    if (it->compressed) {
        it->decoder = row_code::TRowDecoder(mask->pixels, mask->stride, mask->width, it->bits, it->background);
        // Rows above the clip are passed by beginning each one without reading its values;
        // StartRow then begins row top itself.
        for (int32_t y = 0; y < it->top; ++y)
            it->decoder.BeginRow();
    }
    StartRow(it);
}

// Advances to the next drawable pixel and returns 1, or returns 0 at the end and on every later
// call. A row-coded mask also ends early when its data runs out.
int32_t IteratorNext(TMaskPixelIterator* it)
{
    while (!it->done) {
        if (it->column >= it->right) {
            if (++it->row >= it->bottom || (it->compressed && it->decoder.Ended())) {
                it->done = true;
                return 0;
            }
            StartRow(it);
            continue;
        }
        int32_t column = it->column++;
        uint32_t v;
        if (it->subpixel) {
            v = it->nextValue;
            // The value two columns ahead is fetched now because the window needs a successor;
            // past the last column it is 0, so nothing is read beyond the row.
            it->nextValue = column + 2 < it->mask->width ? ReadValue(it, column + 2) : 0;
            it->window = ((it->window << 3) | v) & 0x1FF;
            // The window now ends with this pixel's successor; the value
            // of this pixel sits in bits 5-3.
            v = (it->window >> 3) & 7u;
        } else {
            v = ReadValue(it, column);
        }
        // This test comes after the read, because the decoder and the window must advance over
        // hidden and background pixels too.
        if (column < it->left || v == it->background)
            continue;
        // An index beyond the palette is dropped here, which lets IteratorCombine and
        // IteratorAlpha use the value as an index without a check.
        if (it->palette != nullptr && v >= static_cast<uint32_t>(it->palette->count))
            continue;
        it->x = it->origin.x + column;
        it->y = it->origin.y + it->row;
        it->value = v;
        return 1;
    }
    return 0;
}

// Returns destination with the current pixel blended over it. Coverage masks paint the iterator's
// colour through the table, while colour masks bring their own colour and count as fully covered.
uint32_t IteratorCombine(const TMaskPixelIterator* it, uint32_t destination)
{
    uint32_t v = it->value;
    uint32_t alpha = it->alpha;
    if (it->subpixel) {
        uint32_t coverages[3];
        SubpixelCoverages(it->window, coverages);
        return BlendSubpixel(it->colour, destination, alpha, Shape(it, coverages[0]), Shape(it, coverages[1]),
                             Shape(it, coverages[2]));
    }
    switch (it->bits) {
    case 1:
        if (v == 0)
            return destination;
        if (it->colourMask)
            return BlendColour(0, destination, alpha, 255);
        if (alpha == 255 && (it->colour >> 24) == 0)
            return it->colour;
        return BlendColour(it->colour, destination, alpha, 255);
    case 8:
        if (it->palette != nullptr)
            return BlendColour(it->palette->entries[v], destination, alpha, 255);
        // The multiplication repeats a grey level in all three channels: 0x80 becomes 0x808080.
        if (it->colourMask)
            return BlendColour(v * 0x010101u, destination, alpha, 255);
        return v == 0 ? destination : BlendColour(it->colour, destination, alpha, Shape(it, v));
    case 16:
        return BlendColour(ExpandRgb565(static_cast<uint16_t>(v)), destination, alpha, 255);
    case 24:
        return BlendColour(v, destination, alpha, 255);
    case 32:
        return BlendColour(ColourOf32(it, v), destination, alpha, 255);
    default:
        break;
    }
    // A colour mask of a depth not handled above draws nothing, and IteratorAlpha returns 0 for it
    // to match.
    if (it->colourMask)
        return destination;
    uint32_t coverage = it->bits == 4 ? v * 17 : ScaledCoverage(v, it->bits);
    return coverage == 0 ? destination : BlendColour(it->colour, destination, alpha, Shape(it, coverage));
}

// Gives the opacity to add to a companion for the current pixel: coverage or the colour's own
// opacity, scaled by alpha.
uint32_t IteratorAlpha(const TMaskPixelIterator* it)
{
    uint32_t v = it->value;
    uint32_t alpha = it->alpha;
    if (it->subpixel) {
        uint32_t coverages[3];
        SubpixelCoverages(it->window, coverages);
        // A companion has one value per pixel, so the three shaped channel coverages are averaged,
        // rounding down: 57, 85 and 57 give 66.
        uint32_t mean = (Shape(it, coverages[0]) + Shape(it, coverages[1]) + Shape(it, coverages[2])) / 3;
        return Mul255(mean, alpha);
    }
    switch (it->bits) {
    case 1:
        return v != 0 ? alpha : 0;
    case 8:
        if (it->palette != nullptr)
            return Mul255(255 - (it->palette->entries[v] >> 24), alpha);
        return it->colourMask ? alpha : Mul255(Shape(it, v), alpha);
    case 16:
    case 24:
        return alpha;
    case 32:
        return Mul255(255 - (ColourOf32(it, v) >> 24), alpha);
    default:
        break;
    }
    if (it->colourMask)
        return 0;
    uint32_t coverage = it->bits == 4 ? v * 17 : ScaledCoverage(v, it->bits);
    return Mul255(Shape(it, coverage), alpha);
}
