// The OpenVG canvases' pixels: the gallery's scene drawn on the software
// canvas and on each OpenVG canvas agrees within an edge tolerance; images
// drawn with a rotating transform land where the transform puts them; an
// odd-width target's neighbouring bytes stay untouched.
#include "VgCanvasTestSupport.h"

#include <cmath>
#include <cstdlib>

namespace {

using gfxgallery::kVgSceneHeight;
using gfxgallery::kVgSceneWidth;

// The channels of a pixel in 0..255 (one channel for 1-bit coverage).
std::vector<int32_t> Channels(const TBitmap* b, int32_t x, int32_t y)
{
    const uint8_t* row = b->pixels + static_cast<ptrdiff_t>(y) * b->stride;
    switch (b->format) {
    case kFormatTtrrggbb:
        return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    case kFormatRgb565: {
        uint16_t w;
        std::memcpy(&w, row + 2 * x, 2);
        const int32_t r = w >> 11, g = (w >> 5) & 0x3F, bl = w & 0x1F;
        return {r << 3 | r >> 2, g << 2 | g >> 4, bl << 3 | bl >> 2};
    }
    default:
        return {(row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0};
    }
}

// Equal pixels; on 5-6-5 targets within one level of each channel's own
// depth, since the software canvas blends partial coverage in 5 and 6 bits
// and the kit in 8 bits before it stores the top bits.
bool SameLevel(int32_t format, const std::vector<int32_t>& a, const std::vector<int32_t>& b)
{
    if (format != kFormatRgb565)
        return a == b;
    const int32_t shifts[3] = {3, 2, 3};
    for (size_t c = 0; c < 3; ++c)
        if (std::abs((a[c] >> shifts[c]) - (b[c] >> shifts[c])) > 1)
            return false;
    return true;
}

struct Agreement {
    double meanDifference = 0;
    int32_t interiorDifferences = 0; // pixels away from edges that differ
    int32_t changed = 0;             // pixels the scene changed on the software side
};

// Away from edges: the software pixel and its eight neighbours are alike.
Agreement Compare(const TBitmap* soft, const TBitmap* vg, const TBitmap* blank)
{
    Agreement a;
    double total = 0;
    int64_t count = 0;
    for (int32_t y = 0; y < soft->height; ++y)
        for (int32_t x = 0; x < soft->width; ++x) {
            const std::vector<int32_t> s = Channels(soft, x, y), v = Channels(vg, x, y);
            for (size_t c = 0; c < s.size(); ++c, ++count)
                total += std::abs(s[c] - v[c]);
            if (s != Channels(blank, x, y))
                ++a.changed;
            bool interior = x > 0 && y > 0 && x + 1 < soft->width && y + 1 < soft->height;
            for (int32_t dy = -1; interior && dy <= 1; ++dy)
                for (int32_t dx = -1; interior && dx <= 1; ++dx)
                    interior = Channels(soft, x + dx, y + dy) == s;
            if (interior && !SameLevel(soft->format, s, v))
                ++a.interiorDifferences;
        }
    a.meanDifference = total / static_cast<double>(count);
    return a;
}

// The scene on an OpenVG canvas whose target is `target`, between
// BeginDraw and EndDraw.
void DrawOnVg(TVgCanvas* canvas)
{
    ASSERT_EQ(canvas->BeginDraw(), 0);
    gfxgallery::LoadCanvasMatrices(kVgSceneHeight);
    {
        gfxgallery::TVgSceneObjects objects;
        ASSERT_TRUE(objects.Valid());
        EXPECT_EQ(gfxgallery::DrawVgScene(canvas, canvas, &objects), 0);
    }
    EXPECT_EQ(canvas->EndDraw(), 0);
}

BitmapPtr SoftwareScene(TCanvasEngine* engine, int32_t format, const TBitmap* start)
{
    BitmapPtr soft = MakeBitmap(format, kVgSceneWidth, kVgSceneHeight);
    std::memcpy(soft->pixels, start->pixels, static_cast<size_t>(BitmapDataBytes(start)));
    TRasterCanvas raster(engine, soft.get(), static_cast<TCanvas*>(nullptr));
    EXPECT_EQ(gfxgallery::DrawVgScene(&raster, nullptr, nullptr), 0);
    return soft;
}

void ExpectAgreement(const TBitmap* soft, const TBitmap* vg, const TBitmap* blank)
{
    const Agreement a = Compare(soft, vg, blank);
    EXPECT_LE(a.meanDifference, 2.0);
    EXPECT_EQ(a.interiorDifferences, 0);
    // The scene covers a good part of the target.
    EXPECT_GT(a.changed, kVgSceneWidth * kVgSceneHeight / 8);
}

TEST_F(VgCanvasTest, TheSceneOnAFormat63TargetAgreesWithTheSoftwareCanvas)
{
    BitmapPtr blank = MakeBitmap(kFormatTtrrggbb, kVgSceneWidth, kVgSceneHeight);
    ClearWhite63(blank.get());
    BitmapPtr target = MakeBitmap(kFormatTtrrggbb, kVgSceneWidth, kVgSceneHeight);
    ClearWhite63(target.get());
    int32_t status = 0;
    std::unique_ptr<TEglVgCanvas> canvas(CreateEglVgCanvas(&status, &engine));
    ASSERT_TRUE(canvas) << status;
    canvas->SetTarget(target.get());
    DrawOnVg(canvas.get());
    BitmapPtr soft = SoftwareScene(&engine, kFormatTtrrggbb, blank.get());
    ExpectAgreement(soft.get(), target.get(), blank.get());
}

TEST_F(VgCanvasTest, TheSceneOnPixmapCanvasesOfFormats47And0AgreesWithTheSoftwareCanvas)
{
    for (int32_t format : {kFormatRgb565, kFormatMono}) {
        SCOPED_TRACE(format);
        int32_t status = 0;
        std::unique_ptr<TEglPixmapCanvas> canvas(
            CreateEglPixmapCanvas(&status, &engine, format, kVgSceneWidth, kVgSceneHeight));
        ASSERT_TRUE(canvas) << status;
        TBitmap* target = canvas->GetTargetBitmap();
        BitmapPtr blank = MakeBitmap(format, kVgSceneWidth, kVgSceneHeight);
        std::memcpy(blank->pixels, target->pixels, static_cast<size_t>(BitmapDataBytes(target)));
        DrawOnVg(canvas.get());
        BitmapPtr soft = SoftwareScene(&engine, format, blank.get());
        ExpectAgreement(soft.get(), target, blank.get());
    }
}

TEST_F(VgCanvasTest, ImagesDrawnWithARotatingTransformLandWhereItPutsThem)
{
    constexpr int32_t kTarget = 64;
    BitmapPtr target = MakeBitmap(kFormatTtrrggbb, kTarget, kTarget);
    ClearWhite63(target.get());
    int32_t status = 0;
    std::unique_ptr<TEglVgCanvas> canvas(CreateEglVgCanvas(&status, &engine));
    ASSERT_TRUE(canvas) << status;
    canvas->SetTarget(target.get());
    // A 16 x 16 image of four opaque quarters.
    const uint8_t quarters[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    BitmapPtr image = MakeBitmap(kFormatTtrrggbb, 16, 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            uint8_t* p = image->pixels + y * image->stride + 4 * x;
            const uint8_t* q = quarters[(y / 8) * 2 + x / 8];
            p[0] = 0;
            p[1] = q[0];
            p[2] = q[1];
            p[3] = q[2];
        }
    for (double degrees : {0.0, 90.0, 180.0, 270.0, 30.0, -45.0}) {
        SCOPED_TRACE(degrees);
        ClearWhite63(target.get());
        ASSERT_EQ(canvas->BeginDraw(), 0);
        gfxgallery::LoadCanvasMatrices(kTarget);
        const double r = degrees * M_PI / 180;
        TAffineTransform t;
        t.Set(std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 4, -2);
        const TPoint at{30, 34};
        EXPECT_EQ(canvas->DrawBitmap(image.get(), at, &t), 0);
        EXPECT_EQ(canvas->EndDraw(), 0);
        // The middle of each quarter, carried by the transform.
        for (int32_t q = 0; q < 4; ++q) {
            const double u = (q % 2) * 8 + 4, v = (q / 2) * 8 + 4;
            const double x = t.a * u + t.c * v + t.e + at.x;
            const double y = t.b * u + t.d * v + t.f + at.y;
            const auto px = static_cast<int32_t>(std::floor(x)), py = static_cast<int32_t>(std::floor(y));
            const std::vector<int32_t> c = Channels(target.get(), px, py);
            EXPECT_EQ(c, (std::vector<int32_t>{0, quarters[q][0], quarters[q][1], quarters[q][2]}))
                << "quarter " << q << " at " << px << "," << py;
        }
        // Far from the image nothing changed.
        EXPECT_EQ(Channels(target.get(), 1, 1), (std::vector<int32_t>{0, 255, 255, 255}));
    }
}

TEST_F(VgCanvasTest, TheBytesAroundAnOddWidthTargetStayUntouched)
{
    constexpr int32_t kWidth = 101, kHeight = 9, kGuard = 64;
    constexpr uint8_t kGuardByte = 0xA5;
    std::vector<uint8_t> buffer(kGuard + kWidth * 4 * kHeight + kGuard, kGuardByte);
    TBitmap target{kFormatTtrrggbb, kWidth, kHeight, kWidth * 4, buffer.data() + kGuard, nullptr};
    ClearWhite63(&target);
    int32_t status = 0;
    std::unique_ptr<TEglVgCanvas> canvas(CreateEglVgCanvas(&status, &engine));
    ASSERT_TRUE(canvas) << status;
    canvas->SetTarget(&target);
    ASSERT_EQ(canvas->BeginDraw(), 0);
    gfxgallery::LoadCanvasMatrices(kHeight);
    {
        gfxgallery::TVgSceneObjects objects;
        objects.SetColours(0x00102030, 0x00405060);
        canvas->SetColour(0x00102030);
        EXPECT_EQ(canvas->Fill(TRect{-20, -20, kWidth + 20, kHeight + 20}), 0);
        // The scene, clipped by the small target on every side.
        EXPECT_EQ(gfxgallery::DrawVgScene(canvas.get(), canvas.get(), &objects), 0);
        BitmapPtr image = MakeBitmap(kFormatTtrrggbb, 16, 16);
        EXPECT_EQ(canvas->DrawBitmap(image.get(), TPoint{kWidth - 5, -4}, nullptr), 0);
    }
    EXPECT_EQ(canvas->EndDraw(), 0);
    for (int32_t i = 0; i < kGuard; ++i) {
        EXPECT_EQ(buffer[i], kGuardByte) << "before, byte " << i;
        EXPECT_EQ(buffer[buffer.size() - 1 - i], kGuardByte) << "after, byte " << i;
    }
    // The last column was drawn.
    EXPECT_NE(Channels(&target, kWidth - 1, kHeight - 1), (std::vector<int32_t>{0, 255, 255, 255}));
}

} // namespace
