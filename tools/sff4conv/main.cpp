// sff4conv: makes "sff4" fonts from Hershey stroke fonts and the Hangul
// syllables of a TrueType font, or prints one.
//   sff4conv [--latin NAME] [--no-greek] [--no-cyrillic] [--no-accents]
//            [--hangul FONT] [--family NAME] HERSHEY_DIR OUT
//   sff4conv --dump FILE
// NAME is the Hershey file of the Latin letters (rowmans, futural).
#include "Sff4Sources.h"
#include "Sff4Writer.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The result is main's exit status: 2 marks a bad command line, apart from the 1 that reading,
// building and writing failures return.
int Usage()
{
    std::fprintf(stderr, "usage: sff4conv [--latin NAME] [--no-greek] [--no-cyrillic] [--no-accents] [--hangul FONT] "
                         "[--family NAME] HERSHEY_DIR OUT\n       sff4conv --dump FILE\n");
    return 2;
}

} // namespace

// Arguments are only collected in the loop, so options and the two paths may come in any order,
// and a repeated value option keeps its last value.
int main(int argc, char** argv)
{
    sff4conv::TSourceOptions options;
    const char* files[2] = {nullptr, nullptr};
    int nfiles = 0;
    std::string family = "Hershey";
    std::string error;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A value option in last place matches no branch that needs a value, and its leading "--"
        // keeps it from being taken as a path, so it ends in Usage.
        const bool hasValue = i + 1 < argc;
        // Dumping stands alone: with argc other than 3, "--dump" falls through to Usage.
        if (a == "--dump" && hasValue && argc == 3) {
            std::ifstream in(argv[i + 1], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "sff4conv: cannot read %s\n", argv[i + 1]);
                return 1;
            }
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::string text;
            const bool ok = sff4conv::Dump(bytes, &text, &error);
            // The text goes out before the status is looked at, so whatever Dump stored is printed
            // even when it fails.
            std::fputs(text.c_str(), stdout);
            if (!ok)
                std::fprintf(stderr, "sff4conv: %s\n", error.c_str());
            return ok ? 0 : 1;
        } else if (a == "--latin" && hasValue) {
            options.latin = argv[++i];
        } else if (a == "--hangul" && hasValue) {
            options.hangul = argv[++i];
        } else if (a == "--family" && hasValue) {
            family = argv[++i];
        } else if (a == "--no-greek") {
            options.greek = false;
        } else if (a == "--no-cyrillic") {
            options.cyrillic = false;
        } else if (a == "--no-accents") {
            // rfind with position 0 can match only at the start, so this is a prefix test. A third
            // path fails the count and reaches Usage.
            options.accented = false;
        } else if (nfiles < 2 && a.rfind("--", 0) != 0) {
            files[nfiles++] = argv[i];
        } else {
            return Usage();
        }
    }
    if (nfiles != 2)
        return Usage();
    options.hersheyDir = files[0];
    options.family.assign(family.begin(), family.end());
    sff4conv::TFont font;
    std::vector<uint8_t> bytes;
    sff4conv::TLayout layout;
    if (!sff4conv::BuildFont(options, &font, &error)) {
        std::fprintf(stderr, "sff4conv: %s\n", error.c_str());
        return 1;
    }
    // Sharing has to come before Write, which lays out the shapes and elements it finds in the
    // font.
    sff4conv::ShareContours(&font);
    if (!sff4conv::Write(font, &bytes, &layout, &error)) {
        std::fprintf(stderr, "sff4conv: %s\n", error.c_str());
        return 1;
    }
    // Opening truncates an existing file, so it waits until the conversion has succeeded.
    std::ofstream out(files[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream failed and write then does nothing, so this test covers
    // both.
    if (!out) {
        std::fprintf(stderr, "sff4conv: cannot write %s\n", files[1]);
        return 1;
    }
    std::printf("%s: %zu glyphs, %d shapes (%d bytes), glyph records %d bytes, %d thresholds, %zu bytes\n", files[1],
                font.glyphs.size(), layout.shapes, layout.shapeBytes, layout.glyphBytes, layout.thresholds,
                bytes.size());
    return 0;
}
