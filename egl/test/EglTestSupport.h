// Fixture of the EGL suites: one platform root with the graphics node for
// the whole binary (the kernel interface keeps its descriptor for the
// process), and for each test the device simulator, the display service and
// the layer back at their state at load, traces on and captured.
#pragma once

#include "EglConfigs.h"
#include "EglDisplay.h"
#include "EglState.h"
#include "EglTracker.h"
#include "EglVendorTable.h"

#include "egl/Egl.h"
#include "jvmpeer/ServiceProcess.h"
#include "platform/DisplayService.h"
#include "platform/GraphicsDevice.h"
#include "platform/GraphicsDeviceSimulator.h"
#include "platform/LogCapture.h"
#include "util/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

class EglEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_root.emplace();
        ASSERT_TRUE(createGraphicsDevice());
    }
    void TearDown() override { m_root.reset(); }

private:
    std::optional<jvmpeer::TempRoot> m_root;
};

// One environment per binary, whichever test files it holds.
inline ::testing::Environment* const g_eglEnvironment = ::testing::AddGlobalTestEnvironment(new EglEnvironment);

class EglTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setLogLevel(3);
        m_log.emplace(false);
        graphicsDeviceSimulator().reset();
        resetDisplayService();
        eglResetLayerForTesting();
        trackerEnabled = 1;
    }
    void TearDown() override
    {
        if (eglDisplays[0].initialized)
            eglTerminate(eglDisplayOf(eglDisplays[0].handle));
        eglResetLayerForTesting();
        trackerEnabled = 1;
        graphicsDeviceSimulator().reset();
        resetDisplayService();
        m_log.reset();
        setLogLevel(0);
    }

    // Start-up and the display of the primary id, initialised.
    EGLDisplay initialized()
    {
        eglInitZol();
        EGLDisplay display = eglGetDisplay(255);
        EXPECT_NE(display, EGL_NO_DISPLAY);
        EXPECT_EQ(eglInitialize(display, nullptr, nullptr), EGL_TRUE);
        return display;
    }

    bool logged(unsigned level, const std::string& text) const
    {
        for (const LogLine& line : m_log->lines())
            if (line.level == level && line.text == text)
                return true;
        return false;
    }
    std::vector<std::string> texts() const { return m_log->texts(); }

    std::optional<LogCapture> m_log;
};

inline EGLConfig configHandle(int id)
{
    return reinterpret_cast<EGLConfig>(static_cast<uintptr_t>(id));
}

inline int configId(EGLConfig config)
{
    return static_cast<int>(reinterpret_cast<uintptr_t>(config));
}
