// gfx-gallery OUTDIR: writes one PNG page per canvas target format and the
// OpenVG page into OUTDIR (created when missing) and lists the files
// written.
#include "Gallery.h"
#include "MapPage.h"
#include "TextPages.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

int main(int argc, char** argv)
{
    // A wrong argument count exits with 2 and a failed page with 1, so a calling script can tell
    // them apart.
    if (argc != 2) {
        std::fprintf(stderr, "usage: gfx-gallery OUTDIR\n");
        return 2;
    }
    std::string dir = argv[1];
    // An existing directory makes mkdir fail too, so its result does not decide whether the run
    // goes on.
    mkdir(dir.c_str(), 0777);
    std::vector<std::string> written;
    std::string error;
    if (!gfxgallery::WriteGallery(dir, &written, &error)) {
        std::fprintf(stderr, "gfx-gallery: %s\n", error.c_str());
        return 1;
    }
    std::string mapPage;
    if (!gfxgallery::WriteMapPage(dir, &mapPage, &error)) {
        std::fprintf(stderr, "gfx-gallery: %s\n", error.c_str());
        return 1;
    }
    written.push_back(mapPage);
    std::string vgPage;
    if (!gfxgallery::WriteVgPage(dir, &vgPage, &error)) {
        std::fprintf(stderr, "gfx-gallery: %s\n", error.c_str());
        return 1;
    }
    written.push_back(vgPage);
    if (!gfxgallery::WriteTextPages(dir, &written, &error)) {
        std::fprintf(stderr, "gfx-gallery: %s\n", error.c_str());
        return 1;
    }
    // Paths are printed only after every step has succeeded: a failure leaves standard output
    // empty, though pages from earlier steps may already be in the directory.
    for (const std::string& path : written)
        std::printf("%s\n", path.c_str());
    return 0;
}
