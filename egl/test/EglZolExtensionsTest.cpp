// The platform extensions and the lock-surface entries at the simulators.
#include "EglClip.h"
#include "EglSurfaceTestSupport.h"

#include "egl/EglZol.h"
#include "platform/BitmapType.h"

#include <cstring>

namespace {

// One row of the clip table: the rectangle going in, the bitmap size, the expected return value
// and the rectangle expected afterwards. Where clipped is false, expected repeats rect, so the row
// also checks that a refused rectangle is left unchanged.
struct ClipCase {
    const char* name;
    EglZolRect rect;
    uint16_t width, height;
    bool clipped;
    EglZolRect expected;
};

// Covers both ways of bringing a rectangle inside. A size that runs over is cut, so x 100 with
// width 50 on 120 columns keeps 20. An origin past the edge moves to the last column, so x 130
// becomes 119 with width 1.
TEST(EglClipRectToBitMapTest, RectanglesAreBroughtInsideTheBitmap)
{
    const ClipCase cases[] = {
        {"inside", {1, 2, 3, 4}, 10, 10, true, {1, 2, 3, 4}},
        {"wider", {100, 0, 50, 5}, 120, 10, true, {100, 0, 20, 5}},
        {"x past the edge", {130, 0, 5, 5}, 120, 10, true, {119, 0, 1, 5}},
        {"taller", {0, 8, 1, 9}, 10, 10, true, {0, 8, 1, 2}},
        {"no width", {0, 0, 1, 1}, 0, 10, false, {0, 0, 1, 1}},
        {"no height", {0, 0, 1, 1}, 10, 0, false, {0, 0, 1, 1}},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the dimensions are set and the pixel pointer stays null, so the clip has to work
        // from width and height alone.
        BitMap bitmap{};
        bitmap.width = c.width;
        bitmap.height = c.height;
        // The clip edits the rectangle in place, so it gets a copy and the table stays const.
        EglZolRect rect = c.rect;
        EXPECT_EQ(EglClipRectToBitMap(&rect, &bitmap), c.clipped);
        EXPECT_EQ(std::memcmp(&rect, &c.expected, sizeof rect), 0);
    }
}

class EglZolTest : public EglSurfaceTest { };

// Locks do not nest: the refused second lock adds nothing, so one unlock releases the surface and
// the next unlock fails again.
TEST_F(EglZolTest, LockAndUnlockAlternate)
{
    void* window = windowManagerSimulator().createWindow(8, 8, 0);
    EGLSurface surface = eglCreateWindowSurface(m_display, configHandle(kConfigRgb565Native), window, nullptr);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    EXPECT_EQ(eglUnlockSurfaceKHR(m_display, surface), EGL_FALSE);
    // Reading the error also resets it, so each check has to come straight after the call that
    // failed, before another EGL call.
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
    EXPECT_EQ(eglLockSurfaceKHR(m_display, surface, nullptr), EGL_TRUE);
    EXPECT_EQ(eglLockSurfaceKHR(m_display, surface, nullptr), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
    EXPECT_TRUE(logged(0, "Surface already locked"));
    EXPECT_EQ(eglUnlockSurfaceKHR(m_display, surface), EGL_TRUE);
    EXPECT_EQ(eglUnlockSurfaceKHR(m_display, surface), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
    EXPECT_TRUE(logged(0, "Surface not locked : cannot unlock"));
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
}

// Follows pixels from the locked buffer through unlock and swap to the frame the window manager
// simulator received, once for each config.
TEST_F(EglZolTest, LockWriteUnlockSwapPostsTheWrittenPixels)
{
    const int configs[] = {kConfigRgb565Native, kConfigArgb8888Native};
    for (const int config : configs) {
        SCOPED_TRACE(config);
        void* window = windowManagerSimulator().createWindow(5, 3, 0);
        EGLSurface surface = eglCreateWindowSurface(m_display, configHandle(config), window, nullptr);
        ASSERT_NE(surface, EGL_NO_SURFACE);
        ASSERT_EQ(eglLockSurfaceKHR(m_display, surface, nullptr), EGL_TRUE);
        // The two queries are checked only for success. An EGLint has 32 bits and cannot carry a
        // 64-bit address, so the test reaches the pixels through lockedBuffer instead.
        EGLint pointer = 0, pitch = 0;
        ASSERT_EQ(eglQuerySurface(m_display, surface, EGL_BITMAP_PITCH_KHR, &pitch), EGL_TRUE);
        ASSERT_EQ(eglQuerySurface(m_display, surface, EGL_BITMAP_POINTER_KHR, &pointer), EGL_TRUE);
        const PlatformBitmap& locked = eglSurfaceOf(surface)->lockedBuffer;
        ASSERT_NE(locked.pixels, nullptr);
        auto* pixels = static_cast<unsigned char*>(locked.pixels);
        // The stride counts bytes here, so the loop fills any padding at the row ends too. The
        // pattern is cut to eight bits: byte 36 is 253 and byte 37 is 4. As 7 is odd it repeats
        // only after 256 bytes, so small shifts show up.
        for (uint32_t i = 0; i < locked.stride * locked.height; ++i)
            pixels[i] = static_cast<unsigned char>(i * 7 + 1);
        // The copy is taken while the surface is still locked, because the pointer must not be
        // relied on after the unlock.
        const std::vector<unsigned char> written(pixels, pixels + locked.stride * locked.height);
        ASSERT_EQ(eglUnlockSurfaceKHR(m_display, surface), EGL_TRUE);
        ASSERT_EQ(eglSwapBuffers(m_display, surface), EGL_TRUE);
        const std::vector<WindowFrame> frames = windowManagerSimulator().frames(window);
        ASSERT_FALSE(frames.empty());
        // The newest frame is compared byte for byte with the copy, row padding included.
        EXPECT_EQ(frames.back().pixels, written);
        EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
        windowManagerSimulator().destroyWindow(window);
    }
}

// Reading 50 columns from column 100 of a 120-column window leaves 20, so source columns 100 to
// 119 should land in columns 0 to 19.
TEST_F(EglZolTest, CopyFromReadToWriteCopiesTheClippedColumns)
{
    // Set before the surface is created, as the test then writes and reads the surface's own front
    // and back buffers directly.
    surfManEnabled = 0;
    void* window = windowManagerSimulator().createWindow(120, 4, 0);
    EGLSurface surface = eglCreateWindowSurface(m_display, configHandle(kConfigArgb8888Native), window, nullptr);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    EglSurface* s = eglSurfaceOf(surface);
    auto* front = static_cast<uint32_t*>(s->frontBuffer.bitmap.pixels);
    // Each pixel holds its own index, so a copied value tells where it came from. The high byte
    // keeps even pixel 0 different from zero, which the count below depends on.
    for (uint32_t i = 0; i < 120 * 4; ++i)
        front[i] = 0xFF000000u | i;
    const EglZolRect read = {100, 0, 50, 4};
    const EglZolRect write = {0, 0, 50, 4};
    ASSERT_EQ(eglCopyFromReadToWriteWindowSurfaceZol(m_display, surface, &read, &write), EGL_TRUE);
    const auto* back = static_cast<const uint32_t*>(s->backBuffer.bitmap.pixels);
    // Counts the non-zero pixels of the first row only; this relies on the back buffer being zero
    // before the copy.
    int copied = 0;
    for (uint32_t x = 0; x < 120; ++x)
        copied += back[x] != 0 ? 1 : 0;
    EXPECT_EQ(copied, 20);
    // The last copied column, 19, must hold source column 100 + 19 = 119.
    EXPECT_EQ(back[19], 0xFF000000u | 119);
    EXPECT_TRUE(logged(3, "new width = 20"));
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
}

} // namespace

namespace {

// Holds two windows, each with its own surface and context, so one call can be given several
// swaps. The base fixture supplies the display, so its SetUp runs first and its TearDown last.
class EglSwapMultipleTest : public EglSurfaceTest {
protected:
    void SetUp() override
    {
        EglSurfaceTest::SetUp();
        // The bound API decides what kind of context eglCreateContext makes, so it is bound before
        // recreate.
        ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
        recreate();
    }
    // Two windows, their surfaces and a context each, made anew.
    void recreate()
    {
        // EGL puts off destroying a surface or context that is still current, so both are released
        // first.
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        for (int i = 0; i < 2; ++i) {
            // On the first call the arrays still hold their null initial values, so there is
            // nothing to destroy.
            if (m_surfaces[i] != EGL_NO_SURFACE)
                eglDestroySurface(m_display, m_surfaces[i]);
            if (m_contexts[i] != EGL_NO_CONTEXT)
                eglDestroyContext(m_display, m_contexts[i]);
            // The windows are 6 and 7 pixels wide, so the two surfaces differ in size.
            m_windows[i] = windowManagerSimulator().createWindow(6 + i, 4, 0);
            m_surfaces[i] =
                eglCreateWindowSurface(m_display, configHandle(kConfigArgb8888Native), m_windows[i], nullptr);
            ASSERT_NE(m_surfaces[i], EGL_NO_SURFACE);
            m_contexts[i] = eglCreateContext(m_display, configHandle(kConfigArgb8888Native), EGL_NO_CONTEXT, nullptr);
            ASSERT_NE(m_contexts[i], EGL_NO_CONTEXT);
        }
    }
    void TearDown() override
    {
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        for (int i = 0; i < 2; ++i) {
            eglDestroySurface(m_display, m_surfaces[i]);
            eglDestroyContext(m_display, m_contexts[i]);
        }
        EglSurfaceTest::TearDown();
    }
    size_t frames(int i) const { return windowManagerSimulator().frames(m_windows[i]).size(); }

    void* m_windows[2] = {};
    EGLSurface m_surfaces[2] = {};
    EGLContext m_contexts[2] = {};
};

// The name goes into the failure trace; the flag picks the value of surfManEnabled for the run.
struct MultipleCase {
    const char* name;
    bool surfaceManager;
};

// One call must add one frame to each window through a single PostWindowSurfaces, then leave the
// caller's context and draw surface current as before.
TEST_F(EglSwapMultipleTest, TwoWindowsAreShownByOnePostAndThePreviousContextReturns)
{
    const MultipleCase cases[] = {{"surface manager", true}, {"own buffers", false}};
    for (const MultipleCase& c : cases) {
        SCOPED_TRACE(c.name);
        surfManEnabled = c.surfaceManager ? 1 : 0;
        // The surfaces are made anew after the switch changes, so both are created under the mode
        // being tested.
        recreate();
        if (c.surfaceManager) {
            // Here both surfaces stay locked across the swap and are unlocked only after the
            // checks.
            for (EGLSurface surface : m_surfaces)
                ASSERT_EQ(eglLockSurfaceKHR(m_display, surface, nullptr), EGL_TRUE);
        }
        ASSERT_EQ(eglMakeCurrent(m_display, m_surfaces[1], m_surfaces[1], m_contexts[1]), EGL_TRUE);
        // Counts are taken after eglMakeCurrent, so only the effects of the swap are measured.
        const size_t before[2] = {frames(0), frames(1)};
        const std::vector<WMCall> callsBefore = windowManagerSimulator().calls();
        // No length is passed: EGL_NO_SURFACE and EGL_NO_CONTEXT end the lists.
        const EGLSurface surfaces[] = {m_surfaces[0], m_surfaces[1], EGL_NO_SURFACE};
        const EGLContext contexts[] = {m_contexts[0], m_contexts[1], EGL_NO_CONTEXT};
        ASSERT_EQ(eglSwapMultipleBuffersZol(m_display, surfaces, contexts), EGL_TRUE);
        EXPECT_EQ(frames(0), before[0] + 1);
        EXPECT_EQ(frames(1), before[1] + 1);
        const std::vector<WMCall> calls = windowManagerSimulator().calls();
        // The simulator's call list keeps growing, so counting starts at its earlier length.
        const auto posts =
            std::count(calls.begin() + static_cast<long>(callsBefore.size()), calls.end(), WMCall::PostWindowSurfaces);
        // Either of these calls would mean that a window had been posted on its own.
        const auto single =
            std::count(calls.begin() + static_cast<long>(callsBefore.size()), calls.end(), WMCall::SetWindowBuffer) +
            std::count(calls.begin() + static_cast<long>(callsBefore.size()), calls.end(),
                       WMCall::SetWindowSurfaceBuffer);
        EXPECT_EQ(posts, 1);
        EXPECT_EQ(single, 0);
        EXPECT_EQ(eglGetCurrentContext(), m_contexts[1]);
        EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), m_surfaces[1]);
        EXPECT_EQ(eglSurfaceOf(m_surfaces[0])->suspended, 0);
        if (c.surfaceManager) {
            for (EGLSurface surface : m_surfaces)
                eglUnlockSurfaceKHR(m_display, surface);
        }
    }
}

// Two surfaces are paired first with one context, then with three. Both must be refused with no
// new window manager call, so the lengths are checked before the first swap.
TEST_F(EglSwapMultipleTest, MismatchedArraysFailBeforeAnythingIsSwapped)
{
    const EGLSurface surfaces[] = {m_surfaces[0], m_surfaces[1], EGL_NO_SURFACE};
    // The extra terminator makes this array as long as the surface list, so reading both side by
    // side stays in bounds.
    const EGLContext shorter[] = {m_contexts[0], EGL_NO_CONTEXT, EGL_NO_CONTEXT};
    const EGLContext longer[] = {m_contexts[0], m_contexts[1], m_contexts[0], EGL_NO_CONTEXT};
    const EGLContext* cases[] = {shorter, longer};
    for (const EGLContext* contexts : cases) {
        const std::vector<WMCall> before = windowManagerSimulator().calls();
        EXPECT_EQ(eglSwapMultipleBuffersZol(m_display, surfaces, contexts), EGL_FALSE);
        EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
        EXPECT_EQ(windowManagerSimulator().calls().size(), before.size());
    }
    EXPECT_EQ(eglSwapMultipleBuffersZol(m_display, nullptr, shorter), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
}

} // namespace

namespace {

// Resizing reaches the back buffer, is refused while the surface is locked, and works on the
// surface's own buffers.
TEST_F(EglZolTest, ResizeAndDirtyRegionChecksAndEffects)
{
    surfManEnabled = 0;
    void* window = windowManagerSimulator().createWindow(8, 8, 0);
    EGLSurface surface = eglCreateWindowSurface(m_display, configHandle(kConfigRgb565Native), window, nullptr);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    ASSERT_EQ(eglResizeWindowSurfaceZol(m_display, surface, 12, 6), EGL_TRUE);
    const EglSurface* s = eglSurfaceOf(surface);
    EXPECT_EQ(s->width, 12);
    EXPECT_EQ(s->backBuffer.bitmap.width, 12);
    EXPECT_EQ(s->backBuffer.bitmap.height, 6);

    ASSERT_EQ(eglLockSurfaceKHR(m_display, surface, nullptr), EGL_TRUE);
    EXPECT_EQ(eglResizeWindowSurfaceZol(m_display, surface, 4, 4), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_TRUE(logged(0, "eglResizeWindowSurfaceZol: can not resize locked surface"));
    ASSERT_EQ(eglUnlockSurfaceKHR(m_display, surface), EGL_TRUE);

    // A window's dirty rectangle is the window manager's: left as it is.
    const EglZolRect rect = {1, 2, 3, 4};
    // The rectangle passed in is 3 wide; the width saved here must survive the call.
    const uint16_t width = s->dirtyRect.w;
    EXPECT_EQ(eglSetDirtyRegionZol(m_display, surface, &rect), EGL_TRUE);
    EXPECT_EQ(s->dirtyRect.w, width);
    EXPECT_EQ(eglSetDirtyRegionZol(m_display, EGL_NO_SURFACE, &rect), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_TRUE(logged(0, "Current EGL Surface is EGL_NO_SURFACE"));

    // No rectangles: the top-left overlap of the shown and back buffers.
    auto* front = static_cast<uint16_t*>(s->frontBuffer.bitmap.pixels);
    // Pixel 7 of the first row lies inside both the original width of 8 and the resized width of
    // 12, so it belongs to the overlap.
    front[7] = 0x1234;
    EXPECT_EQ(eglCopyFromReadToWriteWindowSurfaceZol(m_display, surface, nullptr, nullptr), EGL_TRUE);
    EXPECT_EQ(static_cast<const uint16_t*>(s->backBuffer.bitmap.pixels)[7], 0x1234);
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
}

} // namespace
