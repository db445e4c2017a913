// Drawing onto 5-6-5 targets against pixman: masks as OVER of a solid
// through an a8 mask, images as OVER of the same image; the dedicated
// routines against the iterator's road; the colour cache, the companion,
// clipping and the rectangle fill.
#include "BitmapTestSupport.h"

#include "graphics/Blend.h"
#include "graphics/Geometry.h"
#include "graphics/Mask565.h"

#include <pixman.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Both sizes feed the buffer arithmetic in PixmanOver. The width has to stay even: a 5-6-5 row is
// kWidth * 2 = 96 bytes, and pixman takes only row strides that are a multiple of 4.
constexpr int32_t kWidth = 48; // target size
constexpr int32_t kHeight = 40;

// GetPixel's wider result is cut to 16 bits, so that comparisons and channel shifts work on the
// bare 5-6-5 value.
uint16_t Pixel565(const TBitmap* b, int32_t x, int32_t y)
{
    return static_cast<uint16_t>(GetPixel(b, x, y));
}

// A target with uniform bands (where the cache hits) and noise.
BitmapPtr RandomTarget(std::mt19937& rng)
{
    BitmapPtr t = MakeBitmap(kFormatRgb565, kWidth, kHeight);
    uint16_t band = static_cast<uint16_t>(rng());
    for (int32_t y = 0; y < kHeight; ++y) {
        // A new band colour starts on rows 0, 8, 16, 24 and 32. The left 24 columns take it for
        // eight rows at a time, while the right 24 columns get a fresh random value for each
        // pixel.
        if (y % 8 == 0)
            band = static_cast<uint16_t>(rng());
        for (int32_t x = 0; x < kWidth; ++x)
            SetPixel(t.get(), x, y, x < kWidth / 2 ? band : static_cast<uint16_t>(rng()), kPixelStore);
    }
    return t;
}

// The tests draw on one bitmap and compare it with its copy afterwards. The stride is handed over
// with the pixels, so whole buffers can be compared with memcmp. The palette is not among
// BitmapCreate's arguments and is set separately.
BitmapPtr Copy(const TBitmap* b)
{
    int32_t status = 0;
    BitmapPtr c(BitmapCreate(&status, b->format, b->width, b->height, b->stride, b->pixels));
    if (b->palette != nullptr)
        SetPalette(c.get(), b->palette->entries, b->palette->count);
    return c;
}

// Anti-aliased discs: glyph-like coverage with empty, full and repeated rows.
std::vector<uint8_t> DiscCoverage(std::mt19937& rng, int32_t w, int32_t h)
{
    // Row by row without padding: pixel (x, y) is at y * w + x. CoverageMask and the a8 buffers
    // use the same layout.
    std::vector<uint8_t> coverage(static_cast<size_t>(w * h), 0);
    for (int32_t disc = 0; disc < 3; ++disc) {
        // The centre may fall anywhere in the box and the radius goes up to 12, so discs can
        // overlap each other or be cut off by the mask's edge.
        double cx = std::uniform_real_distribution<double>(0, w)(rng);
        double cy = std::uniform_real_distribution<double>(0, h)(rng);
        double r = std::uniform_real_distribution<double>(3, 12)(rng);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                // Counts how many of 4 x 4 sample points, at offsets 0.125, 0.375, 0.625 and 0.875
                // within the pixel, lie inside the disc.
                int32_t inside = 0;
                for (int32_t sy = 0; sy < 4; ++sy)
                    for (int32_t sx = 0; sx < 4; ++sx) {
                        double dx = x + (sx + 0.5) / 4 - cx, dy = y + (sy + 0.5) / 4 - cy;
                        inside += dx * dx + dy * dy < r * r;
                    }
                uint8_t& c = coverage[static_cast<size_t>(y * w + x)];
                // 16 hits give 255, 8 give 8 * 255 / 16 = 127. Taking the maximum keeps
                // overlapping discs from overflowing a byte and from erasing one another.
                c = static_cast<uint8_t>(std::max<int32_t>(c, inside * 255 / 16));
            }
        }
    }
    return coverage;
}

// The mask in `format` and the a8 coverage pixman sees for it.
BitmapPtr CoverageMask(int32_t format, const std::vector<uint8_t>& coverage, int32_t w, int32_t h,
                       std::vector<uint8_t>* a8)
{
    BitmapPtr m = MakeBitmap(format, w, h);
    // Sized here because the loop below writes by index; whatever the vector held before is
    // dropped.
    a8->assign(coverage.size(), 0);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t c = coverage[static_cast<size_t>(y * w + x)];
            uint32_t v;
            uint8_t seen;
            if (BitsPerPixel(format) == 1) {
                // One bit per pixel: half-covered pixels (127) stay clear, and set ones count as
                // full coverage for pixman.
                v = c >= 128;
                seen = v ? 255 : 0;
            } else if (BitsPerPixel(format) == 4) {
                // Reduces 0..255 to 0..15, and pixman is given the value that this level stands
                // for, not the original. Coverage 127 becomes level 7 and is seen as 119; without
                // this the rounding of the format would show up as a drawing error.
                v = c / 17;
                seen = static_cast<uint8_t>(v * 17);
            } else {
                v = c;
                seen = c;
            }
            SetPixel(m.get(), x, y, v, kPixelStore);
            (*a8)[static_cast<size_t>(y * w + x)] = seen;
        }
    }
    return m;
}

// pixman composites `source` OVER the 5-6-5 target through `mask` (either
// may be null for none) at the origin; returns the result as a bitmap.
BitmapPtr PixmanOver(const TBitmap* target, pixman_image_t* source, pixman_image_t* mask, TPoint origin, int32_t w,
                     int32_t h)
{
    // Words instead of bytes, because pixman wants 32-bit aligned storage. 48 * 40 pixels of two
    // bytes fill 960 words; one more is added so that an odd pixel count would still fit.
    std::vector<uint32_t> bits(static_cast<size_t>(kWidth * kHeight / 2 + 1));
    // Copied row by row, since the target's stride need not be the 96 bytes used here.
    for (int32_t y = 0; y < kHeight; ++y)
        std::memcpy(reinterpret_cast<uint8_t*>(bits.data()) + y * kWidth * 2, target->pixels + y * target->stride,
                    kWidth * 2);
    // pixman draws straight into `bits` and does not take ownership of it, so the result can still
    // be read after the unref below.
    pixman_image_t* destination = pixman_image_create_bits(PIXMAN_r5g6b5, kWidth, kHeight, bits.data(), kWidth * 2);
    // Source and mask are read from their own (0, 0); only the destination is offset. pixman clips
    // to the destination itself, so a negative origin or an overhanging mask is fine.
    pixman_image_composite32(PIXMAN_OP_OVER, source, mask, destination, 0, 0, 0, 0, origin.x, origin.y, w, h);
    pixman_image_unref(destination);
    // The copy supplies format and stride, then its rows are replaced by pixman's. `target` stays
    // untouched, which lets the caller draw on it from the same starting pixels.
    BitmapPtr out = Copy(target);
    for (int32_t y = 0; y < kHeight; ++y)
        std::memcpy(out->pixels + y * out->stride, reinterpret_cast<uint8_t*>(bits.data()) + y * kWidth * 2,
                    kWidth * 2);
    return out;
}

// A 1 x 1 image that repeats over the whole area. It refers to the caller's `pixel` without
// copying it, so that variable must live until the image is unreferenced, which is also the
// caller's job.
pixman_image_t* SolidSource(uint32_t colour, uint32_t alpha, uint32_t* pixel)
{
    // The top byte of a colour is transparency, 0 being opaque, so it is inverted before the alpha
    // is multiplied in. 0x60FFFF00 at alpha 200 gives 159 * 200 / 255, about 125. The channels are
    // then multiplied by this result because pixman expects premultiplied pixels.
    uint32_t a = Mul255(255 - (colour >> 24), alpha);
    *pixel = a << 24 | Mul255((colour >> 16) & 0xFF, a) << 16 | Mul255((colour >> 8) & 0xFF, a) << 8 |
             Mul255(colour & 0xFF, a);
    pixman_image_t* image = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, pixel, 4);
    pixman_image_set_repeat(image, PIXMAN_REPEAT_NORMAL);
    return image;
}

// Within one unit per 5-6-5 channel at every pixel.
void ExpectWithinOneUnit(const TBitmap* ours, const TBitmap* reference, const std::string& what)
{
    int32_t worst = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            uint16_t a = Pixel565(ours, x, y), b = Pixel565(reference, x, y);
            // Red, green and blue are compared separately: 0x1234 splits into 2, 17 and 20. A
            // difference of the whole 16-bit values would weigh one unit of red as 2048.
            const int32_t shifts[3] = {11, 5, 0}, masks[3] = {0x1F, 0x3F, 0x1F};
            for (int32_t i = 0; i < 3; ++i) {
                int32_t d = std::abs(((a >> shifts[i]) & masks[i]) - ((b >> shifts[i]) & masks[i]));
                worst = std::max(worst, d);
                // One unit is allowed because the two sides may round differently when they reduce
                // to 5 or 6 bits.
                if (d > 1) {
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " ours " << std::hex << a << " pixman "
                                  << b;
                    // Only the first bad pixel is reported. ADD_FAILURE does not end the test, so
                    // the caller goes on with its next combination.
                    return;
                }
            }
        }
    }
}

// One way of drawing a mask: `cache` decides whether the context gets a colour cache, `table`
// whether it gets the gamma coverage table.
struct DrawSetup {
    uint32_t colour;
    uint32_t alpha;
    bool cache;
    bool table;
};

// Each mask format is drawn plain and compressed with every setup, on a new target and at a random
// position. The reference comes from pixman and is computed from the same starting pixels.
TEST(Mask565, CoverageMasksMatchPixman)
{
    std::mt19937 rng(565);
    // The setups mix opaque and partly transparent colours, full and reduced alpha, and drawing
    // with and without the cache. Two of them also use the coverage table.
    const DrawSetup setups[] = {
        {0x00FF0000, 255, true, false}, {0x00123456, 255, false, false}, {0x0080FF01, 160, true, false},
        {0x60FFFF00, 255, true, false}, {0x60FFFF00, 200, false, false}, {0x00FFFFFF, 255, true, true},
        {0x00000000, 90, true, true},
    };
    uint8_t gamma[256];
    // Raises the middle of the range and leaves the ends alone: 0 stays 0, 128 becomes 157, 255
    // stays 255.
    for (int32_t i = 0; i < 256; ++i)
        gamma[i] = static_cast<uint8_t>(std::lround(255 * std::pow(i / 255.0, 0.7)));
    for (int32_t format : {kFormatMono, kFormatFourBit, kFormatGray8}) {
        for (bool compressed : {false, true}) {
            for (const DrawSetup& setup : setups) {
                int32_t w = 30, h = 26;
                std::vector<uint8_t> a8;
                // `a8` is filled from the plain values here, before Compress changes the mask in
                // place, so both variants are held to the same coverage.
                BitmapPtr mask = CoverageMask(format, DiscCoverage(rng, w, h), w, h, &a8);
                if (compressed) {
                    ASSERT_EQ(Compress(mask.get()), 0);
                }
                // pixman knows nothing of the coverage table, so it is applied to its mask
                // beforehand. Mono coverage is left as it is; its two values, 0 and 255, are ones
                // this table maps to themselves.
                if (setup.table)
                    for (uint8_t& v : a8)
                        v = format == kFormatMono ? v : gamma[v];
                BitmapPtr target = RandomTarget(rng);
                // The range lets the 30 x 26 mask hang over any side of the target: at x = -6 six
                // columns fall off the left, at x = 24 it ends at 54, past the width of 48.
                TPoint origin{std::uniform_int_distribution<int32_t>(-6, 24)(rng),
                              std::uniform_int_distribution<int32_t>(-6, 20)(rng)};

                uint32_t pixel;
                pixman_image_t* source = SolidSource(setup.colour, setup.alpha, &pixel);
                // With null bits pixman allocates the buffer and picks the stride. That stride may
                // exceed 30 bytes, so the rows are copied one at a time.
                pixman_image_t* maskImage = pixman_image_create_bits(PIXMAN_a8, w, h, nullptr, 0);
                uint8_t* maskBits = reinterpret_cast<uint8_t*>(pixman_image_get_data(maskImage));
                for (int32_t y = 0; y < h; ++y)
                    std::memcpy(maskBits + y * pixman_image_get_stride(maskImage), a8.data() + y * w, w);
                // Must come before DrawMask565, which overwrites the target that the reference
                // starts from.
                BitmapPtr reference = PixmanOver(target.get(), source, maskImage, origin, w, h);
                pixman_image_unref(source);
                pixman_image_unref(maskImage);

                // A new cache for every draw, so no result depends on an earlier setup. Reuse
                // across colours has its own test below.
                TColourCache565 cache;
                TMask565Context context;
                context.target = target.get();
                context.clip = TRect{0, 0, kWidth, kHeight};
                context.colour = setup.colour;
                context.alpha = setup.alpha;
                context.coverageTable = setup.table ? gamma : nullptr;
                context.colourCache = setup.cache ? &cache : nullptr;
                // The rectangle passed here reaches far past the target on all sides, while
                // context.clip is exactly the target's area.
                ASSERT_EQ(DrawMask565(&context, mask.get(), origin, TRect{-100, -100, 100, 100}), 0);
                ExpectWithinOneUnit(target.get(), reference.get(),
                                    "format " + std::to_string(format) + (compressed ? " compressed" : "") +
                                        " colour " + std::to_string(setup.colour) + " alpha " +
                                        std::to_string(setup.alpha));
            }
        }
    }
}

// Builds a disc-shaped picture with gaps, in palette or direct colour. Pixels outside the shape
// are invisible: index 0 for a palette, a top byte of 0xFF otherwise.
BitmapPtr RandomImage(std::mt19937& rng, int32_t format, int32_t w, int32_t h)
{
    BitmapPtr image = MakeBitmap(format, w, h);
    if (format == kFormatPalette8) {
        std::vector<uint32_t> entries(40);
        for (uint32_t& e : entries) {
            // About a third of the entries get a random transparency, the others are opaque.
            uint32_t tt = (rng() % 3 == 0) ? (rng() & 0xFF) : 0;
            e = tt << 24 | (rng() & 0xFFFFFF);
        }
        entries[3] = 0xFF123456; // invisible
        SetPalette(image.get(), entries.data(), 40);
    }
    std::vector<uint8_t> shape = DiscCoverage(rng, w, h);
    for (int32_t y = 0; y < h; ++y) {
        // Every fourth row and all columns from 20 on are left empty, whatever the discs cover.
        for (int32_t x = 0; x < w; ++x) {
            // Gaps leave rows the row code shortens.
            bool inside = shape[static_cast<size_t>(y * w + x)] > 0 && y % 4 != 3 && x < 20;
            uint32_t v;
            if (format == kFormatPalette8) {
                // Indices past the 40 entries are skipped, as index 0 is.
                v = inside ? (x / 4 + y) % 44 : 0;
            } else {
                // Every fifth diagonal gets a random transparency and the pixels between are
                // opaque, so both kinds alternate within a row.
                uint32_t tt = (x + y) % 5 == 0 ? (rng() & 0xFF) : 0;
                v = inside ? (tt << 24 | ((x * 5) & 0xFF) << 16 | ((y * 7) & 0xFF) << 8 | ((x * y) & 0xFF))
                           : 0xFFFFFFFF;
            }
            SetPixel(image.get(), x, y, v, kPixelStore);
        }
    }
    return image;
}

// The image as premultiplied a8r8g8b8 for pixman.
std::vector<uint32_t> PremultipliedImage(const TBitmap* image)
{
    // Packed without row padding, which is why the caller can give pixman a stride of w * 4.
    std::vector<uint32_t> out(static_cast<size_t>(image->width * image->height));
    for (int32_t y = 0; y < image->height; ++y) {
        for (int32_t x = 0; x < image->width; ++x) {
            uint32_t v = GetPixel(image, x, y);
            uint32_t colour;
            // Index 0 and indices beyond the palette are turned into a fully transparent colour,
            // so they go the same way as invisible direct-colour pixels.
            if (image->format == kFormatPalette8)
                colour = (v == 0 || v >= static_cast<uint32_t>(image->palette->count)) ? 0xFF000000u
                                                                                       : image->palette->entries[v];
            else
                colour = v;
            // Invisible pixels become 0 in all channels. With OVER on premultiplied data that
            // leaves the destination unchanged; any colour left in them would be added to it.
            out[static_cast<size_t>(y * image->width + x)] = (colour >> 24) == 0xFF ? 0 : Premultiply(colour);
        }
    }
    return out;
}

// Images carry their own colours, so the context gets neither colour nor cache, and only its alpha
// varies. At 255 pixman needs no mask; at 140 it gets a constant one.
TEST(Mask565, PaletteAndColourImagesMatchPixman)
{
    std::mt19937 rng(566);
    for (int32_t format : {kFormatPalette8, kFormatTtrrggbb}) {
        for (bool compressed : {false, true}) {
            for (uint32_t alpha : {255u, 140u}) {
                int32_t w = 28, h = 24;
                BitmapPtr image = RandomImage(rng, format, w, h);
                // Taken while the image is still plain; Compress then recodes the image in place.
                std::vector<uint32_t> premultiplied = PremultipliedImage(image.get());
                if (compressed) {
                    ASSERT_EQ(Compress(image.get()), 0);
                }
                BitmapPtr target = RandomTarget(rng);
                TPoint origin{std::uniform_int_distribution<int32_t>(-6, 24)(rng),
                              std::uniform_int_distribution<int32_t>(-6, 20)(rng)};
                pixman_image_t* source = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, premultiplied.data(), w * 4);
                // Only the alpha byte matters, as pixman uses just the alpha of a mask unless
                // component alpha is switched on. The variable has to outlive the image that
                // points to it.
                uint32_t alphaPixel = alpha << 24;
                pixman_image_t* alphaMask = nullptr;
                if (alpha < 255) {
                    alphaMask = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &alphaPixel, 4);
                    pixman_image_set_repeat(alphaMask, PIXMAN_REPEAT_NORMAL);
                }
                BitmapPtr reference = PixmanOver(target.get(), source, alphaMask, origin, w, h);
                pixman_image_unref(source);
                if (alphaMask != nullptr)
                    pixman_image_unref(alphaMask);

                TMask565Context context;
                context.target = target.get();
                context.clip = TRect{0, 0, kWidth, kHeight};
                context.alpha = alpha;
                ASSERT_EQ(DrawMask565(&context, image.get(), origin, TRect{0, 0, kWidth, kHeight}), 0);
                ExpectWithinOneUnit(target.get(), reference.get(),
                                    "format " + std::to_string(format) + (compressed ? " compressed" : "") + " alpha " +
                                        std::to_string(alpha));
            }
        }
    }
}

// A companion (or a missing cache) sends the mask down the iterator's
// road; the 5-6-5 pixels come out the same.
TEST(Mask565, RoutinesAgreeWithTheIteratorRoad)
{
    std::mt19937 rng(567);
    // The expected values come from the other road and not from pixman, so formats that the pixman
    // tests leave out, subpixel and 5-6-5, can be included.
    for (int32_t format : {kFormatMono, kFormatFourBit, kFormatGray8, kFormatSubpixel, kFormatRgb565, kFormatPalette8,
                           kFormatTtrrggbb}) {
        for (uint32_t alpha : {255u, 77u}) {
            BitmapPtr mask = RandomBitmap(rng, format, 33, 21);
            // Clears the lowest green bit of white pixels (0xFFFF becomes 0xFFDF), so that none of
            // them counts as background on one road and as a colour on the other.
            if (format == kFormatRgb565) // white is the iterator's background
                for (int32_t y = 0; y < 21; ++y)
                    for (int32_t x = 0; x < 33; ++x)
                        if (GetPixel(mask.get(), x, y) == 0xFFFF)
                            SetPixel(mask.get(), x, y, 0xFFDF, kPixelStore);
            if (format == kFormatPalette8)
                mask->palette->entries[0] = 0x00FF00FF; // never drawn: index 0 is the background
            BitmapPtr routineTarget = RandomTarget(rng);
            // Both roads must start from identical pixels, as blending depends on what lies
            // beneath.
            BitmapPtr iteratorTarget = Copy(routineTarget.get());
            BitmapPtr companion = MakeBitmap(kFormatGray8, kWidth, kHeight);
            TColourCache565 cache;
            TMask565Context context;
            context.clip = TRect{0, 0, kWidth, kHeight};
            context.colour = 0x0033CC99;
            context.alpha = alpha;
            context.colourCache = &cache;
            TPoint origin{5, 7};
            // This draw has to come first: the context is reused, and the companion set for the
            // second draw would otherwise take this one off the dedicated routines too.
            context.target = routineTarget.get();
            DrawMask565(&context, mask.get(), origin, TRect{0, 0, kWidth, kHeight});
            context.target = iteratorTarget.get();
            context.companion = companion.get();
            // Coding is tried on a copy, so the plain mask remains for the case that Compress
            // returns non-zero.
            BitmapPtr coded = Copy(mask.get());
            bool codedFits = Compress(coded.get()) == 0;
            DrawMask565(&context, codedFits ? coded.get() : mask.get(), origin, TRect{0, 0, kWidth, kHeight});
            // Exact equality, without the one-unit tolerance granted against pixman: changing the
            // road must not change a single pixel.
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x)
                    ASSERT_EQ(Pixel565(routineTarget.get(), x, y), Pixel565(iteratorTarget.get(), x, y))
                        << "format " << format << " alpha " << alpha << " at " << x << "," << y;
        }
    }
}

// Checks the companion pixel by pixel against the screen formula, then repeats the draw without a
// companion to show that it has no influence on the 5-6-5 target.
TEST(Mask565, CompanionTakesTheScreenOfTheDrawnAlpha)
{
    std::mt19937 rng(568);
    for (int32_t format : {kFormatGray8, kFormatMono, kFormatFourBit}) {
        std::vector<uint8_t> a8;
        BitmapPtr mask = CoverageMask(format, DiscCoverage(rng, 20, 20), 20, 20, &a8);
        BitmapPtr target = RandomTarget(rng);
        BitmapPtr plainTarget = Copy(target.get());
        BitmapPtr companion = MakeBitmap(kFormatGray8, kWidth, kHeight);
        // A pattern of varying old values, since on a companion of zeros the screen would look the
        // same as a plain store.
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                SetPixel(companion.get(), x, y, (x * 7 + y) & 0xFF, kPixelStore);
        BitmapPtr before = Copy(companion.get());
        TColourCache565 cache;
        TMask565Context context;
        context.target = target.get();
        context.clip = TRect{0, 0, kWidth, kHeight};
        context.colour = 0x00FF8000;
        context.alpha = 200;
        context.colourCache = &cache;
        context.companion = companion.get();
        TPoint origin{3, 4};
        DrawMask565(&context, mask.get(), origin, TRect{0, 0, kWidth, kHeight});
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                uint32_t old = GetPixel(before.get(), x, y);
                uint32_t coverage = 0;
                // The 20 x 20 mask lies at (3, 4), so it covers x 3..22 and y 4..23. Elsewhere the
                // coverage stays 0 and the old value must survive.
                if (x >= 3 && y >= 4 && x < 23 && y < 24)
                    coverage = a8[static_cast<size_t>((y - 4) * 20 + (x - 3))];
                // Screen: the remainders to 255 are multiplied. Coverage 255 at alpha 200 over an
                // old 100 leaves 55 * 155 / 255 = 33, so 222 is expected. The value can only rise
                // and cannot pass 255.
                uint32_t expected = coverage == 0 ? old : 255 - Mul255(255 - Mul255(coverage, 200), 255 - old);
                ASSERT_EQ(GetPixel(companion.get(), x, y), expected) << format << " at " << x << "," << y;
            }
        }
        // The 5-6-5 pixels are those drawn without a companion.
        context.target = plainTarget.get();
        // The same context with only target and companion exchanged; `plainTarget` was copied
        // before the first draw, so both targets began alike.
        context.companion = nullptr;
        DrawMask565(&context, mask.get(), origin, TRect{0, 0, kWidth, kHeight});
        EXPECT_EQ(std::memcmp(plainTarget->pixels, target->pixels, BitmapDataBytes(target.get())), 0) << format;
    }
}

// Opaque mono drawing involves no blending, so set pixels must equal PackRgb565 of the colour
// exactly and clear ones must keep the old value. No colour cache is given here.
TEST(Mask565, MonoOpaqueWritesTheExactColour)
{
    BitmapPtr mask = MakeBitmap(kFormatMono, 19, 3);
    // Every second pixel of the middle row is set, from 0 to 18; the rows above and below stay
    // empty.
    for (int32_t x = 0; x < 19; x += 2)
        SetPixel(mask.get(), x, 1, 1, kPixelStore);
    BitmapPtr target = MakeBitmap(kFormatRgb565, kWidth, kHeight);
    Fill(target.get(), 0x1234);
    TMask565Context context;
    context.target = target.get();
    context.clip = TRect{0, 0, kWidth, kHeight};
    context.colour = 0x00FF8040;
    context.alpha = 1000; // counts as 255
    DrawMask565(&context, mask.get(), TPoint{3, 0}, TRect{0, 0, kWidth, kHeight});
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            // With the origin at (3, 0) the set pixels land on row 1 at x = 3, 5, up to 21.
            bool set = y == 1 && x >= 3 && x < 22 && (x - 3) % 2 == 0;
            EXPECT_EQ(Pixel565(target.get(), x, y), set ? PackRgb565(0x00FF8040) : 0x1234) << x << "," << y;
        }
}

// The mask is used as MakeBitmap returns it, so the test counts on new pixels being zero. Compared
// byte for byte, because blending with nothing must not even round the destination.
TEST(Mask565, ZeroCoverageLeavesTheDestination)
{
    BitmapPtr mask = MakeBitmap(kFormatGray8, 10, 10);
    std::mt19937 rng(569);
    BitmapPtr target = RandomTarget(rng);
    BitmapPtr before = Copy(target.get());
    TColourCache565 cache;
    TMask565Context context;
    context.target = target.get();
    context.clip = TRect{0, 0, kWidth, kHeight};
    context.colourCache = &cache;
    DrawMask565(&context, mask.get(), TPoint{2, 2}, TRect{0, 0, kWidth, kHeight});
    EXPECT_EQ(std::memcmp(before->pixels, target->pixels, BitmapDataBytes(target.get())), 0);
}

// Drawn in a clip, plain or row-coded: inside the clip the pixels of an
// unclipped draw, outside the old ones.
TEST(Mask565, ClipCutsPlainAndCompressedMasks)
{
    std::mt19937 rng(570);
    for (int32_t format : {kFormatMono, kFormatGray8, kFormatFourBit}) {
        for (bool compressed : {false, true}) {
            std::vector<uint8_t> a8;
            BitmapPtr mask = CoverageMask(format, DiscCoverage(rng, 30, 30), 30, 30, &a8);
            if (compressed) {
                ASSERT_EQ(Compress(mask.get()), 0);
            }
            BitmapPtr target = RandomTarget(rng);
            // Three states of the same pixels: `target` is drawn with the clip, `whole` without
            // it, and `before` is never drawn on.
            BitmapPtr whole = Copy(target.get());
            BitmapPtr before = Copy(target.get());
            TColourCache565 cache;
            TMask565Context context;
            context.clip = TRect{0, 0, kWidth, kHeight};
            context.colour = 0x00204080;
            context.alpha = 230;
            context.colourCache = &cache;
            context.target = whole.get();
            DrawMask565(&context, mask.get(), TPoint{5, 2}, TRect{0, 0, kWidth, kHeight});
            // The mask covers x 5..34 and y 2..31, so this clip cuts it on all four sides. Drawing
            // has to begin 7 rows down and 7 columns into a row, which for mono is in the middle
            // of a byte and for coded rows may be inside a run.
            const TRect clip{12, 9, 27, 20};
            context.target = target.get();
            context.clip = clip;
            DrawMask565(&context, mask.get(), TPoint{5, 2}, TRect{0, 0, kWidth, kHeight});
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) {
                    // The right and bottom edges are exclusive: column 27 and row 20 must already
                    // show the old pixels.
                    bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
                    ASSERT_EQ(Pixel565(target.get(), x, y), Pixel565(inside ? whole.get() : before.get(), x, y))
                        << format << (compressed ? " compressed" : "") << " at " << x << "," << y;
                }
        }
    }
}

// Runs the same steps twice, once with a single cache kept throughout and once with a new cache
// per step. A value kept from an earlier colour, alpha or table would make the two targets differ.
TEST(Mask565, ColourCacheHoldsForOneColourAlphaAndTable)
{
    std::mt19937 rng(571);
    std::vector<uint8_t> a8;
    BitmapPtr mask = CoverageMask(kFormatGray8, DiscCoverage(rng, 30, 30), 30, 30, &a8);
    BitmapPtr subpixel = RandomBitmap(rng, kFormatSubpixel, 30, 30);
    // Halves the coverage (255 becomes 127), so entries computed without the table are clearly
    // wrong once it is in use.
    uint8_t table[256];
    for (int32_t i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(i / 2);
    struct Step {
        uint32_t colour, alpha;
        const uint8_t* table;
        const TBitmap* mask;
    };
    // The first four steps change one thing at a time: colour, then alpha, then table. The fifth
    // switches to a subpixel mask and the last returns to the gray one, so the cache must also
    // survive a change of mask format.
    const Step steps[] = {{0x00FF0000, 255, nullptr, mask.get()},   {0x0000FF00, 255, nullptr, mask.get()},
                          {0x0000FF00, 128, nullptr, mask.get()},   {0x0000FF00, 128, table, mask.get()},
                          {0x0000FF00, 128, table, subpixel.get()}, {0x0000FF00, 128, table, mask.get()}};
    BitmapPtr target = MakeBitmap(kFormatRgb565, kWidth, kHeight);
    Fill(target.get(), 0x4208);
    BitmapPtr fresh = Copy(target.get());
    TColourCache565 shared;
    for (const Step& step : steps) {
        TColourCache565 own;
        TMask565Context context;
        context.clip = TRect{0, 0, kWidth, kHeight};
        context.colour = step.colour;
        context.alpha = step.alpha;
        context.coverageTable = step.table;
        context.target = target.get();
        context.colourCache = &shared;
        DrawMask565(&context, step.mask, TPoint{1, 1}, TRect{0, 0, kWidth, kHeight});
        context.target = fresh.get();
        context.colourCache = &own;
        DrawMask565(&context, step.mask, TPoint{1, 1}, TRect{0, 0, kWidth, kHeight});
        // Both targets accumulate the steps, so a difference would carry on into all later
        // comparisons; the test stops at the first.
        ASSERT_EQ(std::memcmp(target->pixels, fresh->pixels, BitmapDataBytes(target.get())), 0)
            << std::hex << step.colour << " " << step.alpha;
    }
}

// Matches the context's onDirtyRect callback; `user` is what was set as dirtyUser and must point
// to a vector of TRect.
void RecordRect(void* user, const TRect& r)
{
    static_cast<std::vector<TRect>*>(user)->push_back(r);
}

// Fills a rectangle larger than the clip and checks four things: the pixels, the reported
// rectangle, the companion inside the clip, and the companion outside it.
TEST(FillRect565, MatchesPixmanAndReportsTheRect)
{
    std::mt19937 rng(572);
    struct FillCase {
        uint32_t colour, stroke, alpha;
        bool colourFlag;
    };
    // The first two cases differ only in the flag, so they show which of the two colours is used.
    // The others cover reduced alpha, a partly transparent colour and the smallest non-zero alpha.
    const FillCase cases[] = {{0x00FF0000, 0x000000FF, 255, true},
                              {0x00FF0000, 0x000000FF, 255, false},
                              {0x00336699, 0, 100, true},
                              {0x40FFFFFF, 0, 255, true},
                              {0x00000000, 0x00FFFFFF, 1, false}};
    // Shared by all cases on purpose, so the fills must also cope with a cache last used for
    // another colour.
    TColourCache565 cache;
    for (const FillCase& c : cases) {
        BitmapPtr target = RandomTarget(rng);
        BitmapPtr companion = MakeBitmap(kFormatGray8, kWidth, kHeight);
        Fill(companion.get(), 100);
        uint32_t value = c.colourFlag ? c.colour : c.stroke;
        uint32_t pixel;
        pixman_image_t* source = SolidSource(value, c.alpha, &pixel);
        const TRect clip{4, 3, 40, 30};
        // pixman gets the clipped area directly: from (4, 3), 40 - 4 = 36 wide and 30 - 3 = 27
        // high.
        BitmapPtr reference = PixmanOver(target.get(), source, nullptr, TPoint{4, 3}, 36, 27);
        pixman_image_unref(source);
        std::vector<TRect> reported;
        TMask565Context context;
        context.target = target.get();
        context.clip = clip;
        context.colour = c.colour;
        context.strokeColour = c.stroke;
        context.alpha = c.alpha;
        context.colourCache = &cache;
        context.companion = companion.get();
        context.onDirtyRect = RecordRect;
        context.dirtyUser = &reported;
        ASSERT_EQ(FillRect565(&context, TRect{-10, -10, 100, 100}, c.colourFlag), 0);
        ExpectWithinOneUnit(target.get(), reference.get(), "fill " + std::to_string(value));
        // A fully opaque fill has nothing to blend, so the tolerance is dropped and the exact
        // packed colour is required.
        if (c.alpha == 255 && (value >> 24) == 0) {
            EXPECT_EQ(Pixel565(target.get(), 10, 10), PackRgb565(value));
        }
        ASSERT_EQ(reported.size(), 1u);
        // The report must be the part inside the clip, not the rectangle asked for. The edges are
        // put into vectors so that a failure prints all four numbers.
        EXPECT_EQ(std::vector<int32_t>({reported[0].left, reported[0].top, reported[0].right, reported[0].bottom}),
                  std::vector<int32_t>({4, 3, 40, 30}));
        // The same screen formula with full coverage; 155 is 255 minus the companion's initial
        // 100. For alpha 100 and an opaque colour, 155 * 155 / 255 = 94 remains, which gives 161.
        uint32_t raised = 255 - Mul255(255 - Mul255(c.alpha, 255 - (value >> 24)), 155);
        EXPECT_EQ(GetPixel(companion.get(), 10, 10), raised);
        EXPECT_EQ(GetPixel(companion.get(), 0, 0), 100u);
    }
    // An empty rectangle draws and reports nothing; no 5-6-5 target is 6.
    BitmapPtr target = MakeBitmap(kFormatRgb565, 4, 4);
    std::vector<TRect> reported;
    TMask565Context context;
    context.target = target.get();
    context.clip = TRect{0, 0, 4, 4};
    context.onDirtyRect = RecordRect;
    context.dirtyUser = &reported;
    // Left equals right, so the width is zero. That counts as success, and the callback must not
    // be called even once.
    EXPECT_EQ(FillRect565(&context, TRect{2, 2, 2, 4}, true), 0);
    EXPECT_TRUE(reported.empty());
    BitmapPtr gray = MakeBitmap(kFormatGray8, 4, 4);
    context.target = gray.get();
    EXPECT_EQ(FillRect565(&context, TRect{0, 0, 4, 4}, true), kStatusNoTarget);
    // The gray bitmap is both target and mask here. Gray masks are drawn in the tests above, so
    // the refusal is due to the target's format.
    EXPECT_EQ(DrawMask565(&context, gray.get(), TPoint{}, TRect{0, 0, 4, 4}), kStatusNoTarget);
}

} // namespace
