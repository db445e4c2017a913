// cbtfconv: makes "cbtf" bitmap fonts from FreeType faces, or prints one.
//   cbtfconv [--row-coded] [--sizes A,B,..] [--bpp 2|4|8|16|32]
//            [--colour HEX] [--kerning] [--first HEX] [--last HEX]
//            [--palette] IN OUT
//   cbtfconv --dump FILE
// Without --sizes the bitmap strikes of IN are taken at 1 bit per pixel.
// --colour is the RRGGBB colour of 32-bit pixels (black by default).
#include "CbtfWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// The edge colour is for coverage 1 to 127, the ink for 128 and up. The top byte is transparency,
// so 00 here is fully opaque; --colour does not change either.
constexpr uint32_t kPaletteEdge = 0x00E07000;
constexpr uint32_t kPaletteInk = 0x00203090;

// Answers 2, so that a caller can tell a bad command line from a failed conversion or dump, which
// exits with 1.
int Usage()
{
    std::fprintf(stderr, "usage: cbtfconv [--row-coded] [--sizes A,B,..] [--bpp 2|4|8|16|32] [--colour HEX] "
                         "[--kerning] [--first HEX] [--last HEX] [--palette] IN OUT\n       cbtfconv --dump FILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    cbtfconv::TFreeTypeOptions options;
    // Replaces the struct's default of 1, which the depth check after the loop would refuse even
    // when --sizes and --bpp are absent.
    options.bitsPerPixel = 8;
    bool rowCoded = false;
    bool palette = false;
    const char* files[2] = {nullptr, nullptr};
    int nfiles = 0;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that lacks its value matches none of the branches below, and since it starts
        // with "--" it is not taken as a file name either: it ends in Usage.
        const bool hasValue = i + 1 < argc;
        // Acts at once: options after the file name are not looked at. A file that cannot be
        // opened reaches Dump as an empty vector.
        if (a == "--dump" && hasValue) {
            std::ifstream in(argv[i + 1], std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::string text;
            const bool ok = cbtfconv::Dump(bytes, &text, &error);
            // Printed before the result is looked at, so text Dump produced ahead of a failure is
            // still shown.
            std::fputs(text.c_str(), stdout);
            if (!ok)
                std::fprintf(stderr, "cbtfconv: %s\n", error.c_str());
            return ok ? 0 : 1;
        } else if (a == "--row-coded") {
            rowCoded = true;
        } else if (a == "--kerning") {
            options.kerning = true;
        } else if (a == "--palette") {
            palette = true;
        } else if (a == "--sizes" && hasValue) {
            // "10,12" appends 10 and 12; a second --sizes adds to the list instead of replacing
            // it.
            std::stringstream list(argv[++i]);
            std::string size;
            while (std::getline(list, size, ','))
                options.sizes.push_back(std::atoi(size.c_str()));
        } else if (a == "--bpp" && hasValue) {
            options.bitsPerPixel = std::atoi(argv[++i]);
        } else if (a == "--colour" && hasValue) {
            // The mask keeps the top byte zero, as TFreeTypeOptions::colour requires: FF203090
            // becomes 203090.
            options.colour = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 16)) & 0xFFFFFF;
        } else if (a == "--first" && hasValue) {
            options.first = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 16));
        } else if (a == "--last" && hasValue) {
            options.last = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 16));
        } else if (nfiles < 2 && a.rfind("--", 0) != 0) {
            files[nfiles++] = argv[i];
        } else {
            return Usage();
        }
    }
    const int32_t bpp = options.bitsPerPixel;
    // Checked after the loop because options may come in any order. A palette needs rendered sizes
    // at 8 bits, since ToPalette splits the coverage at 128.
    if (nfiles != 2 || (bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 32) ||
        (palette && (options.sizes.empty() || options.bitsPerPixel != 8)))
        return Usage();
    cbtfconv::TFont font;
    std::vector<uint8_t> bytes;
    if (!cbtfconv::FromFreeType(files[0], options, &font, &error)) {
        std::fprintf(stderr, "cbtfconv: %s\n", error.c_str());
        return 1;
    }
    // Has to run between reading and writing: it turns the coverage in the glyph rows into palette
    // indices.
    if (palette)
        cbtfconv::ToPalette(&font, kPaletteEdge, kPaletteInk);
    if (!cbtfconv::Write(font, rowCoded, &bytes, &error)) {
        std::fprintf(stderr, "cbtfconv: %s\n", error.c_str());
        return 1;
    }
    // Opened only once the conversion has succeeded, so a failure above leaves an existing OUT as
    // it was.
    std::ofstream out(files[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also shows here, because the stream stays in its failed state through write.
    if (!out) {
        std::fprintf(stderr, "cbtfconv: cannot write %s\n", files[1]);
        return 1;
    }
    return 0;
}
