// The map page read back with libpng: of the map's size, with the roads
// and towns labelled and a symbol left uncovered.
#include "MapPage.h"

#include "png_io/Png.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(MapPage, LabelsTheRoadsAndTownsAroundTheSymbols)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp ? tmp : "/tmp") + "/kavro-map-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0777);
    std::string written;
    std::string error;
    gfxgallery::TMapCounts counts;
    ASSERT_TRUE(gfxgallery::WriteMapPage(dir, &written, &error, &counts)) << error;
    EXPECT_EQ(written, dir + "/" + gfxgallery::kMapPageName);
    EXPECT_GE(counts.roadsLabelled, gfxgallery::kMapRoads / 2);
    EXPECT_GE(counts.townsLabelled, counts.towns - 1);

    png_io::Image image;
    ASSERT_TRUE(png_io::ReadPng(written, &image, &error)) << error;
    EXPECT_EQ(image.width, gfxgallery::kMapWidth);
    EXPECT_EQ(image.height, gfxgallery::kMapHeight);
    // A corner of the symbol, away from its letter, keeps its colour.
    const uint8_t* p =
        &image.pixels[(static_cast<size_t>(gfxgallery::kMapSymbolY - 8) * image.width + gfxgallery::kMapSymbolX - 8) *
                      4];
    EXPECT_EQ(p[0], (gfxgallery::kMapSymbolColour >> 16) & 0xFF);
    EXPECT_EQ(p[1], (gfxgallery::kMapSymbolColour >> 8) & 0xFF);
    EXPECT_EQ(p[2], gfxgallery::kMapSymbolColour & 0xFF);
    std::remove(written.c_str());
    rmdir(dir.c_str());
}

} // namespace
