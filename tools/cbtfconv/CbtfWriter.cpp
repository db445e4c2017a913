/*
 * Turns a bitmap font held in memory into the bytes of a font file, fills such a font from a face
 * that FreeType opens, and prints the tables of a finished file as text. Data runs from
 * FromFreeType, through ToPalette when palette pixels are wanted, to Write, with TFont carrying
 * one strike per size and glyphs keyed by code point. Write builds each table in its own buffer
 * and joins them last, because the directory needs their sizes. Dump walks finished bytes with a
 * cursor of its own. These three report failure by returning false with a message in error.
 */
#include "CbtfWriter.h"

#include "graphics/Bitmap.h"
#include "graphics/CbtfFont.h"
#include "graphics/FontSpec.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace cbtfconv {
namespace {

constexpr int32_t kHeaderLength = 8;
constexpr int32_t kMaxCodePoint = 0xFFFE; // range ends are u16, exclusive
// Write splits when neighbours differ by more than this, so 64 missing code points, a difference
// of 65, start a new range and 63 do not. Left in one range, those 64 would take 8 bytes of zero
// bits, against 6 bytes for another range's fields.
constexpr int32_t kRangeGap = 64;         // a gap this long starts a new range
// The count of a subtable is a single byte.
constexpr int32_t kMaxSingles = 255;
constexpr int32_t kRegularWeight = 400;
constexpr int32_t kBoldWeight = 700;
constexpr uint32_t kOs2Italic = 1; // fsSelection bits
constexpr uint32_t kOs2Oblique = 0x200;

// Buffer for one table, most significant byte first on every machine: U16(0x1234) appends 12 34. A
// value too wide for its field is cut without notice, so ranges have to be checked before the
// call. Negative numbers go in as two's complement, -2 as FE.
class TOut {
public:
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

// The lower bound is exclusive because kCbtfAdjustedBearing itself, stored as the left bearing,
// marks a glyph that has an adjustment list. A real bearing of that value would be read as the
// mark.
bool FitsSigned(int32_t v)
{
    return v > kCbtfAdjustedBearing && v <= 127;
}

// The row-coded bytes of a glyph, or empty when the coding is no smaller.
std::vector<uint8_t> RowCoded(const TFont& font, const TGlyph& g)
{
    // For the shallow depths the format number is the depth less one. A font with a palette
    // overrides whatever the depth gave.
    int32_t format = font.bitsPerPixel == 16   ? kFormatRgb565
                     : font.bitsPerPixel == 32 ? kFormatTtrrggbb
                                               : font.bitsPerPixel - 1;
    if (!font.palette.empty())
        format = kFormatPalette8;
    const int32_t stride = (font.bitsPerPixel * g.width + 7) / 8;
    int32_t status = 0;
    TBitmap* b = BitmapCreate(&status, format, g.width, g.height, stride, g.rows.data());
    if (b == nullptr)
        return {};
    std::vector<uint8_t> coded;
    // After compression the bitmap's stride holds the length of all the coded bytes, not of one
    // row, so it is compared with the plain size of the whole glyph. An equal size does not count
    // as a gain.
    if (Compress(b) == 0 && b->stride > 0 && b->stride < stride * g.height)
        coded.assign(b->pixels, b->pixels + b->stride);
    BitmapDestroy(b);
    return coded;
}

void WriteAdjustments(const TGlyph& g, TOut* lists)
{
    // One subtable of single code points per amount.
    std::map<int32_t, std::vector<int32_t>> byAmount;
    for (const auto& [c, amount] : g.adjustments)
        byAmount[amount].push_back(c);
    int32_t subtables = 0;
    // Rounds up, as an amount shared by more than 255 characters needs several subtables: 300
    // characters give 2, with 255 and 45 entries. The total has to be known first because it
    // precedes the subtables, and the loop below must cut the lists the same way.
    for (const auto& [amount, cs] : byAmount)
        subtables += static_cast<int32_t>((cs.size() + kMaxSingles - 1) / kMaxSingles);
    lists->U8(static_cast<uint32_t>(subtables));
    for (const auto& [amount, cs] : byAmount) {
        for (size_t i = 0; i < cs.size(); i += kMaxSingles) {
            const size_t n = std::min<size_t>(kMaxSingles, cs.size() - i);
            lists->U8(0);
            lists->U8(static_cast<uint32_t>(n));
            for (size_t k = 0; k < n; ++k)
                lists->U16(static_cast<uint32_t>(cs[i + k]));
            lists->U8(static_cast<uint32_t>(amount));
        }
    }
}

} // namespace

// Assigns out only at the very end, so a failed call leaves the caller's bytes as they were.
// Strikes share one character list, the union over all of them, and a character that one strike
// lacks still takes a slot in that strike's offsets.
bool Write(const TFont& font, bool rowCoded, std::vector<uint8_t>* out, std::string* error)
{
    std::set<int32_t> codes;
    bool adjusted = false;
    for (const TStrike& s : font.strikes) {
        for (const auto& [c, g] : s.glyphs) {
            if (c < 0 || c > kMaxCodePoint) {
                *error = "code point outside U+0000..U+FFFE";
                return false;
            }
            codes.insert(c);
            adjusted = adjusted || !g.adjustments.empty();
        }
    }
    // These bounds match the field widths: the strike count is written as one byte and the
    // character count as two.
    if (font.strikes.empty() || font.strikes.size() > 255 || codes.size() > 0xFFFF) {
        *error = "1 to 255 strikes and at most 65535 characters";
        return false;
    }
    const std::vector<int32_t> order(codes.begin(), codes.end());
    const int32_t perStrike = static_cast<int32_t>(order.size());

    TOut name;
    // Longer family names are cut to 32 UTF-16 units, and the length field holds the cut length.
    const size_t units = std::min<size_t>(font.family.size(), 32);
    name.U16(1);
    name.U16(0);
    name.U16(static_cast<uint32_t>(units));
    name.U16(8);
    for (size_t i = 0; i < units; ++i)
        name.U16(font.family[i]);

    TOut style;
    style.U8(font.weight);
    style.U8(font.styleFlags);
    style.U8(static_cast<uint32_t>(font.bitsPerPixel));
    style.U16(static_cast<uint32_t>(perStrike));

    TOut strikes;
    strikes.U16(kCbtfMinStrikeRecord);
    strikes.U8(static_cast<uint32_t>(font.strikes.size()));
    for (const TStrike& s : font.strikes) {
        strikes.U8(static_cast<uint32_t>(s.size));
        for (uint8_t m : s.metrics)
            strikes.U8(m);
    }

    // Ranges over the sorted code points; a long gap starts a new one.
    TOut map;
    std::vector<std::pair<size_t, size_t>> ranges; // [begin, end) in order
    for (size_t i = 0; i < order.size(); ++i) {
        if (ranges.empty() || order[i] - order[i - 1] > kRangeGap)
            ranges.push_back({i, i});
        ranges.back().second = i + 1;
    }

    TOut glyphs;
    TOut offsets;
    TOut lists;
    std::vector<int32_t> thresholds;
    int32_t segment = 0;
    for (const TStrike& s : font.strikes) {
        // Visits the characters in the sorted order the map uses, since a glyph is found by
        // position alone. With 100 characters per strike, character 5 of strike 2 has index 205,
        // both counted from 0.
        for (int32_t j = 0; j < perStrike; ++j) {
            const auto found = s.glyphs.find(order[j]);
            if (found == s.glyphs.end()) {
                offsets.U16(kCbtfNoGlyphOffset);
                continue;
            }
            const TGlyph& g = found->second;
            const int32_t index = perStrike * static_cast<int32_t>(&s - font.strikes.data()) + j;
            // Offsets are 16 bits wide, so glyph data is divided into segments and each offset
            // counts from the start of its segment. The threshold records the first glyph index
            // that belongs to the new segment, which lets a reader derive the segment from the
            // index.
            if (glyphs.Size() - segment * kCbtfThresholdSpan >= kCbtfThresholdSpan) {
                thresholds.push_back(index);
                ++segment;
                while (glyphs.Size() < segment * kCbtfThresholdSpan)
                    glyphs.U8(0);
            }
            // A glyph starting at exactly this offset would look like a missing one, so a filler
            // byte moves it on by one.
            if (glyphs.Size() - segment * kCbtfThresholdSpan == kCbtfNoGlyphOffset)
                glyphs.U8(0);
            const int32_t offset = glyphs.Size() - segment * kCbtfThresholdSpan;
            if (offset > 0xFFFF || index > 0xFFFF) {
                *error = "glyph data or glyph indexes beyond what the offsets reach";
                return false;
            }
            offsets.U16(static_cast<uint32_t>(offset));
            // Checked before any byte of the record goes out, because the one-byte fields below
            // would cut larger values silently.
            if (!FitsSigned(g.left) || !FitsSigned(g.top) || !FitsSigned(g.advance) || g.width > 255 ||
                g.height > 255) {
                *error = "glyph of U+" + std::to_string(order[j]) + " does not fit a record";
                return false;
            }
            const std::vector<uint8_t> coded = rowCoded ? RowCoded(font, g) : std::vector<uint8_t>();
            const bool withList = !g.adjustments.empty();
            // With a list, the mark takes the place of the left bearing, and the true bearing
            // follows the pixel data together with the list's offset.
            glyphs.U8(static_cast<uint32_t>(withList ? kCbtfAdjustedBearing : g.left));
            glyphs.U8(static_cast<uint32_t>(g.top));
            glyphs.U8(static_cast<uint32_t>(g.advance));
            glyphs.U8(static_cast<uint32_t>(g.width));
            glyphs.U8(static_cast<uint32_t>(g.height));
            // A length of 0 tells the reader that plain rows follow. Their size is then known from
            // width, height and depth.
            glyphs.U16(static_cast<uint32_t>(coded.size()));
            glyphs.Put(coded.empty() ? g.rows : coded);
            if (withList) {
                // Only the start of a list has to fit in 16 bits, so the test comes before the
                // list is appended and the last one may run past 64 KiB.
                if (lists.Size() > 0xFFFF) {
                    *error = "adjustment lists beyond 64 KiB";
                    return false;
                }
                glyphs.U8(static_cast<uint32_t>(g.left));
                glyphs.U16(static_cast<uint32_t>(lists.Size()));
                WriteAdjustments(g, &lists);
            }
        }
    }
    if (thresholds.size() > 255) {
        *error = "glyph data beyond 255 segments";
        return false;
    }
    map.U8(static_cast<uint32_t>(thresholds.size()));
    map.U16(static_cast<uint32_t>(ranges.size()));
    for (int32_t t : thresholds)
        map.U16(static_cast<uint32_t>(t));
    for (const auto& [b, e] : ranges) {
        const int32_t first = order[b];
        const int32_t end = order[e - 1] + 1;
        map.U16(static_cast<uint32_t>(first));
        map.U16(static_cast<uint32_t>(end));
        map.U16(static_cast<uint32_t>(e - b));
        std::vector<uint8_t> bits(static_cast<size_t>((end - first + 7) / 8));
        // One bit per code point, the first in the top bit: in a range from U+0041, U+0043 sets
        // 0x80 >> 2, or 0x20, in byte 0. Set bits must agree in number with the count written
        // above, as glyph positions follow from them.
        for (size_t i = b; i < e; ++i)
            bits[static_cast<size_t>((order[i] - first) / 8)] |= 0x80 >> ((order[i] - first) % 8);
        map.Put(bits);
    }

    TOut palette;
    if (!font.palette.empty()) {
        palette.U8(kCbtfPaletteEntryBits);
        palette.U8(static_cast<uint32_t>(font.palette.size() - 1));
        for (uint32_t c : font.palette)
            palette.U32(c);
    }

    std::vector<std::pair<int32_t, const TOut*>> tables = {
        {kCbtfTableName, &name},       {kCbtfTableStyle, &style}, {kCbtfTableStrikes, &strikes},
        {kCbtfTableOffsets, &offsets}, {kCbtfTableMap, &map},
    };
    if (!font.palette.empty())
        tables.push_back({kCbtfTablePalette, &palette});
    if (adjusted)
        tables.push_back({kCbtfTableAdjustments, &lists});
    // The glyph data last: its segments are the only large offsets.
    tables.push_back({kCbtfTableGlyphs, &glyphs});
    TOut file;
    file.U32(kCbtfMagic);
    file.U16(kHeaderLength);
    file.U16(kCbtfVersion);
    file.U16(static_cast<uint32_t>(tables.size()));
    // The first table starts behind the header, the two-byte table count and 6 bytes per directory
    // entry: with 6 tables, at 8 + 2 + 36 = 46. The sum is kept in 64 bits so that the size check
    // after the loop sees the true total.
    int64_t at = kHeaderLength + 2 + 6 * static_cast<int64_t>(tables.size());
    for (const auto& [index, t] : tables) {
        file.U16(static_cast<uint32_t>(index));
        file.U32(static_cast<uint32_t>(at));
        at += t->Size();
    }
    if (at > INT32_MAX) {
        *error = "file beyond 2 GiB";
        return false;
    }
    // Must run in the same order as the directory loop, which computed each offset from the sizes
    // of the tables before it.
    for (const auto& [index, t] : tables)
        file.Put(t->bytes);
    *out = std::move(file.bytes);
    return true;
}

// Coverage runs from 0 to 255. Only the 16-bit and 32-bit depths use the colour; the shallower
// ones store coverage alone.
uint32_t PixelFromCoverage(uint32_t coverage, int32_t bitsPerPixel, uint32_t colour)
{
    // Where nothing is inked the pixel is the format's background value
    // (all ones), which is never drawn.
    switch (bitsPerPixel) {
    case 16: {
        // Blends one channel over white, rounding to nearest. Black at coverage 128 gives 127 per
        // channel, which packs to 0x7BEF; coverage 0 gives 255 in each, hence the all-ones
        // background.
        const auto over = [coverage, colour](int32_t shift) {
            const uint32_t c = (colour >> shift) & 0xFF;
            return (255 * (255 - coverage) + c * coverage + 127) / 255;
        };
        return (over(16) >> 3) << 11 | (over(8) >> 2) << 5 | over(0) >> 3;
    }
    case 32:
        // The top byte is transparency, the reverse of coverage: coverage 0x80 with colour
        // 0x102030 gives 0x7F102030.
        return coverage == 0 ? 0xFFFFFFFFu : (255 - coverage) << 24 | (colour & 0xFFFFFF);
    default:
        // Keeps the top bits, so at 4 bits a coverage of 0xC8 becomes 0xC.
        return coverage >> (8 - bitsPerPixel);
    }
}

namespace {

// Pixel x of a row of `bitsPerPixel` bits: below 8 bits packed from the most
// significant end; 16-bit 5-6-5 words in the byte order the display keeps
// them (the machine's, little-endian on the targets); 32-bit words as their
// bytes TT RR GG BB.
void PutPixel(uint8_t* row, int32_t x, int32_t bitsPerPixel, uint32_t v)
{
    if (bitsPerPixel < 8) {
        const int32_t perByte = 8 / bitsPerPixel;
        // At 2 bits, pixel 5 is the second in byte 1 and gets shift 8 - 2 * 2 = 4.
        const int32_t shift = 8 - bitsPerPixel * (x % perByte + 1);
        // Bits are ORed in, so the row must be zero beforehand; GlyphFromSlot clears it.
        row[x / perByte] |= static_cast<uint8_t>(v << shift);
    } else if (bitsPerPixel == 8) {
        row[x] = static_cast<uint8_t>(v);
    } else if (bitsPerPixel == 16) {
        const auto word = static_cast<uint16_t>(v);
        std::memcpy(row + 2 * x, &word, sizeof word);
    } else {
        for (int32_t i = 0; i < 4; ++i)
            row[4 * x + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
}

// Copies everything out of the slot, because FreeType reuses that slot for the next glyph loaded.
// A glyph without rows, such as a space, never reaches the pixel mode test and succeeds with its
// advance alone.
bool GlyphFromSlot(FT_GlyphSlot slot, int32_t bitsPerPixel, uint32_t colour, TGlyph* g)
{
    const FT_Bitmap& b = slot->bitmap;
    g->left = slot->bitmap_left;
    g->top = slot->bitmap_top;
    // Advances are in 64ths of a pixel and are rounded to the nearest: 544, or 8.5 pixels, becomes
    // 9.
    g->advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
    g->width = static_cast<int32_t>(b.width);
    g->height = static_cast<int32_t>(b.rows);
    const int32_t stride = (bitsPerPixel * g->width + 7) / 8;
    g->rows.assign(static_cast<size_t>(stride) * static_cast<size_t>(g->height), 0);
    for (int32_t y = 0; y < g->height; ++y) {
        const uint8_t* row = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
        uint8_t* to = g->rows.data() + static_cast<size_t>(y) * stride;
        if (b.pixel_mode == FT_PIXEL_MODE_MONO && bitsPerPixel == 1) {
            // One-bit rows are already packed from the top bit, so they are copied as they are,
            // less the padding that pitch may add.
            std::copy(row, row + stride, to);
        } else if (b.pixel_mode == FT_PIXEL_MODE_GRAY && bitsPerPixel != 1) {
            for (int32_t x = 0; x < g->width; ++x)
                PutPixel(to, x, bitsPerPixel, PixelFromCoverage(row[x], bitsPerPixel, colour));
        } else {
            // The pixel mode does not suit the requested depth. The caller leaves this glyph out
            // and carries on.
            return false;
        }
    }
    return true;
}

// Needs a size already selected on the face, and s->size set for the fallback width. It loads a
// glyph, so whatever was in the face's slot is lost.
void StrikeMetrics(FT_Face face, TStrike* s)
{
    const FT_Size_Metrics& m = face->size->metrics;
    const auto clamp = [](long v) { return static_cast<uint8_t>(std::clamp<long>(v, 0, 255)); };
    // Rounds up so that no part of a row is cut off: 784, or 12.25 pixels, becomes 13. FreeType
    // gives the descender as negative below the baseline, hence the sign change in the next line.
    const long ascent = (m.ascender + 63) >> 6;
    const long descent = (-m.descender + 63) >> 6;
    s->metrics[0] = clamp(ascent);
    s->metrics[1] = clamp(ascent);
    s->metrics[2] = clamp(descent);
    s->metrics[3] = clamp(descent);
    s->metrics[4] = clamp(descent / 2);
    s->metrics[5] = 1;
    s->metrics[6] = 0;
    s->metrics[7] = 0;
    s->metrics[8] = clamp(s->size / 3);
    s->metrics[9] = clamp((m.max_advance + 63) >> 6);
    // Replaces the guess of a third of the size with the rounded advance of the space when that
    // glyph loads.
    if (FT_Load_Char(face, ' ', FT_LOAD_DEFAULT) == 0)
        s->metrics[8] = clamp((face->glyph->advance.x + 32) >> 6);
}

} // namespace

// With no sizes in the options it takes the face's own bitmap strikes at 1 bit per pixel;
// otherwise it renders each requested size at the requested depth. New strikes are added after
// those the font already holds, and a failure midway leaves the earlier ones in place.
bool FromFreeType(const char* path, const TFreeTypeOptions& o, TFont* font, std::string* error)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        *error = "FreeType does not start";
        return false;
    }
    // From here on failures go through ok instead of returning, so that the face and the library
    // are released at the end.
    bool ok = FT_New_Face(library, path, 0, &face) == 0;
    if (!ok)
        *error = std::string("cannot open ") + path;
    std::vector<int32_t> codes;
    if (ok) {
        font->family.clear();
        for (const char* c = face->family_name; c != nullptr && *c != 0; ++c)
            font->family.push_back(static_cast<char16_t>(static_cast<uint8_t>(*c)));
        // Bitmap-only files may carry their weight and slant in OS/2 alone
        // (FreeType's style flags stay clear for them).
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        // FreeType marks an absent OS/2 table with version 0xFFFF. A weight class of 0 is also
        // passed over, and the style flag decides then.
        const bool hasOs2 = os2 != nullptr && os2->version != 0xFFFF;
        int32_t weight = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? kBoldWeight : kRegularWeight;
        if (hasOs2 && os2->usWeightClass != 0)
            weight = os2->usWeightClass;
        font->weight = static_cast<uint8_t>(FontWeightToByte(weight));
        const bool slanted = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0 ||
                             (hasOs2 && (os2->fsSelection & (kOs2Italic | kOs2Oblique)) != 0);
        font->styleFlags = slanted ? kCbtfStyleSlanted : 0;
        if (FT_IS_FIXED_WIDTH(face))
            font->styleFlags |= kCbtfStyleFixedPitch;
        font->bitsPerPixel = o.sizes.empty() ? 1 : o.bitsPerPixel;
        FT_UInt gindex = 0;
        // The walk ends when the glyph index becomes 0, not the character code. The character list
        // is collected once and reused for every strike.
        for (FT_ULong c = FT_Get_First_Char(face, &gindex); gindex != 0; c = FT_Get_Next_Char(face, c, &gindex)) {
            // Both bounds at 0 mean no filter; otherwise the range includes both ends.
            const bool wanted = o.first == 0 && o.last == 0
                                    ? true
                                    : static_cast<int32_t>(c) >= o.first && static_cast<int32_t>(c) <= o.last;
            if (c <= static_cast<FT_ULong>(kMaxCodePoint) && wanted)
                codes.push_back(static_cast<int32_t>(c));
        }
    }
    const int32_t strikeCount =
        o.sizes.empty() ? (ok ? face->num_fixed_sizes : 0) : static_cast<int32_t>(o.sizes.size());
    for (int32_t i = 0; ok && i < strikeCount; ++i) {
        TStrike s;
        FT_Int32 load = FT_LOAD_RENDER;
        if (o.sizes.empty()) {
            ok = FT_Select_Size(face, i) == 0;
            s.size = static_cast<int32_t>((face->available_sizes[i].y_ppem + 32) >> 6);
            load |= FT_LOAD_TARGET_MONO;
        } else {
            s.size = o.sizes[static_cast<size_t>(i)];
            ok = FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(s.size)) == 0;
        }
        if (!ok) {
            *error = "cannot select size " + std::to_string(s.size);
            break;
        }
        StrikeMetrics(face, &s);
        for (int32_t c : codes) {
            // A character that fails to load is skipped without an error, and Write later gives
            // its slot the offset for a missing glyph.
            if (FT_Load_Char(face, static_cast<FT_ULong>(c), load) != 0)
                continue;
            TGlyph g;
            if (!GlyphFromSlot(face->glyph, font->bitsPerPixel, o.colour, &g))
                continue;
            if (o.kerning && FT_HAS_KERNING(face)) {
                const FT_UInt left = FT_Get_Char_Index(face, static_cast<FT_ULong>(c));
                // Tries each character as the right-hand partner, so the work grows with the
                // square of the character count for every strike. Pairs are kept with the left
                // glyph under the right one's code point, and pairs without kerning are not
                // stored.
                for (int32_t b : codes) {
                    FT_Vector k;
                    if (FT_Get_Kerning(face, left, FT_Get_Char_Index(face, static_cast<FT_ULong>(b)),
                                       FT_KERNING_DEFAULT, &k) == 0 &&
                        k.x != 0)
                        g.adjustments[b] = static_cast<int32_t>(k.x >> 6);
                }
            }
            s.glyphs[c] = std::move(g);
        }
        font->strikes.push_back(std::move(s));
    }
    if (face != nullptr)
        FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}

// Expects 8-bit coverage rows, where one byte is one pixel, and must run only once: in a second
// pass the ink index 2 would count as low coverage and turn into the edge index 1.
void ToPalette(TFont* font, uint32_t edge, uint32_t ink)
{
    font->palette = {0, edge, ink};
    for (TStrike& s : font->strikes) {
        for (auto& [c, g] : s.glyphs) {
            // Coverage 0 becomes index 0, 1 to 127 the edge colour and 128 to 255 the ink.
            for (uint8_t& p : g.rows)
                p = p == 0 ? 0 : p < 128 ? 1 : 2;
        }
    }
}

// Appends to text as it reads, so on a short file the lines up to the break remain and the call
// returns false.
bool Dump(const std::vector<uint8_t>& bytes, std::string* text, std::string* error)
{
    size_t at = 0;
    bool ok = true;
    // Reads n bytes, most significant first, as TOut writes them. Past the end it clears ok and
    // gives 0, which also means a bad offset is caught at the next read instead of at the jump.
    const auto u = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (at >= bytes.size()) {
                ok = false;
                return 0u;
            }
            v = (v << 8) | bytes[at++];
        }
        return v;
    };
    char line[160];
    const auto put = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        *text += line;
    };
    put("magic 0x%08x\n", u(4));
    const uint32_t header = u(2);
    put("header length %u\nversion %u\n", header, u(2));
    // Goes by the length stored in the file, so a longer header is stepped over.
    at = header;
    const uint32_t count = u(2);
    uint32_t offsets[kCbtfTableCount] = {};
    bool present[kCbtfTableCount] = {};
    for (uint32_t i = 0; i < count && ok; ++i) {
        const uint32_t index = u(2);
        const uint32_t offset = u(4);
        put("table %u at %u\n", index, offset);
        // Entries with an unknown index are still printed but not kept, which keeps the two arrays
        // within bounds.
        if (index < kCbtfTableCount) {
            offsets[index] = offset;
            present[index] = true;
        }
    }
    if (ok && present[kCbtfTableStyle]) {
        at = offsets[kCbtfTableStyle];
        // Fields are read into variables one by one because the order in which call arguments are
        // evaluated is not fixed. At most one read may stand inside a put.
        const uint32_t weight = u(1);
        const uint32_t flags = u(1);
        const uint32_t bpp = u(1);
        put("style weight %u flags %u bits per pixel %u glyphs per strike %u\n", weight, flags, bpp, u(2));
    }
    if (ok && present[kCbtfTableStrikes]) {
        at = offsets[kCbtfTableStrikes];
        const uint32_t size = u(2);
        const uint32_t strikes = u(1);
        put("strikes %u of %u bytes\n", strikes, size);
        for (uint32_t i = 0; i < strikes && ok && size >= kCbtfMinStrikeRecord; ++i) {
            const size_t record = at;
            put("strike %u px, m1..m10", u(1));
            for (int k = 0; k < 10; ++k)
                put(" %u", u(1));
            *text += "\n";
            // Advances by the stored record size, so bytes beyond the ten metrics are skipped.
            at = record + size;
        }
    }
    if (ok && present[kCbtfTableMap]) {
        at = offsets[kCbtfTableMap];
        const uint32_t thresholds = u(1);
        const uint32_t ranges = u(2);
        put("map %u thresholds, %u ranges\n", thresholds, ranges);
        for (uint32_t i = 0; i < thresholds && ok; ++i)
            put("threshold %u\n", u(2));
        for (uint32_t i = 0; i < ranges && ok; ++i) {
            const uint32_t first = u(2);
            const uint32_t end = u(2);
            put("range U+%04X..U+%04X %u glyphs\n", first, end, u(2));
            // Skips the bitmap with the same rounding Write uses: a span of 10 code points takes 2
            // bytes.
            at += end >= first ? (end - first + 7) / 8 : 0;
        }
    }
    if (ok && present[kCbtfTablePalette]) {
        at = offsets[kCbtfTablePalette];
        const uint32_t bits = u(1);
        // The count is stored less one, so the three colours of ToPalette are stored as 2.
        put("palette %u bits, %u entries\n", bits, u(1) + 1);
    }
    if (!ok)
        *error = "file ends inside a field";
    return ok;
}

} // namespace cbtfconv
