// The "cbtf" sheets are written, read back, and show their labels and
// samples: every page has ink in the label column and in the sample column.
#include "CbtfSheet.h"

#include "png_io/Png.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The layout of CbtfSheet.cpp: 1100 pixels wide, a 12-pixel margin, the
// label column 310 wide.
constexpr int32_t kWidth = 1100;
constexpr int32_t kSamplesFrom = 12 + 310;

TEST(CbtfSheet, EveryPageShowsItsLabelsAndSamples)
{
    char dir[] = "/tmp/cbtfsheet-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string error;
    ASSERT_TRUE(fontsheet::WriteCbtfSheets(KAVRO_CBTF_FONT_DIR, dir, &error)) << error;
    const auto names = fontsheet::CbtfSheetNames();
    EXPECT_EQ(names.size(), 12u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = std::string(dir) + "/" + name;
        png_io::Image image;
        ASSERT_TRUE(png_io::ReadPng(path, &image, &error)) << error;
        std::remove(path.c_str());
        ASSERT_EQ(image.width, kWidth);
        int32_t labelInk = 0;
        int32_t sampleInk = 0;
        for (int32_t y = 0; y < image.height; ++y) {
            for (int32_t x = 0; x < image.width; ++x) {
                const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
                // Rules are light grey; ink is darker or coloured.
                if (p[0] < 160 || p[1] < 160 || p[2] < 160)
                    ++(x < kSamplesFrom ? labelInk : sampleInk);
            }
        }
        EXPECT_GT(labelInk, 200);
        EXPECT_GT(sampleInk, 1000);
    }
    rmdir(dir);
}

} // namespace
