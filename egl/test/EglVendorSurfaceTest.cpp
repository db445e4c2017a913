/*
 * Creates window, pbuffer and pixmap surfaces and contexts whose configs are served by the kit,
 * and checks that nothing is left over after a failure or a destroy. A failing case arms one
 * refusal in the window manager, the device or the allocator, makes one create call, then compares
 * the EGL error and the live counts. The successful cases look into the record behind the handle
 * to see how it is tied to the window or to the caller's pixels. The refusal has to be armed
 * before the create call and lifted before the checks.
 */
#include "EglSurfaceTestSupport.h"

#include "gpukit/KitCalls.h"
#include "platform/BitmapType.h"
#include "platform/GraphicsDeviceSimulator.h"
#include "platform/PlatformErrors.h"

#include <functional>

namespace {

class EglVendorSurfaceTest : public EglSurfaceTest {
protected:
    void SetUp() override
    {
        EglSurfaceTest::SetUp();
        // The kit's surfaces and contexts here belong to OpenVG configs, and eglCreateContext
        // follows the bound API.
        ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    }
    // Adds three counts to the base check: surfaces and contexts alive in the kit, and surfaces in
    // the device simulator. A creation that undid only its own record would still show up in one
    // of them.
    void expectNothingLivesInTheKit()
    {
        expectNothingLives();
        EXPECT_EQ(gpukitLiveSurfaces(), 0u);
        EXPECT_EQ(gpukitLiveContexts(), 0u);
        EXPECT_EQ(graphicsDeviceSimulator().surfaces(), 0u);
    }
};

// One step to fail, with the error the caller must then read. The optional belongs to the test
// loop, so a refused allocation stays in force after inject returns, until the loop resets it; the
// window manager and device cases leave it empty.
struct Injection {
    const char* step;
    std::function<void(std::optional<RefuseAllocation>&)> inject;
    EGLint error;
};

// Makes the next command of this kind fail for lack of memory, which the cases below expect to
// come out as EGL_BAD_ALLOC.
void failDevice(GraphicsCommand command)
{
    graphicsDeviceSimulator().failNext(command, kPlatformErrorNoMemory);
}

TEST_F(EglVendorSurfaceTest, EveryFailingStepOfAKitWindowLeavesNothingBehind)
{
    // Window manager failures must surface as EGL_BAD_NATIVE_WINDOW, while refused memory and
    // device failures must surface as EGL_BAD_ALLOC. The allocator case refuses by the size of the
    // record.
    const std::vector<Injection> cases = {
        {"window size", [](auto&) { windowManagerSimulator().failNext(WMCall::GetWindowPropertyiv, 9); },
         EGL_BAD_NATIVE_WINDOW},
        {"record", [](auto& refuse) { refuse.emplace(sizeof(EglSurface)); }, EGL_BAD_ALLOC},
        {"front buffer show", [](auto&) { windowManagerSimulator().failNext(WMCall::SetWindowBuffer, 9); },
         EGL_BAD_NATIVE_WINDOW},
        {"surface property", [](auto&) { windowManagerSimulator().failNext(WMCall::SetWindowProperty, 9); },
         EGL_BAD_NATIVE_WINDOW},
        {"hook's window property", [](auto&) { windowManagerSimulator().failNext(WMCall::GetWindowProperty, 9); },
         EGL_BAD_NATIVE_WINDOW},
        {"kit surface information", [](auto&) { failDevice(GraphicsCommand::EglInitSurface); }, EGL_BAD_ALLOC},
        {"kit buffers", [](auto&) { failDevice(GraphicsCommand::EglAllocBuffers); }, EGL_BAD_ALLOC},
        {"kit back buffer", [](auto&) { failDevice(GraphicsCommand::GetBackBufferInfo); }, EGL_BAD_ALLOC},
    };
    for (int config : {kConfigRgb565Vg, kConfigArgb8888Vg}) {
        // The eight cases share one window for each config, so a property or buffer that one case
        // left attached would be seen by its own checks before the next case starts.
        void* window = windowManagerSimulator().createWindow(24, 10, 0);
        for (const Injection& c : cases) {
            SCOPED_TRACE(std::string(c.step) + " config " + std::to_string(config));
            std::optional<RefuseAllocation> refuse;
            c.inject(refuse);
            EXPECT_EQ(eglCreateWindowSurface(m_display, configHandle(config), window, nullptr), EGL_NO_SURFACE);
            // The refusal ends right after the create call, so that it cannot affect the checks or
            // the strings built for the next case.
            refuse.reset();
            // eglGetError also resets the error to EGL_SUCCESS, so each case starts without the
            // error of the one before.
            EXPECT_EQ(eglGetError(), c.error);
            // The window must not keep a pointer to a record that the failed creation has given
            // up.
            EXPECT_EQ(windowManagerSimulator().clientProperty(window, kWMPropertySurfaceRecord), 0u);
            expectNothingLivesInTheKit();
        }
    }
}

TEST_F(EglVendorSurfaceTest, AKitWindowTakesItsSizeFromTheHookAndItsDeletionClearsTheProperty)
{
    void* window = windowManagerSimulator().createWindow(24, 10, 0);
    EGLSurface surface = eglCreateWindowSurface(m_display, configHandle(kConfigArgb8888Vg), window, nullptr);
    ASSERT_NE(surface, EGL_NO_SURFACE) << std::hex << eglGetError();
    // The record is read directly because the link to the kit and the buffers cannot be queried
    // through EGL.
    EglSurface* record = eglSurfaceOf(surface);
    ASSERT_NE(record->vendorSurface, nullptr);
    // While the surface lives, the window's property holds the address of its record.
    EXPECT_EQ(windowManagerSimulator().clientProperty(window, kWMPropertySurfaceRecord),
              reinterpret_cast<uintptr_t>(record));
    // The kit's answer: it learnt the size only through the window hook.
    EGLint width = 0, height = 0, format = 0;
    EXPECT_EQ(eglQuerySurface(m_display, surface, EGL_WIDTH, &width), EGL_TRUE);
    EXPECT_EQ(eglQuerySurface(m_display, surface, EGL_HEIGHT, &height), EGL_TRUE);
    EXPECT_EQ(width, 24);
    EXPECT_EQ(height, 10);
    // The front buffer lives in the temporary front buffer record.
    EXPECT_EQ(record->ownsFrontBuffer, 0);
    // So the pixels are there although the record does not count itself as the owner of a front
    // buffer.
    EXPECT_NE(record->tempFrontBuffer.bitmap.pixels, nullptr);
    EXPECT_EQ(eglQuerySurface(m_display, surface, EGL_VG_ALPHA_FORMAT, &format), EGL_TRUE);
    // The line was logged while the surface was created. The format just queried decides which of
    // the two texts is expected, so the test holds for either alpha format.
    EXPECT_TRUE(logged(3, format == EGL_VG_ALPHA_FORMAT_PRE ? "EGL PMA Surface: Y" : "EGL PMA Surface: N"));
    // Destroying has to clear the window's property too, since the window outlives the record it
    // points to.
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
    EXPECT_EQ(windowManagerSimulator().clientProperty(window, kWMPropertySurfaceRecord), 0u);
    expectNothingLivesInTheKit();
}

TEST_F(EglVendorSurfaceTest, KitPbuffersPixmapsAndContextsLeaveNothingWhenAStepFails)
{
    const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
    std::vector<uint32_t> pixels(4 * 4);
    // Four pixels of 4 bytes make the row length of 16. The bitmap only points into the vector,
    // which therefore has to live as long as any surface made from it.
    BitMap pixmap{kBitmapTypeArgb8888, 4, 4, pixels.data(), 16};
    // Like Injection, but each case also brings its own create call, reduced to whether anything
    // came back, because surfaces and contexts have different null values.
    struct Case {
        const char* step;
        std::function<void(std::optional<RefuseAllocation>&)> inject;
        std::function<bool(EGLDisplay)> create; // true when something came back
        EGLint error;
    };
    // These three capture locals by reference, which works because the cases run within this
    // function.
    auto pbuffer = [&](EGLDisplay d) {
        return eglCreatePbufferSurface(d, configHandle(kConfigArgb8888Vg), size) != EGL_NO_SURFACE;
    };
    auto pixmapSurface = [&](EGLDisplay d) {
        return eglCreatePixmapSurface(d, configHandle(kConfigArgb8888Vg), &pixmap, nullptr) != EGL_NO_SURFACE;
    };
    auto context = [&](EGLDisplay d) {
        return eglCreateContext(d, configHandle(kConfigArgb8888Vg), EGL_NO_CONTEXT, nullptr) != EGL_NO_CONTEXT;
    };
    // Each kind is failed at its record, and the pbuffer and the context also at the device
    // command that comes with them.
    const Case cases[] = {
        {"pbuffer memory", [](auto&) { failDevice(GraphicsCommand::SharedMemAlloc); }, pbuffer, EGL_BAD_ALLOC},
        {"pbuffer record", [](auto& refuse) { refuse.emplace(sizeof(EglSurface)); }, pbuffer, EGL_BAD_ALLOC},
        {"pixmap record", [](auto& refuse) { refuse.emplace(sizeof(EglSurface)); }, pixmapSurface, EGL_BAD_ALLOC},
        {"device context", [](auto&) { failDevice(GraphicsCommand::ContextCreate); }, context, EGL_BAD_ALLOC},
        {"context record", [](auto& refuse) { refuse.emplace(sizeof(EglContext)); }, context, EGL_BAD_ALLOC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        std::optional<RefuseAllocation> refuse;
        c.inject(refuse);
        EXPECT_FALSE(c.create(m_display));
        refuse.reset();
        EXPECT_EQ(eglGetError(), c.error);
        // Checked after every case and not once at the end, so that a leftover is reported under
        // the step that caused it.
        expectNothingLivesInTheKit();
    }
}

TEST_F(EglVendorSurfaceTest, AKitPixmapIsOneRecordAroundOneKitSurfaceOfTheCallersPixels)
{
    // Three rows of four pixels, filled with a known value that is compared again after the
    // surface is gone.
    std::vector<uint32_t> pixels(4 * 3, 0x11223344u);
    BitMap pixmap{kBitmapTypeArgb8888, 4, 3, pixels.data(), 16};
    EGLSurface surface = eglCreatePixmapSurface(m_display, configHandle(kConfigArgb8888Vg), &pixmap, nullptr);
    ASSERT_NE(surface, EGL_NO_SURFACE) << std::hex << eglGetError();
    const EglSurface* record = eglSurfaceOf(surface);
    ASSERT_NE(record->vendorSurface, nullptr);
    // The kit's surface and the record's back buffer both point at the caller's memory; no copy is
    // made, so drawing would reach the caller's pixels directly.
    EXPECT_EQ(gpukitSurfacePixels(record->vendorSurface), pixels.data());
    EXPECT_EQ(record->backBuffer.bitmap.pixels, pixels.data());
    EXPECT_EQ(record->configId, kConfigArgb8888Vg);
    // The record wraps the kit's surface and does not cause a second one to be made.
    EXPECT_EQ(gpukitLiveSurfaces(), 1u);
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
    expectNothingLivesInTheKit();
    // The caller's pixels are the caller's.
    EXPECT_EQ(pixels[0], 0x11223344u);
}

} // namespace
