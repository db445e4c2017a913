// TTextItems, the item iterator of the text layout: it walks the text in
// the line's direction and hands out one item at a time, a simple character
// or a cluster of a complex run shaped by the engine's shaper chain (the
// faces' own shapers first, through the iterator's face shaper), with its
// glyphs looked up in the core's glyph cache.
//
// Glyph entries an item points at stay valid until Release: Begin raises
// the core's glyph-cache lock count, so nothing evicts them meanwhile.
#pragma once

#include "graphics/FaceShaper.h"
#include "graphics/FontEngineCore.h"
#include "graphics/Geometry.h"
#include "graphics/ShaperChain.h"
#include "graphics/TextLayout.h"

#include "base/Array.h"

#include <cstdint>

class TGlyphEntry;

constexpr int32_t kItemsEnd = 8;

struct TLayoutGlyph {
    TGlyphEntry* entry = nullptr; // null: the item's empty box
    int32_t code = 0;             // what the entry was looked up by
    TDoublePoint offset;          // from the item's origin, y downwards
    bool plain = true;            // no placement record: kerning applies
};

struct TTextItem {
    int32_t glyphCount = 0;
    TLayoutGlyph glyphs[kClusterMaxGlyphs];
    double advance = 0;
    TDoubleRect box; // ink, relative to the item's origin
    bool emptyBox = false;
    bool tab = false;
    bool space = false; // the first glyph code is U+0020
    bool rightToLeft = false;
    // Source positions the item covers.
    int32_t start = 0;
    int32_t end = 0;

    // Back to an empty item. Every reader stops at glyphCount and every
    // writer sets the glyphs it counts, so the glyphs are left as they are:
    // an item is reset for every character.
    void Reset()
    {
        glyphCount = 0;
        advance = 0;
        box = TDoubleRect();
        emptyBox = false;
        tab = false;
        space = false;
        rightToLeft = false;
        start = 0;
        end = 0;
    }
};

class TTextItems final : public TShapingFaceFinder {
public:
    TTextItems(TFontEngineCore* core, TCanvas* drawCanvas, TCoreFont* textFont, const TStringBase& text,
               const TTextLayout& layout);
    ~TTextItems() override { Release(); }
    TTextItems(const TTextItems&) = delete;
    TTextItems& operator=(const TTextItems&) = delete;

    // Raises the lock count and begins drawing on the canvas.
    int32_t Begin();
    // Undoes Begin; safe to call twice.
    void Release();

    // 0 with the next item laid out at pen (the glyph offsets take its
    // fractions where they apply), kItemsEnd at the end, or a failure.
    int32_t NextItem(TTextItem* item, TDoublePoint pen);

    bool RightToLeft() const { return backwards; }
    // Positioned glyphs take the fractions of their positions as offsets.
    void SetFractionalOffsets(bool on) { fractional = on; }

    TFontFace* FaceFor(int32_t codePoint, void** sizedFont) override;

private:
    struct TPendingCluster {
        TClusterResult result;
        int32_t start;
        int32_t end;
    };

    // The next character (decoded) in the walking direction at the walk
    // position, and its length in units.
    int32_t PeekCharacter(int32_t* units) const;
    bool IsSimple(int32_t c) const;
    int32_t ShapeRun();
    int32_t SimpleItem(TTextItem* item, TDoublePoint pen);
    int32_t ClusterItem(TTextItem* item, TDoublePoint pen, const TPendingCluster& cluster);
    int32_t CharacterItem(TTextItem* item, TDoublePoint pen, int32_t c, int32_t start, int32_t end);
    // The glyph, the replacement character's, or null (status 0) when
    // neither is there.
    TGlyphEntry* LookUp(int32_t* status, int32_t code, TDoublePoint at);
    int32_t PlaceGlyphs(TTextItem* item, TDoublePoint pen, const uint32_t* codes, const TGlyphPlacement* placement,
                        int32_t count, bool* missing);
    void EmptyBox(TTextItem* item);
    void FinishBox(TTextItem* item);

    TFontEngineCore* engine;
    TCanvas* canvas;
    TCoreFont* font;
    TFaceShaper faceShaper;
    TLayoutShaperSource shaperSource;
    TShapeRunner runner;
    const char16_t* text;
    int32_t textLength;
    // The iterated text [iterStart, iterEnd); the walk stands at `at`
    // (backwards: the end of what is left).
    int32_t iterStart = 0;
    int32_t iterEnd = 0;
    int32_t at = 0;
    bool backwards = false;
    bool shaping = true;
    bool showControls = false;
    bool password = false;
    bool fractional = false;
    int32_t caseTransform = 0;
    int32_t mask = '*';
    int32_t ellipsisStart = kNoCharacter;
    int32_t ellipsisEnd = kNoCharacter;
    // The clusters of the shaped run, handed out from `nextCluster` (from
    // the back when walking backwards).
    TArray clusters{sizeof(TPendingCluster)};
    int32_t nextCluster = 0;
    bool begun = false;
    bool drawing = false;
};
