// Making "sff4" fonts: glyphs as contours on the 7-bit design grid, shared
// component shapes placed with offsets and scales, written out in the
// format graphics/Sff4Font.h reads. sff4conv is the command-line front;
// the round-trip tests and the benchmark use the same calls.
//
// The writer decides the file's layout: contours that recur (up to a
// translation) become shared shapes, elements are ordered plain, placed,
// scaled as the glyph record demands, glyph records past 64 KiB get
// segment thresholds, and a size marker is placed before the first marked
// contour of a glyph.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sff4conv {

constexpr int32_t kGridMax = 127;
constexpr int32_t kMaxElementOffset = 127; // s8
constexpr int32_t kMinElementOffset = -128;

// A point on the design grid, y up. The first point of a contour is always
// on-curve.
struct TGridPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool off = false; // a quadratic control point
};

struct TContour {
    std::vector<TGridPoint> points;
    // Left out of the glyph's measurement while the font's size marker is
    // active (the first point carries the marker bit).
    bool marked = false;
    bool operator==(const TContour& o) const;
};

struct TShape {
    std::vector<TContour> contours;
};

// One placed shape: scale first (bytes over scaleUnits; 0 and 0 leave the
// shape unscaled), then the offset in grid units.
struct TElement {
    int32_t shape = 0;
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t sx = 0;
    int32_t sy = 0;
};

struct TGlyph {
    std::vector<TElement> elements;
    std::vector<TContour> contours; // inline
};

struct TRange {
    int32_t first = 0;
    int32_t end = 0; // exclusive; first == end: none
};

struct TClassRange {
    int32_t first = 0;
    int32_t end = 0;
    uint32_t renderClass = 0;
};

// Table 1 in grid units.
struct TMetrics {
    int32_t emUnits = 96;
    int32_t scaleUnits = 64;
    int32_t ascent = 72;
    int32_t descent = 24;
    int32_t maxAscent = 72;
    int32_t maxDescent = 24;
    int32_t fixedAdvance = 0;
    int32_t baseline = 24;
    int32_t xHeight = 0;
    int32_t boxTop = 87;
    int32_t boxBottom = 24;
    int32_t boxLeft = 3;
    int32_t boxRight = 63;
    int32_t nWidth = 0;
    int32_t boldThreshold = 0;
    int32_t strokeFactor = 0;
};

struct TFont {
    std::u16string family;
    uint32_t faceFlags = 0; // style bits and format flags of the header
    TMetrics metrics;
    std::vector<TShape> shapes;
    std::map<int32_t, TGlyph> glyphs; // by code point, below U+FFFF
    TRange separable;                 // table 7
    TRange flagged;                   // table 9: filled outlines
    std::vector<TClassRange> classes; // table 11, in order
    // Kerning: (left, right) -> amount in 1/128 of the pixel size.
    std::map<std::pair<int32_t, int32_t>, int32_t> kerning;
    // The size marker's sizes: active from markerFrom up to markerTo
    // pixels (markerTo 0: no upper bound).
    int32_t markerFrom = 0;
    int32_t markerTo = 0;
};

// Turns inline contours that recur, up to a translation, into shared
// shapes placed with offsets, as far as the shape data's 16-bit offsets
// and the glyph record's element counts allow. Outlines stay the same.
void ShareContours(TFont* font);

// The file's bytes, or false with the reason.
bool Write(const TFont& font, std::vector<uint8_t>* out, std::string* error);

struct TLayout {
    int32_t thresholds = 0;     // segment thresholds written
    int32_t shapes = 0;         // shapes in the file (the marker's included)
    int32_t glyphBytes = 0;     // length of the glyph records
    int32_t shapeBytes = 0;     // length of the shape data
    int32_t sharedElements = 0; // placed-shape elements in all records
};

// As Write, and tells how the file came out.
bool Write(const TFont& font, std::vector<uint8_t>* out, TLayout* layout, std::string* error);

// The file field by field, one line each.
bool Dump(const std::vector<uint8_t>& bytes, std::string* text, std::string* error);

} // namespace sff4conv
