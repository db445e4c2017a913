#include "TextSheet.h"

#include "FontSheet.h"

#include "graphics/Bitmap.h"
#include "graphics/CoreFont.h"
#include "graphics/FontData.h"
#include "graphics/FontEngineCore.h"
#include "graphics/FontFace.h"
#include "graphics/Outline.h"
#include "graphics/RasterCanvas.h"
#include "graphics/TextLayout.h"
#include "png_io/Png.h"
#include "text/Unicode.h"

#include "base/Allocator.h"
#include "base/LibraryContext.h"
#include "base/Status.h"
#include "base/String.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace fontsheet {
namespace {

constexpr int32_t kPageWidth = 1280;
constexpr int32_t kMargin = 12;
constexpr int32_t kTitleSize = 15;
constexpr int32_t kTitleHeight = 58;
constexpr int32_t kCaptionSize = 13;
constexpr int32_t kNoteSize = 11;
constexpr int32_t kSampleSize = 24;
constexpr int32_t kRowHeight = 62;
constexpr int32_t kPathRowHeight = 190;
constexpr int32_t kSampleGap = 40;
// Where the layout puts its tab stops: every 24 pixels from the line's
// origin. The sheet only draws marks there.
constexpr int32_t kTabStopDistance = 24;
constexpr int32_t kSheetMemoryLimit = 64 << 20;
constexpr uint32_t kInk = 0x00000000;
constexpr uint32_t kCaptionColour = 0x00303030;
constexpr uint32_t kNoteColour = 0x00707070;
constexpr uint32_t kRuleColour = 0x00E0E0E0;
constexpr uint32_t kGuideColour = 0x00A8C8F0;
constexpr uint32_t kDecorationColour = 0x00C83C28;
constexpr char16_t kCbtfFamily[] = u"DejaVu Sans cbtf";

// One call of DrawText: the text and what the layout record asks for.
struct TSample {
    const char16_t* text;
    uint32_t decoration = 0;
    int32_t direction = 3;
    TFixed letterSpacing = 0;
    int32_t wordSpacingKind = kWordSpacingNone;
    TFixed wordSpacing = 0;
    uint8_t kerning = 1;
    bool password = false;
};

// A row of every sheet: its samples side by side, or one sample along the
// curve; tab rows get a mark at each stop.
struct TRowSpec {
    const char* name;
    const char* caption;
    std::vector<TSample> samples;
    bool tabs = false;
    bool path = false;
};

TSample Decorated(const char16_t* text, uint32_t decoration)
{
    TSample sample{text};
    sample.decoration = decoration;
    return sample;
}

TSample RightToLeft(const char16_t* text)
{
    TSample sample{text};
    sample.direction = 1;
    return sample;
}

TSample Spaced(const char16_t* text, TFixed letterSpacing, int32_t wordKind = kWordSpacingNone, TFixed word = 0)
{
    TSample sample{text};
    sample.letterSpacing = letterSpacing;
    sample.wordSpacingKind = wordKind;
    sample.wordSpacing = word;
    return sample;
}

TRowSpec DecorationRow(const char* name, const char* caption, uint32_t kind)
{
    return TRowSpec{name,
                    caption,
                    {Decorated(u"underline", kind), Decorated(u"strike-through", kind << 8),
                     Decorated(u"overline", kind << 16), Decorated(u"all three", kind | kind << 8 | kind << 16)}};
}

const std::vector<TRowSpec>& Rows()
{
    static const std::vector<TRowSpec> rows = [] {
        static constexpr char16_t kKerned[] = u"AVA Wolf To. Ty Yo LT";
        TSample unkerned{kKerned};
        unkerned.kerning = 0;
        TSample password{u"Secret 42"};
        password.password = true;
        std::vector<TRowSpec> r;
        r.push_back(TRowSpec{"kerning", "Latin kerned, then unkerned", {TSample{kKerned}, unkerned}});
        r.push_back(DecorationRow("solid", "decorations: solid", kDecorationSolid));
        r.push_back(DecorationRow("dashed", "decorations: dashed", kDecorationDashed));
        r.push_back(DecorationRow("dotted", "decorations: dotted", kDecorationDotted));
        r.push_back(DecorationRow("wavy", "decorations: wavy", kDecorationWavy));
        r.push_back(TRowSpec{"thai",
                             "Thai",
                             {TSample{u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22 \u0E2A\u0E27\u0E31\u0E2A\u0E14"
                                      u"\u0E35\u0E04\u0E23\u0E31\u0E1A \u0E1C\u0E39\u0E49\u0E43\u0E2B\u0E0D\u0E48"}}});
        r.push_back(TRowSpec{
            "hangul", "Hangul", {TSample{u"\uD55C\uAD6D\uC5B4 \uD6C8\uBBFC\uC815\uC74C \uAC00\uB098\uB2E4\uB77C"}}});
        r.push_back(TRowSpec{
            "hebrew", "Hebrew, right to left", {RightToLeft(u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD")}});
        r.push_back(
            TRowSpec{"arabic",
                     "Arabic, right to left",
                     {RightToLeft(u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645")}});
        r.push_back(
            TRowSpec{"mirrored", "a(b) right to left, left to right", {RightToLeft(u"a(b)"), TSample{u"a(b)"}}});
        r.push_back(TRowSpec{"password", "password mode: \"Secret 42\"", {password}});
        r.push_back(TRowSpec{"letter-spacing",
                             "letter spacing 0, 2 and 5 px",
                             {Spaced(u"Letters", 0), Spaced(u"Letters", 2 << 16), Spaced(u"Letters", 5 << 16)}});
        r.push_back(
            TRowSpec{"word-spacing",
                     "word spacing: none, space + 12 px",
                     {Spaced(u"one two three", 0), Spaced(u"one two three", 0, kWordSpacingAddedSpace, 12 << 16)}});
        TRowSpec tabs{"tabs", "tabs, stops every 24 px", {TSample{u"1\t2\tW\ti\t22\tend"}}};
        tabs.tabs = true;
        r.push_back(tabs);
        TRowSpec path{
            "path", "along a curved path", {TSample{u"Text along a curved path, up the hill and down again"}}};
        path.path = true;
        r.push_back(path);
        return r;
    }();
    return rows;
}

std::u16string Wide(const std::string& narrow)
{
    // Captions are ASCII.
    return std::u16string(narrow.begin(), narrow.end());
}

std::string Narrow(const TStringBase& text)
{
    std::string out;
    for (int32_t i = 0; i < text.Length(); ++i) {
        const char16_t c = text.Data()[i];
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};

struct CoreDeleter {
    void operator()(TFontEngineCore* core) const { delete core; }
};

// The cubic the path row's text follows, in page pixels from the row's
// top left sample corner.
struct TCurve {
    TDoublePoint p[4];
    TDoublePoint At(double t) const
    {
        const double s = 1 - t;
        const double a = s * s * s;
        const double b = 3 * s * s * t;
        const double c = 3 * s * t * t;
        const double d = t * t * t;
        return TDoublePoint{a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x,
                            a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y};
    }
};

TCurve PathCurve(int32_t left, int32_t top)
{
    const double x = left;
    const double y = top;
    return TCurve{{{x + 10, y + 150}, {x + 250, y - 60}, {x + 500, y + 250}, {x + 900, y + 60}}};
}

// Draws one sheet: the engine core with the requested font and the
// fallback faces registered, a row per feature.
class TTextSheetPainter {
public:
    bool Start(const TTextSheetFonts& fonts, const std::string& requested, const char16_t* familyOverride,
               std::string* error);
    bool Write(const std::string& title, const std::string& path, TTextSheet* sheet, std::string* error);

private:
    bool Register(const std::string& path, const char16_t* familyOverride, std::u16string* family, std::string* error);
    bool NewFont(const std::u16string& family, int32_t size, std::unique_ptr<TCoreFont>* font, std::string* error);
    int32_t Text(TCoreFont* font, const std::u16string& text, TPoint origin, uint32_t colour);
    bool DrawRow(const TRowSpec& spec, int32_t top, int32_t height, TTextSheetRow* row, std::string* error);
    bool DrawSample(const TSample& sample, const TRowSpec& spec, TPoint origin, TTextSheetInk* ink, int32_t* advance,
                    std::string* error);
    std::vector<std::string> Families(const TRowSpec& spec);
    void DrawGuide(const TCurve& curve);
    void DrawTabStops(TPoint origin, int32_t advance);

    std::unique_ptr<TFontEngineCore, CoreDeleter> core;
    std::unique_ptr<TCoreFont> sample;
    std::unique_ptr<TCoreFont> caption;
    std::unique_ptr<TCoreFont> note;
    std::unique_ptr<TCoreFont> heading;
    std::unique_ptr<TBitmap, BitmapDeleter> page;
    std::unique_ptr<TRasterCanvas> canvas;
};

bool TTextSheetPainter::Register(const std::string& path, const char16_t* familyOverride, std::u16string* family,
                                 std::string* error)
{
    const std::u16string widePath(path.begin(), path.end());
    TFontSource source;
    source.kind = kFontSourcePath;
    source.path = widePath.c_str();
    TFontFile* file = nullptr;
    const TStringRef override(familyOverride != nullptr ? familyOverride : u"");
    const int32_t status =
        core->AddFont(source, &file, familyOverride != nullptr ? &override : nullptr, false, 0, 0, 0);
    if (status != kStatusSuccess || file == nullptr || file->FaceCount() < 1) {
        char text[32];
        std::snprintf(text, sizeof text, " (status 0x%X)", static_cast<unsigned>(status));
        *error = "cannot register " + path + text;
        return false;
    }
    const TStringBase& name = file->Face(0)->key.family;
    family->assign(name.Data(), name.Data() + name.Length());
    return true;
}

bool TTextSheetPainter::NewFont(const std::u16string& family, int32_t size, std::unique_ptr<TCoreFont>* font,
                                std::string* error)
{
    font->reset(new TCoreFont(core.get()));
    if (*font == nullptr) {
        *error = "out of memory";
        return false;
    }
    (*font)->SetFamily(TStringRef(family.c_str(), static_cast<int32_t>(family.size())));
    (*font)->SetSize(size);
    TFontFace* face = (*font)->Resolve();
    if (face == nullptr || !(face->key.family.Length() == static_cast<int32_t>(family.size()) &&
                             std::equal(family.begin(), family.end(), face->key.family.Data()))) {
        *error = "no face of the family " + Narrow(TStringRef(family.c_str()));
        return false;
    }
    return true;
}

bool TTextSheetPainter::Start(const TTextSheetFonts& fonts, const std::string& requested,
                              const char16_t* familyOverride, std::string* error)
{
    int32_t status = kStatusSuccess;
    core.reset(TFontEngineCore::CreateEngineCore(&status, 0));
    if (core == nullptr) {
        *error = "cannot start the font engine core";
        return false;
    }
    // The requested font first, then the fallback faces; DejaVu Sans is
    // registered once when it is the requested font too.
    std::u16string family;
    std::u16string dejaVu;
    std::u16string thai;
    std::u16string hangul;
    if (!Register(requested, familyOverride, &family, error))
        return false;
    if (requested == fonts.sfnt)
        dejaVu = family;
    else if (!Register(fonts.sfnt, nullptr, &dejaVu, error))
        return false;
    if (!Register(fonts.thai, nullptr, &thai, error) || !Register(fonts.hangul, nullptr, &hangul, error))
        return false;
    auto mask = [](int32_t c) { return static_cast<uint32_t>(UnicodeGetScriptMask(&c)); };
    const TStringRef thaiFamily(thai.c_str()), hangulFamily(hangul.c_str()), dejaVuFamily(dejaVu.c_str());
    if (core->SetFallback(thaiFamily, mask(0x0E01)) != kStatusSuccess ||
        core->SetFallback(hangulFamily, mask(0xAC00)) != kStatusSuccess ||
        core->SetFallback(dejaVuFamily, mask(0x05D0) | mask(0x0627)) != kStatusSuccess) {
        *error = "cannot set the fallback families";
        return false;
    }
    return NewFont(family, kSampleSize, &sample, error) && NewFont(dejaVu, kCaptionSize, &caption, error) &&
           NewFont(dejaVu, kNoteSize, &note, error) && NewFont(dejaVu, kTitleSize, &heading, error);
}

int32_t TTextSheetPainter::Text(TCoreFont* font, const std::u16string& text, TPoint origin, uint32_t colour)
{
    canvas->SetColour(colour);
    int32_t status = kStatusSuccess;
    return DrawText(core.get(), &status, canvas.get(), font,
                    TStringRef(text.c_str(), static_cast<int32_t>(text.size())), origin, nullptr, nullptr, 0);
}

// The families whose glyphs answer the row's characters, as the layout's
// fallback finds them; password rows show the mask character only.
std::vector<std::string> TTextSheetPainter::Families(const TRowSpec& spec)
{
    std::vector<std::string> families;
    for (const TSample& s : spec.samples) {
        const std::u16string mask(1, static_cast<char16_t>(core->PasswordCharacter()));
        for (const char16_t* p = s.password ? mask.c_str() : s.text; *p != 0; ++p) {
            if (UnicodeCharIsWhiteSpace(*p) || *p < 0x20)
                continue;
            int32_t status = kStatusSuccess;
            const TGlyphEntry* glyph = core->GetGlyph(sample.get(), &status, *p, kGlyphModeFallback, 0, 0, true);
            const std::string family =
                glyph != nullptr && glyph->face != nullptr ? Narrow(glyph->face->key.family) : "(missing)";
            if (std::find(families.begin(), families.end(), family) == families.end())
                families.push_back(family);
        }
    }
    return families;
}

void TTextSheetPainter::DrawGuide(const TCurve& curve)
{
    constexpr int32_t kSteps = 96;
    canvas->SetColour(kGuideColour);
    canvas->SetPenSize(1 << 16, 1 << 16);
    TDoublePoint from = curve.At(0);
    for (int32_t i = 1; i <= kSteps; ++i) {
        const TDoublePoint to = curve.At(static_cast<double>(i) / kSteps);
        canvas->DrawLine(kLineSolid, TPoint{static_cast<int32_t>(from.x), static_cast<int32_t>(from.y)},
                         TPoint{static_cast<int32_t>(to.x), static_cast<int32_t>(to.y)});
        from = to;
    }
}

void TTextSheetPainter::DrawTabStops(TPoint origin, int32_t advance)
{
    canvas->SetColour(kGuideColour);
    for (int32_t x = 0; x <= advance; x += kTabStopDistance)
        canvas->FillRect(TRect{origin.x + x, origin.y - kSampleSize, origin.x + x + 1, origin.y + 6}, true);
}

bool TTextSheetPainter::DrawSample(const TSample& s, const TRowSpec& spec, TPoint origin, TTextSheetInk* ink,
                                   int32_t* advance, std::string* error)
{
    TTextStyle style;
    style.kerning = s.kerning;
    // In a colour of their own the decorations show where they cross the
    // glyphs.
    style.decorationColour = kDecorationColour;
    style.wordSpacingKind = s.wordSpacingKind;
    style.wordSpacing = s.wordSpacing;
    TDoublePath path;
    if (spec.path) {
        const TCurve curve = PathCurve(origin.x, origin.y);
        DrawGuide(curve);
        const int32_t kinds[4] = {kOutlineOnCurve, kOutlineCubic, kOutlineCubic, kOutlineOnCurve};
        for (int32_t i = 0; i < 4; ++i)
            path.AddPoint(curve.p[i].x, curve.p[i].y, kinds[i]);
        style.path = &path;
        style.pathStart = 4 << 16;
        origin = TPoint{static_cast<int32_t>(curve.p[0].x), static_cast<int32_t>(curve.p[0].y)};
    }
    TTextLayout layout;
    layout.direction = s.direction;
    layout.letterSpacing = s.letterSpacing;
    layout.flags[kTextFlagPassword] = s.password ? 1 : 0;
    layout.style = &style;
    const TStringRef text(s.text);
    int32_t status = kStatusSuccess;
    TTextMetrics metrics;
    if (spec.tabs) {
        const int32_t measured =
            DrawText(core.get(), &status, nullptr, sample.get(), text, origin, &layout, &metrics, 0);
        DrawTabStops(origin, measured);
    }
    canvas->SetColour(kInk);
    *advance = DrawText(core.get(), &status, canvas.get(), sample.get(), text, origin, &layout, &metrics, s.decoration);
    if (status != kStatusSuccess) {
        char code[48];
        std::snprintf(code, sizeof code, " (status 0x%X)", static_cast<unsigned>(status));
        *error = std::string("the row ") + spec.name + " did not lay out" + code;
        return false;
    }
    ink->left = metrics.words[kLineInkLeft];
    ink->right = metrics.words[kLineInkRight];
    return true;
}

bool TTextSheetPainter::DrawRow(const TRowSpec& spec, int32_t top, int32_t height, TTextSheetRow* row,
                                std::string* error)
{
    row->name = spec.name;
    row->top = top;
    row->bottom = top + height;
    row->baseline = spec.path ? top : top + height * 5 / 8;
    row->families = Families(spec);
    canvas->SetColour(kRuleColour);
    canvas->FillRect(TRect{kMargin, top, kPageWidth - kMargin, top + 1}, true);
    TPoint origin{kTextSheetSamplesLeft, row->baseline};
    std::vector<int32_t> advances;
    for (const TSample& s : spec.samples) {
        TTextSheetInk ink{};
        int32_t advance = 0;
        if (!DrawSample(s, spec, origin, &ink, &advance, error))
            return false;
        row->samples.push_back(ink);
        advances.push_back(advance);
        origin.x += advance + kSampleGap;
    }

    Text(caption.get(), Wide(spec.caption), TPoint{kMargin, top + 24}, kCaptionColour);
    std::string from = "glyphs: ";
    for (size_t i = 0; i < row->families.size(); ++i)
        from += (i > 0 ? ", " : "") + row->families[i];
    // What kerning did to the line, as measured, not what the face claims.
    if (spec.samples.size() == 2 && spec.samples[0].kerning != spec.samples[1].kerning) {
        char moved[64];
        std::snprintf(moved, sizeof moved, "; kerning: %+d px", advances[0] - advances[1]);
        from += moved;
    }
    Text(note.get(), Wide(from), TPoint{kMargin, top + 42}, kNoteColour);
    return true;
}

bool TTextSheetPainter::Write(const std::string& title, const std::string& path, TTextSheet* sheet, std::string* error)
{
    int32_t height = kTitleHeight + kMargin;
    for (const TRowSpec& spec : Rows())
        height += spec.path ? kPathRowHeight : kRowHeight;
    int32_t status = kStatusSuccess;
    page.reset(BitmapCreate(&status, kFormatTtrrggbb, kPageWidth, height, 0, nullptr));
    if (page == nullptr) {
        *error = "out of memory";
        return false;
    }
    canvas = std::make_unique<TRasterCanvas>(core.get(), page.get(), static_cast<TCanvas*>(nullptr));
    Text(heading.get(), Wide(title), TPoint{kMargin, kMargin + kTitleSize}, kInk);
    Text(note.get(),
         Wide("requested at 24 px; fallback faces: Garuda (Thai), NanumGothic (Hangul), DejaVu Sans (Hebrew, Arabic)"),
         TPoint{kMargin, kMargin + kTitleSize + 20}, kNoteColour);
    sheet->path = path;
    sheet->rows.clear();
    int32_t top = kTitleHeight;
    for (const TRowSpec& spec : Rows()) {
        const int32_t rowHeight = spec.path ? kPathRowHeight : kRowHeight;
        sheet->rows.emplace_back();
        if (!DrawRow(spec, top, rowHeight, &sheet->rows.back(), error))
            return false;
        top += rowHeight;
    }
    if (!png_io::WritePng(path, PageImage(page.get()))) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

struct TSheetKind {
    const char* file;
    const char* title;
    std::string TTextSheetFonts::*font;
    const char16_t* familyOverride;
};

const TSheetKind kSheets[] = {
    {"text-sfnt.png", "text-sfnt.png: DejaVu Sans (sfnt, FreeType outlines)", &TTextSheetFonts::sfnt, nullptr},
    {"text-sff4.png", "text-sff4.png: Hershey Sans (\"sff4\", hershey-sans.sff4)", &TTextSheetFonts::sff4, nullptr},
    // The strikes are DejaVu Sans too; a family of their own keeps the
    // request from resolving to the sfnt face registered beside them.
    {"text-cbtf.png",
     "text-cbtf.png: DejaVu Sans strikes 10 to 24 px (\"cbtf\", dejavu-sans-8.cbtf, as \"DejaVu "
     "Sans cbtf\")",
     &TTextSheetFonts::cbtf, kCbtfFamily},
};

bool DrawTextSheets(const TTextSheetFonts& fonts, const std::string& outDir, std::vector<TTextSheet>* written,
                    std::string* error)
{
    for (const TSheetKind& kind : kSheets) {
        TTextSheetPainter painter;
        TTextSheet sheet;
        if (!painter.Start(fonts, fonts.*kind.font, kind.familyOverride, error) ||
            !painter.Write(kind.title, outDir + "/" + kind.file, &sheet, error))
            return false;
        if (written != nullptr)
            written->push_back(sheet);
    }
    return true;
}

} // namespace

TTextSheetFonts DefaultTextSheetFonts(const std::string& fontDir)
{
    return TTextSheetFonts{KAVRO_TEXT_SHEET_DEJAVU_SANS, fontDir + "/hershey-sans.sff4",
                           fontDir + "/dejavu-sans-8.cbtf", KAVRO_TEXT_SHEET_GARUDA, KAVRO_TEXT_SHEET_NANUM_GOTHIC};
}

std::vector<std::string> TextSheetNames()
{
    std::vector<std::string> names;
    for (const TSheetKind& kind : kSheets)
        names.push_back(kind.file);
    return names;
}

bool WriteTextSheets(const TTextSheetFonts& fonts, const std::string& outDir, std::vector<TTextSheet>* written,
                     std::string* error)
{
    // The pages are larger than the library's default allocation limit;
    // the cores, their caches and the pages come from an allocator of
    // their own while the sheets are drawn.
    TMallocAllocator allocator(kSheetMemoryLimit);
    TAllocator* previous = SetContextAllocator(&allocator);
    const bool done = DrawTextSheets(fonts, outDir, written, error);
    SetContextAllocator(previous);
    return done;
}

} // namespace fontsheet
