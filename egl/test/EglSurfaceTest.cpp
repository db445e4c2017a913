/*
 * Drives the EGL calls that create, query, change and destroy window, pbuffer and pixmap surfaces,
 * with simulated window and surface managers behind them. Global switches choose the road:
 * surfManEnabled decides whether the surface manager or the layer itself supplies window buffers,
 * and guardCookiesDefault turns on guard bytes. Both must be set before the surface is created,
 * and the fixture's TearDown puts them back. Failures come from simulators told to fail their next
 * call, a kernel call table that refuses a mapping, or an allocation hook that refuses one block
 * size. Surfaces must be destroyed before expectNothingLives compares what is left with the state
 * after SetUp.
 */
#include "EglSurfaceTestSupport.h"

#include "platform/BitmapType.h"
#include "platform/KernelCallDouble.h"
#include "platform/PlatformErrors.h"

#include <functional>

namespace {

// Takes a config id of the built-in table, not a handle; configHandle does the conversion. Ids
// that are out of range are passed on as they are, which the error tests rely on.
EGLSurface windowSurface(EGLDisplay display, int config, void* window, const EGLint* attributes = nullptr)
{
    return eglCreateWindowSurface(display, configHandle(config), window, attributes);
}

// Mappings until the one that fails (0: none fails); the table below puts
// it in force.
int g_failMapping = 0;
// Stands in for the kernel's mapMemory and counts down on shared mappings only. With g_failMapping
// = 2 the first shared mapping lowers it to 1 and goes through, and the second lowers it to 0 and
// fails. From then on the counter is 0, so later mappings succeed again.
void* countedMapping(void* address, uint32_t length, int protection, int flags, int fd, uint32_t offset)
{
    // The order of the conditions matters: the decrement comes last, so mappings of another kind
    // leave the count alone and a counter of 0 never goes negative.
    if (flags == kMapShared && g_failMapping > 0 && --g_failMapping == 0) {
        setPlatformErrno(kPlatformErrorNoMemory);
        return nullptr;
    }
    // Forwards to the Linux table and not to the installed one, whose entry is this very function
    // and would recurse.
    return linuxKernelCalls().mapMemory(address, length, protection, flags, fd, offset);
}

// One injected failure on the way to a native window surface, and the error
// it must end in.
struct WindowFailure {
    const char* step;
    bool surfaceManager;
    // Receives the test's optional so that an allocation refusal can outlive the lambda and last
    // through the creation call. Cases that fail in a simulator or a mapping ignore it.
    std::function<void(std::optional<RefuseAllocation>&)> inject;
    EGLint error;
};

// Walks the creation roads step by step, failing one step per case. Whatever was acquired before
// that step has to be given back, which expectNothingLives checks through tracker items, mappings,
// bindings and surface-manager surfaces.
TEST_F(EglSurfaceTest, EveryFailingStepOfANativeWindowLeavesNothingBehind)
{
    // Three EGLints, so the "creation attributes" case can hit a block of this list's size by
    // refusing allocations of 3 * sizeof(EGLint). Adding an attribute here means changing that
    // number too.
    const EGLint vgAttributes[] = {EGL_VG_COLORSPACE, EGL_VG_COLORSPACE_LINEAR, EGL_NONE};
    // The first six cases run with the surface manager and the last three without it, where the
    // layer maps its own buffers. There the front buffer is the first shared mapping and the back
    // buffer the second, hence the counts 1 and 2.
    const std::vector<WindowFailure> cases = {
        {"window size", true, [](auto&) { windowManagerSimulator().failNext(WMCall::GetWindowPropertyiv, 9); },
         EGL_BAD_NATIVE_WINDOW},
        {"window display", true, [](auto&) { windowManagerSimulator().failNext(WMCall::GetWindowDisplay, 9); },
         EGL_BAD_NATIVE_WINDOW},
        {"record", true, [](auto& refuse) { refuse.emplace(sizeof(EglSurface)); }, EGL_BAD_ALLOC},
        {"creation attributes", true, [](auto& refuse) { refuse.emplace(3 * sizeof(EGLint)); }, EGL_BAD_ALLOC},
        {"surface manager", true,
         [](auto&) { surfaceManagerSimulator().failNext(SurfManCall::CreateSurface, kSurfManErrorNoMemory); },
         EGL_BAD_ALLOC},
        {"surface binding", true, [](auto&) { windowManagerSimulator().failNext(WMCall::SetWindowSurface, 9); },
         EGL_BAD_NATIVE_WINDOW},
        {"front buffer mapping", false, [](auto&) { g_failMapping = 1; }, EGL_BAD_ALLOC},
        {"front buffer show", false, [](auto&) { windowManagerSimulator().failNext(WMCall::SetWindowBuffer, 9); },
         EGL_BAD_NATIVE_WINDOW},
        {"back buffer mapping", false, [](auto&) { g_failMapping = 2; }, EGL_BAD_ALLOC},
    };
    // One window serves all the cases, so a binding left by a failed creation would still be there
    // to be counted.
    void* window = windowManagerSimulator().createWindow(64, 32, 0);
    for (const WindowFailure& c : cases) {
        SCOPED_TRACE(c.step);
        surfManEnabled = c.surfaceManager ? 1 : 0;
        std::optional<RefuseAllocation> refuse;
        // Copied once from the Linux table, so only mapMemory differs and the other kernel calls
        // behave as usual.
        static KernelCallTable counted = linuxKernelCalls();
        counted.mapMemory = countedMapping;
        setKernelCalls(&counted);
        c.inject(refuse);
        const EGLSurface surface = windowSurface(m_display, kConfigRgb565Native, window, vgAttributes);
        // The table, the counter and the refusal are undone before the checks. Otherwise a count
        // that was not used up, or a refused block size, could disturb the checks themselves or
        // the next case.
        setKernelCalls(nullptr);
        g_failMapping = 0;
        refuse.reset();
        EXPECT_EQ(surface, EGL_NO_SURFACE);
        EXPECT_EQ(eglGetError(), c.error);
        expectNothingLives();
    }
}

// Follows EGL_RENDER_BUFFER from the attribute list through to the surface manager's buffer count
// and back out through eglQuerySurface.
TEST_F(EglSurfaceTest, ANativeWindowAsksTheSurfaceManagerForOneBufferSingleAndThreeOtherwise)
{
    struct Case {
        EGLint renderBuffer;
        int32_t buffers;
    };
    for (const Case& c : {Case{EGL_SINGLE_BUFFER, 1}, Case{EGL_BACK_BUFFER, 3}}) {
        void* window = windowManagerSimulator().createWindow(40, 20, 0);
        const EGLint attributes[] = {EGL_RENDER_BUFFER, c.renderBuffer, EGL_NONE};
        EGLSurface surface = windowSurface(m_display, kConfigRgb565Native, window, attributes);
        ASSERT_NE(surface, EGL_NO_SURFACE);
        // With the surface manager on, creation binds its surface to the window; a handle of 0
        // would mean that no binding was made.
        const uint32_t handle = windowManagerSimulator().boundSurface(window);
        ASSERT_NE(handle, 0u);
        // Compares the whole attribute vector, beginning with the window's 40 x 20 size, so a
        // changed order or an additional entry fails as well.
        EXPECT_EQ(surfaceManagerSimulator().attributes(handle),
                  (std::vector<int32_t>{40, 20, static_cast<int32_t>(kBitmapTypeRgb565), 4, c.buffers, 0}));
        EXPECT_EQ(surfaceManagerSimulator().buffers(), static_cast<size_t>(c.buffers));
        EGLint value = 0;
        EXPECT_EQ(eglQuerySurface(m_display, surface, EGL_RENDER_BUFFER, &value), EGL_TRUE);
        EXPECT_EQ(value, c.renderBuffer);
        EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
        expectNothingLives();
    }
}

// Three RGB565 pixels take 3 * 2 = 6 bytes, which the layer rounds up to a stride of 8 in both
// buffers.
TEST_F(EglSurfaceTest, WindowBufferRowsRoundUpToEightBytes)
{
    // Without the surface manager the layer fills frontBuffer and backBuffer itself, and those are
    // the records whose strides are read below.
    surfManEnabled = 0;
    void* window = windowManagerSimulator().createWindow(3, 2, 0);
    EGLSurface surface = windowSurface(m_display, kConfigRgb565Native, window);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    const EglSurface* record = eglSurfaceOf(surface);
    EXPECT_EQ(record->frontBuffer.bitmap.stride, 8u);
    EXPECT_EQ(record->backBuffer.bitmap.stride, 8u);
    // The shown front buffer is the window's first frame.
    const std::vector<WindowFrame> frames = windowManagerSimulator().frames(window);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].stride, 8u);
    // Two rows of 8 bytes make 16, padding included, and all are zero because nothing has been
    // drawn yet.
    EXPECT_EQ(frames[0].pixels, std::vector<unsigned char>(16, 0));
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
    expectNothingLives();
}

// A bad value for a known attribute does not fail the creation: the layer logs it and carries on
// with a back buffer.
TEST_F(EglSurfaceTest, AnUnexpectedRenderBufferValueIsLoggedAndTheBackBufferKept)
{
    void* window = windowManagerSimulator().createWindow(8, 8, 0);
    const EGLint attributes[] = {EGL_RENDER_BUFFER, 0x1234, EGL_NONE};
    EGLSurface surface = windowSurface(m_display, kConfigRgb565Native, window, attributes);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    // The log prints the value in decimal: 0x1234 is 4660.
    EXPECT_TRUE(logged(0, "unexpected attrib(EGL_RENDER_BUFFER) value: 4660"));
    EGLint value = 0;
    EXPECT_EQ(eglQuerySurface(m_display, surface, EGL_RENDER_BUFFER, &value), EGL_TRUE);
    EXPECT_EQ(value, EGL_BACK_BUFFER);
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
}

TEST_F(EglSurfaceTest, WindowChecksAndTheirErrors)
{
    void* window = windowManagerSimulator().createWindow(8, 8, 0);
    // Lives on display 1 while the layer runs on display 0, so it is a real window that still has
    // to be refused.
    void* elsewhere = windowManagerSimulator().createWindow(8, 8, 1);
    struct Case {
        EGLDisplay display;
        int config;
        void* window;
        EGLint error;
    };
    // Each row breaks one argument and keeps the others valid, so the error can only come from
    // that argument. Config ids 0 and 13 lie just below and just above the ids named in the
    // support header.
    const Case cases[] = {
        {reinterpret_cast<EGLDisplay>(0x1234), kConfigRgb565Native, window, EGL_BAD_DISPLAY},
        {m_display, 0, window, EGL_BAD_CONFIG},
        {m_display, 13, window, EGL_BAD_CONFIG},
        {m_display, kConfigRgb565Native, nullptr, EGL_BAD_NATIVE_WINDOW},
        {m_display, kConfigRgb565Native, elsewhere, EGL_BAD_NATIVE_WINDOW},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowSurface(c.display, c.config, c.window), EGL_NO_SURFACE);
        EXPECT_EQ(eglGetError(), c.error);
    }
    expectNothingLives();
}

// Native pbuffers: exact rows, the display's size for 0, the 16-bit refusal
// under the layer's own API.
TEST_F(EglSurfaceTest, NativePbuffers)
{
    // The bound API decides whether a native pbuffer is allowed: the last part of this test binds
    // EGL_OPENGL_API and the 16-bit config is refused.
    ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    const EGLint sized[] = {EGL_WIDTH, 3, EGL_HEIGHT, 5, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(m_display, configHandle(kConfigArgb8888Native), sized);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    const EglSurface* record = eglSurfaceOf(surface);
    // 3 pixels * 4 bytes = 12. Pbuffer rows stay exact, where a window's would be rounded up to
    // 16.
    EXPECT_EQ(record->backBuffer.bitmap.stride, 12u);
    EXPECT_EQ(record->backBuffer.bitmap.bType, kBitmapTypeArgb8888);
    EGLint width = 0, height = 0, format = 0;
    eglQuerySurface(m_display, surface, EGL_WIDTH, &width);
    eglQuerySurface(m_display, surface, EGL_HEIGHT, &height);
    eglQuerySurface(m_display, surface, EGL_TEXTURE_FORMAT, &format);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 5);
    EXPECT_EQ(format, EGL_NO_TEXTURE);
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);

    // With no attribute list the pbuffer takes the display's size, 480 pixels wide, so an RGB565
    // row is 2 * 480 = 960 bytes.
    EGLSurface whole = eglCreatePbufferSurface(m_display, configHandle(kConfigRgb565Native), nullptr);
    ASSERT_NE(whole, EGL_NO_SURFACE);
    EXPECT_EQ(eglSurfaceOf(whole)->width, kDisplayWidth);
    EXPECT_EQ(eglSurfaceOf(whole)->backBuffer.bitmap.stride, 2u * kDisplayWidth);
    EXPECT_EQ(eglDestroySurface(m_display, whole), EGL_TRUE);
    expectNothingLives();

    ASSERT_EQ(eglBindAPI(EGL_OPENGL_API), EGL_TRUE);
    // The same config made a pbuffer a few lines up under OpenVG, so the EGL_BAD_MATCH comes from
    // the API bound now.
    EXPECT_EQ(eglCreatePbufferSurface(m_display, configHandle(kConfigRgb565Native), sized), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EXPECT_TRUE(logged(0, "Using front buffer directly is not supported in user mode"));
    expectNothingLives();
}

TEST_F(EglSurfaceTest, APbufferWhoseBufferCannotBeMappedLeavesNothing)
{
    ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    KernelCallDouble calls;
    // Armed after the API is bound and just before creation, so the mapping that fails is the
    // pbuffer's own.
    calls.failNext(KernelCall::MapMemory, kPlatformErrorNoMemory);
    EXPECT_EQ(eglCreatePbufferSurface(m_display, configHandle(kConfigArgb8888Native), nullptr), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    expectNothingLives();
}

// Damages one byte on either side of the pixels and expects destruction to report it, yet still
// return EGL_TRUE and free the buffer.
TEST_F(EglSurfaceTest, GuardBytesReportUnderrunAndOverrunAndTheBufferGoesAnyway)
{
    ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    // Has to be on before the pbuffers are made, since the guard bytes lie around the pixels in
    // the same buffer.
    guardCookiesDefault = 1;
    const EGLint sized[] = {EGL_WIDTH, 4, EGL_HEIGHT, 2, EGL_NONE};
    struct Case {
        ptrdiff_t offset; // from the first pixel
        const char* line;
    };
    // A 4 x 2 buffer of 4-byte pixels covers offsets 0 to 31, so -1 is the last byte before it and
    // 4 * 4 * 2 = 32 the first one after it.
    const Case cases[] = {{-1, "bad cookie check underrun!"}, {4 * 4 * 2, "bad cookie check overrun!"}};
    for (const Case& c : cases) {
        EGLSurface surface = eglCreatePbufferSurface(m_display, configHandle(kConfigArgb8888Native), sized);
        ASSERT_NE(surface, EGL_NO_SURFACE);
        auto* pixels = static_cast<unsigned char*>(eglSurfaceOf(surface)->backBuffer.bitmap.pixels);
        // Flipping all eight bits changes the byte whatever value the guard holds.
        pixels[c.offset] ^= 0xFF;
        // Cleared here so that the line looked for can only have been logged by the destruction.
        m_log->clear();
        EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
        EXPECT_TRUE(logged(0, c.line)) << c.line;
        expectNothingLives();
    }
    // An intact buffer reports nothing.
    EGLSurface surface = eglCreatePbufferSurface(m_display, configHandle(kConfigArgb8888Native), sized);
    m_log->clear();
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
    EXPECT_FALSE(logged(0, "bad cookie check underrun!"));
    EXPECT_FALSE(logged(0, "bad cookie check overrun!"));
}

TEST_F(EglSurfaceTest, NativePixmapsReadTheFiveBitmapFieldsOnly)
{
    std::vector<uint16_t> pixels(8 * 4);
    // A bare BitMap: nothing follows it.
    auto pixmap = std::make_unique<BitMap>(BitMap{kBitmapTypeRgb565, 8, 4, pixels.data(), 16});
    EGLSurface surface = eglCreatePixmapSurface(m_display, configHandle(kConfigRgb565Native), pixmap.get(), nullptr);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    const EglSurface* record = eglSurfaceOf(surface);
    // The surface uses the caller's pixels directly and makes no copy, so they have to outlive it.
    EXPECT_EQ(record->backBuffer.bitmap.pixels, pixels.data());
    EXPECT_EQ(record->backBuffer.bitmap.stride, 16u);
    // The layer's record has extra words behind the bitmap. They must come out as zero and not be
    // read from the memory after the caller's five fields.
    for (uint32_t word : record->backBuffer.extra)
        EXPECT_EQ(word, 0u);
    EGLint value = 0;
    eglQuerySurface(m_display, surface, EGL_RENDER_BUFFER, &value);
    EXPECT_EQ(value, EGL_SINGLE_BUFFER);
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
    expectNothingLives();
}

// Each table row is a pixmap that must be refused with EGL_BAD_NATIVE_PIXMAP: a 640-byte stride
// where 320 pixels of 4 bytes need 1280, a width of 0, and null pixels. A null pixmap pointer
// follows on its own.
TEST_F(EglSurfaceTest, PixmapChecks)
{
    std::vector<uint32_t> pixels(320 * 2);
    struct Case {
        int config;
        BitMap pixmap;
        const char* line;
    };
    const Case cases[] = {
        {kConfigArgb8888Vg,
         {kBitmapTypeArgb8888, 320, 2, pixels.data(), 640},
         "eglCreatePixmapSurface : pixmap does not match the config"},
        {kConfigRgb565Native, {kBitmapTypeRgb565, 0, 2, pixels.data(), 640}, "stride 640 wide 0"},
        {kConfigRgb565Native,
         {kBitmapTypeRgb565, 8, 2, nullptr, 16},
         "eglCreatePixmapSurface : invalid pixmap - stride 16 wide 8 high 2 data 0x00000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eglCreatePixmapSurface(m_display, configHandle(c.config), const_cast<BitMap*>(&c.pixmap), nullptr),
                  EGL_NO_SURFACE);
        EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_PIXMAP) << c.line;
    }
    EXPECT_EQ(eglCreatePixmapSurface(m_display, configHandle(kConfigRgb565Native), nullptr, nullptr), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_PIXMAP);
    EXPECT_TRUE(logged(0, "eglCreatePixmapSurface : pixmap does not match the config"));
    expectNothingLives();
}

TEST_F(EglSurfaceTest, NativePixmapsAndContextsWhoseRecordCannotBeMadeLeaveNothing)
{
    std::vector<uint16_t> pixels(4 * 4);
    BitMap pixmap{kBitmapTypeRgb565, 4, 4, pixels.data(), 8};
    struct Case {
        const char* what;
        size_t refused;
        // Returns whether a handle came back, which lets surfaces and contexts share one loop.
        std::function<bool()> create;
    };
    const Case cases[] = {
        {"pixmap", sizeof(EglSurface),
         [&] {
             return eglCreatePixmapSurface(m_display, configHandle(kConfigRgb565Native), &pixmap, nullptr) !=
                    EGL_NO_SURFACE;
         }},
        {"context", sizeof(EglContext),
         [&] {
             return eglCreateContext(m_display, configHandle(kConfigRgb565Native), EGL_NO_CONTEXT, nullptr) !=
                    EGL_NO_CONTEXT;
         }},
    };
    for (const Case& c : cases) {
        {
            // The hook refuses blocks of exactly this size, and the inner scope lifts it before
            // the error and the leftovers are read.
            RefuseAllocation refuse(c.refused);
            EXPECT_FALSE(c.create()) << c.what;
        }
        EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC) << c.what;
        expectNothingLives();
    }
}

// EGL_BUFFER_DESTROYED sets the surface manager's swap attribute to 1 and EGL_BUFFER_PRESERVED
// sets it to 0.
TEST_F(EglSurfaceTest, SwapBehaviourReachesTheSurfaceManager)
{
    void* window = windowManagerSimulator().createWindow(8, 8, 0);
    EGLSurface surface = windowSurface(m_display, kConfigRgb565Native, window);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    const uint32_t handle = windowManagerSimulator().boundSurface(window);
    EXPECT_EQ(eglSurfaceAttrib(m_display, surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED), EGL_TRUE);
    EXPECT_EQ(surfaceManagerSimulator().attributes(handle)[kSurfManAttrSwap], 1);
    EXPECT_EQ(eglSurfaceAttrib(m_display, surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED), EGL_TRUE);
    EXPECT_EQ(surfaceManagerSimulator().attributes(handle)[kSurfManAttrSwap], 0);
    // The attribute is at PRESERVED now, so a failing change to DESTROYED would show if the layer
    // stored the new value before the surface manager accepted it.
    surfaceManagerSimulator().failNext(SurfManCall::SetConfig, 7);
    EXPECT_EQ(eglSurfaceAttrib(m_display, surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_EQ(eglSurfaceAttrib(m_display, surface, EGL_SWAP_BEHAVIOR, 0x1234), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    EGLint value = 0;
    eglQuerySurface(m_display, surface, EGL_SWAP_BEHAVIOR, &value);
    // Neither the failed change nor the unknown value may alter the surface's own record.
    EXPECT_EQ(value, EGL_BUFFER_PRESERVED);
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
    expectNothingLives();
}

} // namespace
