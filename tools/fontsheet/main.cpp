// fontsheet effects OUT.png [FONT]: writes the effects sheet (every glyph
// effect, bold and the effect-layer presets on DejaVu Sans, or on FONT).
// fontsheet faces OUTDIR [FONT...]: a sheet per sfnt face and style.
// fontsheet sff4 OUTDIR [FONTDIR]: writes the "sff4" sheets of the fonts
// sff4conv converted into the build tree (or into FONTDIR).
// fontsheet cbtf OUTDIR [FONTDIR]: writes the "cbtf" sheets of the fonts
// the build converted (into FONTDIR).
// fontsheet text OUTDIR [FONTDIR]: the text sheets drawn through the font
// engine's client interface, one per requested font (DejaVu Sans, and the
// "sff4" and "cbtf" fonts the build converted, or those in FONTDIR), and
// the synthetic styles of DejaVu Sans, Serif and Sans Mono.
#include "CbtfSheet.h"
#include "FaceSheet.h"
#include "FontSheet.h"
#include "Sff4Sheet.h"
#include "TextSheet.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
    if (argc >= 3 && std::strcmp(argv[1], "faces") == 0) {
        std::vector<std::string> fonts(argv + 3, argv + argc);
        if (fonts.empty())
            fonts = fontsheet::DefaultFaceSheetFonts();
        std::vector<std::string> written;
        std::string error;
        const bool done = fontsheet::WriteFaceSheets(fonts, argv[2], &written, &error);
        for (const std::string& path : written)
            std::printf("%s\n", path.c_str());
        if (!done)
            std::fprintf(stderr, "fontsheet: %s\n", error.c_str());
        return done ? 0 : 1;
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "cbtf") == 0) {
        std::string error;
        if (!fontsheet::WriteCbtfSheets(argc == 4 ? argv[3] : KAVRO_CBTF_FONT_DIR, argv[2], &error)) {
            std::fprintf(stderr, "fontsheet: %s\n", error.c_str());
            return 1;
        }
        for (const std::string& name : fontsheet::CbtfSheetNames())
            std::printf("%s/%s\n", argv[2], name.c_str());
        return 0;
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "text") == 0) {
        std::string error;
        std::vector<fontsheet::TTextSheet> written;
        const bool done = fontsheet::WriteTextSheets(
            fontsheet::DefaultTextSheetFonts(argc == 4 ? argv[3] : KAVRO_SFF4_FONT_DIR), argv[2], &written, &error);
        for (const fontsheet::TTextSheet& sheet : written)
            std::printf("%s\n", sheet.path.c_str());
        if (!done)
            std::fprintf(stderr, "fontsheet: %s\n", error.c_str());
        return done ? 0 : 1;
    }
    if ((argc != 3 && argc != 4) || std::strcmp(argv[1], "effects") != 0) {
        std::fprintf(stderr, "usage: fontsheet effects OUT.png [FONT]\n       fontsheet faces OUTDIR [FONT...]\n"
                             "       fontsheet sff4 OUTDIR [FONTDIR]\n       fontsheet cbtf OUTDIR [FONTDIR]\n"
                             "       fontsheet text OUTDIR [FONTDIR]\n");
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
