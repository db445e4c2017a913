// The "sff4" sheets are written from freshly converted fonts and read back
// with the layout Sff4Sheet.cpp draws; the Hangul sheet has ink in every
// row of both columns.
#include "Sff4Sheet.h"
#include "Sff4Sources.h"
#include "Sff4Writer.h"

#include "png_io/Png.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Builds a font from the options, shares its contours in place, serializes it and saves the bytes
// to path. It returns void because the ASSERT macros require that, and they leave only this
// function.
void Convert(sff4conv::TSourceOptions options, const std::string& path)
{
    sff4conv::TFont font;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(sff4conv::BuildFont(options, &font, &error)) << error;
    sff4conv::ShareContours(&font);
    ASSERT_TRUE(sff4conv::Write(font, &bytes, &error)) << error;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

// Counts the pixels in [left, right) by [top, bottom) whose three colour channels are all below
// 128. Nothing is clipped, so the rectangle must lie inside the image.
int32_t Ink(const png_io::Image& image, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    int32_t ink = 0;
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = left; x < right; ++x) {
            const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
            ink += p[0] < 128 && p[1] < 128 && p[2] < 128 ? 1 : 0;
        }
    return ink;
}

// Converts two fonts into a temporary directory that serves as both font and output directory. The
// script sheets are checked by size alone, the Hangul sheet also by ink.
TEST(Sff4Sheet, TheSheetsAreWrittenAndTheHangulSheetHasInkInEveryRowAndColumn)
{
    char dir[] = "/tmp/fontsheet-sff4-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    sff4conv::TSourceOptions roman;
    roman.hersheyDir = KAVRO_HERSHEY_DIR;
    roman.latin = "rowmans";
    Convert(roman, d + "/hershey-roman.sff4");
    // Copying roman keeps the Hershey directory; the Latin face is replaced, and Greek and
    // Cyrillic are switched off.
    sff4conv::TSourceOptions hangul = roman;
    hangul.latin = "futural";
    hangul.greek = hangul.cyrillic = false;
    hangul.hangul = KAVRO_FONT_NANUM_GOTHIC;
    Convert(hangul, d + "/hangul-gothic.sff4");
    std::string error;
    ASSERT_TRUE(fontsheet::WriteSff4Sheets(d, d, &error)) << error;

    // Rows of size * 3 / 2 + 8 pixels, four per size, below a 12-pixel
    // margin; the label column is 170 wide.
    int32_t scriptHeight = 24;
    // Size 10 adds 4 * (15 + 8) = 92; all eight sizes add 1312, for a height of 1336 with both
    // margins.
    for (int32_t size : {10, 12, 14, 16, 20, 24, 32, 48})
        scriptHeight += 4 * (size * 3 / 2 + 8);
    for (const char* name : {"sff4-latin.png", "sff4-greek.png", "sff4-cyrillic.png"}) {
        png_io::Image image;
        ASSERT_TRUE(png_io::ReadPng(d + "/" + name, &image, &error)) << error;
        EXPECT_EQ(image.width, 24 + 170 + 1000) << name;
        EXPECT_EQ(image.height, scriptHeight) << name;
        std::remove((d + "/" + name).c_str());
    }
    png_io::Image image;
    ASSERT_TRUE(png_io::ReadPng(d + "/sff4-hangul.png", &image, &error)) << error;
    // Fatal, because the ink rectangles below rely on these dimensions.
    ASSERT_EQ(image.width, 24 + 170 + 600);
    ASSERT_EQ(image.height, 24 + 8 * 34);
    for (int32_t row = 1; row <= 7; ++row) {
        // Starts one pixel inside the row: row 1 is measured from 47 up to, but not including, 80,
        // where row 2 begins.
        const int32_t top = 12 + row * 34 + 1;
        for (int32_t column = 0; column < 2; ++column) {
            const int32_t left = 12 + 170 + column * 300;
            EXPECT_GT(Ink(image, left, top, left + 300, top + 33), 40) << "row " << row << " column " << column;
        }
    }
    // The converted fonts share the directory with the sheets, so they must go too before rmdir
    // can succeed.
    for (const char* name : {"sff4-hangul.png", "hershey-roman.sff4", "hangul-gothic.sff4"})
        std::remove((d + "/" + name).c_str());
    rmdir(dir);
}

} // namespace
