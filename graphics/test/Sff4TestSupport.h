// What the "sff4" tests share: hex byte fixtures, font data over a string,
// opening a face from bytes, and a small font builder that lays out the
// header, the directory and the tables around glyph records and shapes.
#pragma once

#include "graphics/FontData.h"
#include "graphics/FontStream.h"
#include "graphics/Sff4Font.h"

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sff4test {

// Hex bytes; '#' starts a comment to the end of the line.
inline std::string Hex(const char* text)
{
    // A byte is complete at every second hex digit, whatever stands between the two, so spaces and
    // line breaks are free: "4 1" gives the one byte 0x41. A single digit left over at the end is
    // dropped.
    std::string bytes;
    int digits = 0;
    int value = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '#') {
            // The skip stops on the line break itself, which the outer loop then steps over. At
            // the end of the text it has to leave the outer loop, whose increment would otherwise
            // move past the terminator.
            while (*p != 0 && *p != '\n')
                ++p;
            if (*p == 0)
                break;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(*p)))
            continue;
        // Setting bit 0x20 folds upper case to lower, so 'F' (0x46) becomes 'f' (0x66) and counts
        // as 5 + 10 = 15.
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (*p | 0x20) - 'a' + 10);
        if (++digits == 2) {
            bytes.push_back(static_cast<char>(value));
            digits = value = 0;
        }
    }
    return bytes;
}

// Overwrites bytes from `at` on and keeps the length while the patch fits; a patch running past
// the end lengthens the string. `at` may not lie beyond the end, where replace throws.
inline std::string Patched(std::string bytes, size_t at, const char* hex)
{
    const std::string with = Hex(hex);
    bytes.replace(at, with.size(), with);
    return bytes;
}

class TMemoryData final : public TFontData {
public:
    explicit TMemoryData(std::string text) : bytes(std::move(text)) { }
    int32_t GetSize(int32_t*) override { return static_cast<int32_t>(bytes.size()); }
    // Hands out the whole string whatever range is asked for. The chunk is a member pointing into
    // `bytes`, so it is valid only while this object lives, and there is nothing to free on
    // release.
    const TFontChunk* GetChunk(int32_t*, int32_t) override
    {
        chunk.bytes = reinterpret_cast<const uint8_t*>(bytes.data());
        chunk.start = 0;
        chunk.length = static_cast<int32_t>(bytes.size());
        return &chunk;
    }
    void ReleaseChunk(const TFontChunk*) override { }

private:
    std::string bytes;
    TFontChunk chunk;
};

struct TOpened {
    // Declared before the face so that it is destroyed after it: members go in reverse order, and
    // the face was read from this data.
    std::unique_ptr<TMemoryData> data;
    std::unique_ptr<TSff4FontFace> face;
    int32_t status = 0;
};

inline TOpened Open(const std::string& bytes)
{
    TOpened opened;
    opened.data = std::make_unique<TMemoryData>(bytes);
    // The stream lives only for this call, while the data moves out with the result. Either step
    // may set the status; when the stream already failed, the face stays null.
    TFontStream stream(&opened.status, opened.data.get());
    if (opened.status == 0)
        opened.face.reset(TSff4FontFace::Open(&opened.status, stream));
    return opened;
}

// Big-endian, keeping the low 16 bits: 0x1234 is written as 12 34, and a negative value wraps, -1
// becoming FF FF.
inline void PutU16(std::string* s, uint32_t v)
{
    s->push_back(static_cast<char>((v >> 8) & 0xFF));
    s->push_back(static_cast<char>(v & 0xFF));
}

inline void PutU32(std::string* s, uint32_t v)
{
    PutU16(s, v >> 16);
    PutU16(s, v & 0xFFFF);
}

// Coordinates have to lie in 0 to 127, because Contour uses the top bit of each byte as a flag.
struct TGridPoint {
    int x, y;
    bool off = false;
};

// One contour: points in grid units, the last one marked.
inline std::string Contour(const std::vector<TGridPoint>& points)
{
    std::string s;
    for (size_t i = 0; i < points.size(); ++i) {
        // The top bit of x marks the contour's last point, that of y a point with `off` set. A
        // last point {12, 16, true} becomes 8C 90. A contour without points gives no bytes and so
        // no end mark.
        s.push_back(static_cast<char>(points[i].x | (i + 1 == points.size() ? 0x80 : 0)));
        s.push_back(static_cast<char>(points[i].y | (points[i].off ? 0x80 : 0)));
    }
    return s;
}

// A shape: its contour count, then the contours.
inline std::string Shape(const std::vector<std::string>& contours)
{
    std::string all(1, static_cast<char>(contours.size()));
    for (const std::string& c : contours)
        all += c;
    return all;
}

// A glyph record of plain shape elements (indexes below 0xF0) and inline
// contours.
inline std::string Record(const std::vector<int>& shapes, const std::vector<std::string>& contours)
{
    std::string s;
    // The shape count takes the top three bits and the contour count the lower 13: two shapes and
    // one contour give 0x4001. More than seven shapes do not fit, as eight would shift out of the
    // 16 bits.
    PutU16(&s, static_cast<uint32_t>(shapes.size() << 13 | contours.size()));
    for (int shape : shapes)
        s.push_back(static_cast<char>(shape));
    for (const std::string& c : contours)
        s += c;
    return s;
}

// A font of one character-map range over its glyphs. Table 1 is written in
// full (32 bytes); the optional tables are written when not empty.
struct TFontBuilder {
    uint32_t faceFlags = 0;
    int32_t emUnits = 116, scaleUnits = 1, ascent = 82, descent = 23, maxAscent = 82, maxDescent = 23;
    int32_t fixedAdvance = 0, baseline = 26, xHeight = 86;
    int32_t boxTop = 116, boxBottom = 16, boxLeft = 12, boxRight = 100;
    int32_t nWidth = 50, boldThreshold = 22, strokeFactor = 6144;
    // Keyed by character code, in ascending order. Bytes reads the first and last key for the
    // range, so at least one glyph has to be set.
    std::map<int32_t, std::string> glyphs;
    std::vector<std::string> shapes;
    std::string table6, table7, table8, table9, table11;

    std::string Bytes() const
    {
        std::string t0 = Hex("00 01 00 00 00 01 00 08 00 41");
        std::string t1;
        PutU16(&t1, emUnits);
        PutU16(&t1, scaleUnits);
        PutU16(&t1, ascent);
        PutU16(&t1, descent);
        PutU16(&t1, maxAscent);
        PutU16(&t1, maxDescent);
        t1.push_back(static_cast<char>(fixedAdvance));
        PutU16(&t1, baseline);
        PutU16(&t1, xHeight);
        PutU16(&t1, boxTop);
        PutU16(&t1, boxBottom);
        PutU16(&t1, boxLeft);
        PutU16(&t1, boxRight);
        PutU16(&t1, nWidth);
        t1.push_back(static_cast<char>(boldThreshold));
        PutU16(&t1, strokeFactor);
        // Brings the table to its 32 bytes: fourteen earlier 16-bit fields, two single bytes and
        // this one.
        PutU16(&t1, 0);
        std::string t2, t3, t4, t5;
        const int32_t first = glyphs.begin()->first, end = glyphs.rbegin()->first + 1;
        t2.push_back(1);
        t2.push_back(0);
        PutU16(&t2, first);
        PutU16(&t2, end);
        PutU16(&t2, glyphs.size());
        // One bit for each code of the range, rounded up to whole bytes: nine codes take two
        // bytes.
        std::string bitmap((end - first + 7) / 8, '\0');
        std::string list;
        for (const auto& [code, record] : glyphs) {
            // Bits run from the highest down: the code at first + 10 sets 0x80 >> 2 = 0x20 in byte
            // 1.
            bitmap[(code - first) / 8] = static_cast<char>(bitmap[(code - first) / 8] | (0x80 >> ((code - first) % 8)));
            // The offset is taken before the record is appended, so it is the record's start.
            // Codes without a glyph get no entry, only a clear bit, so entries follow the order of
            // the set bits.
            PutU16(&list, t3.size());
            t3 += record;
        }
        t2 += bitmap + list;
        for (const std::string& shape : shapes) {
            PutU16(&t5, t4.size());
            t4 += shape;
        }
        // Without shapes both tables still get a zero, since an empty table would be left out of
        // the directory.
        if (t4.empty())
            t4.push_back(0);
        if (t5.empty())
            PutU16(&t5, 0);
        const std::vector<std::pair<int, std::string>> tables = {
            {0, t0},     {1, t1},     {2, t2},     {3, t3},     {4, t4},       {5, t5},
            {6, table6}, {7, table7}, {8, table8}, {9, table9}, {11, table11},
        };
        int count = 0;
        for (const auto& t : tables)
            count += t.second.empty() ? 0 : 1;
        std::string out = Hex("73 66 66 34 00 0E 00 01 00 01");
        PutU32(&out, faceFlags);
        PutU16(&out, count);
        // The directory's size has to be known before the first offset: 16 header bytes and 6 per
        // table. With six tables the first starts at 16 + 36 = 52 and the next, after its 10
        // bytes, at 62.
        uint32_t at = static_cast<uint32_t>(out.size() + 6 * count);
        for (const auto& t : tables) {
            if (t.second.empty())
                continue;
            PutU16(&out, t.first);
            PutU32(&out, at);
            at += t.second.size();
        }
        // Has to append in the order of the loop above, which summed the sizes into the offsets.
        for (const auto& t : tables)
            out += t.second;
        return out;
    }
};

} // namespace sff4test
