/*
 * Drives the kit's EGL calls against the simulated graphics device and checks both what a call
 * returns and what the device recorded. The fixture resets the process-wide simulator and fetches
 * the display, but leaves initialising to the tests, so they can look at the state before it or
 * make it fail. Reading the error also clears it, so each check reads it right after the failing
 * call.
 */
#include "KitTestSupport.h"

#include "gpukit/QcEgl.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/GraphicsDevice.h"
#include "platform/GraphicsDeviceSimulator.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class QcEglTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        graphicsDeviceSimulator().reset();
        m_display = qceglGetDisplay(0);
        ASSERT_NE(m_display, nullptr);
    }
    // Also runs when a test has already terminated the display or never initialised it, so the
    // result goes unchecked.
    void TearDown() override { qceglTerminate(m_display); }

    // Takes the list without its terminator and returns the config ids in the order the kit sorted
    // them.
    std::vector<EGLint> choose(std::vector<EGLint> list)
    {
        list.push_back(EGL_NONE);
        EGLConfig configs[kGpuKitConfigCount];
        EGLint count = 0;
        EXPECT_EQ(qceglChooseConfig(m_display, list.data(), configs, kGpuKitConfigCount, &count), EGL_TRUE);
        std::vector<EGLint> ids;
        // A config handle is the id itself cast to a pointer, so casting back yields the id.
        for (EGLint i = 0; i < count; ++i)
            ids.push_back(static_cast<EGLint>(reinterpret_cast<uintptr_t>(configs[i])));
        return ids;
    }

    EGLDisplay m_display = nullptr;
};

TEST_F(QcEglTest, InitialiseEntersTheDriverAndStartsTheDevice)
{
    EGLint major = 0;
    EGLint minor = 0;
    EXPECT_EQ(qceglQueryString(m_display, EGL_VENDOR), nullptr);
    EXPECT_EQ(qceglGetError(), EGL_NOT_INITIALIZED);
    ASSERT_EQ(qceglInitialize(m_display, &major, &minor), EGL_TRUE);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 4);
    EXPECT_EQ(graphicsDeviceSimulator().enteredDrivers(), 1u);
    EXPECT_TRUE(graphicsDeviceSimulator().started(0));
    EXPECT_EQ(graphicsDeviceSimulator().sharedMemoryBlocks(), 1u);

    // Every flush and finish is one submission.
    graphicsDeviceSimulator().clearRequests();
    EXPECT_EQ(qcglFlush(), EGL_TRUE);
    EXPECT_EQ(qcglFinish(), EGL_TRUE);
    std::vector<GraphicsRequest> requests = graphicsDeviceSimulator().requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const GraphicsRequest& request : requests)
        EXPECT_EQ(request.command, static_cast<uint32_t>(GraphicsCommand::CmdstreamIssueIbCmds));
    // Each submission adds 1, so flush and finish take the timestamp from 0 to 2.
    EXPECT_EQ(graphicsDeviceSimulator().timestamp(0), 2u);

    EXPECT_EQ(qceglTerminate(m_display), EGL_TRUE);
    EXPECT_FALSE(graphicsDeviceSimulator().started(0));
    EXPECT_EQ(graphicsDeviceSimulator().enteredDrivers(), 0u);
    EXPECT_EQ(graphicsDeviceSimulator().sharedMemoryBlocks(), 0u);
    EXPECT_EQ(qcglFlush(), EGL_FALSE);
}

TEST_F(QcEglTest, AFailedDeviceStartLeavesTheKitUninitialised)
{
    // Only one failure is armed, so the second qceglInitialize below gets through and shows that a
    // failed start can be retried.
    graphicsDeviceSimulator().failNext(GraphicsCommand::DeviceStart, 18);
    EXPECT_EQ(qceglInitialize(m_display, nullptr, nullptr), EGL_FALSE);
    EXPECT_EQ(qceglGetError(), EGL_NOT_INITIALIZED);
    EXPECT_EQ(graphicsDeviceSimulator().enteredDrivers(), 0u);
    EXPECT_EQ(qceglInitialize(m_display, nullptr, nullptr), EGL_TRUE);
}

TEST_F(QcEglTest, ChoosingFollowsTheSelectionAndSortingRules)
{
    ASSERT_EQ(qceglInitialize(m_display, nullptr, nullptr), EGL_TRUE);
    EGLint total = 0;
    // A null array with size 0 asks for the count alone.
    EXPECT_EQ(qceglGetConfigs(m_display, nullptr, 0, &total), EGL_TRUE);
    EXPECT_EQ(total, kGpuKitConfigCount);
    struct Case {
        std::vector<EGLint> list;
        std::vector<EGLint> ids;
    };
    // Sizes are minimums, and asking for a colour puts deeper colour first: the ES2 list gives 5,
    // 8 without red but 8, 5 with it. A config id overrides the other attributes. No match is
    // still a success, with count 0.
    const Case cases[] = {
        // The default: window surfaces, OpenGL ES, no colour asked for: the
        // smaller buffer first, the slow 4 last.
        {{}, {3, 6, 7, 4}},
        {{EGL_RENDERABLE_TYPE, EGL_OPENVG_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT}, {1, 2}},
        {{EGL_RENDERABLE_TYPE, EGL_OPENVG_BIT, EGL_RED_SIZE, 5}, {2, 1}},
        {{EGL_RED_SIZE, 5, EGL_GREEN_SIZE, 6, EGL_BLUE_SIZE, 5, EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8}, {7, 3, 4}},
        {{EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_DEPTH_SIZE, 24}, {5, 8}},
        {{EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_RED_SIZE, 1}, {8, 5}},
        {{EGL_CONFIG_ID, 4, EGL_RED_SIZE, 8}, {4}},
        {{EGL_CONFIG_CAVEAT, EGL_SLOW_CONFIG}, {4}},
        {{EGL_SAMPLE_BUFFERS, 1}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose(c.list), c.ids) << c.list.size();

    // An unknown attribute must fail the whole call, not be skipped.
    const EGLint bad[] = {0x3100, 0, EGL_NONE};
    EGLint count = 0;
    EXPECT_EQ(qceglChooseConfig(m_display, bad, nullptr, 0, &count), EGL_FALSE);
    EXPECT_EQ(qceglGetError(), EGL_BAD_ATTRIBUTE);
    EGLint value = 0;
    EXPECT_EQ(qceglGetConfigAttrib(m_display, reinterpret_cast<EGLConfig>(uintptr_t{3}), EGL_DEPTH_SIZE, &value),
              EGL_TRUE);
    EXPECT_EQ(value, 32);
    EXPECT_EQ(qceglGetConfigAttrib(m_display, reinterpret_cast<EGLConfig>(uintptr_t{9}), EGL_DEPTH_SIZE, &value),
              EGL_FALSE);
    EXPECT_EQ(qceglGetError(), EGL_BAD_CONFIG);
}

TEST_F(QcEglTest, TheErrorIsPerThread)
{
    EXPECT_EQ(qceglBindAPI(0x1234), EGL_FALSE);
    // Starts at -1 so that EGL_SUCCESS can only have come from the other thread.
    EGLint other = -1;
    std::thread thread([&] { other = qceglGetError(); });
    thread.join();
    EXPECT_EQ(other, EGL_SUCCESS);
    EXPECT_EQ(qceglGetError(), EGL_BAD_PARAMETER);
    EXPECT_EQ(qceglGetError(), EGL_SUCCESS);
}

} // namespace
