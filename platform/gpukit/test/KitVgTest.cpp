// The kit's OpenVG tier: pixmaps drawn in their own bitmap type, the error
// word, scripted failures of the entries and glyph origins.
#include "KitTestSupport.h"

#include "gpukit/KitCalls.h"
#include "gpukit/KitEntries.h"
#include "gpukit/QcEgl.h"
#include "platform/BitmapType.h"
#include "platform/GraphicsDeviceSimulator.h"
#include "rasterfw/RasterFw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Config handles are the ids themselves as numbers: 1 is the 5 6 5 config for OpenVG, 2 the 8 8 8
// 8 one.
constexpr uintptr_t kConfigRgb565Vg = 1;
constexpr uintptr_t kConfigArgb8888Vg = 2;

// Starts each test with a reset simulator, an initialised display and OpenVG as the bound API, and
// collects the surfaces and contexts a test makes so that TearDown can destroy them.
class KitVgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        graphicsDeviceSimulator().reset();
        gpukitVgClearFaults();
        m_display = qceglGetDisplay(0);
        ASSERT_EQ(qceglInitialize(m_display, nullptr, nullptr), EGL_TRUE);
        // qceglCreateContext makes a context for the bound API, so this has to come before
        // CurrentOnPixmap.
        ASSERT_EQ(qceglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    }
    void TearDown() override
    {
        gpukitVgClearFaults();
        // Letting go of the context comes first, as a surface or context destroyed while current
        // is freed only when its thread releases it; terminating comes last because the destroy
        // calls still use the display.
        qceglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        for (EGLSurface s : m_surfaces)
            qceglDestroySurface(m_display, s);
        for (EGLContext c : m_contexts)
            qceglDestroyContext(m_display, c);
        qceglTerminate(m_display);
    }

    // A context made current on a pixmap over `pixmap`.
    void CurrentOnPixmap(uintptr_t config, BitMap* pixmap)
    {
        const auto handle = reinterpret_cast<EGLConfig>(config);
        EGLSurface s = qceglCreatePixmapSurface(m_display, handle, pixmap, nullptr);
        ASSERT_NE(s, EGL_NO_SURFACE) << std::hex << qceglGetError();
        EGLContext c = qceglCreateContext(m_display, handle, EGL_NO_CONTEXT, nullptr);
        ASSERT_NE(c, EGL_NO_CONTEXT);
        // Stored before being made current, so that TearDown destroys both even if that call
        // fails.
        m_surfaces.push_back(s);
        m_contexts.push_back(c);
        ASSERT_EQ(qceglMakeCurrent(m_display, s, s, c), EGL_TRUE);
    }

    EGLDisplay m_display = nullptr;
    std::vector<EGLSurface> m_surfaces;
    std::vector<EGLContext> m_contexts;
};

// Fills columns [x0, x1) of the whole surface height with an opaque paint.
void FillColumns(float x0, float x1, float height, VGuint rgba)
{
    VGPaint paint = qcvg_vgCreatePaint();
    qcvg_vgSetColor(paint, rgba);
    qcvg_vgSetPaint(paint, VG_FILL_PATH);
    VGPath path =
        qcvg_vgCreatePath(VG_PATH_FORMAT_STANDARD, VG_PATH_DATATYPE_F, 1, 0, 0, 0, VG_PATH_CAPABILITY_APPEND_TO);
    // Four corners take eight coordinates; VG_CLOSE_PATH takes none, so five segments go with four
    // points.
    const VGubyte segments[] = {VG_MOVE_TO_ABS, VG_LINE_TO_ABS, VG_LINE_TO_ABS, VG_LINE_TO_ABS, VG_CLOSE_PATH};
    const VGfloat data[] = {x0, 0, x1, 0, x1, height, x0, height};
    qcvg_vgAppendPathData(path, 5, segments, data);
    qcvg_vgDrawPath(path, VG_FILL_PATH);
    qcvg_vgDestroyPath(path);
    qcvg_vgDestroyPaint(paint);
}

TEST_F(KitVgTest, PixmapsAreDrawnInTheirOwnBitmapType)
{
#ifndef KAVRO_KIT_VG_PIXELS
    GTEST_SKIP() << "this build's OpenVG tier draws no pixels (no cairo)";
#endif
    struct Case {
        uint32_t type;
        uintptr_t config;
        uint16_t width;
        uint32_t stride;
        // Row bytes after columns 2 to 5 are filled red over a row of `before`.
        std::vector<uint8_t> before;
        std::vector<uint8_t> after;
    };
    // Opaque red in each layout: 5-6-5 is 0xF800, low byte first as 0x00 0xF8; the 1-bit row is
    // 0x81 | 0x3C = 0xBD; the 32-bit pixel is 0, 255, 0, 0, its first byte being 0 for full
    // opacity. The stride is in bytes: 8 * 2, 16 / 8 and 7 * 4.
    const Case cases[] = {
        {kBitmapTypeRgb565,
         kConfigRgb565Vg,
         8,
         16,
         {0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12},
         {0x34, 0x12, 0x34, 0x12, 0x00, 0xF8, 0x00, 0xF8, 0x00, 0xF8, 0x00, 0xF8, 0x34, 0x12, 0x34, 0x12}},
        // Most significant bit first: columns 2 to 5 are bits 0x3C.
        {kBitmapTypeMono, kConfigArgb8888Vg, 16, 2, {0x81, 0x00}, {0xBD, 0x00}},
        {kBitmapTypeTtrrggbb,
         kConfigArgb8888Vg,
         7,
         28,
         {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4},
         {1, 2, 3, 4, 1, 2, 3, 4, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 1, 2, 3, 4}},
    };
    constexpr uint16_t kHeight = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<uint8_t> pixels;
        for (int row = 0; row < kHeight; ++row)
            pixels.insert(pixels.end(), c.before.begin(), c.before.end());
        BitMap pixmap{c.type, c.width, kHeight, pixels.data(), c.stride};
        CurrentOnPixmap(c.config, &pixmap);
        FillColumns(2, 6, kHeight, 0xFF0000FF);
        EXPECT_EQ(qcvg_vgGetError(), VG_NO_ERROR);
        // Whole rows are compared, so a write outside the four filled columns shows up too.
        for (int row = 0; row < kHeight; ++row)
            EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + row * c.stride, pixels.begin() + (row + 1) * c.stride),
                      c.after)
                << "row " << row;
    }
}

TEST_F(KitVgTest, TheFirstErrorStaysUntilItIsReadAndNoContextAnswersNoContext)
{
    // Nothing is current yet, so there is no error word to read.
    EXPECT_EQ(qcvg_vgGetError(), VG_NO_CONTEXT_ERROR);
    std::vector<uint8_t> pixels(4 * 4 * 4);
    BitMap pixmap{kBitmapTypeTtrrggbb, 4, 4, pixels.data(), 16};
    CurrentOnPixmap(kConfigArgb8888Vg, &pixmap);
    qcvg_vgDrawPath(0x12345, VG_FILL_PATH);                   // bad handle
    // The second error must not replace the first, so the read below gives the bad handle, and the
    // read after it finds the word cleared.
    qcvg_vgSeti(VG_STROKE_CAP_STYLE, 7);                      // illegal argument
    EXPECT_EQ(qcvg_vgGeti(VG_STROKE_CAP_STYLE), VG_CAP_BUTT); // unchanged
    EXPECT_EQ(qcvg_vgGetError(), VG_BAD_HANDLE_ERROR);
    EXPECT_EQ(qcvg_vgGetError(), VG_NO_ERROR);
    // A width of 0 is an illegal argument, while the unknown format below has an error of its own.
    EXPECT_EQ(qcvg_vgCreateImage(VG_A_8, 0, 4, VG_IMAGE_QUALITY_BETTER), VG_INVALID_HANDLE);
    EXPECT_EQ(qcvg_vgGetError(), VG_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_EQ(qcvg_vgCreateImage(0x77, 4, 4, VG_IMAGE_QUALITY_BETTER), VG_INVALID_HANDLE);
    EXPECT_EQ(qcvg_vgGetError(), VG_UNSUPPORTED_IMAGE_FORMAT_ERROR);
}

TEST_F(KitVgTest, AScriptedFailureIsRecordedSetsTheErrorAndDoesNothingElse)
{
    std::vector<uint8_t> pixels(8 * 2 * 4, 0x11);
    BitMap pixmap{kBitmapTypeTtrrggbb, 8, 2, pixels.data(), 32};
    CurrentOnPixmap(kConfigArgb8888Vg, &pixmap);
    struct Case {
        const char* entry;
        VGErrorCode error;
    };
    for (const Case& c : {Case{"vgCreatePath", VG_OUT_OF_MEMORY_ERROR}, Case{"vgDrawPath", VG_BAD_HANDLE_ERROR},
                          Case{"vgSeti", VG_OUT_OF_MEMORY_ERROR}, Case{"vgAppendPathData", VG_BAD_HANDLE_ERROR}}) {
        SCOPED_TRACE(c.entry);
        // Taken anew for each case, because the vgSeti case lets the fill through and so can
        // change the pixels the next case starts from.
        const std::vector<uint8_t> before = pixels;
        gpukitClearCalls();
        gpukitVgFailNext(c.entry, 1, c.error);
        FillColumns(0, 8, 2, 0x00FF00FF);
        // FillColumns does not call vgSeti, so the failure scripted for it is used up here. For
        // the other entries this call succeeds and sets the rule.
        qcvg_vgSeti(VG_FILL_RULE, VG_NON_ZERO);
        bool recorded = false;
        for (const KitCall& call : gpukitCalls())
            recorded = recorded || call.name == c.entry;
        EXPECT_TRUE(recorded);
        // When vgCreatePath fails, the later calls of FillColumns get an invalid handle, but the
        // first error is the one kept, so the scripted code is still what is read.
        EXPECT_EQ(qcvg_vgGetError(), c.error);
        if (std::string(c.entry) == "vgSeti")
            EXPECT_EQ(qcvg_vgGeti(VG_FILL_RULE), VG_EVEN_ODD);
        else
            EXPECT_EQ(pixels, before);
        // Puts the default rule back for the next case; the single failure is spent by now, so the
        // call works.
        qcvg_vgSeti(VG_FILL_RULE, VG_EVEN_ODD);
    }
    // After two successful calls, the third fails.
    gpukitVgFailAfter("vgSeti", 2, 1, VG_OUT_OF_MEMORY_ERROR);
    qcvg_vgSeti(VG_FILL_RULE, VG_NON_ZERO);
    qcvg_vgSeti(VG_FILL_RULE, VG_EVEN_ODD);
    EXPECT_EQ(qcvg_vgGetError(), VG_NO_ERROR);
    // The failing call leaves the rule at the even-odd value of the call before; the one after it
    // succeeds, as only one failure was asked for.
    qcvg_vgSeti(VG_FILL_RULE, VG_NON_ZERO);
    EXPECT_EQ(qcvg_vgGetError(), VG_OUT_OF_MEMORY_ERROR);
    EXPECT_EQ(qcvg_vgGeti(VG_FILL_RULE), VG_EVEN_ODD);
    qcvg_vgSeti(VG_FILL_RULE, VG_NON_ZERO);
    EXPECT_EQ(qcvg_vgGeti(VG_FILL_RULE), VG_NON_ZERO);
}

TEST_F(KitVgTest, DrawnGlyphsAdvanceTheGlyphOriginByEscapementAndAdjustment)
{
    std::vector<uint8_t> pixels(4 * 4 * 4);
    BitMap pixmap{kBitmapTypeTtrrggbb, 4, 4, pixels.data(), 16};
    CurrentOnPixmap(kConfigArgb8888Vg, &pixmap);
    const VGFont font = qcvg_vgCreateFont(2);
    const VGfloat origin[2] = {0, 0};
    const VGfloat wide[2] = {10, 0}, tall[2] = {0, 3};
    // Glyphs without a path draw nothing but still have an escapement, so only the origin moves.
    qcvg_vgSetGlyphToPath(font, 1, VG_INVALID_HANDLE, VG_FALSE, origin, wide);
    qcvg_vgSetGlyphToPath(font, 2, VG_INVALID_HANDLE, VG_FALSE, origin, tall);
    const VGfloat start[2] = {5, 7};
    qcvg_vgSetfv(VG_GLYPH_ORIGIN, 2, start);
    const VGuint glyphs[3] = {1, 2, 1};
    const VGfloat ax[3] = {1, -2, 0}, ay[3] = {0, 0.5f, 4};
    qcvg_vgDrawGlyphs(font, 3, glyphs, ax, ay, VG_FILL_PATH, VG_FALSE);
    EXPECT_EQ(qcvg_vgGetError(), VG_NO_ERROR);
    VGfloat now[2];
    qcvg_vgGetfv(VG_GLYPH_ORIGIN, 2, now);
    // From (5, 7) the glyphs lead to (16, 7), then (14, 10.5), then (24, 14.5): each adds its
    // escapement and its own adjustment.
    EXPECT_FLOAT_EQ(now[0], 5 + 10 + 1 + 0 - 2 + 10 + 0);
    EXPECT_FLOAT_EQ(now[1], 7 + 0 + 0 + 3 + 0.5f + 0 + 4);
    // An unknown glyph draws nothing and moves nothing.
    const VGuint unknown[2] = {1, 9};
    qcvg_vgDrawGlyphs(font, 2, unknown, nullptr, nullptr, VG_FILL_PATH, VG_FALSE);
    EXPECT_EQ(qcvg_vgGetError(), VG_ILLEGAL_ARGUMENT_ERROR);
    VGfloat after[2];
    qcvg_vgGetfv(VG_GLYPH_ORIGIN, 2, after);
    // Glyph 1 is valid, but the call fails as a whole; had it been taken, x would have gone from
    // 24 to 34.
    EXPECT_EQ(after[0], now[0]);
    qcvg_vgDestroyFont(font);
}

} // namespace
