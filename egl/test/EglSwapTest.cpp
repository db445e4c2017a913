// The swap road at the window and surface manager simulators: what a swap
// posts, the preserved copy-back, resizes and their rollback, the surface
// manager's end of render, and eglCopyBuffers's routines.
#include "EglSwap.h"
#include "EglSurfaceTestSupport.h"

#include "egl/EglZol.h"
#include "platform/BitmapType.h"
#include "platform/KernelCallDouble.h"
#include "platform/PlatformErrors.h"

#include <cstring>

namespace {

EGLSurface nativeWindowSurface(EGLDisplay display, int config, void* window, const EGLint* attributes = nullptr)
{
    return eglCreateWindowSurface(display, configHandle(config), window, attributes);
}

// Gives 2 for 16-bit and 4 for 32-bit types, the two sizes that the pixel helpers below tell
// apart.
uint32_t bytesPerPixel(const BitMap& bitmap)
{
    return static_cast<uint32_t>(bitmap_type_property(bitmap.bType, kBitmapPropertyBitsPerPixel)) / 8;
}

// A pixel value no two places share: (x + 1) | (y + 1) << 8, with the alpha
// byte set for 32-bit buffers.
uint32_t pattern(uint32_t x, uint32_t y, uint32_t bytes)
{
    // Adding 1 keeps drawn pixels different from the zeros of an untouched buffer. Pixel (31, 15)
    // becomes 0x1020. Values stay distinct while x + 1 and y + 1 each fit in one byte, so test
    // windows must stay below 256 pixels a side.
    const uint32_t value = (x + 1) | (y + 1) << 8;
    return bytes == 4 ? value | 0xFF000000u : value & 0xFFFFu;
}

uint32_t pixelAt(const void* pixels, uint32_t stride, uint32_t bytes, uint32_t x, uint32_t y)
{
    // The stride is in bytes, so rows are stepped on a byte pointer. With a stride of 8 and 2-byte
    // pixels, (2, 1) lies at 8 + 4 = 12.
    const auto* row = static_cast<const unsigned char*>(pixels) + size_t{y} * stride;
    if (bytes == 4) {
        uint32_t value;
        // Copied with memcpy because the source can be a plain byte vector, such as a recorded
        // frame, with no uint32_t object in it.
        std::memcpy(&value, row + 4 * x, 4);
        return value;
    }
    uint16_t value;
    std::memcpy(&value, row + 2 * x, 2);
    return value;
}

// The writing counterpart of pixelAt with the same addressing. For 16-bit pixels the upper half of
// value is dropped.
void setPixel(void* pixels, uint32_t stride, uint32_t bytes, uint32_t x, uint32_t y, uint32_t value)
{
    auto* row = static_cast<unsigned char*>(pixels) + size_t{y} * stride;
    if (bytes == 4) {
        std::memcpy(row + 4 * x, &value, 4);
    } else {
        const auto narrow = static_cast<uint16_t>(value);
        std::memcpy(row + 2 * x, &narrow, 2);
    }
}

// Writes only the visible width of each row; padding up to the stride keeps what it held.
void drawPattern(BitMap& bitmap)
{
    const uint32_t bytes = bytesPerPixel(bitmap);
    for (uint32_t y = 0; y < bitmap.height; ++y)
        for (uint32_t x = 0; x < bitmap.width; ++x)
            setPixel(bitmap.pixels, bitmap.stride, bytes, x, y, pattern(x, y, bytes));
}

// Runs the surface fixture with the surface manager off, so that swaps exchange the layer's own
// front and back buffers. Tests of the surface-manager road switch it on again themselves, before
// creating their window.
class EglSwapTest : public EglSurfaceTest {
protected:
    void SetUp() override
    {
        EglSurfaceTest::SetUp();
        // Must follow the base SetUp, which sets surfManEnabled to 1.
        surfManEnabled = 0;
        copyBackEnabled = 1;
    }
    void TearDown() override
    {
        copyBackEnabled = 1;
        EglSurfaceTest::TearDown();
    }
};

struct CopyBackCase {
    const char* name;
    int config;
    EglDirtyRect dirty;
    // The area of the new back buffer that must hold the drawn pattern after the swap; everywhere
    // else must read 0.
    EglDirtyRect copied;
};

// After a preserved swap, the buffer now at the back gets the posted pixels copied into it. A
// dirty rectangle that fits limits the copy, and one that crosses an edge makes it cover the whole
// buffer. In a 64 x 80 window, 50 + 30 = 80 passes the right edge and 60 + 40 = 100 passes the
// bottom.
TEST_F(EglSwapTest, APreservedSwapCopiesTheDirtyRectangleOrTheBuffersOverlap)
{
    const CopyBackCase cases[] = {
        {"32-bit, inside", kConfigArgb8888Native, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"16-bit, inside", kConfigRgb565Native, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"past the right edge", kConfigArgb8888Native, {50, 20, 30, 40}, {0, 0, 64, 80}},
        {"past the bottom edge", kConfigRgb565Native, {10, 60, 30, 40}, {0, 0, 64, 80}},
    };
    for (const CopyBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        void* window = windowManagerSimulator().createWindow(64, 80, 0);
        EGLSurface surface = nativeWindowSurface(m_display, c.config, window);
        ASSERT_NE(surface, EGL_NO_SURFACE);
        EglSurface* s = eglSurfaceOf(surface);
        // The copy-back depends on this default, so the test stops here if a new surface starts
        // with another behaviour.
        ASSERT_EQ(s->swapBehavior, EGL_BUFFER_PRESERVED);
        drawPattern(s->backBuffer.bitmap);
        windowManagerSimulator().setDirtyRect(window, c.dirty.x, c.dirty.y, c.dirty.w, c.dirty.h);

        ASSERT_EQ(eglSwapBuffers(m_display, surface), EGL_TRUE);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        // Read after the swap, when backBuffer describes the other buffer. Nothing was ever drawn
        // into that one, which is why pixels outside the copied area are expected to be 0.
        const BitMap& back = s->backBuffer.bitmap;
        const uint32_t bytes = bytesPerPixel(back);
        int wrong = 0;
        for (uint32_t y = 0; y < back.height; ++y)
            for (uint32_t x = 0; x < back.width; ++x) {
                // Half-open ranges: the rectangle {10, 20, 30, 40} covers x 10 to 39 and y 20 to
                // 59.
                const bool inside = x >= c.copied.x && x < uint32_t{c.copied.x} + c.copied.w && y >= c.copied.y &&
                                    y < uint32_t{c.copied.y} + c.copied.h;
                const uint32_t expected = inside ? pattern(x, y, bytes) : 0;
                // Mismatches are counted so that a broken copy gives one failure per case and not
                // up to 64 * 80 = 5120 of them.
                wrong += pixelAt(back.pixels, back.stride, bytes, x, y) != expected ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
        windowManagerSimulator().destroyWindow(window);
    }
}

struct PostCase {
    const char* name;
    int config;
    EGLint swapBehavior;
    EGLint renderBuffer;
};

// Odd sizes bring padding into play: 13 RGB565 pixels take 26 bytes in a row of 32, and 13
// ARGB8888 pixels take 52 in a row of 56.
TEST_F(EglSwapTest, ASwapPostsExactlyThePixelsDrawn)
{
    const PostCase cases[] = {
        {"32-bit preserved", kConfigArgb8888Native, EGL_BUFFER_PRESERVED, EGL_BACK_BUFFER},
        {"32-bit destroyed", kConfigArgb8888Native, EGL_BUFFER_DESTROYED, EGL_BACK_BUFFER},
        {"16-bit destroyed", kConfigRgb565Native, EGL_BUFFER_DESTROYED, EGL_BACK_BUFFER},
        {"16-bit single buffer", kConfigRgb565Native, EGL_BUFFER_PRESERVED, EGL_SINGLE_BUFFER},
    };
    for (const PostCase& c : cases) {
        SCOPED_TRACE(c.name);
        void* window = windowManagerSimulator().createWindow(13, 7, 0);
        const EGLint attributes[] = {EGL_RENDER_BUFFER, c.renderBuffer, EGL_NONE};
        EGLSurface surface = nativeWindowSurface(m_display, c.config, window, attributes);
        ASSERT_NE(surface, EGL_NO_SURFACE);
        // Set after creation and before drawing, so both swap behaviours take the same path
        // through the test.
        ASSERT_EQ(eglSurfaceAttrib(m_display, surface, EGL_SWAP_BEHAVIOR, c.swapBehavior), EGL_TRUE);
        EglSurface* s = eglSurfaceOf(surface);
        // A single-buffered surface is drawn into its front buffer, which is then also the one
        // posted.
        BitMap& drawn = c.renderBuffer == EGL_SINGLE_BUFFER ? s->frontBuffer.bitmap : s->backBuffer.bitmap;
        drawPattern(drawn);
        // Copied before the swap, because afterwards the surface's records may describe other
        // buffers. It takes whole rows with their padding, as the recorded frame does.
        const std::vector<unsigned char> expected(static_cast<unsigned char*>(drawn.pixels),
                                                  static_cast<unsigned char*>(drawn.pixels) +
                                                      size_t{drawn.stride} * drawn.height);

        ASSERT_EQ(eglSwapBuffers(m_display, surface), EGL_TRUE);
        const std::vector<WindowFrame> frames = windowManagerSimulator().frames(window);
        ASSERT_EQ(frames.size(), 2u); // the shown empty buffer, then the post
        EXPECT_EQ(frames[1].width, 13u);
        EXPECT_EQ(frames[1].height, 7u);
        EXPECT_EQ(frames[1].pixels, expected);
        EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
        windowManagerSimulator().destroyWindow(window);
    }
    expectNothingLives();
}

// Tells two refusals apart. A valid pbuffer gives EGL_FALSE with no error set, while a missing
// surface gives EGL_FALSE with EGL_BAD_SURFACE and a log line.
TEST_F(EglSwapTest, SurfacesThatAreNoWindowsAreNotSwappedAndLeaveNoError)
{
    ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
    EGLSurface pbuffer = eglCreatePbufferSurface(m_display, configHandle(kConfigArgb8888Native), size);
    ASSERT_NE(pbuffer, EGL_NO_SURFACE);
    EXPECT_EQ(eglSwapBuffers(m_display, pbuffer), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(eglSwapBuffers(m_display, EGL_NO_SURFACE), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_TRUE(logged(0, "eglSwapBuffers: no surface"));
    EXPECT_EQ(eglDestroySurface(m_display, pbuffer), EGL_TRUE);
}

// A resize takes two swaps to become visible: the first still posts the old 32 x 16 picture and
// enlarges the back buffer, and the second posts the 48 x 24 one.
TEST_F(EglSwapTest, AGrownWindowGetsBuffersOfItsNewSize)
{
    void* window = windowManagerSimulator().createWindow(32, 16, 0);
    EGLSurface surface = nativeWindowSurface(m_display, kConfigArgb8888Native, window);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    EglSurface* s = eglSurfaceOf(surface);
    // Changes only the window; the surface keeps 32 x 16 until a swap compares the two.
    windowManagerSimulator().resizeWindow(window, 48, 24);

    // The swap that notices the new size resizes the back buffer...
    ASSERT_EQ(eglSwapBuffers(m_display, surface), EGL_TRUE);
    EXPECT_EQ(s->width, 48);
    EXPECT_EQ(s->height, 24);
    EXPECT_EQ(s->backBuffer.bitmap.width, 48);
    EXPECT_EQ(s->backBuffer.bitmap.height, 24);
    EXPECT_EQ(s->backBuffer.bitmap.stride, 48u * 4);
    // Drawn after the first swap, since only then does the back buffer have room for 48 x 24
    // pixels.
    drawPattern(s->backBuffer.bitmap);

    // ...and the next one shows a front buffer of that size.
    ASSERT_EQ(eglSwapBuffers(m_display, surface), EGL_TRUE);
    const std::vector<WindowFrame> frames = windowManagerSimulator().frames(window);
    // One frame from creation and one from each of the two swaps.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].width, 32u);
    EXPECT_EQ(frames[2].width, 48u);
    EXPECT_EQ(frames[2].height, 24u);
    // The last pixel of the new size, (47, 23), is 0xFF001830. It proves that the frame really
    // holds the enlarged content and not just a larger size.
    EXPECT_EQ(pixelAt(frames[2].pixels.data(), frames[2].stride, 4, 47, 23), pattern(47, 23, 4));
    EXPECT_EQ(s->frontBuffer.bitmap.width, 48);
    // resizeBuffer is only a holding place during a resize; once the new front buffer is shown it
    // must be empty again.
    EXPECT_EQ(s->resizeBuffer.bitmap.pixels, nullptr);
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
    windowManagerSimulator().destroyWindow(window);
    expectNothingLives();
}

// Calls the resize directly, with its mapping refused, and expects the old size, the old buffer
// record and the old pixels to be still in place.
TEST_F(EglSwapTest, AResizeWhoseBufferCannotBeMadeRestoresTheSurface)
{
    void* window = windowManagerSimulator().createWindow(32, 16, 0);
    EGLSurface surface = nativeWindowSurface(m_display, kConfigRgb565Native, window);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    EglSurface* s = eglSurfaceOf(surface);
    drawPattern(s->backBuffer.bitmap);
    // A copy of the record, not of the pixels. Comparing it byte by byte later also covers the
    // pixel pointer, so an equally sized replacement buffer would not pass.
    const EglBufferRecord back = s->backBuffer;
    {
        // The scope limits the double to the resize, leaving the later destruction with the normal
        // kernel calls.
        KernelCallDouble calls;
        calls.failNext(KernelCall::MapMemory, kPlatformErrorNoMemory);
        EXPECT_EQ(EglIntResizeBackBuffer(m_display, surface, 64, 64), EGL_FALSE);
    }
    EXPECT_TRUE(logged(0, "eglwarn: EglIntResizeBackBuffer: unable to alloc backbuffer."));
    EXPECT_EQ(s->width, 32);
    EXPECT_EQ(s->height, 16);
    EXPECT_EQ(std::memcmp(&s->backBuffer, &back, sizeof back), 0);
    // Reads through the restored pointer: the last pixel must still be 0x1020, so the old mapping
    // has to be alive and unchanged.
    EXPECT_EQ(pixelAt(s->backBuffer.bitmap.pixels, s->backBuffer.bitmap.stride, 2, 31, 15), pattern(31, 15, 2));
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
    windowManagerSimulator().destroyWindow(window);
    expectNothingLives();
}

// A surface-manager window with the next buffer started, as a lock leaves it.
void startRender(EglSurface* s)
{
    // A failed ASSERT leaves only this helper, so the calling test would carry on and fail at its
    // swap.
    ASSERT_EQ(SurfManStartRender(s->surfManHandle, &s->lockedBuffer), 0);
    // Marks the buffer as rendered to; a window whose buffer was never started has nothing to
    // post, as a later test shows.
    s->renderedBuffer = s->lockedBuffer;
}

struct EndRenderCase {
    const char* name;
    EGLint renderBuffer;
};

// A swap must end the render before it posts. When that fails, both kinds of window return
// EGL_FALSE with EGL_BAD_NATIVE_WINDOW and post no frame.
TEST_F(EglSwapTest, AFailedEndOfRenderPostsNothingAndFailsOnEveryRoad)
{
    surfManEnabled = 1;
    const EndRenderCase cases[] = {{"back buffer", EGL_BACK_BUFFER}, {"single buffer", EGL_SINGLE_BUFFER}};
    for (const EndRenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        void* window = windowManagerSimulator().createWindow(16, 16, 0);
        const EGLint attributes[] = {EGL_RENDER_BUFFER, c.renderBuffer, EGL_NONE};
        EGLSurface surface = nativeWindowSurface(m_display, kConfigRgb565Native, window, attributes);
        ASSERT_NE(surface, EGL_NO_SURFACE);
        EglSurface* s = eglSurfaceOf(surface);
        startRender(s);
        // Counted per window just before the swap, so the checks do not depend on how many frames
        // creation or starting a render leaves.
        const size_t before = windowManagerSimulator().frames(window).size();
        // Armed only after startRender and good for one call, so the second swap below meets a
        // working surface manager.
        surfaceManagerSimulator().failNext(SurfManCall::EndRender, kSurfManErrorNotRendering);
        EXPECT_EQ(eglSwapBuffers(m_display, surface), EGL_FALSE);
        EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_WINDOW);
        EXPECT_EQ(windowManagerSimulator().frames(window).size(), before);

        // Started again, the same swap posts the ended buffer.
        startRender(s);
        EXPECT_EQ(eglSwapBuffers(m_display, surface), EGL_TRUE);
        EXPECT_EQ(windowManagerSimulator().frames(window).size(), before + 1);
        // A successful swap clears the locked buffer, so the next frame has to start a render of
        // its own.
        EXPECT_EQ(s->lockedBuffer.pixels, nullptr);
        EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
        windowManagerSimulator().destroyWindow(window);
    }
}

// Swapping without a lock counts as success: the call returns EGL_TRUE, posts nothing and leaves
// only a warning.
TEST_F(EglSwapTest, ASurfaceManagerWindowNotRenderedToPostsNothing)
{
    surfManEnabled = 1;
    void* window = windowManagerSimulator().createWindow(16, 16, 0);
    EGLSurface surface = nativeWindowSurface(m_display, kConfigArgb8888Native, window);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    const size_t before = windowManagerSimulator().frames(window).size();
    EXPECT_EQ(eglSwapBuffers(m_display, surface), EGL_TRUE);
    EXPECT_EQ(windowManagerSimulator().frames(window).size(), before);
    char line[128];
    // Built at run time because the message contains the surface record's own word as eight hex
    // digits, which differs from run to run.
    std::snprintf(line, sizeof line,
                  "eglwarn: eglIntSwapBuffers - surface (0x%08x) wasn't locked and rendered to, nothing to swap",
                  eglWordOf(eglSurfaceOf(surface)));
    EXPECT_TRUE(logged(0, line));
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
}

// Unlocking does not end the render, so the resize meets a buffer still in use. It has to close
// that render, give the surface manager the new size and forget the old buffer.
TEST_F(EglSwapTest, ASurfaceManagerWindowResizedInTheMiddleOfARenderShowsTheNewSize)
{
    surfManEnabled = 1;
    void* window = windowManagerSimulator().createWindow(16, 16, 0);
    EGLSurface surface = nativeWindowSurface(m_display, kConfigArgb8888Native, window);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    const uint32_t handle = windowManagerSimulator().boundSurface(window);
    // Locking starts a render in the next buffer; the unlock that follows leaves it started for
    // the resize to deal with.
    ASSERT_EQ(eglLockSurfaceKHR(m_display, surface, nullptr), EGL_TRUE);
    ASSERT_EQ(eglUnlockSurfaceKHR(m_display, surface), EGL_TRUE);
    // The started render is ended before the ring takes the new size.
    ASSERT_EQ(eglResizeWindowSurfaceZol(m_display, surface, 40, 24), EGL_TRUE);
    EXPECT_EQ(surfaceManagerSimulator().attributes(handle)[kSurfManAttrWidth], 40);
    EXPECT_EQ(surfaceManagerSimulator().attributes(handle)[kSurfManAttrHeight], 24);
    const EglSurface* s = eglSurfaceOf(surface);
    EXPECT_EQ(s->width, 40);
    EXPECT_EQ(s->height, 24);
    // The old 16 x 16 buffer must no longer be referenced, or the next lock could hand out memory
    // of the wrong size.
    EXPECT_EQ(s->lockedBuffer.pixels, nullptr);

    ASSERT_EQ(eglLockSurfaceKHR(m_display, surface, nullptr), EGL_TRUE);
    // s points at the live record, so it shows the buffer taken by this new lock, which is already
    // 40 wide.
    EXPECT_EQ(s->lockedBuffer.width, 40);
    ASSERT_EQ(eglUnlockSurfaceKHR(m_display, surface), EGL_TRUE);
    // Taken after the resize, so the one frame counted below belongs to the swap alone.
    const size_t before = windowManagerSimulator().frames(window).size();
    ASSERT_EQ(eglSwapBuffers(m_display, surface), EGL_TRUE);
    const std::vector<WindowFrame> frames = windowManagerSimulator().frames(window);
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_EQ(frames.back().width, 40u);
    EXPECT_EQ(frames.back().height, 24u);
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
    windowManagerSimulator().destroyWindow(window);
}

struct CopyCase {
    const char* name;
    int config;
    uint32_t pixmapType;
    // Written straight into the back buffer in the surface's own format, without any drawing API.
    uint32_t written;  // the surface's pixel
    uint32_t expected; // the pixmap's pixel, or 0 with an error
    EGLint error;
};

// Checks one pixel per format pair. Red 0xFFFF0000 becomes 0xF800, since RGB565 keeps the top five
// red bits at the high end. In the other direction 0xF800 widens to 0xFFFF0000 with full alpha.
// Blue 0x001F becomes 0x0000FFFF in RGBA8888, where alpha is the lowest byte. A pair with no
// routine gives EGL_BAD_MATCH and leaves the pixmap at 0.
TEST_F(EglSwapTest, CopyBuffersConvertsWithTheRoutineOfTheFormatPair)
{
    const CopyCase cases[] = {
        {"32 to RGB565", kConfigArgb8888Native, kBitmapTypeRgb565, 0xFFFF0000u, 0xF800u, EGL_SUCCESS},
        {"32 to XRGB8888", kConfigArgb8888Native, kBitmapTypeXrgb8888, 0x80402010u, 0x80402010u, EGL_SUCCESS},
        {"32 to premultiplied ARGB8888", kConfigArgb8888Native, kBitmapTypeArgb8888Premultiplied, 0xFF00FF00u,
         0xFF00FF00u, EGL_SUCCESS},
        {"16 to RGB565", kConfigRgb565Native, kBitmapTypeRgb565, 0x07E0u, 0x07E0u, EGL_SUCCESS},
        {"16 to ARGB8888", kConfigRgb565Native, kBitmapTypeArgb8888, 0xF800u, 0xFFFF0000u, EGL_SUCCESS},
        {"16 to RGBA8888", kConfigRgb565Native, kBitmapTypeRgba8888, 0x001Fu, 0x0000FFFFu, EGL_SUCCESS},
        {"32 to RGBA8888", kConfigArgb8888Native, kBitmapTypeRgba8888, 0xFF000000u, 0, EGL_BAD_MATCH},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Three pixels a row: window rows are rounded up to 8 bytes, so the
        // second row starts past the width.
        void* window = windowManagerSimulator().createWindow(3, 2, 0);
        EGLSurface surface = nativeWindowSurface(m_display, c.config, window);
        ASSERT_NE(surface, EGL_NO_SURFACE);
        BitMap& back = eglSurfaceOf(surface)->backBuffer.bitmap;
        const uint32_t bytes = bytesPerPixel(back);
        // Pixel (2, 1) is the last one of the surface. In 16-bit it lies at 8 + 4 = 12, while a
        // copy that ignored the padding would look at 6 + 4 = 10.
        setPixel(back.pixels, back.stride, bytes, 2, 1, c.written);

        // RGB565 is the only 2-byte pixmap type in the table; a new case with another one would
        // need this line changed.
        const uint32_t pixmapBytes = c.pixmapType == kBitmapTypeRgb565 ? 2 : 4;
        // The pixmap is 4 x 4, larger than the 3 x 2 surface, and starts at zero, so a write
        // outside the surface's area becomes visible.
        std::vector<unsigned char> pixels(4 * 4 * pixmapBytes, 0);
        BitMap pixmap{};
        pixmap.bType = c.pixmapType;
        pixmap.width = 4;
        pixmap.height = 4;
        pixmap.stride = 4 * pixmapBytes;
        pixmap.pixels = pixels.data();
        const EGLBoolean copied = eglCopyBuffers(m_display, surface, &pixmap);
        // Read before any other EGL call, because a later call would replace the error of the
        // copy.
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(copied, c.error == EGL_SUCCESS ? EGL_TRUE : EGL_FALSE);
        EXPECT_EQ(pixelAt(pixels.data(), pixmap.stride, pixmapBytes, 2, 1), c.expected);
        EXPECT_EQ(pixelAt(pixels.data(), pixmap.stride, pixmapBytes, 3, 1), 0u); // past the surface
        EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
        windowManagerSimulator().destroyWindow(window);
    }
}

// Each bad target has its own error: a null pixmap is EGL_BAD_PARAMETER, and a pixmap with a type
// but no size or pixels is EGL_BAD_NATIVE_PIXMAP.
TEST_F(EglSwapTest, CopyBuffersRefusesBadTargets)
{
    void* window = windowManagerSimulator().createWindow(3, 2, 0);
    EGLSurface surface = nativeWindowSurface(m_display, kConfigRgb565Native, window);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    BitMap empty{};
    empty.bType = kBitmapTypeRgb565;
    EXPECT_EQ(eglCopyBuffers(m_display, surface, nullptr), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    EXPECT_EQ(eglCopyBuffers(m_display, surface, &empty), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_PIXMAP);
    // Both arguments are bad here; EGL_BAD_SURFACE shows that the surface is checked before the
    // pixmap.
    EXPECT_EQ(eglCopyBuffers(m_display, EGL_NO_SURFACE, &empty), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
}

} // namespace

namespace {

// Covers a resize while the surface is current to an OpenVG context. If it fails, the size, the
// kit surface and the current binding must all be back as they were, and a second try must
// succeed.
TEST_F(EglSwapTest, AKitWindowWhoseResizeFailsGetsItsSizeKitSurfaceAndContextBack)
{
    ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    void* window = windowManagerSimulator().createWindow(32, 16, 0);
    EGLSurface surface = eglCreateWindowSurface(m_display, configHandle(kConfigArgb8888Vg), window, nullptr);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    EGLContext context = eglCreateContext(m_display, configHandle(kConfigArgb8888Vg), EGL_NO_CONTEXT, nullptr);
    ASSERT_NE(context, EGL_NO_CONTEXT);
    // The surface has to be current before the resize, otherwise there would be no binding to give
    // back.
    ASSERT_EQ(eglMakeCurrent(m_display, surface, surface, context), EGL_TRUE);
    EglSurface* s = eglSurfaceOf(surface);
    ASSERT_NE(s->vendorSurface, nullptr);
    {
        KernelCallDouble calls;
        // Refuses the next mapping. For this window it ends in the front-buffer warning checked
        // below, where the native window's resize ended in the back-buffer one.
        calls.failNext(KernelCall::MapMemory, kPlatformErrorNoMemory);
        EXPECT_EQ(EglIntResizeBackBuffer(m_display, surface, 64, 48), EGL_FALSE);
    }
    EXPECT_TRUE(logged(0, "eglwarn: EglIntResizeBackBuffer: prepare resize front buffer failed."));
    EXPECT_EQ(s->width, 32);
    EXPECT_EQ(s->height, 16);
    // No half-made resize buffer may stay behind, or a later swap could take it for a finished
    // one.
    EXPECT_EQ(s->resizeBuffer.bitmap.pixels, nullptr);
    EXPECT_NE(s->vendorSurface, nullptr);
    EXPECT_EQ(eglGetCurrentContext(), context);
    // Checked along with the context, since a context restored without its draw surface would have
    // nowhere to render.
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), surface);

    // Without a failure the same resize takes.
    EXPECT_EQ(EglIntResizeBackBuffer(m_display, surface, 64, 48), EGL_TRUE);
    EXPECT_EQ(s->width, 64);
    // No swap has run since, so the new front buffer is still waiting in resizeBuffer. In the
    // grown-window test it is empty only after the swap that shows it.
    EXPECT_EQ(s->resizeBuffer.bitmap.width, 64);
    EXPECT_EQ(eglGetCurrentContext(), context);
    // Released first, because EGL puts off destroying a surface or context while it is current,
    // and expectNothingLives would then still find them.
    EXPECT_EQ(eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
    EXPECT_EQ(eglDestroyContext(m_display, context), EGL_TRUE);
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
    windowManagerSimulator().destroyWindow(window);
    expectNothingLives();
}

} // namespace
