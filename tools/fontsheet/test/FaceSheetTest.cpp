// The faces sheets are written, one per face, and read back with ink in
// every band.
#include "FaceSheet.h"

#include "png_io/Png.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

TEST(FaceSheet, EveryFaceGetsASheetWithInkInEveryStyleBand)
{
    char dir[] = "/tmp/facesheet-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::vector<std::string> fonts = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                            "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"};
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(fontsheet::WriteFaceSheets(fonts, dir, &written, &error)) << error;
    const std::vector<std::string> expected = {std::string(dir) + "/faces-DejaVuSans.png",
                                               std::string(dir) + "/faces-wqy-microhei.png",
                                               std::string(dir) + "/faces-wqy-microhei-1.png"};
    ASSERT_EQ(written, expected);
    for (const std::string& path : written) {
        png_io::Image image;
        ASSERT_TRUE(png_io::ReadPng(path, &image, &error)) << error;
        std::remove(path.c_str());
        // Five style bands below the title, each with dark ink right of the
        // label column.
        const int32_t bandTop = 12 + 36;
        const int32_t band = (image.height - bandTop - 12) / 5;
        for (int32_t b = 0; b < 5; ++b) {
            int32_t ink = 0;
            for (int32_t y = bandTop + b * band; y < bandTop + (b + 1) * band; ++y)
                for (int32_t x = 12 + 150; x < image.width; ++x) {
                    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
                    ink += p[0] < 100 && p[1] < 100 && p[2] < 100;
                }
            EXPECT_GT(ink, 500) << path << " band " << b;
        }
    }
    rmdir(dir);
}

} // namespace
