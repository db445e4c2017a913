// Shaping: before glyphs are looked up, a run of UTF-16 text is cut into
// clusters, and each cluster becomes up to twelve glyph codes with placement
// records. The engine keeps a chain of small rule-based shapers; a face may
// also shape text itself (sfnt faces with layout tables do so through
// HarfBuzz), and its shaper is asked before the chain.
#pragma once

#include <cstdint>

constexpr int32_t kClusterMaxGlyphs = 12;

// A glyph code is a code point, or a glyph index of one face tagged with
// that face's key: 0x80000000 | (face id << 16) | glyph index.
constexpr uint32_t kGlyphCodeFaceGlyph = 0x80000000u;
inline uint32_t FaceGlyphCode(uint32_t faceId, uint32_t glyphIndex)
{
    return kGlyphCodeFaceGlyph | (faceId << 16) | (glyphIndex & 0xFFFFu);
}

// Where the cluster placement puts a mark against its base (or the run's
// box when the base's box is empty). 0: the glyph has no placement record
// and advances as a plain glyph.
enum : uint32_t {
    kAnchorNone = 0,
    kAnchorAboveGapLeft = 2,
    kAnchorAboveGapCentre = 4,
    kAnchorAboveGapRight = 8,
    kAnchorAboveLeft = 16,
    kAnchorAboveCentre = 32,
    kAnchorAboveRight = 64,
    kAnchorBelowGapLeft = 128,
    kAnchorBelowGapCentre = 256,
    kAnchorBelowGapRight = 512,
    kAnchorBelowLeft = 1024,
    kAnchorBelowCentre = 2048,
    kAnchorBelowRight = 4096,
    kAnchorCentred = 8192,
    kAnchorReferenceSpare = 0x4000, // at the reference line plus `spare2`
    kAnchorReferenceY = 0x8000,     // at the reference line plus `yOffset`, minus the mark height
    kAnchorKindMask = 0xFFFF,
    // The offsets are absolute, in 1/64 pixel from the pen position, and the
    // mark is not re-anchored (HarfBuzz positions). Without it they are in
    // units of size / 2048 on top of the anchor.
    kAnchorAbsolute = 0x10000,
};

struct TGlyphPlacement {
    uint32_t anchor = kAnchorNone;
    int32_t xOffset = 0;
    int32_t yOffset = 0;
    int32_t spare1 = 0;
    int32_t spare2 = 0;
};

// What a shaper fills, one per cluster. The alternative, when its count is
// not 0, renders the same characters and is used when the font lacks a
// glyph of the first form; its marks carry their own placement records.
struct TClusterResult {
    int32_t glyphCount = 0;
    uint32_t glyphs[kClusterMaxGlyphs] = {};
    TGlyphPlacement placement[kClusterMaxGlyphs] = {};
    int32_t alternativeCount = 0;
    uint32_t alternative[kClusterMaxGlyphs] = {};
    TGlyphPlacement alternativePlacement[kClusterMaxGlyphs] = {};
};

class TShaperSource;

// The run the chain runner works on. Positions are code-unit indexes into
// `text`: the whole text is [textStart, textEnd) and may serve as context;
// the run being shaped ends at runEnd.
struct TShapeRun {
    const char16_t* text = nullptr;
    int32_t textStart = 0;
    int32_t textEnd = 0;
    int32_t runStart = 0;
    int32_t runEnd = 0;
    int32_t caseTransform = 0; // 0 none, else a kind of the case mapping (1..4)
    int32_t pixelSize = 0;     // the font size the placement offsets scale with
    // Asked first for every cluster of the run when present: a face or the
    // layout's shaper source.
    TShaperSource* source = nullptr;
};

class TShaper {
public:
    virtual ~TShaper() = default;
    // 1 when it took one or more characters at *cursor (the cursor then
    // stands after them) and filled the result; 0 when it declines.
    virtual int32_t ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result) = 0;
    // Called after ShapeCluster answered 1, for output beyond the cluster.
    virtual void Finish(TClusterResult* /*result*/) { }
};

// What can hand out a shaper over a range of text: the shaping slots of a
// face, and the layout's shaper source that stands in for the face.
class TShaperSource {
public:
    virtual ~TShaperSource() = default;
    virtual int32_t HasShaper() const { return 0; }
    // A shaper over the run (its range: text bounds as context, run start
    // and run end), or null. `sizedFont` is what the face renders for.
    virtual TShaper* CreateShaper(int32_t* status, const TShapeRun& /*run*/, void* /*sizedFont*/)
    {
        *status = 0;
        return nullptr;
    }
    virtual void ReleaseShaper(TShaper* /*shaper*/) { }
};
