// The conversion, stretch and rotation entries through ZolRasterFwCopy:
// the entry each request matches and the pixels it writes, with and
// without flip and with overlapping buffers; every relation of the
// 32-bit stretch's pass plan; every rotation of sizes 1..9 x 1..9 into
// exact and padded destinations.
#include "rasterfw/Raster.h"

#include "ConvertReference.h"
#include "RasterFwTestSupport.h"

#include <gtest/gtest.h>

using namespace rastertest;

namespace {

#if defined(RASTER_SWEEP_SAMPLED)
// The sampled sweep takes sizes 1, 3, 5, 7 and 9, so it keeps both ends of the range but loses the
// even sizes.
constexpr uint32_t kSizeStep = 2;
#else
constexpr uint32_t kSizeStep = 1;
#endif

Opts optsWith(int32_t rot, int32_t vFlip)
{
    Opts opts = plainOpts();
    opts.rot = rot;
    opts.vFlip = vFlip;
    return opts;
}

struct ConversionCase {
    const char* entry;
    uint32_t srcType, dstType;
    // Given the source pixel and the place it is written to, because the dithered result depends
    // on the position as well as on the colour.
    uint32_t (*expected)(uint32_t p, uint32_t x, uint32_t y);
};

uint32_t widened(uint32_t p, uint32_t, uint32_t)
{
    return convertref::widen565(p);
}
uint32_t dithered(uint32_t p, uint32_t x, uint32_t y)
{
    // The reference takes the row before the column, the other way round from this table's
    // functions.
    return convertref::dither565(p, y, x);
}
uint32_t unpremultiplied(uint32_t p, uint32_t, uint32_t)
{
    return convertref::unpremultiply(p);
}
uint32_t opaque(uint32_t p, uint32_t, uint32_t)
{
    // The source's top byte is not an alpha value, so whatever it holds is replaced with 255.
    return p | 0xFF000000u;
}

// OverlappingSameSizeConversions takes the entries at 5 and 6 by index, so the order matters.
// Several type pairs share one entry name because a single database entry serves them all.
const ConversionCase kConversions[] = {
    {"RGB565toARGB8888", kBitmapTypeRgb565, kBitmapTypeArgb8888, widened},
    {"RGB565toARGB8888", kBitmapTypeRgb565, kBitmapTypeXrgb8888, widened},
    {"RGB565toARGB8888", kBitmapTypeRgb565, kBitmapTypeArgb8888Premultiplied, widened},
    {"ARGB8888toRGB565", kBitmapTypeArgb8888, kBitmapTypeRgb565, dithered},
    {"ARGB8888toRGB565", kBitmapTypeXrgb8888, kBitmapTypeRgb565, dithered},
    {"ARGB8888PretoARGB8888", kBitmapTypeArgb8888Premultiplied, kBitmapTypeArgb8888, unpremultiplied},
    {"XRGB8888toARGB8888", kBitmapTypeXrgb8888, kBitmapTypeArgb8888, opaque},
    {"XRGB8888toARGB8888", kBitmapTypeXrgb8888, kBitmapTypeArgb8888Premultiplied, opaque},
};

TEST(RasterFwConvert, ConversionsWithAndWithoutFlip)
{
    RfwHandle handle = processHandle();
    for (const ConversionCase& c : kConversions)
        for (int32_t flip : {0, 1})
            for (const std::string& backend : builtBackends()) {
                BackendScope scope(backend);
                Image src(c.srcType, 21, 6, 5, 3);
                // Two pixels of padding make each destination row 23 pixels long; columns 21 and
                // 22 are the ones checked for stray writes below.
                Image dst(c.dstType, 21, 6, 9, 2);
                // Kept for the padding check, with its pointer moved to its own storage so that
                // the request cannot change it.
                Image before = dst;
                before.bitmap.pixels = before.storage.data();
                TracedLog log;
                const Opts opts = optsWith(0, flip);
                ASSERT_EQ(ZolRasterFwCopy(handle, &src.bitmap, &dst.bitmap, &opts), kRfwDone) << c.entry;
                EXPECT_EQ(matchedEntry(log.texts()), c.entry);
                EXPECT_TRUE(log.contains(kCopyVecLine)) << c.entry;
                for (uint32_t y = 0; y < 6; ++y) {
                    // With the flip, destination row 0 comes from source row 5. The position
                    // handed to `expected` stays that of the destination, so the dither pattern
                    // does not turn over with the picture.
                    for (uint32_t x = 0; x < 21; ++x)
                        ASSERT_EQ(dst.pixel(x, y), c.expected(src.pixel(x, flip ? 5 - y : y), x, y))
                            << c.entry << " " << backend << " flip " << flip << " (" << x << ", " << y << ")";
                    // The padding of each row stays as it was.
                    for (uint32_t x = 21; x < 23; ++x)
                        ASSERT_EQ(dst.pixel(x, y), before.pixel(x, y)) << c.entry << " padding";
                }
            }
}

// One buffer holds both: the destination starts `shift` pixels after the
// source with the same stride, so they overlap; the result is what a
// separate source gives.
TEST(RasterFwConvert, OverlappingSameSizeConversions)
{
    RfwHandle handle = processHandle();
    const uint32_t width = 19, height = 5, strideBytes = 23 * 4;
    // These two conversions have 4-byte pixels on both sides, so one stride and one shift in
    // pixels serve both bitmaps. Shift 0 converts in place. With shift 7, columns 16 to 18 of a
    // destination row land at 23 to 25, the first three pixels of the next source row, so a plain
    // top-down pass would read pixels it had already written.
    for (const ConversionCase* c : {&kConversions[5], &kConversions[6]})
        for (uint32_t shift : {0u, 1u, 7u}) {
            std::vector<uint32_t> buffer(23 * height + shift + 1);
            const std::vector<uint8_t> bytes = patterned(buffer.size() * 4, shift + 3);
            std::memcpy(buffer.data(), bytes.data(), bytes.size());
            // The request overwrites its own source, so the expected values come from this copy.
            const std::vector<uint32_t> original = buffer;
            BitMap src{c->srcType, uint16_t(width), uint16_t(height), buffer.data(), strideBytes};
            BitMap dst{c->dstType, uint16_t(width), uint16_t(height), buffer.data() + shift, strideBytes};
            const Opts opts = plainOpts();
            ASSERT_EQ(ZolRasterFwCopy(handle, &src, &dst, &opts), kRfwDone);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    ASSERT_EQ(buffer[y * 23 + x + shift], c->expected(original[y * 23 + x], x, y))
                        << c->entry << " shift " << shift << " (" << x << ", " << y << ")";
        }
}

// Gathers the pixels row by row without the padding, which is the form the reference stretches
// take.
convertref::Picture pictureOf(Image& image)
{
    convertref::Picture p{image.bitmap.width, image.bitmap.height, {}};
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            p.pixels.push_back(image.pixel(x, y));
    return p;
}

TEST(RasterFwConvert, EveryRelationOfThePassPlan)
{
    RfwHandle handle = processHandle();
    const Opts opts = plainOpts();
    // Narrower, equal, wider by shorter, equal, taller, from 6 x 6.
    for (uint32_t dw : {3u, 5u, 6u, 7u, 13u})
        for (uint32_t dh : {2u, 5u, 6u, 7u, 11u}) {
            // Equal in both directions, so there is nothing to stretch.
            if (dw == 6 && dh == 6)
                continue;
            for (const std::string& backend : builtBackends()) {
                BackendScope scope(backend);
                // The fourth argument differs for each target size, 3 x 2 giving 50 and 13 x 11
                // giving 219, so the sizes do not all run on the same picture.
                Image src(kBitmapTypeArgb8888, 6, 6, dw * 16 + dh, 2);
                Image dst(kBitmapTypeArgb8888, dw, dh, 3, 1);
                TracedLog log;
                ASSERT_EQ(ZolRasterFwCopy(handle, &src.bitmap, &dst.bitmap, &opts), kRfwDone);
                EXPECT_EQ(matchedEntry(log.texts()), "StretchARGB8888");
                // The expected picture does not depend on the backend, so every built one has to
                // give exactly the same pixels.
                const convertref::Picture expected = convertref::stretch32(pictureOf(src), dw, dh);
                for (uint32_t y = 0; y < dh; ++y)
                    for (uint32_t x = 0; x < dw; ++x)
                        ASSERT_EQ(dst.pixel(x, y), expected.at(x, y))
                            << backend << " 6x6 to " << dw << "x" << dh << " (" << x << ", " << y << ")";
            }
        }
}

TEST(RasterFwConvert, StretchesRefuseFlipAndStageOverlap)
{
    RfwHandle handle = processHandle();
    Image src(kBitmapTypeArgb8888, 4, 3, 1);
    Image dst(kBitmapTypeArgb8888, 9, 5, 2);
    const Opts flipped = optsWith(0, 1);
    // The refusal comes with separate buffers, so the flip alone causes it.
    EXPECT_EQ(ZolRasterFwCopy(handle, &src.bitmap, &dst.bitmap, &flipped), kRfwNoOperation);
    // The source inside the destination's buffer: the scalar stretch runs
    // on a copy of it.
    std::vector<uint32_t> buffer(9 * 5 + 8);
    const std::vector<uint8_t> bytes = patterned(buffer.size() * 4, 41);
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    // Starts at row 1, column 1 of the 9-pixel rows and shares their stride. Its last pixel is 10
    // + 2 * 9 + 3 = 31, well inside the 45 pixels that the stretch writes.
    BitMap inner{kBitmapTypeArgb8888, 4, 3, buffer.data() + 10, 9 * 4};
    convertref::Picture before{4, 3, {}};
    // Read before the request, which writes over these pixels.
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            before.pixels.push_back(buffer[10 + y * 9 + x]);
    BitMap whole{kBitmapTypeArgb8888, 9, 5, buffer.data(), 9 * 4};
    TracedLog log;
    const Opts opts = plainOpts();
    ASSERT_EQ(ZolRasterFwCopy(handle, &inner, &whole, &opts), kRfwDone);
    // Shows that the overlap made the choice pass the vector form over.
    EXPECT_TRUE(log.contains(kCopyCLine));
    const convertref::Picture expected = convertref::stretch32(before, 9, 5);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 9; ++x)
            ASSERT_EQ(buffer[y * 9 + x], expected.at(x, y)) << "(" << x << ", " << y << ")";
}

TEST(RasterFwConvert, Rgb565StretchRunsTheVectorForm)
{
    RfwHandle handle = processHandle();
    const Opts opts = plainOpts();
    for (const std::string& backend : builtBackends()) {
        BackendScope scope(backend);
        Image src(kBitmapTypeRgb565, 7, 5, 12, 1);
        Image dst(kBitmapTypeRgb565, 16, 9, 13, 2);
        TracedLog log;
        ASSERT_EQ(ZolRasterFwCopy(handle, &src.bitmap, &dst.bitmap, &opts), kRfwDone);
        EXPECT_EQ(matchedEntry(log.texts()), "StretchRGB565");
        // The reference works on tightly packed 16-bit pixels, so the source is copied out without
        // its padding.
        std::vector<uint16_t> in;
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 7; ++x)
                in.push_back(uint16_t(src.pixel(x, y)));
        const std::vector<uint16_t> expected = convertref::stretch16(in, 7, 5, 16, 9);
        for (uint32_t y = 0; y < 9; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                ASSERT_EQ(dst.pixel(x, y), expected[y * 16 + x]) << backend << " (" << x << ", " << y << ")";
    }
}

struct RotationShape {
    uint32_t type;
    const char* entry;
};

TEST(RasterFwConvert, EveryRotationOfSizesOneToNine)
{
    RfwHandle handle = processHandle();
    const RotationShape shapes[] = {{kBitmapTypeArgb8888, "RotateARGB8888"}, {kBitmapTypeRgb565, "RotateRGB565"}};
    for (const RotationShape& shape : shapes)
        for (uint32_t w = 1; w <= 9; w += kSizeStep)
            for (uint32_t h = 1; h <= 9; h += kSizeStep)
                for (int32_t rot = 1; rot <= 3; ++rot)
                    for (uint32_t pad : {0u, 3u})
                        for (int32_t flip : {0, 1}) {
                            // Rotations 1 and 3 swap the sides, so a 2 x 5 source needs a 5 x 2
                            // destination; rotation 2 keeps them.
                            const uint32_t ow = rot == 2 ? w : h, oh = rot == 2 ? h : w;
                            Image src(shape.type, w, h, w * 10 + h, 1);
                            // Without padding the destination is exact, and a write past a row's
                            // end would land in the next row; with 3 the stride differs from the
                            // width.
                            Image dst(shape.type, ow, oh, 7, pad);
                            TracedLog log;
                            const Opts opts = optsWith(rot, flip);
                            ASSERT_EQ(ZolRasterFwCopy(handle, &src.bitmap, &dst.bitmap, &opts), kRfwDone);
                            ASSERT_EQ(matchedEntry(log.texts()), shape.entry);
                            for (uint32_t y = 0; y < h; ++y)
                                for (uint32_t x = 0; x < w; ++x) {
                                    // The loop goes over the places of the upright picture, and
                                    // the reference says where each one ends up. The flip is
                                    // applied before the rotation: the pixel landing there is the
                                    // one from source row h - 1 - y.
                                    const convertref::Place at = convertref::rotated(x, y, w, h, rot);
                                    ASSERT_EQ(dst.pixel(at.column, at.row), src.pixel(x, flip ? h - 1 - y : y))
                                        << shape.entry << " " << w << "x" << h << " rot " << rot << " pad " << pad
                                        << " flip " << flip;
                                }
                        }
}

TEST(RasterFwConvert, RotationsOfOverlappingBuffers)
{
    RfwHandle handle = processHandle();
    for (uint32_t bpp : {4u, 2u}) {
        const uint32_t type = bpp == 4 ? kBitmapTypeArgb8888 : kBitmapTypeRgb565;
        for (uint32_t w = 1; w <= 9; w += kSizeStep)
            for (uint32_t h = 1; h <= 9; h += kSizeStep)
                for (int32_t rot = 1; rot <= 3; ++rot)
                    for (int32_t flip : {0, 1}) {
                        // In pixels. The widest picture is 9, so a destination shifted by one
                        // pixel still ends within its row of 10.
                        const uint32_t stride = 10;
                        std::vector<uint8_t> buffer =
                            patterned(size_t(stride) * 11 * bpp + 64, uint32_t(rot * 2 + flip));
                        // Source and destination share nearly all their pixels, so the expected
                        // values can only come from the bytes as they were before the request.
                        const std::vector<uint8_t> original = buffer;
                        // The destination starts one pixel after the source.
                        BitMap src{type, uint16_t(w), uint16_t(h), buffer.data(), stride * bpp};
                        const uint32_t ow = rot == 2 ? w : h, oh = rot == 2 ? h : w;
                        BitMap dst{type, uint16_t(ow), uint16_t(oh), buffer.data() + bpp, stride * bpp};
                        const Opts opts = optsWith(rot, flip);
                        ASSERT_EQ(ZolRasterFwCopy(handle, &src, &dst, &opts), kRfwDone);
                        for (uint32_t y = 0; y < h; ++y)
                            for (uint32_t x = 0; x < w; ++x) {
                                const convertref::Place at = convertref::rotated(x, y, w, h, rot);
                                const uint32_t sy = flip ? h - 1 - y : y;
                                // Offsets are in bytes, and the leading bpp is the destination's
                                // shift of one pixel. With 2-byte pixels, row 3 and column 4 are
                                // read at 2 + (3 * 10 + 4) * 2 = 70.
                                ASSERT_EQ(get(buffer, bpp + (size_t(at.row) * stride + at.column) * bpp, bpp),
                                          get(original, (size_t(sy) * stride + x) * bpp, bpp))
                                    << bpp << " bytes " << w << "x" << h << " rot " << rot << " flip " << flip;
                            }
                    }
    }
}

} // namespace
