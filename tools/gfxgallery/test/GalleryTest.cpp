// The gallery's pages read back with libpng: one per format, of the page
// size, with the checkerboard, the filled star and the opaque ramp end
// where they belong; the OpenVG page with the same scene on both sides.
#include "Gallery.h"
#include "VgScene.h"

#include "jvmpeer/ServiceProcess.h"

#include "png_io/Png.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Rgba {
    int32_t r, g, b, a;
};

Rgba At(const png_io::Image& image, int32_t x, int32_t y)
{
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    return Rgba{p[0], p[1], p[2], p[3]};
}

TEST(Gallery, WritesOnePagePerFormat)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp ? tmp : "/tmp") + "/kavro-gallery-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0777);
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(gfxgallery::WriteGallery(dir, &written, &error)) << error;
    ASSERT_EQ(written.size(), gfxgallery::PageFormats().size());
    for (size_t i = 0; i < written.size(); ++i) {
        int32_t format = gfxgallery::PageFormats()[i];
        SCOPED_TRACE(format);
        EXPECT_EQ(written[i], dir + "/" + gfxgallery::PageName(format));
        png_io::Image page;
        ASSERT_TRUE(png_io::ReadPng(written[i], &page, &error)) << error;
        ASSERT_EQ(page.width, gfxgallery::kPageWidth);
        ASSERT_EQ(page.height, gfxgallery::kPageHeight);
        Rgba empty = At(page, gfxgallery::kEmptyX, gfxgallery::kEmptyY);
        EXPECT_GE(empty.r, 0xC8);
        EXPECT_EQ(empty.a, 255);
        Rgba star = At(page, gfxgallery::kStarX, gfxgallery::kStarY);
        EXPECT_LE(star.r, 0x20) << "the star is filled with the dark ink";
        bool coverage = format == 7 || format == 0 || format == 512;
        if (!coverage) {
            Rgba ramp = At(page, gfxgallery::kRampEndX, gfxgallery::kRampEndY);
            // 5-6-5 keeps 5 bits of red.
            EXPECT_NEAR(ramp.r, 0xC0, 8);
            EXPECT_NEAR(ramp.g, 0x20, 8);
        }
        unlink(written[i].c_str());
    }
    rmdir(dir.c_str());
}

} // namespace

namespace {

TEST(Gallery, TheOpenVgPageShowsTheSceneFromBothCanvasesSideBySide)
{
    jvmpeer::TempRoot root;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp ? tmp : "/tmp") + "/kavro-vg-gallery-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0777);
    std::string path, error;
    ASSERT_TRUE(gfxgallery::WriteVgPage(dir, &path, &error)) << error;
    EXPECT_EQ(path, dir + "/" + gfxgallery::kVgPageName);
    png_io::Image page;
    ASSERT_TRUE(png_io::ReadPng(path, &page, &error)) << error;
    constexpr int32_t kZoom = 3;
    const int32_t half = gfxgallery::kVgSceneWidth * kZoom;
    ASSERT_EQ(page.height, gfxgallery::kVgSceneHeight * kZoom);
    ASSERT_GT(page.width, 2 * half);
    const int32_t right = page.width - half;
    // Scene pixels (x, y): inside the nonzero star, an empty corner, the
    // 32-bit image's red quarter and a bar glyph of the first row.
    struct Probe {
        int32_t x, y;
        Rgba colour;
    };
    const Probe probes[] = {
        {62, 22, {0xD0, 0x30, 0x30, 255}}, {158, 2, {255, 255, 255, 255}}, {141, 55, {200, 0, 0, 255}}};
    for (const Probe& p : probes) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        for (int32_t left : {0, right}) {
            const Rgba c = At(page, left + p.x * kZoom + 1, p.y * kZoom + 1);
            EXPECT_EQ(c.r, p.colour.r);
            EXPECT_EQ(c.g, p.colour.g);
            EXPECT_EQ(c.b, p.colour.b);
            EXPECT_EQ(c.a, p.colour.a);
        }
    }
    unlink(path.c_str());
    rmdir(dir.c_str());
}

} // namespace
