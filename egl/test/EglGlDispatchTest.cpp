/*
 * Checks that the public OpenGL ES functions reach the kit through a dispatch table whose row is
 * the version of the current context, with row 0 for no context. The kit records the calls it
 * receives, so a test clears that record, makes its calls and compares name, version and
 * arguments. The fixture's makeCurrent supplies the kit-backed pbuffer and context that decide the
 * row, and TearDown releases them and expects the kit to hold nothing more. The last tests go
 * beyond the routing and read cleared pixels back through OpenGL ES and OpenVG.
 */
#include "EglSurfaceTestSupport.h"

#include "egl/Gles.h"
#include "gpukit/KitCalls.h"
#include "gpukit/KitEntries.h"

#include <bit>
#include <cmath>
#include <functional>

namespace {

// Every argument of a generated call: zero of whatever type it meets.
struct Zero {
    // The compiler picks T from the parameter being filled, so one Zero passes as 0, 0.0f or a
    // null pointer.
    template <typename T>
    operator T() const
    {
        return T{};
    }
};

// The name is compared with the name the kit records, so it must be spelt exactly as the public
// function's.
struct SlotCall {
    int slot;
    const char* name;
    void (*call)();
};

const SlotCall kSlotCalls[] = {
#include "GlSlotCalls.inc"
};

// The slots of each OpenGL ES version, as the dispatch rows must hold them.
bool inEs1(int slot)
{
    // Slot 101 is in neither version, and slots from 157 up are not in this one.
    return (slot >= 0 && slot <= 100) || (slot >= 102 && slot <= 156);
}

bool inEs2(int slot)
{
    // Slot 146 is left out because it belongs to version 1 alone, while 102 to 145 and 147 to 156
    // are in both versions.
    return slot == 14 || slot == 52 || slot == 76 || slot == 79 || (slot >= 102 && slot <= 145) ||
           (slot >= 147 && slot <= 240);
}

class EglGlDispatchTest : public EglSurfaceTest {
protected:
    // A kit-backed pbuffer and context of the config, made current.
    void makeCurrent(int config, EGLint version, EGLint width = 8, EGLint height = 4)
    {
        // Version 0 stands for OpenVG here. The API is bound first because eglCreateContext makes
        // a context of whichever API the thread has bound.
        ASSERT_EQ(eglBindAPI(version == 0 ? EGL_OPENVG_API : EGL_OPENGL_ES_API), EGL_TRUE);
        const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        m_surface = eglCreatePbufferSurface(m_display, configHandle(config), size);
        ASSERT_NE(m_surface, EGL_NO_SURFACE) << std::hex << eglGetError();
        // A surface without a vendorSurface is not backed by the kit, and the call records and
        // pixel reads of the tests would then mean nothing.
        ASSERT_NE(eglSurfaceOf(m_surface)->vendorSurface, nullptr);
        const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, version, EGL_NONE};
        m_context =
            eglCreateContext(m_display, configHandle(config), EGL_NO_CONTEXT, version == 0 ? nullptr : attributes);
        ASSERT_NE(m_context, EGL_NO_CONTEXT) << std::hex << eglGetError();
        ASSERT_EQ(eglMakeCurrent(m_display, m_surface, m_surface, m_context), EGL_TRUE) << std::hex << eglGetError();
    }
    void TearDown() override
    {
        // EGL puts off destroying a surface or context while it is current, so the release comes
        // first. Otherwise the live counts below would not be zero.
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (m_context != EGL_NO_CONTEXT)
            eglDestroyContext(m_display, m_context);
        if (m_surface != EGL_NO_SURFACE)
            eglDestroySurface(m_display, m_surface);
        // One test calls TearDown itself before the framework does. Without the reset, that second
        // run would destroy handles that are already gone.
        m_context = EGL_NO_CONTEXT;
        m_surface = EGL_NO_SURFACE;
        EXPECT_EQ(gpukitLiveSurfaces(), 0u);
        EXPECT_EQ(gpukitLiveContexts(), 0u);
        gpukitClearCalls();
        EglSurfaceTest::TearDown();
    }

    EGLSurface m_surface = EGL_NO_SURFACE;
    EGLContext m_context = EGL_NO_CONTEXT;
};

TEST_F(EglGlDispatchTest, TheRowsHoldTheKitsEntriesOfTheirVersionsSlotsAndRowZeroTheStub)
{
    for (int slot = 0; slot < kGlDispatchSlots; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(GlDispatchTable[0][slot], reinterpret_cast<void*>(&glNoContextStub));
        EXPECT_EQ(GlDispatchTable[1][slot], inEs1(slot) ? gpukitGlEntry(1, slot) : nullptr);
        EXPECT_EQ(GlDispatchTable[2][slot], inEs2(slot) ? gpukitGlEntry(2, slot) : nullptr);
        // The comparison above also holds if the kit has no entry for the slot and both sides are
        // null, so slots of the version are checked for null separately.
        if (inEs1(slot)) {
            EXPECT_NE(GlDispatchTable[1][slot], nullptr);
        }
        if (inEs2(slot)) {
            EXPECT_NE(GlDispatchTable[2][slot], nullptr);
        }
    }
    EXPECT_EQ(GlEglImageTable[0], reinterpret_cast<void*>(&qcgl2_glEGLImageTargetTexture2DOES));
    EXPECT_EQ(GlEglImageTable[1], reinterpret_cast<void*>(&qcgl2_glEGLImageTargetRenderbufferStorageOES));
}

// Each public function reaches the kit's entry of its own name for the
// current context's version, and nothing else; without a context nothing.
TEST_F(EglGlDispatchTest, EverySlotRoutesByTheCurrentContextsVersion)
{
    // The two versions together cover slots 0 to 240 without 101, which makes 240 slots.
    ASSERT_EQ(std::size(kSlotCalls), 240u);
    struct Case {
        const char* what;
        int config; // 0: no context
        EGLint version;
        KitApi api;
        bool (*member)(int);
    };
    const Case cases[] = {
        {"no context", 0, 0, KitApi::Gles1, [](int) { return false; }},
        {"OpenGL ES 1.x", kConfigArgb8888Es1, 1, KitApi::Gles1, inEs1},
        {"OpenGL ES 2.0", kConfigArgb8888Es2, 2, KitApi::Gles2, inEs2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.config != 0)
            makeCurrent(c.config, c.version);
        // The version doubles as the row number: 0 without a context, then 1 and 2.
        EXPECT_EQ(eglGetCurrentApiIndex(), c.version);
        for (const SlotCall& s : kSlotCalls) {
            // Cleared before each call, so that the count of one below belongs to this function
            // alone.
            gpukitClearCalls();
            s.call();
            const std::vector<KitCall> calls = gpukitCalls();
            if (c.member(s.slot)) {
                ASSERT_EQ(calls.size(), 1u) << s.name;
                EXPECT_EQ(calls[0].name, s.name);
                EXPECT_EQ(calls[0].api, c.api) << s.name;
            } else {
                EXPECT_TRUE(calls.empty()) << s.name;
            }
        }
        // Ends the case by hand so that the next starts from a fresh display. The SetUp after it
        // also gives the framework's final TearDown something to take down.
        TearDown();
        SetUp();
    }
}

// Gives the float's 32 bits, zero-extended, as an argument word: 1.5f becomes 0x3FC00000.
// Comparing floats would not do, since a NaN never equals itself and -0.0f equals 0.0f.
uint64_t bits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

TEST_F(EglGlDispatchTest, ArgumentsArriveWithEveryBit)
{
    makeCurrent(kConfigArgb8888Es2, 2);
    // A NaN with extra payload bits, which would show a conversion on the way that keeps the NaN
    // but not its bits.
    const float nan = std::bit_cast<float>(0x7FC01234u);
    int marker = 0;
    gpukitClearCalls();
    glUniform4f(-7, 1.5f, -0.0f, nan, 3.0e38f);
    glVertexAttribPointer(0xFFFFFFFFu, -3, 0x1406, 1, -12, &marker);
    // 1e-40f is below the smallest normal float, so it would arrive as zero if denormals were
    // flushed.
    glBlendColor(0.25f, -1.0f, 1e-40f, 2.0f);
    glDrawArrays(0x0004, 0x7FFFFFFF, -1);
    // Negative integers are expected as their 32-bit patterns without sign extension: -7 arrives
    // as 0xFFFFFFF9 and -12 as 0xFFFFFFF4. The pointer keeps its full width.
    const std::vector<KitCall> expected = {
        {KitApi::Gles2, "glUniform4f", {0xFFFFFFF9u, bits(1.5f), bits(-0.0f), 0x7FC01234u, bits(3.0e38f)}},
        {KitApi::Gles2,
         "glVertexAttribPointer",
         {0xFFFFFFFFu, 0xFFFFFFFDu, 0x1406, 1, 0xFFFFFFF4u, reinterpret_cast<uintptr_t>(&marker)}},
        {KitApi::Gles2, "glBlendColor", {bits(0.25f), bits(-1.0f), bits(1e-40f), bits(2.0f)}},
        {KitApi::Gles2, "glDrawArrays", {4, 0x7FFFFFFF, 0xFFFFFFFFu}},
    };
    EXPECT_EQ(gpukitCalls(), expected);
}

TEST_F(EglGlDispatchTest, TheEglImageTargetsNeedAnEs2Context)
{
    // No context is current yet, so the call only leaves a line in the log.
    glEGLImageTargetTexture2DOES(0x0DE1, nullptr);
    EXPECT_TRUE(logged(0, "glEGLImageTargetTexture2DOES: no vendor function"));
    makeCurrent(kConfigArgb8888Es2, 2);
    gpukitClearCalls();
    int image = 0;
    glEGLImageTargetRenderbufferStorageOES(0x8D41, &image);
    const std::vector<KitCall> expected = {
        {KitApi::Gles2, "glEGLImageTargetRenderbufferStorageOES", {0x8D41, reinterpret_cast<uintptr_t>(&image)}}};
    EXPECT_EQ(gpukitCalls(), expected);
}

// Reads the whole surface back as R, G, B, A bytes, bottom row first.
std::vector<uint8_t> readBack(EGLint width, EGLint height)
{
    // The filler 0xEE matches none of the colours the test expects, so pixels that glReadPixels
    // leaves unwritten are noticed.
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height * 4), 0xEE);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

TEST_F(EglGlDispatchTest, AClearedAndScissoredEs2PbufferReadsBack)
{
    constexpr EGLint kWidth = 6;
    constexpr EGLint kHeight = 4;
    makeCurrent(kConfigArgb8888Es2, 2, kWidth, kHeight);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The box covers columns 1 to 3 and would cover rows 2 to 6, but the surface is 4 high, so
    // only rows 2 and 3 change.
    glScissor(1, 2, 3, 5);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 1.0f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::vector<uint8_t> pixels = readBack(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= 1 && x < 4 && y >= 2;
            const uint8_t* p = &pixels[static_cast<size_t>((y * kWidth + x) * 4)];
            // An alpha of 0.5 is 127.5 out of 255 and is expected rounded up to 128.
            const std::vector<uint8_t> want =
                inside ? std::vector<uint8_t>{0, 0, 255, 128} : std::vector<uint8_t>{255, 0, 0, 255};
            EXPECT_EQ(std::vector<uint8_t>(p, p + 4), want) << x << "," << y;
        }
    // The bottom rows of the pictures are the last rows of the buffer.
    const auto* buffer = static_cast<const uint32_t*>(gpukitSurfacePixels(eglSurfaceOf(m_surface)->vendorSurface));
    // Buffer row 0 is the picture's top row, y = 3, inside the box: alpha 0x80 and blue 0xFF in an
    // ARGB word. Buffer row 3 is y = 0, still opaque red.
    EXPECT_EQ(buffer[0 * kWidth + 1], 0x800000FFu);
    EXPECT_EQ(buffer[3 * kWidth + 1], 0xFFFF0000u);
}

TEST_F(EglGlDispatchTest, AClearedVgPbufferReadsBack)
{
    constexpr EGLint kWidth = 5;
    constexpr EGLint kHeight = 3;
    makeCurrent(kConfigArgb8888Vg, 0, kWidth, kHeight);
    const VGfloat white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const VGfloat green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    qcvg_vgSetfv(VG_CLEAR_COLOR, 4, white);
    qcvg_vgClear(0, 0, kWidth, kHeight);
    qcvg_vgSetfv(VG_CLEAR_COLOR, 4, green);
    // Reaches past the 5 by 3 surface on purpose. After clipping, columns 3 and 4 of rows 1 and 2
    // are left.
    qcvg_vgClear(3, 1, 10, 10);
    std::vector<uint32_t> words(kWidth * kHeight, 0);
    qcvg_vgReadPixels(words.data(), kWidth * 4, VG_sRGBA_8888, 0, 0, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            EXPECT_EQ(words[static_cast<size_t>(y * kWidth + x)], x >= 3 && y >= 1 ? 0x00FF00FFu : 0xFFFFFFFFu)
                << x << "," << y;
    // OpenGL ES calls reach row 1 with an OpenVG context current, and the
    // kit draws nothing for them.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<uint32_t> again(kWidth * kHeight, 0);
    qcvg_vgReadPixels(again.data(), kWidth * 4, VG_sRGBA_8888, 0, 0, kWidth, kHeight);
    EXPECT_EQ(again, words);
}

} // namespace
