// The gallery's text pages read back with libpng: all four written, text
// inside the truncation page's frames and none spilling past them.
#include "TextPages.h"

#include "png_io/Png.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the truncation page puts its frames: two columns of fifteen rows.
constexpr int32_t kFrameLeft[2] = {139, 399};
constexpr int32_t kFrameWidth = 201;
constexpr int32_t kFirstBaseline = 59;
constexpr int32_t kRowHeight = 22;
constexpr int32_t kRows = 15;
constexpr int32_t kDark = 128;

// All three channels must be below kDark, so a saturated colour such as (255, 0, 0) does not count
// as text. The coordinates are not checked; callers keep them inside the page.
bool Dark(const png_io::Image& image, int32_t x, int32_t y)
{
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    return p[0] < kDark && p[1] < kDark && p[2] < kDark;
}

TEST(TextPages, TruncatedLinesStayInTheirWidths)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp ? tmp : "/tmp") + "/kavro-text-pages-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0777);
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(gfxgallery::WriteTextPages(dir, &written, &error)) << error;
    ASSERT_EQ(written.size(), 4u);
    png_io::Image page;
    ASSERT_TRUE(png_io::ReadPng(dir + "/" + gfxgallery::kTruncationPageName, &page, &error)) << error;
    for (int32_t row = 0; row < kRows; ++row) {
        const int32_t baseline = kFirstBaseline + row * kRowHeight;
        for (int32_t column = 0; column < 2; ++column) {
            SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
            int32_t inside = 0;
            int32_t outside = 0;
            // Covers 17 pixel rows, fewer than kRowHeight, so neighbouring lines are never
            // counted: row 0 scans y 46 to 62 and row 1 starts at 68.
            for (int32_t y = baseline - 13; y < baseline + 4; ++y) {
                // Keeps off the frame's own edges: x 141 to 338 in the first column.
                for (int32_t x = kFrameLeft[column] + 2; x < kFrameLeft[column] + kFrameWidth - 1; ++x)
                    inside += Dark(page, x, y) ? 1 : 0;
                // A 16-pixel strip just right of the frame, x 342 to 357 in the first column,
                // ending well before the second frame at 399.
                for (int32_t x = kFrameLeft[column] + kFrameWidth + 2; x < kFrameLeft[column] + kFrameWidth + 18; ++x)
                    outside += Dark(page, x, y) ? 1 : 0;
            }
            // Without this lower bound a blank row would pass, since it has no dark pixels outside
            // either.
            EXPECT_GT(inside, 100);
            EXPECT_EQ(outside, 0);
        }
    }
    // The pages go first because rmdir removes only an empty directory.
    for (const std::string& path : written)
        std::remove(path.c_str());
    rmdir(dir.c_str());
}

} // namespace
