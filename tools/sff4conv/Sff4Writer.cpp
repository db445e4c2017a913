/*
 * Serialises a TFont into a file of numbered tables, high byte first, and can shrink the font
 * beforehand by sharing repeated contours. Write checks the font, fills a separate TOut buffer for
 * each table, then joins them behind a header whose offsets come from the buffer sizes.
 * ShareContours is meant to run before Write: it turns recurring inline contours into elements
 * over new shapes and observes the limits that Write enforces. A font with marked contours gets an
 * extra empty marker shape, which glyphs using such contours refer to ahead of their other placed
 * elements.
 */
#include "Sff4Writer.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <set>
#include <tuple>

namespace sff4conv {
namespace {

constexpr uint32_t kMagic = 0x73666634u; // "sff4"
constexpr uint32_t kVersion = 0x10001u;
constexpr int32_t kHeaderLength = 14; // with the face flags
constexpr int32_t kMaxCode = 0xFFFE; // range ends are u16, exclusive
constexpr int32_t kRangeGap = 64;    // this many missing code points start a new range
constexpr int32_t kMaxRanges = 255;
// A lookup counts the set bits before its code point: ranges are kept
// short enough for that count to stay a few dozen bytes.
constexpr int32_t kMaxRangeSpan = 256;
constexpr int32_t kMaxThresholds = 255;
constexpr int32_t kSegmentBytes = 65536;
constexpr int32_t kMaxU16 = 65535;
// This limit and the next three match the fields of a glyph record's first word: three bits each
// for plain and offset elements, five each for scaled elements and inline contours.
constexpr int32_t kMaxPlain = 7;
constexpr int32_t kMaxOffset = 7;
constexpr int32_t kMaxScaled = 31;
constexpr int32_t kMaxInline = 31;
constexpr int32_t kMaxShapeContours = 255;
constexpr int32_t kMaxContourPoints = 1000;
constexpr int32_t kMaxScaleByte = 255;
constexpr int32_t kMaxSingles = 255;
constexpr int32_t kAdjustmentRangeGap = 16;
constexpr uint32_t kFaceFlagAdjustments = 4;
constexpr uint32_t kWeightByte = 0xFF;
constexpr uint32_t kDefaultWeightWithAdjustments = 0x3C;
// Means that the font has no marker shape. Group writes the marker number only for marked glyphs,
// and for those NeedsMarker has led Write to add a real shape.
constexpr uint32_t kNoMarker = 0xFFFF;
// An element costs up to five bytes (a two-byte nibble number and the
// offset); shorter contours stay inline.
constexpr int32_t kMinSharedPoints = 3;

// These numbers go into the file's directory beside each offset, so the tables themselves may be
// stored in another order.
enum TableIndex : int32_t {
    kName = 0,
    kMetricsTable = 1,
    kCharacterMap = 2,
    kGlyphRecords = 3,
    kShapeData = 4,
    kShapeIndex = 5,
    kAdjustments = 6,
    kSeparable = 7,
    kMarker = 8,
    kFlagged = 9,
    kClasses = 11,
};

// A growing buffer that writes the high byte first: U16 turns 0x1234 into 12 34. Offsets are taken
// by reading Size just before an item is appended.
class TOut {
public:
    // Drops all but the low eight bits, which U16 relies on to split its value.
    void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v)
    {
        U8(v >> 8);
        U8(v);
    }
    void U32(uint32_t v)
    {
        U16(v >> 16);
        U16(v);
    }
    void Put(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    int32_t Size() const { return static_cast<int32_t>(bytes.size()); }
    std::vector<uint8_t> bytes;
};

void Nibbles(uint32_t v, TOut* out)
{
    // Lowest nibble first in bytes 0xF0..0xFF; the last byte, below 0xF0,
    // holds the rest whole.
    while (v >= 0xF0) {
        // 300 is 0x12C: the byte FC carries the C, and the remaining 0x12 ends the number, giving
        // FC 12. Values up to 239 take one byte and values up to 3839 take two.
        out->U8(0xF0 | (v & 0xF));
        v >>= 4;
    }
    out->U8(v);
}

// One marked contour makes the whole shape count as marked.
bool ShapeMarked(const TShape& shape)
{
    for (const TContour& c : shape.contours) {
        if (c.marked)
            return true;
    }
    return false;
}

// An off-curve start is refused because PutContour uses the first point's flag bit for the
// contour's mark, so the information would be lost.
bool CheckContour(const TContour& c, std::string* error)
{
    if (c.points.empty() || static_cast<int32_t>(c.points.size()) > kMaxContourPoints) {
        *error = "a contour of " + std::to_string(c.points.size()) + " points";
        return false;
    }
    if (c.points.front().off) {
        *error = "a contour that starts off-curve";
        return false;
    }
    for (const TGridPoint& p : c.points) {
        if (p.x < 0 || p.x > kGridMax || p.y < 0 || p.y > kGridMax) {
            *error = "a point outside the grid (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
            return false;
        }
    }
    return true;
}

// Writes two bytes per point and no count, as bit 7 of x ends the contour. Bit 7 of y holds the
// mark on the first point and the off-curve flag on later ones. A contour of the single marked
// point (30, 87) becomes 9E D7.
void PutContour(const TContour& c, TOut* out)
{
    for (size_t i = 0; i < c.points.size(); ++i) {
        const TGridPoint& p = c.points[i];
        const bool last = i + 1 == c.points.size();
        const bool yBit = i == 0 ? c.marked : p.off;
        out->U8(static_cast<uint32_t>(p.x) | (last ? 0x80u : 0u));
        out->U8(static_cast<uint32_t>(p.y) | (yBit ? 0x80u : 0u));
    }
}

// Split by what a record stores: plain elements have a shape number, offset elements add dx and
// dy, and scaled elements add sx and sy to that.
struct TGroups {
    std::vector<TElement> plain, offset, scaled;
};

// The glyph's elements in record order, the marker first among the placed
// ones so that it is active before any marked contour is read.
bool Group(const TFont& font, const TGlyph& g, uint32_t markerShape, TGroups* out, std::string* error)
{
    bool marked = false;
    for (const TContour& c : g.contours)
        marked = marked || c.marked;
    std::vector<TElement> placed;
    for (const TElement& e : g.elements) {
        if (e.shape < 0 || e.shape >= static_cast<int32_t>(font.shapes.size())) {
            *error = "an element of an unknown shape";
            return false;
        }
        // PutGlyph keeps just the low byte of these values, so one out of range would silently
        // turn into another.
        if (e.dx < kMinElementOffset || e.dx > kMaxElementOffset || e.dy < kMinElementOffset ||
            e.dy > kMaxElementOffset || e.sx < 0 || e.sx > kMaxScaleByte || e.sy < 0 || e.sy > kMaxScaleByte) {
            *error = "an element offset or scale out of its byte";
            return false;
        }
        const bool shapeMarked = ShapeMarked(font.shapes[static_cast<size_t>(e.shape)]);
        marked = marked || shapeMarked;
        // Unscaled elements that are not moved go to plain while it has room. Ten of them, all of
        // unmarked shapes, give seven plain elements and three placed ones with offset 0, 0.
        const bool scaled = e.sx != 0 || e.sy != 0;
        if (scaled)
            out->scaled.push_back(e);
        else if (e.dx == 0 && e.dy == 0 && !shapeMarked && static_cast<int32_t>(out->plain.size()) < kMaxPlain)
            out->plain.push_back(e);
        else
            placed.push_back(e);
    }
    // The marker's two sizes travel in the dx and dy bytes. It takes one of the seven offset
    // places, which leaves six for the glyph's own elements.
    if (marked)
        out->offset.push_back(TElement{static_cast<int32_t>(markerShape), font.markerFrom, font.markerTo, 0, 0});
    for (const TElement& e : placed) {
        if (static_cast<int32_t>(out->offset.size()) < kMaxOffset) {
            out->offset.push_back(e);
        } else {
            // A placed element that finds the offset group full is written as a scaled one at a
            // scale of scaleUnits, which leaves its size unchanged. That works only if scaleUnits
            // fits the scale byte.
            if (font.metrics.scaleUnits > kMaxScaleByte) {
                *error = "more than seven placed elements and no unit scale byte";
                return false;
            }
            TElement unit = e;
            unit.sx = unit.sy = font.metrics.scaleUnits;
            // Goes in front of the glyph's own scaled elements, so several overflowing elements
            // end up in reverse order.
            out->scaled.insert(out->scaled.begin(), unit);
        }
    }
    if (static_cast<int32_t>(out->scaled.size()) > kMaxScaled || static_cast<int32_t>(g.contours.size()) > kMaxInline) {
        *error = "a glyph with too many elements or inline contours";
        return false;
    }
    return true;
}

// Appends one record: the count word, the three element groups, then the inline contours. All
// checks come before the first byte, so a refused glyph adds nothing to out.
bool PutGlyph(const TFont& font, const TGlyph& g, uint32_t markerShape, TOut* out, int32_t* shared, std::string* error)
{
    TGroups groups;
    if (!Group(font, g, markerShape, &groups, error))
        return false;
    for (const TContour& c : g.contours) {
        if (!CheckContour(c, error))
            return false;
    }
    // From the top bit down: 3 bits plain, 3 offset, 5 scaled, 5 inline. One plain element, one
    // offset element and one inline contour give 0x2000 + 0x400 + 1 = 0x2401.
    out->U16(static_cast<uint32_t>(groups.plain.size()) << 13 | static_cast<uint32_t>(groups.offset.size()) << 10 |
             static_cast<uint32_t>(groups.scaled.size()) << 5 | static_cast<uint32_t>(g.contours.size()));
    for (const TElement& e : groups.plain)
        Nibbles(static_cast<uint32_t>(e.shape), out);
    for (const TElement& e : groups.offset) {
        Nibbles(static_cast<uint32_t>(e.shape), out);
        // Negative offsets are stored in two's complement: -3 becomes FD.
        out->U8(static_cast<uint32_t>(e.dx) & 0xFF);
        out->U8(static_cast<uint32_t>(e.dy) & 0xFF);
    }
    for (const TElement& e : groups.scaled) {
        Nibbles(static_cast<uint32_t>(e.shape), out);
        out->U8(static_cast<uint32_t>(e.dx) & 0xFF);
        out->U8(static_cast<uint32_t>(e.dy) & 0xFF);
        out->U8(static_cast<uint32_t>(e.sx));
        out->U8(static_cast<uint32_t>(e.sy));
    }
    *shared += static_cast<int32_t>(groups.plain.size() + groups.offset.size() + groups.scaled.size());
    for (const TContour& c : g.contours)
        PutContour(c, out);
    return true;
}

// The end is exclusive. codes lists the characters present, and the others between first and end
// become zero bits in the bitmap.
struct TCmapRange {
    int32_t first = 0;
    int32_t end = 0;
    std::vector<int32_t> codes;
};

// Needs the codes in ascending order, which the glyph map provides. The 11172 Hangul syllables in
// a row are cut every 256 codes into 44 ranges, each with a bitmap of at most 32 bytes.
std::vector<TCmapRange> CmapRanges(const std::vector<int32_t>& codes)
{
    std::vector<TCmapRange> ranges;
    for (int32_t c : codes) {
        // The stored end is already one past the last code: after U+007E, a code up to U+00BE
        // still joins the range and U+00BF opens a new one.
        if (ranges.empty() || c - ranges.back().end >= kRangeGap || c - ranges.back().first >= kMaxRangeSpan)
            ranges.push_back(TCmapRange{c, c, {}});
        ranges.back().end = c + 1;
        ranges.back().codes.push_back(c);
    }
    return ranges;
}

// The highest bit comes first: with first 0x41, code 0x43 sets 0x20 in the first byte. The length
// is rounded up to whole bytes, so 25 codes take 4.
void PutBitmap(int32_t first, int32_t end, const std::vector<int32_t>& codes, TOut* out)
{
    std::vector<uint8_t> bits(static_cast<size_t>((end - first + 7) / 8), 0);
    for (int32_t c : codes)
        bits[static_cast<size_t>((c - first) / 8)] |= static_cast<uint8_t>(0x80 >> ((c - first) % 8));
    out->Put(bits);
}

// One left character's adjustment list: a subtable per amount, runs of
// consecutive followers as ranges and the rest as singles.
void PutAdjustmentList(const std::map<int32_t, int32_t>& followers, TOut* out)
{
    // With T, V, Y at -8 and W, v, w, y at -4 after 'A', this yields two subtables: three singles
    // for -8, and for -4 the range v to w plus W and y as singles.
    std::map<int32_t, std::vector<int32_t>> byAmount;
    for (const auto& [c, amount] : followers)
        byAmount[amount].push_back(c);
    struct TSubtable {
        std::vector<std::pair<int32_t, int32_t>> ranges;
        std::vector<int32_t> singles;
        int32_t amount = 0;
    };
    std::vector<TSubtable> subtables;
    for (const auto& [amount, cs] : byAmount) {
        TSubtable t;
        t.amount = amount;
        for (size_t i = 0; i < cs.size();) {
            size_t j = i + 1;
            while (j < cs.size() && cs[j] == cs[j - 1] + 1)
                ++j;
            if (j - i >= 2)
                t.ranges.emplace_back(cs[i], cs[j - 1] + 1);
            else
                t.singles.push_back(cs[i]);
            i = j;
        }
        // Both counts are stored in one byte each, so a longer subtable is cut at 255 entries and
        // the rest becomes another subtable with the same amount, repeatedly if needed.
        while (t.ranges.size() > kMaxSingles || t.singles.size() > kMaxSingles) {
            TSubtable rest;
            rest.amount = amount;
            if (t.ranges.size() > kMaxSingles) {
                rest.ranges.assign(t.ranges.begin() + kMaxSingles, t.ranges.end());
                t.ranges.resize(kMaxSingles);
            }
            if (t.singles.size() > kMaxSingles) {
                rest.singles.assign(t.singles.begin() + kMaxSingles, t.singles.end());
                t.singles.resize(kMaxSingles);
            }
            subtables.push_back(t);
            t = rest;
        }
        subtables.push_back(t);
    }
    out->U8(static_cast<uint32_t>(subtables.size()));
    for (const TSubtable& t : subtables) {
        out->U8(static_cast<uint32_t>(t.ranges.size()));
        out->U8(static_cast<uint32_t>(t.singles.size()));
        for (const auto& [first, end] : t.ranges) {
            out->U16(static_cast<uint32_t>(first));
            out->U16(static_cast<uint32_t>(end));
        }
        for (int32_t c : t.singles)
            out->U16(static_cast<uint32_t>(c));
        out->U8(static_cast<uint32_t>(t.amount) & 0xFF);
    }
}

// The table has a small header and three parts: ranges of left characters, one offset per left
// character, and the lists those offsets point into. The parts follow the ascending order of
// byLeft, so the n-th left character owns the n-th offset, and that order must not be disturbed.
bool PutAdjustmentMap(const TFont& font, TOut* out, std::string* error)
{
    std::map<int32_t, std::map<int32_t, int32_t>> byLeft;
    for (const auto& [pair, amount] : font.kerning) {
        if (amount < -128 || amount > 127 || pair.first < 0 || pair.first > kMaxCode || pair.second < 0 ||
            pair.second > kMaxCode) {
            *error = "a kerning pair out of range";
            return false;
        }
        // A zero amount changes nothing and is left out, and a left character with no other pairs
        // disappears with it.
        if (amount != 0)
            byLeft[pair.first][pair.second] = amount;
    }
    TOut lists;
    std::vector<int32_t> lefts;
    std::vector<int32_t> values;
    for (const auto& [left, followers] : byLeft) {
        lefts.push_back(left);
        values.push_back(lists.Size());
        PutAdjustmentList(followers, &lists);
    }
    // Offsets mark where lists start, so a total of exactly 65536 bytes still leaves each start
    // within 16 bits.
    if (lists.Size() > kMaxU16 + 1) {
        *error = "adjustment lists past 64 KiB";
        return false;
    }
    TOut ranges;
    int32_t rangeCount = 0;
    for (size_t i = 0; i < lefts.size();) {
        size_t j = i + 1;
        // Left characters less than 16 apart share a range. With the Hershey kerning pairs, A to Y
        // become 0x41 to 0x5A with 4 bitmap bytes, and r and y become 0x72 to 0x7A with one.
        while (j < lefts.size() && lefts[j] - lefts[j - 1] < kAdjustmentRangeGap)
            ++j;
        const int32_t first = lefts[i], end = lefts[j - 1] + 1;
        ranges.U16(static_cast<uint32_t>(first));
        ranges.U16(static_cast<uint32_t>(end));
        // A range of a single character has no bitmap, since that character is present by
        // definition.
        if (end - first >= 2)
            PutBitmap(first, end,
                      std::vector<int32_t>(lefts.begin() + static_cast<std::ptrdiff_t>(i),
                                           lefts.begin() + static_cast<std::ptrdiff_t>(j)),
                      &ranges);
        ++rangeCount;
        i = j;
    }
    if (rangeCount > kMaxRanges) {
        *error = "too many adjustment ranges";
        return false;
    }
    TOut valueList;
    for (int32_t v : values)
        valueList.U16(static_cast<uint32_t>(v));
    // Byte sizes of the first two parts. They are stored because ranges differ in length, so the
    // start of the later parts does not follow from the range count.
    out->U16(static_cast<uint32_t>(ranges.Size()));
    out->U16(static_cast<uint32_t>(valueList.Size()));
    out->U8(static_cast<uint32_t>(rangeCount));
    out->Put(ranges.bytes);
    out->Put(valueList.bytes);
    out->Put(lists.bytes);
    return true;
}

// The order and width of these fields are the table's layout, 32 bytes in all, so moving a line
// changes the file format. The masks reduce negative values to 16-bit two's complement.
void PutMetrics(const TMetrics& m, TOut* out)
{
    out->U16(static_cast<uint32_t>(m.emUnits));
    out->U16(static_cast<uint32_t>(m.scaleUnits));
    out->U16(static_cast<uint32_t>(m.ascent) & 0xFFFF);
    out->U16(static_cast<uint32_t>(m.descent) & 0xFFFF);
    out->U16(static_cast<uint32_t>(m.maxAscent) & 0xFFFF);
    out->U16(static_cast<uint32_t>(m.maxDescent) & 0xFFFF);
    out->U8(static_cast<uint32_t>(m.fixedAdvance));
    out->U16(static_cast<uint32_t>(m.baseline));
    out->U16(static_cast<uint32_t>(m.xHeight));
    out->U16(static_cast<uint32_t>(m.boxTop));
    out->U16(static_cast<uint32_t>(m.boxBottom));
    out->U16(static_cast<uint32_t>(m.boxLeft));
    out->U16(static_cast<uint32_t>(m.boxRight));
    out->U16(static_cast<uint32_t>(m.nWidth));
    out->U8(static_cast<uint32_t>(m.boldThreshold));
    out->U16(static_cast<uint32_t>(m.strokeFactor));
    out->U16(0);
}

// Covers the limits of the font as a whole and of its shapes. Elements and inline contours are
// checked later, as PutGlyph writes each record.
bool CheckFont(const TFont& font, std::string* error)
{
    const TMetrics& m = font.metrics;
    if (m.emUnits <= 0 || m.emUnits > kMaxU16 || m.scaleUnits <= 0 || m.scaleUnits > kMaxU16 || m.ascent <= 0 ||
        m.maxAscent < m.ascent || m.maxDescent < m.descent) {
        *error = "table 1 values out of their rules";
        return false;
    }
    // The map is sorted, so its first and last keys bound all the others. U+FFFF is refused
    // because the exclusive end of its range would be 0x10000.
    if (font.glyphs.empty() || font.glyphs.begin()->first < 0 || font.glyphs.rbegin()->first > kMaxCode) {
        *error = "no glyphs, or a code point past U+FFFE";
        return false;
    }
    // These sizes are written as the offset bytes of the marker element and so obey the upper
    // limit for offsets.
    if (font.markerFrom < 0 || font.markerFrom > kMaxElementOffset || font.markerTo < 0 ||
        font.markerTo > kMaxElementOffset) {
        *error = "marker sizes out of their byte";
        return false;
    }
    for (const TShape& s : font.shapes) {
        if (static_cast<int32_t>(s.contours.size()) > kMaxShapeContours) {
            *error = "a shape of more than 255 contours";
            return false;
        }
        for (const TContour& c : s.contours) {
            if (!CheckContour(c, error))
                return false;
        }
    }
    return true;
}

// Looks at both shapes and inline contours, the two places where Group finds marks, so a glyph
// that Group treats as marked has a marker shape to refer to. A marked shape counts even if no
// glyph uses it.
bool NeedsMarker(const TFont& font)
{
    for (const TShape& s : font.shapes) {
        if (ShapeMarked(s))
            return true;
    }
    for (const auto& [code, g] : font.glyphs) {
        for (const TContour& c : g.contours) {
            if (c.marked)
                return true;
        }
    }
    return false;
}

} // namespace

// Points are compared in stored order, so the same outline begun at another point counts as
// different.
bool TContour::operator==(const TContour& o) const
{
    if (marked != o.marked || points.size() != o.points.size())
        return false;
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].x != o.points[i].x || points[i].y != o.points[i].y || points[i].off != o.points[i].off)
            return false;
    }
    return true;
}

bool Write(const TFont& font, std::vector<uint8_t>* out, std::string* error)
{
    TLayout layout;
    return Write(font, out, &layout, error);
}

// The variable tables are built first because the directory needs their sizes. A failed call
// leaves out untouched, since it is assigned after the last check, but layout is reset early and
// may hold a partial count.
bool Write(const TFont& font, std::vector<uint8_t>* out, TLayout* layout, std::string* error)
{
    if (!CheckFont(font, error))
        return false;
    *layout = TLayout{};
    // Copied because the font is const and a marker shape may have to be added. That shape goes to
    // the end, so the numbers in existing elements stay right.
    std::vector<TShape> shapes = font.shapes;
    uint32_t markerShape = kNoMarker;
    if (NeedsMarker(font)) {
        markerShape = static_cast<uint32_t>(shapes.size());
        shapes.emplace_back();
    }
    // Up to 65536 shapes are allowed, numbered 0 to 65535, so a shape number always fits 16 bits.
    if (shapes.size() > kMaxU16 + 1u) {
        *error = "too many shapes";
        return false;
    }

    TOut shapeData, shapeIndex;
    for (const TShape& s : shapes) {
        // Tests where a shape starts, not where it ends, so the last one may run past 65535.
        if (shapeData.Size() > kMaxU16) {
            *error = "shape data past the 16-bit offsets of table 5";
            return false;
        }
        shapeIndex.U16(static_cast<uint32_t>(shapeData.Size()));
        shapeData.U8(static_cast<uint32_t>(s.contours.size()));
        for (const TContour& c : s.contours)
            PutContour(c, &shapeData);
    }
    if (shapeData.Size() == 0)
        shapeData.U8(0); // table 4 needs a nonzero offset and a byte to stand on

    // Glyph records in code order; a record that would start past the
    // current 64 KiB segment opens the next one at its code point.
    TOut records;
    std::vector<int32_t> codes, offsets, thresholds;
    int32_t segment = 0;
    for (const auto& [code, g] : font.glyphs) {
        // One step suffices because a record is shorter than a segment: 31 contours of 1000 points
        // take 62000 bytes, and the elements add a few hundred. A record starting at byte 70000
        // falls into segment 1 at offset 4464.
        if (records.Size() - kSegmentBytes * segment > kMaxU16) {
            ++segment;
            thresholds.push_back(code);
        }
        codes.push_back(code);
        offsets.push_back(records.Size() - kSegmentBytes * segment);
        if (!PutGlyph(font, g, markerShape, &records, &layout->sharedElements, error)) {
            // The code point is added here because the checks further down do not know which glyph
            // they were given.
            char at[16];
            std::snprintf(at, sizeof at, "U+%04X: ", static_cast<unsigned>(code));
            *error = at + *error;
            return false;
        }
    }
    if (static_cast<int32_t>(thresholds.size()) > kMaxThresholds) {
        *error = "more than 255 segment thresholds";
        return false;
    }

    // Since codes is sorted and offsets was filled beside it, going through the ranges in order
    // meets the glyphs in the order of their offsets.
    const std::vector<TCmapRange> ranges = CmapRanges(codes);
    if (static_cast<int32_t>(ranges.size()) > kMaxRanges) {
        *error = "more than 255 character ranges";
        return false;
    }
    TOut cmap;
    cmap.U8(static_cast<uint32_t>(ranges.size()));
    cmap.U8(static_cast<uint32_t>(thresholds.size()));
    for (int32_t t : thresholds)
        cmap.U16(static_cast<uint32_t>(t));
    for (const TCmapRange& r : ranges) {
        cmap.U16(static_cast<uint32_t>(r.first));
        cmap.U16(static_cast<uint32_t>(r.end));
        cmap.U16(static_cast<uint32_t>(r.codes.size()));
        PutBitmap(r.first, r.end, r.codes, &cmap);
    }
    // One offset per glyph with no code beside it: its place in this list is the glyph's rank
    // among all codes, which the ranges and bitmaps determine.
    for (size_t i = 0; i < offsets.size(); ++i)
        cmap.U16(static_cast<uint32_t>(offsets[i]));

    // The bit must agree with the tables present, so a value from the caller is cleared and set
    // again only if adjustments are written.
    uint32_t faceFlags = font.faceFlags & ~kFaceFlagAdjustments;
    std::vector<std::pair<int32_t, TOut>> tables;
    TOut name;
    // A longer family name is cut to its first 32 UTF-16 units.
    const size_t units = std::min<size_t>(font.family.size(), 32);
    name.U16(1);
    name.U16(0);
    name.U16(static_cast<uint32_t>(units));
    name.U16(8);
    for (size_t i = 0; i < units; ++i)
        name.U16(font.family[i]);
    tables.emplace_back(kName, name);
    TOut metrics;
    PutMetrics(font.metrics, &metrics);
    tables.emplace_back(kMetricsTable, metrics);
    tables.emplace_back(kCharacterMap, cmap);
    tables.emplace_back(kShapeIndex, shapeIndex);
    if (!font.kerning.empty()) {
        TOut adjustments;
        if (!PutAdjustmentMap(font, &adjustments, error))
            return false;
        tables.emplace_back(kAdjustments, adjustments);
        // The flag is bit 2 of the style word's weight byte: the default
        // weight (byte 0, counted as 64) becomes 0x3C, the nearest byte
        // with that bit (weight 387 against 400).
        if ((faceFlags & kWeightByte) == 0)
            faceFlags |= kDefaultWeightWithAdjustments;
        faceFlags |= kFaceFlagAdjustments;
    }
    // An empty range leaves its table out of the file altogether, and the same goes for the
    // flagged range below.
    if (font.separable.end > font.separable.first) {
        TOut t;
        t.U16(static_cast<uint32_t>(font.separable.first));
        t.U16(static_cast<uint32_t>(font.separable.end));
        tables.emplace_back(kSeparable, t);
    }
    if (markerShape != kNoMarker) {
        TOut t;
        // This is the number of the empty shape added at the start, the same one that marked glyph
        // records carry.
        t.U16(markerShape);
        t.U8(0);
        t.U8(0);
        tables.emplace_back(kMarker, t);
    }
    if (font.flagged.end > font.flagged.first) {
        TOut t;
        t.U16(static_cast<uint32_t>(font.flagged.first));
        t.U16(static_cast<uint32_t>(font.flagged.end));
        tables.emplace_back(kFlagged, t);
    }
    if (!font.classes.empty()) {
        TOut t;
        t.U16(static_cast<uint32_t>(font.classes.size()));
        for (const TClassRange& c : font.classes) {
            t.U16(static_cast<uint32_t>(c.first));
            t.U16(static_cast<uint32_t>(c.end));
            t.U32(c.renderClass);
        }
        tables.emplace_back(kClasses, t);
    }
    tables.emplace_back(kShapeData, shapeData);
    tables.emplace_back(kGlyphRecords, records);

    TOut file;
    file.U32(kMagic);
    file.U16(kHeaderLength);
    file.U32(kVersion);
    file.U32(faceFlags);
    file.U16(static_cast<uint32_t>(tables.size()));
    // First byte after the directory: 14 header bytes, a 2-byte count and 6 bytes per table. Eight
    // tables put the first one at 64.
    int64_t at = kHeaderLength + 2 + 6 * static_cast<int64_t>(tables.size());
    for (const auto& [index, t] : tables) {
        file.U16(static_cast<uint32_t>(index));
        file.U32(static_cast<uint32_t>(at));
        at += t.Size();
    }
    if (at > INT32_MAX) {
        *error = "a file past 2 GiB";
        return false;
    }
    // Must go through the tables in the directory's order, because the offsets were summed up in
    // that order.
    for (const auto& [index, t] : tables)
        file.Put(t.bytes);
    *out = std::move(file.bytes);
    layout->thresholds = static_cast<int32_t>(thresholds.size());
    layout->shapes = static_cast<int32_t>(shapes.size());
    layout->glyphBytes = records.Size();
    layout->shapeBytes = shapeData.Size();
    return true;
}

namespace {

// Records where one copy of a contour sits: its glyph, its place in that glyph's contours and its
// lower left corner. The corner is what later turns into the element's offset.
struct TUse {
    int32_t code = 0;
    size_t contour = 0;
    int32_t x = 0; // the contour's smallest x and y
    int32_t y = 0;
};

// The contour moved so that its smallest x and y are 0.
TContour Normalised(const TContour& c, int32_t* minX, int32_t* minY)
{
    int32_t x = kGridMax, y = kGridMax;
    for (const TGridPoint& p : c.points) {
        x = std::min(x, p.x);
        y = std::min(y, p.y);
    }
    // The copy keeps the mark and the off-curve flags, and only the position is removed. (10, 24),
    // (13, 87) becomes (0, 0), (3, 63) with corner 10, 24, so copies that differ only in place
    // become equal keys.
    TContour n = c;
    for (TGridPoint& p : n.points) {
        p.x -= x;
        p.y -= y;
    }
    *minX = x;
    *minY = y;
    return n;
}

// Orders by mark, then number of points, then the points themselves. Two contours are equivalent
// exactly when operator== holds, so marked and unmarked copies are never merged.
struct TContourLess {
    bool operator()(const TContour& a, const TContour& b) const
    {
        if (a.marked != b.marked)
            return a.marked < b.marked;
        if (a.points.size() != b.points.size())
            return a.points.size() < b.points.size();
        for (size_t i = 0; i < a.points.size(); ++i) {
            const auto ka = std::make_tuple(a.points[i].x, a.points[i].y, a.points[i].off);
            const auto kb = std::make_tuple(b.points[i].x, b.points[i].y, b.points[i].off);
            if (ka != kb)
                return ka < kb;
        }
        return false;
    }
};

// Size of a one-contour shape as Write stores it: a count byte and two bytes per point. It has to
// change along with PutContour.
int32_t ShapeBytes(const TContour& c)
{
    return 1 + 2 * static_cast<int32_t>(c.points.size());
}

} // namespace

// Works in passes: group equal contours, keep those that save bytes, choose what fits, assign uses
// to new shapes, and rewrite the glyphs at the end. Only inline contours are considered, and
// shapes already in the font keep their numbers.
void ShareContours(TFont* font)
{
    std::map<TContour, std::vector<TUse>, TContourLess> uses;
    for (auto& [code, g] : font->glyphs) {
        for (size_t i = 0; i < g.contours.size(); ++i) {
            if (g.contours[i].points.size() < kMinSharedPoints || g.contours[i].points.empty())
                continue;
            TUse use{code, i, 0, 0};
            uses[Normalised(g.contours[i], &use.x, &use.y)].push_back(use);
        }
    }
    // Both pointers lead into the uses map, which must therefore not lose entries while candidates
    // or chosen are in use.
    struct TCandidate {
        const TContour* contour;
        std::vector<TUse>* uses;
        int64_t saving;
    };
    std::vector<TCandidate> candidates;
    for (auto& [contour, list] : uses) {
        if (list.size() < 2)
            continue;
        const int64_t bytes = 2 * static_cast<int64_t>(contour.points.size());
        // Each use gives up its points for an element counted as 5 bytes. The shape costs its
        // points once, plus a count byte and a two-byte index entry. With four points, three uses
        // give 3 * 3 - 11 = -2 and four give 1, so sharing begins at four.
        const int64_t saving = static_cast<int64_t>(list.size()) * (bytes - 5) - bytes - 3;
        if (saving > 0)
            candidates.push_back(TCandidate{&contour, &list, saving});
    }
    // The largest savings get the limited shape space first. The stable sort leaves ties in map
    // order, so the same font gives the same result each time.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TCandidate& a, const TCandidate& b) { return a.saving > b.saving; });
    // Shape offsets are 16 bits from table 4: the data stops growing there.
    int32_t budget = 0;
    for (const TShape& s : font->shapes) {
        budget += 1;
        for (const TContour& c : s.contours)
            budget += 2 * static_cast<int32_t>(c.points.size());
    }
    std::vector<TCandidate> chosen;
    for (const TCandidate& c : candidates) {
        // Passes over this contour but goes on, since a smaller one further down may still fit.
        if (budget > kMaxU16 - ShapeBytes(*c.contour))
            continue;
        budget += ShapeBytes(*c.contour);
        chosen.push_back(c);
    }
    // The most used shapes get the shortest nibble numbers.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const TCandidate& a, const TCandidate& b) { return a.uses->size() > b.uses->size(); });

    // Which contour of which glyph becomes which element.
    std::map<std::pair<int32_t, size_t>, TElement> replaced;
    // Elements that a glyph can still take: 7 + 7 + 31, less one kept for the marker, is 44, and
    // those it already has are subtracted.
    std::map<int32_t, int32_t> capacity;
    for (auto& [code, g] : font->glyphs)
        capacity[code] = kMaxPlain + kMaxOffset + kMaxScaled - 1 - static_cast<int32_t>(g.elements.size());
    for (const TCandidate& c : chosen) {
        // Stored where it is used most, so that those uses are plain.
        std::map<std::pair<int32_t, int32_t>, int32_t> positions;
        for (const TUse& u : *c.uses)
            ++positions[{u.x, u.y}];
        // Ties stay with the smallest position, because a later one must be strictly more
        // frequent. With three uses at (9, 24) and one at (12, 24), the shape is stored at (9, 24)
        // and the odd use becomes an element with dx 3.
        std::pair<int32_t, int32_t> home = positions.begin()->first;
        for (const auto& [p, n] : positions) {
            if (n > positions[home])
                home = p;
        }
        TShape shape;
        shape.contours.push_back(*c.contour);
        // Adding the corner of an actual use puts the points back where that copy had them, so the
        // shape stays within the grid if the copy did.
        for (TGridPoint& p : shape.contours.back().points) {
            p.x += home.first;
            p.y += home.second;
        }
        // The number this shape gets if it is kept. When no use finds room, nothing is appended
        // and the next candidate takes the same number.
        const int32_t index = static_cast<int32_t>(font->shapes.size());
        bool used = false;
        for (const TUse& u : *c.uses) {
            // A glyph without room keeps this contour inline, while other glyphs can still share
            // it.
            if (capacity[u.code] <= 0)
                continue;
            --capacity[u.code];
            replaced[{u.code, u.contour}] = TElement{index, u.x - home.first, u.y - home.second, 0, 0};
            used = true;
        }
        if (used)
            font->shapes.push_back(shape);
    }
    for (auto& [code, g] : font->glyphs) {
        std::vector<TContour> kept;
        for (size_t i = 0; i < g.contours.size(); ++i) {
            // The keys hold contour positions from before any removal, so the glyphs are rewritten
            // in this final pass and not while elements are being assigned.
            const auto r = replaced.find({code, i});
            if (r == replaced.end())
                kept.push_back(g.contours[i]);
            else
                g.elements.push_back(r->second);
        }
        g.contours = std::move(kept);
    }
}

} // namespace sff4conv
