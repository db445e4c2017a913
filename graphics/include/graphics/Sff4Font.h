// The "sff4" scalable font format: glyphs assembled from shared component
// shapes placed with byte offsets and optional scales plus contours of their
// own, 7-bit coordinates on a small design grid, quadratic contours with
// implied on-curve points, and character coverage as ranges with presence
// bitmaps. TSff4FontDriver recognises the files; TSff4FontFace answers the
// engine core's face requests for them.
//
// Every offset and count read from a file is checked against the data
// before it is used: a broken file gives 0x52450006 (or 20 for a read past
// the end), never a read outside the data.
#pragma once

#include "graphics/FontFace.h"
#include "graphics/Outline.h"

#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t kSff4Magic = 0x73666634u; // "sff4"
constexpr uint32_t kSff4VersionLimit = 0x10002u;
constexpr int32_t kStatusSff4Invalid = 0x52450006;
constexpr int32_t kSff4TableCount = 12;
constexpr int32_t kSff4MaxContourPoints = 1000;
constexpr int32_t kSff4MaxNibbleBytes = 8;
constexpr int32_t kSff4SegmentBytes = 65536;
constexpr int32_t kSff4CacheBuckets = 128;
constexpr uint32_t kSff4NoMarker = 0xFFFF;

// Face flags of the header word.
enum : uint32_t {
    kSff4FaceFlagAdjustments = 4, // table 6 is present
    kSff4FaceFlagEmSizing = 0x800000,
};

// Per-contour flags of a loaded outline.
enum : int32_t {
    kSff4ContourMarked = 1, // first point marked while a size marker is active
    kSff4ContourFilled = 2, // the glyph lies in the table-9 range
};

enum : int32_t {
    kSff4WidthProportional = 0,
    kSff4WidthHalf = 1,
    kSff4WidthFull = 2,
};

enum : int32_t {
    kSff4AlignNone = 0,
    kSff4AlignLeft = 1,
    kSff4AlignCentre = 2,
    kSff4AlignRight = 3,
};

// Table 1 of a file with the defaults applied.
struct TSff4Metrics {
    int32_t emUnits = 105;
    int32_t scaleUnits = 0;
    int32_t ascent = 82;
    int32_t descent = 23;
    int32_t maxAscent = 82;
    int32_t maxDescent = 23;
    int32_t fixedAdvance = 0;
    int32_t baseline = 26;
    int32_t xHeight = 0;
    int32_t boxTop = 116;
    int32_t boxBottom = 16;
    int32_t boxLeft = 12;
    int32_t boxRight = 100;
    int32_t nWidth = 0;
    int32_t boldThreshold = 22;
    int32_t strokeFactor = 0;
    int32_t rendererParameter = 0;
};

struct TSff4Range {
    int32_t first = 0;
    int32_t end = 0; // exclusive
    int32_t glyphCount = 0;
    int32_t bitmapIndex = 0; // into TSff4FontFace::bitmaps
    int32_t listPosition = 0;
};

// The placement of one glyph element in grid units, 16.16: scale first,
// then the offset; the face's grid-to-pixel transform follows.
struct TSff4Placement {
    int64_t sx = 65536;
    int64_t sy = 65536;
    int64_t dx = 0;
    int64_t dy = 0;
};

struct TSff4ClassRange {
    int32_t first = 0;
    int32_t end = 0;
    uint32_t renderClass = 0;
};

// The pens of the prepared size. Centre-line contours are swept by the
// centre pen; filled contours are stroked by the bold pen, which is empty
// without a heavier synthetic weight. Below `boldThreshold` pixels the pens
// have whole-pixel sizes and a heavier weight widens the image by extraX
// pixels instead.
struct TSff4Pen {
    TFixed width = kFixedOne; // 16.16 pixels
    TFixed height = kFixedOne;
    TFixed boldWidth = 0;
    TFixed boldHeight = 0;
    int32_t extraX = 0; // whole pixels
    int32_t extraY = 0;
    bool synthetic = false; // the face applies the request's synthetic weight
    // How far the centre pen's ink lies right of and below a centred pen,
    // 26.6: the pen box reaches a pixel less left of (above) a centre line
    // than right of (below) it when the pen rounds to an odd number of
    // pixels, and the ink fills that box. Half a pixel then, else 0.
    int32_t inkX = 0;
    int32_t inkY = 0;
};

// The zone record of the grid fitting, recomputed by every preparation.
// Device 26.6, x right, y down, origin at the glyph origin, unless noted.
struct TSff4Zones {
    TFixedTransform transform; // grid to device, 16.16
    TFixed size = 0;           // 16.16 pixels
    int32_t emUnits = 0;
    int32_t baselineY = 0;
    int32_t xHeightY = 0;
    int32_t xHeightPixelY = 0;
    TRect box;
    TRect innerBox;
    TRect roundedBox;
    int32_t innerStepX = 0;
    int32_t innerStepY = 0;
    int32_t renderMode = 0;
    int32_t snapX = 0;
    int32_t snapY = 0;
    TRect penBox;          // whole pixels
    int32_t cellWidth = 0; // whole pixels
    // Pixels per grid unit along each axis, 16.16.
    TFixed scaleX = 0;
    TFixed scaleY = 0;

    int32_t PenWidth() const { return penBox.right - penBox.left; }
    int32_t PenHeight() const { return penBox.bottom - penBox.top; }
};

// One separable part of a glyph: contours [firstContour, endContour) of
// its outline, the decomposition code point it stands for and its class.
struct TSff4Part {
    int32_t firstContour = 0;
    int32_t endContour = 0;
    uint32_t renderClass = 0;
    int32_t code = 0;
};

// A glyph's adjustment list at the prepared size: amounts in whole pixels,
// both lists sorted, subtables whose amount rounds to 0 left out.
struct TSff4Adjustments {
    struct TRange {
        int32_t first, end, amount;
    };
    struct TSingle {
        int32_t code, amount;
    };
    std::vector<TRange> ranges;
    std::vector<TSingle> singles;
    // The amount towards a following character in whole pixels, 0 when none.
    int32_t Amount(int32_t following) const;
};

struct TSff4Ink;

class TSff4FontFace final : public TFontFace {
public:
    // Reads the file's header, directory and tables into a new face; null
    // with the status on failure (nothing left behind).
    static TSff4FontFace* Open(int32_t* status, const TFontStream& stream);

    int32_t Prepare(TFaceEngine* engine) override;
    TGlyphEntry* GetGlyph(int32_t* status, TFaceEngine* engine, int32_t codePoint, int32_t xOffset, int32_t yOffset,
                          uint32_t* appliedFlags) override;
    bool HasGlyph(int32_t codePoint) const override;
    void ResetSize() override;
    void DropCaches() override { ClearCache(); }
    void SizeMetrics(int32_t pixelSize, int32_t* em, int32_t* extra) const override;
    void AdvanceInfo(TAdvanceInfo* info) const override;

    // The file position of the code point's glyph record; false when the
    // face has none for it. *status receives read errors.
    bool GlyphPosition(int32_t* status, int32_t codePoint, int32_t* position) const;
    // The offset of the code point's adjustment list from the adjustment
    // data start, -1 when there is none.
    int32_t AdjustmentValue(int32_t* status, int32_t codePoint) const;
    // Sets adjustmentQuietFrom for the count ranges of table 6.
    void FindAdjustmentQuiet(uint32_t count);
    // The glyph outline of the code point at the prepared size (26.6, y
    // up, origin at the baseline), through the outline cache.
    int32_t LoadOutline(int32_t codePoint, TOutline* outline);
    // The outline with its elements kept as separate parts (the inline
    // contours form one more part), each with its class and the placement
    // rules of the decomposition; not cached.
    int32_t LoadParts(int32_t codePoint, TOutline* outline, std::vector<TSff4Part>* parts);
    // Whether the prepared request fits glyphs to the grid (its hinting is
    // not "none").
    bool Fits() const;
    // The outline as GetGlyph draws it, before the offsets: 26.6, y down,
    // origin at the baseline. With `separate` a separable glyph comes as
    // its parts, which the fitting treats one by one.
    int32_t LoadDeviceOutline(int32_t codePoint, bool separate, TOutline* outline, std::vector<TSff4Part>* parts);
    // Fits a device outline and its parts by their render classes with the
    // prepared zones; moves points only.
    void FitDeviceOutline(int32_t codePoint, TOutline* outline, const std::vector<TSff4Part>& parts) const;
    // Whether the code point lies in the separable range (table 7).
    bool Separable(int32_t codePoint) const { return codePoint >= separableFirst && codePoint < separableEnd; }
    // The code point's adjustment list scaled to the prepared size.
    int32_t ReadAdjustments(int32_t codePoint, TSff4Adjustments* adjustments) const;
    // The adjustment between the two characters in 16.16 pixels, times the
    // font's horizontal scale.
    TFixed Adjustment(int32_t* status, int32_t codePoint, int32_t following) const override;
    // The render class of the code point (table 11), 0 outside its ranges.
    uint32_t RenderClass(int32_t codePoint) const;
    // The width class with the face's punctuation mode and CJK variant.
    int32_t WidthClass(int32_t codePoint) const;
    // The advance (26.6) of a glyph whose ink reaches `extent`, with where
    // it sits in that advance.
    int32_t GlyphAdvance(int32_t codePoint, int32_t extent, int32_t* alignment) const;
    // The design box's left edge at the prepared size, 26.6.
    int32_t Inset() const { return static_cast<int32_t>(int64_t{fontMetrics.boxLeft} * gridToPixel.a / 1024); }
    // Where a full-width character sits in its em advance.
    static int32_t FullWidthAlignment(int32_t codePoint);
    // The nibble number at the stream's position.
    static uint32_t ReadNibbleNumber(int32_t* status, TFontStream& stream);

    uint32_t faceFlags = 0;
    uint32_t version = 0;
    int32_t tables[kSff4TableCount] = {};
    TSff4Metrics fontMetrics;
    std::vector<TSff4Range> ranges;
    std::vector<uint8_t> bitmaps;
    // Per bitmap byte: the glyphs its range has before it.
    std::vector<int32_t> bitmapRanks;
    std::vector<int32_t> thresholds;
    int32_t separableFirst = 0, separableEnd = 0;
    uint32_t markerShape = kSff4NoMarker;
    int32_t flaggedFirst = 0, flaggedEnd = 0;
    std::vector<TSff4ClassRange> classRanges;
    int32_t adjustmentDataStart = -1;
    // Code points from here on lie past the first and the end of every
    // adjustment range, whose walk reads cleanly: they have no list.
    int32_t adjustmentQuietFrom = INT32_MAX;
    // Grid units to 16.16 pixels, y up, the ink of the baseline at y = 0:
    // the zone transform with y turned up and the synthetic slant.
    TFixedTransform gridToPixel;
    int32_t pixelSize = 0;
    TSff4Pen pen;
    TSff4Zones zones;
    // 16.16: with the request's scale it takes the zone's y span (the y size
    // less the pen height) to the x span (the x size less the pen width).
    TFixed penCompensation = kFixedOne;
    // Added to every glyph's x, 26.6 (from table 6).
    int32_t horizontalShift = 0;
    bool punctuationMode = false;
    int32_t cjkVariant = 0;

private:
    explicit TSff4FontFace(const TFontStream& source);
    int32_t ReadDirectory(int32_t headerLength);
    int32_t ReadName();
    int32_t ReadMetrics();
    int32_t ReadCharacterMap();
    int32_t ReadOptionalTables();
    int32_t ReadOutline(int32_t codePoint, TOutline* outline, std::vector<TSff4Part>* parts);
    void ApplyPartRules(int32_t codePoint, TOutline* outline, std::vector<TSff4Part>* parts) const;
    void PreparePen();
    int32_t PrepareTransform();
    void PrepareZones();
    // The shape's contours and a contour, added to the reader's scratch.
    int32_t ReadShape(TFontStream& in, uint64_t shapeIndex, const TSff4Placement& element, bool markerActive,
                      int32_t contourFlag);
    int32_t ReadContour(TFontStream& in, const TSff4Placement& t, bool markerActive, int32_t contourFlag);
    // Adds the scratch's contours to the outline as StartContour, AddPoints
    // and the contour flags would one contour after the other.
    int32_t AppendRead(TOutline* outline);
    void ClearCache();

    mutable TFontStream stream;
    struct TCacheSlot {
        int32_t code = -1;
        TOutline* outline = nullptr; // owned
    };
    TCacheSlot cache[kSff4CacheBuckets];
    // Scratch of the glyph path, kept so that drawing a glyph allocates
    // nothing once they have grown: the contours of a glyph as the reader
    // decodes them (readPointCount points in readPoints, where each contour
    // starts, its flags), the outline and parts GetGlyph loads and fits,
    // and the ink it draws. What they hold between two calls means nothing.
    std::vector<TOutlinePoint> readPoints;
    int32_t readPointCount = 0;
    std::vector<int32_t> readStarts;
    std::vector<int32_t> readFlags;
    // -1 while the reader makes a device outline (y down) for GetGlyph: the
    // points are read negated, as the turn of y would leave them. 1 else.
    int32_t readYSign = 1;
    TOutline glyphOutline;
    std::vector<TSff4Part> glyphParts;
    std::unique_ptr<TSff4Ink> glyphInk;

public:
    ~TSff4FontFace() override;
};

class TSff4FontDriver final : public TFontDriver {
public:
    TFontFile* OpenFont(int32_t* status, TFontStream& stream) override;
};
