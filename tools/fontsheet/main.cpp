// fontsheet effects OUT.png [FONT]: writes the effects sheet (every glyph
// effect, bold and the effect-layer presets on DejaVu Sans, or on FONT).
// fontsheet sff4 OUTDIR [FONTDIR]: writes the "sff4" sheets of the fonts
// sff4conv converted into the build tree (or into FONTDIR).
#include "FontSheet.h"
#include "Sff4Sheet.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc >= 3 && argc <= 4 && std::strcmp(argv[1], "sff4") == 0) {
        std::string error;
        if (!fontsheet::WriteSff4Sheets(argc == 4 ? argv[3] : KAVRO_SFF4_FONT_DIR, argv[2], &error)) {
            std::fprintf(stderr, "fontsheet: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", argv[2]);
        return 0;
    }
    if ((argc != 3 && argc != 4) || std::strcmp(argv[1], "effects") != 0) {
        std::fprintf(stderr, "usage: fontsheet effects OUT.png [FONT]\n       fontsheet sff4 OUTDIR [FONTDIR]\n");
        return 2;
    }
    const std::string font = argc == 4 ? argv[3] : KAVRO_FONT_DEJAVU_SANS;
    std::string error;
    if (!fontsheet::WriteEffectsSheet(font, argv[2], &error)) {
        std::fprintf(stderr, "fontsheet: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", argv[2]);
    return 0;
}
