/*
 * Draws sample pages from two converted fonts and saves each as a PNG: three script pages in two
 * weights, upright and slanted, and a Hangul page that compares two hinting settings side by side.
 * Both fonts, the engine and the label font are opened before the first page is made. Each page is
 * then allocated, filled row by row and saved before the next one starts. One face object serves
 * all the lines of a page, so it is prepared again for every line with that line's size, weight,
 * slant and hinting. The first page that fails ends the run, and pages already saved stay on disk.
 */
#include "Sff4Sheet.h"

#include "FontSheet.h"

#include "graphics/Bitmap.h"
#include "graphics/FontData.h"
#include "graphics/FontFace.h"
#include "graphics/FontManager.h"
#include "graphics/FontSpec.h"
#include "graphics/GlyphEntry.h"
#include "graphics/Outline.h"
#include "graphics/RasterCanvas.h"
#include "graphics/Sff4Font.h"
#include "png_io/Png.h"

#include "base/Allocator.h"
#include "base/LibraryContext.h"
#include "base/Status.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace fontsheet {
namespace {

constexpr int32_t kScriptSizes[] = {10, 12, 14, 16, 20, 24, 32, 48};
constexpr int32_t kHangulSizes[] = {10, 11, 12, 13, 14, 15, 16};
constexpr int32_t kMargin = 12;
constexpr int32_t kLabelSize = 13;
constexpr int32_t kLabelWidth = 170;
constexpr int32_t kScriptSampleWidth = 1000;
constexpr int32_t kHangulSampleWidth = 300;
constexpr int32_t kHangulRowHeight = 34;
// In bytes. The largest page, 1194 by 1336 pixels at four bytes each, takes about 6.4 million of
// them.
constexpr int32_t kSheetMemoryLimit = 64 << 20;
constexpr int32_t kHintingNone = 1;
constexpr int32_t kHintingDefault = 0;
constexpr char16_t kSpace = 0x20;
// The macro has to expand to a string literal, since it initialises a char array.
constexpr char kLabelFont[] = KAVRO_SFF4_LABEL_FONT;

struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, BitmapDeleter>;

struct TScript {
    const char* file; // the sheet
    const char16_t* sample;
};
// The samples are UTF-16 and every character fits in one unit, which DrawText depends on.
const TScript kScripts[] = {
    {"sff4-latin.png", u"Hamburgefonts AVTo 0123 \u00C0\u00C9\u00CE\u00F5\u00FC\u00E7\u0105 \u00B9\u00B2\u00BC"},
    {"sff4-greek.png", u"\u0391\u0392\u0393\u0394\u0398\u039B\u03A3\u03A9 "
                       u"\u03B1\u03B2\u03B3\u03B4\u03B5\u03BB\u03C0\u03C9 \u0386\u0388\u03AC\u03AD"},
    {"sff4-cyrillic.png", u"\u0410\u0411\u0412\u0413\u0414\u0416\u0428\u042F "
                          u"\u0430\u0431\u0432\u0433\u0434\u0436\u0448\u044F \u0401\u0419\u0451"},
};
constexpr char16_t kHangulSample[] = u"\uD55C\uAE00 \uAE00\uAF34 \uAC00\uB098\uB2E4 \uD6C8\uBBFC\uC815\uC74C";

// A converted font opened as its face, the bytes kept with it.
struct TOpenedFont {
    // Members are destroyed in reverse order, so the face goes first, then the data, then the
    // bytes the data was created from. Keep this order, and leave the bytes alone once the font is
    // open.
    std::vector<uint8_t> bytes;
    std::unique_ptr<TFontData> data;
    std::unique_ptr<TSff4FontFace> face;
};

bool OpenFont(const std::string& path, TOpenedFont* out, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    out->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    int32_t status = kStatusSuccess;
    // A missing file reads as no bytes, just like an empty one. Both skip the steps below and are
    // reported by the single face test at the end, with the status still at its starting value.
    if (!out->bytes.empty())
        out->data.reset(
            TMemoryFontData::Create(&status, out->bytes.data(), static_cast<int32_t>(out->bytes.size()), false));
    if (out->data != nullptr) {
        TFontStream stream(&status, out->data.get());
        out->face.reset(TSff4FontFace::Open(&status, stream));
    }
    if (out->face == nullptr) {
        *error = "cannot open the converted font " + path + " (" + std::to_string(status) + ")";
        return false;
    }
    return true;
}

// Labels in DejaVu Sans through FreeType's coverage, drawn as masks.
class TLabels {
public:
    ~TLabels()
    {
        // The face is released before the library that owns it, and the null tests allow for an
        // Open that failed partway.
        if (face != nullptr)
            FT_Done_Face(face);
        if (library != nullptr)
            FT_Done_FreeType(library);
    }
    bool Open()
    {
        // The steps depend on each other and stop at the first failure. Draw relies on the pixel
        // size set here and does not set it again.
        return FT_Init_FreeType(&library) == 0 && FT_New_Face(library, kLabelFont, 0, &face) == 0 &&
               FT_Set_Pixel_Sizes(face, 0, kLabelSize) == 0;
    }
    void Draw(TRasterCanvas* canvas, const std::string& text, TPoint pen)
    {
        canvas->SetColour(0x00606060);
        for (char c : text) {
            // The rendered bitmap lives in the face's glyph slot and is replaced by the next load,
            // so each character is drawn before the following one is loaded. A character that
            // fails to load is left out and takes no width.
            if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_RENDER) != 0)
                continue;
            const FT_Bitmap& b = face->glyph->bitmap;
            for (uint32_t y = 0; y < b.rows; ++y) {
                for (uint32_t x = 0; x < b.width; ++x) {
                    // Coverage of at least half becomes a solid pixel and anything less is
                    // dropped, so labels have hard edges. Rows are stepped by the pitch, which can
                    // differ from the width.
                    if (b.buffer[y * static_cast<uint32_t>(b.pitch) + x] >= 128) {
                        const int32_t px = pen.x + face->glyph->bitmap_left + static_cast<int32_t>(x);
                        // FreeType measures bitmap_top upwards from the baseline while the page's
                        // y runs down, hence the subtraction: with the baseline at 100 and a top
                        // of 9, the first row lands on 91.
                        const int32_t py = pen.y - face->glyph->bitmap_top + static_cast<int32_t>(y);
                        canvas->FillRect(TRect{px, py, px + 1, py + 1}, true);
                    }
                }
            }
            // The advance is in 1/64 pixel, so the shift leaves whole pixels: 512 becomes 8.
            pen.x += static_cast<int32_t>(face->glyph->advance.x >> 6);
        }
    }

private:
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

// The text through the face prepared for the request, from the pen
// position; the glyphs the face has no entry for are skipped.
int32_t DrawText(TFaceEngine* engine, TSff4FontFace* face, const TFontSpec& spec, const char16_t* text,
                 TRasterCanvas* canvas, TPoint pen)
{
    // The same face is used at many sizes and styles, so it must be prepared before its advances
    // or glyphs are asked for. If that fails, the line stays blank and the count is 0.
    if (face->PrepareFor(engine, spec, engine->NewRequestId()) != 0)
        return 0;
    canvas->SetColour(0);
    int32_t drawn = 0;
    for (const char16_t* p = text; *p != 0; ++p) {
        // The face's own record for the space is empty: the text layout
        // never asks it, it advances by the face's space advance.
        if (*p == kSpace) {
            TAdvanceInfo info;
            face->AdvanceInfo(&info);
            pen.x += (info.spaceAdvance + 0x8000) >> 16;
            continue;
        }
        int32_t status = 0;
        // Each UTF-16 unit is looked up as a complete character, so text with surrogate pairs
        // would not work here. The returned glyph belongs to this loop and is freed once it has
        // been drawn.
        std::unique_ptr<TGlyphEntry> glyph(face->GetGlyph(&status, engine, *p, 0, 0, nullptr));
        if (glyph == nullptr) {
            // A missing glyph leaves a gap of a third of the size, 16 pixels at 48, so the hole
            // shows in the line.
            pen.x += spec.size / 3;
            continue;
        }
        glyph->Draw(canvas, pen);
        pen.x += (glyph->metrics.advance + 0x8000) >> 16;
        ++drawn;
    }
    return drawn;
}

TFontSpec Request(const TSff4FontFace& face, int32_t size, int32_t weight, bool slanted, int32_t hinting)
{
    TFontSpec spec;
    spec.family = face.key.family;
    // Starts from the face's own style word, clears its weight and slant bits and puts in the
    // requested ones; the other bits stay as the face has them.
    spec.styleWord = (face.key.styleWord & ~(kFontStyleWeightMask | kFontStyleSlanted)) | FontWeightToByte(weight) |
                     (slanted ? kFontStyleSlanted : 0u);
    spec.size = size;
    spec.hinting = static_cast<uint32_t>(hinting);
    return spec;
}

// The canvas draws on the bitmap through a plain pointer, so it is declared second and destroyed
// first.
struct TPage {
    BitmapPtr bitmap;
    std::unique_ptr<TRasterCanvas> canvas;
};

// The canvas also keeps to the engine passed in, so the engine has to outlive the page.
bool NewPage(TFaceEngine* engine, int32_t width, int32_t height, TPage* page, std::string* error)
{
    int32_t status = 0;
    page->bitmap.reset(BitmapCreate(&status, kFormatTtrrggbb, width, height, 0, nullptr));
    if (page->bitmap == nullptr) {
        *error = "out of memory";
        return false;
    }
    page->canvas = std::make_unique<TRasterCanvas>(engine, page->bitmap.get(), static_cast<const uint8_t*>(nullptr));
    return true;
}

bool Save(const TPage& page, const std::string& path, std::string* error)
{
    if (!png_io::WritePng(path, PageImage(page.bitmap.get()))) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

void Rule(TRasterCanvas* canvas, int32_t top, int32_t width)
{
    // Leaves the canvas grey. The label and text functions set their own colours, so nothing needs
    // restoring.
    canvas->SetColour(0x00E0E0E0);
    canvas->FillRect(TRect{kMargin, top, width - kMargin, top + 1}, true);
}

int32_t RowHeight(int32_t size)
{
    // One and a half times the size plus 8 pixels: 10 gives 23 and 48 gives 80.
    return size * 3 / 2 + 8;
}

bool ScriptSheet(TFaceEngine* engine, TLabels* labels, TSff4FontFace* face, const TScript& script,
                 const std::string& outDir, std::string* error)
{
    struct TVariant {
        int32_t weight;
        bool slanted;
        const char* name;
    };
    const TVariant variants[] = {
        {400, false, "400"}, {700, false, "700"}, {400, true, "400 slanted"}, {700, true, "700 slanted"}};
    int32_t height = 2 * kMargin;
    // The 4 is the number of variants above. Adding a variant without changing it would make the
    // rows run past the bottom of the page. Now the sum is 24 + 4 * 328 = 1336 pixels.
    for (int32_t size : kScriptSizes)
        height += 4 * RowHeight(size);
    const int32_t width = 2 * kMargin + kLabelWidth + kScriptSampleWidth;
    TPage page;
    if (!NewPage(engine, width, height, &page, error))
        return false;
    int32_t top = kMargin;
    for (int32_t size : kScriptSizes) {
        for (const TVariant& v : variants) {
            const int32_t row = RowHeight(size);
            Rule(page.canvas.get(), top, width);
            // Measured up from the row's bottom, leaving a third of the size plus 4 pixels for
            // descenders: at 48 pixels the baseline is 80 - 16 - 4 = 60 below the top.
            const int32_t baseline = top + row - size / 3 - 4;
            labels->Draw(page.canvas.get(), std::to_string(size) + " px, " + v.name, TPoint{kMargin, baseline});
            DrawText(engine, face, Request(*face, size, v.weight, v.slanted, kHintingDefault), script.sample,
                     page.canvas.get(), TPoint{kMargin + kLabelWidth, baseline});
            top += row;
        }
    }
    return Save(page, outDir + "/" + script.file, error);
}

bool HangulSheet(TFaceEngine* engine, TLabels* labels, TSff4FontFace* face, const std::string& outDir,
                 std::string* error)
{
    const int32_t width = 2 * kMargin + kLabelWidth + 2 * kHangulSampleWidth;
    // One heading row and seven size rows of fixed height: 24 + 8 * 34 = 296 pixels.
    const int32_t height = 2 * kMargin + (1 + static_cast<int32_t>(std::size(kHangulSizes))) * kHangulRowHeight;
    TPage page;
    if (!NewPage(engine, width, height, &page, error))
        return false;
    int32_t top = kMargin;
    labels->Draw(page.canvas.get(), "size", TPoint{kMargin, top + 22});
    labels->Draw(page.canvas.get(), "fitting off", TPoint{kMargin + kLabelWidth, top + 22});
    labels->Draw(page.canvas.get(), "fitting on", TPoint{kMargin + kLabelWidth + kHangulSampleWidth, top + 22});
    top += kHangulRowHeight;
    for (int32_t size : kHangulSizes) {
        Rule(page.canvas.get(), top, width);
        const int32_t baseline = top + 24;
        labels->Draw(page.canvas.get(), std::to_string(size) + " px", TPoint{kMargin, baseline});
        // The order must match the headings drawn above: fitting off at x = 182, fitting on at x =
        // 482.
        const int32_t hinting[2] = {kHintingNone, kHintingDefault};
        for (int32_t column = 0; column < 2; ++column) {
            DrawText(engine, face, Request(*face, size, 400, false, hinting[column]), kHangulSample, page.canvas.get(),
                     TPoint{kMargin + kLabelWidth + column * kHangulSampleWidth, baseline});
        }
        top += kHangulRowHeight;
    }
    return Save(page, outDir + "/sff4-hangul.png", error);
}

bool DrawSheets(const std::string& fontDir, const std::string& outDir, std::string* error)
{
    // Declared before the engine, so the faces are still there when the engine and labels are
    // destroyed.
    TOpenedFont hershey, hangul;
    if (!OpenFont(fontDir + "/hershey-roman.sff4", &hershey, error) ||
        !OpenFont(fontDir + "/hangul-gothic.sff4", &hangul, error))
        return false;
    TFontManager manager;
    // The engine is given the manager's address, so the manager must be declared first and outlive
    // it.
    TFaceEngine engine(&manager);
    TLabels labels;
    if (engine.Init() != 0 || !labels.Open()) {
        *error = "cannot start the rasterizers or FreeType";
        return false;
    }
    for (const TScript& script : kScripts) {
        if (!ScriptSheet(&engine, &labels, hershey.face.get(), script, outDir, error))
            return false;
    }
    return HangulSheet(&engine, &labels, hangul.face.get(), outDir, error);
}

} // namespace

bool WriteSff4Sheets(const std::string& fontDir, const std::string& outDir, std::string* error)
{
    // The pages are larger than the library's default allocation limit;
    // they and everything drawn on them come from an allocator of their
    // own, in place while the sheets are drawn.
    TMallocAllocator allocator(kSheetMemoryLimit);
    TAllocator* previous = SetContextAllocator(&allocator);
    // When this returns, the fonts, the engine and the pages are already destroyed, so nothing
    // made with the temporary allocator is left when the previous one comes back.
    const bool written = DrawSheets(fontDir, outDir, error);
    SetContextAllocator(previous);
    return written;
}

} // namespace fontsheet
