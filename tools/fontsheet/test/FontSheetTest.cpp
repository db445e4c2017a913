// The effects sheet is written, reads back, and every row has ink in both
// sample columns.
#include "FontSheet.h"

#include "png_io/Png.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

TEST(FontSheet, TheEffectsSheetShowsSomethingInEveryRowAndColumn)
{
    char dir[] = "/tmp/fontsheet-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/effects.png";
    std::string error;
    ASSERT_TRUE(fontsheet::WriteEffectsSheet(KAVRO_FONT_DEJAVU_SANS, path, &error)) << error;
    png_io::Image image;
    ASSERT_TRUE(png_io::ReadPng(path, &image, &error)) << error;
    std::remove(path.c_str());
    rmdir(dir);

    // The layout of FontSheet.cpp: rows of 96 pixels below a 12-pixel
    // margin and the header row; the label column is 230 wide, the samples
    // 190 and 360.
    constexpr int32_t kRows = 1 + 25 + 2 + 3;
    ASSERT_EQ(image.height, 12 + (kRows + 1) * 96 + 12);
    const int32_t columns[3][2] = {{12, 12 + 230}, {12 + 230, 12 + 420}, {12 + 420, 12 + 780}};
    for (int32_t row = 0; row < kRows; ++row) {
        const int32_t top = 12 + (row + 1) * 96 + 2;
        for (const auto& column : columns) {
            int32_t ink = 0;
            for (int32_t y = top; y < top + 92; ++y)
                for (int32_t x = column[0]; x < column[1]; ++x) {
                    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
                    if (p[0] < 200 || p[1] < 200 || p[2] < 200)
                        ++ink;
                }
            EXPECT_GT(ink, 20) << "row " << row << " column " << column[0];
        }
    }
}

} // namespace
