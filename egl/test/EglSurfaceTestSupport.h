// Fixture of the surface and context suites: the layer started on display
// 0 (480 x 800) with the window and surface managers fresh, and read-outs
// of what lives: tracker items, mappings, window bindings, surface-manager
// surfaces.
#pragma once

#include "EglTestSupport.h"

#include "EglContext.h"
#include "EglSurface.h"

#include "kd/Kd.h"
#include "platform/KernelCalls.h"
#include "platform/SurfaceManager.h"
#include "platform/WindowManager.h"

#include <cstdlib>

inline constexpr int32_t kDisplayWidth = 480;
inline constexpr int32_t kDisplayHeight = 800;

// Config ids of the built-in table the suites use.
inline constexpr int kConfigRgb565Native = 1;   // window, pbuffer, pixmap; no client API
inline constexpr int kConfigRgb565Vg = 2;       // OpenVG
inline constexpr int kConfigArgb8888Native = 3; // window, pbuffer; no client API
inline constexpr int kConfigArgb8888Vg = 4;     // OpenVG, with pixmaps
inline constexpr int kConfigRgb565Es1 = 5;
inline constexpr int kConfigArgb8888Es1 = 6;
inline constexpr int kConfigRgb565Es2 = 7;
inline constexpr int kConfigArgb8888Es2 = 12; // 8 has no kit config
inline constexpr int kConfigLuminance16 = 9;
inline constexpr int kConfigLuminance12 = 10;

// A kd allocation hook that refuses blocks of one size.
inline size_t g_refusedAllocation = 0;
inline void* refusingAllocation(size_t size)
{
    return size == g_refusedAllocation ? nullptr : std::malloc(size);
}

class RefuseAllocation {
public:
    explicit RefuseAllocation(size_t size)
    {
        g_refusedAllocation = size;
        kdRegisterMallocZol(refusingAllocation);
    }
    ~RefuseAllocation() { kdRegisterMallocZol(std::malloc); }
    RefuseAllocation(const RefuseAllocation&) = delete;
    RefuseAllocation& operator=(const RefuseAllocation&) = delete;
};

class EglSurfaceTest : public EglTest {
protected:
    void SetUp() override
    {
        EglTest::SetUp();
        windowManagerSimulator().reset();
        surfaceManagerSimulator().reset();
        setDisplayInformation(0, {kDisplayWidth, kDisplayHeight, 160, 160});
        guardCookiesDefault = 0;
        surfManEnabled = 1;
        m_display = initialized();
        m_mappings = liveMappingCount();
    }
    void TearDown() override
    {
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        guardCookiesDefault = 0;
        surfManEnabled = 1;
        EglTest::TearDown();
        windowManagerSimulator().reset();
        surfaceManagerSimulator().reset();
    }

    // Tracker slots in use, read from the tracker's own dump.
    int trackerItems()
    {
        const size_t before = m_log->lines().size();
        eglDumpTrackerDB();
        const std::vector<LogLine> lines = m_log->lines();
        for (size_t i = before; i < lines.size(); ++i) {
            int skipped = 0;
            if (std::sscanf(lines[i].text.c_str(), "end of db contents. %d skipped empty elements", &skipped) == 1)
                return static_cast<int>(kTrackerSlots) - skipped;
        }
        return -1;
    }

    // Nothing the layer made lives any more.
    void expectNothingLives()
    {
        EXPECT_EQ(trackerItems(), 0);
        EXPECT_EQ(liveMappingCount(), m_mappings);
        EXPECT_EQ(windowManagerSimulator().bindings(), 0u);
        EXPECT_EQ(surfaceManagerSimulator().surfaces(), 0u);
    }

    int count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& line : texts())
            n += line == text ? 1 : 0;
        return n;
    }

    EGLDisplay m_display = EGL_NO_DISPLAY;
    size_t m_mappings = 0;
};

inline EGLint intOf(EGLSurface surface)
{
    return static_cast<EGLint>(reinterpret_cast<uintptr_t>(surface));
}
