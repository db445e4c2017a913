/*
 * Draws one tall page of labelled rows, where each row shows a two-letter sample at two sizes
 * under one effect word or one effect-layer list. FreeType only supplies unhinted outlines; the
 * library's engine turns them into coverage masks or layered glyphs, which draw themselves on the
 * page's canvas. The page is then flattened over white and passed to the PNG writer. The engine,
 * the face with the effect colours and the FreeType handles live together in one object that must
 * be opened before anything is drawn, and all of it works inside a temporary context allocator.
 */
#include "FontSheet.h"

#include "graphics/Bitmap.h"
#include "graphics/FontFace.h"
#include "graphics/FontSpec.h"
#include "graphics/GlyphEntry.h"
#include "graphics/GlyphTransformer.h"
#include "graphics/Outline.h"
#include "graphics/RasterCanvas.h"
#include "png_io/Png.h"

#include "base/Allocator.h"
#include "base/LibraryContext.h"
#include "base/Status.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdio>
#include <memory>
#include <vector>

namespace fontsheet {
namespace {

constexpr int32_t kSizes[2] = {24, 48};
constexpr int32_t kLabelSize = 14;
constexpr int32_t kLabelWidth = 230;
// With the margins and the label column these give a page 12 + 230 + 190 + 360 + 12 = 804 pixels
// wide.
constexpr int32_t kSampleWidths[2] = {190, 360};
constexpr int32_t kRowHeight = 96;
constexpr int32_t kBaseline = 64; // from the row's top
constexpr int32_t kMargin = 12;
constexpr char kSample[] = "Ag";
// In bytes. The page alone takes 804 * 3096 * 4, just under 10 million, and the masks and layered
// glyphs come on top of that.
constexpr int32_t kSheetMemoryLimit = 64 << 20;
// The face's effect colours: the halo, glow and top colour, and the glyph
// and shadow colour (0xTTRRGGBB).
constexpr uint32_t kFirstColour = 0x00E07000;
constexpr uint32_t kSecondColour = 0x00203090;

struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, BitmapDeleter>;

// A face that only carries the request the effects read.
class SheetFace final : public TFontFace {
public:
    // The sheet builds its glyphs itself and hands this face to them, so these overrides are
    // stubs: preparing succeeds, looking up a glyph finds nothing and the advances are zeros.
    int32_t Prepare(TFaceEngine*) override { return kStatusSuccess; }
    TGlyphEntry* GetGlyph(int32_t* status, TFaceEngine*, int32_t, int32_t, int32_t, uint32_t*) override
    {
        *status = kStatusNotFound;
        return nullptr;
    }
    bool HasGlyph(int32_t) const override { return false; }
    void ResetSize() override { }
    void AdvanceInfo(TAdvanceInfo* info) const override { *info = TAdvanceInfo{}; }
};

// FreeType's outline (y up) as a library outline with y down.
void ConvertOutline(const FT_Outline& source, TOutline* target)
{
    // FreeType stores the index of each contour's last point, so a contour starts one past the end
    // of the one before. Ends of 3 and 7 mean points 0 to 3 and 4 to 7, which is why the inner
    // loop includes its end.
    int32_t start = 0;
    for (int32_t c = 0; c < source.n_contours; ++c) {
        target->StartContour();
        const int32_t end = source.contours[c];
        for (int32_t i = start; i <= end; ++i) {
            const int tag = FT_CURVE_TAG(source.tags[i]);
            const int32_t kind = tag == FT_CURVE_TAG_ON      ? kOutlineOnCurve
                                 : tag == FT_CURVE_TAG_CONIC ? kOutlineQuadratic
                                                             : kOutlineCubic;
            // Coordinates stay in 1/64 pixel; only the sign of y changes, so points above the
            // baseline become negative.
            target->AddPoint(static_cast<int32_t>(source.points[i].x), -static_cast<int32_t>(source.points[i].y), kind);
        }
        start = end + 1;
    }
}

// Holds what has to outlive the glyphs made here: they are given the address of the face, and the
// drawing calls use the engine. Call the other methods only after Open has returned true.
class Sheet {
public:
    bool Open(const std::string& fontPath, std::string* error)
    {
        if (engine.Init() != 0 || FT_Init_FreeType(&library) != 0) {
            *error = "cannot start the rasterizers or FreeType";
            return false;
        }
        if (FT_New_Face(library, fontPath.c_str(), 0, &ftFace) != 0) {
            *error = "cannot open the font " + fontPath;
            return false;
        }
        // The effects take their colours from the face's request, so these must be set before the
        // first glyph is made.
        face.request.effectColourA = kFirstColour;
        face.request.effectColourB = kSecondColour;
        return true;
    }
    ~Sheet()
    {
        // The face goes before the library, because FT_Done_FreeType also frees the faces still
        // open in it. The null tests cover an Open that stopped halfway.
        if (ftFace != nullptr)
            FT_Done_Face(ftFace);
        if (library != nullptr)
            FT_Done_FreeType(library);
    }

    // The outline of a character at the size and its advance (16.16).
    bool Outline(char32_t c, int32_t size, TOutline* outline, TFixed* advance)
    {
        // The size comes first, since loading scales the outline to the current size. Embedded
        // bitmaps are refused because only an outline can be converted; a glyph in another format
        // makes the method fail.
        if (FT_Set_Pixel_Sizes(ftFace, 0, static_cast<FT_UInt>(size)) != 0 ||
            FT_Load_Char(ftFace, c, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
            ftFace->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            return false;
        // FreeType's advance is in 1/64 pixel, so multiplying by 1024 gives 16.16: 10 pixels are
        // 640, and 640 * 1024 = 655360 = 10 * 65536.
        ConvertOutline(ftFace->glyph->outline, outline);
        *advance = static_cast<TFixed>(ftFace->glyph->advance.x * 1024);
        return true;
    }

    // The character as a bitmap glyph with its 8-bit coverage mask.
    std::unique_ptr<TBitmapGlyph> Glyph(char32_t c, int32_t size)
    {
        TOutline outline;
        TFixed advance = 0;
        if (!Outline(c, size, &outline, &advance))
            return nullptr;
        TRect box;
        // With no pixel box there is nothing to rasterize. The glyph is still returned, without a
        // mask, so that its advance moves the pen.
        if (!outline.PixelControlBox(&box, nullptr))
            return std::make_unique<TBitmapGlyph>(&face, TGlyphMetrics{0, 0, advance, 0, 0}, nullptr, 0, nullptr);
        int32_t status = 0;
        TBitmap* mask = BitmapCreate(&status, kFormatGray8, box.right - box.left, box.bottom - box.top, 0, nullptr);
        // The mask covers just the pixel box, so the rasterizer is told where the box's corner
        // lies, in 1/64 pixel: a left edge of -2 pixels is passed as -128. The same corner goes
        // into the metrics, which place the mask relative to the pen.
        if (mask == nullptr || engine.RasterizeMask(outline, mask, TPoint{box.left * 64, box.top * 64}, false) != 0) {
            // No glyph has been made yet to hold the mask, so it is released here.
            BitmapDestroy(mask);
            return nullptr;
        }
        auto glyph = std::make_unique<TBitmapGlyph>(
            &face, TGlyphMetrics{box.left, box.top, advance, box.right - box.left, box.bottom - box.top}, nullptr, 0,
            mask);
        glyph->key.code = static_cast<int32_t>(c);
        return glyph;
    }

    // The character as a layered glyph of the list.
    std::unique_ptr<TLayeredGlyph> Layered(char32_t c, int32_t size, const TEffectLayerList* list)
    {
        TOutline outline;
        TFixed advance = 0;
        if (!Outline(c, size, &outline, &advance))
            return nullptr;
        // The result of the box call is not tested here, so the box starts as zeros.
        TRect box{0, 0, 0, 0};
        outline.PixelControlBox(&box, nullptr);
        // The layered glyph is created from this face, so the face must carry the current size, in
        // fixed point, before the call. Each call overwrites the size of the one before.
        face.horizontalSize = size * kFixedOne;
        face.verticalSize = size * kFixedOne;
        int32_t status = 0;
        return std::unique_ptr<TLayeredGlyph>(CreateLayeredGlyph(
            &status, &engine, &face, outline, list,
            TGlyphMetrics{box.left, box.top, advance, box.right - box.left, box.bottom - box.top}, nullptr, 0, true));
    }

    // Draws text in black at the pen position; answers the advance.
    int32_t Text(TRasterCanvas* canvas, const char* text, int32_t size, TPoint pen)
    {
        canvas->SetColour(0);
        const int32_t start = pen.x;
        for (const char* p = text; *p != 0; ++p) {
            // Each byte is taken as one character code, so labels have to be plain ASCII. The cast
            // keeps a byte above 127 from becoming negative.
            std::unique_ptr<TBitmapGlyph> glyph = Glyph(static_cast<unsigned char>(*p), size);
            if (glyph == nullptr)
                continue;
            glyph->Draw(canvas, pen);
            // Adding half before the shift rounds the 16.16 advance to the nearest pixel: 10.5
            // becomes 11 and 10.4 becomes 10.
            pen.x += (glyph->metrics.advance + 0x8000) >> 16;
        }
        return pen.x - start;
    }

    // The sample with the effect word (0: none) or the layer list drawn at
    // the pen position.
    void Sample(TRasterCanvas* canvas, int32_t size, uint32_t effectWord, const TEffectLayerList* list, TPoint pen)
    {
        canvas->SetColour(0);
        for (const char* p = kSample; *p != 0; ++p) {
            const char32_t c = static_cast<unsigned char>(*p);
            std::unique_ptr<TGlyphEntry> entry;
            // A layer list takes precedence: when there is one, the effect word is not looked at.
            if (list != nullptr) {
                entry = Layered(c, size, list);
            } else {
                std::unique_ptr<TBitmapGlyph> glyph = Glyph(c, size);
                if (glyph != nullptr && effectWord != 0) {
                    uint32_t applied = 0;
                    // The effect changes the bitmap glyph in place, before it is drawn. Neither
                    // the result nor the applied word is read, so the glyph is drawn in whatever
                    // state the call leaves it.
                    applier.ApplyGlyphEffect(&engine, size * kFixedOne, glyph.get(), effectWord, &applied);
                }
                entry = std::move(glyph);
            }
            if (entry == nullptr)
                continue;
            entry->Draw(canvas, pen);
            // The extra sixth of the size, 4 pixels at 24 and 8 at 48, separates the letters
            // beyond their normal advance.
            pen.x += ((entry->metrics.advance + 0x8000) >> 16) + size / 6;
        }
    }

    // Declared first, so it is destroyed after the face and the applier.
    TFaceEngine engine{nullptr};
    SheetFace face;
    TGlyphEffectApplier applier;

private:
    FT_Library library = nullptr;
    FT_Face ftFace = nullptr;
};

// The preset is an index into the array of layer lists in DrawEffectsSheet, so its values and that
// array's order must change together. Preset 0 selects the null entry and leaves the effect word
// in charge.
struct Row {
    std::string label;
    uint32_t effectWord = 0;
    int32_t preset = 0; // 1 outline, 2 outlined fill, 3 shadow
};

const char* EffectName(uint32_t code)
{
    switch (code) {
    case 0x100:
        return "hollow";
    case 0x200:
        return "grey halo";
    case 0x300:
        return "halo";
    case 0x400:
        return "engraved";
    case 0x500:
        return "embossed";
    case 0x600:
    case 0x700:
        return "raised";
    case 0x800:
    case 0x900:
        return "sunken";
    default:
        // Among the codes Rows passes, 0xA00 to 0x1100 end up as "glow" and 0x1200 to 0x1900 as
        // "glow, margin".
        return code < 0x1200 ? "glow" : "glow, margin";
    }
}

// Gives 31 rows: the plain one, 25 effect codes, two with the bold bit 0x80 and three layer
// presets. The page height follows from this count.
std::vector<Row> Rows()
{
    std::vector<Row> rows;
    rows.push_back(Row{"plain", 0, 0});
    for (uint32_t code = 0x100; code <= 0x1900; code += 0x100) {
        char label[48];
        std::snprintf(label, sizeof label, "0x%X %s", code, EffectName(code));
        rows.push_back(Row{label, code, 0});
    }
    rows.push_back(Row{"0x80 bold", 0x80, 0});
    rows.push_back(Row{"0x180 hollow bold", 0x180, 0});
    rows.push_back(Row{"layers: outline", 0, 1});
    rows.push_back(Row{"layers: outlined fill", 0, 2});
    rows.push_back(Row{"layers: shadow", 0, 3});
    return rows;
}

// Declared ahead because WriteEffectsSheet calls it before its definition.
bool DrawEffectsSheet(const std::string& fontPath, const std::string& outPath, std::string* error);

} // namespace

bool WriteEffectsSheet(const std::string& fontPath, const std::string& outPath, std::string* error)
{
    // The page is larger than the library's default allocation limit; it
    // and everything drawn on it come from an allocator of its own, in
    // place while the sheet exists.
    TMallocAllocator allocator(kSheetMemoryLimit);
    TAllocator* previous = SetContextAllocator(&allocator);
    // The drawing is a function of its own so that its sheet, page and glyphs are destroyed on
    // return, while their allocator is still the context's. Only then is the previous one put
    // back.
    const bool written = DrawEffectsSheet(fontPath, outPath, error);
    SetContextAllocator(previous);
    return written;
}

namespace {

bool DrawEffectsSheet(const std::string& fontPath, const std::string& outPath, std::string* error)
{
    Sheet sheet;
    if (!sheet.Open(fontPath, error))
        return false;
    const std::vector<Row> rows = Rows();
    const int32_t width = kMargin + kLabelWidth + kSampleWidths[0] + kSampleWidths[1] + kMargin;
    // The extra row is for the column headings: 12 + 32 * 96 + 12 = 3096 pixels for 31 rows.
    const int32_t height = kMargin + (static_cast<int32_t>(rows.size()) + 1) * kRowHeight + kMargin;
    int32_t status = 0;
    BitmapPtr page(BitmapCreate(&status, kFormatTtrrggbb, width, height, 0, nullptr));
    if (page == nullptr) {
        *error = "out of memory";
        return false;
    }
    TRasterCanvas canvas(&sheet.engine, page.get(), static_cast<const uint8_t*>(nullptr));

    TFontSpec outline;
    TFontSpec outlinedFill;
    TFontSpec shadow;
    if (outline.SetOutlineLayer(1.0 / 24, 0x00C00000) != 0 ||
        outlinedFill.SetOutlinedFillLayer(1.0 / 24, 0x00000000, 0x0060C0FF) != 0 ||
        shadow.SetShadowLayers(1.0 / 16, 1.0 / 16, 1.0 / 20, 0x00808080, 0x00000000) != 0) {
        *error = "cannot make the layer lists";
        return false;
    }
    // The lists are taken from the three specs above, which stay in scope until the last row is
    // drawn.
    const TEffectLayerList* presets[4] = {nullptr, outline.EffectLayers(), outlinedFill.EffectLayers(),
                                          shadow.EffectLayers()};

    int32_t top = kMargin;
    sheet.Text(&canvas, "effect", kLabelSize, TPoint{kMargin, top + kBaseline});
    sheet.Text(&canvas, "24 px", kLabelSize, TPoint{kMargin + kLabelWidth, top + kBaseline});
    sheet.Text(&canvas, "48 px", kLabelSize, TPoint{kMargin + kLabelWidth + kSampleWidths[0], top + kBaseline});
    top += kRowHeight;
    for (const Row& row : rows) {
        // The grey need not be undone, as Text and Sample both set black before they draw.
        canvas.SetColour(0x00E0E0E0);
        canvas.FillRect(TRect{kMargin, top, width - kMargin, top + 1}, true);
        sheet.Text(&canvas, row.label.c_str(), kLabelSize, TPoint{kMargin, top + kBaseline});
        int32_t x = kMargin + kLabelWidth;
        for (int32_t s = 0; s < 2; ++s) {
            // Samples start 8 pixels into their column, at x = 250 for 24 pixels and x = 440 for
            // 48, on the same baseline as the label.
            sheet.Sample(&canvas, kSizes[s], row.effectWord, presets[row.preset], TPoint{x + 8, top + kBaseline});
            x += kSampleWidths[s];
        }
        top += kRowHeight;
    }
    if (!png_io::WritePng(outPath, PageImage(page.get()))) {
        *error = "cannot write " + outPath;
        return false;
    }
    return true;
}

} // namespace

png_io::Image PageImage(const TBitmap* page)
{
    png_io::Image image;
    image.width = page->width;
    image.height = page->height;
    image.channels = png_io::Channels::kRgba;
    image.pixels.resize(static_cast<size_t>(page->width) * page->height * 4);
    uint8_t* out = image.pixels.data();
    for (int32_t y = 0; y < page->height; ++y) {
        // Rows are found by the stride, which may be larger than four bytes per pixel times the
        // width. The 64-bit product keeps the offset from overflowing on a large page.
        const uint8_t* in = page->pixels + static_cast<int64_t>(y) * page->stride;
        for (int32_t x = 0; x < page->width; ++x, in += 4, out += 4) {
            // The first byte is transparency, so 0 is opaque. Each colour is mixed with white and
            // the 127 rounds the division: black at transparency 128 has alpha 127 and gives (0 +
            // 255 * 128 + 127) / 255 = 128.
            const uint32_t alpha = 255 - in[0];
            for (int32_t ch = 0; ch < 3; ++ch)
                out[ch] = static_cast<uint8_t>((in[1 + ch] * alpha + 255 * (255 - alpha) + 127) / 255);
            out[3] = 255;
        }
    }
    return image;
}

} // namespace fontsheet
