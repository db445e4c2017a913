// HarfBuzz shaping of sfnt faces: the shaping state an Indic or Thai face
// keeps (its HarfBuzz face over the font's own tables), the font and Unicode
// functions HarfBuzz asks, the cutting of a run into items by script, and
// the shaper that turns HarfBuzz's glyphs into clusters for the chain
// runner. The sfnt face's shaping slots hand these shapers out.
#pragma once

#include "graphics/FreeTypePort.h"
#include "graphics/Geometry.h"
#include "graphics/Shaper.h"

#include "base/Memory.h"

#include <hb.h>

#include <cstdint>

class TSfntFontFace;

// Errors of the table loader and the contour point lookup.
constexpr FT_Error kHbErrorNotSfnt = 0x1A66;
constexpr FT_Error kHbErrorInvalidPoint = 0x1570;

// Script codes of the items (HarfBuzz's own numbering of the scripts it
// shapes); an item of code 0 is shaped without a script's rules.
enum : int32_t {
    kHbScriptCommon = 0,
    kHbScriptDevanagari = 8,
    kHbScriptThai = 18,
    kHbScriptHangul = 23,
    kHbScriptOgham = 24,
    kHbScriptRunic = 25,
    kHbScriptKhmer = 26,
    kHbScriptNko = 27,
    kHbScriptInherited = 28,
};

// The item script of a script of the text library (UnicodeGetScript).
int32_t HbScriptFromUnicode(int32_t unicodeScript);
// An item script as HarfBuzz's script tag.
hb_script_t HbScriptToHarfBuzz(int32_t itemScript);

// A run of text of one script, [start, end) in code units. With
// `saraAmRewrite` the item is a consonant, a tone mark and SARA AM, shaped
// as consonant, NIKHAHIT, tone mark, SARA AA into one cluster.
struct THbItem {
    int32_t start = 0;
    int32_t end = 0;
    int32_t script = kHbScriptCommon;
    bool saraAmRewrite = false;
};

// The item that starts at `start` and ends at most at `end`: inherited
// characters join the item, the first other character fixes its script and
// a character of another script ends it. In a Thai item a SARA AM after a
// tone mark ends the item two characters before it, or, as the third
// character, makes the item those three.
THbItem HbNextItem(const char16_t* text, int32_t start, int32_t end);

// Reads sfnt table `tag` of the face into `buffer`, or only its length into
// *length when `buffer` is null. kHbErrorNotSfnt for a face FreeType did not
// open as sfnt, else FreeType's error.
FT_Error HbLoadSfntTable(FT_Face face, uint32_t tag, uint8_t* buffer, uint32_t* length);
// The HarfBuzz face over the face's tables through HbLoadSfntTable, or null
// when the font has none of GDEF, GSUB and GPOS (or HarfBuzz fails).
hb_face_t* HB_NewFace(FT_Face face);
void HB_FreeFace(hb_face_t* face);

// Point `point` of the glyph's outline, loaded with `loadFlags` (unhinted
// when `designMetrics`), in 26.6 pixels, and the outline's point count.
// kHbErrorInvalidPoint when the glyph is no outline or the point is beyond it.
FT_Error HbGetPointInOutline(FT_Face face, int32_t loadFlags, bool designMetrics, uint32_t glyph, uint32_t point,
                             FT_Pos* x, FT_Pos* y, uint32_t* points);

// Unicode functions with the text library's category, combining class and
// mirroring over HarfBuzz's default set; shared and immutable.
hb_unicode_funcs_t* HbUnicodeFunctions();

// Where HarfBuzz's advances come from: the face's own until the engine
// core's glyph cache stands in for it.
class TGlyphAdvanceSource {
public:
    virtual ~TGlyphAdvanceSource() = default;
    // The advance of a glyph index at the face's prepared size, 16.16 pixels.
    virtual TFixed GlyphAdvance(uint32_t glyph) = 0;
};

// The advances the face's glyph images get (rounded to pixels, emboldened,
// fixed pitch), remembered for as long as what they follow from stays.
class TSfntFaceAdvances final : public TGlyphAdvanceSource {
public:
    explicit TSfntFaceAdvances(TSfntFontFace* owner) : face(owner) { }
    TFixed GlyphAdvance(uint32_t glyph) override;

private:
    static constexpr int32_t kCacheBits = 10;
    struct TCached {
        uint32_t glyph = 0xFFFFFFFFu;
        TFixed advance = 0;
    };
    // Everything of the face's preparation an advance depends on.
    struct TPrepared {
        TFixed horizontalSize = 0;
        TFixed verticalSize = 0;
        int32_t loadFlags = 0;
        int32_t weightFactor = 0;
        int32_t fixedAdvance = 0;
        bool operator==(const TPrepared&) const = default;
    };
    TSfntFontFace* face; // not owned
    TPrepared prepared;
    TCached cache[1 << kCacheBits];
};

// What an sfnt face of an Indic or Thai script keeps for shaping. The
// HarfBuzz face reads the FreeType face's tables and is freed before it.
class TSfntShaping final : public TLibraryObject {
public:
    // The state of a face whose script mask has any of bits 8..18, else
    // null with status 0; null with status 1 when memory runs out.
    static TSfntShaping* Create(int32_t* status, TSfntFontFace* face);
    ~TSfntShaping();
    TSfntShaping(const TSfntShaping&) = delete;
    TSfntShaping& operator=(const TSfntShaping&) = delete;

    // 0x80000000 | face id << 16; the manager numbers faces after opening.
    uint32_t FaceKey() const;
    // The face's glyph of a code point (its GlyphIndex), remembered: a
    // face's character map never changes.
    uint32_t NominalGlyph(uint32_t codePoint);

    TSfntFontFace* face; // not owned
    FT_Face freeTypeFace;
    hb_face_t* harfBuzzFace = nullptr; // owned; null without layout tables
    TSfntFaceAdvances advances;

private:
    explicit TSfntShaping(TSfntFontFace* owner);

    static constexpr int32_t kGlyphCacheBits = 10;
    struct TCachedGlyph {
        uint32_t codePoint = 0xFFFFFFFFu;
        uint32_t glyph = 0;
    };
    TCachedGlyph glyphCache[1 << kGlyphCacheBits];
};

// Shapes one run of one face through HarfBuzz, an item at a time, and
// hands out its clusters in text order. Made by the face's CreateShaper
// over a prepared face and freed by its ReleaseShaper.
class TSfntShaper final : public TShaper, public TLibraryObject {
public:
    // Null with status 1 when memory runs out.
    static TSfntShaper* Create(int32_t* status, TSfntShaping* shaping, TGlyphAdvanceSource* advances);
    ~TSfntShaper() override;
    TSfntShaper(const TSfntShaper&) = delete;
    TSfntShaper& operator=(const TSfntShaper&) = delete;

    // The cluster at *cursor. A cluster of more than kClusterMaxGlyphs
    // glyphs comes as consecutive clusters of at most that many; all but the
    // last leave the cursor where it is, the last moves it past the
    // characters. 0 hands the cluster to the chain (a HarfBuzz error or a
    // failed allocation, which sets Status() to 1).
    int32_t ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result) override;
    int32_t Status() const { return status; }

    // What HarfBuzz's font functions answer from.
    TSfntShaping* shaping;         // not owned
    TGlyphAdvanceSource* advances; // not owned
    int32_t loadFlags = 0;         // the face's, when the shaper was made
    uint32_t faceKey = 0;
    // What the glyph arrays are sized for at the start of an item; they
    // grow to HarfBuzz's count when it gives more.
    int32_t glyphsPerCharacter = 3;

private:
    TSfntShaper(TSfntShaping* state, TGlyphAdvanceSource* source);
    // Shapes the item that starts at `start`; false on a HarfBuzz error or a
    // failed allocation.
    bool ShapeItem(const TShapeRun& run, int32_t start);
    // HarfBuzz's output into the glyph arrays: false with *needed set when
    // they hold fewer than its glyphs.
    bool TakeGlyphs(int32_t* needed);
    bool Reserve(int32_t glyphs);
    // The first glyph of the cluster at text position `at`, or -1.
    int32_t FindCluster(int32_t at) const;
    void FreeArrays();

    hb_font_t* font = nullptr;
    hb_buffer_t* buffer = nullptr;
    int32_t status = 0;
    // Where the text HarfBuzz sees as context starts; its cluster values
    // count from there.
    int32_t contextStart = 0;
    // The shaped item and its glyphs in text order; `clusters` holds text
    // positions, the positions are HarfBuzz's, in 1/64 pixel.
    THbItem item;
    bool itemValid = false;
    int32_t glyphCount = 0;
    int32_t capacity = 0;
    uint32_t* glyphs = nullptr;
    int32_t* clusters = nullptr;
    hb_glyph_position_t* positions = nullptr;
    // The cluster being delivered in parts: its first glyph and how many of
    // its glyphs are delivered already.
    int32_t nextGlyph = 0;
    int32_t deliveredInCluster = 0;
};
