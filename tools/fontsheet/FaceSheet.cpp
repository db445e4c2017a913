/*
 * Renders sample lines of outline fonts in several scripts and synthesized styles to PNG pages,
 * one per face, and can also report where a shaped line's glyphs land. WriteFaceSheets switches
 * the allocator and calls DrawFaceSheets, which feeds every font file to one FaceSheets object and
 * has its Draw build the pages. Draw sends plain scripts through Text, which kerns pair by pair,
 * and clustered ones through ShapedLayout, which passes placed glyphs to a callback.
 * PlaceShapedLine uses that same layout with a callback that records positions instead of drawing.
 * Start has to succeed first, because it sets up the driver, engine, shaper chain and label face
 * that the rest depends on.
 */
#include "FaceSheet.h"

#include "FontSheet.h"

#include "graphics/Bitmap.h"
#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"
#include "graphics/RasterCanvas.h"
#include "graphics/SfntFont.h"
#include "graphics/ShaperChain.h"
#include "png_io/Png.h"

#include "base/Allocator.h"
#include "base/LibraryContext.h"
#include "base/Status.h"

#include <cmath>
#include <memory>

namespace fontsheet {
namespace {

constexpr int32_t kSampleSize = 26;
constexpr int32_t kLabelSize = 14;
constexpr int32_t kLineHeight = 40;
constexpr int32_t kBandPadding = 10;
constexpr int32_t kBandHeader = 24; // the style's name
constexpr int32_t kLabelWidth = 150;
constexpr int32_t kPageWidth = 1100;
constexpr int32_t kMargin = 12;
constexpr int32_t kTitleHeight = 36;
constexpr int32_t kSheetMemoryLimit = 96 << 20;
// Start opens this font for titles and captions and fails without it, whichever fonts are to be
// shown.
constexpr char kLabelFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Script {
    const char* name;
    // This single code point decides whether a face gets the script's line; the other characters
    // of the text are not tested beforehand.
    char32_t probe;
    const char* text; // UTF-8
    bool shaped;      // cut into clusters by the face's shaper and the chain
};

const Script kScripts[] = {
    {"Latin", U'A', "Sphinx of black quartz, judge my vow. AVATAR Wo fi 0123", false},
    {"Thai", U'\u0E01',
     "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22 \u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35 "
     "\u0E01\u0E34\u0E19\u0E02\u0E49\u0E32\u0E27 \u0E19\u0E49\u0E33",
     true},
    {"Devanagari", U'\u0905',
     "\u0939\u093F\u0928\u094D\u0926\u0940 \u0928\u092E\u0938\u094D\u0924\u0947 "
     "\u0926\u0941\u0928\u093F\u092F\u093E \u0915\u094D\u0937",
     true},
    {"Hangul", U'\uAC00', "\uD55C\uAD6D\uC5B4 \uC548\uB155\uD558\uC138\uC694 \uB2E4\uB78C\uC950", false},
    {"CJK", U'\u4E00', "\u4E2D\u6587 \u6C49\u5B57 \u4F60\u597D\u4E16\u754C \u65E5\u672C\u8A9E \u6F22\u5B57", false},
};

struct Style {
    const char* name;
    uint32_t styleBits; // added to the face's style word
    // Goes into the spec's effect word unchanged, while styleBits is merged with the style the
    // face already has.
    uint32_t effects;
};

// Bold and slant are asked for through the style word, as a caller would,
// and the face synthesizes what it lacks.
const Style kStyles[] = {
    {"regular", 0, 0},
    {"bold", 0, 0x80},
    {"slant", kFontStyleSlanted, 0},
    {"small capitals", 0, kFontEffectSmallCaps},
    {"fixed pitch", 0, kFontEffectFixedPitch},
};

// Lets a unique_ptr release a page through BitmapDestroy on every return path.
struct BitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, BitmapDeleter>;

std::u32string Decode(const char* utf8)
{
    std::u32string out;
    // Bytes are read as unsigned, since the comparisons with 0xC0 and above would fail on a signed
    // char.
    for (const auto* p = reinterpret_cast<const unsigned char*>(utf8); *p != 0;) {
        char32_t c = *p++;
        // The lead byte tells how many continuation bytes follow, and the mask below strips its
        // length bits. For E0 B8 81, extra is 2 and c becomes 0; then 0x38, then 0x38 << 6 | 0x01
        // = 0xE01.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
        // A sequence cut short ends at the first byte that is not a continuation. The terminating
        // zero is such a byte, so the loop cannot run past the string.
        for (; extra > 0 && (*p & 0xC0) == 0x80; --extra)
            c = c << 6 | (*p++ & 0x3F);
        out.push_back(c);
    }
    return out;
}

std::u16string ToUtf16(const std::u32string& text)
{
    std::u16string out;
    for (char32_t c : text) {
        // Code points beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600, whose upper
        // part 0x3D gives D83D and whose lower ten bits 0x200 give DE00.
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// The directory is removed before the extension, so a dot in a directory name is not mistaken for
// one. "/a/b.c/Sans-Bold.ttf" gives "Sans-Bold", and a name without a dot is kept whole.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

class FaceSheets {
public:
    // Each step needs the one before it: the label font can be added only once the manager has a
    // driver for it. A false return leaves the object unfit for drawing.
    bool Start(std::string* error)
    {
        int32_t status = kStatusSuccess;
        TSfntFontDriver* driver = TSfntFontDriver::Create(&status);
        if (driver == nullptr || manager.AddDriver(driver) != 0 || engine.Init() != 0) {
            *error = "cannot start FreeType or the rasterizers";
            return false;
        }
        chain.reset(TShaperChain::New(&status, kScriptSetEvery));
        if (chain == nullptr) {
            *error = "out of memory";
            return false;
        }
        TFontFile* labels = nullptr;
        if (Add(kLabelFont, &labels) != 0) {
            *error = std::string("cannot open the label font ") + kLabelFont;
            return false;
        }
        // Valid because the manager's one driver is the sfnt driver added above. The label face is
        // the first face of the file.
        labelFace = static_cast<TSfntFontFace*>(labels->Face(0));
        return true;
    }

    // Returns the manager's status, with 0 for success. The widened path is a local, so
    // source.path is good for the duration of the AddFont call.
    int32_t Add(const std::string& path, TFontFile** file)
    {
        const std::u16string wide(path.begin(), path.end());
        TFontSource source;
        source.kind = kFontSourcePath;
        source.path = wide.c_str();
        return manager.AddFont(source, file, nullptr, false, 0, 0, 0);
    }

    // Draws the text from the origin glyph by glyph; the pen advances by
    // each glyph's advance and the face's kerning. Characters the face
    // lacks are left out.
    void Text(TCanvas* canvas, TSfntFontFace* face, const TFontSpec& spec, const std::u32string& text, TPoint origin)
    {
        // Every layout takes a fresh request id from the counter shared with ShapedLayout. If the
        // face cannot be prepared, nothing is drawn.
        if (face->PrepareFor(&engine, spec, nextId++) != 0)
            return;
        // The pen is 16.16 fixed point in 64 bits, so fractions of a pixel survive from glyph to
        // glyph.
        int64_t pen = int64_t{origin.x} << 16;
        int32_t previous = -1;
        // Also guards the first character, when previous is still -1 and must not reach Kerning.
        bool previousKerns = false; // the previous glyph starts a pair the face kerns
        for (char32_t c : text) {
            const auto code = static_cast<int32_t>(c);
            int32_t status = kStatusSuccess;
            uint32_t applied = 0;
            std::unique_ptr<TGlyphEntry> glyph(face->FindGlyphInRing(&status, &engine, code, 0, 0, &applied));
            // A skipped character leaves previous untouched, so the glyphs on either side of it
            // are kerned as neighbours.
            if (glyph == nullptr)
                continue;
            // Fixed-pitch text keeps its pitch.
            if (previousKerns && face->FixedAdvance() == 0)
                pen += face->Kerning(previous, code);
            // Only the drawing position is rounded, not the pen. Advances of 7.4 put glyphs at 0,
            // 7, 15 and 22; rounding the pen itself would give 0, 7, 14 and 21 and let the error
            // grow.
            const int32_t x = static_cast<int32_t>((pen + 0x8000) >> 16);
            // Tests where a glyph starts: one at x = 1088 is still drawn, and the line ends at the
            // first one beyond.
            if (x > kPageWidth - kMargin)
                break;
            glyph->Draw(canvas, TPoint{x, origin.y});
            pen += glyph->metrics.advance;
            previous = code;
            const uint16_t pair = kGlyphKerningLeft | kGlyphFaceKerning;
            // Both flags must be set; a glyph with just one of them starts no kerned pair.
            previousKerns = (glyph->glyphFlags & pair) == pair;
        }
    }

    // Lays the text out shaped and hands each glyph with its origin to
    // `use`, which answers false to stop. The runner cuts the text into
    // clusters, asking the face's own shaper first (HarfBuzz for Indic and
    // Thai faces with layout tables), then the chain. A cluster's glyphs
    // stand at the pen where it starts, placed by their records:
    // HarfBuzz's offsets are absolute, in 1/64 pixel from that pen; the
    // rule-based shapers' marks sit against the glyphs before them. The pen
    // then moves by the advances of all but those marks.
    template <typename Use>
    void ShapedLayout(TSfntFontFace* face, const TFontSpec& spec, const std::u32string& text, TPoint origin, Use use)
    {
        if (face->PrepareFor(&engine, spec, nextId++) != 0)
            return;
        // The run points into this string, so it has to live until the last cluster is shaped.
        const std::u16string units = ToUtf16(text);
        TShapeRun run;
        run.text = units.data();
        // The run covers the whole text, so its end and the text's end are the same unit index.
        run.textEnd = static_cast<int32_t>(units.size());
        run.runEnd = run.textEnd;
        run.pixelSize = spec.size;
        run.source = face;
        TShapeRunner runner(chain.get());
        if (runner.BeginRun(run, nullptr) != 0)
            return;
        TClusterPlacementContext context;
        context.pixelSize = spec.size;
        // The box reaches three quarters of the size above the baseline and one quarter below. At
        // size 26 with the baseline at 100 it spans 80.5 to 106.5.
        context.runBox =
            TDoubleRect{0, origin.y - spec.size * 0.75, static_cast<double>(kPageWidth), origin.y + spec.size * 0.25};
        context.referenceLine = origin.y;
        int64_t pen = int64_t{origin.x} << 16;
        int32_t cursor = runner.Run().runStart;
        TClusterResult cluster;
        // The runner moves the cursor past each cluster it returns; a result of 0 ends the line.
        while (runner.ShapeNextCluster(&cursor, &cluster) != 0) {
            // Held fixed while pen moves through the cluster, because absolute offsets count from
            // the cluster's start and not from the current glyph.
            const TDoublePoint clusterPen{pen / 65536.0, static_cast<double>(origin.y)};
            // Starts empty for each cluster, so marks are placed against glyphs of their own
            // cluster and not the previous one.
            TDoubleRect clusterBox;
            for (int32_t k = 0; k < cluster.glyphCount; ++k) {
                const uint32_t code = cluster.glyphs[k];
                const bool faceGlyph = (code & kGlyphCodeFaceGlyph) != 0;
                // Bits 16 to 30 of a face glyph's code name its face and the low 16 bits its
                // index. With the flag set, 3 << 16 | 0x45 means glyph 69 of face 3; if this face
                // has another id, the glyph is skipped, as its index would mean a different shape
                // here.
                if (faceGlyph && ((code >> 16) & 0x7FFF) != static_cast<uint32_t>(face->id))
                    continue;
                // The face takes a glyph index as a negative code point.
                const int32_t c = faceGlyph ? -static_cast<int32_t>(code & 0xFFFF) : static_cast<int32_t>(code);
                int32_t status = kStatusSuccess;
                uint32_t applied = 0;
                std::unique_ptr<TGlyphEntry> glyph(face->FindGlyphInRing(&status, &engine, c, 0, 0, &applied));
                if (glyph == nullptr)
                    continue;
                const TGlyphMetrics& m = glyph->metrics;
                const TGlyphPlacement& record = cluster.placement[k];
                // True for a mark set against earlier glyphs, false for an unplaced glyph and for
                // one with absolute offsets.
                const bool anchored = record.anchor != kAnchorNone && (record.anchor & kAnchorAbsolute) == 0;
                TDoublePoint at{pen / 65536.0, static_cast<double>(origin.y)};
                const TDoubleRect box{static_cast<double>(m.left), static_cast<double>(m.top),
                                      static_cast<double>(m.left + m.width), static_cast<double>(m.top + m.height)};
                if (record.anchor != kAnchorNone)
                    at = PlaceClusterMark(context, record, record.anchor & kAnchorAbsolute ? clusterPen : at, box,
                                          &clusterBox);
                // Marks neither widen the box here nor move the pen. Were their advance added, the
                // following glyph would be pushed away from its base.
                if (!anchored) {
                    UnionRects(&clusterBox,
                               TDoubleRect{at.x + box.left, at.y + box.top, at.x + box.right, at.y + box.bottom});
                    pen += m.advance;
                }
                // Rounding waits until placement is finished, so fractional offsets and pen
                // positions combine first. Halves go away from zero: -2.5 becomes -3.
                const TPoint placed{static_cast<int32_t>(std::lround(at.x)), static_cast<int32_t>(std::lround(at.y))};
                // A false answer ends the whole layout, not just the current cluster. The glyph is
                // still owned by this loop, so the callback must not keep a reference to it.
                if (!use(*glyph, face->GlyphIndex(c), placed))
                    return;
            }
        }
    }

    void ShapedText(TCanvas* canvas, TSfntFontFace* face, const TFontSpec& spec, const std::u32string& text,
                    TPoint origin)
    {
        ShapedLayout(face, spec, text, origin, [canvas](TGlyphEntry& glyph, int32_t, TPoint at) {
            // The same right limit as in Text: the first glyph starting beyond 1088 ends the line.
            if (at.x > kPageWidth - kMargin)
                return false;
            glyph.Draw(canvas, at);
            return true;
        });
    }

    // Draws in the colour the canvas has at the time, so callers set it first. The text is decoded
    // as UTF-8.
    void Label(TCanvas* canvas, const std::string& text, int32_t size, TPoint origin)
    {
        TFontSpec spec;
        spec.family = labelFace->key.family;
        spec.styleWord = labelFace->key.styleWord;
        spec.size = size;
        Text(canvas, labelFace, spec, Decode(text.c_str()), origin);
    }

    bool Draw(TSfntFontFace* face, const std::string& title, const std::string& outPath, std::string* error)
    {
        // Chosen before the page is measured, so scripts the face lacks take up no space.
        std::vector<const Script*> scripts;
        for (const Script& s : kScripts)
            if (face->HasGlyph(static_cast<int32_t>(s.probe)))
                scripts.push_back(&s);
        // Every style repeats the same lines, so all bands are equally high. With three scripts a
        // band is 24 + 120 + 10 = 154, and the five styles make the page 12 + 36 + 770 + 12 = 830
        // high.
        const int32_t band = kBandHeader + static_cast<int32_t>(scripts.size()) * kLineHeight + kBandPadding;
        const int32_t height = kMargin + kTitleHeight + static_cast<int32_t>(std::size(kStyles)) * band + kMargin;
        int32_t status = kStatusSuccess;
        BitmapPtr page(BitmapCreate(&status, kFormatTtrrggbb, kPageWidth, height, 0, nullptr));
        if (page == nullptr) {
            *error = "out of memory";
            return false;
        }
        TRasterCanvas canvas(&engine, page.get(), static_cast<const uint8_t*>(nullptr));
        canvas.SetColour(0x00000000);
        Label(&canvas, title, 18, TPoint{kMargin, kMargin + 22});
        int32_t top = kMargin + kTitleHeight;
        for (const Style& style : kStyles) {
            canvas.SetColour(0x00D0D0D0);
            canvas.FillRect(TRect{kMargin, top, kPageWidth - kMargin, top + 1}, true);
            canvas.SetColour(0x00203090);
            Label(&canvas, style.name, kLabelSize, TPoint{kMargin, top + 18});
            // This is a baseline, set 10 pixels above the bottom of its line. The first band
            // starts at 48, so its baselines are 102, 142 and so on; with three scripts the last
            // is 182 and the band ends at 202.
            int32_t line = top + kBandHeader + kLineHeight - 10;
            for (const Script* script : scripts) {
                canvas.SetColour(0x00808080);
                Label(&canvas, script->name, 11, TPoint{kMargin + 12, line});
                TFontSpec spec;
                spec.family = face->key.family;
                // The style bits are added to the face's own, so a face that is already bold or
                // slanted keeps that in every row.
                spec.styleWord = face->key.styleWord | style.styleBits;
                spec.size = kSampleSize;
                spec.effectWord = style.effects;
                // The caption left the canvas grey, so black has to be set again before the
                // sample.
                canvas.SetColour(0x00000000);
                const TPoint at{kMargin + kLabelWidth, line};
                if (script->shaped)
                    ShapedText(&canvas, face, spec, Decode(script->text), at);
                else
                    Text(&canvas, face, spec, Decode(script->text), at);
                line += kLineHeight;
            }
            top += band;
        }
        if (!png_io::WritePng(outPath, PageImage(page.get()))) {
            *error = "cannot write " + outPath;
            return false;
        }
        return true;
    }

    TFontManager manager;
    // The engine is given the manager's address, so the manager is declared before it and
    // destroyed after it.
    TFaceEngine engine{&manager};
    std::unique_ptr<TShaperChain> chain;
    // Not owned; Start sets it to a face of a file added to the manager.
    TSfntFontFace* labelFace = nullptr;
    int32_t nextId = 1;
};

bool DrawFaceSheets(const std::vector<std::string>& fontPaths, const std::string& directory,
                    std::vector<std::string>* written, std::string* error)
{
    // One object serves all fonts, so the label font and the shaper chain are set up once.
    FaceSheets sheets;
    if (!sheets.Start(error))
        return false;
    for (const std::string& path : fontPaths) {
        TFontFile* file = nullptr;
        const int32_t status = sheets.Add(path, &file);
        if (status != 0) {
            *error = "cannot open " + path + " (status " + std::to_string(status) + ")";
            return false;
        }
        // A collection gets one page per face. Face 0 keeps the plain file name and later ones add
        // their index, as in "wqy-microhei" and "wqy-microhei-1".
        for (int32_t i = 0; i < file->FaceCount(); ++i) {
            auto* face = static_cast<TSfntFontFace*>(file->Face(i));
            std::string name = BaseName(path);
            if (i > 0)
                name.append("-").append(std::to_string(i));
            const std::string out = directory + "/faces-" + name + ".png";
            std::string title = name;
            if (const TStringBase* style = face->StyleName(); style != nullptr) {
                title += " (";
                // The title is handled as UTF-8, so UTF-16 units from 0x80 up become '?' instead
                // of being cut to a single, possibly malformed byte.
                for (int32_t k = 0; k < style->Length(); ++k)
                    title += static_cast<char>(style->Data()[k] < 0x80 ? style->Data()[k] : '?');
                title += ")";
            }
            title += ": each style synthesized by the face, Thai and Devanagari shaped";
            if (!sheets.Draw(face, title, out, error))
                return false;
            // Appended only once the page is on disk, so after a failure the list names the pages
            // finished before it.
            written->push_back(out);
        }
    }
    return true;
}

} // namespace

const std::vector<std::string>& DefaultFaceSheetFonts()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> fonts = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
        "/usr/share/fonts/truetype/tlwg/Garuda.ttf",
        "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf",
        "/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
        "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    };
    return fonts;
}

bool PlaceShapedLine(const std::string& fontPath, const std::string& utf8, int32_t size,
                     std::vector<PlacedGlyph>* placed, std::string* error)
{
    // Cleared before anything can fail, so an early error leaves no positions from a previous
    // call.
    placed->clear();
    FaceSheets sheets;
    if (!sheets.Start(error))
        return false;
    TFontFile* file = nullptr;
    if (const int32_t status = sheets.Add(fontPath, &file); status != 0) {
        *error = "cannot open " + fontPath + " (status " + std::to_string(status) + ")";
        return false;
    }
    auto* face = static_cast<TSfntFontFace*>(file->Face(0));
    TFontSpec spec;
    spec.family = face->key.family;
    spec.styleWord = face->key.styleWord;
    spec.size = size;
    // With the origin at (0, 0), the recorded positions are offsets from the start of the
    // baseline. The callback always answers true, so the page margin does not cut a long line
    // short.
    sheets.ShapedLayout(face, spec, Decode(utf8.c_str()), TPoint{0, 0},
                        [placed](TGlyphEntry&, int32_t glyph, TPoint at) {
                            placed->push_back(PlacedGlyph{glyph, at.x, at.y});
                            return true;
                        });
    return true;
}

bool WriteFaceSheets(const std::vector<std::string>& fontPaths, const std::string& directory,
                     std::vector<std::string>* written, std::string* error)
{
    // Pages and glyphs come from an allocator of their own: the pages are
    // larger than the library's default allocation limit.
    TMallocAllocator allocator(kSheetMemoryLimit);
    TAllocator* previous = SetContextAllocator(&allocator);
    const bool done = DrawFaceSheets(fontPaths, directory, written, error);
    // By now DrawFaceSheets has destroyed its FaceSheets, so the fonts, engine and glyphs were
    // released while this allocator was still installed. The previous one must be back before the
    // local allocator goes out of scope.
    SetContextAllocator(previous);
    return done;
}

} // namespace fontsheet
