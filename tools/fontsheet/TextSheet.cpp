/*
 * Draws labelled sample rows of text into PNG pages, to show what the font engine makes of several
 * font formats, scripts and layout features. A table names the sheets; for each one a fresh
 * painter starts an engine, registers the fonts, lays the rows out down a page and writes it. One
 * of the two Start methods must succeed before Write, because Write relies on the engine, the
 * canvas, the families and the caption fonts they set up. The page is wider than the engine's
 * canvas, so each band is drawn several times, once per tile, with everything shifted. Samples
 * take one of two routes, the engine's client interface or the layout directly, depending on what
 * they ask for. Errors travel as a false result with the text in the error string.
 */
#include "TextSheet.h"

#include "FontSheet.h"

#include "EngineCanvas.h"

#include "graphics/Bitmap.h"
#include "graphics/CoreFont.h"
#include "graphics/FontData.h"
#include "graphics/FontEngine.h"
#include "graphics/FontEngineCore.h"
#include "graphics/FontFace.h"
#include "graphics/Outline.h"
#include "graphics/TextLayout.h"
#include "png_io/Png.h"
#include "text/Unicode.h"

#include "base/Status.h"
#include "base/String.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>

namespace fontsheet {
namespace {

// Wider than the 512 pixel canvas, so a band takes three tiles, at 0, 512 and 1024; of the last
// one only 256 columns are copied.
constexpr int32_t kPageWidth = 1280;
constexpr int32_t kMargin = 12;
constexpr int32_t kTitleSize = 15;
// Height of the title band. The title's baseline falls at 12 + 15 = 27 and the subtitle's at 47,
// so both fit within the 58 pixels.
constexpr int32_t kTitleHeight = 58;
constexpr int32_t kCaptionSize = 13;
constexpr int32_t kNoteSize = 11;
constexpr int32_t kSampleSize = 24;
constexpr int32_t kStyleSampleSize = 28;
// Must hold the caption lines DrawRow puts at 24, 42 and 56 below the row's top. Like every band
// height it may not exceed the canvas height, or Compose refuses the band.
constexpr int32_t kRowHeight = 62;
constexpr int32_t kPathRowHeight = 190;
constexpr int32_t kSampleGap = 40;
// Where the layout puts its tab stops: every 24 pixels from the line's
// origin. The sheet only draws marks there.
constexpr int32_t kTabStopDistance = 24;
// Description weights and styles of the style sheet's requests.
constexpr int32_t kWeightBold = 700;
constexpr int32_t kStyleSlanted = 2;
// 64 MiB. The feature page is the largest: 58 + 14 * 62 + 190 + 12 = 1128 rows of 1280 pixels at 4
// bytes, about 5.8 million bytes, which leaves the rest to fonts and caches.
constexpr int32_t kSheetMemoryLimit = 64 << 20;
// Client colours, 0xRRGGBBAA.
constexpr uint32_t kInk = 0x000000FFu;
constexpr uint32_t kCaptionColour = 0x303030FFu;
constexpr uint32_t kNoteColour = 0x707070FFu;
constexpr uint32_t kRuleColour = 0xE0E0E0FFu;
constexpr uint32_t kGuideColour = 0xA8C8F0FFu;
constexpr uint32_t kDecorationColour = 0xC83C28FFu;
constexpr char16_t kCbtfFamily[] = u"DejaVu Sans cbtf";

// One call of DrawText: the text and what the layout is asked for.
// Decorations, kerning off and password mode have no layout option of the
// engine's client interface; such samples go through the layout directly.
struct TSample {
    // Borrowed, and must end in a zero: Families walks to the terminator, and the client calls are
    // given -1 instead of a length. The characters have to outlive the static row tables.
    const char16_t* text;
    // Kinds for underline, strike-through and overline packed into one word, a byte each from the
    // lowest up; zero means none.
    uint32_t decoration = 0;
    int32_t direction = kTextDirectionDefault;
    // Letter and word spacing are passed on by the client route only. A sample that also needs the
    // layout route is drawn without them, so a row should not combine the two.
    double letterSpacing = 0; // pixels
    int32_t wordSpacingKind = kWordSpacingNone;
    double wordSpacing = 0; // pixels
    uint8_t kerning = 1;
    bool password = false;
};

// A row of a sheet: its samples side by side, or one sample along the
// curve; tab rows get a mark at each stop. `face` indexes the sheet's
// requested faces; weight and style are the description's.
struct TRowSpec {
    const char* name;
    const char* caption;
    std::vector<TSample> samples;
    bool tabs = false;
    bool path = false;
    // Index into the painter's list of families, in the order the Start method filled it;
    // SampleFont rejects an index outside that list.
    int32_t face = 0;
    int32_t weight = 0;
    int32_t style = 0;
};

// Chooses the route for a sample in DrawSample, and decides in DrawRow whether the row gets the
// note about it. A new feature without a client option has to be added here as well as in
// DrawThroughLayout.
bool NeedsLayout(const TSample& s, const TRowSpec& spec)
{
    return s.decoration != 0 || s.kerning == 0 || s.password || spec.path;
}

TSample Decorated(const char16_t* text, uint32_t decoration)
{
    TSample sample{text};
    sample.decoration = decoration;
    return sample;
}

TSample RightToLeft(const char16_t* text)
{
    TSample sample{text};
    sample.direction = kTextDirectionRightToLeft;
    return sample;
}

TSample Spaced(const char16_t* text, double letterSpacing, int32_t wordKind = kWordSpacingNone, double word = 0)
{
    TSample sample{text};
    sample.letterSpacing = letterSpacing;
    sample.wordSpacingKind = wordKind;
    sample.wordSpacing = word;
    return sample;
}

// Builds four samples from one decoration kind by moving it into the byte of each line. A kind of
// 2 gives 0x2, 0x200 and 0x20000, and 0x20202 for all three together. The kind must fit in one
// byte, or it would spill into the next line's.
TRowSpec DecorationRow(const char* name, const char* caption, uint32_t kind)
{
    return TRowSpec{name,
                    caption,
                    {Decorated(u"underline", kind), Decorated(u"strike-through", kind << 8),
                     Decorated(u"overline", kind << 16), Decorated(u"all three", kind | kind << 8 | kind << 16)}};
}

const std::vector<TRowSpec>& FeatureRows()
{
    // Built on the first call and kept for the life of the program, so the feature sheets share
    // one table and the returned reference stays valid.
    static const std::vector<TRowSpec> rows = [] {
        // Static because the samples keep a pointer to the characters; an automatic array would be
        // gone once the lambda returns.
        static constexpr char16_t kKerned[] = u"AVA Wolf To. Ty Yo LT";
        TSample unkerned{kKerned};
        unkerned.kerning = 0;
        TSample password{u"Secret 42"};
        password.password = true;
        std::vector<TRowSpec> r;
        // Order matters: DrawRow reports the first advance minus the second as the effect of
        // kerning, so the kerned sample has to come first.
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
        // The same text in both directions, side by side, so that the mirroring of the parentheses
        // can be compared.
        r.push_back(
            TRowSpec{"mirrored", "a(b) right to left, left to right", {RightToLeft(u"a(b)"), TSample{u"a(b)"}}});
        r.push_back(TRowSpec{"password", "password mode: \"Secret 42\"", {password}});
        r.push_back(TRowSpec{"letter-spacing",
                             "letter spacing 0, 2 and 5 px",
                             {Spaced(u"Letters", 0), Spaced(u"Letters", 2), Spaced(u"Letters", 5)}});
        r.push_back(TRowSpec{"word-spacing",
                             "word spacing: none, space + 12 px",
                             {Spaced(u"one two three", 0), Spaced(u"one two three", 0, kWordSpacingAddedSpace, 12)}});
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

// The style sheet: each face regular, with synthetic bold and with
// synthetic slant; only the regular files are registered, so both styles
// are the engine's own.
const std::vector<TRowSpec>& StyleRows()
{
    static const std::vector<TRowSpec> rows = [] {
        static constexpr char16_t kText[] = u"Hamburgefonstiv 0123456789 {[(Ag)]} Quick fox";
        struct TFace {
            const char* names[3];
            const char* captions[3];
        };
        // Outer order is the face index of the rows, and must match the order in which StartStyles
        // fills the family list: sans, serif, mono.
        static const TFace kFaces[] = {
            {{"sans", "sans-bold", "sans-slant"},
             {"DejaVu Sans", "DejaVu Sans, synthetic bold", "DejaVu Sans, synthetic slant"}},
            {{"serif", "serif-bold", "serif-slant"},
             {"DejaVu Serif", "DejaVu Serif, synthetic bold", "DejaVu Serif, synthetic slant"}},
            {{"mono", "mono-bold", "mono-slant"},
             {"DejaVu Sans Mono", "DejaVu Sans Mono, synthetic bold", "DejaVu Sans Mono, synthetic slant"}},
        };
        std::vector<TRowSpec> r;
        for (int32_t face = 0; face < 3; ++face) {
            // Read together with the styles below, column by column: (0, 0) is regular, (700, 0)
            // bold and (0, 2) slanted. With three faces this makes nine rows, grouped by face.
            const int32_t weights[3] = {0, kWeightBold, 0};
            const int32_t styles[3] = {0, 0, kStyleSlanted};
            for (int32_t i = 0; i < 3; ++i) {
                TRowSpec row{kFaces[face].names[i], kFaces[face].captions[i], {TSample{kText}}};
                row.face = face;
                row.weight = weights[i];
                row.style = styles[i];
                r.push_back(row);
            }
        }
        return r;
    }();
    return rows;
}

std::u16string Wide(const std::string& narrow)
{
    // Captions are ASCII.
    return std::u16string(narrow.begin(), narrow.end());
}

// Turns engine text into ASCII for messages and notes. It stops at the length or at a zero,
// whichever comes first, so a caller may pass a buffer's capacity for a shorter terminated string.
// Each UTF-16 unit from 0x80 up becomes one question mark, so a surrogate pair gives two.
std::string Narrow(const char16_t* text, int32_t length)
{
    std::string out;
    for (int32_t i = 0; i < length && text[i] != 0; ++i)
        out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    return out;
}

std::string Narrow(const TStringBase& text)
{
    return Narrow(text.Data(), text.Length());
}

std::string StatusText(int32_t status)
{
    // Large enough: 11 characters of text, at most 8 hex digits, the closing parenthesis and the
    // terminator make 21.
    char text[32];
    std::snprintf(text, sizeof text, " (status 0x%X)", static_cast<unsigned>(status));
    return text;
}

// Lets a unique_ptr hand the bitmap back through the library's own call instead of delete, to
// match BitmapCreate.
struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};

struct EngineDeleter {
    void operator()(TFontEngineApi* engine) const { FontEngineDestroy(engine); }
};

// The cubic the path row's text follows, in page pixels from the row's
// top left sample corner.
struct TCurve {
    // Start point, two control points and end point; the curve touches the first and the last but
    // in general not the two between.
    TDoublePoint p[4];
    // Cubic Bezier in Bernstein form. The four weights add up to 1, so shifting all control points
    // shifts the result by the same amount, which the tiles rely on. At t = 0.5 the weights are
    // 0.125, 0.375, 0.375 and 0.125.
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

// The control points reach from 60 above the row's top to 250 below it, but the curve stays
// between roughly 74 and 150 below, inside the 190 pixel row. Halfway, at t = 0.5, it is at left +
// 395, top + 97.5.
TCurve PathCurve(double left, double top)
{
    return TCurve{{{left + 10, top + 150}, {left + 250, top - 60}, {left + 500, top + 250}, {left + 900, top + 60}}};
}

// A font request bound to the engine, with the core font object the
// layout is called with where the client interface has no option for a
// row's feature (and which answers which face drew a character).
struct TSheetFont {
    // Used for drawing and measuring through the client interface. NewFont makes both members from
    // the same description, so that the two routes show the same request.
    std::unique_ptr<TFontHandle> handle;
    std::unique_ptr<TCoreFont> core;
};

// Draws sheets through the font engine's client interface: fonts
// registered with AddFontFile, requests made by CreateFont, text drawn by
// the engine's DrawText on its 512 x 512 software canvas. A page is
// composed band by band and, across its width, tile by tile: the tile is
// drawn on the cleared canvas shifted so that its top left corner is the
// canvas origin, read back and copied into the page.
class TTextSheetPainter {
public:
    bool StartFeatures(const TTextSheetFonts& fonts, const std::string& requested, const char16_t* familyOverride,
                       std::string* error);
    bool StartStyles(const TTextSheetFonts& fonts, std::string* error);
    // Fills the sheet's row positions as it draws; on failure the sheet may be partly filled and
    // must not be used.
    bool Write(const std::string& title, const std::string& subtitle, const std::vector<TRowSpec>& rows,
               const std::string& path, TTextSheet* sheet, std::string* error);

private:
    bool StartEngine(std::string* error);
    bool Register(const std::string& path, const char16_t* familyOverride, std::u16string* family, std::string* error);
    bool NewFont(const std::u16string& family, int32_t size, int32_t weight, int32_t style, TSheetFont* font,
                 std::string* error);
    TSheetFont* SampleFont(const TRowSpec& spec, std::string* error);
    bool Compose(int32_t top, int32_t height, const std::function<bool(TPoint shift)>& draw, std::string* error);
    bool Text(const TSheetFont& font, const std::u16string& text, TPoint at, uint32_t colour, std::string* error);
    bool DrawRow(const TRowSpec& spec, TSheetFont* font, int32_t top, TTextSheetRow* row, TPoint shift, bool record,
                 std::string* error);
    bool DrawSample(const TSample& s, const TRowSpec& spec, TSheetFont* font, TPoint origin, TTextSheetInk* ink,
                    int32_t* advance, std::string* error);
    bool DrawThroughLayout(const TSample& s, const TRowSpec& spec, TSheetFont* font, TPoint origin,
                           TTextMetrics* metrics, int32_t* advance, std::string* error);
    std::vector<std::string> Families(const TRowSpec& spec, TSheetFont* font);
    void DrawGuide(const TCurve& curve);
    void DrawTabStops(TPoint origin, int32_t advance);
    void Fill(const TRect& rect, uint32_t colour);

    // Declared first so that it goes last: the handles, the canvas and the
    // page come from the allocator the engine installed.
    std::unique_ptr<TFontEngineApi, EngineDeleter> engine;
    // Owns the canvas that the raw pointer below refers to, so that pointer is valid only as long
    // as this object lives.
    std::unique_ptr<TCanvasApi> client;
    TCanvas* canvas = nullptr;
    std::unique_ptr<TBitmap, BitmapDeleter> page;
    std::vector<std::u16string> faces; // the requested families, by TRowSpec::face
    struct TStyledFont {
        int32_t face;
        int32_t weight;
        int32_t style;
        TSheetFont font;
    };
    std::deque<TStyledFont> samples; // SampleFont hands out pointers into it
    // Set by the Start method before any sample font is made. It also sets how far the tab marks
    // rise above the baseline.
    int32_t sampleSize = kSampleSize;
    TSheetFont caption;
    TSheetFont note;
    TSheetFont heading;
};

// Creates the engine, then its software canvas, and borrows the canvas behind the client object.
// The bitmap's format and size are checked here once, since Compose later copies its rows without
// converting them.
bool TTextSheetPainter::StartEngine(std::string* error)
{
    int32_t status = kStatusSuccess;
    // The page is larger than the library's default allocation limit; the
    // engine's own limited allocator serves it, the fonts and the caches.
    engine.reset(FontEngineCreate(&status, 1, kSheetMemoryLimit));
    if (engine == nullptr) {
        *error = "cannot start the font engine" + StatusText(status);
        return false;
    }
    client.reset(engine->CreateCanvas(&status, kEngineCanvasSoftware, nullptr));
    int32_t kind = 0;
    canvas = client != nullptr ? CanvasOfClient(client.get(), &kind) : nullptr;
    TBitmap* target = canvas != nullptr ? canvas->GetTargetBitmap() : nullptr;
    // Tiles are copied byte for byte into the page.
    if (target == nullptr || target->format != kFormatTtrrggbb || target->width != kEngineCanvasSide ||
        target->height != kEngineCanvasSide) {
        *error = "cannot make the engine's software canvas" + StatusText(status);
        return false;
    }
    return true;
}

// Adds a font file and returns the family name the engine filed its first face under. Later
// requests go by that name and not by the path. With an override the name is taken from the
// registered face all the same, so callers need not treat that case apart.
bool TTextSheetPainter::Register(const std::string& path, const char16_t* familyOverride, std::u16string* family,
                                 std::string* error)
{
    // Each byte becomes one UTF-16 unit, which suits ASCII paths.
    const std::u16string widePath(path.begin(), path.end());
    TFontFile* file = nullptr;
    const int32_t status = engine->AddFontFile(&file, widePath.c_str(), familyOverride, nullptr);
    if (status != kStatusSuccess || file == nullptr || file->FaceCount() < 1) {
        *error = "cannot register " + path + StatusText(status);
        return false;
    }
    const TStringBase& name = file->Face(0)->key.family;
    family->assign(name.Data(), name.Data() + name.Length());
    return true;
}

// Makes both halves of a sheet font and checks that each resolves. The client handle comes first,
// then the core font the direct layout calls use; a failure in either leaves the font unusable.
bool TTextSheetPainter::NewFont(const std::u16string& family, int32_t size, int32_t weight, int32_t style,
                                TSheetFont* font, std::string* error)
{
    TFontDescription description;
    // Equal length is refused too, because the copy below writes no terminator and the fixed array
    // needs one unit left for it.
    if (family.size() >= static_cast<size_t>(kFontFamilyUnits)) {
        *error = "family name too long: " + Narrow(family.c_str(), static_cast<int32_t>(family.size()));
        return false;
    }
    std::copy(family.begin(), family.end(), description.family);
    description.size = size;
    description.weight = weight;
    description.style = style;
    int32_t status = kStatusSuccess;
    font->handle.reset(engine->CreateFont(&status, description));
    if (font->handle == nullptr) {
        *error = "cannot make a font of " + Narrow(family.c_str(), kFontFamilyUnits) + StatusText(status);
        return false;
    }
    TFontDescription resolved;
    status = font->handle->GetResolvedDescription(&resolved);
    // A request may be answered with a face of another family. Comparing the names turns that into
    // an error, so that a sheet does not show one font under another's title.
    if (status != kStatusSuccess || family != std::u16string(resolved.family)) {
        *error = "no face of the family " + Narrow(family.c_str(), kFontFamilyUnits);
        return false;
    }
    // The same request as CreateFont makes of the description, with the
    // engine's generic fallback on.
    TFontSpec spec;
    spec.SetDescription(&status, description);
    spec.styleWord |= kFontStyleSansSerif;
    font->core.reset(new TCoreFont(FontEngineCoreOf(engine.get())));
    if (status != kStatusSuccess || font->core == nullptr) {
        *error = "out of memory";
        return false;
    }
    font->core->SetSpec(spec);
    // Resolving now brings a missing face to light while the family is known, before any row is
    // drawn with the font.
    if (font->core->Resolve() == nullptr) {
        *error = "the layout's font of " + Narrow(family.c_str(), kFontFamilyUnits) + " resolves to no face";
        return false;
    }
    return true;
}

// Sets up a sheet whose rows all use the one requested font, with fallback faces for the scripts
// it may lack. Captions are set in DejaVu Sans whatever the requested font is, so that they read
// alike on every feature sheet.
bool TTextSheetPainter::StartFeatures(const TTextSheetFonts& fonts, const std::string& requested,
                                      const char16_t* familyOverride, std::string* error)
{
    if (!StartEngine(error))
        return false;
    // The requested font first, then the fallback faces; DejaVu Sans is
    // registered once when it is the requested font too.
    std::u16string family;
    std::u16string dejaVu;
    std::u16string thai;
    std::u16string hangul;
    if (!Register(requested, familyOverride, &family, error))
        return false;
    // Compared by path. Here the family has already been registered, and its name is simply reused
    // for the fallback and the captions.
    if (requested == fonts.sfnt)
        dejaVu = family;
    else if (!Register(fonts.sfnt, nullptr, &dejaVu, error))
        return false;
    if (!Register(fonts.thai, nullptr, &thai, error) || !Register(fonts.hangul, nullptr, &hangul, error))
        return false;
    // One character stands for its whole script: U+0E01 for Thai, U+AC00 for Hangul, U+05D0 for
    // Hebrew and U+0627 for Arabic. The last two masks are joined with OR because one family
    // serves both scripts. The parameter is a copy because the call wants an address.
    auto mask = [](int32_t c) { return static_cast<uint32_t>(UnicodeGetScriptMask(&c)); };
    if (engine->SetFallbackFamily(thai.c_str(), mask(0x0E01)) != kStatusSuccess ||
        engine->SetFallbackFamily(hangul.c_str(), mask(0xAC00)) != kStatusSuccess ||
        engine->SetFallbackFamily(dejaVu.c_str(), mask(0x05D0) | mask(0x0627)) != kStatusSuccess) {
        *error = "cannot set the fallback families";
        return false;
    }
    faces = {family};
    sampleSize = kSampleSize;
    return NewFont(dejaVu, kCaptionSize, 0, 0, &caption, error) && NewFont(dejaVu, kNoteSize, 0, 0, &note, error) &&
           NewFont(dejaVu, kTitleSize, 0, 0, &heading, error);
}

// Sets up the style sheet with three families and no fallback, as its text is plain ASCII. No bold
// or oblique file is registered, which leaves those styles to the engine.
bool TTextSheetPainter::StartStyles(const TTextSheetFonts& fonts, std::string* error)
{
    if (!StartEngine(error))
        return false;
    std::u16string sans;
    std::u16string serif;
    std::u16string mono;
    if (!Register(fonts.sfnt, nullptr, &sans, error) || !Register(fonts.serif, nullptr, &serif, error) ||
        !Register(fonts.mono, nullptr, &mono, error))
        return false;
    // Rows find their family by position here, so this order has to agree with the face table in
    // StyleRows.
    faces = {sans, serif, mono};
    sampleSize = kStyleSampleSize;
    return NewFont(sans, kCaptionSize, 0, 0, &caption, error) && NewFont(sans, kNoteSize, 0, 0, &note, error) &&
           NewFont(sans, kTitleSize, 0, 0, &heading, error);
}

// Returns the font for a row's face, weight and style, making it on first use. The feature rows
// all leave these at zero, so their sheet makes a single sample font, while the style sheet makes
// nine.
TSheetFont* TTextSheetPainter::SampleFont(const TRowSpec& spec, std::string* error)
{
    for (TStyledFont& f : samples)
        if (f.face == spec.face && f.weight == spec.weight && f.style == spec.style)
            return &f.font;
    if (spec.face < 0 || spec.face >= static_cast<int32_t>(faces.size())) {
        *error = std::string("the row ") + spec.name + " asks for a face the sheet has not registered";
        return nullptr;
    }
    // The entry is appended first and filled in place, so NewFont writes straight into storage
    // that does not move when more fonts are added; a deque keeps references to its elements valid
    // on push_back.
    samples.push_back(TStyledFont{spec.face, spec.weight, spec.style, {}});
    if (!NewFont(faces[spec.face], sampleSize, spec.weight, spec.style, &samples.back().font, error))
        return nullptr;
    return &samples.back().font;
}

// Paints one horizontal band of the page. The callback runs once per tile and must draw the same
// band each time, moved by the shift it gets; whatever falls outside the canvas belongs to another
// tile. For the band at top 58 the second tile's shift is (-512, -58), so page pixel (600, 70)
// lands on canvas pixel (88, 12).
bool TTextSheetPainter::Compose(int32_t top, int32_t height, const std::function<bool(TPoint shift)>& draw,
                                std::string* error)
{
    TBitmap* target = canvas->GetTargetBitmap();
    if (height > target->height || top < 0 || top + height > page->height) {
        *error = "a band does not fit the engine's canvas";
        return false;
    }
    for (int32_t left = 0; left < page->width; left += target->width) {
        // 0xFF bytes are the canvas's untouched state: transparent white.
        for (int32_t y = 0; y < target->height; ++y)
            std::memset(target->pixels + static_cast<int64_t>(y) * target->stride, 0xFF,
                        static_cast<size_t>(target->width) * 4);
        if (!draw(TPoint{-left, -top}))
            return false;
        // Asked for again after drawing, so that the copy reads the bitmap the canvas holds at
        // that moment.
        target = canvas->GetTargetBitmap();
        // Cuts the last tile at the page's right edge; without it the copy would run past the end
        // of each page row.
        const int32_t width = std::min(target->width, page->width - left);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(page->pixels + static_cast<int64_t>(top + y) * page->stride + static_cast<int64_t>(left) * 4,
                        target->pixels + static_cast<int64_t>(y) * target->stride, static_cast<size_t>(width) * 4);
    }
    return true;
}

// Draws a caption, note or title with its baseline at the given point. It goes through the client
// interface, so its colour is set on the client object and not on the canvas.
bool TTextSheetPainter::Text(const TSheetFont& font, const std::u16string& text, TPoint at, uint32_t colour,
                             std::string* error)
{
    client->SetColour(colour);
    const int32_t status = engine->DrawText(client.get(), font.handle.get(), text.c_str(),
                                            static_cast<int32_t>(text.size()), at.x, at.y, 0, nullptr, nullptr);
    if (status != kStatusSuccess) {
        *error =
            "cannot draw the caption " + Narrow(text.c_str(), static_cast<int32_t>(text.size())) + StatusText(status);
        return false;
    }
    return true;
}

// Takes a client colour and converts it for the canvas. The canvas keeps that colour afterwards,
// so text drawn next has to set its own.
void TTextSheetPainter::Fill(const TRect& rect, uint32_t colour)
{
    canvas->SetColour(CanvasColourFromRgba(colour));
    canvas->FillRect(rect, true);
}

// The families whose glyphs answer the row's characters, as the layout's
// fallback finds them; password rows show the mask character only.
std::vector<std::string> TTextSheetPainter::Families(const TRowSpec& spec, TSheetFont* font)
{
    TFontEngineCore* core = FontEngineCoreOf(engine.get());
    std::vector<std::string> families;
    for (const TSample& s : spec.samples) {
        const std::u16string mask(1, static_cast<char16_t>(core->PasswordCharacter()));
        for (const char16_t* p = s.password ? mask.c_str() : s.text; *p != 0; ++p) {
            // Tabs and spaces draw no ink, and counting them could list the requested face in a
            // row whose letters all come from a fallback.
            if (UnicodeCharIsWhiteSpace(*p) || *p < 0x20)
                continue;
            int32_t status = kStatusSuccess;
            const TGlyphEntry* glyph = core->GetGlyph(font->core.get(), &status, *p, kGlyphModeFallback, 0, 0, true);
            // A character without a glyph or face shows up as "(missing)" in the row's note
            // instead of being dropped.
            const std::string family =
                glyph != nullptr && glyph->face != nullptr ? Narrow(glyph->face->key.family) : "(missing)";
            if (std::find(families.begin(), families.end(), family) == families.end())
                families.push_back(family);
        }
    }
    return families;
}

// Approximates the curve with 96 straight pieces, each starting where the last one ended. It is
// drawn before the text, so the glyphs lie on top.
void TTextSheetPainter::DrawGuide(const TCurve& curve)
{
    constexpr int32_t kSteps = 96;
    canvas->SetColour(CanvasColourFromRgba(kGuideColour));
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
    // Includes the origin and a stop that falls exactly on the advance: an advance of 130 gives
    // marks at 0, 24, 48, 72, 96 and 120. Each is one pixel wide.
    for (int32_t x = 0; x <= advance; x += kTabStopDistance)
        Fill(TRect{origin.x + x, origin.y - sampleSize, origin.x + x + 1, origin.y + 6}, kGuideColour);
}

// Draws a sample by calling the layout on the engine's canvas, for features the client options do
// not cover. The style, path and layout objects are linked by address, so all of them must live
// until DrawText returns.
bool TTextSheetPainter::DrawThroughLayout(const TSample& s, const TRowSpec& spec, TSheetFont* font, TPoint origin,
                                          TTextMetrics* metrics, int32_t* advance, std::string* error)
{
    TTextStyle style;
    style.kerning = s.kerning;
    // In a colour of their own the decorations show where they cross the
    // glyphs.
    style.decorationColour = CanvasColourFromRgba(kDecorationColour);
    // Declared outside the block below because the style keeps its address; it stays empty and
    // unlinked for rows without a path.
    TDoublePath path;
    if (spec.path) {
        // The origin already carries the tile's shift, so guide and text path move together from
        // tile to tile.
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
    layout.flags[kTextFlagPassword] = s.password ? 1 : 0;
    layout.style = &style;
    int32_t status = kStatusSuccess;
    // Set after the guide, which leaves the canvas on the guide's colour.
    canvas->SetColour(CanvasColourFromRgba(kInk));
    *advance = DrawText(FontEngineCoreOf(engine.get()), &status, canvas, font->core.get(), TStringRef(s.text), origin,
                        &layout, metrics, s.decoration);
    if (status != kStatusSuccess) {
        *error = std::string("the row ") + spec.name + " did not lay out" + StatusText(status);
        return false;
    }
    return true;
}

// Draws one sample by the route NeedsLayout picks and returns its advance and ink edges in the
// same form either way, in canvas coordinates. DrawRow uses the advance to place the next sample.
bool TTextSheetPainter::DrawSample(const TSample& s, const TRowSpec& spec, TSheetFont* font, TPoint origin,
                                   TTextSheetInk* ink, int32_t* advance, std::string* error)
{
    if (NeedsLayout(s, spec)) {
        TTextMetrics metrics;
        if (!DrawThroughLayout(s, spec, font, origin, &metrics, advance, error))
            return false;
        *ink = TTextSheetInk{metrics.words[kLineInkLeft], metrics.words[kLineInkRight]};
        return true;
    }
    TLayoutOptions options;
    options.direction = s.direction;
    // Spacing is switched on only for a value other than zero, so the 0 px sample is a plain
    // request and serves as the reference.
    options.hasLetterSpacing = s.letterSpacing != 0 ? 1 : 0;
    options.letterSpacing = s.letterSpacing;
    options.wordSpacingKind = s.wordSpacingKind;
    options.wordSpacing = s.wordSpacing;
    // The width is needed before the text is drawn, because the marks must go down first to lie
    // beneath the glyphs. Hence the separate measuring call with the same options.
    if (spec.tabs) {
        double measured = 0;
        const int32_t status = engine->MeasureText(-1, &measured, font->handle.get(), s.text, -1, &options);
        if (status != kStatusSuccess) {
            *error = std::string("the row ") + spec.name + " did not measure" + StatusText(status);
            return false;
        }
        DrawTabStops(origin, static_cast<int32_t>(measured));
    }
    client->SetColour(kInk);
    TTextRunMetrics metrics;
    const int32_t status =
        engine->DrawText(client.get(), font->handle.get(), s.text, -1, origin.x, origin.y, 0, &options, &metrics);
    if (status != kStatusSuccess) {
        *error = std::string("the row ") + spec.name + " did not lay out" + StatusText(status);
        return false;
    }
    // Advance x, ink left and ink right of the run.
    *advance = static_cast<int32_t>(metrics.values[0]);
    *ink = TTextSheetInk{static_cast<int32_t>(metrics.values[2]), static_cast<int32_t>(metrics.values[4])};
    return true;
}

// Draws the row shifted by `shift` (one tile of the page); with `record`
// the row's page positions are stored.
bool TTextSheetPainter::DrawRow(const TRowSpec& spec, TSheetFont* font, int32_t top, TTextSheetRow* row, TPoint shift,
                                bool record, std::string* error)
{
    Fill(TRect{kMargin + shift.x, top + shift.y, kPageWidth - kMargin + shift.x, top + 1 + shift.y}, kRuleColour);
    TPoint origin{kTextSheetSamplesLeft + shift.x, row->baseline + shift.y};
    std::vector<int32_t> advances;
    for (const TSample& s : spec.samples) {
        TTextSheetInk ink{};
        int32_t advance = 0;
        if (!DrawSample(s, spec, font, origin, &ink, &advance, error))
            return false;
        // Taking the shift off again turns canvas positions into page positions. Recording on one
        // tile only keeps a sample from being listed three times.
        if (record)
            row->samples.push_back(TTextSheetInk{ink.left - shift.x, ink.right - shift.x});
        advances.push_back(advance);
        // Samples are placed by advance and not by ink, with a fixed gap between them.
        origin.x += advance + kSampleGap;
    }

    if (!Text(caption, Wide(spec.caption), TPoint{kMargin + shift.x, top + 24 + shift.y}, kCaptionColour, error))
        return false;
    std::string from = "glyphs: ";
    for (size_t i = 0; i < row->families.size(); ++i)
        from += (i > 0 ? ", " : "") + row->families[i];
    // What kerning did to the line, as measured, not what the face claims.
    if (spec.samples.size() == 2 && spec.samples[0].kerning != spec.samples[1].kerning) {
        char moved[64];
        std::snprintf(moved, sizeof moved, "; kerning: %+d px", advances[0] - advances[1]);
        from += moved;
    }
    const bool throughLayout =
        std::any_of(spec.samples.begin(), spec.samples.end(), [&](const TSample& s) { return NeedsLayout(s, spec); });
    if (!Text(note, Wide(from), TPoint{kMargin + shift.x, top + 42 + shift.y}, kNoteColour, error))
        return false;
    // The engine's client interface has no option for these; the note
    // says that the row went to the layout directly.
    const bool kerningOff = std::any_of(spec.samples.begin(), spec.samples.end(),
                                        [](const TSample& s) { return s.kerning == 0 && s.decoration == 0; });
    if (throughLayout && !Text(note,
                               Wide(kerningOff ? "unkerned: no client option, layout directly"
                                               : "no client option: drawn by the layout directly"),
                               TPoint{kMargin + shift.x, top + 56 + shift.y}, kNoteColour, error))
        return false;
    return true;
}

// Composes the whole page in memory and writes the file last, so a row that fails leaves no new
// image behind. Bands follow one another downwards: the title, then the rows in table order.
bool TTextSheetPainter::Write(const std::string& title, const std::string& subtitle, const std::vector<TRowSpec>& rows,
                              const std::string& path, TTextSheet* sheet, std::string* error)
{
    // Must add up the same heights as the row loop below; if it came out smaller, Compose would
    // refuse the last bands. The extra margin stays blank at the bottom.
    int32_t height = kTitleHeight + kMargin;
    for (const TRowSpec& spec : rows)
        height += spec.path ? kPathRowHeight : kRowHeight;
    int32_t status = kStatusSuccess;
    page.reset(BitmapCreate(&status, kFormatTtrrggbb, kPageWidth, height, 0, nullptr));
    if (page == nullptr) {
        *error = "out of memory";
        return false;
    }
    // Covers the bottom margin, which no band ever paints.
    for (int32_t y = 0; y < page->height; ++y)
        std::memset(page->pixels + static_cast<int64_t>(y) * page->stride, 0xFF, static_cast<size_t>(page->width) * 4);
    if (!Compose(
            0, kTitleHeight,
            [&](TPoint shift) {
                return Text(heading, Wide(title), TPoint{kMargin + shift.x, kMargin + kTitleSize + shift.y}, kInk,
                            error) &&
                       Text(note, Wide(subtitle), TPoint{kMargin + shift.x, kMargin + kTitleSize + 20 + shift.y},
                            kNoteColour, error);
            },
            error))
        return false;
    sheet->path = path;
    sheet->rows.clear();
    int32_t top = kTitleHeight;
    for (const TRowSpec& spec : rows) {
        const int32_t rowHeight = spec.path ? kPathRowHeight : kRowHeight;
        TSheetFont* font = SampleFont(spec, error);
        if (font == nullptr)
            return false;
        sheet->rows.emplace_back();
        // Valid for this pass only: the next emplace_back may move the rows.
        TTextSheetRow* row = &sheet->rows.back();
        row->name = spec.name;
        row->top = top;
        row->bottom = top + rowHeight;
        // A 62 pixel row has its baseline at 62 * 5 / 8 = 38 below its top, by integer division.
        // The path row passes its top instead, since PathCurve adds its own offsets.
        row->baseline = spec.path ? top : top + rowHeight * 5 / 8;
        row->families = Families(spec, font);
        // True for the first tile, whose horizontal shift is zero; that pass records the ink
        // positions.
        bool first = true;
        const bool drawn = Compose(
            top, rowHeight,
            [&](TPoint shift) {
                const bool done = DrawRow(spec, font, top, row, shift, first, error);
                first = false;
                return done;
            },
            error);
        if (!drawn)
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
    // Pointer to the member that holds the requested font's path, so the table can name a font
    // before any paths are known.
    std::string TTextSheetFonts::*font; // null: the style sheet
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
    {"text-styles.png", "text-styles.png: DejaVu Sans, Serif and Sans Mono, regular, synthetic bold and slant", nullptr,
     nullptr},
};

// The 24 is typed out here and has to be changed along with kSampleSize.
constexpr char kFeatureSubtitle[] =
    "requested at 24 px through the font engine's client interface; fallback faces: Garuda (Thai), NanumGothic "
    "(Hangul), DejaVu Sans (Hebrew, Arabic)";
// Repeats kStyleSampleSize, kWeightBold and kStyleSlanted as text, so it must be kept in step with
// them.
constexpr char kStyleSubtitle[] = "requested at 28 px through the font engine's client interface, weight 700 and "
                                  "style 2; only the regular files are registered, so bold and slant are synthetic";

} // namespace

// The values are given by position, so they must follow the order of the struct's fields. Only the
// two converted fonts are looked for in fontDir.
TTextSheetFonts DefaultTextSheetFonts(const std::string& fontDir)
{
    return TTextSheetFonts{KAVRO_TEXT_SHEET_DEJAVU_SANS,     fontDir + "/hershey-sans.sff4",
                           fontDir + "/dejavu-sans-8.cbtf",  KAVRO_TEXT_SHEET_GARUDA,
                           KAVRO_TEXT_SHEET_NANUM_GOTHIC,    KAVRO_TEXT_SHEET_DEJAVU_SERIF,
                           KAVRO_TEXT_SHEET_DEJAVU_SANS_MONO};
}

// File names without a directory, in the order WriteTextSheets writes them.
std::vector<std::string> TextSheetNames()
{
    std::vector<std::string> names;
    for (const TSheetKind& kind : kSheets)
        names.push_back(kind.file);
    return names;
}

// Writes the sheets in table order and stops at the first failure; sheets finished before it stay
// on disk and in the list. The list may be null, and is appended to without being cleared.
bool WriteTextSheets(const TTextSheetFonts& fonts, const std::string& outDir, std::vector<TTextSheet>* written,
                     std::string* error)
{
    for (const TSheetKind& kind : kSheets) {
        // A new painter, and so a new engine, for each sheet: fonts and fallback families
        // registered for one cannot answer requests on the next.
        TTextSheetPainter painter;
        TTextSheet sheet;
        const bool styles = kind.font == nullptr;
        const bool started = styles ? painter.StartStyles(fonts, error)
                                    : painter.StartFeatures(fonts, fonts.*kind.font, kind.familyOverride, error);
        if (!started || !painter.Write(kind.title, styles ? kStyleSubtitle : kFeatureSubtitle,
                                       styles ? StyleRows() : FeatureRows(), outDir + "/" + kind.file, &sheet, error))
            return false;
        if (written != nullptr)
            written->push_back(sheet);
    }
    return true;
}

} // namespace fontsheet
