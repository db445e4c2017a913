/*
 * Makes two threads fail in a fixed order, with two semaphores between them, and checks that
 * neither error reaches the other thread or the test's own thread.
 */
#include "EglTestSupport.h"

#include <semaphore>
#include <thread>

namespace {

using EglErrorConcurrencyTest = EglTest;

TEST_F(EglErrorConcurrencyTest, EachThreadKeepsItsOwnError)
{
    EGLDisplay display = initialized();
    std::binary_semaphore firstFailed(0);
    std::binary_semaphore secondFailed(0);
    EGLint first = 0;
    EGLint second = 0;
    EGLint firstAgain = 0;
    std::thread a([&] {
        EXPECT_EQ(eglBindAPI(0x1234), EGL_FALSE);
        firstFailed.release();
        // By now b has failed and also read its error, so an error shared between threads would no
        // longer hold a's value.
        secondFailed.acquire();
        // Peeking leaves the error in place, so it has to come before eglGetError, which resets
        // it.
        first = eglPeekError();
        firstAgain = eglGetError();
    });
    std::thread b([&] {
        firstFailed.acquire();
        EGLint value = 0;
        EXPECT_EQ(eglGetConfigAttrib(display, configHandle(13), EGL_RED_SIZE, &value), EGL_FALSE);
        second = eglGetError();
        secondFailed.release();
    });
    a.join();
    b.join();
    EXPECT_EQ(first, EGL_BAD_PARAMETER);
    EXPECT_EQ(firstAgain, EGL_BAD_PARAMETER);
    EXPECT_EQ(second, EGL_BAD_CONFIG);
    // Neither thread's failure shows in this one.
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);

    std::thread c([&] {
        EXPECT_EQ(eglInitialize(eglDisplayOf(0x1234), nullptr, nullptr), EGL_FALSE);
        second = eglGetError();
    });
    c.join();
    EXPECT_EQ(second, EGL_BAD_DISPLAY);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
}

} // namespace
