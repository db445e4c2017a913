// Layered glyphs: the items of an effect layer list as stroked, filled and
// blurred copies of the glyph's outline, each part in the current layer
// when that has its kind, else in a new one.
#include "graphics/GlyphEntry.h"

#include "graphics/Blend.h"
#include "graphics/Canvas.h"
#include "graphics/FontFace.h"
#include "graphics/FontSpec.h"
#include "graphics/GlowKernel.h"
#include "graphics/OutlineStroker.h"
#include "graphics/RasterCanvas.h"

#include "base/Status.h"

#include <algorithm>
#include <cmath>

namespace {

// Pixels per unit of an effect item when there is no face or its sizes are not both positive.
constexpr double kDefaultScale = 16;
// Layer images are at most this many pixels wide or tall.
constexpr int32_t kMaxLayerExtent = 0x7FFF;

// Saturates where a plain cast would wrap: 40000 becomes 32767.
int16_t Clamp16(int64_t v)
{
    return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// Converting a double outside the int32 range is undefined, so both ends are cut off first. The
// negated comparison is also true for NaN, which becomes 0.
int32_t SaturatedInt(double v)
{
    if (!(v > INT32_MIN))
        return v != v ? 0 : INT32_MIN;
    return v >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Adds the layers of one glyph, item by item in list order. Every image but the glyph mask is
// sized from the glyph's metrics at the time of the call, so the metrics must have their final
// size before the first Item or Plain. The glyph keeps the layer images; the builder owns only the
// glyph mask.
class TLayerBuilder {
public:
    TLayerBuilder(TCanvasEngine* e, TLayeredGlyph* g, const TOutline& o, TRect original)
        : engine(e), glyph(g), outline(o), originalBox(original)
    {
    }
    ~TLayerBuilder() { BitmapDestroy(glyphMask); }
    // A copy would destroy the same glyph mask a second time.
    TLayerBuilder(const TLayerBuilder&) = delete;
    TLayerBuilder& operator=(const TLayerBuilder&) = delete;

    // Later parts paint over earlier ones, so an outer stroke goes below the fill and any other
    // stroke above it. The first part that fails ends the item.
    int32_t Item(const TEffectLayer& item, double sx, double sy, bool outerStroke)
    {
        // Item measures are multiples of the face's size: x = 0.25 at 16 pixels moves the part by
        // 4 whole pixels.
        const TPoint at{RoundToInt(item.x * sx), RoundToInt(item.y * sy)};
        int32_t status = kStatusSuccess;
        if (outerStroke)
            status = Stroke(item, at, sy, true);
        if (status == kStatusSuccess)
            status = FillPart(item, at, sy);
        if (status == kStatusSuccess && !outerStroke)
            status = Stroke(item, at, sy, false);
        return status;
    }

    // The single layer of a glyph without items.
    int32_t Plain()
    {
        int32_t status = kStatusSuccess;
        TBitmap* coverage = nullptr;
        // Coverage sizes its mask from the same metrics as the image below, so one pair of loop
        // indexes fits both.
        status = Coverage(outline, TPoint{0, 0}, &coverage);
        if (status != kStatusSuccess)
            return status;
        TBitmap* image = BitmapCreate(&status, kFormatFourBit, glyph->metrics.width, glyph->metrics.height, 0, nullptr);
        if (image != nullptr) {
            for (int32_t y = 0; y < coverage->height; ++y)
                for (int32_t x = 0; x < coverage->width; ++x) {
                    const uint32_t v = coverage->pixels[static_cast<int64_t>(y) * coverage->stride + x];
                    // Scales 0..255 to 0..15 with rounding: 128 gives 2047 / 255 = 8, while 8
                    // gives 247 / 255 = 0.
                    if (v != 0)
                        SetPixel(image, x, y, (v * 15 + 127) / 255, kPixelStore);
                }
            status = glyph->AddLayer(image, 0, kLayerMask);
        }
        BitmapDestroy(coverage);
        return status;
    }

private:
    // The outline moved by `at` pixels, rasterized over the entry's box.
    int32_t Coverage(const TOutline& path, TPoint at, TBitmap** out)
    {
        int32_t status = kStatusSuccess;
        TBitmap* mask = BitmapCreate(&status, kFormatGray8, glyph->metrics.width, glyph->metrics.height, 0, nullptr);
        if (mask == nullptr)
            return status;
        // An empty outline, such as a space, skips the rasterizer and still yields a mask of the
        // full size.
        if (path.PointCount() > 0) {
            // The origin is in 1/64 pixels. Taking `at` away from it moves the outline the other
            // way: with left 2 and at.x 3 the origin is -64, so a point at pixel 2 lands in column
            // 3.
            const TPoint origin{(glyph->metrics.left - at.x) * 64, (glyph->metrics.top - at.y) * 64};
            status = engine->RasterizeMask(path, mask, origin, false);
        }
        if (status != kStatusSuccess) {
            BitmapDestroy(mask);
            return status;
        }
        *out = mask;
        return kStatusSuccess;
    }

    // The glyph's coverage at the entry's original box, made once.
    int32_t GlyphMask(const TBitmap** mask)
    {
        // Blurred fills and hollow strokes share this mask, so it covers the box before growing
        // and carries no item offset; GlyphMaskPlace supplies both shifts. The caller must not
        // destroy it.
        if (glyphMask == nullptr) {
            int32_t status = kStatusSuccess;
            const int32_t w = originalBox.right - originalBox.left;
            const int32_t h = originalBox.bottom - originalBox.top;
            TBitmap* made = BitmapCreate(&status, kFormatGray8, w, h, 0, nullptr);
            if (made == nullptr)
                return status;
            if (outline.PointCount() > 0)
                status =
                    engine->RasterizeMask(outline, made, TPoint{originalBox.left * 64, originalBox.top * 64}, false);
            if (status != kStatusSuccess) {
                BitmapDestroy(made);
                return status;
            }
            // Kept only once rasterizing has succeeded; after a failure the next call starts
            // afresh.
            glyphMask = made;
        }
        *mask = glyphMask;
        return kStatusSuccess;
    }

    // Where the glyph mask lies in the layer images for an item at `at`.
    TPoint GlyphMaskPlace(TPoint at) const
    {
        // With an original left of 2, grown to -1, and at.x 4, the mask starts at column 2 + 1 + 4
        // = 7.
        return TPoint{originalBox.left - glyph->metrics.left + at.x, originalBox.top - glyph->metrics.top + at.y};
    }

    // Only the last layer can be reused, since painting into an earlier one would change the
    // stacking order. A reused layer keeps the colour it was added with. The image handed out
    // belongs to the glyph.
    int32_t Layer(int32_t kind, int32_t colour, TBitmap** image)
    {
        const int32_t n = glyph->LayerCount();
        if (n > 0 && glyph->Layer(n - 1).kind == kind) {
            *image = glyph->Layer(n - 1).image;
            return kStatusSuccess;
        }
        int32_t status = kStatusSuccess;
        TBitmap* made = BitmapCreate(&status, kind == kLayerColourImage ? kFormatTtrrggbb : kFormatGray8,
                                     glyph->metrics.width, glyph->metrics.height, 0, nullptr);
        if (made == nullptr)
            return status;
        status = glyph->AddLayer(made, colour, kind);
        if (status != kStatusSuccess)
            return status;
        *image = made;
        return kStatusSuccess;
    }

    // Coverage into a layer: drawn in the colour on colour images, by
    // maximum on coverage images.
    int32_t Paint(TBitmap* layer, const TBitmap* coverage, TPoint at, int32_t colour)
    {
        // The layer's format decides: a colour image takes the paint at once, while a coverage
        // image stores no colour and leaves it to the layer's own entry.
        if (layer->format == kFormatTtrrggbb) {
            TRasterCanvas canvas(engine, layer, static_cast<const uint8_t*>(nullptr));
            canvas.SetColour(static_cast<uint32_t>(colour));
            return canvas.DrawMask(coverage, at);
        }
        for (int32_t y = 0; y < coverage->height; ++y) {
            const int32_t ty = y + at.y;
            // The mask may reach past the layer on any side, so each row and column is tested
            // before the pixel address is formed.
            if (ty < 0 || ty >= layer->height)
                continue;
            for (int32_t x = 0; x < coverage->width; ++x) {
                const int32_t tx = x + at.x;
                if (tx < 0 || tx >= layer->width)
                    continue;
                uint8_t* t = layer->pixels + static_cast<int64_t>(ty) * layer->stride + tx;
                *t = std::max(*t, coverage->pixels[static_cast<int64_t>(y) * coverage->stride + x]);
            }
        }
        return kStatusSuccess;
    }

    // Removes the glyph's own coverage from a layer, which leaves a hollow
    // outline of an outer stroke.
    void Cut(TBitmap* layer, const TBitmap* mask, TPoint at)
    {
        for (int32_t y = 0; y < mask->height; ++y) {
            const int32_t ty = y + at.y;
            if (ty < 0 || ty >= layer->height)
                continue;
            for (int32_t x = 0; x < mask->width; ++x) {
                const int32_t tx = x + at.x;
                const uint32_t c = mask->pixels[static_cast<int64_t>(y) * mask->stride + x];
                if (tx < 0 || tx >= layer->width || c == 0)
                    continue;
                if (layer->format == kFormatTtrrggbb) {
                    uint8_t* p = layer->pixels + static_cast<int64_t>(ty) * layer->stride + 4 * tx;
                    // Moves byte 0 towards 255 and leaves the colour bytes alone: 55 under full
                    // coverage becomes 55 + 200 = 255. The coverage branch instead scales its
                    // value down towards 0.
                    p[0] = static_cast<uint8_t>(p[0] + Mul255(255 - p[0], c));
                } else {
                    uint8_t* t = layer->pixels + static_cast<int64_t>(ty) * layer->stride + tx;
                    *t = static_cast<uint8_t>(Mul255(*t, 255 - c));
                }
            }
        }
    }

    int32_t Stroke(const TEffectLayer& item, TPoint at, double sy, bool outer)
    {
        // Written as a negation so that a NaN width is also taken as no stroke. Nothing to draw
        // counts as success.
        if (!(item.width * sy > 0) || item.strokeKind == 0)
            return kStatusSuccess;
        // The pen is in 1/64 pixels and straddles the outline, so an outer stroke needs twice the
        // width to show all of it outside: 0.125 at 16 pixels gives 256 for an outer stroke and
        // 128 otherwise. The reach in CreateLayeredGlyph follows the same rule and must change
        // with it.
        const double pen = (outer ? 2 * item.width : item.width) * sy * 64;
        // At least one unit, so that a very thin stroke still has a pen.
        const int32_t pen26 = std::max(1, SaturatedInt(std::round(pen)));
        TOutline stroked;
        int32_t status = StrokeOutline(engine->StrokerLibrary(), outline, pen26, pen26, false, true, &stroked);
        TBitmap* coverage = nullptr;
        if (status == kStatusSuccess)
            status = Coverage(stroked, at, &coverage);
        TBitmap* layer = nullptr;
        if (status == kStatusSuccess)
            status = Layer(item.strokeKind, item.strokeColour, &layer);
        // Coverage has already applied `at` and its mask has the layer's size, so the place is
        // zero.
        if (status == kStatusSuccess)
            status = Paint(layer, coverage, TPoint{0, 0}, item.strokeColour);
        BitmapDestroy(coverage);
        // With a fill, the inner half of the stroke is painted over by FillPart, which runs next;
        // without one it has to be cut out here.
        if (status == kStatusSuccess && outer && item.fillKind == 0) {
            const TBitmap* mask = nullptr;
            status = GlyphMask(&mask);
            if (status == kStatusSuccess)
                Cut(layer, mask, GlyphMaskPlace(at));
        }
        return status;
    }

    int32_t FillPart(const TEffectLayer& item, TPoint at, double sy)
    {
        if (item.fillKind == 0)
            return kStatusSuccess;
        // The blur is rounded to whole pixels, so 0.02 at 16 pixels becomes 0 and takes the sharp
        // path.
        const int32_t blur = RoundToInt(item.blur * sy);
        TBitmap* layer = nullptr;
        int32_t status = Layer(item.fillKind, item.fillColour, &layer);
        if (status != kStatusSuccess)
            return status;
        if (blur < 1) {
            TBitmap* coverage = nullptr;
            status = Coverage(outline, at, &coverage);
            if (status == kStatusSuccess)
                status = Paint(layer, coverage, TPoint{0, 0}, item.fillColour);
            BitmapDestroy(coverage);
            return status;
        }
        // A blurred fill draws from the shared mask, so here the item's offset goes into the place
        // and not into the rasterizing.
        const TBitmap* mask = nullptr;
        status = GlyphMask(&mask);
        if (status != kStatusSuccess)
            return status;
        TRasterCanvas canvas(engine, layer, static_cast<const uint8_t*>(nullptr));
        return DrawGlow(&canvas, mask, GlyphMaskPlace(at), TPoint{0, 0}, static_cast<int32_t>(kFontNoColour),
                        static_cast<uint32_t>(item.fillColour), blur);
    }

    TCanvasEngine* engine;
    TLayeredGlyph* glyph;
    // Held by reference: the caller's outline has to outlive the builder.
    const TOutline& outline;
    TRect originalBox; // the entry's box before growing, pixels from the glyph origin
    // Null until a blurred fill or hollow stroke first asks for it.
    TBitmap* glyphMask = nullptr;
};

// `by` holds left and top growth as values of 0 or less, so subtracting them widens the box: left
// 2 and width 10 grown by -3 and 4 become left -1 and width 17.
void Grow(TGlyphMetrics* m, const TRect& by, TFixed advanceGrowth)
{
    m->left += by.left;
    m->top += by.top;
    m->width += by.right - by.left;
    m->height += by.bottom - by.top;
    m->advance += advanceGrowth;
}

} // namespace

// Makes the glyph, grows its metrics by the reach of all items, then lets the builder add the
// layers. On failure it returns null with *status set; on success *status is not written, so the
// caller has to set it beforehand.
TLayeredGlyph* CreateLayeredGlyph(int32_t* status, TCanvasEngine* engine, TFontFace* face, const TOutline& outline,
                                  const TEffectLayerList* layers, const TGlyphMetrics& metrics,
                                  const TGlyphMetrics* extra, int32_t entryId, bool outerStroke)
{
    auto* glyph = new TLayeredGlyph(face, metrics, extra, entryId);
    if (glyph == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    // Taken from the metrics before Grow, since the glyph mask and its place depend on the ungrown
    // box.
    const TRect original{metrics.left, metrics.top, metrics.left + metrics.width, metrics.top + metrics.height};
    double sx = kDefaultScale;
    double sy = kDefaultScale;
    if (face != nullptr && face->horizontalSize > 0 && face->verticalSize > 0) {
        // The sizes are 16.16 fixed point: 0x140000 is 20 pixels.
        sx = face->horizontalSize / 65536.0;
        sy = face->verticalSize / 65536.0;
    }
    int32_t result = kStatusSuccess;
    {
        // The builder's scope ends before the result is looked at, so the glyph mask is released
        // on both ways out.
        TLayerBuilder builder(engine, glyph, outline, original);
        if (layers == nullptr || layers->Count() == 0) {
            result = builder.Plain();
        } else {
            // Starting from 0 means the box can grow but never shrink, even when every item is
            // moved to one side.
            double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
            for (int32_t i = 0; i < layers->Count(); ++i) {
                const TEffectLayer& item = layers->At(i);
                // For an outer stroke with x 0.25, width 0.125 and no blur, the reach is 0.125:
                // xmin stays 0 and xmax is 0.375, which at 16 pixels adds 6 on the right.
                const double reach = std::max(item.blur, outerStroke ? item.width : item.width / 2);
                xmin = std::min(xmin, item.x - reach);
                xmax = std::max(xmax, item.x + reach);
                ymin = std::min(ymin, item.y - reach);
                ymax = std::max(ymax, item.y + reach);
            }
            // Rounded outwards so that partly covered edge pixels stay inside. An infinite reach
            // saturates here and is refused by the limits below.
            const TRect by{SaturatedInt(std::floor(xmin * sx)), SaturatedInt(std::floor(ymin * sy)),
                           SaturatedInt(std::ceil(xmax * sx)), SaturatedInt(std::ceil(ymax * sy))};
            // The list comes from the client: a reach whose images could not
            // be made, or whose metrics would not fit, is refused before any
            // field changes.
            const int64_t width = int64_t{metrics.width} + by.right - by.left;
            // Summed in 64 bits, because saturated sides would overflow int32.
            const int64_t height = int64_t{metrics.height} + by.bottom - by.top;
            // The total can fail when each side passes: width 20 grown by -10 and 32740 makes
            // 32770, above 32767.
            if (width > kMaxLayerExtent || height > kMaxLayerExtent || by.left < -kMaxLayerExtent ||
                by.top < -kMaxLayerExtent || by.right > kMaxLayerExtent || by.bottom > kMaxLayerExtent) {
                result = kStatusInvalidArgument;
            } else {
                const TFixed advanceGrowth = DoubleToFixed(layers->AdvanceGrowth() * sx);
                // Has to come before the items are drawn, because the layer images take their size
                // from these metrics.
                Grow(&glyph->metrics, by, advanceGrowth);
                if (glyph->hasExtraMetrics)
                    Grow(&glyph->extraMetrics, by, advanceGrowth);
                glyph->extentAbove = Clamp16(int64_t{glyph->extentAbove} + by.top);
                glyph->extentBelow = Clamp16(int64_t{glyph->extentAbove} + by.bottom);
                glyph->id = by.bottom;
            }
            // Runs no item after a refused reach, and stops at the first one that fails.
            for (int32_t i = 0; i < layers->Count() && result == kStatusSuccess; ++i)
                result = builder.Item(layers->At(i), sx, sy, outerStroke);
        }
    }
    // Layers added before the failure go with the glyph; the caller never gets a partly built one.
    if (result != kStatusSuccess) {
        delete glyph;
        *status = result;
        return nullptr;
    }
    return glyph;
}
