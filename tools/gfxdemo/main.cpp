// gfx-demo: watches the graphics stack draw. It plays the platform (the
// graphics device, a 480 x 800 display, the window and surface managers)
// in this process, runs scenes through the EGL layer, the raster framework
// and the simulated GPU kit, and writes every frame the window manager
// received as a PNG file.
//
//   gfx-demo [--out DIR] [--scene NAME] [--trace]
//
// DIR defaults to gfx-demo-out (created); --scene runs one scene of the list
// that --help prints; --trace sets the device's trace word, so the API trace
// lines of the OpenVG, EGL and OpenGL ES entries show on standard error from
// the first command submission on. Exit status 0 when every scene ran and
// wrote its files, 1 when one failed, 2 for a usage error.
#include "Scenes.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

void usage(FILE* to)
{
    std::fprintf(to, "usage: gfx-demo [--out DIR] [--scene NAME] [--trace]\nscenes:\n");
    for (const gfxdemo::Scene& scene : gfxdemo::scenes())
        std::fprintf(to, "  %-10s %s\n", scene.name, scene.shows);
}

} // namespace

int main(int argc, char** argv)
{
    std::string out = "gfx-demo-out";
    std::string only;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (argument == "--scene" && i + 1 < argc) {
            only = argv[++i];
        } else if (argument == "--trace") {
            trace = true;
        } else if (argument == "--help") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }
    bool known = only.empty();
    for (const gfxdemo::Scene& scene : gfxdemo::scenes())
        known = known || only == scene.name;
    if (!known) {
        std::fprintf(stderr, "gfx-demo: no scene %s\n", only.c_str());
        usage(stderr);
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(out, error);
    if (error) {
        std::fprintf(stderr, "gfx-demo: cannot create %s: %s\n", out.c_str(), error.message().c_str());
        return 1;
    }
    if (!gfxdemo::startStack(trace))
        return 1;
    bool ok = true;
    for (const gfxdemo::Scene& scene : gfxdemo::scenes()) {
        if (!only.empty() && only != scene.name)
            continue;
        const bool ran = scene.run(out);
        if (!ran)
            std::fprintf(stderr, "gfx-demo: scene %s failed\n", scene.name);
        ok = ran && ok;
    }
    return ok ? 0 : 1;
}
