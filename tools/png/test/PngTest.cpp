// PNG files written and read back: the bytes survive, and libpng itself
// reads what was written.
#include "png_io/Png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The process id keeps test runs that share a temporary directory from overwriting each other's
// files.
std::string TempPath(const char* name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/kavro-png-" + std::to_string(getpid()) + "-" + name;
}

TEST(Png, RoundTrips)
{
    struct Case {
        const char* what;
        int32_t w, h;
        png_io::Channels channels;
    };
    const Case cases[] = {
        {"rgba", 7, 5, png_io::Channels::kRgba},
        {"gray", 13, 3, png_io::Channels::kGray},
        {"one pixel", 1, 1, png_io::Channels::kRgba},
    };
    for (const Case& c : cases) {
        png_io::Image image;
        image.width = c.w;
        image.height = c.h;
        image.channels = c.channels;
        image.pixels.resize(static_cast<size_t>(c.w * c.h * static_cast<int32_t>(c.channels)));
        // 37 is odd, so the values repeat only after 256 bytes, and swapped channels or shifted
        // rows change the comparison. The bytes start 11, 48, 85, 122, which makes the first RGBA
        // pixel partly transparent: multiplying colours by alpha on the way would show as well.
        for (size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = static_cast<uint8_t>(i * 37 + 11);
        std::string path = TempPath(c.what);
        ASSERT_TRUE(png_io::WritePng(path, image)) << c.what;
        png_io::Image back;
        std::string error;
        ASSERT_TRUE(png_io::ReadPng(path, &back, &error)) << c.what << ": " << error;
        EXPECT_EQ(back.width, c.w);
        EXPECT_EQ(back.height, c.h);
        EXPECT_EQ(back.channels, c.channels);
        EXPECT_EQ(back.pixels, image.pixels) << c.what;
        // libpng's own reader sees the same size.
        png_image direct;
        std::memset(&direct, 0, sizeof direct);
        direct.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&direct, path.c_str()));
        EXPECT_EQ(direct.width, static_cast<png_uint_32>(c.w));
        // Only the header has been read and the read is not finished, so libpng's state must be
        // released by hand.
        png_image_free(&direct);
        std::remove(path.c_str());
    }
}

TEST(Png, RefusesWrongSizesAndMissingFiles)
{
    png_io::Image image;
    image.width = 4;
    image.height = 4;
    // A 4 x 4 image in the default RGBA layout needs 64 bytes. Three must be refused before libpng
    // reads past the end of the buffer.
    image.pixels.resize(3);
    EXPECT_FALSE(png_io::WritePng(TempPath("short"), image));
    png_io::Image back;
    std::string error;
    EXPECT_FALSE(png_io::ReadPng(TempPath("missing"), &back, &error));
    EXPECT_FALSE(error.empty());
}

} // namespace
