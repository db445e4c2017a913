// The demo's scenes. Each draws into windows of the simulated window manager
// through the EGL layer (and the raster framework or the kit's OpenVG and
// OpenGL ES entries), swaps them, and writes the frames the window manager
// received, "<scene>-<window>-<n>.png" with n counting from 1, into the
// output directory; the copy scene writes its pixmaps.
#pragma once

#include <string>
#include <vector>

namespace gfxdemo {

struct Scene {
    const char* name;
    const char* shows;
    bool (*run)(const std::string& directory);
};

const std::vector<Scene>& scenes();

// Sets up the stand-ins under the platform root (the graphics device node,
// a 480 x 800 primary display), starts the EGL layer and the raster
// framework; false after a line on standard error.
bool startStack(bool trace);

} // namespace gfxdemo
