// sff4conv --dump: the file field by field, read on its own (not through
// the library's face), so that a file the face refuses can still be looked
// at up to the field that breaks.
#include "Sff4Writer.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace sff4conv {
namespace {

// Directory entries with an index of 12 or more are listed in the dump but not followed.
constexpr int32_t kTables = 12;

// A big-endian cursor with a lasting error flag. A read past the end returns 0 and clears ok, and
// a later successful Seek does not set it again, so callers can read several fields and test ok
// once. It keeps a reference to the bytes, which must outlive it.
class TReader {
public:
    explicit TReader(const std::vector<uint8_t>& b) : bytes(b) { }
    bool Seek(int64_t at)
    {
        // The position just past the last byte is allowed, and the next read there fails. A
        // refused seek leaves pos where it was.
        if (at < 0 || at > static_cast<int64_t>(bytes.size()))
            return ok = false;
        pos = at;
        return true;
    }
    uint32_t U8()
    {
        if (pos >= static_cast<int64_t>(bytes.size())) {
            ok = false;
            return 0;
        }
        return bytes[static_cast<size_t>(pos++)];
    }
    uint32_t U16()
    {
        // The high part is read in its own statement because C++ does not fix the order in which
        // the two sides of | are evaluated.
        const uint32_t hi = U8();
        return hi << 8 | U8();
    }
    uint32_t U32()
    {
        const uint32_t hi = U16();
        return hi << 16 | U16();
    }
    // A number of variable length, low bits first. A byte from 0xF0 up gives its low four bits and
    // continues; a smaller byte gives all its bits and ends the number. F5 12 is 5 + (0x12 << 4) =
    // 0x125. After eight bytes without an end the read fails. The sum is 64 bits wide because the
    // last byte can reach past bit 31.
    uint32_t Nibbles()
    {
        uint64_t v = 0;
        for (int shift = 0; shift <= 28; shift += 4) {
            const uint32_t b = U8();
            if (b < 0xF0)
                return static_cast<uint32_t>(v | static_cast<uint64_t>(b) << shift);
            v |= static_cast<uint64_t>(b & 0xF) << shift;
        }
        ok = false;
        return 0;
    }
    int64_t pos = 0;
    bool ok = true;

private:
    const std::vector<uint8_t>& bytes;
};

class TText {
public:
    explicit TText(std::string* t) : text(t) { }
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        // Longer lines are cut at 511 characters, which can happen to a glyph with many elements.
        char line[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        *text += line;
        *text += '\n';
    }

private:
    std::string* text;
};

// Points of one contour: "(x,y)" on-curve, "[x,y]" off-curve, "*" on a
// first point whose marker bit is set.
std::string Contour(TReader& in)
{
    std::string points;
    // Bit 7 of x ends the contour and bit 7 of y is the marker, leaving 7 bits for each
    // coordinate. The bytes 0A 94 print as *(10,20) for a first point and as [10,20] later. The
    // limit of 1000 points bounds a contour whose end bit does not come.
    for (int32_t n = 0; in.ok && n < 1000; ++n) {
        const uint32_t x = in.U8(), y = in.U8();
        char p[24];
        const bool bit = (y & 0x80) != 0;
        std::snprintf(p, sizeof p, n == 0 ? (bit ? " *(%u,%u)" : " (%u,%u)") : (bit ? " [%u,%u]" : " (%u,%u)"),
                      x & 0x7F, y & 0x7F);
        points += p;
        if ((x & 0x80) != 0)
            break;
    }
    return points;
}

} // namespace

// Appends to text while reading, so after a failure it still holds the lines up to that point.
// Both pointers must be valid. The directory gives the table offsets, the character ranges then
// give the glyph positions, and the glyphs and shapes are printed last from those.
bool Dump(const std::vector<uint8_t>& bytes, std::string* text, std::string* error)
{
    TText out(text);
    TReader in(bytes);
    const uint32_t magic = in.U32();
    const uint32_t headerLength = in.U16();
    const uint32_t version = in.U32();
    // The flags end at byte 14 (4 + 2 + 4 + 4). A shorter header has none and they count as 0.
    const uint32_t faceFlags = headerLength >= 14 ? in.U32() : 0;
    if (!in.ok || magic != 0x73666634u) {
        *error = "not an sff4 file";
        return false;
    }
    out.Line("header: length %u, version 0x%X, face flags 0x%X", headerLength, version, faceFlags);
    int64_t tables[kTables] = {};
    // The directory is found through the header length, so extra header fields are skipped.
    in.Seek(headerLength);
    const uint32_t count = in.U16();
    out.Line("directory: %u entries", count);
    for (uint32_t i = 0; in.ok && i < count; ++i) {
        const uint32_t index = in.U16(), offset = in.U32();
        out.Line("  table %u at %u%s", index, offset, index >= kTables ? " (ignored)" : "");
        // Offsets count from the start of the file, and 0 stands for a table that is absent. If an
        // index appears twice, the later entry wins.
        if (index < kTables)
            tables[index] = offset;
    }
    // Tables 0 to 5 are read without further checks below, so each must be present. The later ones
    // are tested where they are used.
    for (int32_t t = 0; t < 6; ++t) {
        if (tables[t] == 0) {
            *error = "required table " + std::to_string(t) + " missing";
            return false;
        }
    }

    in.Seek(tables[0]);
    const uint32_t records = in.U16();
    in.U16();
    const uint32_t length = in.U16(), nameAt = in.U16();
    std::string family;
    in.Seek(tables[0] + nameAt);
    // The length counts 16-bit units. At most 32 are shown, and those outside ASCII appear as
    // question marks.
    for (uint32_t i = 0; in.ok && i < length && i < 32; ++i) {
        const uint32_t u = in.U16();
        family += u < 0x80 ? static_cast<char>(u) : '?';
    }
    out.Line("name: %u records, family \"%s\"", records, family.c_str());

    in.Seek(tables[1]);
    const char* names[] = {"emUnits", "scaleUnits", "ascent", "descent", "maxAscent", "maxDescent"};
    // These six values are signed: 0xFF38 prints as -200. The remaining metrics are read as
    // unsigned.
    for (const char* n : names)
        out.Line("metrics %s: %d", n, static_cast<int16_t>(in.U16()));
    out.Line("metrics fixedAdvance: %u", in.U8());
    out.Line("metrics baseline: %u", in.U16());
    out.Line("metrics xHeight: %u", in.U16());
    // Separate declarations keep the reads in file order. As arguments of one call they could be
    // evaluated in any order.
    const uint32_t top = in.U16(), bottom = in.U16(), left = in.U16(), right = in.U16();
    out.Line("metrics design box: top %u, bottom %u, left %u, right %u", top, bottom, left, right);
    out.Line("metrics nWidth: %u", in.U16());
    out.Line("metrics boldThreshold: %u", in.U8());
    out.Line("metrics strokeFactor: %u", in.U16());

    in.Seek(tables[2]);
    const uint32_t ranges = in.U8(), thresholds = in.U8();
    std::vector<uint32_t> limits;
    for (uint32_t i = 0; in.ok && i < thresholds; ++i) {
        limits.push_back(in.U16());
        out.Line("threshold %u: U+%04X", i, limits.back());
    }
    struct TRangeRead {
        uint32_t first, end, glyphs;
        std::vector<uint8_t> bits;
    };
    std::vector<TRangeRead> list;
    for (uint32_t i = 0; in.ok && i < ranges; ++i) {
        // The braces matter: an initialiser list is evaluated from left to right, so first, end
        // and glyph count are read in file order.
        TRangeRead r{in.U16(), in.U16(), in.U16(), {}};
        // One bit per character, rounded up to whole bytes: ten characters take two. The end is
        // exclusive, and an end below first would wrap to a huge count without the comparison.
        for (uint32_t b = 0; in.ok && r.end >= r.first && b < (r.end - r.first + 7) / 8; ++b)
            r.bits.push_back(static_cast<uint8_t>(in.U8()));
        out.Line("range %u: U+%04X..U+%04X, %u glyphs", i, r.first, r.end, r.glyphs);
        list.push_back(std::move(r));
    }
    std::vector<std::pair<uint32_t, int64_t>> glyphs;
    // The glyph offsets follow the bitmaps of all ranges, so a second pass is needed. Each set bit
    // takes the next 16-bit offset. Testing in.ok before the bitmap also keeps the index inside
    // bits when the file was cut.
    for (const TRangeRead& r : list) {
        for (uint32_t c = r.first; in.ok && c < r.end; ++c) {
            if ((r.bits[(c - r.first) / 8] & (0x80 >> ((c - r.first) % 8))) == 0)
                continue;
            // Offsets of 16 bits reach only 64 KB, so every threshold at or below the character
            // adds 65536. With thresholds U+3000 and U+5000, U+4000 lies in segment 1 and an
            // offset of 0x10 means 0x10010 from table 3.
            int64_t segment = 0;
            for (uint32_t t : limits)
                segment += t <= c ? 1 : 0;
            glyphs.emplace_back(c, tables[3] + in.U16() + 65536 * segment);
        }
    }

    // Stays at this value when table 8 is absent, and shape numbers are still compared with it.
    uint32_t marker = 0xFFFF;
    if (tables[7] != 0 && in.Seek(tables[7])) {
        const uint32_t first = in.U16(), end = in.U16();
        out.Line("separable: U+%04X..U+%04X", first, end);
    }
    if (tables[8] != 0 && in.Seek(tables[8])) {
        marker = in.U16();
        out.Line("marker shape: %u", marker);
    }
    if (tables[9] != 0 && in.Seek(tables[9])) {
        const uint32_t first = in.U16(), end = in.U16();
        out.Line("flagged (filled): U+%04X..U+%04X", first, end);
    }
    if (tables[11] != 0 && in.Seek(tables[11])) {
        const uint32_t n = in.U16();
        for (uint32_t i = 0; in.ok && i < n; ++i) {
            const uint32_t first = in.U16(), end = in.U16(), renderClass = in.U32();
            out.Line("render class: U+%04X..U+%04X 0x%X", first, end, renderClass);
        }
    }
    if (tables[6] != 0 && in.Seek(tables[6])) {
        const uint32_t a = in.U16(), b = in.U16(), n = in.U8();
        out.Line("adjustments: ranges %u bytes, values %u bytes, %u ranges", a, b, n);
        // Five header bytes come first, then the ranges, the value offsets and the adjustment
        // lists. The offsets of the lists count from data.
        int64_t valueAt = tables[6] + 5 + a;
        const int64_t data = valueAt + b;
        for (uint32_t i = 0; in.ok && i < n; ++i) {
            const uint32_t first = in.U16(), end = in.U16();
            std::vector<uint32_t> codes;
            // A range spanning fewer than two characters has no bitmap and stands for first alone.
            // Otherwise the set bits choose the characters: first U+0041 with the byte 0xA0 gives
            // U+0041 and U+0043.
            if (end - first >= 2) {
                for (uint32_t k = 0; in.ok && k < (end - first + 7) / 8; ++k) {
                    const uint32_t byte = in.U8();
                    for (uint32_t bit = 0; bit < 8; ++bit) {
                        if ((byte & (0x80 >> bit)) != 0)
                            codes.push_back(first + 8 * k + bit);
                    }
                }
            } else {
                codes.push_back(first);
            }
            // Following the lists moves the cursor away from the ranges, so the place is kept and
            // restored. valueAt runs on across all ranges, one 16-bit entry per character.
            const int64_t resume = in.pos;
            for (uint32_t c : codes) {
                in.Seek(valueAt);
                const uint32_t value = in.U16();
                valueAt += 2;
                in.Seek(data + value);
                std::string line;
                const uint32_t subtables = in.U8();
                for (uint32_t s = 0; in.ok && s < subtables; ++s) {
                    const uint32_t pairs = in.U8(), singles = in.U8();
                    char part[32];
                    for (uint32_t p = 0; in.ok && p < pairs; ++p) {
                        const uint32_t f = in.U16(), e = in.U16();
                        std::snprintf(part, sizeof part, " U+%04X..U+%04X", f, e);
                        line += part;
                    }
                    for (uint32_t q = 0; in.ok && q < singles; ++q) {
                        std::snprintf(part, sizeof part, " U+%04X", in.U16());
                        line += part;
                    }
                    std::snprintf(part, sizeof part, " by %d;", static_cast<int8_t>(in.U8()));
                    line += part;
                }
                out.Line("  adjust U+%04X (list +%u):%s", c, value, line.c_str());
            }
            in.Seek(resume);
        }
    }

    for (const auto& [code, position] : glyphs) {
        in.Seek(position);
        const uint32_t header = in.U16();
        // Counts of 3, 3, 5 and 5 bits from the top: 0x2843 means 1 plain, 2 placed, 2 scaled and
        // 3 inline contours.
        const uint32_t p = header >> 13, o = (header >> 10) & 7, s = (header >> 5) & 0x1F, k = header & 0x1F;
        std::string elements;
        for (uint32_t e = 0; in.ok && e < p + o + s; ++e) {
            char part[64];
            const uint32_t shape = in.Nibbles();
            int32_t dx = 0, dy = 0;
            uint32_t sx = 0, sy = 0;
            // The elements are sorted by kind. Plain ones are only a shape number, placed ones add
            // two signed offsets, and scaled ones add two more bytes after those.
            if (e >= p) {
                dx = static_cast<int8_t>(in.U8());
                dy = static_cast<int8_t>(in.U8());
            }
            if (e >= p + o) {
                sx = in.U8();
                sy = in.U8();
            }
            // The marker is tested first because it can stand among any of the kinds. Its two
            // offset bytes are then printed as a range.
            if (shape == marker)
                std::snprintf(part, sizeof part, " marker(%d..%d)", dx, dy);
            else if (e >= p + o)
                std::snprintf(part, sizeof part, " s%u(%+d,%+d)x(%u,%u)", shape, dx, dy, sx, sy);
            else if (e >= p)
                std::snprintf(part, sizeof part, " s%u(%+d,%+d)", shape, dx, dy);
            else
                std::snprintf(part, sizeof part, " s%u", shape);
            elements += part;
        }
        out.Line("glyph U+%04X at %lld: %u plain, %u placed, %u scaled, %u inline;%s", code,
                 static_cast<long long>(position), p, o, s, k, elements.c_str());
        for (uint32_t i = 0; in.ok && i < k; ++i)
            out.Line("  contour%s", Contour(in).c_str());
    }
    // A break among the glyphs is remembered and the flag cleared, so the shapes can still be
    // listed.
    bool cut = !in.ok;
    in.ok = true;
    // Table 5 holds one entry per shape up to the next table.
    int64_t indexEnd = static_cast<int64_t>(bytes.size());
    // The shape index carries no count, so it is taken to end at the nearest table behind it, or
    // at the end of the file.
    for (int64_t t : tables) {
        if (t > tables[5] && t < indexEnd)
            indexEnd = t;
    }
    for (int64_t shape = 0; in.ok && tables[5] + 2 * shape + 2 <= indexEnd; ++shape) {
        // Reading a shape moves the cursor, so each round seeks its own two-byte index entry. The
        // offset found there counts from table 4.
        if (!in.Seek(tables[5] + 2 * shape))
            break;
        const uint32_t at = in.U16();
        if (!in.ok || !in.Seek(tables[4] + at))
            break;
        const uint32_t contours = in.U8();
        out.Line("shape %lld at +%u: %u contours", static_cast<long long>(shape), at, contours);
        for (uint32_t i = 0; in.ok && i < contours; ++i)
            out.Line("  contour%s", Contour(in).c_str());
    }
    cut = cut || !in.ok;
    if (cut)
        out.Line("(the file ends inside a field above)");
    // A cut file still counts as dumped once a glyph position was found, with the note above as
    // the sign. Without any, the call fails.
    if (cut && glyphs.empty()) {
        *error = "the file ends inside a table";
        return false;
    }
    return true;
}

} // namespace sff4conv
