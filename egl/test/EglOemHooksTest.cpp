/*
 * Checks the hooks that describe native windows and pixmaps to the kit, and the blits offered
 * beside them. The description tests fill an OemNativeInfo with a known byte pattern, call a hook,
 * then compare both the fields it should write and those it should leave. The window hook finds
 * its answer through the surface created on the window, so that surface has to exist first. The
 * blit tests run on small arrays whose strides exceed the copied width, which exposes writes
 * outside the rectangle.
 */
#include "EglSurfaceTestSupport.h"

#include "gpukit/OemHooks.h"
#include "platform/BitmapType.h"
#include "rasterfw/RasterNeon.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

using EglOemHooksTest = EglSurfaceTest;

// A non-zero fill makes an unwritten word distinguishable from one the hook set to 0, such as the
// window's pixels[0] or alphaSize.
OemNativeInfo untouched()
{
    OemNativeInfo info;
    std::memset(&info, 0x5A, sizeof info);
    return info;
}

// Compares raw bytes, so a hook that fails must not have written even a single field.
bool same(const OemNativeInfo& a, const OemNativeInfo& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The window is resized after its surface is made, so 30 x 12 can only come from the window itself
// and not from the 24 x 10 it had at creation. The colour sizes follow the RGB565 config: 5 + 6 +
// 5 = 16 bits.
TEST_F(EglOemHooksTest, AWindowReportsItsSizeOrTheExplicitResizeAndItsFrontBuffersType)
{
    ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    void* window = windowManagerSimulator().createWindow(24, 10, 0);
    EGLSurface surface = eglCreateWindowSurface(m_display, configHandle(kConfigRgb565Vg), window, nullptr);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    EglSurface* record = eglSurfaceOf(surface);

    windowManagerSimulator().resizeWindow(window, 30, 12);
    OemNativeInfo info = untouched();
    OEMegl_NW_getInfo(window, &info);
    EXPECT_EQ(info.width, 30);
    EXPECT_EQ(info.height, 12);
    EXPECT_EQ(info.stride, -1);
    EXPECT_EQ(info.pixels[0], 0u);
    EXPECT_EQ(info.bitsPerPixel, 16);
    EXPECT_EQ(info.redSize, 5);
    EXPECT_EQ(info.greenSize, 6);
    EXPECT_EQ(info.blueSize, 5);
    EXPECT_EQ(info.alphaSize, 0);
    EXPECT_EQ(info.premultiplied, 0);
    // Words the hook does not write keep the kit's values.
    EXPECT_EQ(info.pixels[1], untouched().pixels[1]);
    EXPECT_EQ(info.bitmapType, untouched().bitmapType);

    // With the flag set, the record's size wins over the window's: 40 x 16 is reported although
    // the window is still 30 x 12.
    record->explicitResizePending = 1;
    record->width = 40;
    record->height = 16;
    OEMegl_NW_getInfo(window, &info);
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 16);
    EXPECT_TRUE(logged(3, "OEMegl_NW_getInfo: explicit resize: taking size from descriptor: 40 W x 16 H"));
    record->explicitResizePending = 0;
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
}

// The rows cover a null window, a window with no EGL surface on it, and a window whose property
// query fails. Each has its own log line, so the log need not be cleared between rows.
TEST_F(EglOemHooksTest, AWindowHookThatCannotAnswerWritesNothing)
{
    void* bare = windowManagerSimulator().createWindow(8, 8, 0);
    struct Case {
        void* window;
        bool failProperty;
        const char* line;
    };
    const Case cases[] = {
        {nullptr, false, "OEMegl_NW_getInfo: Invalid window handle 0x00000000"},
        {bare, false, "OEMegl_NW_getInfo: Missing property context?!"},
        {bare, true, "OEMegl_NW_getInfo: Failed to get window context info"},
    };
    for (const Case& c : cases) {
        // The failure is armed just before the hook call, so that the hook's own property query is
        // the one that meets it.
        if (c.failProperty)
            windowManagerSimulator().failNext(WMCall::GetWindowProperty, 9);
        OemNativeInfo info = untouched();
        OEMegl_NW_getInfo(c.window, &info);
        EXPECT_TRUE(same(info, untouched())) << c.line;
        EXPECT_TRUE(logged(0, c.line)) << c.line;
    }
    // Both validators answer 1 even for a null window and for display 7, so a 1 does not prove
    // that the handle is usable.
    EXPECT_EQ(OEMegl_NW_validateWindow(nullptr), 1);
    EXPECT_EQ(OEMegl_ND_validateDisplay(7), 1);
}

TEST_F(EglOemHooksTest, PixmapsReportTheirFieldsAndXrgbReportsAlphaEight)
{
    uint32_t pixels[4] = {};
    struct Case {
        uint32_t type;
        int32_t bits;
        int32_t alpha;
        int32_t premultiplied;
    };
    const Case cases[] = {
        {kBitmapTypeXrgb8888, 32, 8, 0},
        {kBitmapTypeRgbx8888, 32, 8, 0},
        {kBitmapTypeRgb565, 16, 0, 0},
        {kBitmapTypeArgb8888Premultiplied, 32, 8, 1},
    };
    for (const Case& c : cases) {
        // The stride is in bytes, 2 pixels x 4 = 8, and is reported as given even for the 16-bit
        // row.
        BitMap pixmap{c.type, 2, 1, pixels, 8};
        OemNativeInfo info = untouched();
        OEMegl_NP_getInfo(&pixmap, &info);
        EXPECT_EQ(info.width, 2);
        EXPECT_EQ(info.height, 1);
        EXPECT_EQ(info.stride, 8);
        EXPECT_EQ(info.bitsPerPixel, c.bits);
        EXPECT_EQ(info.alphaSize, c.alpha) << std::hex << c.type;
        EXPECT_EQ(info.premultiplied, c.premultiplied) << std::hex << c.type;
        // Unlike the window hook, which sets only the first address word to 0, the pixmap hook
        // puts the pixel address in all of them.
        for (uintptr_t address : info.pixels)
            EXPECT_EQ(address, reinterpret_cast<uintptr_t>(pixels));
        EXPECT_EQ(info.reserved13, untouched().reserved13);
    }
    EXPECT_TRUE(logged(0, "OEMegl_NP_getInfo: pPixmap->bType == BMT_32BPP_XRGB8888 or == BMT_32BPP_RGBX8888"));
    EXPECT_TRUE(logged(0, "OEMegl_NP_getInfo: pPixmap->bType != BMT_32BPP_XRGB8888 and != BMT_32BPP_RGBX8888 type "
                          "is 0xC5"));
    OemNativeInfo info = untouched();
    OEMegl_NP_getInfo(nullptr, &info);
    EXPECT_TRUE(same(info, untouched()));
    EXPECT_EQ(OEMegl_NP_validatePixmap(nullptr), 1);
    EXPECT_TRUE(logged(3, "OEMegl_NP_validatePixmap() called"));
}

TEST_F(EglOemHooksTest, TheCopyBlitCopiesTheRectangleAndTheSameRectangleChangesNothing)
{
    // Strides in pixels; a 3 x 2 rectangle from (1, 1) of a 4-wide source to
    // (0, 0) of a 5-wide destination.
    uint32_t source[4 * 3];
    // The low bits of each pixel hold its index, so a misplaced copy shows which source pixel it
    // came from.
    for (uint32_t i = 0; i < 12; ++i)
        source[i] = 0xFF000000u | i;
    uint32_t target[5 * 2] = {};
    OEMegl_copyBlit(source, 4, 1, 1, target, 5, 0, 0, 3, 2, 0);
    // The first copied pixel is at row 1, column 1, index 1 x 4 + 1 = 5, and the next row starts
    // at 5 + 4 = 9. The last two columns stay 0 because the rectangle is 3 wide and the target 5.
    const uint32_t expected[5 * 2] = {0xFF000005u, 0xFF000006u, 0xFF000007u, 0, 0,
                                      0xFF000009u, 0xFF00000Au, 0xFF00000Bu, 0, 0};
    EXPECT_EQ(std::memcmp(target, expected, sizeof target), 0);
    uint32_t before[4 * 3];
    std::memcpy(before, source, sizeof source);
    OEMegl_copyBlit(source, 4, 0, 0, source, 4, 0, 0, 4, 3, 0);
    EXPECT_EQ(std::memcmp(before, source, sizeof source), 0);
}

// The premultiplying blits hand their arguments to the raster routines
// as they are: the same pixels come out as from the routines themselves,
// and the colours are the formulas' (C x A / 255 and 255 x C / A,
// rounded).
TEST_F(EglOemHooksTest, ThePremultiplyingBlitsAreTheRasterRoutines)
{
    // Two rows of three, strides in pixels wider than the rows.
    const uint32_t source[2 * 4] = {0x80FF0000u, 0xFF336699u, 0x00FFFFFFu, 0xDEADBEEFu,
                                    0x40404040u, 0x01010101u, 0xFF000000u, 0xDEADBEEFu};
    struct Case {
        const char* what;
        std::function<void(uint32_t*)> hook;
        std::function<void(uint32_t*)> routine;
        uint32_t first; // the first pixel out
    };
    // For the first pixel, alpha is 0x80 and red 0xFF. Premultiplying gives 255 x 128 / 255 = 128,
    // or 0x80. Un-premultiplying gives 255 x 255 / 128, about 508, so the expected 0xFF also shows
    // that the result is capped at 255.
    const Case cases[] = {
        {"premultiply", [&](uint32_t* out) { OEMegl_premultiplyBlit(source, 4, 3, 2, out, 5); },
         [&](uint32_t* out) { RasterPremultiplyARGB8888_neon(source, 4, 3, 2, out, 5); }, 0x80800000u},
        {"un-premultiply", [&](uint32_t* out) { OEMegl_unpremultiplyBlit(source, 4, 3, 2, out, 5); },
         [&](uint32_t* out) { RasterARGB8888PreToARGB8888_neon(source, 4, 3, 2, out, 5); }, 0x80FF0000u},
    };
    for (const Case& c : cases) {
        uint32_t fromHook[2 * 5];
        uint32_t fromRoutine[2 * 5];
        // Both outputs get the same fill, because the comparison below covers the whole arrays,
        // including pixels that neither call writes.
        std::fill(std::begin(fromHook), std::end(fromHook), 0x5A5A5A5Au);
        std::fill(std::begin(fromRoutine), std::end(fromRoutine), 0x5A5A5A5Au);
        c.hook(fromHook);
        c.routine(fromRoutine);
        EXPECT_EQ(std::memcmp(fromHook, fromRoutine, sizeof fromHook), 0) << c.what;
        EXPECT_EQ(fromHook[0], c.first) << c.what;
        // Pixels past each row's width are left alone.
        EXPECT_EQ(fromHook[3], 0x5A5A5A5Au) << c.what;
        // Index 9 is row 1, column 4, the last padding pixel of the second row.
        EXPECT_EQ(fromHook[9], 0x5A5A5A5Au) << c.what;
    }
}

} // namespace
