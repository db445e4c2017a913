// gfx-demo as a person runs it: every scene writes its PNG files, and each
// file's pixels are probed where the scene drew something known.
#include "jvmpeer/ServiceProcess.h"
#include "png_io/Png.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One pixel to check, with x and y counted from the picture's top left corner. The tolerance
// applies to each of the four channels separately, so a value of 0 demands an exact match of
// colour and alpha.
struct Probe {
    int32_t x;
    int32_t y;
    uint8_t rgba[4];
    int tolerance;
};

// One expected output file. The size must match exactly, and the probes are read only after it
// does, so each probe has to lie inside width x height.
struct Picture {
    const char* file;
    int32_t width;
    int32_t height;
    std::vector<Probe> probes;
};

constexpr int kExact = 1; // rounding of the float and alpha arithmetic
constexpr int kBlend = 4; // a blend's rounding
constexpr int k565 = 8;   // RGB565 quantisation

// The start-up show of a window's cleared front buffer: transparent in 32
// bits, black in RGB565.
const Probe kCleared32{3, 3, {0, 0, 0, 0}, 0};
const Probe kCleared16{3, 3, {0, 0, 0, 255}, 0};

// The complete set of files for a run of every scene. The first test compares the output directory
// with it in both directions, so a scene that gains, loses or renames a frame needs its entry
// changed here.
const std::vector<Picture> kPictures = {
    {"lock-argb-1.png",
     240,
     160,
     {{5, 5, {220, 220, 230, 255}, kExact},
      {230, 70, {24, 32, 64, 255}, kExact},
      {40, 48, {240, 60, 40, 255}, kExact},      // sprite at global alpha 255
      {112, 48, {35, 56, 119, 255}, kBlend},     // sprite at global alpha 80
      {16, 88, {255, 255, 255, 255}, kExact},    // converted card's border
      {24, 96, {0, 0, 0, 255}, kExact},          // and its corner mark
      {88, 80, {255, 255, 255, 255}, kBlend},    // stretched card
      {190, 84, {255, 255, 255, 255}, kExact}}}, // turned card
    {"lock-rgb565-1.png",
     240,
     160,
     {{5, 5, {230, 230, 220, 255}, k565},
      {230, 150, {16, 48, 40, 255}, k565},
      {24, 32, {0, 0, 0, 255}, kExact},
      {60, 95, {135, 134, 20, 255}, k565}}}, // yellow band at global alpha 128
    {"preserved-window-1.png", 200, 120, {kCleared32}},
    {"preserved-window-2.png",
     200,
     120,
     {{100, 100, {48, 80, 160, 255}, 0}, {50, 40, {48, 160, 80, 255}, 0}, {10, 5, {224, 224, 224, 255}, 0}}},
    // Only the dirty rectangle came back into the second frame.
    {"preserved-window-3.png",
     200,
     120,
     {{80, 55, {240, 192, 32, 255}, 0},
      {45, 35, {48, 160, 80, 255}, 0},
      {150, 100, {0, 0, 0, 0}, 0},
      {10, 5, {0, 0, 0, 0}, 0}}},
    {"resize-window-1.png", 160, 100, {kCleared16}},
    {"resize-window-2.png", 160, 100, {{80, 60, {200, 80, 40, 255}, k565}, {20, 11, {255, 255, 255, 255}, 0}}},
    {"resize-window-3.png", 160, 100, {{80, 60, {200, 80, 40, 255}, k565}}},
    {"resize-window-4.png", 280, 160, {{140, 100, {40, 120, 200, 255}, k565}, {270, 11, {255, 255, 255, 255}, 0}}},
    {"multiple-left-1.png", 120, 120, {kCleared32}},
    {"multiple-left-2.png", 120, 120, {{10, 10, {192, 64, 64, 255}, 0}, {60, 60, {240, 240, 240, 255}, 0}}},
    {"multiple-right-1.png", 120, 120, {kCleared32}},
    {"multiple-right-2.png", 120, 120, {{10, 10, {64, 64, 192, 255}, 0}, {60, 60, {240, 240, 240, 255}, 0}}},
    {"kit-vg-1.png", 200, 150, {kCleared32}},
    // OpenVG's origin is the bottom left corner.
    {"kit-vg-2.png",
     200,
     150,
     {{5, 5, {26, 26, 51, 255}, kExact},
      {55, 105, {230, 51, 51, 255}, kExact},
      {145, 105, {51, 204, 77, 255}, kExact},
      {100, 45, {51, 102, 230, 255}, kExact}}},
    {"kit-gles2-1.png", 200, 150, {kCleared32}},
    {"kit-gles2-2.png",
     200,
     150,
     {{5, 5, {51, 26, 26, 255}, kExact},
      {55, 105, {51, 230, 51, 255}, kExact},
      {145, 105, {77, 51, 204, 255}, kExact},
      {100, 45, {230, 51, 102, 255}, kExact}}},
    {"copy-rgb565-1.png",
     160,
     100,
     {{30, 20, {224, 64, 32, 255}, k565}, {5, 5, {32, 64, 96, 255}, k565}, {120, 70, {32, 224, 64, 255}, k565}}},
    // The pixmap is smaller than the window: the top left overlap.
    {"copy-argb-1.png",
     120,
     80,
     {{30, 20, {224, 64, 32, 255}, 0}, {80, 5, {32, 64, 96, 255}, 0}, {100, 70, {32, 224, 64, 255}, 0}}},
};

// Runs gfx-demo through the shell, which splits arguments at blanks, and returns what it printed
// on standard output and standard error together. status receives the raw result of std::system: 0
// means a clean exit with 0, other values need WIFEXITED and WEXITSTATUS to be read.
std::string run(const std::string& arguments, int* status)
{
    // The process id keeps test processes that run at the same time from writing to one log.
    const std::string log = std::filesystem::temp_directory_path() / ("gfx-demo-" + std::to_string(getpid()) + ".log");
    *status = std::system((std::string(GFX_DEMO_PATH) + " " + arguments + " > " + log + " 2>&1").c_str());
    // std::system returns only after the command has ended, so the log is complete when it is read
    // here.
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(log);
    return text.str();
}

class GfxDemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pictures directory is only named, not made: gfx-demo creates it, so that step is
        // tested as well.
        m_out = m_root.path() + "/pictures";
        // The child inherits this process's environment, so the variable has to be removed here
        // before run starts the program.
        unsetenv("KAVRO_LOG_QUIET");
    }
    jvmpeer::TempRoot m_root;
    std::string m_out;
};

TEST_F(GfxDemoTest, EverySceneWritesItsFramesAndTheirPixelsAreWhatWasDrawn)
{
    int status = -1;
    const std::string output = run("--out " + m_out, &status);
    // A failed run stops the test at once with the program's own output, since the files checked
    // below may then not exist.
    ASSERT_EQ(status, 0) << output;
    std::map<std::string, bool> expected;
    // Each name starts as not seen. The directory walk rejects names that are not in the map and
    // marks the others, and whatever is still false afterwards was not written.
    for (const Picture& picture : kPictures)
        expected[picture.file] = false;
    for (const auto& entry : std::filesystem::directory_iterator(m_out)) {
        const std::string name = entry.path().filename().string();
        ASSERT_EQ(expected.count(name), 1u) << "unexpected file " << name;
        expected[name] = true;
    }
    for (const auto& [name, seen] : expected)
        EXPECT_TRUE(seen) << name << " was not written";

    for (const Picture& picture : kPictures) {
        SCOPED_TRACE(picture.file);
        png_io::Image image;
        std::string error;
        ASSERT_TRUE(png_io::ReadPng(m_out + "/" + picture.file, &image, &error)) << error;
        ASSERT_EQ(image.width, picture.width);
        ASSERT_EQ(image.height, picture.height);
        // The pixel index below counts four bytes a pixel, so any other channel layout would make
        // the probes read the wrong bytes.
        ASSERT_EQ(image.channels, png_io::Channels::kRgba);
        for (const Probe& probe : picture.probes) {
            // Rows are stored without gaps, top row first. The probe at (230, 70) in a picture 240
            // wide starts at byte (70 * 240 + 230) * 4 = 68120.
            const uint8_t* pixel = &image.pixels[(size_t(probe.y) * size_t(image.width) + size_t(probe.x)) * 4];
            // The difference is taken in int because it may be negative. With tolerance 8 an
            // expected 230 accepts 222 to 238.
            for (int c = 0; c < 4; ++c)
                EXPECT_LE(std::abs(int(pixel[c]) - int(probe.rgba[c])), probe.tolerance)
                    << "(" << probe.x << ", " << probe.y << ") channel " << c << ": " << int(pixel[c]);
        }
    }
}

TEST_F(GfxDemoTest, OneSceneWithTraceShowsTheApiTraceLines)
{
    int status = -1;
    const std::string output = run("--out " + m_out + " --scene kit --trace", &status);
    ASSERT_EQ(status, 0) << output;
    // The two lines come from different interfaces, one from an OpenGL ES entry and one from an
    // EGL entry, so both have to be traced for the test to pass.
    EXPECT_NE(output.find("glClear:  mask: 0x00004000"), std::string::npos);
    EXPECT_NE(output.find("eglSwapBuffers returned: (bool) 1"), std::string::npos);
    // --scene must run the kit scene and nothing else: its last picture is there, and the lock
    // scene's first one is not.
    EXPECT_TRUE(std::filesystem::exists(m_out + "/kit-gles2-2.png"));
    EXPECT_FALSE(std::filesystem::exists(m_out + "/lock-argb-1.png"));
}

TEST_F(GfxDemoTest, AnUnknownSceneOrArgumentIsAUsageError)
{
    // Both runs leave out --out, because the program rejects the arguments before it creates its
    // output directory.
    int status = -1;
    std::string output = run("--scene nothing", &status);
    // WEXITSTATUS means something only for a process that exited by itself, so this is checked
    // before the exit status is compared with 2.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(output.find("no scene nothing"), std::string::npos);
    output = run("--frobnicate", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(output.find("usage: gfx-demo"), std::string::npos);
}

} // namespace
