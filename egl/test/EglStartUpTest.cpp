/*
 * Follows the layer from start-up to termination: eglInitZol prepares the displays, locks and
 * vendor table, then displays are looked up, initialised, queried and terminated. An entry point
 * called before eglInitZol ends the process, so the fixture tests call it first. Much of the state
 * is global, which is why the tests reset the layer, clear the log or uninstall the table before
 * repeating a step. Simulators stand in for the graphics device, so the tests can see whether a
 * call reached the kit and can make it fail. API, error and current context are per thread.
 */
#include "EglTestSupport.h"

#include "EglContext.h"
#include "EglSurface.h"
#include "EglSwap.h"

#include "gpukit/QcEgl.h"
#include "platform/DeviceLog.h"

#include <thread>

namespace {

using EglStartUpTest = EglTest;

// The first call must log its steps in this exact order. A second call must skip them and still
// refill the vendor table.
TEST_F(EglStartUpTest, StartUpRunsItsStepsOnceAndInstallsTheTableEveryTime)
{
    eglInitZol();
    const std::vector<LogLine> expected = {
        {3, "eglInitZol"},
        {0, "ZOL_LCD_NUM_DISPLAYS > 0"},
        {3, "initializing the 3d pipeline"},
        {3, "Initializing Vendor Caps..."},
        {3, "EGL STATE"},
        {3, "---------"},
        {3, "UsesTempFrontBuffer = Y"},
        {3, "CanResizeSurfaceBuffers = Y"},
    };
    std::vector<LogLine> lines;
    // Drops lines that begin with "kd": rfind with position 0 can match only at the start of the
    // text. The remaining lines are compared as a whole, so an extra or reordered one fails the
    // test.
    for (const LogLine& line : m_log->lines())
        if (line.text.rfind("kd", 0) != 0)
            lines.push_back(line);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(eglDisplays[0].handle, 0x36360000u);
    EXPECT_EQ(eglLayer.caps.needsDriverBackBuffer(4, 480, 800, 0), 0);
    EXPECT_NE(eglLayer.eglSurfaceLock, nullptr);
    EXPECT_NE(eglLayer.eglContextLock, nullptr);

    // The start-up thread's API is EGL_OPENGL_API; another thread reads 0.
    EXPECT_EQ(eglQueryAPI(), EGL_OPENGL_API);
    // Starts at 1 so that the 0 read below must come from the new thread. The join has to precede
    // the check, since the thread writes through a reference.
    EGLenum other = 1;
    std::thread thread([&] { other = eglQueryAPI(); });
    thread.join();
    EXPECT_EQ(other, 0u);

    m_log->clear();
    // Emptying the table first proves that the second start-up refills it; otherwise the pointers
    // from the first would still satisfy the checks.
    eglUninstallVendorTableForTesting();
    eglInitZol();
    // The list is exact, so none of the one-time steps may log again.
    EXPECT_EQ(texts(), std::vector<std::string>{"eglInitZol"});
    EXPECT_EQ(eglVendorTable.eglInitialize, &qceglInitializeWrap);
    EXPECT_EQ(eglVendorTable.eglCreatePixmapSurface, &qceglCreatePixmapSurfaceWrap);
    EXPECT_EQ(eglVendorTable.eglMakeCurrent, &qceglMakeCurrentWrap);
    EXPECT_EQ(eglVendorTable.eglSwapBuffers, &qceglSwapBuffersAsynchronous);
    EXPECT_EQ(eglVendorTable.eglCopyBuffers, &qceglCopyBuffersWrap);
    EXPECT_EQ(eglWaitClient(), EGL_TRUE);
}

TEST_F(EglStartUpTest, EveryVendorSlotIsFilledAtStartUp)
{
    eglInitZol();
    void* slots[kEglVendorSlots];
    // Views the table as an array of plain pointers, which relies on it holding kEglVendorSlots
    // function pointers and nothing else.
    std::memcpy(slots, &eglVendorTable, sizeof slots);
    for (size_t i = 0; i < kEglVendorSlots; ++i)
        EXPECT_NE(slots[i], nullptr) << i;
        // Each slot holds the kit's function of its name, but for the layer's
        // wrappers.
#define EXPECT_KIT_SLOT(slot, result, parameters)                                                                      \
    if (std::string(#slot) != "eglInitialize" && std::string(#slot) != "eglUnlockSurfaceKHR" &&                        \
        std::string(#slot) != "eglCreatePixmapSurface" && std::string(#slot) != "eglMakeCurrent" &&                    \
        std::string(#slot) != "eglSwapBuffers" && std::string(#slot) != "eglCopyBuffers") {                            \
        EXPECT_EQ(reinterpret_cast<void*>(eglVendorTable.slot), reinterpret_cast<void*>(&qc##slot)) << #slot;          \
    }
    // Expands the check once for each slot in the list; for eglWaitGL it compares the slot with
    // &qceglWaitGL. The name test runs at run time, so the kit function must be declared even for
    // the six wrapped slots. Five of those are compared with their wrappers below, and the unlock
    // slot is called instead.
    EGL_VENDOR_SLOTS(EXPECT_KIT_SLOT)
#undef EXPECT_KIT_SLOT
    EXPECT_EQ(eglVendorTable.eglInitialize, &qceglInitializeWrap);
    EXPECT_EQ(eglVendorTable.eglCreatePixmapSurface, &qceglCreatePixmapSurfaceWrap);
    EXPECT_EQ(eglVendorTable.eglMakeCurrent, &qceglMakeCurrentWrap);
    EXPECT_EQ(eglVendorTable.eglSwapBuffers, &qceglSwapBuffersAsynchronous);
    EXPECT_EQ(eglVendorTable.eglCopyBuffers, &qceglCopyBuffersWrap);
    // The unlock wrapper answers EGL_TRUE whatever the kit says.
    EXPECT_EQ(eglVendorTable.eglUnlockSurfaceKHR(nullptr, nullptr), EGL_TRUE);
}

// The statement runs in a child process, so resetting the layer does not disturb other tests.
// EXPECT_DEATH matches against standard error, hence the log echo is switched on first.
TEST(EglStartUpDeathTest, AnEntryBeforeStartUpEndsTheProcess)
{
    EXPECT_DEATH(
        {
            setDeviceLogEcho(true);
            eglResetLayerForTesting();
            eglWaitClient();
        },
        "Invoking uninitialized egl function in EGL");
}

TEST(EglStartUpDeathTest, AConfigWithTheWrongIdEndsTheProcess)
{
    EglConfig broken[kEglConfigCount];
    std::memcpy(broken, eglConfigs, sizeof broken);
    // Entry 2 is the third config and should carry ID 3. Attributes are stored from
    // kEglFirstConfigAttribute onwards, so that base is subtracted to find the slot. Only the
    // local copy is changed, and the real table stays intact.
    broken[2].attributes[EGL_CONFIG_ID - kEglFirstConfigAttribute] = 7;
    EXPECT_DEATH(
        {
            setDeviceLogEcho(true);
            eglCheckConfigIds(broken, kEglConfigCount);
        },
        "Please check the EGL Config ID for Config 3.*\n.*Inconsistent EGL Config IDs");
}

// One start-up with a chosen primary display, the id then asked for, and what the lookup should
// give.
struct DisplayCase {
    int primary; // -1: no primary display
    EGLNativeDisplayType asked;
    uint32_t handle; // 0: EGL_NO_DISPLAY
    EGLint configs;  // configs of the display; -1: display lookups fail
};

TEST_F(EglStartUpTest, DisplayIds)
{
    // Asking for 255 gives the primary display, and other ids count by their low byte: 0x101 &
    // 0xFF = 1 finds display 1. The id sits in bits 8 and up of the handle, so display 1 is
    // 0x36360000 | 1 << 8 = 0x36360100.
    const DisplayCase cases[] = {
        {0, 0, 0x36360000, 12},    {0, 255, 0x36360000, 12}, {0, 1, 0, 12},
        {1, 1, 0x36360100, 1},     {1, 255, 0x36360100, 1},  {1, 0, 0, 1},
        {1, 0x101, 0x36360100, 1}, {-1, 255, 0, -1},         {-1, 0, 0, -1},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "primary " << c.primary << " asked " << c.asked);
        // Start-up does its work once, so the layer is reset and the primary id set before
        // eglInitZol; in another order the new id would not be picked up.
        eglResetLayerForTesting();
        setPrimaryDisplayId(c.primary);
        m_log->clear();
        eglInitZol();
        EXPECT_EQ(logged(0, "Primary display not found"), c.primary < 0);
        EGLDisplay display = eglGetDisplay(c.asked);
        EXPECT_EQ(eglWordOf(display), c.handle);
        if (c.handle == 0) {
            const int byte = c.asked == 255 ? 255 : c.asked & 0xFF;
            EXPECT_TRUE(logged(0, "No display found for display_id " + std::to_string(byte)));
        }
        // Built by hand and not taken from the lookup above, because some rows ask for an id that
        // has no display while the primary one can still be initialised.
        EGLDisplay primary = eglDisplayOf(c.primary < 0 ? 0 : 0x36360000u | static_cast<uint32_t>(c.primary) << 8);
        if (c.configs < 0) {
            EXPECT_EQ(eglInitialize(primary, nullptr, nullptr), EGL_FALSE);
            EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
            EXPECT_TRUE(logged(0, "eglInitialize : bad display"));
            continue;
        }
        eglGetDisplay(255);
        ASSERT_EQ(eglInitialize(primary, nullptr, nullptr), EGL_TRUE);
        // With a null list only the number of configs is returned; starting at -1 shows that it
        // was really written.
        EGLint count = -1;
        EXPECT_EQ(eglGetConfigs(primary, nullptr, 0, &count), EGL_TRUE);
        EXPECT_EQ(count, c.configs);
        EXPECT_EQ(eglTerminate(primary), EGL_TRUE);
    }
}

TEST_F(EglStartUpTest, ADisplayLookupFailureNamesBothHandles)
{
    eglInitZol();
    // The handle differs from display 0's only in its last digit, so the lookup has to match the
    // whole word and not just the display id.
    EXPECT_EQ(eglGetDisplayContextInt(eglDisplayOf(0x36360001)), nullptr);
    EXPECT_TRUE(logged(0, "eglGetDisplayContextInt: Failed lookup '1 < 1 && 0x36360000 == 0x36360001'"));
    EXPECT_NE(eglGetDisplayContextInt(eglDisplayOf(0x36360000)), nullptr);
}

// Walks one display through its whole life, checking that calls needing an initialised display
// fail both before eglInitialize and after eglTerminate.
TEST_F(EglStartUpTest, InitializeTerminateAndQueryString)
{
    eglInitZol();
    EGLDisplay display = eglGetDisplay(0);
    EXPECT_TRUE(logged(3, "Vndr eglGetDisplay"));
    EXPECT_EQ(eglQueryString(display, EGL_VENDOR), nullptr);
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    EXPECT_TRUE(logged(0, "eglQueryString : display not initialized"));
    EGLint major = 0;
    EGLint minor = 0;
    ASSERT_EQ(eglInitialize(display, &major, &minor), EGL_TRUE);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 4);
    EXPECT_TRUE(graphicsDeviceSimulator().started(0));
    EXPECT_STREQ(eglQueryString(display, EGL_CLIENT_APIS), "OpenGL_ES OpenVG");
    EXPECT_EQ(eglQueryString(display, 0x1234), nullptr);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);

    // A second initialise does not reach the kit.
    graphicsDeviceSimulator().clearRequests();
    m_log->clear();
    EXPECT_EQ(eglInitialize(display, nullptr, nullptr), EGL_TRUE);
    EXPECT_TRUE(graphicsDeviceSimulator().requests().empty());
    EXPECT_FALSE(logged(3, "Vndr eglInitialize"));

    EXPECT_EQ(eglSwapInterval(display, 1), EGL_TRUE);
    EXPECT_TRUE(logged(3, "Vndr eglSwapInterval rc=1 interval=1"));

    EXPECT_EQ(eglTerminate(display), EGL_TRUE);
    EXPECT_TRUE(logged(3, "Vndr eglTerminate"));
    EXPECT_FALSE(graphicsDeviceSimulator().started(0));
    EXPECT_EQ(eglDisplays[0].vendorConfigMap, nullptr);
    // Terminating again succeeds even though the display is already down; only an unknown display
    // handle is an error.
    EXPECT_EQ(eglTerminate(display), EGL_TRUE);
    EXPECT_EQ(eglSwapInterval(display, 1), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    EXPECT_EQ(eglTerminate(eglDisplayOf(0x1234)), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    EXPECT_TRUE(logged(0, "eglTerminate : bad display"));
}

// A failed device start must leave no half-built state: the display stays uninitialised and has no
// config map, so a later eglInitialize can try again from the beginning.
TEST_F(EglStartUpTest, AKitThatCannotStartLeavesTheDisplayUninitialised)
{
    eglInitZol();
    EGLDisplay display = eglGetDisplay(0);
    graphicsDeviceSimulator().failNext(GraphicsCommand::DeviceStart, 18);
    EXPECT_EQ(eglInitialize(display, nullptr, nullptr), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    EXPECT_EQ(eglDisplays[0].initialized, 0);
    EXPECT_EQ(eglDisplays[0].vendorConfigMap, nullptr);
    // The injected failure applied to one request only, so the retry gets through.
    EXPECT_EQ(eglInitialize(display, nullptr, nullptr), EGL_TRUE);
}

TEST_F(EglStartUpTest, BindApiReleaseAndWait)
{
    eglInitZol();
    struct Case {
        EGLenum api;
        EGLBoolean result;
        EGLint error;
        EGLenum stored;
    };
    // The order of rows matters. The two rejected values lie just outside the accepted range
    // 0x30A0 to 0x30A2, and a rejected bind must keep the API stored by the row before, here
    // EGL_OPENGL_API.
    const Case cases[] = {
        {EGL_OPENGL_ES_API, EGL_TRUE, EGL_SUCCESS, EGL_OPENGL_ES_API},
        {EGL_OPENVG_API, EGL_TRUE, EGL_SUCCESS, EGL_OPENVG_API},
        {EGL_OPENGL_API, EGL_TRUE, EGL_SUCCESS, EGL_OPENGL_API},
        {0x309F, EGL_FALSE, EGL_BAD_PARAMETER, EGL_OPENGL_API},
        {0x30A3, EGL_FALSE, EGL_BAD_PARAMETER, EGL_OPENGL_API},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eglBindAPI(c.api), c.result) << c.api;
        EXPECT_EQ(eglGetError(), c.error) << c.api;
        EXPECT_EQ(eglQueryAPI(), c.stored) << c.api;
    }
    EXPECT_TRUE(logged(0, "Setting EGL current API to unsupported 0x309f"));
    EXPECT_TRUE(logged(3, "Setting EGL current API to 0x30a1"));

    eglBindAPI(EGL_OPENVG_API);
    // Gives the thread a context word and a non-default API, so that the release has something to
    // reset: the API must return to EGL_OPENGL_API and the word to 0.
    eglSetThreadContext(0x40001);
    EXPECT_EQ(eglReleaseThread(), EGL_TRUE);
    EXPECT_TRUE(logged(3, "Vndr eglReleaseThread"));
    EXPECT_EQ(eglQueryAPI(), EGL_OPENGL_API);
    EXPECT_EQ(eglThreadContext(), 0u);

    EXPECT_EQ(eglWaitClient(), EGL_TRUE);
    EXPECT_TRUE(logged(3, "Vndr eglWaitClient"));
    EXPECT_EQ(eglWaitGL(), EGL_TRUE);
    EXPECT_TRUE(logged(3, "Vndr eglWaitGL"));
    EXPECT_EQ(eglWaitNative(EGL_CORE_NATIVE_ENGINE), EGL_TRUE);
    EXPECT_EQ(eglWaitNative(0x305C), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    // Reading the error also clears it, so the second read returns EGL_SUCCESS.
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
}

} // namespace
