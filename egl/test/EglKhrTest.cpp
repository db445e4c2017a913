// The KHR image and sync entries reach the kit through the layer's table.
#include "EglSurfaceTestSupport.h"

#include "egl/EglKhr.h"

namespace {

class EglKhrTest : public EglSurfaceTest { };

TEST_F(EglKhrTest, ImagesOfKitContextsReachTheKit)
{
    ASSERT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    EGLContext kit = eglCreateContext(m_display, configHandle(kConfigArgb8888Vg), EGL_NO_CONTEXT, nullptr);
    // Made like the first context but from the native config, to show below that a context the kit
    // does not back gets no image.
    EGLContext native = eglCreateContext(m_display, configHandle(kConfigArgb8888Native), EGL_NO_CONTEXT, nullptr);
    ASSERT_NE(kit, EGL_NO_CONTEXT);
    ASSERT_NE(native, EGL_NO_CONTEXT);
    int buffer = 0;
    EGLImageKHR image = eglCreateImageKHR(m_display, kit, 0x30BA, &buffer, nullptr);
    EXPECT_NE(image, EGL_NO_IMAGE_KHR);
    EXPECT_TRUE(logged(3, "Calling vendor eglCreateImageKHR"));
    EXPECT_EQ(eglDestroyImageKHR(m_display, image), EGL_TRUE);
    // The first call ended the image, so the same handle is now refused.
    EXPECT_EQ(eglDestroyImageKHR(m_display, image), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    // The valid buffer and target are the same as in the call that worked, so the context alone
    // accounts for the refusal.
    EXPECT_EQ(eglCreateImageKHR(m_display, native, 0x30BA, &buffer, nullptr), EGL_NO_IMAGE_KHR);
    EXPECT_EQ(eglCreateImageKHR(m_display, EGL_NO_CONTEXT, 0x30BA, &buffer, nullptr), EGL_NO_IMAGE_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    EXPECT_EQ(eglDestroyContext(m_display, kit), EGL_TRUE);
    EXPECT_EQ(eglDestroyContext(m_display, native), EGL_TRUE);
}

TEST_F(EglKhrTest, FenceSyncsReachTheKitAndSignallingHasNoVendorFunction)
{
    EGLSyncKHR sync = eglCreateSyncKHR(m_display, EGL_SYNC_FENCE_KHR, nullptr);
    ASSERT_NE(sync, EGL_NO_SYNC_KHR);
    // A timeout of 0 polls without waiting. The answer means the fence has already signalled,
    // which the status query below must confirm.
    EXPECT_EQ(eglClientWaitSyncKHR(m_display, sync, 0, 0), EGL_CONDITION_SATISFIED_KHR);
    EGLint status = 0;
    EXPECT_EQ(eglGetSyncAttribKHR(m_display, sync, EGL_SYNC_STATUS_KHR, &status), EGL_TRUE);
    EXPECT_EQ(status, EGL_SIGNALED_KHR);
    // The refusal leaves the sync alive, so destroying it below still succeeds.
    EXPECT_EQ(eglSignalSyncKHR(m_display, sync, static_cast<EGLenum>(EGL_SIGNALED_KHR)), EGL_FALSE);
    EXPECT_TRUE(logged(0, "Can't Call eglSignalSyncKHR: no vendor function!"));
    EXPECT_EQ(eglDestroySyncKHR(m_display, sync), EGL_TRUE);
    // The display is good here and the type is not; the last call has it the other way round.
    EXPECT_EQ(eglCreateSyncKHR(m_display, 0x1234, nullptr), EGL_NO_SYNC_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
    EXPECT_EQ(eglCreateSyncKHR(EGL_NO_DISPLAY, EGL_SYNC_FENCE_KHR, nullptr), EGL_NO_SYNC_KHR);
    EXPECT_TRUE(logged(0, "eglCreateSyncKHR : bad display"));
}

} // namespace
