// One table of rectangle cases run against the scalar copies and fills and
// against every vector backend built into this program: widths 1 to 70
// (every block size and tail), padded strides, x offsets, in-buffer shifts
// by one pixel and one row both ways; every byte outside the destination
// rectangle, the guard bytes around the buffer included, must stay as it
// was. The expected pixels are the source rectangle as it was before the
// call, written at the destination.
#include "rasterfw/Raster.h"
#include "rasterfw/RasterNeon.h"

#include "RasterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

using namespace rastertest;

namespace {

// Bytes in front of the image and again behind it, so a write that strays up to 64 bytes past
// either end lands in memory the comparison covers. 64 is a multiple of 4, so adding it keeps the
// storage aligned for 32-bit pixels; the 32-bit copies refuse a pointer that is 2 bytes off.
constexpr size_t kGuard = 64;
// Three rows give a first, a middle and a last one, and a shift by one row leaves two rows that
// are source and destination at once.
constexpr uint32_t kHeight = 3;

// Apart uses two buffers. The other four share one buffer, and the name tells where the
// destination lies as seen from the source.
enum class Layout { Apart, RightByOne, LeftByOne, DownByOne, UpByOne };

const char* layoutName(Layout layout)
{
    switch (layout) {
    case Layout::Apart:
        return "apart";
    case Layout::RightByOne:
        return "right by one pixel";
    case Layout::LeftByOne:
        return "left by one pixel";
    case Layout::DownByOne:
        return "down by one row";
    case Layout::UpByOne:
        return "up by one row";
    }
    // Reached only for a value outside the enumerators; having no default lets compilers warn when
    // a new layout gets no case.
    return "?";
}

// Lengths count pixels, not bytes. No stride is stored: runCopyCase adds up x, width and pad, so
// the rectangle fits in its row by construction.
struct RectCase {
    uint32_t width;
    uint32_t pad; // pixels after the rectangle in each row
    uint32_t x;   // x offset of the rectangle
    Layout layout;
};

// 70 widths, 2 pads, 3 offsets and 5 layouts make 2100 cases, the same list for each routine.
std::vector<RectCase> copyCases()
{
    std::vector<RectCase> cases;
    for (uint32_t width = 1; width <= 70; ++width)
        for (uint32_t pad : {0u, 3u})
            for (uint32_t x : {0u, 1u, 5u})
                for (Layout layout :
                     {Layout::Apart, Layout::RightByOne, Layout::LeftByOne, Layout::DownByOne, Layout::UpByOne})
                    cases.push_back({width, pad, x, layout});
    return cases;
}

// Base pointers, strides in pixels and the rectangle's x and y on each side.
using CopyCall = std::function<void(const uint8_t* src, uint32_t srcStride, uint32_t srcx, uint32_t srcy, uint8_t* dst,
                                    uint32_t dstStride, uint32_t dstx, uint32_t dsty, uint32_t width, uint32_t height)>;

// size is bytes per pixel and must match what call moves: runCopyCase uses it to size the buffers
// and to turn pixel positions into byte offsets.
struct CopyRoutine {
    std::string name;
    size_t size;
    std::string backend; // empty: the scalar routine
    CopyCall call;
};

// Gives a scalar routine the CopyCall form. The scalar routines take an x offset but no row, so
// the adapter moves the base pointer down to the row: srcy 1 with a stride of 10 pixels and size 4
// adds 40 bytes. routine and size are captured by value because the returned function outlives
// this call.
template <class Scalar>
CopyCall scalarCopy(Scalar routine, size_t size)
{
    return [routine, size](const uint8_t* src, uint32_t srcStride, uint32_t srcx, uint32_t srcy, uint8_t* dst,
                           uint32_t dstStride, uint32_t dstx, uint32_t dsty, uint32_t width, uint32_t height) {
        // The row is widened first so that the whole product is worked out in size_t rather than
        // in 32 bits.
        routine(src + size_t(srcy) * srcStride * size, srcStride, srcx, dst + size_t(dsty) * dstStride * size,
                dstStride, dstx, width, height);
    };
}

// Three scalar entries, then five for each backend: one 16-bit copy and the 32-bit copy with four
// flag values. An entry only records its backend; the test has to select it before using call.
std::vector<CopyRoutine> copyRoutines()
{
    std::vector<CopyRoutine> routines = {
        {"RasterCopyC8", 1, "", scalarCopy(RasterCopyC8, 1)},
        {"RasterCopyC16", 2, "", scalarCopy(RasterCopyC16, 2)},
        {"RasterCopyC32", 4, "", scalarCopy(RasterCopyC32, 4)},
    };
    for (const std::string& backend : builtBackends()) {
        routines.push_back(
            {"RasterCopyC16_neon", 2, backend,
             [](const uint8_t* s, uint32_t ss, uint32_t sx, uint32_t sy, uint8_t* d, uint32_t ds, uint32_t dx,
                uint32_t dy, uint32_t w, uint32_t h) { RasterCopyC16_neon(s, ss, sx, sy, d, ds, dx, dy, w, h, 0); }});
        // Flags 0 to 3 cover each setting of the two low bits. They share one expected result, so
        // flags may change how the copy is done but not the pixels it leaves.
        for (uint32_t flags = 0; flags < 4; ++flags)
            routines.push_back({"RasterCopyC32_neon flags " + std::to_string(flags), 4, backend,
                                [flags](const uint8_t* s, uint32_t ss, uint32_t sx, uint32_t sy, uint8_t* d,
                                        uint32_t ds, uint32_t dx, uint32_t dy, uint32_t w, uint32_t h) {
                                    RasterCopyC32_neon(s, ss, sx, sy, d, ds, dx, dy, w, h, flags);
                                }});
    }
    return routines;
}

// Runs one case; returns a description of the first wrong byte, or "".
std::string runCopyCase(const CopyRoutine& routine, const RectCase& c, uint32_t seed)
{
    const size_t size = routine.size;
    const uint32_t width = c.width;
    // Unless x and pad are both 0, the two sides differ in stride, so a routine that mixes them up
    // is caught. For x 5, width 10 and pad 3 the source stride is 18, dstx is 7 and the
    // destination stride is 23. With both 0 the strides equal the width and the rows follow each
    // other without a gap.
    if (c.layout == Layout::Apart) {
        const uint32_t srcStride = c.x + width + c.pad;
        const uint32_t dstx = c.x == 0 ? 0 : c.x + 2;
        const uint32_t dstStride = dstx + width + c.pad * 2;
        std::vector<uint8_t> src = patterned(2 * kGuard + size_t(srcStride) * kHeight * size, seed);
        // The destination gets its own seed; if it started with the source's bytes, a copy that
        // did nothing could pass.
        std::vector<uint8_t> dst = patterned(2 * kGuard + size_t(dstStride) * kHeight * size, seed + 1);
        const std::vector<uint8_t> srcBefore = src;
        // Starting from the whole destination makes padding and guard bytes part of the
        // expectation; just the rectangle is then overwritten.
        std::vector<uint8_t> expected = dst;
        for (uint32_t y = 0; y < kHeight; ++y)
            std::memcpy(expected.data() + kGuard + (size_t(y) * dstStride + dstx) * size,
                        src.data() + kGuard + (size_t(y) * srcStride + c.x) * size, width * size);
        routine.call(src.data() + kGuard, srcStride, c.x, 0, dst.data() + kGuard, dstStride, dstx, 0, width, kHeight);
        if (src != srcBefore)
            return "source changed";
        // The reported index counts from the start of the vector, guard included: byte 64 is the
        // first byte of the image. With size 4 and a stride of 23, row 1 begins at byte 64 + 92 =
        // 156.
        for (size_t i = 0; i < dst.size(); ++i)
            if (dst[i] != expected[i])
                return format("destination byte %zu is %u, expected %u", i, dst[i], expected[i]);
        return "";
    }
    // The extra pixel makes room for the sideways shift. For x 5, width 10 and pad 0 the stride is
    // 16; shifted right, the rectangle covers pixels 6 to 15 and still ends inside the row.
    const uint32_t stride = c.x + width + c.pad + 1;
    uint32_t srcRow = 0, dstRow = 0, srcx = c.x, dstx = c.x;
    // Each shifted layout moves one coordinate up by 1. A left shift starts the source one pixel
    // further right instead of the destination one further left, which at x 0 would wrap the
    // unsigned value; a shift up treats the rows the same way.
    switch (c.layout) {
    case Layout::RightByOne:
        dstx = c.x + 1;
        break;
    case Layout::LeftByOne:
        srcx = c.x + 1;
        break;
    case Layout::DownByOne:
        dstRow = 1;
        break;
    case Layout::UpByOne:
        srcRow = 1;
        break;
    // This layout has returned above; it is listed so that the switch names each enumerator.
    case Layout::Apart:
        break;
    }
    // One row more than the rectangle is high, since a shift down writes rows 1 to 3 and a shift
    // up reads them.
    std::vector<uint8_t> buffer = patterned(2 * kGuard + size_t(stride) * (kHeight + 1) * size, seed);
    std::vector<uint8_t> expected = buffer;
    // The pixels are read from buffer before the routine touches it and go into a separate vector,
    // so the overlap can't disturb the expectation and memcpy is allowed.
    for (uint32_t y = 0; y < kHeight; ++y)
        std::memcpy(expected.data() + kGuard + (size_t(y + dstRow) * stride + dstx) * size,
                    buffer.data() + kGuard + (size_t(y + srcRow) * stride + srcx) * size, width * size);
    // Both sides get the same base pointer, so the routine itself has to find an order that works.
    // For a shift down, copying rows from the top would overwrite row 1 before it is read and
    // spread row 0 over rows 1 to 3.
    routine.call(buffer.data() + kGuard, stride, srcx, srcRow, buffer.data() + kGuard, stride, dstx, dstRow, width,
                 kHeight);
    for (size_t i = 0; i < buffer.size(); ++i)
        if (buffer[i] != expected[i])
            return format("byte %zu is %u, expected %u", i, buffer[i], expected[i]);
    return "";
}

TEST(RasterCases, CopiesOfEveryRoutineAndBackendMatchTheTable)
{
    const std::vector<RectCase> cases = copyCases();
    for (const CopyRoutine& routine : copyRoutines()) {
        // A scalar routine has no backend of its own, so the scope gets the name of the one
        // already running and the choice stays the same.
        BackendScope scope(routine.backend.empty() ? rasterVecBackendName() : routine.backend);
        ASSERT_TRUE(scope.ok()) << routine.backend;
        LogCapture capture(false);
        // Seeds restart at 1 for each routine, so a given case has the same seed on every backend
        // and failures can be compared.
        uint32_t seed = 1;
        for (const RectCase& c : cases) {
            const std::string wrong = runCopyCase(routine, c, seed++);
            // ASSERT ends the test at the first wrong case; later cases and routines don't run.
            ASSERT_EQ(wrong, "") << routine.name << " [" << routine.backend << "] width " << c.width << " pad " << c.pad
                                 << " x " << c.x << " " << layoutName(c.layout);
        }
        // The cases are valid input, so a failure line here means the routine complained about a
        // call it must accept, even if the pixels came out right.
        EXPECT_EQ(failureLines(capture), std::vector<std::string>{}) << routine.name;
    }
}

using FillCall =
    std::function<void(uint8_t* dst, uint32_t stride, uint32_t x, uint32_t width, uint32_t height, uint32_t colour)>;
// The fill counterpart of CopyRoutine, with size again in bytes per pixel. The rectangle starts in
// row 0, so the call has no y.
struct FillRoutine {
    std::string name;
    size_t size;
    std::string backend;
    FillCall call;
};

// The generic fills store their words through the chosen backend's fill,
// so they run on every backend too.
std::vector<FillRoutine> fillRoutines()
{
    std::vector<FillRoutine> routines;
    for (const std::string& backend : builtBackends()) {
        routines.push_back(
            {"RasterFillC16", 2, backend, [](uint8_t* d, uint32_t s, uint32_t x, uint32_t w, uint32_t h, uint32_t c) {
                 RasterFillC16(d, s, x, w, h, c);
             }});
        routines.push_back(
            {"RasterFillC32", 4, backend, [](uint8_t* d, uint32_t s, uint32_t x, uint32_t w, uint32_t h, uint32_t c) {
                 RasterFillC32(d, s, x, w, h, c);
             }});
        routines.push_back({"RasterFillC16_neon", 2, backend,
                            [](uint8_t* d, uint32_t s, uint32_t x, uint32_t w, uint32_t h, uint32_t c) {
                                RasterFillC16_neon(d, s, x, w, h, c);
                            }});
        routines.push_back({"RasterFillC32_neon", 4, backend,
                            [](uint8_t* d, uint32_t s, uint32_t x, uint32_t w, uint32_t h, uint32_t c) {
                                RasterFillC32_neon(d, s, x, w, h, c);
                            }});
    }
    return routines;
}

TEST(RasterCases, FillsOfEveryRoutineAndBackendMatchTheTable)
{
    // The colour's high half must not reach 16-bit pixels.
    const uint32_t colour = 0xA5C3E1F7;
    for (const FillRoutine& routine : fillRoutines()) {
        BackendScope scope(routine.backend.empty() ? rasterVecBackendName() : routine.backend);
        ASSERT_TRUE(scope.ok()) << routine.backend;
        LogCapture capture(false);
        uint32_t seed = 7;
        for (uint32_t width = 1; width <= 70; ++width)
            for (uint32_t pad : {0u, 3u})
                for (uint32_t x : {0u, 1u, 5u}) {
                    // No spare pixel is needed, since nothing shifts. With x 0 and pad 0 the rows
                    // touch; with x 5, width 10 and pad 3 the stride is 18 and 8 pixels of each
                    // row must survive.
                    const uint32_t stride = x + width + pad;
                    const size_t size = routine.size;
                    std::vector<uint8_t> buffer = patterned(2 * kGuard + size_t(stride) * kHeight * size, seed++);
                    std::vector<uint8_t> expected = buffer;
                    for (uint32_t y = 0; y < kHeight; ++y)
                        for (uint32_t i = 0; i < width; ++i)
                            put(expected, kGuard + (size_t(y) * stride + x + i) * size, size, colour);
                    routine.call(buffer.data() + kGuard, stride, x, width, kHeight, colour);
                    // Comparing whole vectors covers the pixels, the padding and both guards in
                    // one check.
                    ASSERT_EQ(buffer, expected) << routine.name << " [" << routine.backend << "] width " << width
                                                << " pad " << pad << " x " << x;
                }
        EXPECT_EQ(failureLines(capture), std::vector<std::string>{}) << routine.name;
    }
}

TEST(RasterCases, Fill16WidthNineInStrideTwentyWritesNinePixelsPerRow)
{
    for (const std::string& backend : builtBackends()) {
        BackendScope scope(backend);
        std::vector<uint16_t> pixels(20 * 4, 0x1111);
        // 9 pixels are 18 bytes: one 16-byte vector and a single pixel left over.
        RasterFillC16_neon(pixels.data(), 20, 0, 9, 4, 0xBEEF);
        // i % 20 is the column. Pixel 28 is row 1, column 8 and is filled; pixel 29 is the first
        // one of that row to stay 0x1111.
        for (size_t i = 0; i < pixels.size(); ++i)
            ASSERT_EQ(pixels[i], i % 20 < 9 ? 0xBEEF : 0x1111) << backend << " pixel " << i;
    }
}

TEST(RasterCases, Copy32OfTheSameRectangleCopiesNothing)
{
    for (const std::string& backend : builtBackends()) {
        BackendScope scope(backend);
        std::vector<uint32_t> pixels = {1, 2, 3, 4, 5, 6};
        // Pointer, stride and origin are the same on both sides, and 3 by 2 pixels is the whole
        // buffer, so the values have to come out as they went in.
        RasterCopyC32_neon(pixels.data(), 3, 0, 0, pixels.data(), 3, 0, 0, 3, 2, 1);
        EXPECT_EQ(pixels, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    }
}

TEST(RasterCases, Copy16ShiftsARowTwoPixelsRight)
{
    for (const std::string& backend : builtBackends()) {
        BackendScope scope(backend);
        std::vector<uint16_t> row(40);
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint16_t>(i);
        // 38 pixels moved from column 0 to column 2 fill the row of 40 exactly. Copying forwards
        // one pixel at a time would repeat the first two values and start the row 0 1 0 1 0, where
        // 0 1 0 1 2 is expected.
        RasterCopyC16_neon(row.data(), 40, 0, 0, row.data(), 40, 2, 0, 38, 1, 0);
        for (size_t i = 2; i < row.size(); ++i)
            ASSERT_EQ(row[i], i - 2) << backend;
        // The first two pixels lie outside the destination and keep their values.
        EXPECT_EQ(row[0], 0);
        EXPECT_EQ(row[1], 1);
    }
}

// The alignment refusals: the line, and not one byte written.
TEST(RasterCases, MisalignedBuffersAreRefusedWithTheirLines)
{
    // Aligned to 16, so an offset in the table is the whole misalignment. Each call describes 32
    // bytes of pixels, which fit in 64 even at offset 3.
    alignas(16) uint8_t src[64];
    alignas(16) uint8_t dst[64];
    std::memset(src, 0x5A, sizeof src);
    // line is a function rather than a string because the message contains the two addresses,
    // known only at run time.
    struct Refusal {
        const char* what;
        size_t srcOffset, dstOffset;
        std::function<void(const uint8_t*, uint8_t*)> call;
        std::function<std::string(const void*, const void*)> line;
    };
    const std::vector<Refusal> refusals = {
        {"RasterCopyC32 source 2 bytes off", 2, 0,
         [](const uint8_t* s, uint8_t* d) { RasterCopyC32(s, 4, 0, d, 4, 0, 4, 2); },
         [](const void* s, const void* d) {
             // This message prints with %x, so the pointers are cut to the width of unsigned; on a
             // 64-bit machine only the low 32 bits appear. The messages of the _neon calls use %p.
             return format("RasterCopyC32: src or dst is not DWORD aligned. src %x. dst %x",
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(d)));
         }},
        {"RasterCopyC32_neon destination 2 bytes off", 0, 2,
         [](const uint8_t* s, uint8_t* d) { RasterCopyC32_neon(s, 4, 0, 0, d, 4, 0, 0, 4, 2, 1); },
         [](const void* s, const void* d) {
             // The message names the routine without its _neon suffix.
             return format("RasterCopyC32: src or dst is not DWORD aligned. src %p. dst %p", s, d);
         }},
        {"RasterCopyC16_neon odd source", 1, 0,
         [](const uint8_t* s, uint8_t* d) { RasterCopyC16_neon(s, 8, 0, 0, d, 8, 0, 0, 8, 2, 0); },
         [](const void* s, const void* d) {
             return format("RasterCopyC16: src or dst is not WORD aligned. src %p. dst %p", s, d);
         }},
        {"RasterCopyC16_neon odd destination", 0, 3,
         [](const uint8_t* s, uint8_t* d) { RasterCopyC16_neon(s, 8, 0, 0, d, 8, 0, 0, 8, 2, 0); },
         [](const void* s, const void* d) {
             return format("RasterCopyC16: src or dst is not WORD aligned. src %p. dst %p", s, d);
         }},
    };
    for (const std::string& backend : builtBackends()) {
        BackendScope scope(backend);
        for (const Refusal& r : refusals) {
            // Refilled for each refusal, so bytes written by an earlier call aren't counted
            // against this one. 0xC3 differs from the source's 0x5A, so copied pixels would show.
            std::memset(dst, 0xC3, sizeof dst);
            LogCapture capture(false);
            r.call(src + r.srcOffset, dst + r.dstOffset);
            // Comparing with a one-element vector demands exactly one line, not just that the line
            // is among others.
            EXPECT_EQ(failureLines(capture), std::vector<std::string>{r.line(src + r.srcOffset, dst + r.dstOffset)})
                << r.what;
            for (uint8_t b : dst)
                ASSERT_EQ(b, 0xC3) << r.what;
        }
    }
}

// The scalar 16-bit copy and the fills take any address; the 32-bit fill
// says it is slow and still fills.
TEST(RasterCases, ScalarRoutinesAcceptAnyAddress)
{
    alignas(16) uint8_t buffer[80];
    std::memset(buffer, 0, sizeof buffer);
    {
        LogCapture capture(false);
        // With x 1 the first filled pixel starts at byte 1 + 4 = 5, which is not a multiple of 4.
        RasterFillC32(buffer + 1, 4, 1, 3, 2, 0x01020304);
        EXPECT_EQ(failureLines(capture),
                  std::vector<std::string>{"Slow RasterFillC32 has been started due to misalignment of dst pointer"});
    }
    // The byte offset is the odd start, plus the row, x offset and column in pixels of 4 bytes:
    // row 1, i 2 gives 1 + 7 * 4 = 29.
    for (size_t row = 0; row < 2; ++row)
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(get(std::vector<uint8_t>(buffer, buffer + 80), 1 + (row * 4 + 1 + i) * 4, 4), 0x01020304u);
    uint8_t source[9] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    uint8_t target[9] = {};
    // Four 16-bit pixels are 8 bytes, which from index 1 reach exactly to the end of both 9-byte
    // arrays.
    RasterCopyC16(source + 1, 4, 0, target + 1, 4, 0, 4, 1);
    EXPECT_EQ(std::vector<uint8_t>(target + 1, target + 9), std::vector<uint8_t>(source + 1, source + 9));
}

// Every backend of the build can be chosen by name and reads back as
// chosen; a name the build lacks is refused and leaves the choice. Without
// KAVRO_RASTER_VEC the machine's backend is the one running: host on x86,
// also in a build that adds the neon backend through SIMDe.
TEST(RasterCases, EveryBuiltBackendCanBeChosen)
{
    const std::vector<std::string> built = builtBackends();
    const char* wanted = std::getenv("KAVRO_RASTER_VEC");
    // An empty variable counts as unset. When it names a backend, the running one need not be the
    // first in the list, so the check is skipped.
    if (wanted == nullptr || *wanted == '\0') {
        EXPECT_EQ(rasterVecBackendName(), built.front());
    }
#if defined(KAVRO_RASTER_SIMDE)
    // The order matters: the check above takes the first entry as the machine's own backend.
    EXPECT_EQ(built.front(), "host");
    EXPECT_NE(std::find(built.begin(), built.end(), "neon"), built.end());
#endif
    for (const std::string& backend : built) {
        BackendScope scope(backend);
        ASSERT_TRUE(scope.ok()) << backend;
        EXPECT_EQ(rasterVecBackendName(), backend);
        // Tried while each backend in turn is selected: a refusal that fell back to the first
        // backend would go unnoticed if only that one were tested.
        EXPECT_FALSE(rasterSelectVecBackend("no-such-backend"));
        EXPECT_EQ(rasterVecBackendName(), backend);
    }
}

} // namespace
