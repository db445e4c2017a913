/*
 * Exercises how contexts and surfaces become current on a thread, get replaced, are released, and
 * are destroyed while still in use, both for the layer's own configs and for those backed by the
 * kit. The fixture binds EGL_OPENVG_API and makes the handles that the tests pass to
 * eglMakeCurrent. Outcomes are read through the public EGL queries and through the records behind
 * the handles, while logged lines tell apart failures that share an error code. The order of
 * destroy, make-current and release matters, because a destroyed object that is current stays
 * until it is let go.
 */
#include "EglSurfaceTestSupport.h"

#include "gpukit/KitCalls.h"
#include "gpukit/QcEgl.h"

namespace {

class EglMakeCurrentTest : public EglSurfaceTest {
protected:
    // The bound API belongs to the thread and decides whether a release reaches the kit. Under
    // EGL_OPENGL_API a release would leave the kit's context current, so OpenVG is chosen here
    // before a test body runs.
    void SetUp() override
    {
        EglSurfaceTest::SetUp();
        ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    }
    // The check is an EXPECT because a GoogleTest ASSERT returns without a value and cannot be
    // used in a function that returns one. After a failure the caller therefore carries on with
    // EGL_NO_SURFACE.
    EGLSurface pbuffer(int config)
    {
        const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
        EGLSurface surface = eglCreatePbufferSurface(m_display, configHandle(config), size);
        EXPECT_NE(surface, EGL_NO_SURFACE);
        return surface;
    }
    EGLContext context(int config)
    {
        EGLContext made = eglCreateContext(m_display, configHandle(config), EGL_NO_CONTEXT, nullptr);
        EXPECT_NE(made, EGL_NO_CONTEXT);
        return made;
    }
    bool makeCurrent(EGLSurface draw, EGLSurface read, EGLContext c)
    {
        return eglMakeCurrent(m_display, draw, read, c) == EGL_TRUE;
    }
    // All three handles have to be empty together: mixing empty and valid ones is refused with
    // EGL_BAD_MATCH.
    bool release() { return makeCurrent(EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }
};

// Destroying the surface while a context holds it reports success but only marks it. The handle
// still answers queries, a further make-current refuses it, and the release is what finally
// removes its record.
TEST_F(EglMakeCurrentTest, ASurfaceDestroyedWhileCurrentLivesUntilItsContextLetsItGo)
{
    EGLSurface s = pbuffer(kConfigArgb8888Native);
    EGLContext a = context(kConfigArgb8888Native);
    ASSERT_TRUE(makeCurrent(s, s, a));
    EXPECT_EQ(eglGetCurrentContext(), a);
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), s);
    EXPECT_EQ(eglGetCurrentSurface(EGL_READ), s);
    EXPECT_EQ(eglGetCurrentDisplay(), m_display);
    EXPECT_EQ(eglDestroySurface(m_display, s), EGL_TRUE);
    // Starts at 0 so that the 4 below can only have been written by the query on the marked
    // surface.
    EGLint width = 0;
    EXPECT_EQ(eglQuerySurface(m_display, s, EGL_WIDTH, &width), EGL_TRUE);
    EXPECT_EQ(width, 4);
    // Marked: no context may take it any more.
    EGLContext b = context(kConfigArgb8888Native);
    // Context b is live and has the same config as the surface, so the mark is what causes the
    // refusal.
    EXPECT_FALSE(makeCurrent(s, s, b));
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_TRUE(logged(0, "Read surface marked for delete"));
    ASSERT_TRUE(release());
    EXPECT_EQ(eglSurfaceOf(s), nullptr);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetCurrentDisplay(), EGL_NO_DISPLAY);
    EXPECT_EQ(eglDestroyContext(m_display, a), EGL_TRUE);
    EXPECT_EQ(eglDestroyContext(m_display, b), EGL_TRUE);
    expectNothingLives();
}

// Context a is never released explicitly. Making b current has to detach a from the surface and
// attach b in one call, leaving the surface bound throughout.
TEST_F(EglMakeCurrentTest, ReplacingTheCurrentContextHandsItsSurfaceOver)
{
    EGLSurface s = pbuffer(kConfigArgb8888Native);
    EGLContext a = context(kConfigArgb8888Native);
    EGLContext b = context(kConfigArgb8888Native);
    ASSERT_TRUE(makeCurrent(s, s, a));
    // The streamed eglGetError() runs only if the assertion fails, so a passing call does not
    // consume the thread's error.
    ASSERT_TRUE(makeCurrent(s, s, b)) << std::hex << eglGetError();
    EXPECT_TRUE(logged(3, "Replacing old current context with new context"));
    EXPECT_EQ(eglContextOf(a)->draw, 0u);
    EXPECT_EQ(eglContextOf(a)->current, 0);
    EXPECT_EQ(eglContextOf(b)->draw, eglWordOf(s));
    // Still 1 after the move from a to b, although draw and read both name the surface; a leftover
    // binding from a would keep it alive after the release below.
    EXPECT_EQ(eglSurfaceOf(s)->bound, 1);
    EXPECT_EQ(eglDestroySurface(m_display, s), EGL_TRUE);
    EXPECT_NE(eglSurfaceOf(s), nullptr);
    ASSERT_TRUE(release());
    EXPECT_EQ(eglSurfaceOf(s), nullptr);
    eglDestroyContext(m_display, a);
    eglDestroyContext(m_display, b);
    expectNothingLives();
}

// A context destroyed while current is marked in the same way as a surface. Its record survives
// until another context replaces it, and that replacement must also drop its hold on the surfaces.
TEST_F(EglMakeCurrentTest, AContextDestroyedWhileCurrentGoesWithTheNextMakeCurrentAndFreesItsSurfaces)
{
    EGLSurface s = pbuffer(kConfigArgb8888Native);
    EGLContext a = context(kConfigArgb8888Native);
    EGLContext b = context(kConfigArgb8888Native);
    ASSERT_TRUE(makeCurrent(s, s, a));
    EXPECT_EQ(eglDestroyContext(m_display, a), EGL_TRUE);
    EXPECT_NE(eglContextOf(a), nullptr);
    // The context is still the current one here, yet asking for it again fails, because a marked
    // context cannot be taken anew.
    EXPECT_FALSE(makeCurrent(s, s, a));
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    ASSERT_TRUE(makeCurrent(s, s, b));
    EXPECT_TRUE(logged(3, "Deleting context"));
    EXPECT_EQ(eglContextOf(a), nullptr);
    EXPECT_EQ(eglContextOf(b)->draw, eglWordOf(s));
    ASSERT_TRUE(release());
    // The surface is free again: destroying it deletes it at once.
    EXPECT_EQ(eglSurfaceOf(s)->bound, 0);
    EXPECT_EQ(eglDestroySurface(m_display, s), EGL_TRUE);
    EXPECT_EQ(eglDestroyContext(m_display, b), EGL_TRUE);
    expectNothingLives();
}

// Each row breaks one rule on handles that are otherwise usable, and nothing may become current as
// a result. No context is current beforehand, so a partly applied call would show in
// eglGetCurrentContext().
TEST_F(EglMakeCurrentTest, TheChecksAndTheirErrors)
{
    EGLSurface s = pbuffer(kConfigArgb8888Vg);
    EGLSurface t = pbuffer(kConfigArgb8888Vg);
    EGLContext vg = context(kConfigArgb8888Vg);
    struct Case {
        EGLSurface draw;
        EGLSurface read;
        EGLContext context;
        EGLint error;
        const char* line;
    };
    // The second row shows that draw and read must be the same surface even when their configs
    // agree. The third uses a handle no context was given and expects no particular log line.
    const Case cases[] = {
        {s, EGL_NO_SURFACE, vg, EGL_BAD_MATCH, "Egl bad match"},
        {s, t, vg, EGL_BAD_MATCH, "Egl bad match"},
        {s, s, reinterpret_cast<EGLContext>(0x40077), EGL_BAD_CONTEXT, nullptr},
        {EGL_NO_SURFACE, EGL_NO_SURFACE, vg, EGL_BAD_MATCH, "Switching to EGL_NO_SURFACE with valid context"},
        {s, s, EGL_NO_CONTEXT, EGL_BAD_MATCH, "Switching to EGL_NO_CONTEXT with valid buffers"},
    };
    for (const Case& c : cases) {
        // The first two rows expect the same text, so without clearing, the second could pass on
        // the line left by the first.
        m_log->clear();
        EXPECT_FALSE(makeCurrent(c.draw, c.read, c.context));
        EXPECT_EQ(eglGetError(), c.error);
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(0, c.line) || logged(3, c.line)) << c.line;
        }
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    }
    EXPECT_EQ(eglMakeCurrent(reinterpret_cast<EGLDisplay>(0x36360001), s, s, vg), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
    eglDestroySurface(m_display, s);
    eglDestroySurface(m_display, t);
    eglDestroyContext(m_display, vg);
    expectNothingLives();
}

// A make-current that fails must put back both the layer's and the kit's idea of what is current.
// The test tries a refusal by the kit and one by the layer, then repeats the kit's refusal with
// the old surface already marked for deletion.
TEST_F(EglMakeCurrentTest, AFailedKitMakeCurrentLeavesTheThreadsContextAsItWas)
{
    EGLSurface s = pbuffer(kConfigArgb8888Vg);
    EGLSurface narrow = pbuffer(kConfigRgb565Vg);
    EGLSurface native = pbuffer(kConfigArgb8888Native);
    EGLContext a = context(kConfigArgb8888Vg);
    ASSERT_TRUE(makeCurrent(s, s, a));
    // The kit refuses a surface of other colour sizes; the layer refuses to
    // mix its own surfaces with kit contexts.
    EXPECT_FALSE(makeCurrent(narrow, narrow, a));
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EXPECT_FALSE(makeCurrent(native, native, a));
    EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
    EXPECT_TRUE(logged(0, " Can't mix surfaces and context from different EGL implementations"));
    EXPECT_EQ(eglGetCurrentContext(), a);
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), s);
    // The kit is asked directly as well: the layer's own queries could look right while the kit
    // was left with no surface or the wrong one.
    EXPECT_EQ(qceglGetCurrentSurface(EGL_DRAW), eglSurfaceOf(s)->vendorSurface);
    // A marked draw surface comes back with the rollback and goes with the
    // release.
    EXPECT_EQ(eglDestroySurface(m_display, s), EGL_TRUE);
    EXPECT_FALSE(makeCurrent(narrow, narrow, a));
    EXPECT_TRUE(logged(
        0, "eglwarn: EglIntRollback rolling back ctx=0x" + [&] {
            // The context and draw words are those of the records, while the id is the surface
            // handle. With eight digits per word the text has 41 characters, so 64 bytes are
            // enough. It has to be built before the release, which removes the surface's record.
            char text[64];
            std::snprintf(text, sizeof text, "%08x, draw=0x%08x (id=0x%08x)", eglWordOf(eglContextOf(a)),
                          eglWordOf(eglSurfaceOf(s)), eglWordOf(s));
            return std::string(text);
        }()));
    // A marked surface is refused to a new make-current, but the rollback still has to hand it
    // back, otherwise a failed call would cost the thread its drawing surface.
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), s);
    ASSERT_TRUE(release());
    EXPECT_EQ(eglSurfaceOf(s), nullptr);
    eglDestroySurface(m_display, narrow);
    eglDestroySurface(m_display, native);
    eglDestroyContext(m_display, a);
    expectNothingLives();
    EXPECT_EQ(gpukitLiveSurfaces(), 0u);
    EXPECT_EQ(gpukitLiveContexts(), 0u);
}

// The bound API at the time of the call decides who hears about a release. Switching to
// EGL_OPENGL_API first clears only the layer's state and leaves the two sides out of step until a
// second release under OpenVG.
TEST_F(EglMakeCurrentTest, ReleasingUnderTheLayersOwnApiMakesNoKitCall)
{
    EGLSurface s = pbuffer(kConfigArgb8888Vg);
    EGLContext a = context(kConfigArgb8888Vg);
    ASSERT_TRUE(makeCurrent(s, s, a));
    ASSERT_EQ(eglBindAPI(EGL_OPENGL_API), EGL_TRUE);
    ASSERT_TRUE(release());
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    // The kit was not told: its context is still current.
    EXPECT_EQ(qceglGetCurrentContext(), eglContextOf(a) == nullptr ? nullptr : eglContextOf(a)->vendorContext);
    ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    // The layer already has nothing current, yet this release must still be passed on, or the kit
    // would keep its context and surface alive past the destroy calls.
    EXPECT_TRUE(release());
    EXPECT_EQ(qceglGetCurrentContext(), EGL_NO_CONTEXT);
    eglDestroySurface(m_display, s);
    eglDestroyContext(m_display, a);
    expectNothingLives();
    EXPECT_EQ(gpukitLiveSurfaces(), 0u);
}

TEST_F(EglMakeCurrentTest, QueryContext)
{
    EGLContext vg = context(kConfigArgb8888Vg);
    EGLContext native = context(kConfigArgb8888Native);
    EGLint value = 0;
    EXPECT_EQ(eglQueryContext(m_display, vg, EGL_CONFIG_ID, &value), EGL_TRUE);
    EXPECT_EQ(value, kConfigArgb8888Vg);
    EXPECT_EQ(eglQueryContext(m_display, vg, EGL_CONTEXT_CLIENT_TYPE, &value), EGL_TRUE);
    EXPECT_EQ(value, static_cast<EGLint>(EGL_OPENVG_API));
    EXPECT_EQ(eglQueryContext(m_display, native, EGL_CONFIG_ID, &value), EGL_TRUE);
    EXPECT_EQ(value, kConfigArgb8888Native);
    EXPECT_EQ(eglQueryContext(m_display, reinterpret_cast<EGLContext>(0x40099), EGL_CONFIG_ID, &value), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    // The index is stored per context and follows the config it was made from, not the bound API:
    // both contexts were created under OpenVG, yet they differ.
    EXPECT_EQ(eglContextOf(vg)->clientApiIndex, 1);
    EXPECT_EQ(eglContextOf(native)->clientApiIndex, 0);
    eglDestroyContext(m_display, vg);
    eglDestroyContext(m_display, native);
    expectNothingLives();
}

// The back-buffer rollback: a replaced back buffer goes back on rollback,
// and the old one goes when the state is destroyed instead.
TEST_F(EglMakeCurrentTest, TheBackBufferStateRollsBackOrLetsTheOldBufferGo)
{
    surfManEnabled = 0;
    void* window = windowManagerSimulator().createWindow(8, 4, 0);
    EGLSurface surface = eglCreateWindowSurface(m_display, configHandle(kConfigRgb565Native), window, nullptr);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    EglSurface* record = eglSurfaceOf(surface);
    // Taken after the surface exists, so the later counts measure only the extra buffer made by
    // replace().
    const size_t live = liveMappingCount();
    void* const original = record->backBuffer.bitmap.pixels;
    // Clearing the pixel pointer does not free the old buffer; from then on only the saved
    // rollback state and the test's own copy know its address. The stride of 32 is 16 pixels of
    // two bytes each.
    auto replace = [&] {
        record->backBuffer.bitmap.width = 16;
        record->backBuffer.bitmap.stride = 32;
        record->backBuffer.bitmap.pixels = nullptr;
        ASSERT_TRUE(eglIntAllocClearedBuffer(&record->backBuffer.bitmap, record->guardCookies));
        record->width = 16;
    };
    // Rolling back has to come first: it restores the 8-wide original, which gives the second pass
    // the same starting point and keeps the comparison with original meaningful.
    for (bool rollBack : {true, false}) {
        RollbackInfo info;
        EglIntSaveRollbackState(static_cast<int>(RollbackKind::BB), &info, record, nullptr);
        EXPECT_EQ(info.saved, 1);
        replace();
        EXPECT_EQ(liveMappingCount(), live + 1);
        if (rollBack) {
            EglIntRollback(&info);
            EXPECT_EQ(record->backBuffer.bitmap.pixels, original);
            EXPECT_EQ(record->width, 8);
            EXPECT_EQ(record->backBuffer.bitmap.stride, 16u);
        } else {
            // Dropping the state accepts the replacement: the old buffer is freed and the record
            // keeps the 16-wide one.
            EglIntDestroyRollbackState(&info);
            EXPECT_NE(record->backBuffer.bitmap.pixels, original);
            EXPECT_EQ(record->width, 16);
        }
        EXPECT_EQ(info.saved, 0);
        // Either way one of the two buffers has gone: the new one after a rollback, the old one
        // after the state is destroyed.
        EXPECT_EQ(liveMappingCount(), live);
    }
    EglIntRollback(nullptr);
    EXPECT_TRUE(logged(0, "eglwarn: Cannot rollback. RollbackInfo is NULL"));
    // Value-initialised so that saved is 0; a rollback must then log and return instead of
    // restoring empty fields.
    RollbackInfo unsaved{};
    EglIntRollback(&unsaved);
    EXPECT_TRUE(logged(0, "eglwarn: EglIntRollback rollback info not saved"));
    EXPECT_EQ(eglDestroySurface(m_display, surface), EGL_TRUE);
    expectNothingLives();
}

} // namespace
