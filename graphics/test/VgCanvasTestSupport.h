// Fixture of the OpenVG canvas suites: one platform root with the graphics
// device and the EGL layer started once per binary over the simulated kit,
// a canvas engine per test, and what the tests read back: the kit's
// recorded OpenVG calls, the OpenVG parameters of a context, the thread's
// EGL current objects.
#pragma once

#include "VgScene.h"

#include "base/Status.h"
#include "egl/Egl.h"
#include "egl/Vg.h"
#include "gpukit/KitCalls.h"
#include "graphics/Bitmap.h"
#include "graphics/RasterCanvas.h"
#include "graphics/VgCanvas.h"
#include "jvmpeer/ServiceProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VgCanvasEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_root.emplace();
        ASSERT_TRUE(gfxgallery::StartVgStack());
    }

private:
    std::optional<jvmpeer::TempRoot> m_root;
};

inline ::testing::Environment* const g_vgCanvasEnvironment =
    ::testing::AddGlobalTestEnvironment(new VgCanvasEnvironment);

struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, BitmapDeleter>;

inline BitmapPtr MakeBitmap(int32_t format, int32_t width, int32_t height)
{
    int32_t status = 0;
    BitmapPtr b(BitmapCreate(&status, format, width, height, 0, nullptr));
    EXPECT_EQ(status, 0);
    return b;
}

// Opaque white, as the scene starts.
inline void ClearWhite63(TBitmap* b)
{
    for (int32_t y = 0; y < b->height; ++y)
        for (int32_t x = 0; x < b->width; ++x) {
            uint8_t* p = b->pixels + static_cast<ptrdiff_t>(y) * b->stride + 4 * x;
            p[0] = 0;
            p[1] = p[2] = p[3] = 0xFF;
        }
}

inline EGLDisplay CanvasDisplay()
{
    return eglGetDisplay(255);
}

// The thread's EGL current objects.
struct EglCurrent {
    EGLDisplay display;
    EGLContext context;
    EGLSurface draw;
    EGLSurface read;
    bool operator==(const EglCurrent&) const = default;
};

inline EglCurrent CurrentObjects()
{
    return {eglGetCurrentDisplay(), eglGetCurrentContext(), eglGetCurrentSurface(EGL_DRAW),
            eglGetCurrentSurface(EGL_READ)};
}

// Another OpenVG context with a small pbuffer, for what a canvas must give
// back.
class ForeignContext {
public:
    ForeignContext()
    {
        eglBindAPI(EGL_OPENVG_API);
        const EGLint wanted[] = {EGL_RED_SIZE,    5,       EGL_GREEN_SIZE, 6, EGL_BLUE_SIZE, 5, EGL_SURFACE_TYPE,
                                 EGL_PBUFFER_BIT, EGL_NONE};
        EGLint count = 0;
        eglChooseConfig(CanvasDisplay(), wanted, &config, 1, &count);
        const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
        surface = eglCreatePbufferSurface(CanvasDisplay(), config, size);
        context = eglCreateContext(CanvasDisplay(), config, EGL_NO_CONTEXT, nullptr);
    }
    ~ForeignContext()
    {
        if (eglGetCurrentContext() == context)
            eglMakeCurrent(CanvasDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(CanvasDisplay(), context);
        eglDestroySurface(CanvasDisplay(), surface);
    }
    ForeignContext(const ForeignContext&) = delete;
    ForeignContext& operator=(const ForeignContext&) = delete;

    bool Valid() const { return surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT; }
    void MakeCurrent() const { eglMakeCurrent(CanvasDisplay(), surface, surface, context); }
    EglCurrent Objects() const { return {CanvasDisplay(), context, surface, surface}; }

private:
    EGLConfig config = nullptr;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
};

// The OpenVG parameters a canvas saves and restores, read in the current
// context.
struct VgParameters {
    VGint matrixMode, fillRule, imageMode, capStyle, joinStyle;
    VGfloat lineWidth;
    VGfloat glyphOrigin[2];
    VGfloat matrices[5][9];
    bool operator==(const VgParameters& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

inline VgParameters ReadParameters()
{
    VgParameters p;
    std::memset(&p, 0, sizeof p);
    p.matrixMode = vgGeti(VG_MATRIX_MODE);
    p.fillRule = vgGeti(VG_FILL_RULE);
    p.imageMode = vgGeti(VG_IMAGE_MODE);
    p.capStyle = vgGeti(VG_STROKE_CAP_STYLE);
    p.joinStyle = vgGeti(VG_STROKE_JOIN_STYLE);
    p.lineWidth = vgGetf(VG_STROKE_LINE_WIDTH);
    vgGetfv(VG_GLYPH_ORIGIN, 2, p.glyphOrigin);
    for (VGint m = 0; m < 5; ++m) {
        vgSeti(VG_MATRIX_MODE, VG_MATRIX_PATH_USER_TO_SURFACE + m);
        vgGetMatrix(p.matrices[m]);
    }
    vgSeti(VG_MATRIX_MODE, p.matrixMode);
    return p;
}

// Values unlike every default and every value a canvas sets, so that a
// parameter left changed shows; the glyph, path and image matrices are the
// canvas transform of a target of the given height.
inline void SetDistinctParameters(int32_t height)
{
    gfxgallery::LoadCanvasMatrices(height);
    vgSeti(VG_MATRIX_MODE, VG_MATRIX_FILL_PAINT_TO_USER);
    const VGfloat paint[9] = {2, 0, 0, 0, 2, 0, 1, 1, 1};
    vgLoadMatrix(paint);
    vgSeti(VG_FILL_RULE, VG_EVEN_ODD);
    vgSeti(VG_IMAGE_MODE, VG_DRAW_IMAGE_STENCIL);
    vgSeti(VG_STROKE_CAP_STYLE, VG_CAP_SQUARE);
    vgSeti(VG_STROKE_JOIN_STYLE, VG_JOIN_BEVEL);
    vgSetf(VG_STROKE_LINE_WIDTH, 7.5f);
    const VGfloat origin[2] = {3, 4};
    vgSetfv(VG_GLYPH_ORIGIN, 2, origin);
}

// The recorded OpenVG calls since the last clear, error reads left out.
inline std::vector<KitCall> VgCalls()
{
    std::vector<KitCall> calls;
    for (const KitCall& c : gpukitCalls())
        if (c.api == KitApi::Vg && c.name != "vgGetError")
            calls.push_back(c);
    return calls;
}

inline std::vector<KitCall> CallsNamed(const std::string& name)
{
    std::vector<KitCall> calls;
    for (const KitCall& c : VgCalls())
        if (c.name == name)
            calls.push_back(c);
    return calls;
}

class VgCanvasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(engine.Init(), 0);
        gpukitVgClearFaults();
    }
    void TearDown() override
    {
        gpukitVgClearFaults();
        eglMakeCurrent(CanvasDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }

    TCanvasEngine engine;
};
