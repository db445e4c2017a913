// The glyph transformer and the effects of its built-in element. Effects
// work on an 8-bit copy of the glyph's mask (a sub-pixel mask unfolded to
// its three samples per pixel) or, for coloured results, on a TTRRGGBB
// image drawn through a raster canvas; the result replaces the glyph's
// image only when every step succeeded, so a failure leaves the entry as
// it was.
#include "graphics/GlyphTransformer.h"

#include "graphics/Blend.h"
#include "graphics/FontFace.h"
#include "graphics/GlowKernel.h"
#include "graphics/GlyphEntry.h"
#include "graphics/Joining.h"
#include "graphics/MaskIterator.h"
#include "graphics/RasterCanvas.h"

#include "base/Status.h"

#include <algorithm>

namespace {

constexpr uint32_t kGreyHalo = 0xAAAAAAu;
constexpr uint32_t kShadowGrey = 0x555555u;
constexpr uint32_t kWhite = 0xFFFFFFu;

// Whole pixels of size x numerator / denominator (size in 16.16), rounded.
int32_t ScaledPixels(TFixed size, int64_t numerator, int64_t denominator)
{
    // The product is taken in 64 bits before dividing, and half a unit is added to round: a size
    // of 40.0 at 1/22 is 1.82 and gives 2, while 24.0 is 1.09 and gives 1. Division truncates
    // towards zero, so this rounding holds for sizes of zero or more.
    const int64_t scaled = int64_t{size} * numerator;
    const int64_t unit = denominator * kFixedOne;
    return static_cast<int32_t>((scaled + unit / 2) / unit);
}

// The top byte counts transparency, not opacity: 0xFF shows nothing and 0 is solid. Reading it as
// alpha would invert the tests built on it.
bool FullyTransparent(uint32_t colour)
{
    return (colour >> 24) == 0xFF;
}

// A TBitmap released when the holder goes, unless taken.
class TImageHolder {
public:
    explicit TImageHolder(TBitmap* image = nullptr) : bitmap(image) { }
    ~TImageHolder() { BitmapDestroy(bitmap); }
    TImageHolder(const TImageHolder&) = delete;
    TImageHolder& operator=(const TImageHolder&) = delete;
    TBitmap* Get() const { return bitmap; }
    void Reset(TBitmap* image)
    {
        BitmapDestroy(bitmap);
        bitmap = image;
    }
    TBitmap* Take()
    {
        TBitmap* image = bitmap;
        bitmap = nullptr;
        return image;
    }

private:
    TBitmap* bitmap;
};

uint8_t* Pixel8(TBitmap* b, int32_t x, int32_t y)
{
    return b->pixels + static_cast<int64_t>(y) * b->stride + x;
}

uint8_t Value8(const TBitmap* b, int32_t x, int32_t y)
{
    return b->pixels[static_cast<int64_t>(y) * b->stride + x];
}

// The glyph's mask as 8-bit coverage; a sub-pixel mask gives one byte per
// sample.
TBitmap* ToGray(int32_t* status, const TBitmap* image)
{
    TBitmap view = *image;
    // Three samples per pixel are read as a 1-bit mask three times as wide: 10 pixels become 30
    // columns. The compressed flag is kept because the iterator still reads the original data.
    if ((view.format & ~kFormatCompressed) == kFormatSubpixel) {
        view.format = (view.format & kFormatCompressed) | kFormatMono;
        view.width *= 3;
    }
    TBitmap* gray = BitmapCreate(status, kFormatGray8, view.width, view.height, 0, nullptr);
    if (gray == nullptr)
        return nullptr;
    const int32_t bits = BitsPerPixel(view.format & ~kFormatCompressed);
    // Scales full ink to 255: 1 x 255 for one bit, 15 x 17 for four. Any other depth passes
    // unscaled.
    const uint32_t m = bits == 1 ? 255 : bits == 4 ? 17 : 1;
    TMaskPixelIterator it;
    IteratorInit(&it, &view, TPoint{0, 0}, nullptr, 255, nullptr, nullptr);
    while (IteratorNext(&it))
        *Pixel8(gray, it.x, it.y) = static_cast<uint8_t>(std::min<uint32_t>(255, it.value * m));
    return gray;
}

// The mask format a result of the glyph's own format has.
int32_t OwnMaskFormat(int32_t format)
{
    const int32_t plain = format & ~kFormatCompressed;
    if (plain == kFormatMono || plain == kFormatFourBit || plain == kFormatSubpixel || plain == kFormatGray8 ||
        plain == (kFormatGray8 | kFormatShaped))
        return plain;
    return kFormatGray8;
}

// The 8-bit mask in the format (sub-pixel: folded from three samples per
// pixel). Consumes gray.
TBitmap* FromGray(int32_t* status, TBitmap* gray, int32_t format)
{
    // The holder owns gray from here, so a failed allocation below releases it too. Callers must
    // use only the returned pointer afterwards.
    TImageHolder holder(gray);
    if (format == kFormatGray8 || format == (kFormatGray8 | kFormatShaped)) {
        gray->format = format;
        return holder.Take();
    }
    const int32_t layout = format == kFormatSubpixel ? kFormatMono : format;
    TBitmap* out = BitmapCreate(status, layout, gray->width, gray->height, 0, nullptr);
    if (out == nullptr)
        return nullptr;
    for (int32_t y = 0; y < gray->height; ++y) {
        for (int32_t x = 0; x < gray->width; ++x) {
            // One-bit output thresholds at half coverage, so 127 is dropped and 128 is set.
            // Four-bit output rounds to the nearest of 16 levels: 128 gives (1920 + 127) / 255 =
            // 8, and a faint 8 gives 0.
            const uint32_t v = Value8(gray, x, y);
            if (layout == kFormatMono && v >= 128)
                SetPixel(out, x, y, 1, kPixelStore);
            else if (layout == kFormatFourBit && v != 0)
                SetPixel(out, x, y, (v * 15 + 127) / 255, kPixelStore);
        }
    }
    if (format == kFormatSubpixel)
        ToSubpixel(out);
    return out;
}

// Coverage of `source` laid over `target` at (x, y) by maximum.
void PaintMax(TBitmap* target, const TBitmap* source, int32_t x, int32_t y)
{
    // Taking the maximum keeps overlapping copies from adding up and makes their order irrelevant.
    // Parts outside the target are skipped, which HaloEffect relies on when a copy starts at a
    // negative column.
    for (int32_t sy = 0; sy < source->height; ++sy) {
        const int32_t ty = y + sy;
        if (ty < 0 || ty >= target->height)
            continue;
        for (int32_t sx = 0; sx < source->width; ++sx) {
            const int32_t tx = x + sx;
            if (tx < 0 || tx >= target->width)
                continue;
            uint8_t* t = Pixel8(target, tx, ty);
            *t = std::max(*t, Value8(source, sx, sy));
        }
    }
}

// A grey level laid over the target where the source covers it: the
// colour's darkness is the ink (black full, white none).
void PaintLevel(TBitmap* target, const TBitmap* source, int32_t x, int32_t y, uint32_t colour)
{
    // Only the green byte is read, so the colour must be a grey. 0x555555 gives 255 - 85 = 170,
    // white gives 0 and black 255.
    const uint32_t level = 255 - ((colour >> 8) & 0xFF);
    for (int32_t sy = 0; sy < source->height; ++sy) {
        const int32_t ty = y + sy;
        if (ty < 0 || ty >= target->height)
            continue;
        for (int32_t sx = 0; sx < source->width; ++sx) {
            const int32_t tx = x + sx;
            const uint32_t c = Value8(source, sx, sy);
            if (tx < 0 || tx >= target->width || c == 0)
                continue;
            uint8_t* t = Pixel8(target, tx, ty);
            // Moves the target towards the level in proportion to the coverage, rounding the
            // magnitude so that darkening and lightening behave alike. With the target at 170,
            // level 0 and coverage 128, the step is 21760 / 255, or 85, leaving 85; full coverage
            // lands exactly on the level. Unlike PaintMax this can remove ink, so the order of the
            // copies matters.
            const int32_t d = static_cast<int32_t>(*t);
            const int32_t moved = (static_cast<int32_t>(level) - d) * static_cast<int32_t>(c);
            *t = static_cast<uint8_t>(d + (moved >= 0 ? (moved + 127) / 255 : -((-moved + 127) / 255)));
        }
    }
}

int32_t DrawInColour(TRasterCanvas* canvas, const TBitmap* mask, int32_t x, int32_t y, uint32_t colour)
{
    canvas->SetColour(colour);
    return canvas->DrawMask(mask, TPoint{x, y});
}

struct TEffectColours {
    uint32_t first = 0;  // halo, glow, top
    uint32_t second = 0; // glyph, shadow
    bool present = false;
    bool bothTransparent = false; // as the face has them, before "none" becomes 0
};

// The face's two effect colours, 0 for one it has not (and without a face).
TEffectColours FaceColours(const TFontFace* face)
{
    TEffectColours colours;
    if (face == nullptr)
        return colours;
    // The two flags are taken from the raw values, before a missing colour turns into 0, because 0
    // is also a valid opaque black and could not be told apart afterwards.
    const uint32_t a = face->request.effectColourA;
    const uint32_t b = face->request.effectColourB;
    colours.present = a != kFontNoColour || b != kFontNoColour;
    colours.bothTransparent = FullyTransparent(a) && FullyTransparent(b);
    colours.first = a == kFontNoColour ? 0 : a;
    colours.second = b == kFontNoColour ? 0 : b;
    return colours;
}

// Half of every pixel whose neighbour at (dx, dy) is set while the one at
// (-dx, -dy) is not.
int32_t Shade(TBitmap* gray, int32_t dx, int32_t dy)
{
    int32_t status = kStatusSuccess;
    // The tests read this copy while gray is being changed. Halving in place turns a value of 1
    // into 0, and a later pixel could then see an empty neighbour where there was ink.
    TImageHolder before(BitmapCreate(&status, kFormatGray8, gray->width, gray->height, gray->stride, gray->pixels));
    if (before.Get() == nullptr)
        return status;
    auto set = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < gray->width && y < gray->height && Value8(before.Get(), x, y) != 0;
    };
    for (int32_t y = 0; y < gray->height; ++y) {
        for (int32_t x = 0; x < gray->width; ++x) {
            if (set(x + dx, y + dy) && !set(x - dx, y - dy))
                *Pixel8(gray, x, y) = static_cast<uint8_t>(Value8(before.Get(), x, y) / 2);
        }
    }
    return kStatusSuccess;
}

struct TEffectInput {
    TCanvasEngine* engine;
    TFixed size;
    TBitmapGlyph* glyph;
    uint32_t code;
};

// The halo family: hollow, halo, engraved, embossed and the glows.
int32_t HaloEffect(const TEffectInput& in, TBitmap** result, int32_t* shift)
{
    const TBitmap* image = in.glyph->image;
    const uint32_t code = in.code;
    const bool glow = code >= kEffectGlowFirst;
    TEffectColours face = FaceColours(in.glyph->face);
    uint32_t haloColour = face.first;
    uint32_t glyphColour = face.second;
    bool colourOutput = true;
    // The three mask effects ignore the face's colours and yield a mask in the glyph's own format.
    // A code that meets none of these branches keeps the face's two colours and a coloured result.
    if (code == kEffectHollow || code == kEffectEngraved || code == kEffectEmbossed) {
        colourOutput = false;
        haloColour = 0;
        glyphColour = 0;
    } else if (code == kEffectGreyHalo) {
        haloColour = kGreyHalo;
        glyphColour = 0;
    } else if (glow && face.bothTransparent) {
        colourOutput = false;
    }

    int32_t r;
    int32_t margin = 0;
    if (!glow) {
        r = ScaledPixels(in.size, 1, 22);
    } else {
        // The glow level grows by one for every 256 codes in either range: an offset of 0x200 is
        // level 3, so r is 3/32 of the size, or 6 pixels at 64.0.
        const uint32_t level =
            (code < kEffectGlowMargin ? code - kEffectGlowFirst : code - kEffectGlowMargin) / 256 + 1;
        r = ScaledPixels(in.size, level, 32);
    }
    r = std::max(r, 1);
    if (glow && r > kMaxGlowRadius)
        return kStatusUnsupported; // what DrawGlow answers, before any allocation
    if (code >= kEffectGlowMargin)
        margin = std::max(r / 4, 2);

    const bool subpixel = (image->format & ~kFormatCompressed) == kFormatSubpixel;
    // Sub-pixel masks keep three samples per pixel where the result is one.
    const int32_t k = subpixel && !colourOutput && !glow ? 3 : 1;
    const uint32_t joining = JoiningProperties(in.glyph->key.code);
    int32_t h = r;
    // A cursive letter has to keep touching its neighbour, so on the left it gets only as much
    // room as it already overhangs: a left bearing of -2 gives h = 2, one of 1 gives 0.
    if ((joining & kJoiningCursive) != 0)
        h = in.glyph->metrics.left < 0 ? -in.glyph->metrics.left : 0;
    // With kJoiningBothSides the right side gets no room either. A glyph that does not join, 20 x
    // 30 with r = 2 and no margin, becomes 24 x 34 and sits at (2, 2).
    const int32_t widthGrowth = (joining & kJoiningBothSides) != 0 ? h : h + r + margin;
    const int32_t width = k * (image->width + widthGrowth);
    const int32_t height = image->height + 2 * r + margin;
    // The factor k turns x positions into samples where the mask keeps three per pixel. The shift
    // handed back stays in whole pixels, because SetImage subtracts it from the left bearing.
    const int32_t glyphX = glow ? h + margin : k * h;
    const int32_t glyphY = glow ? r + margin : r;
    *shift = glow ? h + margin : h;

    int32_t status = kStatusSuccess;
    if (colourOutput || glow) {
        TImageHolder out(
            BitmapCreate(&status, colourOutput ? kFormatTtrrggbb : kFormatGray8, width, height, 0, nullptr));
        if (out.Get() == nullptr)
            return status;
        TRasterCanvas canvas(in.engine, out.Get(), static_cast<const uint8_t*>(nullptr));
        if (glow) {
            status = DrawGlow(&canvas, image, TPoint{glyphX, glyphY}, TPoint{0, 0}, static_cast<int32_t>(glyphColour),
                              haloColour, r);
        } else {
            // Stamps the mask at each offset inside a disc of radius r, 12 copies for r = 2. The
            // centre is left out because the glyph itself is drawn there last, over the halo.
            for (int32_t dy = -r; dy <= r && status == kStatusSuccess; ++dy) {
                for (int32_t dx = -r; dx <= r && status == kStatusSuccess; ++dx) {
                    if ((dx != 0 || dy != 0) && dx * dx + dy * dy <= r * r)
                        status = DrawInColour(&canvas, image, h + dx, r + dy, haloColour);
                }
            }
            // A translucent halo keeps its own transparency where copies
            // overlap.
            if (status == kStatusSuccess && (haloColour >> 24) != 0) {
                // Each pixel that is not fully transparent is rewritten with the exact halo
                // colour. This has to come before the glyph is drawn, or it would overwrite the
                // glyph as well.
                TBitmap* o = out.Get();
                for (int32_t y = 0; y < o->height; ++y) {
                    uint8_t* p = o->pixels + static_cast<int64_t>(y) * o->stride;
                    for (int32_t x = 0; x < o->width; ++x, p += 4) {
                        if (p[0] != 0xFF) {
                            p[0] = static_cast<uint8_t>(haloColour >> 24);
                            p[1] = static_cast<uint8_t>(haloColour >> 16);
                            p[2] = static_cast<uint8_t>(haloColour >> 8);
                            p[3] = static_cast<uint8_t>(haloColour);
                        }
                    }
                }
            }
            if (status == kStatusSuccess)
                status = DrawInColour(&canvas, image, h, r, glyphColour);
        }
        if (status != kStatusSuccess)
            return status;
        *result = out.Take();
        return kStatusSuccess;
    }

    TImageHolder glyph(ToGray(&status, image));
    if (glyph.Get() == nullptr)
        return status;
    TImageHolder out(BitmapCreate(&status, kFormatGray8, width, height, 0, nullptr));
    if (out.Get() == nullptr)
        return status;
    for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r; dx <= r; ++dx) {
            // For cursive letters h can be smaller than r, so h + dx may be negative; PaintMax
            // clips those columns.
            if ((dx != 0 || dy != 0) && dx * dx + dy * dy <= r * r)
                PaintMax(out.Get(), glyph.Get(), k * (h + dx), r + dy);
        }
    }
    if (code == kEffectHollow) {
        // Where the glyph has ink, the inverse of its coverage replaces the halo: a solid interior
        // of 255 becomes 0 and an edge of 64 becomes 191. Pixels without ink keep the halo painted
        // above.
        const TBitmap* g = glyph.Get();
        for (int32_t y = 0; y < g->height; ++y) {
            for (int32_t x = 0; x < g->width; ++x) {
                const uint8_t v = Value8(g, x, y);
                const int32_t tx = k * h + x;
                if (v != 0 && tx < width && r + y < height)
                    *Pixel8(out.Get(), tx, r + y) = static_cast<uint8_t>(255 - v);
            }
        }
    } else {
        // The stamping loop skipped the centre, so the glyph is added here. It must precede Shade,
        // which judges edges by the finished shape.
        PaintMax(out.Get(), glyph.Get(), k * h, r);
        if (code == kEffectEngraved)
            status = Shade(out.Get(), -k * h, -r);
        else if (code == kEffectEmbossed)
            status = Shade(out.Get(), k * h, r);
        if (status != kStatusSuccess)
            return status;
    }
    *result = FromGray(&status, out.Take(), OwnMaskFormat(image->format));
    return *result != nullptr ? kStatusSuccess : status;
}

// The layered family: shadow, white and top copies.
int32_t LayeredEffect(const TEffectInput& in, TBitmap** result)
{
    const TBitmap* image = in.glyph->image;
    const uint32_t code = in.code;
    const bool coloured = code == 0x700u || code == 0x900u;
    const bool diagonal = code >= 0x800u;
    // The minimum of 2 keeps the white copy's offset d - 1 above zero. At 48.0, d is 3, which puts
    // shadow, white and top at (3, 3), (1, 1) and (0, 0) diagonally, or at (0, 3), (2, 1) and (3,
    // 0) otherwise.
    const int32_t d = std::max(ScaledPixels(in.size, 1, 16), 2);
    TEffectColours face = FaceColours(in.glyph->face);
    // The result stays null without an error, so the glyph keeps its image as far as this effect
    // is concerned.
    if (coloured && !face.present)
        return kStatusSuccess;
    const uint32_t shadow = coloured ? face.second : kShadowGrey;
    const uint32_t top = coloured ? face.first : 0;
    // Offsets of the three copies: shadow, white, top.
    const TPoint offsets[3] = {diagonal ? TPoint{d, d} : TPoint{0, d}, diagonal ? TPoint{1, 1} : TPoint{d - 1, 1},
                               diagonal ? TPoint{0, 0} : TPoint{d, 0}};
    const uint32_t colours[3] = {shadow, kWhite, top};
    int32_t status = kStatusSuccess;
    if (coloured) {
        TImageHolder out(BitmapCreate(&status, kFormatTtrrggbb, image->width + d, image->height + d, 0, nullptr));
        if (out.Get() == nullptr)
            return status;
        TRasterCanvas canvas(in.engine, out.Get(), static_cast<const uint8_t*>(nullptr));
        for (int32_t i = 0; i < 3 && status == kStatusSuccess; ++i)
            status = DrawInColour(&canvas, image, offsets[i].x, offsets[i].y, colours[i]);
        if (status != kStatusSuccess)
            return status;
        *result = out.Take();
        return kStatusSuccess;
    }
    const bool subpixel = (image->format & ~kFormatCompressed) == kFormatSubpixel;
    const int32_t k = subpixel ? 3 : 1;
    TImageHolder glyph(ToGray(&status, image));
    if (glyph.Get() == nullptr)
        return status;
    TImageHolder out(BitmapCreate(&status, kFormatGray8, glyph.Get()->width + k * d, image->height + d, 0, nullptr));
    if (out.Get() == nullptr)
        return status;
    // The order is the layering: white takes ink away from the shadow, then the top copy covers
    // both. Horizontal offsets are in samples, hence the factor k.
    for (int32_t i = 0; i < 3; ++i)
        PaintLevel(out.Get(), glyph.Get(), k * offsets[i].x, offsets[i].y, colours[i]);
    *result = FromGray(&status, out.Take(), OwnMaskFormat(image->format));
    return *result != nullptr ? kStatusSuccess : status;
}

// Whether the pixel at x of the row follows a gap of 1 to t empty pixels
// that itself follows ink.
template <typename TIsSet>
bool FollowsGap(TIsSet isSet, int32_t x, int32_t t)
{
    if (!isSet(x) || x == 0 || isSet(x - 1))
        return false;
    // With t = 2 and ink at 3 and 6, x = 6 finds column 4 empty, then column 3 set at gap 2, and
    // returns true; with t = 1 the loop ends before that and it returns false. Running past the
    // row's start means no earlier ink.
    for (int32_t gap = 1; gap <= t && x - gap >= 0; ++gap) {
        if (isSet(x - gap - 1))
            return true;
        if (x - gap - 1 < 0)
            return false;
    }
    return false;
}

// Synthetic bold: t pixels wider, the copies at shifts 0..t-1 leaving out
// pixels that follow a narrow gap, so gaps up to t pixels stay open.
int32_t Bold(const TEffectInput& in, const TBitmap* image, TBitmap** result)
{
    const int32_t t = std::max(ScaledPixels(in.size, 1, 16), 1);
    int32_t status = kStatusSuccess;
    // The image may be the coloured result of an effect applied just before rather than the
    // glyph's own mask, so its format decides the path.
    const bool colour = image->format == kFormatTtrrggbb;
    if (colour) {
        TImageHolder out(BitmapCreate(&status, kFormatTtrrggbb, image->width + t, image->height, 0, nullptr));
        if (out.Get() == nullptr)
            return status;
        for (int32_t y = 0; y < image->height; ++y) {
            const uint8_t* src = image->pixels + static_cast<int64_t>(y) * image->stride;
            uint8_t* dst = out.Get()->pixels + static_cast<int64_t>(y) * out.Get()->stride;
            auto word = [src](int32_t x) {
                const uint8_t* p = src + 4 * x;
                return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
            };
            auto isSet = [&](int32_t x) { return x >= 0 && x < image->width && src[4 * x] != 0xFF; };
            auto put = [dst](int32_t x, uint32_t v) {
                uint8_t* p = dst + 4 * x;
                const uint32_t d = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
                const uint32_t o = BlendColour(v, d, 255, 255);
                p[0] = static_cast<uint8_t>(o >> 24);
                p[1] = static_cast<uint8_t>(o >> 16);
                p[2] = static_cast<uint8_t>(o >> 8);
                p[3] = static_cast<uint8_t>(o);
            };
            for (int32_t x = 0; x < image->width; ++x) {
                if (!isSet(x))
                    continue;
                // The copy at x + t is always drawn, those at x to x + t - 1 only when no narrow
                // gap precedes. With t = 2 and ink at 3 and 6, pixel 3 fills 3 to 5 and pixel 6
                // only 8, so the gap is still two wide.
                put(x + t, word(x));
                if (FollowsGap(isSet, x, t))
                    continue;
                for (int32_t i = 0; i < t; ++i)
                    put(x + i, word(x));
            }
        }
        *result = out.Take();
        return kStatusSuccess;
    }
    const bool subpixel = (image->format & ~kFormatCompressed) == kFormatSubpixel;
    const int32_t k = subpixel ? 3 : 1;
    TImageHolder glyph(ToGray(&status, image));
    if (glyph.Get() == nullptr)
        return status;
    const TBitmap* g = glyph.Get();
    // Growth and gaps are measured in samples for a sub-pixel mask, so one pixel of emboldening is
    // kt = 3.
    const int32_t kt = k * t;
    TImageHolder out(BitmapCreate(&status, kFormatGray8, g->width + kt, g->height, 0, nullptr));
    if (out.Get() == nullptr)
        return status;
    for (int32_t y = 0; y < g->height; ++y) {
        auto isSet = [&](int32_t x) { return x >= 0 && x < g->width && Value8(g, x, y) != 0; };
        for (int32_t x = 0; x < g->width; ++x) {
            const uint8_t v = Value8(g, x, y);
            if (v == 0)
                continue;
            uint8_t* row = Pixel8(out.Get(), 0, y);
            row[x + kt] = std::max(row[x + kt], v);
            if (FollowsGap(isSet, x, kt))
                continue;
            for (int32_t i = 0; i < kt; ++i)
                row[x + i] = std::max(row[x + i], v);
        }
    }
    *result = FromGray(&status, out.Take(), OwnMaskFormat(image->format));
    return *result != nullptr ? kStatusSuccess : status;
}

} // namespace

int32_t TGlyphEffectApplier::ApplyGlyphEffect(TCanvasEngine* engine, TFixed size, TGlyphEntry* entry,
                                              uint32_t effectWord, uint32_t* applied)
{
    *applied = 0;
    TBitmapGlyph* glyph = entry->AsBitmapGlyph();
    // Other kinds of entry, blank glyphs and coloured images are left alone. Success with *applied
    // at 0 lets TransformGlyph offer the effect to the next element.
    if (glyph == nullptr || glyph->image == nullptr || (glyph->image->format & kFormatColour) != 0)
        return kStatusSuccess;
    const uint32_t code = effectWord & kEffectCodeMask;
    const TEffectInput in{engine, size, glyph, code};
    TImageHolder result;
    int32_t shift = 0;
    int32_t status = kStatusSuccess;
    TBitmap* made = nullptr;
    if ((code >= kEffectHollow && code <= kEffectEmbossed) || (code >= kEffectGlowFirst && code <= kEffectGlowLast))
        status = HaloEffect(in, &made, &shift);
    else if (code >= kEffectLayeredFirst && code <= kEffectLayeredLast)
        status = LayeredEffect(in, &made);
    // Ownership passes to the holder before the status is looked at, so the returns below release
    // an image that was not handed over.
    result.Reset(made);
    if (status != kStatusSuccess)
        return status;
    uint32_t appliedCode = result.Get() != nullptr ? code : 0;

    if ((effectWord & kEffectSyntheticBold) != 0) {
        TBitmap* bold = nullptr;
        // Bold works on the effect's result when there is one. It runs before the entry is
        // touched, so its failure leaves the glyph unchanged.
        status = Bold(in, result.Get() != nullptr ? result.Get() : glyph->image, &bold);
        if (status != kStatusSuccess)
            return status;
        // Two steps keep the advance right: the first takes the effect's size and shift without
        // widening, so the second measures only the bold growth. For widths of 20, 24 and 26 the
        // advance grows by 2 pixels, not 6.
        if (result.Get() != nullptr)
            SetImage(glyph, result.Take(), false, shift);
        SetImage(glyph, bold, true, 0);
        *applied = effectWord & kEffectAppliedMask;
        return kStatusSuccess;
    }
    if (result.Get() != nullptr)
        SetImage(glyph, result.Take(), false, shift);
    *applied = appliedCode;
    return kStatusSuccess;
}

// The transformer ----------------------------------------------------------

TGlyphTransformer::~TGlyphTransformer()
{
    if (!owning)
        return;
    for (int32_t i = 0; i < elements.Count(); ++i)
        delete Element(i);
}

TGlyphTransformer* CreateGlyphTransformer(int32_t* status)
{
    auto* transformer = new TGlyphTransformer();
    if (transformer == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    auto* applier = new TGlyphEffectApplier();
    const int32_t added = applier == nullptr ? kStatusOutOfMemory : AddGlyphTransformer(transformer, applier);
    // After a failed append the applier is not in the transformer's list, so it has to be deleted
    // separately.
    if (added != kStatusSuccess) {
        delete applier;
        delete transformer;
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    return transformer;
}

int32_t AddGlyphTransformer(TGlyphTransformer* transformer, TGlyphTransformerElement* element)
{
    // A null element is reported as a failed allocation. After a successful append an owning
    // transformer deletes the element; after a failure the caller still has to.
    if (element == nullptr)
        return kStatusOutOfMemory;
    return transformer->elements.Append(&element, 1);
}

int32_t TransformGlyph(TGlyphTransformer* transformer, TCanvasEngine* engine, TFixed size, TGlyphEntry* entry,
                       uint32_t missing, uint32_t* applied)
{
    *applied = 0;
    // Each element is offered only the bits that earlier ones did not apply, and the loop ends
    // once none are missing. When one fails, *applied still holds what the earlier ones achieved.
    for (int32_t i = 0; i < transformer->Count() && missing != 0; ++i) {
        uint32_t added = 0;
        const int32_t status = transformer->Element(i)->ApplyGlyphEffect(engine, size, entry, missing, &added);
        *applied |= added;
        if (status != kStatusSuccess)
            return status;
        missing &= ~added;
    }
    return kStatusSuccess;
}
