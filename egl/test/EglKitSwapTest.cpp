// The kit roads of eglSwapBuffers at the device and window-manager
// simulators: the synchronous road posts the kit's new front buffer and lets
// the kit release the one shown before, the asynchronous road leaves the
// showing to the kit; the kit's copies into 32-bit pixmaps through the
// platform's blits; eglSwapIntervalOES.
#include "EglSurfaceTestSupport.h"
#include "EglSwap.h"

#include "egl/EglZol.h"
#include "eglport/KernelInterface.h"
#include "gpukit/KitCalls.h"
#include "gpukit/QcEgl.h"
#include "platform/BitmapType.h"
#include "platform/PlatformErrors.h"

#include <cstring>

namespace {

// The 24 by 16 window has 384 pixels, so a pixel's index fits the low 16 bits that draw leaves for
// it.
constexpr int32_t kWidth = 24;
constexpr int32_t kHeight = 16;

// Gives each test a simulated window and sets the swap switches to known values. A test calls
// kitWindow for a current surface on that window, fills its back buffer with draw, swaps, and
// checks what the simulators recorded.
class EglKitSwapTest : public EglSurfaceTest {
protected:
    void SetUp() override
    {
        EglSurfaceTest::SetUp();
        // These switches are globals that outlive a test, so they are set here and the ones that
        // tests change are put back in TearDown.
        syncSwapEnabled = 1;
        syncSwapCopyBack = 0;
        pixelTestEnabled = 0;
        ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
        m_window = windowManagerSimulator().createWindow(kWidth, kHeight, 0);
    }
    void TearDown() override
    {
        // Order matters: release first, so that the destroy calls take effect at once, then the
        // surface, and last the window it was made on.
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (m_context != EGL_NO_CONTEXT)
            eglDestroyContext(m_display, m_context);
        if (m_surface != EGL_NO_SURFACE)
            eglDestroySurface(m_display, m_surface);
        windowManagerSimulator().destroyWindow(m_window);
        syncSwapEnabled = 1;
        pixelTestEnabled = 0;
        EglSurfaceTest::TearDown();
    }

    // A current kit window surface of the 32-bit OpenVG config.
    EglSurface* kitWindow(const EGLint* attributes = nullptr)
    {
        // Surface and context go into the members so that TearDown can free them. A test that
        // calls this again must destroy both first, or the old handles are lost.
        m_surface = eglCreateWindowSurface(m_display, configHandle(kConfigArgb8888Vg), m_window, attributes);
        EXPECT_NE(m_surface, EGL_NO_SURFACE);
        m_context = eglCreateContext(m_display, configHandle(kConfigArgb8888Vg), EGL_NO_CONTEXT, nullptr);
        EXPECT_NE(m_context, EGL_NO_CONTEXT);
        EXPECT_EQ(eglMakeCurrent(m_display, m_surface, m_surface, m_context), EGL_TRUE);
        EglSurface* s = eglSurfaceOf(m_surface);
        EXPECT_NE(s->vendorSurface, nullptr);
        return s;
    }

    // Fills the kit's back buffer with one value per frame and pixel.
    static void draw(EglSurface* s, uint32_t frame)
    {
        // Asked for anew at each draw, because a swap moves the kit on to another buffer.
        auto* pixels = static_cast<uint32_t*>(gpukitSurfacePixels(s->vendorSurface));
        ASSERT_NE(pixels, nullptr);
        // The frame number goes into the red byte and the index into the low 16 bits: pixel 25 of
        // frame 2 is 0xFF020019. Frames must stay below 256 to remain distinct, as higher bits run
        // into the alpha.
        for (int32_t i = 0; i < kWidth * kHeight; ++i)
            pixels[i] = 0xFF000000u | frame << 16 | static_cast<uint32_t>(i);
    }

    // Counts the pixels that differ from what draw wrote for the frame. Rows are found by the
    // stride in bytes, which may be larger than 4 * kWidth, while the expected index uses the
    // width alone: x = 1, y = 1 is pixel 25.
    static int wrongPixels(const std::vector<unsigned char>& bytes, uint32_t stride, uint32_t frame)
    {
        int wrong = 0;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                uint32_t value;
                std::memcpy(&value, bytes.data() + size_t(y) * stride + 4 * size_t(x), 4);
                wrong += value != (0xFF000000u | frame << 16 | static_cast<uint32_t>(y * kWidth + x)) ? 1 : 0;
            }
        return wrong;
    }

    // Lists the swap states sent to the device, oldest first, since the requests were last
    // cleared. The field is found by name through the command's layout, so no offset is written
    // down here.
    std::vector<uint32_t> swapStates() const
    {
        std::vector<uint32_t> states;
        const auto& layout = graphicsCommandLayout(GraphicsCommand::SetSwapState);
        for (GraphicsRequest& r : graphicsDeviceSimulator().requests())
            if (r.command == static_cast<uint32_t>(GraphicsCommand::SetSwapState))
                states.push_back(GraphicsRecordView(r.bytes.data(), layout).word("swapState"));
        return states;
    }

    void* m_window = nullptr;
    EGLSurface m_surface = EGL_NO_SURFACE;
    EGLContext m_context = EGL_NO_CONTEXT;
};

TEST_F(EglKitSwapTest, TheSynchronousRoadPostsEveryFrameTheKitDrewAndRotatesItsThreeBuffers)
{
    EglSurface* s = kitWindow();
    // The temporary front buffer exists until the kit's own buffers take over; after the swaps
    // below it must be gone.
    ASSERT_NE(s->tempFrontBuffer.bitmap.pixels, nullptr);
    // Posted frames are counted from here, so those the window may already have do not matter.
    const size_t shown = windowManagerSimulator().frames(m_window).size();
    std::vector<void*> fronts;
    for (uint32_t frame = 1; frame <= 5; ++frame) {
        SCOPED_TRACE(frame);
        // Leaves only this swap's requests for swapStates to report.
        graphicsDeviceSimulator().clearRequests();
        draw(s, frame);
        ASSERT_EQ(eglSwapBuffers(m_display, m_surface), EGL_TRUE);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        const std::vector<WindowFrame> frames = windowManagerSimulator().frames(m_window);
        ASSERT_EQ(frames.size(), shown + frame);
        EXPECT_EQ(frames.back().width, uint32_t(kWidth));
        EXPECT_EQ(frames.back().height, uint32_t(kHeight));
        EXPECT_EQ(wrongPixels(frames.back().pixels, frames.back().stride, frame), 0);
        // The swap runs held, and the post-swap step let the old front go:
        // one buffer shown, one drawn into, one free.
        EXPECT_EQ(swapStates(), (std::vector<uint32_t>{0x4002, 0x4003}));
        EXPECT_NE(s->kitSurfaceInfo, 0u);
        EXPECT_EQ(ioctl_kgsl_get_num_free_buffers(s->kitSurfaceInfo), 1);
        EXPECT_NE(s->frontBuffer.bitmap.pixels, s->backBuffer.bitmap.pixels);
        // The layer's record has to follow the kit to the buffer that will be drawn into next.
        EXPECT_EQ(s->backBuffer.bitmap.pixels, gpukitSurfacePixels(s->vendorSurface));
        fronts.push_back(s->frontBuffer.bitmap.pixels);
    }
    EXPECT_EQ(s->tempFrontBuffer.bitmap.pixels, nullptr);
    // With three buffers in turn, the fourth frame is shown from the first frame's buffer, and the
    // first three fronts all differ.
    EXPECT_EQ(fronts[0], fronts[3]);
    EXPECT_NE(fronts[0], fronts[1]);
    EXPECT_NE(fronts[1], fronts[2]);
    EXPECT_NE(fronts[0], fronts[2]);
}

TEST_F(EglKitSwapTest, TheAsynchronousRoadLeavesTheShowingToTheKit)
{
    syncSwapEnabled = 0;
    EglSurface* s = kitWindow();
    const size_t shown = windowManagerSimulator().frames(m_window).size();
    draw(s, 7);
    // Remembered before the swap, because afterwards the kit returns a different buffer here.
    void* drawn = gpukitSurfacePixels(s->vendorSurface);
    graphicsDeviceSimulator().clearRequests();
    ASSERT_EQ(eglSwapBuffers(m_display, m_surface), EGL_TRUE);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(windowManagerSimulator().frames(m_window).size(), shown);
    EXPECT_TRUE(swapStates().empty());
    EXPECT_NE(gpukitSurfacePixels(s->vendorSurface), drawn);
    // The record was never told the kit's buffers, so nothing was updated.
    EXPECT_EQ(s->kitSurfaceInfo, 0u);
    EGLint info = 0;
    // As the layer's record holds no surface information on this road, the handle is asked from
    // the kit directly.
    ASSERT_EQ(qceglQuerySurface(eglDisplays[0].vendorDisplay, s->vendorSurface, kQcEglBufferInfoAttribute, &info),
              EGL_TRUE);
    QcEglBufferRecord front{};
    ASSERT_EQ(OEMegl_getFrontBufferPointer(static_cast<uint32_t>(info), &front), 0);
    // The kit itself made the drawn buffer its front buffer, although the window manager received
    // no frame.
    EXPECT_EQ(front.pixels, drawn);
    EXPECT_EQ(front.width, uint32_t(kWidth));
    // Released at once: one buffer shown, one drawn into, one free.
    EXPECT_EQ(ioctl_kgsl_get_num_free_buffers(static_cast<uint32_t>(info)), 1);
}

// Pairs the device command that is made to fail with the line the layer must log for it. The cases
// follow different steps of one swap, so the line tells which step gave up.
struct SyncFailure {
    GraphicsCommand command;
    const char* line;
};

TEST_F(EglKitSwapTest, AFailingStepOfTheSynchronousRoadPostsNothingAndFailsWithBadSurface)
{
    const SyncFailure cases[] = {
        {GraphicsCommand::SetSwapState, "qceglSwapBuffersSynchronous: qceglSurfaceAttrib failed!"},
        {GraphicsCommand::UpdateBuffers, "qceglSwapBuffersSynchronous: qceglSwapBuffers failed!"},
        {GraphicsCommand::GetFrontBufferInfo,
         "qceglSwapBuffersSynchronous: OEMegl_getFrontBufferPointer failed, rc=0xffffffff"},
    };
    EglSurface* s = kitWindow();
    for (const SyncFailure& c : cases) {
        SCOPED_TRACE(c.line);
        // Taken again for each case, so that a frame posted by one failing swap is not hidden by
        // the next.
        const size_t shown = windowManagerSimulator().frames(m_window).size();
        // Arms a single failure. The swap in this case uses it up, and the swap after the loop can
        // succeed.
        graphicsDeviceSimulator().failNext(c.command, kPlatformErrorInvalid);
        EXPECT_EQ(eglSwapBuffers(m_display, m_surface), EGL_FALSE);
        EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
        EXPECT_TRUE(logged(0, c.line));
        EXPECT_EQ(windowManagerSimulator().frames(m_window).size(), shown);
    }
    // The next swap goes through.
    draw(s, 3);
    const size_t shown = windowManagerSimulator().frames(m_window).size();
    ASSERT_EQ(eglSwapBuffers(m_display, m_surface), EGL_TRUE);
    ASSERT_EQ(windowManagerSimulator().frames(m_window).size(), shown + 1);
    const WindowFrame last = windowManagerSimulator().frames(m_window).back();
    // The picture drawn after the failures must arrive whole, which shows that they left the
    // buffers usable.
    EXPECT_EQ(wrongPixels(last.pixels, last.stride, 3), 0);
}

TEST_F(EglKitSwapTest, ThePixelTestCountsTheMiddleColumnWhereItIsNotGreen)
{
    pixelTestEnabled = 1;
    EglSurface* s = kitWindow();
    draw(s, 1);
    ASSERT_EQ(eglSwapBuffers(m_display, m_surface), EGL_TRUE);
    EXPECT_TRUE(logged(0, "qceglVerifyPixelTest failed: found 6 pixel(s) with 0x0000ff00 colour"));
    // The swap changed the back buffer, so the pointer is fetched again before the green fill.
    auto* pixels = static_cast<uint32_t*>(gpukitSurfacePixels(s->vendorSurface));
    for (int32_t i = 0; i < kWidth * kHeight; ++i)
        pixels[i] = 0xFF00FF00u;
    // The first swap's failure line is still in the log, so only lines added from here on are
    // searched.
    const size_t before = m_log->lines().size();
    ASSERT_EQ(eglSwapBuffers(m_display, m_surface), EGL_TRUE);
    for (size_t i = before; i < m_log->lines().size(); ++i)
        EXPECT_EQ(m_log->lines()[i].text.find("qceglVerifyPixelTest"), std::string::npos);
}

// One blit: the surface's alpha format, the pixmap's type, the word that fills the surface and the
// word wanted in the pixmap. With alpha 0x80, premultiplying 0xFF gives 255 * 128 / 255 = 0x80 and
// 0x40 gives about 0x20. The way back gives 64 * 255 / 128 = 127.5, hence 0x7F and the tolerance
// of 1.
struct PixmapCopyCase {
    const char* name;
    EGLint alphaFormat;
    uint32_t pixmapType;
    uint32_t source;
    uint32_t expected; // each channel within 1
};

TEST_F(EglKitSwapTest, CopyBuffersIntoA32BitPixmapChoosesTheBlitByBothAlphaFormats)
{
    const PixmapCopyCase cases[] = {
        {"non-premultiplied into premultiplied", EGL_VG_ALPHA_FORMAT_NONPRE, kBitmapTypeArgb8888Premultiplied,
         0x80FF4000, 0x80802000},
        {"premultiplied into non-premultiplied", EGL_VG_ALPHA_FORMAT_PRE, kBitmapTypeArgb8888, 0x80402000, 0x807F3F00},
        {"non-premultiplied into non-premultiplied", EGL_VG_ALPHA_FORMAT_NONPRE, kBitmapTypeArgb8888, 0x80FF4000,
         0x80FF4000},
        {"premultiplied into premultiplied", EGL_VG_ALPHA_FORMAT_PRE, kBitmapTypeArgb8888Premultiplied, 0x80402000,
         0x80402000},
    };
    for (const PixmapCopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The surface's side of the choice comes from this attribute, the pixmap's side from its
        // bitmap type.
        const EGLint attributes[] = {EGL_VG_ALPHA_FORMAT, c.alphaFormat, EGL_NONE};
        EglSurface* s = kitWindow(attributes);
        auto* pixels = static_cast<uint32_t*>(gpukitSurfacePixels(s->vendorSurface));
        for (int32_t i = 0; i < kWidth * kHeight; ++i)
            pixels[i] = c.source;
        // Starts at zero and is smaller than the surface. As the source is one colour throughout,
        // all 32 pixels must match, and one left unwritten fails.
        std::vector<uint32_t> target(8 * 4, 0);
        BitMap pixmap{c.pixmapType, 8, 4, target.data(), 8 * 4};
        ASSERT_EQ(eglCopyBuffers(m_display, m_surface, &pixmap), EGL_TRUE);
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        for (uint32_t value : target)
            for (int shift = 0; shift < 32; shift += 8) {
                // Channels are compared one by one, because a difference of 1 in a whole word
                // would only allow for the lowest byte.
                const int got = int(value >> shift & 0xFF);
                const int wanted = int(c.expected >> shift & 0xFF);
                EXPECT_LE(std::abs(got - wanted), 1) << std::hex << value;
            }
        EXPECT_TRUE(logged(3, "Calling qceglCopyBuffers()!!"));
        // The next kitWindow call uses the same window and overwrites the members, so both objects
        // go now. Clearing the members keeps TearDown from destroying them twice.
        EXPECT_EQ(eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
        EXPECT_EQ(eglDestroyContext(m_display, m_context), EGL_TRUE);
        EXPECT_EQ(eglDestroySurface(m_display, m_surface), EGL_TRUE);
        m_context = EGL_NO_CONTEXT;
        m_surface = EGL_NO_SURFACE;
    }
    // A 16-bit pixmap does not match a 32-bit kit surface.
    kitWindow();
    std::vector<uint16_t> narrow(8 * 4);
    // The last value is the row length in bytes, 8 pixels of 2 bytes each.
    BitMap pixmap{kBitmapTypeRgb565, 8, 4, narrow.data(), 8 * 2};
    EXPECT_EQ(eglCopyBuffers(m_display, m_surface, &pixmap), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
}

TEST_F(EglKitSwapTest, AnExplicitResizeGivesTheKitWindowBuffersOfTheNewSizeForTheNextSwap)
{
    EglSurface* s = kitWindow();
    draw(s, 1);
    ASSERT_EQ(eglSwapBuffers(m_display, m_surface), EGL_TRUE);
    ASSERT_EQ(eglResizeWindowSurfaceZol(m_display, m_surface, 40, 30), EGL_TRUE);
    EXPECT_TRUE(logged(3, "eglResizeWindowSurfaceZol: EXPLICIT RESIZE: explicit resize pending."));
    EGLint width = 0;
    // The kit reports the new width already, before the swap that shows it.
    ASSERT_EQ(qceglQuerySurface(eglDisplays[0].vendorDisplay, s->vendorSurface, EGL_WIDTH, &width), EGL_TRUE);
    EXPECT_EQ(width, 40);
    // One surface information of three buffers: the old one went.
    EXPECT_EQ(graphicsDeviceSimulator().surfaces(), 1u);
    // The pointer must be fetched after the resize, since the new buffers hold 40 * 30 pixels
    // rather than kWidth * kHeight.
    auto* pixels = static_cast<uint32_t*>(gpukitSurfacePixels(s->vendorSurface));
    for (int i = 0; i < 40 * 30; ++i)
        pixels[i] = 0xFF102030u;
    ASSERT_EQ(eglSwapBuffers(m_display, m_surface), EGL_TRUE);
    // The pending flag set by the resize is cleared by the swap.
    EXPECT_EQ(s->explicitResizePending, 0);
    const WindowFrame last = windowManagerSimulator().frames(m_window).back();
    EXPECT_EQ(last.width, 40u);
    EXPECT_EQ(last.height, 30u);
    uint32_t corner;
    // Reads the bottom right pixel, column 39 of row 29, which a frame of the old 24 by 16 size
    // would not have.
    std::memcpy(&corner, last.pixels.data() + 29 * size_t{last.stride} + 39 * 4, 4);
    EXPECT_EQ(corner, 0xFF102030u);
    EXPECT_EQ(ioctl_kgsl_get_num_free_buffers(s->kitSurfaceInfo), 1);

    // Buffers the device cannot make leave the window as it was.
    graphicsDeviceSimulator().failNext(GraphicsCommand::EglAllocBuffers, kPlatformErrorNoMemory);
    EXPECT_EQ(eglResizeWindowSurfaceZol(m_display, m_surface, 48, 32), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_CURRENT_SURFACE);
    // The kit must still report 40, the size of the last resize that worked, and not 48.
    ASSERT_EQ(qceglQuerySurface(eglDisplays[0].vendorDisplay, s->vendorSurface, EGL_WIDTH, &width), EGL_TRUE);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(graphicsDeviceSimulator().surfaces(), 1u);
}

TEST_F(EglKitSwapTest, AKitSurfaceLocksAndUnlocksInTheKit)
{
    EglSurface* s = kitWindow();
    ASSERT_EQ(eglLockSurfaceKHR(m_display, m_surface, nullptr), EGL_TRUE);
    EXPECT_TRUE(logged(3, "Calling vendor eglLockSurfaceKHR"));
    EGLDisplay kit = eglDisplays[0].vendorDisplay;
    // Goes past the layer to the kit. Its refusal shows that the lock taken through the layer is
    // held in the kit.
    EXPECT_EQ(qceglLockSurfaceKHR(kit, s->vendorSurface, nullptr), EGL_FALSE);
    EXPECT_EQ(qceglGetError(), EGL_BAD_ACCESS);
    ASSERT_EQ(eglUnlockSurfaceKHR(m_display, m_surface), EGL_TRUE);
    // The kit has nothing left to unlock, so the layer's unlock reached it too.
    EXPECT_EQ(qceglUnlockSurfaceKHR(kit, s->vendorSurface), EGL_FALSE);
    EXPECT_EQ(qceglGetError(), EGL_BAD_ACCESS);
    const EGLint unknown[] = {0x3099, 1, EGL_NONE};
    EXPECT_EQ(eglLockSurfaceKHR(m_display, m_surface, unknown), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    // 0x3004 is EGL_BAD_ATTRIBUTE, the same error that eglGetError gave above.
    EXPECT_TRUE(logged(0, "eglLockSurfaceKHR: egl lock failed 0x3004"));
}

TEST_F(EglKitSwapTest, SwapIntervalOesIsThePlatformsSwapInterval)
{
    EXPECT_EQ(eglSwapIntervalOES(m_display, 0), EGL_TRUE);
    EXPECT_TRUE(logged(3, "Vndr eglSwapInterval"));
    EXPECT_TRUE(logged(3, "Vndr eglSwapInterval rc=1 interval=0"));
    // An arbitrary value that is no display handle, so the call must fail before any interval is
    // set.
    EXPECT_EQ(eglSwapIntervalOES(reinterpret_cast<EGLDisplay>(0x77), 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
}

} // namespace
