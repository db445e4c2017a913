// Two OpenVG canvases on two threads, each with its own context: neither
// disturbs the other's pixels or the other thread's current EGL objects.
#include "VgCanvasTestSupport.h"

#include <atomic>
#include <thread>

namespace {

constexpr int32_t kSide = 24;
constexpr int32_t kRounds = 30;

struct ThreadResult {
    int32_t failures = 0;
    bool pixelsRight = false;
};

// The foreign context is current before each round, so every EndDraw can be checked to bring it
// back. Failures are only counted here; the main thread reads result after join, so it needs no
// lock.
void DrawOnOwnThread(TCanvasEngine* engine, uint32_t colour, ThreadResult* result)
{
    ForeignContext foreign;
    if (!foreign.Valid()) {
        ++result->failures;
        return;
    }
    foreign.MakeCurrent();
    int32_t status = 0;
    std::unique_ptr<TEglVgCanvas> canvas(CreateEglVgCanvas(&status, engine));
    if (!canvas) {
        ++result->failures;
        return;
    }
    BitmapPtr target = MakeBitmap(kFormatTtrrggbb, kSide, kSide);
    ClearWhite63(target.get());
    canvas->SetTarget(target.get());
    VGPaint paint = VG_INVALID_HANDLE;
    for (int32_t round = 0; round < kRounds; ++round) {
        if (canvas->BeginDraw() != 0 || eglGetCurrentContext() != canvas->ContextHandle())
            ++result->failures;
        // A paint belongs to the context current when it is created, so it is made after the first
        // BeginDraw and kept for all rounds.
        if (paint == VG_INVALID_HANDLE) {
            paint = vgCreatePaint();
            vgSetPaint(paint, VG_FILL_PATH | VG_STROKE_PATH);
            // OpenVG wants red in the top byte and alpha in the lowest: 0x00C01010 becomes
            // 0xC01010FF.
            vgSetColor(paint, (colour & 0xFFFFFF) << 8 | 0xFF);
        }
        gfxgallery::LoadCanvasMatrices(kSide);
        canvas->SetColour(colour);
        if (canvas->Fill(TRect{0, 0, kSide, kSide}) != 0)
            ++result->failures;
        if (canvas->DrawLine(kLineWavy, TPoint{2, 12}, TPoint{22, 12}) != 0)
            ++result->failures;
        if (canvas->EndDraw() != 0 || !(CurrentObjects() == foreign.Objects()))
            ++result->failures;
    }
    // This extra pair makes the canvas's context current again, so vgDestroyPaint reaches the
    // context that owns the paint.
    canvas->BeginDraw();
    vgDestroyPaint(paint);
    canvas->EndDraw();
    // Pixel (5, 5), four bytes each: 0x00C01010 must read 0, 192, 16, 16.
    const uint8_t* p = target->pixels + 5 * target->stride + 4 * 5;
    result->pixelsRight =
        p[0] == 0 && p[1] == ((colour >> 16) & 0xFF) && p[2] == ((colour >> 8) & 0xFF) && p[3] == (colour & 0xFF);
    // Destroyed by hand, since target is declared later and would otherwise be freed while the
    // canvas still points to it.
    canvas.reset();
}

TEST_F(VgCanvasTest, TwoCanvasesOnTwoThreadsKeepTheirOwnContextsAndPixels)
{
    TCanvasEngine second;
    ASSERT_EQ(second.Init(), 0);
    ThreadResult a, b;
    std::thread one(DrawOnOwnThread, &engine, 0x00C01010u, &a);
    std::thread two(DrawOnOwnThread, &second, 0x001010C0u, &b);
    one.join();
    two.join();
    EXPECT_EQ(a.failures, 0);
    EXPECT_EQ(b.failures, 0);
    EXPECT_TRUE(a.pixelsRight);
    EXPECT_TRUE(b.pixelsRight);
}

} // namespace
