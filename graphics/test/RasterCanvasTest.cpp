// The raster canvas: state and dirty bits, the span routines of the 32-bit
// targets swept over coverage, effective alpha and destination alpha and
// compared with pixman, rectangle fills per format and paths into masks.
#include "graphics/RasterCanvas.h"

#include "graphics/Blend.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

// Gives std::unique_ptr the library's own release call. Tests leave early through ASSERT macros,
// which are plain returns, so the bitmaps have to free themselves. A canvas declared after its
// bitmap is destroyed before it, so the target outlives the canvas that points at it.
struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, BitmapDeleter>;

// The status is checked with EXPECT rather than ASSERT because a fatal gtest assertion expands to
// a bare return, which does not compile in a function that returns a value. After a failed
// creation the caller therefore still gets back whatever BitmapCreate returned.
BitmapPtr MakeBitmap(int32_t format, int32_t w, int32_t h)
{
    int32_t status = 0;
    BitmapPtr b(BitmapCreate(&status, format, w, h, 0, nullptr));
    EXPECT_EQ(status, 0);
    return b;
}

// The stride counts bytes, so the row offset is added to the byte pointer before the cast and x
// then steps in words: with a stride of 16, pixel (3, 2) lies at byte 2 * 16 + 3 * 4 = 44. The
// reference points into the bitmap, so it serves reads and writes and is valid while the bitmap
// lives.
uint32_t& WordAt(TBitmap* b, int32_t x, int32_t y)
{
    return reinterpret_cast<uint32_t*>(b->pixels + y * b->stride)[x];
}

// Format 63 is defined by byte order, TT RR GG BB in memory, so the word is put together byte by
// byte and comes out the same on any host. The bytes 00 10 20 30 give 0x00102030, where WordAt on
// a little-endian machine would give 0x30201000.
uint32_t Read63(const TBitmap* b, int32_t x, int32_t y)
{
    const uint8_t* p = b->pixels + y * b->stride + x * 4;
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Inverse of Read63: the transparency byte goes to the lowest address. Both must keep the same
// order, since the expected bitmaps are read, blended and written back through this pair.
void Write63(TBitmap* b, int32_t x, int32_t y, uint32_t v)
{
    uint8_t* p = b->pixels + y * b->stride + x * 4;
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Shift 24 picks alpha (or transparency in a format 63 word), 16 red, 8 green and 0 blue. The
// result is signed so that a difference of two channels can go below zero, which the alpha
// comparison with pixman needs.
int32_t Ch(uint32_t v, int32_t shift)
{
    return static_cast<int32_t>((v >> shift) & 0xFF);
}

// gtest builds a new fixture object for each test, so each starts with a freshly initialised
// engine and shares no canvas state through it. The vector row kind is chosen by free functions
// outside the engine, which is why ForEachRowKind has to restore it.
class Engine : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the engine
    // without checking it again.
    void SetUp() override { ASSERT_EQ(engine.Init(), 0); }
    TCanvasEngine engine;
};

// The destinations of the sweeps, as straight 0xAARRGGBB: every alpha class
// with sampled channels.
std::vector<uint32_t> SweepDestinations()
{
    // Eight alphas with five random colours each give 40 destinations, which become the 40 rows of
    // a sweep. The fixed seed makes each run test the same words, so a reported failure can be
    // repeated.
    std::vector<uint32_t> out;
    std::mt19937 random(33);
    const uint32_t alphas[] = {0, 1, 17, 64, 128, 200, 254, 255};
    for (uint32_t a : alphas)
        for (int32_t i = 0; i < 5; ++i)
            out.push_back(a << 24 | (random() & 0xFFFFFF));
    return out;
}

// The top byte of a canvas colour is transparency, the reverse of alpha: 0x00 is opaque, 0x80
// leaves an alpha of 127, 0xF0 one of 15, and 0xFF is invisible whatever the canvas alpha is. The
// sweeps multiply this alpha with one from kSweepAlphas.
const uint32_t kSweepColours[] = {0x00FF0000, 0x0000FF00, 0x00123456, 0x80FFFFFF, 0x40000000, 0xF0ABCDEF, 0xFF00FF00};
const uint32_t kSweepAlphas[] = {255, 254, 200, 128, 17, 1};

// A 256 x n target whose row r holds destination r, and a mask row of every
// coverage.
// Runs body once per vector row kind the processor can run, the machine's
// choice restored afterwards.
template <typename Body>
void ForEachRowKind(Body body)
{
    // Read before the loop changes it, and set again after the last kind, because the choice would
    // otherwise carry over into later tests. When the body is a lambda, a failing ASSERT returns
    // from the lambda alone, so the remaining kinds still run and the restoring call is still
    // reached.
    const int32_t machine = CanvasRowKind();
    for (int32_t kind : {kCanvasRows4, kCanvasRows8, kCanvasRows16}) {
        if (!SelectCanvasRowKind(kind))
            continue;
        SCOPED_TRACE(testing::Message() << "row kind " << kind);
        body();
    }
    SelectCanvasRowKind(machine);
}

// Both bitmaps have the same size, with one row per destination and one column per mask value.
// Drawing the mask once at (0, 0) therefore tests each coverage over each destination, and a
// pixel's column is its coverage.
struct Sweep {
    BitmapPtr target;
    BitmapPtr mask;
};

// Takes alpha in the top byte, not transparency, and scales the three channels by it: 0x80FFFFFF
// becomes 0x80808080, alpha 255 changes nothing and alpha 0 gives 0. Canvas colours have to be
// turned into an alpha word before they are passed here.
uint32_t Premultiplied(uint32_t straight)
{
    uint32_t a = straight >> 24;
    return a << 24 | Mul255(Ch(straight, 16), a) << 16 | Mul255(Ch(straight, 8), a) << 8 | Mul255(Ch(straight, 0), a);
}

// The destinations come as straight alpha words and are converted to what each format stores.
// Straight 0x40112233 stays as it is for 1087, has its channels scaled by 0x40 for 5183, becomes
// 0xFF112233 for 3135, and 0xBF112233 for 63, where the top byte is 255 - 64 = 191.
Sweep MakeSweep(int32_t format, const std::vector<uint32_t>& destinations)
{
    Sweep s;
    int32_t h = static_cast<int32_t>(destinations.size());
    s.target = MakeBitmap(format, 256, h);
    s.mask = MakeBitmap(kFormatGray8, 256, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < 256; ++x) {
            s.mask->pixels[y * s.mask->stride + x] = static_cast<uint8_t>(x);
            uint32_t d = destinations[y];
            if (format == kFormatPremultipliedArgb)
                d = Premultiplied(d);
            // The 3135 target starts out opaque, so the tests can demand a top byte of 255 after
            // the draw and can compare untouched words exactly.
            if (format == kFormatXrgb)
                d |= 0xFF000000u;
            if (format == kFormatTtrrggbb)
                Write63(s.target.get(), x, y, (d & 0xFFFFFF) | (255 - (d >> 24)) << 24);
            else
                WordAt(s.target.get(), x, y) = d;
        }
    return s;
}

// Returns the word in the format's own layout, so the top byte is transparency for 63 and alpha
// for the other formats; callers that compare alphas convert it first. The const_cast serves a
// read only, since WordAt takes a non-const bitmap.
uint32_t SweepPixel(const TBitmap* b, int32_t x, int32_t y)
{
    return b->format == kFormatTtrrggbb ? Read63(b, x, y) : WordAt(const_cast<TBitmap*>(b), x, y);
}

TEST_F(Engine, SpanSweepsKeepTheirInvariants)
{
    // Checks rules that hold without a reference renderer: nothing drawn changes nothing, full
    // opaque coverage stores the colour, premultiplied channels stay within alpha, and a colour
    // over itself is stable. Each combination of format, colour and alpha covers 40 rows of 256
    // coverages.
    std::vector<uint32_t> destinations = SweepDestinations();
    for (int32_t format : {kFormatArgb, kFormatXrgb, kFormatPremultipliedArgb, kFormatTtrrggbb})
        for (uint32_t colour : kSweepColours)
            for (uint32_t alpha : kSweepAlphas) {
                Sweep s = MakeSweep(format, destinations);
                BitmapPtr before = MakeBitmap(format, 256, static_cast<int32_t>(destinations.size()));
                // The copy has to be taken before the canvas draws, as the draw overwrites the
                // target in place. Copying the whole buffer at once works because both bitmaps are
                // created with the same format and size.
                std::memcpy(before->pixels, s.target->pixels, BitmapDataBytes(s.target.get()));
                // The cast picks an overload: the third argument can be a canvas to take state
                // from or a coverage table, and a bare nullptr would fit both pointer types. The
                // tests that pass a table use the other constructor.
                TRasterCanvas canvas(&engine, s.target.get(), static_cast<TCanvas*>(nullptr));
                canvas.SetColour(colour);
                canvas.SetAlpha(static_cast<uint8_t>(alpha));
                ASSERT_EQ(canvas.DrawMask(s.mask.get(), TPoint{0, 0}), 0);
                // Effective alpha of the draw, the colour's alpha times the canvas alpha. It is 0
                // for 0xFF00FF00 at any canvas alpha, so that colour must leave the target alone
                // at every coverage, and 255 just when the colour is opaque and the canvas alpha
                // is 255.
                uint32_t m = Mul255(255 - (colour >> 24), alpha);
                for (int32_t y = 0; y < s.target->height; ++y)
                    for (int32_t c = 0; c < 256; ++c) {
                        uint32_t got = SweepPixel(s.target.get(), c, y);
                        uint32_t old = SweepPixel(before.get(), c, y);
                        SCOPED_TRACE(::testing::Message()
                                     << "format " << format << " colour " << std::hex << colour << " alpha " << std::dec
                                     << alpha << " coverage " << c << " destination " << std::hex << old);
                        if (c == 0 || m == 0) {
                            ASSERT_EQ(got, old) << "coverage 0 changes nothing";
                        }
                        // Here blending has to degenerate to a store, with no rounding left over.
                        // Colour 0x00123456 must give 0x00123456 on format 63, where opaque is a
                        // top byte of 0, and 0xFF123456 on the formats that hold alpha there.
                        if (c == 255 && m == 255) {
                            uint32_t word = format == kFormatTtrrggbb ? colour : 0xFF000000u | colour;
                            ASSERT_EQ(got, word) << "full coverage at alpha 255 stores the exact word";
                        }
                        // A premultiplied channel is the colour times alpha and so cannot exceed
                        // alpha. A rounding that broke this would hand later blends a pixel that
                        // is brighter than its own opacity.
                        if (format == kFormatPremultipliedArgb) {
                            for (int32_t shift = 0; shift < 24; shift += 8) {
                                ASSERT_LE(Ch(got, shift), Ch(got, 24)) << "channels stay within alpha";
                            }
                        }
                        // Holds where both the colour and the old pixel are opaque and their
                        // channels agree; blending a value with itself must give it back at every
                        // coverage. On 63 comparing whole words is enough, since an opaque colour
                        // and an opaque pixel both have a top byte of 0.
                        bool opaqueSame = (colour >> 24) == 0 &&
                                          (format == kFormatTtrrggbb
                                               ? old == colour
                                               : (old | 0xFF000000u) == (0xFF000000u | colour) && (old >> 24) == 255);
                        if (opaqueSame) {
                            ASSERT_EQ(got, old) << "a colour over the same opaque colour stays";
                        }
                    }
            }
}

// pixman OVER of the solid colour through the a8 coverage row.
TEST_F(Engine, SpansMatchPixmanOver)
{
    std::vector<uint32_t> destinations = SweepDestinations();
    struct Target {
        int32_t format;
        pixman_format_code_t pixman;
    };
    // Only these two targets have a direct pixman counterpart: its a8r8g8b8 is premultiplied and
    // its x8r8g8b8 ignores the top byte. The straight-alpha formats are compared with a
    // floating-point model in StraightAlphaSpansMatchADoubleModel instead.
    const Target targets[] = {{kFormatPremultipliedArgb, PIXMAN_a8r8g8b8}, {kFormatXrgb, PIXMAN_x8r8g8b8}};
    for (const Target& t : targets)
        for (uint32_t colour : kSweepColours)
            for (uint32_t alpha : kSweepAlphas) {
                Sweep s = MakeSweep(t.format, destinations);
                int32_t h = s.target->height;
                // The reference is packed at 256 * 4 = 1024 bytes a row and filled by a single
                // copy, so this relies on the target's 32-bit rows having no padding. It must be
                // filled before DrawMask, or pixman would blend over a finished result.
                std::vector<uint32_t> reference(static_cast<size_t>(256 * h));
                std::memcpy(reference.data(), s.target->pixels, reference.size() * 4);
                TRasterCanvas canvas(&engine, s.target.get(), static_cast<TCanvas*>(nullptr));
                canvas.SetColour(colour);
                canvas.SetAlpha(static_cast<uint8_t>(alpha));
                ASSERT_EQ(canvas.DrawMask(s.mask.get(), TPoint{0, 0}), 0);

                uint32_t a = Mul255(255 - (colour >> 24), alpha);
                // pixman expects premultiplied sources, so the colour's transparency byte is first
                // replaced by the effective alpha and the channels are then scaled by it. Passing
                // the straight colour would make translucent draws too bright in the reference.
                uint32_t pixel = Premultiplied(a << 24 | (colour & 0xFFFFFF));
                pixman_image_t* source = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &pixel, 4);
                // The source is a single pixel, and without a repeat mode pixman treats everything
                // outside it as transparent. Repeating it spreads the colour over the full 256 x h
                // area.
                pixman_image_set_repeat(source, PIXMAN_REPEAT_NORMAL);
                pixman_image_t* mask = pixman_image_create_bits(
                    PIXMAN_a8, 256, h, reinterpret_cast<uint32_t*>(s.mask->pixels), s.mask->stride);
                pixman_image_t* destination = pixman_image_create_bits(t.pixman, 256, h, reference.data(), 256 * 4);
                pixman_image_composite32(PIXMAN_OP_OVER, source, mask, destination, 0, 0, 0, 0, 0, 0, 256, h);
                // pixman was handed the callers' buffers and does not free them, so the reference
                // and the mask remain valid afterwards. Releasing the images before the
                // comparisons means that an ASSERT returning early leaks none of them.
                pixman_image_unref(destination);
                pixman_image_unref(mask);
                pixman_image_unref(source);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < 256; ++x) {
                        uint32_t got = WordAt(s.target.get(), x, y);
                        uint32_t want = reference[static_cast<size_t>(y * 256 + x)];
                        SCOPED_TRACE(::testing::Message()
                                     << "format " << t.format << " colour " << std::hex << colour << " alpha "
                                     << std::dec << alpha << " coverage " << x << " row " << y);
                        for (int32_t shift = 0; shift < 24; shift += 8)
                            ASSERT_NEAR(Ch(got, shift), Ch(want, shift), 1);
                        if (t.format == kFormatPremultipliedArgb) {
                            // The alpha bound is one-sided where the channels may be off by one
                            // either way. The canvas may round alpha up, as SpanEdgeCases pins
                            // down: red at coverage 128 over a transparent pixel has red 0x80 but
                            // alpha 0x81. That keeps the channels within alpha, so alpha may
                            // exceed pixman's by up to 2 but not fall below it for a visible draw.
                            int32_t over = Ch(got, 24) - Ch(want, 24);
                            // A draw whose effective coverage rounds to 0
                            // leaves the pixel; pixman may round it to 1.
                            bool invisible = Mul255(a, static_cast<uint32_t>(x)) == 0;
                            ASSERT_GE(over, invisible ? -1 : 0);
                            ASSERT_LE(over, 2);
                        } else {
                            // The top byte is checked against 255 and not against pixman, because
                            // it carries no meaning in pixman's x8 format.
                            ASSERT_EQ(Ch(got, 24), 255);
                        }
                    }
            }
}

// An 8-bit mask onto an 8-bit target is a screen: pixman OVER of a solid
// alpha on a8.
TEST_F(Engine, CoverageScreenMatchesPixmanOnA8)
{
    for (uint32_t alpha : kSweepAlphas) {
        BitmapPtr target = MakeBitmap(kFormatGray8, 256, 16);
        BitmapPtr mask = MakeBitmap(kFormatGray8, 256, 16);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 256; ++x) {
                mask->pixels[y * mask->stride + x] = static_cast<uint8_t>(x);
                // Sixteen rows in steps of 17 reach from 0 to 15 * 17 = 255, so both ends of the
                // target range are met. A screen gives c + d * (255 - c) / 255: at alpha 255,
                // coverage 128 over row 8 with its 136 gives 128 + 67.7, about 196.
                target->pixels[y * target->stride + x] = static_cast<uint8_t>(y * 17);
            }
        // This copy includes any padding at the row ends, so pixman is given the target's stride
        // for it and the comparison below indexes both buffers by that same stride.
        std::vector<uint8_t> reference(target->pixels, target->pixels + BitmapDataBytes(target.get()));
        TRasterCanvas canvas(&engine, target.get(), static_cast<TCanvas*>(nullptr));
        canvas.SetAlpha(static_cast<uint8_t>(alpha));
        ASSERT_EQ(canvas.DrawMask(mask.get(), TPoint{0, 0}), 0);
        // On an a8 destination just the source's alpha counts, so the colour channels stay 0. The
        // canvas keeps its default opaque colour, which leaves the canvas alpha as the whole
        // effective alpha.
        uint32_t pixel = alpha << 24;
        pixman_image_t* source = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &pixel, 4);
        pixman_image_set_repeat(source, PIXMAN_REPEAT_NORMAL);
        pixman_image_t* m =
            pixman_image_create_bits(PIXMAN_a8, 256, 16, reinterpret_cast<uint32_t*>(mask->pixels), mask->stride);
        pixman_image_t* d =
            pixman_image_create_bits(PIXMAN_a8, 256, 16, reinterpret_cast<uint32_t*>(reference.data()), target->stride);
        pixman_image_composite32(PIXMAN_OP_OVER, source, m, d, 0, 0, 0, 0, 0, 0, 256, 16);
        pixman_image_unref(d);
        pixman_image_unref(m);
        pixman_image_unref(source);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 256; ++x)
                ASSERT_NEAR(target->pixels[y * target->stride + x], reference[y * target->stride + x], 1)
                    << "alpha " << alpha << " coverage " << x << " row " << y;
    }
}

// Straight-alpha targets against a double model of OVER; the channels of a
// nearly transparent result are coarse, so the bound widens there.
TEST_F(Engine, StraightAlphaSpansMatchADoubleModel)
{
    std::vector<uint32_t> destinations = SweepDestinations();
    for (int32_t format : {kFormatArgb, kFormatTtrrggbb})
        for (uint32_t colour : kSweepColours)
            for (uint32_t alpha : kSweepAlphas) {
                Sweep s = MakeSweep(format, destinations);
                TRasterCanvas canvas(&engine, s.target.get(), static_cast<TCanvas*>(nullptr));
                canvas.SetColour(colour);
                canvas.SetAlpha(static_cast<uint8_t>(alpha));
                ASSERT_EQ(canvas.DrawMask(s.mask.get(), TPoint{0, 0}), 0);
                // The model keeps the effective alpha as a fraction and does not round it to a
                // byte as the canvas does. Part of the tolerances below covers that difference.
                double sa = (255 - (colour >> 24)) / 255.0 * alpha / 255.0;
                for (int32_t y = 0; y < s.target->height; ++y)
                    for (int32_t c = 1; c < 256; ++c) {
                        // The original word is taken from the list and not from the target, which
                        // has been drawn on by now. It is straight alpha for both formats, which
                        // is why the format 63 result has its transparency byte turned into alpha
                        // before the comparison.
                        uint32_t d = destinations[y];
                        uint32_t got = SweepPixel(s.target.get(), c, y);
                        if (format == kFormatTtrrggbb)
                            got = (got & 0xFFFFFF) | (255 - (got >> 24)) << 24;
                        // OVER on fractions: the source covers a, and the old pixel shows through
                        // the remaining 1 - a. Opaque red at coverage 128 over alpha 128 gives
                        // 0.502 + 0.502 * 0.498 = 0.752, an alpha of about 192.
                        double a = sa * c / 255.0;
                        double da = (d >> 24) / 255.0;
                        double outA = a + da * (1 - a);
                        // Below one alpha step the stored alpha can round to 0 and the colour has
                        // no meaning, and the division by outA further down would magnify rounding
                        // without limit. Such pixels are not compared.
                        if (outA * 255 < 1)
                            continue;
                        ASSERT_NEAR(Ch(got, 24), std::round(outA * 255), 2);
                        // One premultiplied unit is 255 / alpha straight units.
                        double tolerance = std::max(2.0, 2 * 255 / (outA * 255) + (outA * 255 < 128 ? 2 : 0));
                        // The bound follows the result's alpha: 2 * 255 / 10 + 2 = 53 at alpha 10,
                        // 2.55 at alpha 200, and the floor of 2 at alpha 255. The model adds the
                        // two colours weighted by their shares of coverage and divides by outA to
                        // get back to a straight channel.
                        for (int32_t shift = 0; shift < 24; shift += 8) {
                            double want = (Ch(colour, shift) * a + Ch(d, shift) * da * (1 - a)) / outA;
                            ASSERT_NEAR(Ch(got, shift), std::round(want), tolerance)
                                << "format " << format << " colour " << std::hex << colour << std::dec << " alpha "
                                << alpha << " coverage " << c << " destination " << std::hex << d;
                        }
                    }
            }
}

TEST_F(Engine, SpanEdgeCases)
{
    struct Case {
        const char* what;
        int32_t format;
        uint32_t colour;
        uint32_t destination; // the target's word
        uint8_t coverage;
        uint32_t expected;
    };
    // The opaque rows show that full coverage replaces the old alpha as well, so 0x80FFFFFF turns
    // into 0xFF123456. The coverage 128 row fixes the exact rounding, with alpha 0x81 over a red
    // of 0x80. The last two colours have a transparency of 0xFF and must not touch the pixel. The
    // canvas alpha stays at its default of 255.
    const Case cases[] = {
        {"opaque full coverage on 1087", kFormatArgb, 0x00123456, 0x80FFFFFF, 255, 0xFF123456},
        {"opaque full coverage on 3135", kFormatXrgb, 0x00123456, 0xFFABCDEF, 255, 0xFF123456},
        {"opaque full coverage on 5183", kFormatPremultipliedArgb, 0x00123456, 0x40101010, 255, 0xFF123456},
        {"coverage 128 of red over transparent 5183", kFormatPremultipliedArgb, 0x00FF0000, 0x00000000, 128,
         0x81800000},
        {"invisible colour leaves a transparent 1087 pixel", kFormatArgb, 0xFF123456, 0x00000000, 200, 0x00000000},
        {"invisible colour leaves a 5183 pixel", kFormatPremultipliedArgb, 0xFF123456, 0x10101010, 200, 0x10101010},
    };
    for (const Case& c : cases) {
        BitmapPtr target = MakeBitmap(c.format, 1, 1);
        WordAt(target.get(), 0, 0) = c.destination;
        BitmapPtr mask = MakeBitmap(kFormatGray8, 1, 1);
        mask->pixels[0] = c.coverage;
        TRasterCanvas canvas(&engine, target.get(), static_cast<TCanvas*>(nullptr));
        canvas.SetColour(c.colour);
        ASSERT_EQ(canvas.DrawMask(mask.get(), TPoint{0, 0}), 0);
        EXPECT_EQ(WordAt(target.get(), 0, 0), c.expected) << c.what;
    }
}

// What drawing a gray mask at `at` onto a 5183 target gives when every
// pixel inside the clip and the target takes SpanPixel5183 by itself: the
// expected result of the canvas's row routines.
BitmapPtr DrawnByThePixelRoutine(const TBitmap* target, const TBitmap* mask, TPoint at, const TClipRecord& clip,
                                 uint32_t colour, uint32_t alpha, const uint8_t* table)
{
    // The expected pixels start as a copy of the target, so whatever lies outside the mask or the
    // clip is expected to stay unchanged. This must run before the canvas draws on the same
    // target.
    BitmapPtr expected = MakeBitmap(kFormatPremultipliedArgb, target->width, target->height);
    std::memcpy(expected->pixels, target->pixels, BitmapDataBytes(target));
    TSpanColour s = MakeSpanColour(colour, alpha, kFormatPremultipliedArgb);
    for (int32_t y = 0; y < mask->height; ++y)
        for (int32_t x = 0; x < mask->width; ++x) {
            int32_t tx = at.x + x, ty = at.y + y;
            // Left and top edges are inclusive, right and bottom exclusive, and the clip is cut to
            // the bitmap first. For a mask placed at (-3, -1), mask column 3 and row 1 are the
            // first to land on the target.
            if (tx < std::max(0, clip.left) || ty < std::max(0, clip.top) ||
                tx >= std::min(target->width, clip.right) || ty >= std::min(target->height, clip.bottom))
                continue;
            // Coverage 0 is left out before the table lookup, so entry 0 of a table has no effect.
            // The second test is needed because a table may turn faint coverage into 0: through
            // FillCoverageRamp a value of 10 becomes 0 and the pixel is left alone.
            uint32_t c = mask->pixels[y * mask->stride + x];
            if (c != 0 && table)
                c = table[c];
            if (c != 0)
                WordAt(expected.get(), tx, ty) = SpanPixel5183(s, WordAt(expected.get(), tx, ty), c);
        }
    return expected;
}

// A coverage table that drops faint coverage and lifts the rest, as a
// gamma table does.
void FillCoverageRamp(uint8_t* table)
{
    // Entries below 16 become 0, the rest follow an inverted square: 16 gives 255 - 239 * 239 /
    // 255 = 31, 128 gives 255 - 63 = 192, and 255 stays 255. Full coverage thus stays full, and a
    // row can gain zeros that its mask did not have.
    for (int32_t i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(i < 16 ? 0 : 255 - (255 - i) * (255 - i) / 255);
}

// A 5183 target of random words, a quarter of them with alpha 0.
BitmapPtr RandomPremultipliedTarget(std::mt19937& random, int32_t width, int32_t height)
{
    // The words are raw random bits, so a channel may exceed its alpha, and an alpha of 0 may come
    // with colour left in it. That suits these tests because they ask for equality with the pixel
    // routine on any input, not for a plausible picture.
    BitmapPtr target = MakeBitmap(kFormatPremultipliedArgb, width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint32_t d = static_cast<uint32_t>(random());
            if (random() % 4 == 0)
                d &= 0x00FFFFFF;
            WordAt(target.get(), x, y) = d;
        }
    return target;
}

// DrawMask through a raster canvas with the given clip, colour, alpha and
// coverage table; its status.
int32_t DrawMaskOnCanvas(TCanvasEngine* engine, TBitmap* target, const TBitmap* mask, TPoint at,
                         const TClipRecord& clip, uint32_t colour, uint32_t alpha, const uint8_t* table)
{
    // A new canvas per call means that no clip, colour or dirty state carries over between
    // placements. The status is returned rather than asserted here, so the caller's own ASSERT can
    // stop its loops.
    TRasterCanvas canvas(engine, target, table);
    canvas.SetClip(clip);
    canvas.SetColour(colour);
    canvas.SetAlpha(static_cast<uint8_t>(alpha));
    return canvas.DrawMask(mask, at);
}

// Masks of runs that reach the row loop's edges (eight zero values, eight
// full values, odd tails, unaligned starts, clipped sides) drawn onto 5183
// words, against SpanPixel5183 applied pixel by pixel.
TEST_F(Engine, MaskRowsOnPremultipliedTargetsMatchThePixelRoutine)
{
    ForEachRowKind([&] {
        // The generator is created inside the body, so each row kind draws the same masks over the
        // same targets. A failure under a single kind then points at that kind's row loop and not
        // at different data.
        std::mt19937 random(5183);
        uint8_t table[256];
        FillCoverageRamp(table);
        struct Placement {
            int32_t width;
            TPoint at;
            TClipRecord clip;
        };
        // The clip fields after the first are left, top, right and bottom. Width 33 at x = 6 under
        // a clip from 9 to 30 starts at mask column 3 and draws 21 pixels, two groups of eight and
        // five more. Width 110 at -9 spans the whole 96-pixel target, and width 13 at 85 leaves 11
        // pixels before the right edge.
        const Placement placements[] = {
            {1, {3, 1}, TClipRecord()},
            {3, {0, 0}, TClipRecord()},
            {4, {5, 2}, TClipRecord()},
            {7, {1, 1}, TClipRecord()},
            {8, {0, 3}, TClipRecord()},
            {9, {2, 0}, TClipRecord()},
            {16, {4, 1}, TClipRecord()},
            {17, {-3, -1}, TClipRecord()},
            {33, {6, 2}, TClipRecord{0, 9, 0, 30, 5}},
            {40, {-5, 0}, TClipRecord{0, 1, 1, 27, 6}},
            {45, {0, 0}, TClipRecord{0, 0, 0, 48, 7}},
            {75, {0, 1}, TClipRecord()},
            {90, {-5, 0}, TClipRecord{0, 0, 0, 81, 7}},
            {110, {-9, 2}, TClipRecord()},
            // Short groups at the target's right edge and at a clip's.
            {13, {85, 0}, TClipRecord()},
            {7, {90, 1}, TClipRecord()},
            {6, {88, 1}, TClipRecord{0, 0, 0, 93, 8}},
        };
        // The mask's six rows do not fit below every placement: put at y = 3 in a target of eight
        // rows, the last mask row falls on row 8 and has to be dropped.
        const int32_t kWidth = 96, kHeight = 8, kMaskHeight = 6;
        for (const Placement& place : placements)
            for (bool withTable : {false, true})
                for (uint32_t colour : kSweepColours)
                    for (uint32_t alpha : {255u, 254u, 128u, 1u}) {
                        BitmapPtr mask = MakeBitmap(kFormatGray8, place.width, kMaskHeight);
                        for (int32_t y = 0; y < kMaskHeight; ++y)
                            for (int32_t x = 0; x < place.width; ++x) {
                                // Runs of zero and full values, then anything;
                                // every third row is empty but for a few values.
                                int32_t run = (x / 8 + y) % 4;
                                // Blocks of eight columns cycle through zero, full and two kinds
                                // of random content, and the cycle shifts by one block per row.
                                // Row 0 starts with eight zeros and then eight full values, while
                                // row 1 starts with the full block.
                                uint8_t v = run == 0 ? 0 : run == 1 ? 255 : static_cast<uint8_t>(random());
                                if (run == 3 && random() % 4 == 0)
                                    v = random() % 2 ? 0 : 255;
                                // On rows 2 and 5 this replaces the pattern with zeros except at
                                // columns 36 and 73, so masks of up to 36 columns have two empty
                                // rows there. The wider ones have long runs to skip with a lone
                                // value in them.
                                if (y % 3 == 2)
                                    v = x % 37 == 36 ? static_cast<uint8_t>(random()) : 0;
                                mask->pixels[y * mask->stride + x] = v;
                            }
                        BitmapPtr target = RandomPremultipliedTarget(random, kWidth, kHeight);
                        // The expected result is worked out first, since the canvas call below
                        // draws into the same target bitmap.
                        BitmapPtr expected = DrawnByThePixelRoutine(target.get(), mask.get(), place.at, place.clip,
                                                                    colour, alpha, withTable ? table : nullptr);
                        ASSERT_EQ(DrawMaskOnCanvas(&engine, target.get(), mask.get(), place.at, place.clip, colour,
                                                   alpha, withTable ? table : nullptr),
                                  0);
                        // The whole target is compared and not just the mask's area, so a row loop
                        // that writes beyond its last pixel or outside the clip is caught too.
                        for (int32_t y = 0; y < kHeight; ++y)
                            for (int32_t x = 0; x < kWidth; ++x)
                                ASSERT_EQ(WordAt(target.get(), x, y), WordAt(expected.get(), x, y))
                                    << "width " << place.width << " table " << withTable << " colour " << std::hex
                                    << colour << std::dec << " alpha " << alpha << " at " << x << "," << y;
                    }
    });
}

// Masks taller than a glyph's, whose rows ask for the target two rows ahead:
// thin diagonal bands (a stroke's rows) and random values, placed inside,
// across the target's edges and under a clip, against SpanPixel5183 pixel
// by pixel under each row kind.
TEST_F(Engine, TallMaskRowsOnPremultipliedTargetsMatchThePixelRoutine)
{
    ForEachRowKind([&] {
        std::mt19937 random(5185);
        uint8_t table[256];
        FillCoverageRamp(table);
        struct Placement {
            int32_t width;
            int32_t height;
            TPoint at;
            TClipRecord clip;
        };
        // A 70 x 60 mask at (30, 20) ends flush with the 100-pixel right edge but runs 8 rows past
        // the bottom of the 72-row target. The 40 x 64 mask at (-5, -7) loses columns and rows at
        // the start, so the first visible row is not the mask's first.
        const Placement placements[] = {
            {9, 49, {3, 1}, TClipRecord()},
            {40, 64, {-5, -7}, TClipRecord()},
            {120, 75, {-9, 2}, TClipRecord()},
            {70, 60, {30, 20}, TClipRecord()},
            {96, 80, {0, 0}, TClipRecord{0, 7, 5, 83, 61}},
        };
        const int32_t kWidth = 100, kHeight = 72;
        for (const Placement& place : placements)
            for (bool diagonal : {true, false})
                for (bool withTable : {false, true})
                    for (uint32_t colour : {0x00206090u, 0x80FFFFFFu})
                        for (uint32_t alpha : {255u, 128u}) {
                            BitmapPtr mask = MakeBitmap(kFormatGray8, place.width, place.height);
                            for (int32_t y = 0; y < place.height; ++y)
                                for (int32_t x = 0; x < place.width; ++x) {
                                    // As x - y stays the same along a diagonal, the band moves one
                                    // column to the right per row. While x - y + 64 is not
                                    // negative, each 23 columns hold two random edge values, three
                                    // full ones, two more random ones and 16 zeros, like the
                                    // soft-edged cross-section of a stroke.
                                    int32_t d = (x - y + 64) % 23;
                                    uint8_t v = static_cast<uint8_t>(random());
                                    if (diagonal)
                                        v = d < 2 ? v : d < 5 ? 255 : d < 7 ? v : 0;
                                    mask->pixels[y * mask->stride + x] = v;
                                }
                            BitmapPtr target = RandomPremultipliedTarget(random, kWidth, kHeight);
                            BitmapPtr expected = DrawnByThePixelRoutine(target.get(), mask.get(), place.at, place.clip,
                                                                        colour, alpha, withTable ? table : nullptr);
                            ASSERT_EQ(DrawMaskOnCanvas(&engine, target.get(), mask.get(), place.at, place.clip, colour,
                                                       alpha, withTable ? table : nullptr),
                                      0);
                            // Comparing raw memory covers any padding at the row ends as well;
                            // that matches because the expected bitmap began as a byte copy of the
                            // target. The message can name the case but not the pixel that
                            // differs.
                            ASSERT_EQ(std::memcmp(target->pixels, expected->pixels, BitmapDataBytes(target.get())), 0)
                                << "mask " << place.width << "x" << place.height << " diagonal " << diagonal
                                << " table " << withTable << " colour " << std::hex << colour << std::dec << " alpha "
                                << alpha;
                        }
    });
}

// Every row width from 1 to 70 (whole groups of eight, a last group of
// four, a last one to seven pixels) under each row kind, against
// SpanPixel5183 pixel by pixel: the row placed flush with the target's right
// edge and with pixels after it, over random destinations and over opaque
// ones (the rows' shortcut for text on an opaque background), for mask
// mixes from mostly empty to mostly full.
TEST_F(Engine, MaskRowsOfEveryWidthMatchThePixelRoutineOnPremultipliedTargets)
{
    // Destinations: any word (a quarter transparent, a quarter opaque),
    // every one opaque, opaque where the mask is not zero (anything
    // elsewhere), and that but for one pixel of any alpha per row.
    enum Destinations { kAny, kOpaque, kOpaqueUnderMask, kOpaqueUnderMaskButOne };
    struct Case {
        const char* name;
        uint32_t colour;
        uint32_t alpha;
        int32_t zeroPercent;
        int32_t fullPercent;
        bool withTable;
        Destinations destinations;
    };
    // The two percentages set the shares of zero and full mask values, and the remainder is
    // random: 30 and 30 leave 40 percent random. The destination kind says how far the opaque
    // shortcut may apply: throughout, where coverage is not zero, or spoilt by one pixel in a row.
    const Case cases[] = {
        {"opaque, mixed coverage", 0x00206090, 255, 30, 30, false, kAny},
        {"opaque, mostly full", 0x00FF00FF, 255, 5, 80, false, kAny},
        {"opaque, mostly empty", 0x00000000, 255, 80, 5, false, kAny},
        {"opaque, through a table", 0x00206090, 255, 30, 30, true, kAny},
        {"translucent colour", 0x80FFFFFF, 255, 20, 40, false, kAny},
        {"canvas alpha", 0x00123456, 128, 20, 40, false, kAny},
        {"canvas alpha, through a table", 0x00123456, 128, 20, 40, true, kAny},
        {"faint", 0x00ABCDEF, 1, 10, 45, false, kAny},
        {"invisible", 0xFF00FF00, 255, 10, 45, false, kAny},
        {"opaque over opaque", 0x00206090, 255, 30, 30, false, kOpaque},
        {"translucent over opaque", 0x80FFFFFF, 200, 20, 40, false, kOpaque},
        {"opaque over opaque under the mask", 0x00206090, 255, 30, 30, false, kOpaqueUnderMask},
        {"canvas alpha over opaque under the mask", 0x00123456, 128, 30, 30, false, kOpaqueUnderMask},
        {"through a table over opaque under the mask", 0x00206090, 255, 30, 30, true, kOpaqueUnderMask},
        {"opaque over opaque under the mask but one", 0x00206090, 255, 30, 30, false, kOpaqueUnderMaskButOne},
        {"translucent over opaque under the mask but one", 0x80FFFFFF, 255, 20, 40, false, kOpaqueUnderMaskButOne},
    };
    // Low values to zero, the rest raised (a zero value stays zero).
    uint8_t table[256];
    for (int32_t i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(i < 16 ? 0 : 255 - (255 - i) * (255 - i) / 255);
    ForEachRowKind([&] {
        std::mt19937 random(70);
        const int32_t kWidth = 80, kHeight = 3;
        for (const Case& c : cases)
            for (int32_t width = 1; width <= 70; ++width)
                for (int32_t left : {kWidth - width, (kWidth - width) / 3}) {
                    // The first position ends the row at the target's last column, where nothing
                    // may be read or written beyond it. The second leaves pixels behind the row:
                    // width 70 is tried at x = 10 and at x = 3, the latter with 7 pixels after it.
                    BitmapPtr mask = MakeBitmap(kFormatGray8, width, kHeight);
                    for (int32_t y = 0; y < kHeight; ++y)
                        for (int32_t x = 0; x < width; ++x) {
                            int32_t pick = static_cast<int32_t>(random() % 100);
                            uint8_t v = pick < c.zeroPercent                   ? 0
                                        : pick < c.zeroPercent + c.fullPercent ? 255
                                                                               : static_cast<uint8_t>(random());
                            mask->pixels[y * mask->stride + x] = v;
                        }
                    BitmapPtr target = MakeBitmap(kFormatPremultipliedArgb, kWidth, kHeight);
                    for (int32_t y = 0; y < kHeight; ++y) {
                        // One column under the mask, picked anew for each row. In the "but one"
                        // cases this pixel keeps its random alpha while the other covered ones are
                        // made opaque, so a row loop that takes the shortcut after looking at a
                        // part of a group is found out.
                        int32_t odd = left + static_cast<int32_t>(random() % static_cast<uint32_t>(width));
                        for (int32_t x = 0; x < kWidth; ++x) {
                            uint32_t d = static_cast<uint32_t>(random());
                            switch (random() % 4) {
                            case 0:
                                d &= 0x00FFFFFF;
                                break;
                            case 1:
                                d |= 0xFF000000u;
                                break;
                            default:
                                break;
                            }
                            // The coverage is looked up through the table before it decides which
                            // destinations become opaque. A faint mask value that the table drops
                            // to 0 counts as uncovered, so its pixel may stay translucent and must
                            // come through the draw unchanged.
                            bool underMask = x >= left && x < left + width;
                            uint32_t v = underMask ? mask->pixels[y * mask->stride + (x - left)] : 0;
                            if (v != 0 && c.withTable)
                                v = table[v];
                            if (c.destinations == kOpaque || (c.destinations == kOpaqueUnderMask && v != 0) ||
                                (c.destinations == kOpaqueUnderMaskButOne && v != 0 && x != odd))
                                d |= 0xFF000000u;
                            WordAt(target.get(), x, y) = d;
                        }
                    }
                    BitmapPtr expected = MakeBitmap(kFormatPremultipliedArgb, kWidth, kHeight);
                    std::memcpy(expected->pixels, target->pixels, BitmapDataBytes(target.get()));
                    // The same colour, alpha and format go to MakeSpanColour and to the canvas, so
                    // any difference found below comes from the row loop and not from the source
                    // colour.
                    TSpanColour s = MakeSpanColour(c.colour, c.alpha, kFormatPremultipliedArgb);
                    for (int32_t y = 0; y < kHeight; ++y)
                        for (int32_t x = 0; x < width; ++x) {
                            uint32_t v = mask->pixels[y * mask->stride + x];
                            if (v != 0 && c.withTable)
                                v = table[v];
                            if (v != 0)
                                WordAt(expected.get(), left + x, y) =
                                    SpanPixel5183(s, WordAt(expected.get(), left + x, y), v);
                        }
                    TRasterCanvas canvas(&engine, target.get(), c.withTable ? table : nullptr);
                    canvas.SetColour(c.colour);
                    canvas.SetAlpha(static_cast<uint8_t>(c.alpha));
                    ASSERT_EQ(canvas.DrawMask(mask.get(), TPoint{left, 0}), 0);
                    for (int32_t y = 0; y < kHeight; ++y)
                        for (int32_t x = 0; x < kWidth; ++x)
                            ASSERT_EQ(WordAt(target.get(), x, y), WordAt(expected.get(), x, y))
                                << c.name << ", width " << width << " at " << left << ", pixel " << x << "," << y;
                }
    });
}

// Format 63 and 1087 rows go four opaque pixels at a time; every pixel
// must still be the pixel routine's, on runs of opaque, fully transparent
// and translucent destinations, with and without a coverage table, at row
// ends and clips.
TEST_F(Engine, MaskRowsOnStraightAlphaTargetsMatchThePixelRoutine)
{
    ForEachRowKind([&] {
        for (int32_t format : {kFormatTtrrggbb, kFormatArgb}) {
            SCOPED_TRACE(format);
            const bool f63 = format == kFormatTtrrggbb;
            // Words as 0xTTRRGGBB for 63 and 0xAARRGGBB for 1087.
            auto read = [&](TBitmap* b, int32_t x, int32_t y) { return f63 ? Read63(b, x, y) : WordAt(b, x, y); };
            // With this pair and the pixel lambda below, the loops are written once for both
            // formats. The words stay in each format's own layout, transparency on top for 63 and
            // alpha for 1087, and that is the form in which they are passed to SpanPixel63 and
            // SpanPixel1087.
            auto write = [&](TBitmap* b, int32_t x, int32_t y, uint32_t v) {
                if (f63)
                    Write63(b, x, y, v);
                else
                    WordAt(b, x, y) = v;
            };
            auto pixel = [&](const TSpanColour& k, uint32_t d, uint32_t c) {
                return f63 ? SpanPixel63(k, d, c) : SpanPixel1087(k, d, c);
            };
            std::mt19937 random(63);
            uint8_t table[256];
            for (int32_t i = 0; i < 256; ++i)
                table[i] = static_cast<uint8_t>(i < 16 ? 0 : 255 - (255 - i) * (255 - i) / 255);
            struct Placement {
                int32_t width;
                TPoint at;
                TClipRecord clip;
            };
            const Placement placements[] = {
                {1, {3, 1}, TClipRecord()},
                {4, {5, 2}, TClipRecord()},
                {7, {1, 1}, TClipRecord()},
                {17, {-3, -1}, TClipRecord()},
                {33, {6, 2}, TClipRecord{0, 9, 0, 30, 5}},
                {90, {-5, 0}, TClipRecord{0, 0, 0, 81, 7}},
                {13, {85, 0}, TClipRecord()},
            };
            // Transparency bytes of the destination runs: opaque, transparent, and
            // a mixture within every group of four.
            enum { kOpaque, kTransparent, kMixed };
            const int32_t kWidth = 96, kHeight = 8, kMaskHeight = 6;
            for (const Placement& place : placements)
                for (int32_t kind : {kOpaque, kTransparent, kMixed})
                    for (bool withTable : {false, true})
                        for (uint32_t colour : kSweepColours)
                            for (uint32_t alpha : {255u, 128u, 1u}) {
                                BitmapPtr mask = MakeBitmap(kFormatGray8, place.width, kMaskHeight);
                                for (int32_t y = 0; y < kMaskHeight; ++y)
                                    for (int32_t x = 0; x < place.width; ++x) {
                                        int32_t run = (x / 8 + y) % 4;
                                        mask->pixels[y * mask->stride + x] = run == 0 ? 0
                                                                             : run == 1
                                                                                 ? 255
                                                                                 : static_cast<uint8_t>(random());
                                    }
                                BitmapPtr target = MakeBitmap(format, kWidth, kHeight);
                                for (int32_t y = 0; y < kHeight; ++y)
                                    for (int32_t x = 0; x < kWidth; ++x) {
                                        // The mixed kind gives every third column a random
                                        // transparency and leaves the others opaque. Any four
                                        // neighbouring pixels include at least one such column, so
                                        // the four-at-a-time opaque path keeps being interrupted.
                                        // For 1087 the byte is stored as 255 - tt, so opaque means
                                        // 255 there.
                                        uint32_t rgb = static_cast<uint32_t>(random()) & 0xFFFFFF;
                                        uint32_t tt = kind == kOpaque        ? 0
                                                      : kind == kTransparent ? 255
                                                                             : (x % 3 == 0 ? random() & 0xFF : 0);
                                        write(target.get(), x, y, (f63 ? tt : 255 - tt) << 24 | rgb);
                                    }
                                BitmapPtr expected = MakeBitmap(format, kWidth, kHeight);
                                std::memcpy(expected->pixels, target->pixels, BitmapDataBytes(target.get()));
                                TSpanColour s = MakeSpanColour(colour, alpha, format);
                                for (int32_t y = 0; y < kMaskHeight; ++y)
                                    for (int32_t x = 0; x < place.width; ++x) {
                                        int32_t tx = place.at.x + x, ty = place.at.y + y;
                                        // The same limits as in DrawnByThePixelRoutine, repeated
                                        // because that helper handles 5183 alone. The clip is cut
                                        // to the target, with its right and bottom edges
                                        // exclusive.
                                        if (tx < std::max(0, place.clip.left) || ty < std::max(0, place.clip.top) ||
                                            tx >= std::min(kWidth, place.clip.right) ||
                                            ty >= std::min(kHeight, place.clip.bottom))
                                            continue;
                                        uint32_t c = mask->pixels[y * mask->stride + x];
                                        if (c != 0 && withTable)
                                            c = table[c];
                                        if (c != 0)
                                            write(expected.get(), tx, ty, pixel(s, read(expected.get(), tx, ty), c));
                                    }
                                TRasterCanvas canvas(&engine, target.get(), withTable ? table : nullptr);
                                canvas.SetClip(place.clip);
                                canvas.SetColour(colour);
                                canvas.SetAlpha(static_cast<uint8_t>(alpha));
                                ASSERT_EQ(canvas.DrawMask(mask.get(), place.at), 0);
                                for (int32_t y = 0; y < kHeight; ++y)
                                    for (int32_t x = 0; x < kWidth; ++x)
                                        ASSERT_EQ(read(target.get(), x, y), read(expected.get(), x, y))
                                            << "width " << place.width << " kind " << kind << " table " << withTable
                                            << " colour " << std::hex << colour << std::dec << " alpha " << alpha
                                            << " at " << x << "," << y;
                            }
        }
    });
}

// Draws a 256 x 256 ramp mask (coverage x in column x) onto a format-63
// target whose row y holds transparency byte y and the colour channels
// rgbAt(x, y) gives, in row pieces of one to eleven pixels so that every
// group size and last part is taken, and expects the pixel routine's word
// everywhere.
void ExpectRampOn63MatchesThePixelRoutine(TCanvasEngine* engine, uint32_t colour, uint32_t alpha,
                                          const std::function<uint32_t(int32_t x, int32_t y)>& rgbAt)
{
    // Column and row together enumerate all 256 * 256 pairs of mask value and transparency byte.
    // rgbAt is called once per pixel in row order, which matters to callers whose function draws
    // from a random generator.
    BitmapPtr mask = MakeBitmap(kFormatGray8, 256, 256);
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x)
            mask->pixels[y * mask->stride + x] = static_cast<uint8_t>(x);
    BitmapPtr target = MakeBitmap(kFormatTtrrggbb, 256, 256);
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x)
            Write63(target.get(), x, y, static_cast<uint32_t>(y) << 24 | rgbAt(x, y));
    BitmapPtr expected = MakeBitmap(kFormatTtrrggbb, 256, 256);
    std::memcpy(expected->pixels, target->pixels, BitmapDataBytes(target.get()));
    TSpanColour s = MakeSpanColour(colour, alpha, kFormatTtrrggbb);
    // Starts at column 1 because coverage 0 leaves the pixel as copied.
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 1; x < 256; ++x)
            Write63(expected.get(), x, y, SpanPixel63(s, Read63(expected.get(), x, y), x));
    TRasterCanvas canvas(engine, target.get(), static_cast<const uint8_t*>(nullptr));
    canvas.SetColour(colour);
    canvas.SetAlpha(static_cast<uint8_t>(alpha));
    // The clip cuts the single mask into vertical strips that meet without overlapping, since a
    // column drawn twice would be blended twice. The widths run 1, 2, up to 11 and then start
    // again, 66 columns a cycle. The last strip begins at 253 with width 11, and the target's edge
    // trims it to 3 pixels.
    for (int32_t left = 0, width = 1; left < 256; left += width, width = width % 11 + 1) {
        canvas.SetClip(TClipRecord{0, left, 0, left + width, 256});
        ASSERT_EQ(canvas.DrawMask(mask.get(), TPoint{0, 0}), 0);
    }
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x)
            ASSERT_EQ(Read63(target.get(), x, y), Read63(expected.get(), x, y))
                << "coverage " << x << " transparency " << y;
}

// Every pair of effective coverage (the mask value scaled by the colour's
// alpha) and destination transparency byte on format 63, over random
// colours, against the pixel routine.
TEST_F(Engine, MaskRowsOn63MatchThePixelRoutineForEveryAlphaPair)
{
    struct Case {
        uint32_t colour;
        uint32_t alpha;
    };
    const Case cases[] = {{0x00000000, 255}, {0x00FFFFFF, 255}, {0x00123456, 255}, {0x00FF00FF, 255},
                          {0x80ABCDEF, 255}, {0x00F0E0D0, 254}, {0x00102030, 77},  {0x40FFFFFF, 1}};
    ForEachRowKind([&] {
        std::mt19937 random(6363);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "colour " << std::hex << c.colour << std::dec << " alpha " << c.alpha);
            ExpectRampOn63MatchesThePixelRoutine(&engine, c.colour, c.alpha,
                                                 [&](int32_t, int32_t) { return random() & 0xFFFFFF; });
        }
    });
}

// Text redrawn in one colour meets pixels that already hold that colour at
// every transparency: every pair of effective coverage and transparency
// byte over such pixels, alone and in groups with pixels of other colours
// (some a single step away in one channel), against the pixel routine.
TEST_F(Engine, MaskRowsOn63OverTheirOwnColourMatchThePixelRoutine)
{
    struct Case {
        uint32_t colour;
        uint32_t alpha;
        int32_t otherEvery; // every n-th pixel of a row another colour; 0 none
    };
    const Case cases[] = {{0x00000000, 255, 0}, {0x00000000, 255, 7}, {0x00123456, 255, 0}, {0x00123456, 255, 13},
                          {0x80ABCDEF, 255, 0}, {0x00F0E0D0, 254, 5}, {0x00102030, 77, 0},  {0x00102030, 77, 9},
                          {0x40FFFFFF, 1, 0},   {0x00FFFFFF, 255, 3}};
    ForEachRowKind([&] {
        std::mt19937 random(6364);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "colour " << std::hex << c.colour << std::dec << " alpha " << c.alpha
                                            << " other every " << c.otherEvery);
            // Other colours differ in one channel by one step, or in any way.
            ExpectRampOn63MatchesThePixelRoutine(&engine, c.colour, c.alpha, [&](int32_t x, int32_t y) {
                // The test for 0 comes first and so guards the remainder, and std::max guards the
                // division in the next line. A case with 0 gets the drawing colour in every pixel.
                const bool other = c.otherEvery != 0 && (x + y) % c.otherEvery == 0;
                const int32_t channel = (x / std::max(c.otherEvery, 1) + y) % 4;
                // Channels 0 to 2 flip the lowest bit of blue, green or red, so 0x123456 with
                // channel 1 becomes 0x123556. Channel 3 takes a wholly random colour. A comparison
                // that overlooks a one-step difference would treat such a pixel as already holding
                // the drawing colour.
                uint32_t rgb = c.colour & 0xFFFFFF;
                if (other)
                    rgb = channel < 3 ? rgb ^ 1u << (8 * channel) : random() & 0xFFFFFF;
                return rgb;
            });
        }
    });
}

// The row form of the straight-alpha OVER divides x = 255 a S + w D + den / 2
// by den = 255 a + w (w = (255 - TT)(255 - a)) as floats truncated, which is
// x / den when every such x and den are exact in a float and the rounded
// quotient never reaches the next integer. The rounded quotient is monotone
// in x, so checking both sides of every step k den, for every den up to
// 255 * 255 and every k to 255, checks every x from 0 to 255 den + den / 2.
TEST(StraightAlphaDivision, TruncatedFloatQuotientIsTheIntegerOneForEveryDenominator)
{
    // Mismatches are counted and checked once at the end, which turns 65025 * 256 * 2 = 33,292,800
    // comparisons into a single assertion.
    int64_t wrong = 0;
    for (uint32_t den = 1; den <= 255 * 255; ++den) {
        const float divisor = static_cast<float>(den);
        // The largest numerator is 255 * 65025 + 32512 = 16,613,887, below 2^24 = 16,777,216, so
        // each x and den converts to a float exactly. The quotient is then the one rounded step
        // that could reach the next integer.
        const uint32_t last = 255 * den + den / 2;
        for (uint32_t k = 1; k <= 256; ++k) {
            // For each step this tries the last x before it, where the quotient must still
            // truncate to k - 1, and the step itself, where it must be k. At k = 256 both are cut
            // to the largest x that the row form can produce.
            for (uint32_t x : {std::min(k * den - 1, last), std::min(k * den, last)}) {
                // volatile makes the compiler store and reload the numerator as a real float, so
                // it cannot fold the loop or carry the value in a wider form and thereby test
                // something other than single precision.
                const volatile float numerator = static_cast<float>(x);
                if (static_cast<uint32_t>(numerator / divisor) != x / den)
                    ++wrong;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Engine, FourBitMasksGiveSeventeenfoldCoverage)
{
    // 0x8F: coverage 136 and 255; compared with the 8-bit mask of the same.
    BitmapPtr four = MakeBitmap(kFormatFourBit, 2, 1);
    // The high half of the byte is the left pixel, so 8 * 17 = 136 comes first and 15 * 17 = 255
    // second, the same order as in the 8-bit mask below.
    four->pixels[0] = 0x8F;
    BitmapPtr eight = MakeBitmap(kFormatGray8, 2, 1);
    eight->pixels[0] = 136;
    eight->pixels[1] = 255;
    for (int32_t format : {kFormatArgb, kFormatXrgb, kFormatPremultipliedArgb, kFormatTtrrggbb}) {
        BitmapPtr a = MakeBitmap(format, 2, 1);
        BitmapPtr b = MakeBitmap(format, 2, 1);
        TRasterCanvas ca(&engine, a.get(), static_cast<TCanvas*>(nullptr));
        TRasterCanvas cb(&engine, b.get(), static_cast<TCanvas*>(nullptr));
        ca.SetColour(0x00336699);
        cb.SetColour(0x00336699);
        ca.DrawMask(four.get(), TPoint{0, 0});
        cb.DrawMask(eight.get(), TPoint{0, 0});
        // Eight bytes are the two 32-bit pixels of the single row, which works for each of the
        // four formats.
        EXPECT_EQ(std::memcmp(a->pixels, b->pixels, 8), 0) << format;
    }
}

TEST_F(Engine, ConstructionAndSettersMarkDirtyBits)
{
    BitmapPtr target = MakeBitmap(kFormatArgb, 4, 4);
    TRasterCanvas canvas(&engine, target.get(), static_cast<TCanvas*>(nullptr));
    EXPECT_EQ(canvas.Dirty(), kDirtyAll);
    // Prepare is what clears the bits. The loop below calls it before each setter, so the bits
    // read afterwards come from that one call.
    canvas.Prepare();
    EXPECT_EQ(canvas.Dirty(), 0);
    struct Case {
        const char* what;
        void (*set)(TCanvas*);
        uint16_t bit;
    };
    // One canvas runs through the table in order, so the rows depend on each other. The "same"
    // rows need the defaults (colour 0, alpha 255, outline side 0, rendering mode 2) still in
    // place and come before the row that changes the value, while "same pen again" needs the pen
    // set just above it. Setting the target marks its bit even for the same bitmap.
    const Case cases[] = {
        {"same colour", [](TCanvas* c) { c->SetColour(0); }, 0},
        {"new colour", [](TCanvas* c) { c->SetColour(1); }, kDirtyColour},
        {"same stroke colour", [](TCanvas* c) { c->SetStrokeColour(0); }, 0},
        {"new stroke colour", [](TCanvas* c) { c->SetStrokeColour(5); }, kDirtyStrokeColour},
        {"same alpha", [](TCanvas* c) { c->SetAlpha(255); }, 0},
        {"new alpha", [](TCanvas* c) { c->SetAlpha(3); }, kDirtyAlpha},
        {"same outline side", [](TCanvas* c) { c->SetOutlineSide(0); }, 0},
        {"new outline side", [](TCanvas* c) { c->SetOutlineSide(1); }, kDirtyPen},
        {"same rendering mode", [](TCanvas* c) { c->SetRenderingMode(2); }, 0},
        {"new rendering mode", [](TCanvas* c) { c->SetRenderingMode(1); }, kDirtyRenderingMode},
        {"new composite mode", [](TCanvas* c) { c->SetCompositeMode(1); }, kDirtyCompositeMode},
        {"same clip", [](TCanvas* c) { c->SetClip(TClipRecord()); }, 0},
        {"new clip",
         [](TCanvas* c) {
             c->SetClip(TClipRecord{0, 1, 1, 3, 3});
         },
         kDirtyClip},
        {"identity pen again", [](TCanvas* c) { c->SetPenTransform(TFixedTransform()); }, 0},
        {"new pen", [](TCanvas* c) { c->SetPenSize(3 << 16, 3 << 16); }, kDirtyPen},
        {"same pen again", [](TCanvas* c) { c->SetPenSize(3 << 16, 3 << 16); }, 0},
        {"target always", [](TCanvas* c) { c->SetTarget(c->Target()); }, kDirtyTarget},
    };
    for (const Case& c : cases) {
        canvas.Prepare();
        c.set(&canvas);
        EXPECT_EQ(canvas.Dirty(), c.bit) << c.what;
    }
}

TEST_F(Engine, TemplateCanvasTakesTheStateButNotTheTarget)
{
    BitmapPtr first = MakeBitmap(kFormatArgb, 4, 4);
    BitmapPtr second = MakeBitmap(kFormatArgb, 4, 4);
    static const uint8_t table[256] = {};
    // The array argument selects the constructor that takes a coverage table. The copy is then
    // made through the overload that takes a canvas, so the table can reach it just by way of the
    // template.
    TRasterCanvas model(&engine, first.get(), table);
    model.SetColour(0x00112233);
    model.SetStrokeColour(0x00445566);
    model.SetAlpha(200);
    model.SetOutlineSide(1);
    model.SetPenSize(5 << 16, 2 << 16);
    TRasterCanvas copy(&engine, second.get(), &model);
    // 0xFEFE from the template, then the target's own bit.
    EXPECT_EQ(copy.Dirty(), 0xFEFF);
    EXPECT_EQ(copy.Colour(), 0x00112233u);
    EXPECT_EQ(copy.StrokeColour(), 0x00445566u);
    EXPECT_EQ(copy.Alpha(), 200);
    EXPECT_EQ(copy.OutlineSide(), 1);
    // Pen sizes are 16.16 fixed point, so 5 << 16 is a pen 5 pixels wide and its box measures 5
    // across.
    EXPECT_EQ(copy.PenBox().right - copy.PenBox().left, 5);
    // The pointers are compared, so the two canvases share one table and it has to outlive both of
    // them. It is static here for the length of the program.
    EXPECT_EQ(copy.GetCoverageTable(), table);
    EXPECT_EQ(copy.GetTargetBitmap(), second.get());
    // Both of these curve requests are answered with status 4 on a raster canvas, the same status
    // that DrawBitmap gives for a scaling transform in ObjectsAndBitmaps.
    EXPECT_EQ(SetCoverageCurve(&copy, 1, 2 << 16, 0, 0), 4);
    EXPECT_EQ(SetCoverageCurve(&copy, 3, 2 << 16, 0, 0), 4);
}

TEST_F(Engine, FillRectPerFormat)
{
    struct Case {
        const char* what;
        int32_t format;
        uint32_t colour;
        uint8_t alpha;
        uint32_t before; // word of the target (0xTTRRGGBB for 63)
        uint32_t expected;
    };
    // Translucent results are computed with the Blend.h helpers, so these rows check that the fill
    // picks the right formula for its format and not the arithmetic itself. Premultiply takes
    // transparency on top: alpha 128 becomes 255 - 128 = 0x7F, hence 0x7FFF0000. An opaque fill on
    // 63 also clears a fully transparent top byte.
    const Case cases[] = {
        {"opaque 1087", kFormatArgb, 0x00102030, 255, 0x00000000, 0xFF102030},
        {"translucent 1087", kFormatArgb, 0x00FF0000, 128, 0xFF0000FF,
         0xFF000000u | (BlendColour(0x00FF0000, 0x000000FF, 128, 255) & 0xFFFFFF)},
        {"opaque 3135", kFormatXrgb, 0x00102030, 255, 0xFF000000, 0xFF102030},
        {"translucent 3135", kFormatXrgb, 0x80FF0000, 255, 0xFF00FF00,
         0xFF000000u | BlendColour(0x80FF0000, 0x0000FF00, 255, 255)},
        {"opaque 5183", kFormatPremultipliedArgb, 0x00102030, 255, 0x00000000, 0xFF102030},
        {"translucent 5183", kFormatPremultipliedArgb, 0x00FF0000, 128, 0xFF0000FF,
         StorePremultipliedOver(0xFF0000FF, Premultiply(0x7FFF0000))},
        {"63 opaque", kFormatTtrrggbb, 0x00102030, 255, 0xFF000000, 0x00102030},
        {"63 translucent", kFormatTtrrggbb, 0x00102030, 100, 0x00FFFFFF, BlendColour(0x00102030, 0x00FFFFFF, 100, 255)},
    };
    for (const Case& c : cases) {
        BitmapPtr target = MakeBitmap(c.format, 3, 3);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                if (c.format == kFormatTtrrggbb)
                    Write63(target.get(), x, y, c.before);
                else
                    WordAt(target.get(), x, y) = c.before;
            }
        TRasterCanvas canvas(&engine, target.get(), static_cast<TCanvas*>(nullptr));
        canvas.SetColour(c.colour);
        canvas.SetAlpha(c.alpha);
        // Right and bottom are exclusive, so this fills the centre pixel of the 3 x 3 target
        // alone, and the corner checked below must keep its old word.
        ASSERT_EQ(canvas.FillRect(TRect{1, 1, 2, 2}, true), 0);
        uint32_t got = c.format == kFormatTtrrggbb ? Read63(target.get(), 1, 1) : WordAt(target.get(), 1, 1);
        uint32_t untouched = c.format == kFormatTtrrggbb ? Read63(target.get(), 0, 0) : WordAt(target.get(), 0, 0);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(untouched, c.before) << c.what;
    }
}

// Translucent rectangles of every width class (under four, odd tails,
// unaligned starts, clipped sides) over random premultiplied words, some of
// them transparent, and over plain rows (transparent, white, any word),
// against StorePremultipliedOver pixel by pixel.
TEST_F(Engine, TranslucentPremultipliedFillsMatchTheStoreOver)
{
    ForEachRowKind([&] {
        std::mt19937 random(5184);
        // Several rectangles reach beyond the 37 x 8 target: {-4, -2, 9, 3} is cut to columns 0 to
        // 8 and rows 0 to 2, {20, 1, 60, 9} to 17 columns, and {0, 0, 40, 8} to the full width.
        const TRect rects[] = {{3, 1, 4, 2},  {0, 0, 3, 5},   {1, 2, 6, 3},   {5, 0, 13, 7},
                               {2, 3, 19, 4}, {-4, -2, 9, 3}, {20, 1, 60, 9}, {0, 0, 40, 8}};
        const int32_t kWidth = 37, kHeight = 8;
        for (const TRect& r : rects)
            for (uint32_t colour : kSweepColours)
                for (uint32_t alpha : {255u, 254u, 128u, 1u}) {
                    BitmapPtr target = MakeBitmap(kFormatPremultipliedArgb, kWidth, kHeight);
                    const uint32_t plain[] = {0, 0xFFFFFFFFu, static_cast<uint32_t>(random())};
                    for (int32_t y = 0; y < kHeight; ++y)
                        for (int32_t x = 0; x < kWidth; ++x) {
                            uint32_t d = static_cast<uint32_t>(random());
                            if (random() % 4 == 0)
                                d &= 0x00FFFFFF;
                            // Even rows are filled with one repeated word, in turn transparent,
                            // white, random and transparent again, while odd rows keep their mixed
                            // pixels. A row loop may handle a run of equal pixels differently, and
                            // both kinds must agree with the per-pixel formula.
                            if (y % 2 == 0)
                                d = plain[(y / 2) % 3];
                            WordAt(target.get(), x, y) = d;
                        }
                    BitmapPtr expected = MakeBitmap(kFormatPremultipliedArgb, kWidth, kHeight);
                    std::memcpy(expected->pixels, target->pixels, BitmapDataBytes(target.get()));
                    // The opaque case is expected as a plain store of the colour with alpha 255,
                    // in place of whatever the blend formula would round to. For the rest,
                    // Premultiply wants transparency in the top byte, so the effective alpha a
                    // goes in as 255 - a.
                    bool opaque = alpha == 255 && (colour >> 24) == 0;
                    uint32_t a = Mul255(255 - (colour >> 24), alpha);
                    uint32_t source = Premultiply((colour & 0xFFFFFF) | (255 - a) << 24);
                    for (int32_t y = std::max(0, r.top); y < std::min(kHeight, r.bottom); ++y)
                        for (int32_t x = std::max(0, r.left); x < std::min(kWidth, r.right); ++x) {
                            uint32_t& d = WordAt(expected.get(), x, y);
                            d = opaque ? 0xFF000000u | colour : StorePremultipliedOver(d, source);
                        }
                    TRasterCanvas canvas(&engine, target.get(), static_cast<TCanvas*>(nullptr));
                    canvas.SetColour(colour);
                    canvas.SetAlpha(static_cast<uint8_t>(alpha));
                    ASSERT_EQ(canvas.FillRect(r, true), 0);
                    for (int32_t y = 0; y < kHeight; ++y)
                        for (int32_t x = 0; x < kWidth; ++x)
                            ASSERT_EQ(WordAt(target.get(), x, y), WordAt(expected.get(), x, y))
                                << "rect " << r.left << "," << r.top << " colour " << std::hex << colour << std::dec
                                << " alpha " << alpha << " at " << x << "," << y;
                }
    });
}

// Opaque rectangles of every width up to three groups of eight and every
// start within a group, on each 32-bit word format: the store word inside,
// the pixels around left as they were.
TEST_F(Engine, OpaqueFillsOfEveryWidthStoreTheColourWord)
{
    struct Case {
        const char* what;
        int32_t format;
        uint32_t colour;
        uint32_t before;
        uint32_t expected;
    };
    const Case cases[] = {
        {"1087", kFormatArgb, 0x00102030, 0x12345678, 0xFF102030},
        {"3135", kFormatXrgb, 0x00A0B0C0, 0xFF000000, 0xFFA0B0C0},
        {"5183", kFormatPremultipliedArgb, 0x00FEDCBA, 0x80402010, 0xFFFEDCBA},
    };
    const int32_t kWidth = 32, kHeight = 3;
    ForEachRowKind([&] {
        for (const Case& c : cases)
            for (int32_t left = 0; left < 8; ++left)
                for (int32_t width = 1; left + width <= kWidth && width <= 24; ++width) {
                    BitmapPtr target = MakeBitmap(c.format, kWidth, kHeight);
                    for (int32_t y = 0; y < kHeight; ++y)
                        for (int32_t x = 0; x < kWidth; ++x)
                            WordAt(target.get(), x, y) = c.before;
                    TRasterCanvas canvas(&engine, target.get(), static_cast<TCanvas*>(nullptr));
                    canvas.SetColour(c.colour);
                    // Rows 0 and 2 and the columns on either side act as guards. With 8 starts and
                    // 24 widths, the longest rectangle ends at column 31 of 32, so there is a
                    // pixel to its right in every case.
                    ASSERT_EQ(canvas.FillRect(TRect{left, 1, left + width, 2}, true), 0);
                    for (int32_t y = 0; y < kHeight; ++y)
                        for (int32_t x = 0; x < kWidth; ++x) {
                            bool inside = y == 1 && x >= left && x < left + width;
                            ASSERT_EQ(WordAt(target.get(), x, y), inside ? c.expected : c.before)
                                << c.what << " left " << left << " width " << width << " at " << x << "," << y;
                        }
                }
    });
}

// Translucent fills on 5183 blend every pixel as a one-pixel fill does,
// whatever the row's width and start, over plain runs and mixed pixels
// (transparent ones among them) alike.
TEST_F(Engine, TranslucentPremultipliedFillsOfEveryWidthBlendAsSinglePixels)
{
    const int32_t kWidth = 48;
    std::vector<uint32_t> row(kWidth);
    uint32_t x = 2463534242u;
    for (int32_t i = 0; i < kWidth; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Runs of one value between mixed pixels, some of them transparent.
        uint32_t a = (i / 12) % 2 == 0 ? 0x80 : x >> 24;
        // Pixels 0 to 11 and 24 to 35 are runs of one word, the others are mixed. A mixed pixel is
        // 0 where i is a multiple of 5, otherwise a grey. The remainder by a + 1 keeps the grey
        // value at or below its alpha, so the word is valid premultiplied, and it also avoids a
        // division by zero when a is 0.
        row[i] = (i / 12) % 2 == 0 ? 0x80402010u : (i % 5 == 0 ? 0u : a << 24 | ((x & 0xFFFFFF) % (a + 1)) * 0x010101);
    }
    // Each fill needs a new target, since a translucent fill blends into what is there and a
    // second one over the same pixels would start from the first one's result.
    auto fresh = [&] {
        BitmapPtr target = MakeBitmap(kFormatPremultipliedArgb, kWidth, 1);
        for (int32_t i = 0; i < kWidth; ++i)
            WordAt(target.get(), i, 0) = row[i];
        return target;
    };
    for (uint8_t alpha : {uint8_t{1}, uint8_t{128}, uint8_t{254}}) {
        BitmapPtr expected = fresh();
        TRasterCanvas single(&engine, expected.get(), static_cast<TCanvas*>(nullptr));
        single.SetColour(0x00C08040);
        single.SetAlpha(alpha);
        // The reference is made by 48 one-pixel fills, each column touched once. It is drawn
        // outside ForEachRowKind under the machine's own choice, so every row kind is then held to
        // the same reference.
        for (int32_t i = 0; i < kWidth; ++i)
            ASSERT_EQ(single.FillRect(TRect{i, 0, i + 1, 1}, true), 0);
        ForEachRowKind([&] {
            for (int32_t left = 0; left < 9; ++left)
                for (int32_t width = 1; left + width <= kWidth; ++width) {
                    BitmapPtr target = fresh();
                    TRasterCanvas canvas(&engine, target.get(), static_cast<TCanvas*>(nullptr));
                    canvas.SetColour(0x00C08040);
                    canvas.SetAlpha(alpha);
                    ASSERT_EQ(canvas.FillRect(TRect{left, 0, left + width, 1}, true), 0);
                    for (int32_t i = 0; i < kWidth; ++i) {
                        bool inside = i >= left && i < left + width;
                        ASSERT_EQ(WordAt(target.get(), i, 0), inside ? WordAt(expected.get(), i, 0) : row[i])
                            << "alpha " << int{alpha} << " left " << left << " width " << width << " at " << i;
                    }
                }
        });
    }
}

TEST_F(Engine, FillRectWithTheFlagClearUsesTheStrokeColour)
{
    BitmapPtr target = MakeBitmap(kFormatArgb, 2, 1);
    TRasterCanvas canvas(&engine, target.get(), static_cast<TCanvas*>(nullptr));
    canvas.SetColour(0x00FF0000);
    canvas.SetStrokeColour(0x000000FF);
    canvas.FillRect(TRect{0, 0, 1, 1}, false);
    // The qualified name bypasses virtual dispatch and runs the base class version, so both
    // implementations are checked for the stroke colour. The last expectation requires the fill
    // colour to be unchanged after both calls.
    canvas.TCanvas::FillRect(TRect{1, 0, 2, 1}, false);
    EXPECT_EQ(WordAt(target.get(), 0, 0), 0xFF0000FFu);
    EXPECT_EQ(WordAt(target.get(), 1, 0), 0xFF0000FFu);
    EXPECT_EQ(canvas.Colour(), 0x00FF0000u);
}

TEST_F(Engine, MonoFillSetsBitsDirectlyOnlyForOpaqueBlack)
{
    BitmapPtr target = MakeBitmap(kFormatMono, 24, 2);
    TRasterCanvas canvas(&engine, target.get(), static_cast<TCanvas*>(nullptr));
    // MonoFast is asked after Prepare here and after each change below, since Prepare is what
    // brings the state derived from the setters up to date.
    canvas.Prepare();
    EXPECT_TRUE(canvas.MonoFast());
    canvas.FillRect(TRect{3, 0, 21, 1}, true);
    // The leftmost pixel is the byte's highest bit. Columns 3 to 20 therefore set the low five
    // bits of the first byte (0x1F), the whole second byte, and the high five bits of the third
    // (0xF8).
    EXPECT_EQ(target->pixels[0], 0x1F);
    EXPECT_EQ(target->pixels[1], 0xFF);
    EXPECT_EQ(target->pixels[2], 0xF8);
    canvas.SetColour(0x00FFFFFF);
    canvas.Prepare();
    EXPECT_FALSE(canvas.MonoFast());
    // The colour goes back to black so that the clip, which ends at column 10 of 24, is the one
    // thing left that can rule the direct path out.
    canvas.SetClip(TClipRecord{0, 0, 0, 10, 10});
    canvas.SetColour(0);
    canvas.Prepare();
    EXPECT_FALSE(canvas.MonoFast()) << "a clip inside the target";
}

// Paths: scaled by the fractional bits, drawn over the visible part only.
TEST_F(Engine, DrawPathScalesAndClips)
{
    // Builds a square from (v0, v0) to (v1, v1) out of four on-curve points without repeating the
    // first one, so filling it relies on the outline being closed implicitly.
    auto square = [](int32_t v0, int32_t v1) {
        auto path = std::make_unique<TOutline>();
        path->AddPoint(v0, v0, kOutlineOnCurve);
        path->AddPoint(v1, v0, kOutlineOnCurve);
        path->AddPoint(v1, v1, kOutlineOnCurve);
        path->AddPoint(v0, v1, kOutlineOnCurve);
        return path;
    };
    struct Case {
        const char* what;
        int32_t bits;
        int32_t v0, v1;
        int32_t status;
        int32_t setPixels;
    };
    // The first three rows describe the same square from pixel 2 to 6 at different scales, 4 * 4 =
    // 16 pixels. The fourth covers the whole 8 x 8 target. Scaled to 26.6, 100,000 gives 6,400,000
    // and fits in 32 bits, but 100,000,000 gives 6.4 billion and does not, so that path is refused
    // with status 2 and draws nothing.
    const Case cases[] = {
        {"26.6", 6, 2 * 64, 6 * 64, 0, 16},
        {"8 fractional bits", 8, 2 * 256, 6 * 256, 0, 16},
        {"whole pixels", 0, 2, 6, 0, 16},
        {"far larger than the target", 0, -100000, 100000, 0, 64},
        {"past the 26.6 range", 0, -100000000, 100000000, 2, 0},
        {"negative fractional bits", -1, 2, 6, 2, 0},
    };
    for (const Case& c : cases) {
        BitmapPtr target = MakeBitmap(kFormatArgb, 8, 8);
        std::memset(target->pixels, 0, BitmapDataBytes(target.get()));
        TRasterCanvas canvas(&engine, target.get(), static_cast<TCanvas*>(nullptr));
        auto path = square(c.v0, c.v1);
        EXPECT_EQ(canvas.DrawPath(*path, c.bits, 1, false, nullptr), c.status) << c.what;
        int32_t set = 0;
        // Counts just the pixels that are exactly opaque black. A partly covered edge pixel would
        // not count, so the corners have to lie on whole pixels for the totals to come out as 16.
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                set += WordAt(target.get(), x, y) == 0xFF000000u;
        EXPECT_EQ(set, c.setPixels) << c.what;
    }
}

TEST_F(Engine, CompositeModeOneRaisesAlphaTargetsThroughSpans)
{
    BitmapPtr target = MakeBitmap(kFormatGray8, 8, 8);
    std::memset(target->pixels, 100, BitmapDataBytes(target.get()));
    TRasterCanvas canvas(&engine, target.get(), static_cast<TCanvas*>(nullptr));
    canvas.SetCompositeMode(1);
    // The square spans 4 x 8 pixels in 26.6 units, so column 0 lies inside and must rise from 100
    // to 255, while column 5 lies outside and keeps its 100.
    TOutline path;
    path.AddPoint(0, 0, kOutlineOnCurve);
    path.AddPoint(4 * 64, 0, kOutlineOnCurve);
    path.AddPoint(4 * 64, 8 * 64, kOutlineOnCurve);
    path.AddPoint(0, 8 * 64, kOutlineOnCurve);
    ASSERT_EQ(canvas.DrawPath(path, 6, 1, false, nullptr), 0);
    EXPECT_EQ(target->pixels[0], 255);
    EXPECT_EQ(target->pixels[5], 100);
}

// Stands in for a real drawable and records the point it was given, which makes the canvas's
// conversion from fractional to whole coordinates visible. Returning 0 lets DrawObject report
// success.
class TRecordingDrawable : public TDrawable {
public:
    int32_t Draw(TCanvas*, TPoint point) override
    {
        at = point;
        return 0;
    }
    TPoint at;
};

TEST_F(Engine, ObjectsAndBitmaps)
{
    BitmapPtr target = MakeBitmap(kFormatArgb, 4, 4);
    TRasterCanvas canvas(&engine, target.get(), static_cast<TCanvas*>(nullptr));
    TRecordingDrawable drawable;
    struct Case {
        double x, y;
        int32_t wantX, wantY;
    };
    // Halves round away from zero: 2.5 gives 3, -2.5 gives -3 and -0.5 gives -1. Adding a half and
    // rounding down would give -2 and 0 for the negative ones.
    const Case cases[] = {{2.5, -2.5, 3, -3}, {0.49, 1.5, 0, 2}, {-0.5, 7.2, -1, 7}};
    for (const Case& c : cases) {
        ASSERT_EQ(canvas.DrawObject(&drawable, c.x, c.y), 0);
        EXPECT_EQ(drawable.at.x, c.wantX);
        EXPECT_EQ(drawable.at.y, c.wantY);
    }
    BitmapPtr mask = MakeBitmap(kFormatGray8, 1, 1);
    mask->pixels[0] = 255;
    TAffineTransform identity;
    TAffineTransform scale;
    scale.Set(2, 0, 0, 2, 0, 0);
    EXPECT_EQ(canvas.DrawBitmap(mask.get(), TPoint{1, 1}, &identity), 0);
    EXPECT_EQ(WordAt(target.get(), 1, 1), 0xFF000000u);
    // A transform that is not the identity is refused with status 4 instead of being drawn
    // unscaled; the same mask went through with the identity just before.
    EXPECT_EQ(canvas.DrawBitmap(mask.get(), TPoint{2, 2}, &scale), 4);
    EXPECT_EQ(canvas.GetKind(), kCanvasKindRaster);
    EXPECT_EQ(canvas.Reserved16(), 0);
    EXPECT_EQ(canvas.Reserved17(), 0);
}

TEST_F(Engine, DispatchEdgeCases)
{
    // The column layout takes 1-bit row masks only.
    BitmapPtr columns = MakeBitmap(kFormatMonoColumns, 8, 8);
    TRasterCanvas c512(&engine, columns.get(), static_cast<TCanvas*>(nullptr));
    BitmapPtr mono = MakeBitmap(kFormatMono, 8, 1);
    mono->pixels[0] = 0x81;
    BitmapPtr gray = MakeBitmap(kFormatGray8, 2, 2);
    std::memset(gray->pixels, 255, BitmapDataBytes(gray.get()));
    // The return value is not looked at; what counts is that the pixel stays 0 although each mask
    // value is full.
    c512.DrawMask(gray.get(), TPoint{4, 4});
    EXPECT_EQ(GetPixel(columns.get(), 4, 4), 0u) << "an 8-bit mask draws nothing on 512";
    c512.DrawMask(mono.get(), TPoint{0, 3});
    EXPECT_EQ(GetPixel(columns.get(), 0, 3), 1u);
    EXPECT_EQ(GetPixel(columns.get(), 7, 3), 1u);
    EXPECT_EQ(GetPixel(columns.get(), 3, 3), 0u);
    // The mono mask is drawn again at the same place, so the bit checked next was set a moment ago
    // and can be 0 only if white clears it.
    c512.SetColour(0xFFFFFF);
    c512.DrawMask(mono.get(), TPoint{0, 3});
    EXPECT_EQ(GetPixel(columns.get(), 0, 3), 0u) << "white clears";

    // A colour mask onto a 16-bit coverage target scales up, and a
    // transparent pixel covers nothing.
    BitmapPtr deep = MakeBitmap(kFormatSixteenBit, 2, 1);
    BitmapPtr colourMask = MakeBitmap(kFormatTtrrggbb, 2, 1);
    Write63(colourMask.get(), 0, 0, 0x00000000); // opaque black: full coverage
    Write63(colourMask.get(), 1, 0, 0xFE000000); // nearly transparent black
    TRasterCanvas c15(&engine, deep.get(), static_cast<TCanvas*>(nullptr));
    c15.DrawMask(colourMask.get(), TPoint{0, 0});
    // An 8-bit value scales to 16 bits by 257, so 255 becomes 0xFFFF. The second pixel has a
    // transparency of 0xFE, which leaves an alpha of 1 or 0x0101, and the bound allows twice that
    // for rounding.
    EXPECT_EQ(GetPixel(deep.get(), 0, 0), 0xFFFFu);
    EXPECT_LE(GetPixel(deep.get(), 1, 0), 0x0101u * 2);

    // Mono-fast plotting sets the bit directly.
    BitmapPtr bits = MakeBitmap(kFormatMono, 8, 2);
    TRasterCanvas c0(&engine, bits.get(), static_cast<TCanvas*>(nullptr));
    EXPECT_EQ(c0.PlotPixel(TPoint{3, 1}, true), 0);
    // Column 30 lies outside the 8-pixel bitmap. Plotting there must still report success, as a
    // point cut off by the target is no error.
    EXPECT_EQ(c0.PlotPixel(TPoint{30, 1}, true), 0);
    EXPECT_EQ(GetPixel(bits.get(), 3, 1), 1u);
}

} // namespace
