/*
 * Opens a font whose glyphs are stroked or filled contours on a 7-bit grid, and turns code points
 * into outlines, advances and images. Open checks the header and then loads the directory, name,
 * metrics, character map and optional tables, in an order the later readers depend on. Prepare
 * sets the size, pen and transform before glyphs are loaded. GetGlyph then takes a code point
 * through GlyphPosition, ReadOutline and ReadContour into scratch arrays, on into an outline, and
 * from there through fitting and inking to a glyph entry. Even const lookups move the face's one
 * stream, and outline reads share the scratch arrays, so two reads on one face must not overlap.
 */
#include "graphics/Sff4Font.h"

#include "Sff4Glyph.h"

#include "graphics/GlyphEntry.h"
#include "graphics/GridFit.h"
#include "text/Unicode.h"

#include "base/Status.h"

#include <algorithm>
#include <array>

namespace {

constexpr uint32_t kSff4KeyStyleBit = 0x4000;
// A metrics table shorter than this keeps the initial em, ascent, descent and baseline values. The
// last of that group, the baseline, sits in bytes 13 and 14, so 15 bytes are the least that hold
// them all.
constexpr int32_t kMetricsDefaultsBelow = 15;
// The last field read, the renderer parameter, ends at byte 31, so nothing past this length is
// needed.
constexpr int32_t kMetricsReadBytes = 32;
constexpr int32_t kDefaultXHeight = 86;
// Tables 0 to 5 must be present. Those from 6 on may be missing, and ReadOptionalTables tests each
// one it uses.
constexpr int32_t kRequiredTables = 6;
// The request's hinting byte that draws glyphs without grid fitting.

// Set bits per byte value: a table, as the target may lack a count
// instruction.
constexpr auto kByteBits = [] {
    std::array<uint8_t, 256> bits{};
    // Each count builds on a smaller entry that is already filled: for 11 (binary 1011), bits[5]
    // is 2 and the low bit adds 1, which gives 3. Entry 0 stays 0.
    for (int32_t v = 1; v < 256; ++v)
        bits[static_cast<size_t>(v)] = static_cast<uint8_t>(bits[static_cast<size_t>(v >> 1)] + (v & 1));
    return bits;
}();

int32_t PopCount(uint8_t byte)
{
    return kByteBits[byte];
}

// Whether a 16.16 value fits 26.6 in 32 bits.
bool Fits26(int64_t v16)
{
    // Both bounds are exclusive, so To26 of a passing value lies between -INT32_MAX and INT32_MAX
    // even after its rounding term, and the result can be negated without overflow.
    constexpr int64_t kLimit = static_cast<int64_t>(INT32_MAX) << 10;
    return v16 > -kLimit && v16 < kLimit;
}

// Rounds to the nearest 1/64, halves upwards: 1.5 pixels is 98304 in 16.16 and gives 96. The cast
// is exact only for values that Fits26 accepts.
int32_t To26(int64_t v16)
{
    return static_cast<int32_t>((v16 + 512) >> 10);
}

// The bytes from the stream's position to the end of the chunk holding
// it, or null (with *available 0) for sources read only directly.
const uint8_t* ChunkBytes(TFontStream& in, int32_t* available)
{
    *available = 0;
    // With no chunk in memory the null result sends ReadContour to its byte-by-byte stream reads.
    if (in.Data() == nullptr || in.Data()->UsesDirectRead())
        return nullptr;
    int32_t ignored = 0;
    const TFontChunk* chunk = in.CurrentChunk(&ignored, in.Position());
    if (chunk == nullptr)
        return nullptr;
    *available = chunk->start + chunk->length - in.Position();
    return chunk->bytes + (in.Position() - chunk->start);
}

// ReadU16 as two byte reads, which take the stream's chunk directly: the
// same value and status, only the position after a failed read may
// differ, and every caller stops at a failure and seeks before reading
// again.
uint32_t ReadWord(TFontStream& in, int32_t* status)
{
    // The high byte is read in a statement of its own because C++ does not fix the order in which
    // the two operands of | are evaluated.
    const uint32_t high = in.ReadU8(status);
    return high << 8 | in.ReadU8(status);
}

} // namespace

TSff4FontFace::TSff4FontFace(const TFontStream& source) : stream(source), glyphInk(std::make_unique<TSff4Ink>())
{
}

// The cached outlines are held by raw pointers, so they have to be freed here.
TSff4FontFace::~TSff4FontFace()
{
    ClearCache();
}

// Cached outlines are already transformed to pixels, so they are stale as soon as size or
// transform changes. An emptied slot has a null outline, and LoadOutline tests that as well as the
// code, so a lookup of code point -1 cannot hit it.
void TSff4FontFace::ClearCache()
{
    for (TCacheSlot& slot : cache) {
        delete slot.outline;
        slot.outline = nullptr;
        slot.code = -1;
    }
}

// Returns a face the caller owns, or null with *status set. On success *status is left as it was.
// The header is read through a local copy of the stream, while the face gets its own copy for all
// later reads.
TSff4FontFace* TSff4FontFace::Open(int32_t* status, const TFontStream& source)
{
    TFontStream in(source);
    int32_t s = 0;
    in.Seek(&s, 0);
    const uint32_t magic = in.ReadU32(&s);
    // A stream too short to hold the magic counts as another format, not as a read error. Short
    // reads after this point report their own status.
    if (s != 0 || magic != kSff4Magic) {
        *status = kStatusNotThisFormat;
        return nullptr;
    }
    const int32_t headerLength = static_cast<int32_t>(in.ReadU16(&s));
    const uint32_t version = in.ReadU32(&s);
    if (s != 0 || version >= kSff4VersionLimit) {
        *status = s != 0 ? s : kStatusNotThisFormat;
        return nullptr;
    }
    uint32_t faceFlags = 0;
    // Magic, header length, version and flags take 4 + 2 + 4 + 4 = 14 bytes. A shorter header has
    // no flags word, and the flags stay 0.
    if (headerLength >= 14)
        faceFlags = in.ReadU32(&s);
    if (s != 0) {
        *status = s;
        return nullptr;
    }
    auto* face = new TSff4FontFace(source);
    if (face == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    face->faceFlags = faceFlags;
    face->version = version;
    // Set before the readers run, because ReadMetrics adds the fixed-pitch bit to this word and an
    // assignment afterwards would lose it.
    face->key.styleWord = faceFlags | kSff4KeyStyleBit;
    // The directory comes first because every later reader seeks to an offset it stores. Each step
    // runs only while the ones before it have succeeded.
    s = face->ReadDirectory(headerLength);
    if (s == 0)
        s = face->ReadName();
    if (s == 0)
        s = face->ReadMetrics();
    if (s == 0)
        s = face->ReadCharacterMap();
    if (s == 0)
        s = face->ReadOptionalTables();
    if (s != 0) {
        delete face;
        *status = s;
        return nullptr;
    }
    face->flags |= kFaceFlagSff4;
    return face;
}

// The directory starts right after the header and lists pairs of a 2-byte table index and a 4-byte
// offset. If an index occurs twice, the later offset replaces the earlier one.
int32_t TSff4FontFace::ReadDirectory(int32_t headerLength)
{
    int32_t s = 0;
    stream.Seek(&s, headerLength);
    const uint32_t count = stream.ReadU16(&s);
    for (uint32_t i = 0; s == 0 && i < count; ++i) {
        const uint32_t index = stream.ReadU16(&s);
        const uint32_t offset = stream.ReadU32(&s);
        if (s != 0)
            break;
        // Records with an index beyond the known tables are passed over, so extra tables do not
        // stop a font from opening.
        if (index >= static_cast<uint32_t>(kSff4TableCount))
            continue;
        // The comparison is unsigned, so an offset above INT32_MAX is refused here and cannot turn
        // negative in the cast below.
        if (offset > static_cast<uint32_t>(stream.Size()))
            return kStatusSff4Invalid;
        tables[index] = static_cast<int32_t>(offset);
    }
    if (s != 0)
        return s;
    for (int32_t i = 0; i < kRequiredTables; ++i) {
        // Zero marks a table as absent. No real table can start there, since the header occupies
        // the start of the file.
        if (tables[i] == 0)
            return kStatusSff4Invalid;
    }
    return 0;
}

// Takes the family name from the first name record only. The record's offset counts from the start
// of the table, and its length is in 16-bit units.
int32_t TSff4FontFace::ReadName()
{
    int32_t s = 0;
    stream.Seek(&s, tables[0]);
    const uint32_t records = stream.ReadU16(&s);
    stream.ReadU16(&s);
    const uint32_t length = stream.ReadU16(&s);
    const uint32_t offset = stream.ReadU16(&s);
    if (s != 0)
        return s;
    // Tested after the reads, so a truncated table reports its read error and only an intact table
    // with no records is called invalid.
    if (records == 0)
        return kStatusSff4Invalid;
    // A longer name is cut to what the local buffer holds. The cut counts UTF-16 units, not
    // characters.
    const int32_t units = static_cast<int32_t>(std::min<uint32_t>(length, kFontFamilyUnits));
    char16_t name[kFontFamilyUnits];
    stream.Seek(&s, tables[0] + static_cast<int32_t>(offset));
    for (int32_t i = 0; s == 0 && i < units; ++i)
        name[i] = static_cast<char16_t>(stream.ReadU16(&s));
    if (s != 0)
        return s;
    return key.family.Replace(0, key.family.Length(), name, units, 2);
}

// Reads up to 32 bytes into a zeroed buffer and takes each field only when the table is long
// enough to contain it. Fields beyond the end keep the values the metrics started with, so short
// tables are accepted.
int32_t TSff4FontFace::ReadMetrics()
{
    // Table 1 ends at the next larger table offset of any table, or at the
    // end of the file.
    int32_t end = stream.Size();
    // The directory stores no lengths, so the length is the gap to the nearest following table. A
    // table that starts at the same offset as table 1 does not shorten it.
    for (int32_t offset : tables) {
        if (offset > tables[1] && offset < end)
            end = offset;
    }
    const int32_t length = end - tables[1];
    uint8_t bytes[kMetricsReadBytes] = {};
    const int32_t readable = std::min(length, kMetricsReadBytes);
    int32_t s = 0;
    stream.Seek(&s, tables[1]);
    stream.Read(&s, bytes, readable);
    if (s != 0)
        return s;
    auto u16 = [&](int32_t at) { return static_cast<int32_t>(bytes[at] << 8 | bytes[at + 1]); };
    auto s16 = [&](int32_t at) { return static_cast<int32_t>(static_cast<int16_t>(u16(at))); };
    TSff4Metrics& m = fontMetrics;
    if (length >= 4)
        m.scaleUnits = u16(2);
    if (length >= kMetricsDefaultsBelow) {
        m.emUnits = u16(0);
        m.ascent = s16(4);
        m.descent = s16(6);
        m.maxAscent = s16(8);
        m.maxDescent = s16(10);
        m.baseline = u16(13);
    }
    if (length > 12)
        m.fixedAdvance = bytes[12];
    // Each test asks for the field's last byte: xHeight lies in bytes 15 and 16, so the table
    // needs at least 17 bytes.
    if (length > 16)
        m.xHeight = u16(15);
    if (length > 24) {
        m.boxTop = u16(17);
        m.boxBottom = u16(19);
        m.boxLeft = u16(21);
        m.boxRight = u16(23);
    }
    if (length > 26)
        m.nWidth = u16(25);
    // A stored zero means the same as a missing byte: the initial threshold stays.
    if (length > 27 && bytes[27] != 0)
        m.boldThreshold = bytes[27];
    if (length > 29)
        m.strokeFactor = u16(28);
    if (length > 31)
        m.rendererParameter = u16(30);
    // emUnits and scaleUnits are divisors in Prepare, GlyphAdvance and ReadOutline, so a zero has
    // to be refused before the face can be used.
    if (m.emUnits <= 0 || m.scaleUnits <= 0 || m.ascent <= 0 || m.maxAscent < m.ascent || m.maxDescent < m.descent)
        return kStatusSff4Invalid;
    if (m.fixedAdvance != 0)
        key.styleWord |= kFontStyleFixedPitch;
    return 0;
}

// The table holds two counts, the thresholds, the ranges with their presence bitmaps, and finally
// one glyph offset list per range. The thresholds, ranges and bitmaps are kept in memory. The
// offset lists stay in the file, and GlyphPosition reads a single entry from them when needed.
int32_t TSff4FontFace::ReadCharacterMap()
{
    int32_t s = 0;
    stream.Seek(&s, tables[2]);
    const uint32_t rangeCount = stream.ReadU8(&s);
    const uint32_t thresholdCount = stream.ReadU8(&s);
    for (uint32_t i = 0; s == 0 && i < thresholdCount; ++i)
        thresholds.push_back(static_cast<int32_t>(stream.ReadU16(&s)));
    int32_t previousFirst = 0;
    for (uint32_t i = 0; s == 0 && i < rangeCount; ++i) {
        TSff4Range r;
        r.first = static_cast<int32_t>(stream.ReadU16(&s));
        r.end = static_cast<int32_t>(stream.ReadU16(&s));
        r.glyphCount = static_cast<int32_t>(stream.ReadU16(&s));
        if (s != 0)
            break;
        // The end is exclusive. GlyphPosition gives up at the first range that starts above its
        // code point, so starts must not go backwards. A range also cannot hold more glyphs than
        // code points.
        if (r.end < r.first || r.first < previousFirst || r.end - r.first < r.glyphCount)
            return kStatusSff4Invalid;
        previousFirst = r.first;
        // One bit per code point, rounded up to whole bytes: a range of 9 code points takes 2
        // bytes.
        const int32_t bitmapBytes = (r.end - r.first + 7) / 8;
        r.bitmapIndex = static_cast<int32_t>(bitmaps.size());
        // Checked before the array grows, so a damaged range cannot ask for more memory than the
        // file has bytes left.
        if (bitmapBytes > stream.Size() - stream.Position())
            return kStatusSeekOutOfRange;
        bitmaps.resize(bitmaps.size() + static_cast<size_t>(bitmapBytes));
        stream.Read(&s, bitmaps.data() + r.bitmapIndex, bitmapBytes);
        int32_t set = 0;
        bitmapRanks.resize(bitmaps.size());
        for (int32_t b = 0; b < bitmapBytes; ++b) {
            // Stores how many bits are set in the range before this byte. GlyphPosition then needs
            // to count within one byte only, however long the range is.
            bitmapRanks[static_cast<size_t>(r.bitmapIndex + b)] = set;
            set += PopCount(bitmaps[static_cast<size_t>(r.bitmapIndex + b)]);
        }
        // The count of set bits decides how long the range's offset list is, so a mismatch would
        // make every later list start at the wrong place.
        if (s == 0 && set != r.glyphCount)
            return kStatusSff4Invalid;
        ranges.push_back(r);
    }
    if (s != 0)
        return s;
    // The lists lie back to back after the last range, in range order, with 2 bytes per glyph.
    // Their starts can be worked out only once all the ranges have been read.
    int32_t list = stream.Position();
    for (TSff4Range& r : ranges) {
        r.listPosition = list;
        list += 2 * r.glyphCount;
        if (list > stream.Size())
            return kStatusSeekOutOfRange;
    }
    uint32_t scripts = 0;
    // Only the first code point of each range is looked up, so a range that spans several scripts
    // adds just the one it starts in.
    for (const TSff4Range& r : ranges)
        scripts |= static_cast<uint32_t>(UnicodeGetScriptMask(&r.first));
    key.scriptMask = scripts;
    if (!ranges.empty()) {
        firstCodePoint = ranges.front().first;
        lastCodePoint = ranges.back().end - 1;
    }
    return 0;
}

// Tables 6, 7, 8, 9 and 11 are each read only if present. A failed read stops the ones after it
// and makes Open fail.
int32_t TSff4FontFace::ReadOptionalTables()
{
    int32_t s = 0;
    // The adjustment table needs both its offset and the header flag. With either missing,
    // adjustmentDataStart keeps its initial value and AdjustmentValue can answer from that alone.
    if (tables[6] != 0 && (faceFlags & kSff4FaceFlagAdjustments) != 0) {
        stream.Seek(&s, tables[6]);
        const int32_t a = static_cast<int32_t>(stream.ReadU16(&s));
        const int32_t b = static_cast<int32_t>(stream.ReadU16(&s));
        const uint32_t count = stream.ReadU8(&s);
        if (s != 0)
            return s;
        if (count == 0)
            return kStatusSff4Invalid;
        // The table opens with two 2-byte lengths and a count byte, 5 bytes in all, followed by
        // the A bytes, the B bytes and then this data. It is set before FindAdjustmentQuiet runs,
        // since AdjustmentValue returns at once while it is negative.
        adjustmentDataStart = tables[6] + 5 + a + b;
        flags |= kFaceFlagKerning;
        // The range records open the A bytes; two bytes left over at their
        // end hold the face's horizontal shift.
        int32_t used = 0;
        for (uint32_t i = 0; s == 0 && i < count && used <= a; ++i) {
            const int32_t first = static_cast<int32_t>(stream.ReadU16(&s));
            const int32_t end = static_cast<int32_t>(stream.ReadU16(&s));
            // A range of one code point carries no bitmap, as there is nothing to choose from.
            // AdjustmentValue and FindAdjustmentQuiet use the same rule, and the three must stay
            // in step or the walks lose their place.
            const int32_t bitmapBytes = end - first >= 2 ? (end - first + 7) / 8 : 0;
            used += 4 + bitmapBytes;
            stream.Seek(&s, stream.Position() + bitmapBytes);
        }
        if (s != 0)
            return s;
        // For example, with A at 12 bytes and two single-code-point ranges of 4 bytes each, 4
        // bytes are left over and the shift is the last 2 of them. With fewer than 2 left, the
        // initial shift stays.
        if (a - used >= 2) {
            stream.Seek(&s, tables[6] + 5 + a - 2);
            horizontalShift = static_cast<int16_t>(stream.ReadU16(&s));
            if (s != 0)
                return s;
        }
        FindAdjustmentQuiet(count);
    }
    if (tables[7] != 0) {
        stream.Seek(&s, tables[7]);
        separableFirst = static_cast<int32_t>(stream.ReadU16(&s));
        separableEnd = static_cast<int32_t>(stream.ReadU16(&s));
    }
    if (s == 0 && tables[8] != 0) {
        stream.Seek(&s, tables[8]);
        markerShape = stream.ReadU16(&s);
        stream.ReadU8(&s);
        stream.ReadU8(&s);
    }
    if (s == 0 && tables[9] != 0) {
        stream.Seek(&s, tables[9]);
        flaggedFirst = static_cast<int32_t>(stream.ReadU16(&s));
        flaggedEnd = static_cast<int32_t>(stream.ReadU16(&s));
    }
    if (s == 0 && tables[11] != 0) {
        stream.Seek(&s, tables[11]);
        const uint32_t count = stream.ReadU16(&s);
        // A class record takes 2 + 2 + 4 = 8 bytes. The whole list is checked against the rest of
        // the file before any record is stored.
        if (s == 0 && static_cast<int64_t>(count) * 8 > stream.Size() - stream.Position())
            return kStatusSeekOutOfRange;
        for (uint32_t i = 0; s == 0 && i < count; ++i) {
            TSff4ClassRange r;
            r.first = static_cast<int32_t>(stream.ReadU16(&s));
            r.end = static_cast<int32_t>(stream.ReadU16(&s));
            r.renderClass = stream.ReadU32(&s);
            classRanges.push_back(r);
        }
    }
    return s;
}

// False with *status untouched means the font has no such glyph; false with *status set means a
// failed read or a bad offset. Callers must start from a zero status to tell the two apart.
bool TSff4FontFace::GlyphPosition(int32_t* status, int32_t codePoint, int32_t* position) const
{
    if (ranges.empty() || codePoint < ranges.front().first || codePoint >= ranges.back().end)
        return false;
    for (const TSff4Range& r : ranges) {
        // The ranges are sorted by start, so no later range can hold this code point either.
        if (codePoint < r.first)
            return false;
        if (codePoint >= r.end)
            continue;
        const int32_t bit = codePoint - r.first;
        const uint8_t* bitmap = bitmaps.data() + r.bitmapIndex;
        // Bits run from the top of each byte down, so the first code point of a range is bit 0x80.
        if ((bitmap[bit / 8] & (0x80 >> (bit % 8))) == 0)
            return false;
        int32_t rank = bitmapRanks[static_cast<size_t>(r.bitmapIndex + bit / 8)];
        // Adds the set bits ahead of this one in its byte. With the byte 0xB0 and bit 3, the mask
        // 0xE0 leaves 0xA0, which counts 2: the glyph is the third in the list.
        rank += PopCount(static_cast<uint8_t>(bitmap[bit / 8] & ~(0xFF >> (bit % 8))));
        int32_t s = 0;
        stream.Seek(&s, r.listPosition + 2 * rank);
        const int64_t offset = ReadWord(stream, &s);
        if (s != 0) {
            *status = s;
            return false;
        }
        // The stored offsets have only 16 bits, so each threshold at or below the code point moves
        // the base on by one segment. With thresholds 200, 400 and 900, code point 500 lies two
        // segments in.
        int64_t segments = 0;
        for (int32_t t : thresholds)
            segments += t <= codePoint ? 1 : 0;
        const int64_t at = tables[3] + offset + kSff4SegmentBytes * segments;
        if (at >= stream.Size()) {
            *status = kStatusSff4Invalid;
            return false;
        }
        *position = static_cast<int32_t>(at);
        return true;
    }
    return false;
}

// A failed read counts as no glyph here, because the status is dropped.
bool TSff4FontFace::HasGlyph(int32_t codePoint) const
{
    int32_t status = 0;
    int32_t position = 0;
    return GlyphPosition(&status, codePoint, &position);
}

// Finds the code point from which AdjustmentValue can answer without touching the stream. The
// limit is set only when a walk confirms that nothing lies beyond it.
void TSff4FontFace::FindAdjustmentQuiet(uint32_t count)
{
    // Has to be reset first. Otherwise the trial call to AdjustmentValue below would stop at an
    // old limit and walk nothing.
    adjustmentQuietFrom = INT32_MAX;
    int32_t s = 0;
    stream.Seek(&s, tables[6] + 5);
    int32_t past = 0;
    for (uint32_t i = 0; s == 0 && i < count; ++i) {
        const int32_t first = static_cast<int32_t>(stream.ReadU16(&s));
        const int32_t end = static_cast<int32_t>(stream.ReadU16(&s));
        const int32_t bitmapBytes = end - first >= 2 ? (end - first + 7) / 8 : 0;
        stream.Seek(&s, stream.Position() + bitmapBytes);
        // Taking both ends also covers a range whose end lies below its start. Ranges up to 0x7F
        // and up to 0x2020 give 0x2020.
        past = std::max({past, first, end});
    }
    // Every code point from past on walks the same ranges to the same
    // answer: the one walk tells for all of them.
    int32_t walked = 0;
    // If the walk reports an error the limit stays at INT32_MAX, so later calls keep meeting that
    // error and reporting it.
    if (s == 0 && AdjustmentValue(&walked, past) < 0 && walked == 0)
        adjustmentQuietFrom = past;
}

// Returns the 16-bit value for a code point, or -1 when it has none or the read fails. Real values
// run from 0 to 65535, so -1 cannot be mistaken for one, and *status changes only on failure.
int32_t TSff4FontFace::AdjustmentValue(int32_t* status, int32_t codePoint) const
{
    if (adjustmentDataStart < 0 || codePoint >= adjustmentQuietFrom)
        return -1;
    int32_t s = 0;
    stream.Seek(&s, tables[6]);
    const int32_t a = static_cast<int32_t>(ReadWord(stream, &s));
    ReadWord(stream, &s);
    const uint32_t count = stream.ReadU8(&s);
    // Ranges first, then their value lists: walk both side by side.
    int32_t rangeAt = stream.Position();
    int32_t valueAt = tables[6] + 5 + a;
    for (uint32_t i = 0; s == 0 && i < count; ++i) {
        stream.Seek(&s, rangeAt);
        const int32_t first = static_cast<int32_t>(ReadWord(stream, &s));
        const int32_t end = static_cast<int32_t>(ReadWord(stream, &s));
        // A range that starts above the code point ends the search without an error, which relies
        // on ascending ranges.
        if (s != 0 || codePoint < first)
            break;
        if (end < first) {
            *status = kStatusSff4Invalid;
            return -1;
        }
        const int32_t span = end - first;
        const int32_t bitmapBytes = span >= 2 ? (span + 7) / 8 : 0;
        // Without a bitmap the range owns one value, and a code point inside it takes that value
        // at rank 0.
        int32_t values = 1;
        int32_t rank = codePoint < end ? 0 : -1;
        bool present = true;
        if (bitmapBytes > 0) {
            values = 0;
            // The whole bitmap is read even after the code point's bit has been found: the stream
            // must reach the next record, and values must count the full list that is to be
            // skipped.
            for (int32_t b = 0; s == 0 && b < bitmapBytes; ++b) {
                const uint8_t byte = static_cast<uint8_t>(stream.ReadU8(&s));
                const int32_t bit = codePoint - first;
                if (codePoint < end && b == bit / 8) {
                    present = (byte & (0x80 >> (bit % 8))) != 0;
                    rank = values + PopCount(static_cast<uint8_t>(byte & ~(0xFF >> (bit % 8))));
                }
                values += PopCount(byte);
            }
        }
        if (s != 0)
            break;
        if (codePoint < end) {
            if (!present)
                return -1;
            stream.Seek(&s, valueAt + 2 * rank);
            const int32_t value = static_cast<int32_t>(ReadWord(stream, &s));
            if (s != 0)
                break;
            return value;
        }
        rangeAt = stream.Position();
        // Steps over this range's value list, 2 bytes per value, so that valueAt matches the next
        // range record.
        valueAt += 2 * values;
    }
    if (s != 0)
        *status = s;
    return -1;
}

// Bytes from 0xF0 up give their low 4 bits and ask for another byte; the first byte below 0xF0
// gives all 8 bits and ends the number. Low parts come first: F3 F2 05 is 3 + (2 << 4) + (5 << 8),
// or 0x523. A number still unfinished after kSff4MaxNibbleBytes is invalid.
uint32_t TSff4FontFace::ReadNibbleNumber(int32_t* status, TFontStream& in)
{
    // Eight bytes reach bit 28 plus a whole byte: kept in 64 bits.
    uint64_t value = 0;
    int32_t shift = 0;
    for (int32_t i = 0; i < kSff4MaxNibbleBytes; ++i) {
        const uint32_t byte = in.ReadU8(status);
        if (*status != 0)
            return 0;
        if (byte < 0xF0) {
            value |= static_cast<uint64_t>(byte) << shift;
            if (value > UINT32_MAX) {
                *status = kStatusSff4Invalid;
                return 0;
            }
            return static_cast<uint32_t>(value);
        }
        value |= static_cast<uint64_t>(byte & 0xF) << shift;
        shift += 4;
    }
    *status = kStatusSff4Invalid;
    return 0;
}

// Reads two-byte points until one has the top bit of its x byte set, which ends the contour. The
// low 7 bits are grid coordinates, and the top bit of the y byte marks an off-curve point. Points
// go into the scratch arrays after those of earlier contours, and the contour is registered only
// at the end, so a failure leaves no half contour counted.
int32_t TSff4FontFace::ReadContour(TFontStream& in, const TSff4Placement& t, bool markerActive, int32_t contourFlag)
{
    int32_t s = 0;
    // The points gather after the glyph's earlier ones: at most a midpoint
    // before every point.
    const size_t room = static_cast<size_t>(readPointCount) + 2 * static_cast<size_t>(kSff4MaxContourPoints);
    if (readPoints.size() < room)
        readPoints.resize(room);
    TOutlinePoint* const points = readPoints.data() + readPointCount;
    int32_t count = 0;
    // The bytes come straight from the stream's chunk while it holds them,
    // else through the stream, which reports a read past the end.
    const int32_t start = in.Position();
    int32_t available = 0;
    const uint8_t* bytes = ChunkBytes(in, &available);
    int32_t used = 0;
    bool direct = true;
    int32_t flag = contourFlag;
    bool previousOff = false;
    int64_t px = 0, py = 0;
    // The transform held in locals: the point stores below could alias the
    // face's fields for the compiler.
    const int64_t ta = gridToPixel.a, tb = gridToPixel.b, tc = gridToPixel.c, td = gridToPixel.d;
    const int64_t te = gridToPixel.e, tf = gridToPixel.f;
    // The face's shift is in 1/64 pixel and is added after the transform, so it does not grow with
    // the size.
    const int64_t shift = static_cast<int64_t>(horizontalShift) << 10;
    // Every point read fits 26.6 (checked below), so none is INT32_MIN and
    // its negation is exact.
    const int32_t ySign = readYSign;
    // Turns a 7-bit byte into a 16.16 grid coordinate. Byte 10 with scale 0.5 (32768) and offset 2
    // gives 5 + 2 = 7, stored as 458752.
    auto gridX = [&t](uint32_t bx) { return (((static_cast<int64_t>(bx & 0x7F) << 16) * t.sx) >> 16) + t.dx; };
    auto gridY = [&t](uint32_t by) { return (((static_cast<int64_t>(by & 0x7F) << 16) * t.sy) >> 16) + t.dy; };
    // The grid coordinates move monotonically with their 7-bit bytes and
    // the transform is linear, so its extremes lie at the corners of the
    // byte square: when all four fit 26.6, so does every point.
    bool fits = true;
    if (tb == 0 && tc == 0) {
        // Each coordinate follows from its own byte: two of the corners
        // hold both extremes of both.
        for (uint32_t b = 0; b <= 0x7F && fits; b += 0x7F) {
            const int64_t x = ((gridX(b) * ta) >> 16) + te, y = ((gridY(b) * td) >> 16) + tf;
            fits = Fits26(x) && Fits26(y) && Fits26(x + shift);
        }
    }
    for (uint32_t corner = 0; corner < 4 && fits && (tb != 0 || tc != 0); ++corner) {
        const int64_t gx = gridX((corner & 1) != 0 ? 0x7F : 0), gy = gridY((corner & 2) != 0 ? 0x7F : 0);
        const int64_t x = ((gx * ta + gy * tc) >> 16) + te, y = ((gx * tb + gy * td) >> 16) + tf;
        fits = Fits26(x) && Fits26(y) && Fits26(x + shift);
    }
    int32_t n = 0;
    bool ended = false;
    // Without rotation or slant (b and c 0) each coordinate follows from
    // its own byte, and while the chunk holds the bytes and every point
    // fits, the loop below needs none of its checks: the same sums, fewer
    // steps. A contour running past the chunk goes on in the loop below.
    if (fits && tb == 0 && tc == 0 && bytes != nullptr) {
        // (b << 16) * s >> 16 is b * s exactly, so ((b * s + d) * t) >> 16
        // is (b * (s * t) + d * t) >> 16: one product and a sum a
        // coordinate. The products stay below 2^62 as the reader's own do
        // (a 7-bit byte, a scale below 2^24, a 32-bit transform). The
        // whole offsets join the sums before the shift ((v + e 2^16) >> 16
        // is (v >> 16) + e), and they stay below 2^49.
        const int64_t ax = t.sx * ta, bx0 = t.dx * ta + (te + shift) * 65536;
        int64_t ay = t.sy * td, by0 = t.dy * td + tf * 65536;
        // With y turned down the loop keeps -y, which is (-v + 65535) >> 16
        // for y = v >> 16. Midpoints halve towards zero, so half of a sum
        // of negated values is the negated half, and -((y + 512) >> 10) is
        // (-y + 511) >> 10: the stored values are those of ySign * To26.
        const bool down = ySign < 0;
        if (down) {
            ay = -ay;
            by0 = 65535 - by0;
        }
        const int64_t yRound = down ? 511 : 512;
        // Only whole pairs inside the chunk count. A pair split across its end is left to the loop
        // below.
        const int32_t limit = std::min(available / 2, kSff4MaxContourPoints);
        auto deviceX = [&](uint32_t b) { return (static_cast<int64_t>(b & 0x7F) * ax + bx0) >> 16; };
        auto deviceY = [&](uint32_t b) { return (static_cast<int64_t>(b & 0x7F) * ay + by0) >> 16; };
        auto y26 = [yRound](int64_t y) { return static_cast<int32_t>((y + yRound) >> 10); };
        if (limit > 0) {
            // The first point alone: an active marker takes its off-curve
            // bit, and no midpoint joins it to the second, so the second
            // sees no off-curve point before it.
            const uint32_t bx = bytes[0], by = bytes[1];
            bool off = (by & 0x80) != 0;
            if (markerActive && off) {
                flag |= kSff4ContourMarked;
                off = false;
            }
            px = deviceX(bx);
            py = deviceY(by);
            points[count++] = TOutlinePoint{0, To26(px), y26(py), off ? kOutlineQuadratic : kOutlineOnCurve};
            n = 1;
            ended = (bx & 0x80) != 0;
        }
        TOutlinePoint* out = points + count;
        while (!ended && n < limit) {
            const uint32_t bx = bytes[2 * n], by = bytes[2 * n + 1];
            const bool off = (by & 0x80) != 0;
            const int64_t x = deviceX(bx);
            const int64_t y = deviceY(by);
            // Two off-curve points in a row imply an on-curve point halfway between them: x values
            // of 4 and 8 pixels put one at 6. It is computed from the unrounded 16.16 values, so
            // rounding happens only once.
            if (off && previousOff)
                *out++ = TOutlinePoint{0, To26((px + x) / 2), y26((py + y) / 2), kOutlineOnCurve};
            *out++ = TOutlinePoint{0, To26(x), y26(y), off ? kOutlineQuadratic : kOutlineOnCurve};
            previousOff = off;
            px = x;
            py = y;
            ++n;
            ended = (bx & 0x80) != 0;
        }
        count = static_cast<int32_t>(out - points);
        // The loop below goes on with y itself.
        if (down)
            py = -py;
        used = 2 * n;
    }
    // Goes on from n, used, px, py and previousOff as the fast loop left them, or reads the whole
    // contour if that loop did not run. It also catches a contour that never ends, which fails
    // once it reaches kSff4MaxContourPoints.
    for (; !ended; ++n) {
        if (n >= kSff4MaxContourPoints)
            return kStatusSff4Invalid;
        uint32_t bx = 0, by = 0;
        if (direct && used + 2 <= available) {
            bx = bytes[used];
            by = bytes[used + 1];
            used += 2;
        } else {
            if (direct) {
                // The stream has not moved while bytes came from the chunk, so it is placed once
                // at the first unread pair. After that the contour stays with the stream.
                in.Seek(&s, start + used);
                direct = false;
            }
            bx = in.ReadU8(&s);
            by = in.ReadU8(&s);
            if (s != 0)
                return s;
        }
        bool off = (by & 0x80) != 0;
        if (n == 0 && markerActive && off) {
            flag |= kSff4ContourMarked;
            off = false;
        }
        const int64_t gx = gridX(bx), gy = gridY(by);
        int64_t x = ((gx * ta + gy * tc) >> 16) + te;
        const int64_t y = ((gx * tb + gy * td) >> 16) + tf;
        if (!fits && !(Fits26(x) && Fits26(y)))
            return kStatusSff4Invalid;
        x += shift;
        if (!fits && !Fits26(x))
            return kStatusSff4Invalid;
        // The n >= 2 test leaves out a midpoint between the first two points, which matches the
        // fast loop, where previousOff is still false at the second point.
        if (off && previousOff && n >= 2)
            points[count++] = TOutlinePoint{0, To26((px + x) / 2), ySign * To26((py + y) / 2), kOutlineOnCurve};
        points[count++] = TOutlinePoint{0, To26(x), ySign * To26(y), off ? kOutlineQuadratic : kOutlineOnCurve};
        previousOff = off;
        px = x;
        py = y;
        if ((bx & 0x80) != 0)
            break;
    }
    // Leaves the stream just past this contour, because ReadShape and ReadOutline read the next
    // one from wherever it stands.
    if (direct)
        in.Seek(&s, start + used);
    if (s != 0)
        return s;
    // Stores where this contour starts in the scratch points. AppendRead later turns these starts
    // into contour ends.
    readStarts.push_back(readPointCount);
    readFlags.push_back(flag);
    readPointCount += count;
    return 0;
}

// Moves the scratch contours into the outline in one go. It changes readStarts in place, so it may
// run only once per read.
int32_t TSff4FontFace::AppendRead(TOutline* outline)
{
    const int32_t contours = static_cast<int32_t>(readFlags.size());
    if (contours == 0)
        return 0;
    const int32_t before = outline->PointCount();
    const int32_t firstContour = outline->ContourCount();
    // As StartContour and AddPoints would leave them one contour after the
    // other: every contour has a point, and each one's start past the
    // outline's first point is an end.
    for (int32_t& start : readStarts)
        start += before;
    // In an empty outline the first start is 0 and ends nothing: starts 0, 4 and 9 become the ends
    // 4 and 9. In an outline of 6 points they become 6, 10 and 15, where 6 closes the contour
    // already there.
    const int32_t skip = before == 0 ? 1 : 0;
    int32_t s = outline->ContourEnds().Append(readStarts.data() + skip, contours - skip);
    if (s == 0)
        s = outline->AddPoints(readPoints.data(), readPointCount);
    // Flags start with the first contour that has one set, or at once when
    // the outline keeps flags already, zeros before it.
    TArray& flagsList = outline->ContourFlags();
    int32_t from = 0;
    while (flagsList.Count() == 0 && from < contours && readFlags[static_cast<size_t>(from)] == 0)
        ++from;
    if (s == 0 && from < contours) {
        const int32_t zero = 0;
        // For an outline with 2 unflagged contours and new flags 0 and then a set one, from is 1,
        // so three zeros are written before the set flag.
        while (s == 0 && flagsList.Count() < firstContour + from)
            s = flagsList.Append(&zero, 1);
        if (s == 0)
            s = flagsList.Append(readFlags.data() + from, contours - from);
    }
    return s;
}

// Draws one shared shape: table 5 maps its index to a 16-bit offset into table 4, where a count
// byte precedes the contours. The contours follow each other, and each begins where ReadContour
// left the stream.
int32_t TSff4FontFace::ReadShape(TFontStream& in, uint64_t shapeIndex, const TSff4Placement& element, bool markerActive,
                                 int32_t contourFlag)
{
    // Computed in 64 bits, since an index may use all 32 bits and doubling it would overflow
    // before the range check.
    const int64_t entry = static_cast<int64_t>(tables[5]) + 2 * static_cast<int64_t>(shapeIndex);
    if (entry + 2 > in.Size())
        return kStatusSff4Invalid;
    int32_t s = 0;
    in.Seek(&s, static_cast<int32_t>(entry));
    const int64_t shape = static_cast<int64_t>(tables[4]) + ReadWord(in, &s);
    if (s != 0)
        return s;
    if (shape >= in.Size())
        return kStatusSff4Invalid;
    in.Seek(&s, static_cast<int32_t>(shape));
    const uint32_t contours = in.ReadU8(&s);
    for (uint32_t i = 0; s == 0 && i < contours; ++i)
        s = ReadContour(in, element, markerActive, contourFlag);
    return s;
}

// Builds a glyph from shared shapes, optionally moved and scaled, followed by contours of its own.
// The caller's outline is appended to, not cleared, and it stays unchanged unless everything could
// be read. With parts given, each shape adds one entry and the inline contours together add
// another.
int32_t TSff4FontFace::ReadOutline(int32_t codePoint, TOutline* outline, std::vector<TSff4Part>* parts)
{
    int32_t s = 0;
    int32_t position = 0;
    if (!GlyphPosition(&s, codePoint, &position))
        return s != 0 ? s : kStatusNotFound;
    TFontStream in(stream);
    in.Seek(&s, position);
    const uint32_t header = ReadWord(in, &s);
    if (s != 0)
        return s;
    // The header packs four counts into 3, 3, 5 and 5 bits. 0x2C41 means 1 plain shape, 3 with an
    // offset, 2 with offset and scale, and 1 inline contour.
    const uint32_t plain = header >> 13;
    const uint32_t withOffset = (header >> 10) & 7;
    const uint32_t scaled = (header >> 5) & 0x1F;
    const uint32_t inlineContours = header & 0x1F;
    const int32_t contourFlag = codePoint >= flaggedFirst && codePoint < flaggedEnd ? kSff4ContourFilled : 0;
    // The contours gather in the reader's scratch and join the outline at
    // the end; the parts count them as the outline will.
    readPointCount = 0;
    readStarts.clear();
    readFlags.clear();
    const int32_t contoursBefore = outline->ContourCount();
    auto contourCount = [&] { return contoursBefore + static_cast<int32_t>(readFlags.size()); };
    bool markerActive = false;
    for (uint32_t e = 0; s == 0 && e < plain + withOffset + scaled; ++e) {
        const uint32_t shape = ReadNibbleNumber(&s, in);
        TSff4Placement placement;
        int32_t dx = 0, dy = 0;
        // The elements are stored in the order plain, offset, scaled, so the index alone tells
        // which extra bytes follow the shape number.
        if (e >= plain) {
            dx = static_cast<int8_t>(in.ReadU8(&s));
            dy = static_cast<int8_t>(in.ReadU8(&s));
            placement.dx = static_cast<int64_t>(dx) << 16;
            placement.dy = static_cast<int64_t>(dy) << 16;
        }
        if (e >= plain + withOffset) {
            // Scales are fractions of scaleUnits in 16.16: with scaleUnits 64, a byte of 32 gives
            // 32768, or one half.
            placement.sx = static_cast<int64_t>(in.ReadU8(&s)) * 65536 / fontMetrics.scaleUnits;
            placement.sy = static_cast<int64_t>(in.ReadU8(&s)) * 65536 / fontMetrics.scaleUnits;
        }
        if (s != 0)
            break;
        // This shape number draws nothing; its offsets are a range of pixel sizes instead. With dx
        // 9 and dy 16 the marker is active from 9 to 16 pixels, and a dy of 0 means no upper
        // limit. The result holds for the following elements and inline contours until another
        // marker replaces it.
        if (shape == markerShape) {
            markerActive = dx <= pixelSize && (dy == 0 || pixelSize <= dy);
            continue;
        }
        // Shapes are read through a second stream, so that the first stays at the glyph's next
        // element.
        TFontStream shapes(stream);
        const int32_t firstContour = contourCount();
        s = ReadShape(shapes, shape, placement, markerActive, contourFlag);
        if (s == 0 && parts != nullptr)
            parts->push_back(TSff4Part{firstContour, contourCount(), 0, 0});
    }
    const int32_t firstInline = contourCount();
    for (uint32_t k = 0; s == 0 && k < inlineContours; ++k)
        s = ReadContour(in, TSff4Placement{}, markerActive, contourFlag);
    if (s == 0 && parts != nullptr && inlineContours > 0)
        parts->push_back(TSff4Part{firstInline, contourCount(), 0, 0});
    if (s == 0)
        s = AppendRead(outline);
    return s;
}

// Keeps one outline per bucket, so code points with the same remainder push each other out.
// Callers get a copy they may change freely, and on failure an empty outline.
int32_t TSff4FontFace::LoadOutline(int32_t codePoint, TOutline* outline)
{
    outline->Clear();
    // The negation is done in 64 bits because INT32_MIN has no positive counterpart in 32.
    TCacheSlot& slot = cache[(codePoint < 0 ? -static_cast<int64_t>(codePoint) : codePoint) % kSff4CacheBuckets];
    if (noCache == 0 && slot.outline != nullptr && slot.code == codePoint)
        return outline->Copy(*slot.outline);
    int32_t s = ReadOutline(codePoint, outline, nullptr);
    if (s != 0) {
        outline->Clear();
        return s;
    }
    if (noCache != 0)
        return 0;
    if (slot.outline == nullptr)
        slot.outline = new TOutline();
    if (slot.outline == nullptr)
        return 0;
    // The slot is marked empty while it is overwritten, so a failed copy cannot later be taken for
    // a valid outline. That failure is not reported either, since the caller already has the
    // glyph.
    slot.code = -1;
    if (slot.outline->Copy(*outline) == 0)
        slot.code = codePoint;
    return 0;
}

// The first range that holds the code point wins where ranges overlap; outside all of them the
// class is 0.
uint32_t TSff4FontFace::RenderClass(int32_t codePoint) const
{
    for (const TSff4ClassRange& r : classRanges) {
        if (codePoint >= r.first && codePoint < r.end)
            return r.renderClass;
    }
    return 0;
}

namespace {

// Covers the code points above the previous entry's last up to its own last, so the table has to
// stay in ascending order.
struct TAlignmentEntry {
    int32_t last;
    int32_t alignment;
};

constexpr int32_t N = kSff4AlignNone, L = kSff4AlignLeft, C = kSff4AlignCentre, R = kSff4AlignRight;

// Where full-width characters sit in the em: the first entry whose code
// point is at least the character's.
constexpr TAlignmentEntry kFullWidthAlignment[] = {
    {0x2FFF, C}, {0x3007, N}, {0x3008, R}, {0x3009, L}, {0x300A, R}, {0x300B, L}, {0x300C, R}, {0x300D, L}, {0x300E, R},
    {0x300F, L}, {0x3010, R}, {0x3011, L}, {0x3013, C}, {0x3014, R}, {0x3015, L}, {0x3016, R}, {0x3017, L}, {0x3018, R},
    {0x3019, L}, {0x301A, R}, {0x301B, L}, {0x301C, C}, {0x301D, R}, {0x301F, L}, {0x312F, C}, {0x318E, N}, {0xABFF, C},
    {0xD7AF, R}, {0xFF00, C}, {0xFF01, L}, {0xFF07, C}, {0xFF08, R}, {0xFF09, L}, {0xFF0B, C}, {0xFF0C, L}, {0xFF0D, C},
    {0xFF0E, L}, {0xFF19, C}, {0xFF1B, L}, {0xFF1E, C}, {0xFF1F, L}, {0xFF3A, C}, {0xFF3B, R}, {0xFF3C, C}, {0xFF3D, L},
    {0xFF5A, C}, {0xFF5B, R}, {0xFF5C, C}, {0xFF5D, L}, {0xFF5E, C},
};

struct TCodeRange {
    int32_t first;
    int32_t last; // inclusive
};

constexpr TCodeRange kFullWidthRanges[] = {
    {0x1100, 0x115F}, {0x2E80, 0xD7A3}, {0xF900, 0xFA2D}, {0xFE30, 0xFE6B}, {0xFF01, 0xFF60}, {0xFFE0, 0xFFE6},
};
constexpr int32_t kPunctuationFull[] = {0x2010, 0x2013, 0x2014, 0x2026, 0x20AC, 0x2122};
constexpr TCodeRange kPunctuationHalf[] = {{0x20A9, 0x20A9}, {0xFF61, 0xFFDC}, {0xFFE8, 0xFFEE}};
constexpr int32_t kJapaneseFull[] = {0x02D9, 0x2038, 0x203B, 0x203F, 0x2040, 0x20AC, 0x2260, 0x22C6,
                                     0x2572, 0x25B2, 0x25B3, 0x25CB, 0x25CE, 0x25CF, 0x2606, 0x2715};
constexpr int32_t kCjkVariantJapanese = 4;

template <typename T, size_t n>
bool Contains(const T (&list)[n], int32_t c)
{
    return std::find(list, list + n, c) != list + n;
}

bool InRanges(const TCodeRange* begin, const TCodeRange* end, int32_t c)
{
    for (const TCodeRange* r = begin; r != end; ++r) {
        if (c >= r->first && c <= r->last)
            return true;
    }
    return false;
}

} // namespace

// 0x3005 finds the entry ending at 0x3007 and gets no alignment, while 0x300A, an opening bracket,
// is set to the right of its cell. Code points past the last entry get none.
int32_t TSff4FontFace::FullWidthAlignment(int32_t codePoint)
{
    for (const TAlignmentEntry& entry : kFullWidthAlignment) {
        if (entry.last >= codePoint)
            return entry.alignment;
    }
    return kSff4AlignNone;
}

// Decides whether a character gets a full cell, half a cell or its own ink width. The full-width
// blocks are tested first. Kana in them fall through and end up proportional, and the remaining
// punctuation rules apply only in punctuation mode.
int32_t TSff4FontFace::WidthClass(int32_t c) const
{
    bool full = InRanges(std::begin(kFullWidthRanges), std::end(kFullWidthRanges), c);
    // Private-use code points count as full width only if the script lookup places them with Han.
    if (!full && c >= 0xE000 && c <= 0xF8FF)
        full = (UnicodeGetScriptMask(&c) & static_cast<int32_t>(kScriptMaskHan)) != 0;
    if (full) {
        const int32_t script = UnicodeGetScript(&c);
        // The two kana scripts, looked up once.
        static const int32_t kHiraganaScript = [] {
            const int32_t hiragana = 0x3041;
            return UnicodeGetScript(&hiragana);
        }();
        static const int32_t kKatakanaScript = [] {
            const int32_t katakana = 0x30A1;
            return UnicodeGetScript(&katakana);
        }();
        const bool kana = script == kHiraganaScript || script == kKatakanaScript;
        // Japanese ideographic comma and full stop stay proportional in
        // punctuation mode although they lie in the full-width block.
        if (punctuationMode && cjkVariant == kCjkVariantJapanese && (c == 0x3001 || c == 0x3002))
            return kSff4WidthProportional;
        // 0x30A0 and 0x30FB are the double hyphen and middle dot of the Katakana block:
        // punctuation, which keeps a full cell even where the lookup calls it kana.
        if (!kana || c == 0x30A0 || c == 0x30FB)
            return kSff4WidthFull;
    }
    if (!punctuationMode)
        return kSff4WidthProportional;
    if (cjkVariant == kCjkVariantJapanese) {
        if (c == 0x3001 || c == 0x3002)
            return kSff4WidthProportional;
        if (Contains(kJapaneseFull, c))
            return kSff4WidthFull;
    }
    if (Contains(kPunctuationFull, c) || (c >= 0x2018 && c <= 0x201F) || c == 0x2122)
        return kSff4WidthFull;
    if (InRanges(std::begin(kPunctuationHalf), std::end(kPunctuationHalf), c))
        return kSff4WidthHalf;
    return kSff4WidthProportional;
}

// Splits a requested size into an em and the extra space beyond it. At size 20 the em-sizing flag
// gives em 17 and extra 3; without the flag the integer formulas give 18 and 2.
void TSff4FontFace::SizeMetrics(int32_t size, int32_t* em, int32_t* extra) const
{
    constexpr int64_t kEmFactor = 78656; // about 1.2002 in 16.16
    if ((faceFlags & kSff4FaceFlagEmSizing) != 0) {
        const int64_t e = (static_cast<int64_t>(size) * 65536 + kEmFactor / 2) / kEmFactor;
        *em = static_cast<int32_t>(e);
        *extra = static_cast<int32_t>((e * kEmFactor + 32768) / 65536 - e);
    } else {
        *em = size - (size + 10) / 13;
        *extra = (size + 10) / 12;
    }
}

void TSff4FontFace::ResetSize()
{
    ClearCache();
    pixelSize = 0;
}

void TSff4FontFace::AdvanceInfo(TAdvanceInfo* info) const
{
    info->xSize = horizontalSize;
    // Multiplied in 64 bits, then scaled by the width of n over the em. Until Prepare has measured
    // that width, a third of the em stands in.
    info->spaceAdvance = static_cast<TFixed>(static_cast<int64_t>(horizontalSize) *
                                             (fontMetrics.nWidth > 0 ? fontMetrics.nWidth : fontMetrics.emUnits / 3) /
                                             fontMetrics.emUnits);
}

namespace {

constexpr uint32_t kHintingNone = 1;
constexpr int32_t kRenderMono = 1;
constexpr int32_t kRenderSubpixel = 3;

} // namespace

// Sets the face up for the current request. The cache goes first, as its outlines belong to the
// previous size. The font's missing measures are then taken, before the real size and transform
// are set, because measuring overwrites both.
int32_t TSff4FontFace::Prepare(TFaceEngine* /*engine*/)
{
    ClearCache();
    const TSff4Metrics& m = fontMetrics;
    // Measures nWidth and xHeight once, in grid units: one pixel per unit,
    // y up from grid y 0.
    if (m.nWidth == 0 || m.xHeight == 0) {
        // Marker elements compare against pixelSize, so the probe glyphs are read as if the size
        // were the em.
        pixelSize = m.emUnits;
        const int32_t shift = horizontalShift;
        // The shift is in pixels, not grid units, and would distort the measured right edge, so it
        // is taken out and put back afterwards.
        horizontalShift = 0;
        gridToPixel.Set(kFixedOne, 0, 0, kFixedOne, 0, 0);
        TOutline probe;
        TRect box;
        // Takes the right edge of n in 26.6 and rounds it to whole units: 3230 gives 50. If the
        // glyph is missing nWidth stays 0 and AdvanceInfo uses its fallback.
        if (m.nWidth == 0 && ReadOutline('n', &probe, nullptr) == 0 && probe.ControlBox(&box))
            fontMetrics.nWidth = (box.right + 32) >> 6;
        probe.Clear();
        // With y pointing up, the bottom of the box is its largest y, so it is the height of x.
        if (m.xHeight == 0 && ReadOutline('x', &probe, nullptr) == 0 && probe.ControlBox(&box))
            fontMetrics.xHeight = (box.bottom + 32) >> 6;
        if (fontMetrics.xHeight == 0)
            fontMetrics.xHeight = kDefaultXHeight;
        horizontalShift = shift;
    }
    pixelSize = request.size;
    PreparePen();
    int32_t s = PrepareTransform();
    if (s != 0)
        return s;
    PrepareZones();
    const int64_t size = request.size;
    // Rounds to the nearest pixel by adding half an em: 110 units of a 128-unit em at size 16 give
    // (1760 + 64) / 128 = 14. The size is held in 64 bits, which keeps the product from
    // overflowing.
    auto scaled = [&](int32_t units) { return static_cast<int32_t>((units * size + m.emUnits / 2) / m.emUnits); };
    metrics = TFontMetrics{};
    metrics.height = request.size;
    metrics.ascent = scaled(m.ascent);
    metrics.descent = scaled(m.descent);
    metrics.maxAscent = scaled(m.maxAscent);
    metrics.maxDescent = scaled(m.maxDescent);
    // Position and thickness are kept at 1 pixel or more, so that an underline survives at small
    // sizes.
    metrics.underlinePosition = std::max(1, metrics.descent / 2);
    metrics.underlineThickness = std::max(1, request.size / 14);
    metrics.spaceAdvance = scaled(m.nWidth);
    metrics.maxAdvance = scaled(m.emUnits);
    metrics.averageAdvance = scaled(m.nWidth);
    punctuationMode = (request.effectWord & kEffectRequestHan) != 0 || (request.scriptMask & kScriptMaskHan) != 0;
    cjkVariant = static_cast<int32_t>((request.effectWord >> kEffectCjkShift) & 0xF);
    // The variant in the effect word wins; the style word is asked only when that is 0. WidthClass
    // uses the result, so it must be settled before any advance is computed.
    if (cjkVariant == 0)
        cjkVariant = static_cast<int32_t>((request.styleWord & kFontStyleCjkMask) >> kFontStyleCjkShift);
    return 0;
}

// Gives the advance in 26.6 and says where the ink belongs in its cell. A fixed-pitch request
// comes first, then full and half cells, and other glyphs advance by their ink extent plus the
// inset.
int32_t TSff4FontFace::GlyphAdvance(int32_t codePoint, int32_t extent, int32_t* alignment) const
{
    const int64_t size = request.size;
    const TSff4Metrics& m = fontMetrics;
    *alignment = kSff4AlignNone;
    const int32_t widthClass = WidthClass(codePoint);
    // A fixed advance of 60 in a 120-unit em at size 16 gives 60 * 16 * 64 / 120 = 512, which is 8
    // pixels.
    if ((request.styleWord & kFontStyleFixedPitch) != 0 && m.fixedAdvance != 0)
        return static_cast<int32_t>(m.fixedAdvance * size * 64 / m.emUnits);
    if (widthClass == kSff4WidthFull) {
        *alignment = FullWidthAlignment(codePoint);
        return static_cast<int32_t>(size * 64);
    }
    if (widthClass == kSff4WidthHalf) {
        // The half-width stops, brackets, comma and middle dot and the two sound marks stay where
        // they are drawn, because their place in the cell matters. Other half-width characters are
        // centred.
        const bool kept = (codePoint >= 0xFF61 && codePoint <= 0xFF65) || codePoint == 0xFF9E || codePoint == 0xFF9F;
        *alignment = kept ? kSff4AlignNone : kSff4AlignCentre;
        return static_cast<int32_t>(size * 32);
    }
    return extent + Inset();
}

bool TSff4FontFace::Fits() const
{
    return (request.hinting & 0xFF) != kHintingNone;
}

// Loads an outline with y pointing down. Parts are filled only when separate pieces are asked for
// and the glyph allows them; in the other cases the list comes back empty.
int32_t TSff4FontFace::LoadDeviceOutline(int32_t codePoint, bool separate, TOutline* outline,
                                         std::vector<TSff4Part>* parts)
{
    parts->clear();
    if (noCache != 0 && !(separate && Separable(codePoint))) {
        // Uncached, the reader turns y down itself, as LoadOutline's
        // outline and the turn below would give it.
        outline->Clear();
        readYSign = -1;
        const int32_t s = ReadOutline(codePoint, outline, nullptr);
        // Restored before the status is tested, so that a failed read cannot leave later reads
        // upside down. The cached path and the measuring in Prepare both rely on y pointing up.
        readYSign = 1;
        if (s != 0)
            outline->Clear();
        return s;
    }
    const int32_t s =
        separate && Separable(codePoint) ? LoadParts(codePoint, outline, parts) : LoadOutline(codePoint, outline);
    if (s != 0)
        return s;
    // y turned down, as the transform {1, 0, 0, -1} would: exact, saturated.
    TOutlinePoint* p = outline->Points();
    for (int32_t i = 0, n = outline->PointCount(); i < n; ++i)
        p[i].y = p[i].y == INT32_MIN ? INT32_MAX : -p[i].y;
    return 0;
}

void TSff4FontFace::FitDeviceOutline(int32_t codePoint, TOutline* outline, const std::vector<TSff4Part>& parts) const
{
    // The leading :: picks the free function, as the member of the same name would hide it. The
    // rectangle is the glyph's cell, with its width turned from pixels to 26.6.
    FitSff4GlyphParts(outline, zones, codePoint, ::RenderClass(*this, codePoint, WidthClass(codePoint)),
                      TRect{0, zones.roundedBox.top, zones.cellWidth * 64, zones.roundedBox.bottom}, parts.data(),
                      static_cast<int32_t>(parts.size()));
}

// Makes the glyph entry the caller receives, or returns null with *status set. The steps run in a
// fixed order: load, fit, move by the offsets, build ink, align, then make an outline, image or
// box glyph. The outline, parts and ink are members reused from call to call.
TGlyphEntry* TSff4FontFace::GetGlyph(int32_t* status, TFaceEngine* engine, int32_t codePoint, int32_t xOffset,
                                     int32_t yOffset, uint32_t* appliedFlags)
{
    TOutline& outline = glyphOutline;
    std::vector<TSff4Part>& parts = glyphParts;
    const bool fit = Fits();
    int32_t s = LoadDeviceOutline(codePoint, fit, &outline, &parts);
    if (s != 0) {
        *status = s;
        return nullptr;
    }
    // Grid fitting works here, before the offsets move the outline off the
    // grid.
    if (fit)
        FitDeviceOutline(codePoint, &outline, parts);
    outline.Translate(xOffset, yOffset);
    const bool filled = codePoint >= flaggedFirst && codePoint < flaggedEnd;
    TSff4InkPen inkPen;
    // The pen is kept in 16.16, and the shift brings it to the outline's 26.6. Code points in the
    // flagged range take the bold pen instead.
    inkPen.width = (filled ? pen.boldWidth : pen.width) >> 10;
    inkPen.height = (filled ? pen.boldHeight : pen.height) >> 10;
    inkPen.extraX = pen.extraX;
    const bool outlineForm = (request.effectWord & kFontEffectOutlines) != 0;
    const bool subpixel = !outlineForm && request.renderMode == kRenderSubpixel;
    // The metrics follow the centre lines; the centre pen's ink then goes
    // where its pen box says, half a pixel right of and below a centred
    // pen of an odd number of pixels, so that fitted strokes fill whole
    // pixels. Filled glyphs keep their contours where the fitting put them.
    TRect box{0, 0, 0, 0};
    bool outlined = false;
    // Unmoved, the outline's box can come from the ink when its filled
    // pieces copy every point.
    const bool inkMoved = !filled && (pen.inkX != 0 || pen.inkY != 0);
    if (inkMoved) {
        // The box is taken before the move, so the extent and the advance do not depend on where
        // the pen's ink is placed.
        outlined = outline.ControlBox(&box);
        outline.Translate(pen.inkX, pen.inkY);
    }
    TSff4Ink& ink = *glyphInk;
    bool boxed = false;
    // 8-bit images draw the outline's filled contours where they lie: it
    // stays untouched until the image is made.
    const bool gray = !outlineForm && !subpixel && request.renderMode != kRenderMono;
    // Subpixel ink is built three times as wide, which is why alignShift is tripled below. No box
    // is asked for when the ink has moved, because the unmoved one is already known.
    s = Sff4BuildInk(engine, outline, inkPen, subpixel ? 3 : 1, &ink, inkMoved ? nullptr : &box, &boxed, gray);
    if (s != 0) {
        *status = s;
        return nullptr;
    }
    if (!inkMoved)
        outlined = boxed || outline.ControlBox(&box);
    const bool inked = outlined && ink.Count() > 0;
    // The stroke offset: the ink reaches half the pen past the centre line.
    const int32_t strokeOffset = inkPen.width / 2 + 64 * inkPen.extraX;
    const int32_t inset = Inset();
    const int32_t extent = inked ? box.right + strokeOffset : 0;
    int32_t alignment = kSff4AlignNone;
    const int32_t advance = GlyphAdvance(codePoint, extent, &alignment);
    int32_t alignShift = 0;
    if (inked && alignment != kSff4AlignNone) {
        const int32_t inkLeft = box.left - inkPen.width / 2;
        const int32_t width = extent - inkLeft;
        // With an advance of 1024, an inset of 64 and ink 512 wide, right alignment starts the ink
        // at 512, left at 64 and centre at 288. Ink too wide for its cell is placed against the
        // right edge, whatever its alignment.
        int32_t left = inkLeft;
        if (width >= advance - inset || alignment == kSff4AlignRight)
            left = advance - width;
        else if (alignment == kSff4AlignLeft)
            left = inset;
        else
            left = inset + (advance - inset - width) / 2;
        // The ink already lies inkX right of the centre lines' ink box: the
        // alignment places the ink itself.
        const int32_t moved = left - inkLeft - (filled ? 0 : pen.inkX);
        alignShift = subpixel ? 3 * moved : moved;
    }
    // The image path moves the ink onto the image in the same pass, unless
    // a point could saturate on the way, as TOutline::Translate would make
    // it.
    TRect inkBox;
    if (alignShift != 0 &&
        (outlineForm || !ink.ControlBox(&inkBox) || int64_t{inkBox.left} + alignShift <= -INT32_MAX ||
         int64_t{inkBox.right} + alignShift >= INT32_MAX || inkBox.top == INT32_MIN)) {
        // An outline glyph has no image pass to apply the shift, so the points themselves must
        // move. Own comes first, since filled contours may still be drawn from where they lie in
        // the outline.
        s = ink.Own();
        if (s != 0) {
            *status = s;
            return nullptr;
        }
        ink.Translate(alignShift, 0);
        // Cleared so that the image path does not shift the ink a second time.
        alignShift = 0;
    }
    TGlyphMetrics glyphMetrics;
    // Turns 26.6 into 16.16 by a factor of 1024: 512 becomes 524288, which is 8 pixels. A negative
    // advance becomes 0, and a large one stops at INT32_MAX.
    glyphMetrics.advance = static_cast<TFixed>(std::clamp<int64_t>(static_cast<int64_t>(advance) * 1024, 0, INT32_MAX));
    TGlyphEntry* glyph = nullptr;
    TRect pixels{0, 0, 0, 0};
    if (inked && outlineForm) {
        ink.ControlBox(&inkBox);
        glyphMetrics.left = inkBox.left >> 6;
        glyphMetrics.top = inkBox.top >> 6;
        // Left and top round down and right and bottom round up, so the pixel box covers all the
        // ink: edges at -10 and 70 give left -1 and width 3.
        glyphMetrics.width = ((inkBox.right + 63) >> 6) - glyphMetrics.left;
        glyphMetrics.height = ((inkBox.bottom + 63) >> 6) - glyphMetrics.top;
        TSff4Ink own;
        // The glyph takes over the pieces, as the scratch ink will be reused for the next glyph.
        // The box above has to be read before they are gone.
        own.pieces = std::move(ink.pieces);
        own.box = ink.box;
        own.any = ink.any;
        ink.Recycle();
        glyph = new TSff4OutlineGlyph(this, glyphMetrics, std::move(own));
        if (appliedFlags != nullptr)
            *appliedFlags |= kFontEffectOutlines;
    } else if (inked) {
        const int32_t format = subpixel                            ? kFormatSubpixel
                               : request.renderMode == kRenderMono ? kFormatMono
                                                                   : kFormatGray8;
        TBitmap* image = Sff4RenderInk(status, engine, &ink, alignShift, format, &pixels);
        // Comes before the error test, so the scratch ink is ready for the next glyph on both ways
        // out.
        ink.Recycle();
        if (image == nullptr && *status != kStatusSuccess)
            return nullptr;
        glyphMetrics.left = pixels.left;
        glyphMetrics.top = pixels.top;
        glyphMetrics.width = pixels.right - pixels.left;
        glyphMetrics.height = pixels.bottom - pixels.top;
        glyph = new TBitmapGlyph(this, glyphMetrics, nullptr, 0, image);
        if (glyph == nullptr)
            BitmapDestroy(image);
    } else {
        // A glyph without ink, such as a space, still needs an entry to carry its advance.
        glyph = new TBoxGlyph(this, glyphMetrics, nullptr, 0);
    }
    if (glyph == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    glyph->key.code = codePoint;
    TSff4Adjustments adjustments;
    // A failure to read the adjustments does not fail the glyph; the flag is simply not set.
    if (ReadAdjustments(codePoint, &adjustments) == 0 && (!adjustments.ranges.empty() || !adjustments.singles.empty()))
        glyph->glyphFlags |= kGlyphOwnAdjustments;
    glyph->glyphFlags &= 0x00FF;
    // Tells the caller that the pen has already supplied the requested weight.
    if (pen.synthetic && appliedFlags != nullptr)
        *appliedFlags |= kFontEffectWeightMask;
    return glyph;
}

// Opens the stream as one face and wraps it in a file object that the caller owns. If the stream
// is not this format, the null result and status come straight from TSff4FontFace::Open.
TFontFile* TSff4FontDriver::OpenFont(int32_t* status, TFontStream& stream)
{
    TSff4FontFace* face = TSff4FontFace::Open(status, stream);
    if (face == nullptr)
        return nullptr;
    auto* file = new TFontFile();
    if (file == nullptr) {
        delete face;
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    const int32_t s = file->AddFace(face);
    if (s != 0) {
        delete file;
        *status = s;
        return nullptr;
    }
    return file;
}
