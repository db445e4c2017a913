/*
 * Opens converted bitmap fonts, sets sample text from them on in-memory pages and writes those
 * pages as PNG files. WriteCbtfSheets installs an allocator and calls DrawCbtfSheets, which loads
 * the fonts, builds lists of rows and hands them to one TCbtfSheet. WritePage there measures the
 * rows, creates the bitmap and calls Text twice a row, once for the label and once for the sample.
 * Start must succeed before a page is written, since Text relies on the shared engine and glyph
 * transformer. The rows hold bare face pointers, so the opened fonts are kept until the last page
 * is done.
 */
#include "CbtfSheet.h"

#include "FontSheet.h"

#include "graphics/Bitmap.h"
#include "graphics/CbtfFont.h"
#include "graphics/FontFace.h"
#include "graphics/FontSpec.h"
#include "graphics/GlyphEntry.h"
#include "graphics/GlyphTransformer.h"
#include "graphics/RasterCanvas.h"
#include "png_io/Png.h"

#include "base/Allocator.h"
#include "base/LibraryContext.h"
#include "base/Status.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace fontsheet {
namespace {

constexpr int32_t kPageWidth = 1100;
constexpr int32_t kMargin = 12;
// Samples start at x = 12 + 310 = 322, which leaves 766 pixels up to the right margin at 1088.
// Text does not wrap or clip, so a longer label or sample has to fit these widths.
constexpr int32_t kLabelWidth = 310;
constexpr int32_t kLabelSize = 14;
constexpr int32_t kRowPadding = 10;
constexpr int32_t kSheetMemoryLimit = 64 << 20;
constexpr uint32_t kBold = 0xC0;
constexpr uint32_t kRuleColour = 0x00E0E0E0;
constexpr char kLabelFont[] = "terminus-normal";

// Kerning pairs (AV, AW, Yo, To) and the Latin-1 letters of the strikes.
constexpr char16_t kSample[] = u"Hamburgefonstiv AVAWAY Yo To 0123 \u00C4\u00D6\u00DC \u00DF\u00E6\u00F8";
constexpr char16_t kAsciiSample[] = u"Hamburgefonstiv AVAWAY Yo To 0123";
constexpr char16_t kShortSample[] = u"Hamburgefonstiv AVAWAY 0123";

// Fonts whose every strike gets a page of its own.
constexpr const char* kStrikeFonts[] = {
    "terminus-normal", "terminus-bold", "terminus-oblique", "terminus-bold-oblique", "dejavu-sans-8",
    "dejavu-sans-4",   "dejavu-sans-2", "dejavu-sans-16",   "dejavu-sans-32",
};
// These names serve both the drawing code and CbtfSheetNames, so the announced and the written
// files agree.
constexpr char kScaledPage[] = "cbtf-scaled.png";
constexpr char kBoldPage[] = "cbtf-bold.png";
constexpr char kPalettePage[] = "cbtf-palette.png";

// Members are destroyed in reverse order: the font file goes first, then the data it was opened
// from, then the bytes under that data. Keep this declaration order.
struct TOpenFont {
    std::vector<uint8_t> bytes;
    std::unique_ptr<TFontData> data;
    std::unique_ptr<TFontFile> file;
    // The cast holds because Load opens the file through TCbtfFontDriver. Call it after a
    // successful Load, as file is null before that.
    TCbtfFontFace* Face() const { return static_cast<TCbtfFontFace*>(file->Face(0)); }
};

// One row of a page: the label and the sample set in the font at the size,
// with the effect word and, when asked, the glyph transformer's share of it.
struct TRow {
    std::string label;
    TCbtfFontFace* face;
    int32_t size;
    uint32_t effectWord;
    // When set, Text offers the transformer those effect bits that the face did not report as
    // applied.
    bool transformed;
    // Zero-terminated and not owned: the text must outlive the row's use.
    const char16_t* sample;
};

struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};

bool Load(const std::string& path, TOpenFont* font, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    font->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    int32_t status = kStatusSuccess;
    font->data.reset(
        TMemoryFontData::Create(&status, font->bytes.data(), static_cast<int32_t>(font->bytes.size()), false));
    // One message covers a file that did not open, an empty file and a failed data object.
    if (!in.is_open() || font->bytes.empty() || font->data == nullptr) {
        *error = "cannot read " + path;
        return false;
    }
    TFontStream stream(&status, font->data.get());
    TCbtfFontDriver driver;
    // OpenFont is skipped after an earlier failure, so the status printed below is the first one
    // that went wrong.
    if (status == kStatusSuccess)
        font->file.reset(driver.OpenFont(&status, stream));
    if (font->file == nullptr) {
        char text[32];
        std::snprintf(text, sizeof text, " (status 0x%X)", static_cast<unsigned>(status));
        *error = "cannot open " + path + text;
        return false;
    }
    return true;
}

// The glyph's strike image resampled (nearest pixel) to the scaled size
// its metrics give, as the engine's glyph transform would draw it.
void ScaleImage(TBitmapGlyph* glyph)
{
    const TBitmap* from = glyph != nullptr ? glyph->image : nullptr;
    // A glyph without an image, with a compressed one or with an empty target size keeps what it
    // has.
    if (from == nullptr || (from->format & kFormatCompressed) != 0 || glyph->metrics.width <= 0 ||
        glyph->metrics.height <= 0)
        return;
    int32_t status = kStatusSuccess;
    TBitmap* to = BitmapCreate(&status, from->format, glyph->metrics.width, glyph->metrics.height, 0, nullptr);
    if (to == nullptr)
        return;
    for (int32_t y = 0; y < to->height; ++y) {
        // Integer division picks the source pixel. Going from 8 to 12 columns, x = 0 to 11 reads
        // columns 0,0,1,2,2,3,4,4,5,6,6,7; the result stays below the source width because x stays
        // below the target width.
        for (int32_t x = 0; x < to->width; ++x)
            SetPixel(to, x, y, GetPixel(from, x * from->width / to->width, y * from->height / to->height), kPixelStore);
    }
    // The palette has to be taken over before the old image is destroyed, since from still points
    // at that image.
    if (from->palette != nullptr)
        SetPalette(to, from->palette->entries, from->palette->count);
    BitmapDestroy(glyph->image);
    glyph->image = to;
}

class TCbtfSheet {
public:
    TCbtfSheet() : transformer(CreateGlyphTransformer(&transformerStatus)) { }

    // The constructor cannot report a failed transformer, so its result is checked here together
    // with the engine's.
    bool Start(std::string* error)
    {
        if (engine.Init() != kStatusSuccess || transformer == nullptr) {
            *error = "cannot start the rasterizers or the glyph transformer";
            return false;
        }
        return true;
    }

    // Sets the text at the pen with the face prepared for the row: glyph
    // images as the face answers them, scaled strikes through the face's
    // glyph transform, pair adjustments added to the advances.
    int32_t Text(TRasterCanvas* canvas, const TRow& row, TPoint pen)
    {
        TCbtfFontFace* face = row.face;
        // Family and style come from the face's own key, so a row varies just the size and the
        // effects.
        TFontSpec spec;
        spec.family = face->key.family;
        spec.styleWord = face->key.styleWord;
        spec.size = row.size;
        spec.effectWord = row.effectWord;
        // Preparation is repeated for each call because rows share a face at different sizes and
        // effects. On failure nothing is drawn and the width is 0.
        if (face->PrepareFor(&engine, spec, engine.NewRequestId()) != kStatusSuccess)
            return 0;
        canvas->SetColour(0);
        const int32_t start = pen.x;
        for (const char16_t* p = row.sample; *p != 0; ++p) {
            int32_t status = kStatusSuccess;
            uint32_t applied = 0;
            std::unique_ptr<TGlyphEntry> glyph(face->GetGlyph(&status, &engine, *p, 0, 0, &applied));
            // A character without a glyph leaves a gap as wide as a space and takes no pair
            // adjustment.
            if (glyph == nullptr) {
                pen.x += face->metrics.spaceAdvance;
                continue;
            }
            if (row.transformed) {
                uint32_t added = 0;
                // With an effect word of 0xC0 and a face that reports 0xC0 as applied, 0xC0 &
                // ~0xC0 leaves 0, so the effect is not requested twice.
                TransformGlyph(transformer.get(), &engine, row.size * kFixedOne, glyph.get(),
                               row.effectWord & ~applied & kEffectAppliedMask, &added);
            }
            // Scaling replaces the glyph's image, so it has to come before Draw.
            if (face->Scaling() && glyph->Bitmap() != nullptr)
                ScaleImage(glyph->AsBitmapGlyph());
            glyph->Draw(canvas, pen);
            // The last character has no right neighbour; the terminator must not be looked up as
            // one.
            const TFixed adjustment = p[1] != 0 ? face->Adjustment(&status, *p, p[1]) : 0;
            // Advance and adjustment are 16.16 fixed point, and adding 0x8000 rounds to the
            // nearest pixel. An advance of 7.25 with an adjustment of -0.5 gives 6.75, so the pen
            // moves 7. Rounding happens per glyph, which keeps the pen on whole pixels.
            pen.x += (glyph->metrics.advance + adjustment + 0x8000) >> 16;
        }
        return pen.x - start;
    }

    // Draws the rows under each other with their labels and writes the page.
    bool WritePage(const std::vector<TRow>& rows, TCbtfFontFace* labels, const std::string& path, std::string* error)
    {
        // The height is summed before drawing because the bitmap cannot grow. Rows of 12 and 32
        // pixels take 31 and 58, so the page is 24 + 31 + 58 = 113 high.
        int32_t height = 2 * kMargin;
        for (const TRow& row : rows)
            height += RowHeight(row);
        int32_t status = kStatusSuccess;
        std::unique_ptr<TBitmap, BitmapDeleter> page(
            BitmapCreate(&status, kFormatTtrrggbb, kPageWidth, height, 0, nullptr));
        if (page == nullptr) {
            *error = "out of memory";
            return false;
        }
        TRasterCanvas canvas(&engine, page.get(), static_cast<const uint8_t*>(nullptr));
        int32_t top = kMargin;
        for (const TRow& row : rows) {
            const int32_t rowHeight = RowHeight(row);
            canvas.SetColour(kRuleColour);
            canvas.FillRect(TRect{kMargin, top, kPageWidth - kMargin, top + 1}, true);
            // The baseline sits three quarters down the row: a row 58 high starting at 12 has it
            // at 12 + 43 = 55, leaving 15 pixels for descenders.
            const int32_t baseline = top + rowHeight * 3 / 4;
            // Widening char by char suits the ASCII labels built here. The string is a named local
            // because the label row points into it while Text runs.
            std::u16string label(row.label.begin(), row.label.end());
            Text(&canvas, TRow{row.label, labels, kLabelSize, 0, false, label.c_str()}, TPoint{kMargin, baseline});
            Text(&canvas, row, TPoint{kMargin + kLabelWidth, baseline});
            top += rowHeight;
        }
        if (!png_io::WritePng(path, PageImage(page.get()))) {
            *error = "cannot write " + path;
            return false;
        }
        return true;
    }

private:
    // Small strikes still get room for the 14 pixel label: size 12 counts as 14, giving 21 + 10 =
    // 31. The measuring and the drawing loop must both use this, or rows would run off the page.
    static int32_t RowHeight(const TRow& row) { return std::max(row.size, kLabelSize) * 3 / 2 + kRowPadding; }

    TFaceEngine engine{nullptr};
    int32_t transformerStatus = kStatusSuccess;
    std::unique_ptr<TGlyphTransformer> transformer;
};

std::string Label(const char* font, int32_t size, const char* what = "")
{
    char text[96];
    std::snprintf(text, sizeof text, "%s %d px%s", font, size, what);
    return text;
}

bool DrawCbtfSheets(const std::string& fontDir, const std::string& outDir, std::string* error)
{
    TCbtfSheet sheet;
    if (!sheet.Start(error))
        return false;
    // Declared after the sheet, so the fonts are released before its engine. They stay open until
    // the function returns, because rows and labels refer to their faces.
    std::vector<std::unique_ptr<TOpenFont>> fonts;
    // Returns null with the error already set by Load, so callers simply give up.
    const auto open = [&](const char* name) -> TCbtfFontFace* {
        fonts.push_back(std::make_unique<TOpenFont>());
        return Load(fontDir + "/" + name + ".cbtf", fonts.back().get(), error) ? fonts.back()->Face() : nullptr;
    };
    TCbtfFontFace* labels = open(kLabelFont);
    if (labels == nullptr)
        return false;

    for (const char* name : kStrikeFonts) {
        TCbtfFontFace* face = open(name);
        if (face == nullptr)
            return false;
        // The highest letter in the full sample is U+00F8, so a face reaching 0xFF covers its
        // range; one ending at 0x7F gets the ASCII sample.
        const bool latin1 = face->lastCodePoint >= 0xFF;
        std::vector<TRow> rows;
        for (int32_t i = 0; i < face->StrikeCount(); ++i)
            rows.push_back(TRow{Label(name, face->StrikeSize(i)), face, face->StrikeSize(i), 0, false,
                                latin1 ? kSample : kAsciiSample});
        if (!sheet.WritePage(rows, labels, outDir + "/cbtf-" + name + ".png", error))
            return false;
    }

    // Strikes scaled to sizes between and beyond them: the nearest strike,
    // its bitmaps through the face's scale.
    TCbtfFontFace* terminus = open("terminus-normal");
    TCbtfFontFace* dejavu = open("dejavu-sans-8");
    if (terminus == nullptr || dejavu == nullptr)
        return false;
    std::vector<TRow> scaled;
    for (int32_t size : {13, 26, 40, 48}) {
        // Asked just for the label, so a reader sees which strike the row was scaled from.
        const int32_t from = terminus->NearestSize(size);
        char what[32];
        std::snprintf(what, sizeof what, " from %d", from);
        // The outlines bit goes to the face in the spec; with transformed false, the transformer
        // is not asked for it.
        scaled.push_back(TRow{Label("terminus", size, what), terminus, size, kFontEffectOutlines, false, kShortSample});
    }
    for (int32_t size : {20, 36, 48}) {
        const int32_t from = dejavu->NearestSize(size);
        char what[32];
        std::snprintf(what, sizeof what, " from %d", from);
        scaled.push_back(
            TRow{Label("dejavu-sans-8", size, what), dejavu, size, kFontEffectOutlines, false, kShortSample});
    }
    if (!sheet.WritePage(scaled, labels, outDir + "/" + kScaledPage, error))
        return false;

    // Synthetic bold: the face widens 1-bit strikes itself, the glyph
    // transformer emboldens the 8-bit renderings.
    std::vector<TRow> bold;
    // Plain and bold rows alternate at the same size for direct comparison. Bold rows of both
    // fonts allow the transformer, and the face's applied bits decide whether it has work left.
    for (int32_t size : {16, 24}) {
        bold.push_back(TRow{Label("terminus", size), terminus, size, 0, false, kSample});
        bold.push_back(TRow{Label("terminus", size, " bold (face)"), terminus, size, kBold, true, kSample});
    }
    for (int32_t size : {16, 24}) {
        bold.push_back(TRow{Label("dejavu-sans-8", size), dejavu, size, 0, false, kSample});
        bold.push_back(TRow{Label("dejavu-sans-8", size, " bold (transformer)"), dejavu, size, kBold, true, kSample});
    }
    if (!sheet.WritePage(bold, labels, outDir + "/" + kBoldPage, error))
        return false;

    // The palette variant: the edge and ink colours of the converter.
    TCbtfFontFace* palette = open("dejavu-sans-palette");
    if (palette == nullptr)
        return false;
    std::vector<TRow> coloured;
    for (int32_t i = 0; i < palette->StrikeCount(); ++i)
        coloured.push_back(TRow{Label("dejavu-sans-palette", palette->StrikeSize(i)), palette, palette->StrikeSize(i),
                                0, false, kAsciiSample});
    return sheet.WritePage(coloured, labels, outDir + "/" + kPalettePage, error);
}

} // namespace

// The order and the "cbtf-" naming repeat what DrawCbtfSheets does, so a page added there has to
// be added here too.
std::vector<std::string> CbtfSheetNames()
{
    std::vector<std::string> names;
    for (const char* font : kStrikeFonts)
        names.push_back(std::string("cbtf-") + font + ".png");
    names.push_back(kScaledPage);
    names.push_back(kBoldPage);
    names.push_back(kPalettePage);
    return names;
}

bool WriteCbtfSheets(const std::string& fontDir, const std::string& outDir, std::string* error)
{
    // The pages are larger than the library's default allocation limit;
    // they and everything drawn on them come from an allocator of their
    // own, in place while the sheets are drawn.
    TMallocAllocator allocator(kSheetMemoryLimit);
    TAllocator* previous = SetContextAllocator(&allocator);
    const bool written = DrawCbtfSheets(fontDir, outDir, error);
    // Restored on success and failure alike, after DrawCbtfSheets has released its sheet and fonts
    // and before the local allocator goes away.
    SetContextAllocator(previous);
    return written;
}

} // namespace fontsheet
