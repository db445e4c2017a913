// Validation lines, transformations, orientations, the RGB565 widenings
// and narrowings over every value, the stretch and the edge cases of the
// generic routines.
#include "rasterfw/Raster.h"
#include "rasterfw/RasterNeon.h"

#include "RasterTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace rastertest;

namespace {

// The call is stored and not made at once, so that it can run under its own log capture. The lines
// are the full expected list, in order.
struct Refusal {
    const char* what;
    std::function<void()> call;
    std::vector<std::string> lines;
};

// At namespace scope so that the lambdas below, which capture nothing, can still reach them.
uint16_t g_src16[64];
uint16_t g_dst16[64];
uint32_t g_src32[64];
uint32_t g_dst32[64];

TEST(RasterValidation, RefusalsLogTheirLinesInOrder)
{
    // Two refusals are told apart: a null pointer or a stride below x is "Invalid parameters",
    // while x plus width beyond the stride is "Invalid width", as in 5 + 4 = 9 over a stride of 8.
    // The _neon routines log under the scalar names. Copies and fills log their arguments before
    // the complaint, the two stretch limits after it. The quarter turn of 4 x 3 writes rows 3
    // pixels long, so a destination stride of 2 is too short.
    const std::vector<Refusal> refusals = {
        {"copy16 null destination",
         [] { RasterCopyC16(g_src16, 8, 0, nullptr, 8, 0, 4, 2); },
         {"RasterCopyC16: srcStride=8 srcx=0 dstStride=8 dstx=0", "RasterCopyC16: width=4 height=2",
          "Invalid parameters for RasterCopyC16 API"}},
        {"copy16 stride below x",
         [] { RasterCopyC16(g_src16, 3, 4, g_dst16, 8, 0, 1, 1); },
         {"RasterCopyC16: srcStride=3 srcx=4 dstStride=8 dstx=0", "RasterCopyC16: width=1 height=1",
          "Invalid parameters for RasterCopyC16 API"}},
        {"copy32 too wide",
         [] { RasterCopyC32(g_src32, 8, 0, g_dst32, 8, 5, 4, 2); },
         {"RasterCopyC32: srcStride=8 srcx=0 dstStride=8 dstx=5", "RasterCopyC32: width=4 height=2",
          "Invalid width RasterCopyC32 API!"}},
        {"neon copy32 too wide",
         [] { RasterCopyC32_neon(g_src32, 4, 1, 0, g_dst32, 8, 0, 0, 4, 2, 1); },
         {"RasterCopyC32: srcStride=4 srcx=1 dstStride=8 dstx=0", "RasterCopyC32: width=4 height=2",
          "Invalid width RasterCopyC32 API!"}},
        {"neon copy16 null source",
         [] { RasterCopyC16_neon(nullptr, 4, 0, 0, g_dst16, 4, 0, 0, 4, 2, 0); },
         {"RasterCopyC16: srcStride=4 srcx=0 dstStride=4 dstx=0", "RasterCopyC16: width=4 height=2",
          "Invalid parameters for RasterCopyC16 API"}},
        {"fill16 null",
         [] { RasterFillC16(nullptr, 8, 0, 4, 2, 7); },
         {"RasterFillC16: dstStride=8 dstx=0 width=4 height=2 colour=7", "Invalid parameters for RasterFillC16 API"}},
        {"neon fill32 too wide",
         [] { RasterFillC32_neon(g_dst32, 8, 2, 7, 1, 9); },
         {"RasterFillC32: dstStride=8 dstx=2 width=7 height=1 colour=9", "Invalid width for RasterFillC32 API"}},
        {"neon fill16 too wide",
         [] { RasterFillC16_neon(g_dst16, 8, 0, 9, 1, 9); },
         {"RasterFillC16: dstStride=8 dstx=0 width=9 height=1 colour=9", "Invalid width for RasterFillC16 API"}},
        {"invert16 too wide",
         [] { RasterInvertC16(g_dst16, 8, 4, 5, 1); },
         {"RasterInvertC16: dstStride=8 dstx=4 width=5 height=1", "Invalid width for RasterInvertC16 API"}},
        {"ARGB to RGB565A8 without a plane",
         [] { RasterARGB8888ToRGB565A8Copy(g_src32, 8, 0, g_dst16, 8, 0, nullptr, 8, 0, 4, 1); },
         {format("RasterARGB8888ToRGB565A8Copy: src=%p dst=%p dstAlpha=%p", static_cast<void*>(g_src32),
                 static_cast<void*>(g_dst16), static_cast<void*>(nullptr)),
          "RasterARGB8888ToRGB565A8Copy: srcStride=8 srcx=0 dstStride=8 dstx=0",
          "RasterARGB8888ToRGB565A8Copy: dstAlphaStride=8 dstAlphax=0",
          "RasterARGB8888ToRGB565A8Copy: width=4 height=1", "Invalid parameters for RasterARGB8888ToRGB565A8Copy API"}},
        {"quarter turn needs the height on the destination side",
         [] { RasterCopyC16Transformation(g_src16, 8, 0, g_dst16, 2, 0, 4, 3, 1); },
         {"RasterCopyC16Transformation: srcStride=8 srcx=0 dstStride=2 dstx=0",
          "RasterCopyC16Transformation: width=4 height=3", "Invalid width RasterCopyC16Transformation API!"}},
        {"unknown transformation",
         [] { RasterCopyC16Transformation(g_src16, 8, 0, g_dst16, 8, 0, 2, 2, 3); },
         {"RasterCopyC16Transformation: Unknown transformation: 3"}},
        {"bad orientation",
         [] {
             // Orientations run from 0 to 3, so 4 is refused with a return of 0. This check runs
             // within r.call(), along with the log comparison.
             uint32_t out = 9;
             EXPECT_EQ(RasterOrientationToTransformation(&out, 4, 0), 0);
         },
         {"Bad orientation"}},
        {"stretch of nothing",
         [] { RasterStretchBltC16(g_src16, 8, 0, 0, 2, g_dst16, 8, 0, 4, 4); },
         {"RasterStretchBltC16: srcStride=8 srcx=0 dstStride=8 dstx=0", "RasterStretchBltC16: dw=4 dh=4, sw=0 sh=2",
          "Invalid parameters for RasterStretchBltC16 API"}},
        {"stretch over the limit",
         [] { RasterStretchBltC16(g_src16, 8, 2, 7, 2, g_dst16, 8, 0, 4, 4); },
         {"RasterStretchBltC16: working area is over the limit",
          "RasterStretchBltC16: srcStride=8 srcx=2 dstStride=8 dstx=0",
          "RasterStretchBltC16: srcWidth=7 srcHeight=2 dstWidth=4 dstHeight=4"}},
        {"stretch x past the stride",
         [] { RasterStretchBltC16(g_src16, 8, 9, 1, 1, g_dst16, 8, 0, 4, 4); },
         {"RasterStretchBltC16: coordinates should not exceed strides",
          "RasterStretchBltC16: srcStride=8 srcx=9 dstStride=8 dstx=0",
          "RasterStretchBltC16: srcWidth=1 srcHeight=1 dstWidth=4 dstHeight=4"}},
        {"blend with a negative stride",
         [] { RasterAlphaBlendARGB8888ToRGB565A8Pre(g_src32, -4, 0, g_dst16, 4, nullptr, 0, 4, 1); },
         {"Illegal negative stride in RasterAlphaBlendARGB8888ToRGB565A8Pre"}},
        {"blend with a narrow plane",
         [] { RasterAlphaBlendARGB8888ToRGB565A8Pre(g_src32, 4, 0, g_dst16, 4, g_dst32, 3, 4, 1); },
         {"Stride cannot be less than width in RasterAlphaBlendARGB8888ToRGB565A8Pre"}},
    };
    for (const Refusal& r : refusals) {
        // Refilled before each call, so that damage done by one refusal is not blamed on the next.
        for (uint16_t& p : g_dst16)
            p = 0x4242;
        // A new capture for each entry, so the lines compared belong to one call.
        LogCapture capture(false);
        r.call();
        EXPECT_EQ(failureLines(capture), r.lines) << r.what;
        for (uint16_t p : g_dst16)
            ASSERT_EQ(p, 0x4242) << r.what;
    }
}

// A zero width or height is a quiet no-op for copies, fills and turns. The stretch differs: a zero
// source width is refused with log lines, as the list above shows.
TEST(RasterValidation, ZeroSizesWriteNothingAndLogNothing)
{
    for (uint32_t& p : g_dst32)
        p = 0x42;
    LogCapture capture(false);
    RasterCopyC32(g_src32, 8, 0, g_dst32, 8, 0, 0, 4);
    RasterCopyC32_neon(g_src32, 8, 0, 0, g_dst32, 8, 0, 0, 4, 0, 1);
    RasterFillC32(g_dst32, 8, 0, 0, 3, 1);
    RasterFillC32_neon(g_dst32, 8, 0, 3, 0, 1);
    // The value comes before the count, so this asks for zero words of value 1.
    RasterMemsetC32(g_dst32, 1, 0);
    RasterCopyC32Transformation(g_src32, 8, 0, g_dst32, 8, 0, 0, 2, 4);
    EXPECT_EQ(failureLines(capture), std::vector<std::string>{});
    for (uint32_t p : g_dst32)
        ASSERT_EQ(p, 0x42u);
}

// A 3 x 2 fixture under each transformation, against the placement rules,
// and back: 1 then 4 and 2 then 2 give the fixture again.
TEST(RasterTransformation, EveryTransformationPlacesPixelsAndComesBack)
{
    // Not square, and with six different values, so swapped dimensions or a misplaced pixel cannot
    // go unnoticed.
    const uint32_t w = 3, h = 2;
    const uint32_t fixture[6] = {1, 2, 3, 4, 5, 6};
    // A code and the code that undoes it. The quarter turns 1 and 4 undo each other; the half turn
    // 2 undoes itself.
    struct Turn {
        uint32_t code, inverse;
    };
    for (Turn t : {Turn{1, 4}, Turn{2, 2}, Turn{4, 1}}) {
        const bool turned = t.code != 2;
        // A quarter turn swaps the sides: 3 x 2 becomes rows of 2 pixels, three of them. The half
        // turn keeps rows of 3.
        const uint32_t outW = turned ? h : w;
        uint32_t once[6] = {};
        uint32_t back[6] = {};
        RasterCopyC32Transformation(fixture, w, 0, once, outW, 0, w, h, t.code);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t row = 0, column = 0;
                // Counter-clockwise: the last source column becomes the first row, so the fixture
                // turns into 3 6, 2 5, 1 4.
                if (t.code == 1) {
                    row = w - 1 - x;
                    column = y;
                }
                // Both axes are reversed, which gives 6 5 4, 3 2 1.
                if (t.code == 2) {
                    row = h - 1 - y;
                    column = w - 1 - x;
                }
                // Clockwise: the first source column becomes the first row, read from the bottom
                // up, giving 4 1, 5 2, 6 3.
                if (t.code == 4) {
                    row = x;
                    column = h - 1 - y;
                }
                EXPECT_EQ(once[row * outW + column], fixture[y * w + x]) << "code " << t.code;
            }
        // Width and height describe the source of each call, so the way back has to pass the
        // turned size.
        RasterCopyC32Transformation(once, outW, 0, back, w, 0, turned ? h : w, turned ? w : h, t.inverse);
        EXPECT_EQ(std::vector<uint32_t>(back, back + 6), std::vector<uint32_t>(fixture, fixture + 6));
        uint16_t fixture16[6], once16[6], back16[6];
        uint8_t fixture8[6], once8[6], back8[6];
        for (int i = 0; i < 6; ++i) {
            // 3 becomes 0x0303, so the 16-bit results can be checked as 0x101 times the 32-bit
            // ones.
            fixture16[i] = static_cast<uint16_t>(fixture[i] * 0x101);
            fixture8[i] = static_cast<uint8_t>(fixture[i]);
        }
        // The 16-bit and 8-bit forms are held against the 32-bit result, whose placement has been
        // checked above, and then against their own fixtures after the way back.
        RasterCopyC16Transformation(fixture16, w, 0, once16, outW, 0, w, h, t.code);
        RasterCopyC16Transformation(once16, outW, 0, back16, w, 0, turned ? h : w, turned ? w : h, t.inverse);
        RasterCopyC8Transformation(fixture8, w, 0, once8, outW, 0, w, h, t.code);
        RasterCopyC8Transformation(once8, outW, 0, back8, w, 0, turned ? h : w, turned ? w : h, t.inverse);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(once16[i], once[i] * 0x101);
            EXPECT_EQ(once8[i], once[i]);
            EXPECT_EQ(back16[i], fixture16[i]);
            EXPECT_EQ(back8[i], fixture8[i]);
        }
    }
}

TEST(RasterTransformation, AllSixteenOrientationPairs)
{
    // Counted in clockwise quarter turns: one clockwise turn is code 4, one
    // counter-clockwise turn (three clockwise) code 1.
    const uint32_t byTurns[4] = {0, 4, 2, 1};
    for (uint32_t from = 0; from < 4; ++from)
        for (uint32_t to = 0; to < 4; ++to) {
            // 99 is not a code the function gives, so an output left unwritten would fail the
            // comparison.
            uint32_t code = 99;
            ASSERT_EQ(RasterOrientationToTransformation(&code, from, to), 1);
            // Adding 4 keeps the difference from going below zero. From 3 to 0 is (0 + 4 - 3) % 4
            // = 1 clockwise turn, code 4; from 0 to 3 is three turns, code 1.
            EXPECT_EQ(code, byTurns[(to + 4 - from) % 4]) << from << " -> " << to;
        }
    uint32_t code = 0;
    // One pair pinned as a plain number, so the direction of turning does not rest on the table
    // alone.
    RasterOrientationToTransformation(&code, 3, 0);
    EXPECT_EQ(code, 4u);
}

TEST(RasterConversion, EveryRgb565ValueThroughBothWideningsAndBack)
{
    std::vector<uint16_t> all(65536);
    for (uint32_t i = 0; i < 65536; ++i)
        all[i] = static_cast<uint16_t>(i);
    std::vector<uint32_t> shifted(65536), replicated(65536), replicatedRgba(65536);
    // The shifting widening leaves the low bits zero and takes 0x7F as alpha for each pixel; the
    // replicating ones fill the low bits from the high ones.
    Raster565To888Copy(all.data(), 256, 0, shifted.data(), 256, 0, 256, 256, 0x7F);
    RasterRGB565A8PreToRGBA8888Copy(all.data(), 256, nullptr, 0, replicatedRgba.data(), 256, 256, 256);
    for (const std::string& backend : builtBackends()) {
        BackendScope scope(backend);
        RasterRGB565A8PreToARGB8888Copy(all.data(), 256, nullptr, 0, replicated.data(), 256, 256, 256);
        std::vector<uint16_t> narrowed(65536);
        // Narrowing gives back the original value because replication keeps the source bits on
        // top. A red of 17 widens to 140, and 140 >> 3 is 17 again.
        RasterARGB8888ToRGB565Copy(replicated.data(), 256, 0, narrowed.data(), 256, 0, 256, 256);
        for (uint32_t p = 0; p < 65536; ++p) {
            ASSERT_EQ(replicated[p], refBitReplicatedArgb(p)) << backend << " " << p;
            ASSERT_EQ(narrowed[p], p) << backend;
        }
    }
    for (uint32_t p = 0; p < 65536; ++p) {
        ASSERT_EQ(shifted[p], refPlainShift(p, 0x7F)) << p;
        // The RGBA form has alpha in the low byte. Shifting the ARGB word left by 8 pushes its
        // alpha out at the top and leaves room for 0xFF.
        const uint32_t argb = refBitReplicatedArgb(p);
        ASSERT_EQ(replicatedRgba[p], (argb << 8) | 0xFF) << p;
    }
}

TEST(RasterConversion, EdgeCasesOfTheGenericRoutines)
{
    uint32_t pixel = 0x80102030;
    // The last argument decides which byte is spared. With 1 the top byte stays 0x80 and the three
    // below it are inverted.
    RasterInvertC32(&pixel, 1, 0, 1, 1, 1);
    EXPECT_EQ(pixel, 0x80EFDFCFu);
    pixel = 0x80102030;
    // With 0 the low byte is kept instead and the top three are inverted: 80 10 20 30 becomes 7F
    // EF DF 30.
    RasterInvertC32(&pixel, 1, 0, 1, 1, 0);
    EXPECT_EQ(pixel, 0x7FEFDF30u);

    const uint16_t white = 0xFFFF;
    const uint8_t half = 128;
    uint32_t out = 0;
    // The Pre form divides the colour by alpha. White at alpha 128 would be 255 * 255 / 128 = 508,
    // so the expected 0xFF shows that the result is capped at 255.
    RasterRGB565A8PreToARGB8888Copy(&white, 1, &half, 1, &out, 1, 1, 1);
    EXPECT_EQ(out, 0x80FFFFFFu);
    // Without a plane the pixel is opaque, although a plane stride is still passed.
    RasterRGB565A8PreToARGB8888Copy(&white, 1, nullptr, 1, &out, 1, 1, 1);
    EXPECT_EQ(out, 0xFFFFFFFFu);
    // The form without Pre leaves the widened colour undivided and just adds the alpha.
    RasterRGB565A8ToARGB8888Copy(&white, 1, &half, 1, &out, 1, 1, 1);
    EXPECT_EQ(out, 0x80FFFFFFu);
    const uint16_t grey = (8 << 11) | (16 << 5) | 8; // 66, 65, 66 widened
    // A colour that stays under the cap, so the truncating division itself is seen: 66 * 255 / 128
    // gives 131 and 65 * 255 / 128 gives 129, making 0x83818380.
    RasterRGB565A8PreToRGBA8888Copy(&grey, 1, &half, 1, &out, 1, 1, 1);
    EXPECT_EQ(out, (66u * 255 / 128) << 24 | (65u * 255 / 128) << 16 | (66u * 255 / 128) << 8 | 128);
    Raster565To888Copy(&white, 1, 0, &out, 1, 0, 1, 1, 0);
    EXPECT_EQ(out, 0x00F8FCF8u);

    uint16_t narrowed = 0;
    const uint32_t rgba = 0x12345678;
    // Alpha is the low byte here, so 0x78 is dropped and 12, 34 and 56 are narrowed.
    RasterRGBA8888ToRGB565Copy(&rgba, 1, 0, &narrowed, 1, 0, 1, 1);
    EXPECT_EQ(narrowed, refTruncate(0x12, 0x34, 0x56));
    uint8_t plane = 0;
    const uint32_t argb = 0x9A123456;
    // The same three colour bytes in ARGB order give the same narrowed pixel, while alpha 0x9A
    // goes to its plane with its full eight bits.
    RasterARGB8888ToRGB565A8Copy(&argb, 1, 0, &narrowed, 1, 0, &plane, 1, 0, 1, 1);
    EXPECT_EQ(narrowed, refTruncate(0x12, 0x34, 0x56));
    EXPECT_EQ(plane, 0x9A);

    uint16_t swapped = 0;
    const uint16_t unswapped = 0x1234;
    RasterByteSwapCopyC16(&unswapped, 1, 0, &swapped, 1, 0, 1, 1);
    EXPECT_EQ(swapped, 0x3412);
    uint32_t swapped32 = 0;
    // All four bytes change places, not the two within each half: 9A 12 34 56 becomes 56 34 12 9A.
    RasterByteSwapCopyC32(&argb, 1, 0, &swapped32, 1, 0, 1, 1);
    EXPECT_EQ(swapped32, 0x5634129Au);

    // 21 words to fill and a guard word at each end, which must stay zero. The odd count leaves a
    // remainder for a loop that writes several words at a time.
    uint32_t words[23];
    for (uint32_t& w : words)
        w = 0;
    RasterMemsetC32(words + 1, 0xDEADBEEF, 21);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[22], 0u);
    for (int i = 1; i <= 21; ++i)
        EXPECT_EQ(words[i], 0xDEADBEEFu);
}

// The step copies: a flipped source (negative step) and a downward shift
// inside one buffer, which must run from the last row.
TEST(RasterConversion, StepCopiesFlipAndShift)
{
    uint32_t src[6] = {1, 2, 3, 4, 5, 6};
    uint32_t dst[6] = {};
    // The source pointer stands at the last row and the step of -3 walks upwards, so the rows come
    // out as 4 5 6 and then 1 2 3.
    RasterCopyStepC32(src + 3, -3, 3, 2, dst, 3);
    EXPECT_EQ(std::vector<uint32_t>(dst, dst + 6), (std::vector<uint32_t>{4, 5, 6, 1, 2, 3}));
    uint16_t buffer[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Moves three rows down by one within the buffer. Working from the top would overwrite each
    // row before it was read and repeat 1 2 3 all the way down.
    RasterCopyStepC16(buffer, 3, 3, 3, buffer + 3, 3);
    EXPECT_EQ(std::vector<uint16_t>(buffer, buffer + 12), (std::vector<uint16_t>{1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The bilinear stretch against its definition, computed here pixel by pixel.
uint16_t stretchedPixel(const std::vector<uint16_t>& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh,
                        uint32_t dx, uint32_t dy)
{
    // Positions are in 16.16 fixed point, with the step rounded down. Going from 2 to 4 pixels the
    // step is 0x8000, so the target pixels lie at 0, 0.5, 1 and 1.5. The 64-bit types keep the
    // products from overflowing.
    const uint64_t xStep = (uint64_t(sw) << 16) / dw, yStep = (uint64_t(sh) << 16) / dh;
    const uint64_t X = xStep * dx, Y = yStep * dy;
    // Picks the two neighbours along one axis. From the last source pixel on, both are that pixel;
    // otherwise the second would lie in the next row or past the end of the image. A source of
    // size 1 uses its one pixel throughout.
    auto pair = [](uint64_t pos, uint32_t size, uint32_t& a, uint32_t& b) {
        a = uint32_t(pos >> 16);
        b = a + 1;
        if (a >= size - 1)
            a = b = size - 1;
    };
    uint32_t x0, x1, y0, y1;
    pair(X, sw, x0, x1);
    pair(Y, sh, y0, y1);
    const uint64_t fx = X & 0xFFFF, fy = Y & 0xFFFF;
    // Weights of the four neighbours, each rounded to 16 bits. Halfway along x and at the top in y
    // (fx = 32768, fy = 0) they are 32767, 32768, 0 and 0.
    const uint64_t w[4] = {((65535 - fy) * (65535 - fx) + 32768) >> 16, ((65535 - fy) * fx + 32768) >> 16,
                           (fy * (65535 - fx) + 32768) >> 16, (fy * fx + 32768) >> 16};
    const uint32_t p[4] = {src[y0 * sw + x0], src[y0 * sw + x1], src[y1 * sw + x0], src[y1 * sw + x1]};
    uint32_t channel[3];
    for (int c = 0; c < 3; ++c) {
        // Begins with one half in 16-bit fixed point, so the shift after the loop rounds to the
        // nearest value.
        uint64_t sum = 32768;
        for (int i = 0; i < 4; ++i) {
            // Mixing is done on channels widened to eight bits, and the result is cut back to 5, 6
            // and 5 bits at the end; c runs through red, green and blue.
            const uint32_t argb = refBitReplicatedArgb(p[i]);
            sum += ((argb >> (16 - 8 * c)) & 0xFF) * w[i];
        }
        channel[c] = uint32_t(sum >> 16);
    }
    return static_cast<uint16_t>(refTruncate(channel[0], channel[1], channel[2]));
}

TEST(RasterStretch, MatchesTheBilinearDefinition)
{
    struct Size {
        uint32_t sw, sh, dw, dh;
    };
    // Enlarging, shrinking, a single source pixel and an unchanged size.
    for (Size s : {Size{2, 2, 4, 4}, Size{5, 3, 13, 7}, Size{16, 9, 7, 4}, Size{1, 1, 3, 2}, Size{7, 5, 7, 5}}) {
        const std::vector<uint8_t> bytes = patterned(s.sw * s.sh * 2, s.sw * 31 + s.dw);
        std::vector<uint16_t> src(s.sw * s.sh);
        std::memcpy(src.data(), bytes.data(), bytes.size());
        std::vector<uint16_t> dst(s.dw * s.dh);
        RasterStretchBltC16(src.data(), s.sw, 0, s.sw, s.sh, dst.data(), s.dw, 0, s.dw, s.dh);
        for (uint32_t y = 0; y < s.dh; ++y)
            for (uint32_t x = 0; x < s.dw; ++x)
                ASSERT_EQ(dst[y * s.dw + x], stretchedPixel(src, s.sw, s.sh, s.dw, s.dh, x, y))
                    << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " at " << x << "," << y;
        // The first pixel lies exactly on a source pixel, where the one weight left is 65534. A
        // channel of 255 gives 255 * 65534 + 32768, which shifts down to 255, so the value
        // survives.
        EXPECT_EQ(dst[0], src[0]);
    }
}

} // namespace
