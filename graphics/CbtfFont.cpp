// The "cbtf" driver and face: opening and checking the tables, the strike
// choice with its scaling, glyph records to bitmaps, and the adjustment
// lists.
#include "graphics/CbtfFont.h"

#include "graphics/GlyphEntry.h"

#include "base/Memory.h"
#include "base/Status.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Longer family names are cut to this many UTF-16 units, so ReadName can use a fixed local buffer.
constexpr int32_t kMaxFamilyUnits = 32;
constexpr uint32_t kStyleAlwaysSet = kFontStyleSff4;
// A strike record starts with its size byte, and these metrics follow it. Arrays that receive a
// record therefore need kStrikeMetricCount + 1 slots, and loops over them run to this index
// inclusive.
constexpr int32_t kStrikeMetricCount = 10;
constexpr uint32_t kSyntheticBoldBit = 0x80;

bool SupportedDepth(int32_t bpp)
{
    return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 32;
}

// The streams and Peek hand out unsigned bytes; this restores the sign, so 0xFF becomes -1 and
// 0x80 becomes -128.
int32_t SignedByte(uint32_t v)
{
    return static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(v)));
}

// Set bits of every byte value: the map lookups count bits a byte at a time.
struct TBitCounts {
    uint8_t of[256];
    constexpr TBitCounts() : of()
    {
        // Each count builds on the count of half the value, which is already filled in: of[6] is
        // of[3] + 0 = 2. The walk must go upwards, and it can start at 1 because the initialiser
        // left of[0] at zero.
        for (int32_t v = 1; v < 256; ++v)
            of[v] = static_cast<uint8_t>(of[v >> 1] + (v & 1));
    }
};
constexpr TBitCounts kBitCounts;

} // namespace

TCbtfFontFace::TCbtfFontFace(const TFontStream& fontStream)
    : stream(fontStream), mapEntries(sizeof(TMapEntry)), mapBits(sizeof(uint8_t)), mapRanks(sizeof(uint16_t)),
      thresholds(sizeof(int32_t))
{
}

TCbtfFontFace::~TCbtfFontFace() = default;

// The order of the reads matters. ReadStyle sets glyphsPerStrike, which ReadMap checks its indexes
// against, and bitsPerPixel, which ReadPalette tests. The first failure stops the chain and is
// returned.
int32_t TCbtfFontFace::ReadTables(const uint32_t* offsets, const bool* present)
{
    // A missing table gets offset 0, which passes the bounds check below. The presence tests, not
    // the offset, decide whether an optional table is used.
    for (int32_t i = 0; i < kCbtfTableCount; ++i)
        tableOffsets[i] = present[i] ? offsets[i] : 0;
    if (present[kCbtfTableAdjustments]) {
        adjustmentLists = true;
        flags |= kFaceFlagKerning;
    }
    // Offsets past the data are refused here, before the readers cast them to int32_t for seeking.
    for (uint32_t offset : tableOffsets) {
        if (offset > static_cast<uint32_t>(stream.Size()))
            return kStatusSeekOutOfRange;
    }
    int32_t status = ReadName();
    if (status == kStatusSuccess)
        status = ReadStyle();
    if (status == kStatusSuccess)
        status = ReadStrikes();
    if (status == kStatusSuccess)
        status = ReadMap();
    if (status == kStatusSuccess && present[kCbtfTablePalette])
        status = ReadPalette();
    if (status != kStatusSuccess)
        return status;
    // This status is kept apart because failing to get the chunk is no error for the face: Direct
    // then asks the stream for each piece.
    int32_t held = kStatusSuccess;
    const TFontChunk* chunk = stream.CurrentChunk(&held, 0);
    // Only a chunk that starts at 0 and covers the whole font qualifies, since Direct adds
    // absolute positions to this pointer.
    if (chunk != nullptr && chunk->start == 0 && chunk->length >= stream.Size())
        wholeData = chunk->bytes;
    ProbeScripts();
    flags &= ~kFaceFlagScalable;
    return kStatusSuccess;
}

// Takes the family name from the first record only. The length counts 16-bit units, not bytes, and
// the string's offset is relative to the table's start.
int32_t TCbtfFontFace::ReadName()
{
    int32_t status = kStatusSuccess;
    const int32_t table = static_cast<int32_t>(tableOffsets[kCbtfTableName]);
    stream.Seek(&status, table);
    const uint32_t records = stream.ReadU16(&status);
    // This field is not used, but it has to be read to bring the cursor to the length.
    stream.ReadU16(&status);
    const uint32_t length = stream.ReadU16(&status);
    const uint32_t offset = stream.ReadU16(&status);
    if (status != kStatusSuccess)
        return status;
    if (records == 0)
        return kStatusFontTableMissing;
    char16_t units[kMaxFamilyUnits];
    const int32_t n = static_cast<int32_t>(std::min<uint32_t>(length, kMaxFamilyUnits));
    stream.Seek(&status, table + static_cast<int32_t>(offset));
    for (int32_t i = 0; i < n; ++i)
        units[i] = static_cast<char16_t>(stream.ReadU16(&status));
    if (status != kStatusSuccess)
        return status;
    return key.family.Replace(0, key.family.Length(), units, n, 2);
}

int32_t TCbtfFontFace::ReadStyle()
{
    int32_t status = kStatusSuccess;
    stream.Seek(&status, static_cast<int32_t>(tableOffsets[kCbtfTableStyle]));
    const uint32_t weight = stream.ReadU8(&status);
    const uint32_t styleFlags = stream.ReadU8(&status);
    bitsPerPixel = static_cast<int32_t>(stream.ReadU8(&status));
    glyphsPerStrike = static_cast<int32_t>(stream.ReadU16(&status));
    if (status != kStatusSuccess)
        return status;
    // Later code relies on this check: BitmapFormat derives a format from the depth, and the row
    // sizes are computed from it.
    if (!SupportedDepth(bitsPerPixel))
        return kStatusUnsupported;
    // The weight byte lands in the low bits of the style word; the flags are added on top of it.
    key.styleWord = weight | kStyleAlwaysSet;
    if ((styleFlags & kCbtfStyleSlanted) != 0)
        key.styleWord |= kFontStyleSlanted;
    if ((styleFlags & kCbtfStyleFixedPitch) != 0)
        key.styleWord |= kFontStyleFixedPitch;
    return kStatusSuccess;
}

// The table is a 3-byte header, a 16-bit record size and an 8-bit count, followed by records at
// that fixed spacing. Only the header is kept; ReadStrike fetches records on demand.
int32_t TCbtfFontFace::ReadStrikes()
{
    int32_t status = kStatusSuccess;
    const int32_t table = static_cast<int32_t>(tableOffsets[kCbtfTableStrikes]);
    stream.Seek(&status, table);
    strikeRecordSize = static_cast<int32_t>(stream.ReadU16(&status));
    strikeCount = static_cast<int32_t>(stream.ReadU8(&status));
    if (status != kStatusSuccess)
        return status;
    // With at least one strike, index 0, which ClosestStrike falls back on, is valid. Records may
    // be longer than the minimum, and their extra bytes are stepped over.
    if (strikeCount == 0 || strikeRecordSize < kCbtfMinStrikeRecord)
        return kStatusFontTableMissing;
    // Every record must lie inside the data.
    const int64_t end = int64_t{table} + 3 + int64_t{strikeRecordSize} * (strikeCount - 1) + kCbtfMinStrikeRecord;
    // The last record needs only the minimum length, not a full strikeRecordSize. With the table
    // at 100, records of 20 bytes and 3 strikes, the end is 100 + 3 + 40 + kCbtfMinStrikeRecord.
    // The sum is done in 64 bits so it cannot wrap.
    return end <= stream.Size() ? kStatusSuccess : kStatusSeekOutOfRange;
}

// Loads the thresholds for ReadRecord and then the character ranges for GlyphIndex. Each range is
// followed by a bitmap with one bit per code point, and glyph indexes are handed out to set bits
// in order, running on from one range to the next. mapBits and mapRanks stay parallel, with one
// rank per bitmap byte.
int32_t TCbtfFontFace::ReadMap()
{
    int32_t status = kStatusSuccess;
    stream.Seek(&status, static_cast<int32_t>(tableOffsets[kCbtfTableMap]));
    const int32_t thresholdCount = static_cast<int32_t>(stream.ReadU8(&status));
    const int32_t rangeCount = static_cast<int32_t>(stream.ReadU16(&status));
    for (int32_t i = 0; i < thresholdCount && status == kStatusSuccess; ++i) {
        const int32_t t = static_cast<int32_t>(stream.ReadU16(&status));
        if (status == kStatusSuccess && thresholds.Append(&t, 1) != kStatusSuccess)
            return kStatusOutOfMemory;
    }
    int32_t base = 0;
    int32_t previousEnd = 0;
    // The bounds start out inverted, so the first range that is not empty sets both, and a map
    // without any is recognised after the loop.
    firstCodePoint = 0xFFFF;
    lastCodePoint = 0;
    for (int32_t i = 0; i < rangeCount && status == kStatusSuccess; ++i) {
        TMapEntry entry;
        entry.first = static_cast<int32_t>(stream.ReadU16(&status));
        entry.end = static_cast<int32_t>(stream.ReadU16(&status));
        const int32_t count = static_cast<int32_t>(stream.ReadU16(&status));
        if (status != kStatusSuccess)
            return status;
        // The end is exclusive, so first == end is a valid empty range with no bitmap bytes.
        if (entry.end < entry.first)
            return kStatusFontTableMissing;
        entry.bitmapPosition = stream.Position();
        entry.indexBase = base;
        entry.bitsIndex = mapBits.Count();
        // Rounds up to whole bytes: a range of 10 code points takes (10 + 7) / 8 = 2.
        const int32_t bytes = (entry.end - entry.first + 7) / 8;
        int32_t setBits = 0;
        for (int32_t b = 0; b < bytes && status == kStatusSuccess; ++b) {
            uint32_t bits = stream.ReadU8(&status);
            // Bits past the end are not characters.
            const int32_t past = (b + 1) * 8 - (entry.end - entry.first);
            // The highest bit stands for the lowest code point, so the unused bits are the low
            // ones. For 10 code points the second byte has past = 16 - 10 = 6, and the mask keeps
            // its top two bits. Without this, stray bits would upset the count check below.
            if (past > 0)
                bits &= 0xFFu << past;
            const auto byte = static_cast<uint8_t>(bits);
            // At most 8191 bytes of 8 bits precede: the rank fits 16 bits.
            const auto rank = static_cast<uint16_t>(setBits);
            // The rank is the number of set bits in this range before this byte. It lets
            // GlyphIndex find an index without counting from the range's start.
            if (status == kStatusSuccess &&
                (mapBits.Append(&byte, 1) != kStatusSuccess || mapRanks.Append(&rank, 1) != kStatusSuccess))
                return kStatusOutOfMemory;
            setBits += kBitCounts.of[byte];
        }
        if (status != kStatusSuccess)
            return status;
        // The stated count must match the bits, and indexes must stay below glyphsPerStrike.
        // Otherwise ReadRecord would run over into the offsets of the next strike.
        if (setBits != count || base + count > glyphsPerStrike)
            return kStatusFontTableMissing;
        base += count;
        if (mapEntries.Append(&entry, 1) != kStatusSuccess)
            return kStatusOutOfMemory;
        // One range that overlaps or precedes an earlier one turns the page table off for the
        // whole face, and GlyphIndex then searches the ranges in file order.
        if (entry.first < previousEnd)
            mapAscending = false;
        previousEnd = std::max(previousEnd, entry.end);
        // An empty range must not touch the bounds: its end - 1 lies below its first.
        if (entry.end > entry.first) {
            firstCodePoint = std::min(firstCodePoint, entry.first);
            lastCodePoint = std::max(lastCodePoint, entry.end - 1);
        }
    }
    if (status == kStatusSuccess && mapAscending) {
        // Range counts and code points are 16 bits: the indexes fit.
        const auto* entries = static_cast<const TMapEntry*>(mapEntries.Data());
        int32_t e = 0;
        // Each page records the first range that ends after the page's first code point. As the
        // ranges ascend, e only moves forward, and it may come to rest at Count() for pages past
        // the last range.
        for (int32_t page = 0; page < kCbtfMapPages; ++page) {
            while (e < mapEntries.Count() && entries[e].end <= page << kCbtfMapPageBits)
                ++e;
            mapPages[page] = static_cast<uint16_t>(e);
        }
    }
    // A map without characters reports 0 to 0 instead of the inverted starting bounds.
    if (status == kStatusSuccess && firstCodePoint > lastCodePoint) {
        firstCodePoint = 0;
        lastCodePoint = 0;
    }
    return status;
}

int32_t TCbtfFontFace::ReadPalette()
{
    int32_t status = kStatusSuccess;
    stream.Seek(&status, static_cast<int32_t>(tableOffsets[kCbtfTablePalette]));
    const uint32_t entryBits = stream.ReadU8(&status);
    // The byte holds the count less one: 0 means one entry and 255 means 256, so a palette is
    // never empty.
    const int32_t count = static_cast<int32_t>(stream.ReadU8(&status)) + 1;
    if (status != kStatusSuccess)
        return status;
    if (entryBits != kCbtfPaletteEntryBits || bitsPerPixel != 8)
        return kStatusUnsupported;
    for (int32_t i = 0; i < count && status == kStatusSuccess; ++i)
        palette[i] = stream.ReadU32(&status);
    // A palette that breaks off counts as a missing table. paletteCount is set only after every
    // entry has been read, so a partial palette is not put to use.
    if (status != kStatusSuccess)
        return kStatusFontTableMissing;
    paletteCount = count;
    return kStatusSuccess;
}

// Fills kStrikeMetricCount + 1 values, each 0 to 255, with the size first. The index is not
// checked here and must be below strikeCount. Reading through a copy of the stream leaves the
// face's own cursor out of it.
int32_t TCbtfFontFace::ReadStrike(int32_t index, int32_t* values) const
{
    TFontStream s(stream);
    int32_t status = kStatusSuccess;
    s.Seek(&status, static_cast<int32_t>(tableOffsets[kCbtfTableStrikes]) + 3 + strikeRecordSize * index);
    for (int32_t i = 0; i <= kStrikeMetricCount; ++i)
        values[i] = static_cast<int32_t>(s.ReadU8(&status));
    return status;
}

// A record that cannot be read counts as size 0 instead of raising an error.
int32_t TCbtfFontFace::StrikeSize(int32_t i) const
{
    int32_t values[kStrikeMetricCount + 1];
    return ReadStrike(i, values) == kStatusSuccess ? values[0] : 0;
}

// Ties go to the earlier strike because the comparison is strict. With strikes of 10, 12 and 16
// and a request for 14, the distances are 4, 2 and 2, so index 1 is chosen.
int32_t TCbtfFontFace::ClosestStrike(int32_t size) const
{
    int32_t best = 0;
    int32_t bestDistance = INT32_MAX;
    for (int32_t i = 0; i < strikeCount; ++i) {
        const int32_t d = StrikeSize(i);
        const int32_t distance = std::abs(d - size);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
        // Stopping at the first larger strike relies on the sizes being stored in rising order,
        // where later ones can only be further away.
        if (d > size)
            break;
    }
    return best;
}

int32_t TCbtfFontFace::NearestSize(int32_t size) const
{
    return StrikeSize(ClosestStrike(size));
}

void TCbtfFontFace::SnapRequest(const TFontSpec& requested, TFontSpec* snapped) const
{
    *snapped = requested;
    snapped->size = NearestSize(requested.size);
}

// Unlike ClosestStrike, this matches the size plus the metric in slot 7: a strike of size 16 with
// 3 there fits a request for 19 exactly. If a read fails, the best match so far stands, or the
// request itself with no extra when there is none.
void TCbtfFontFace::SizeMetrics(int32_t pixelSize, int32_t* em, int32_t* extra) const
{
    *em = pixelSize;
    *extra = 0;
    int32_t bestDistance = INT32_MAX;
    for (int32_t i = 0; i < strikeCount; ++i) {
        int32_t values[kStrikeMetricCount + 1];
        if (ReadStrike(i, values) != kStatusSuccess)
            return;
        const int32_t distance = std::abs(values[0] + values[7] - pixelSize);
        if (distance < bestDistance) {
            bestDistance = distance;
            *em = values[0];
            *extra = values[7];
        }
    }
}

int32_t TCbtfFontFace::ScaledInt(int32_t v, bool up) const
{
    // v x numerator / denominator is exact in a double, so halves round
    // the same on every machine.
    const double scaled = static_cast<double>(int64_t{v} * scaleNumerator) / scaleDenominator;
    // Box sizes round up and positions round to nearest. At a scale of 5/4, a value of 5 becomes
    // 6.25, giving 7 with up set and 6 without.
    return static_cast<int32_t>(up ? std::ceil(scaled) : std::lround(scaled));
}

// Picks the strike for the requested size and fills the metrics and scale that ReadRecord,
// GetGlyph and Adjustment then work from, so it has to run before them.
int32_t TCbtfFontFace::Prepare(TFaceEngine*)
{
    // Rounds the 16.16 size to whole pixels: 12.5 is 0xC8000, and adding 0x8000 and shifting gives
    // 13. The 64-bit sum keeps large sizes from overflowing.
    const int32_t s = static_cast<int32_t>((int64_t{verticalSize} + 0x8000) >> 16);
    strikeIndex = ClosestStrike(s);
    int32_t values[kStrikeMetricCount + 1];
    const int32_t status = ReadStrike(strikeIndex, values);
    if (status != kStatusSuccess)
        return status;
    int32_t* m = strikeMetrics;
    for (int32_t i = 0; i <= kStrikeMetricCount; ++i)
        m[i] = values[i];
    // The record has no byte for slot 11, the average advance, so the space advance stands in for
    // it.
    m[11] = values[9];
    const int32_t d = values[0];
    // A bitmap face has no outlines: a request for them (a vector canvas
    // drawing at any size) gets the strike scaled to the size instead.
    scaling = (request.effectWord & kFontEffectOutlines) != 0 && d > 0;
    // The scale is reset on each call so that values from an earlier scaled request do not linger.
    // At 1/1, ScaledInt would change nothing.
    scaleNumerator = 1;
    scaleDenominator = 1;
    strikeScale[0] = 1;
    strikeScale[3] = 1;
    if (scaling) {
        scaleNumerator = std::max(s, 1);
        scaleDenominator = d;
        const auto bySize = [s, d](int32_t v) { return static_cast<double>(int64_t{v} * s) / d; };
        // Advances follow the horizontal size, which is 16.16 and so is also divided by kFixedOne.
        // In a strike of 10 with a horizontal size of 15.0, an advance of 6 becomes 9.
        const auto byWidth = [this, d](int32_t v) {
            return static_cast<double>(int64_t{v} * horizontalSize) / (static_cast<double>(d) * kFixedOne);
        };
        m[0] = s;
        m[1] = static_cast<int32_t>(std::ceil(bySize(values[1])));
        m[2] = static_cast<int32_t>(std::ceil(bySize(values[2])));
        // The descent is what the rounded ascent leaves, so the two always add up to the height.
        // Scaling from 10 to 15, an ascent of 7 becomes 10.5, rounded up to 11, and the descent is
        // 4.
        m[3] = s - m[1];
        m[4] = static_cast<int32_t>(std::ceil(bySize(values[4])));
        m[5] = static_cast<int32_t>(std::lround(bySize(values[5])));
        // A small size could round the thickness to 0, and the underline would vanish.
        m[6] = std::max<int32_t>(1, static_cast<int32_t>(std::lround(bySize(values[6]))));
        m[7] = static_cast<int32_t>(std::lround(bySize(values[7])));
        m[8] = static_cast<int32_t>(std::lround(bySize(values[8])));
        m[9] = static_cast<int32_t>(std::lround(byWidth(values[9])));
        m[10] = static_cast<int32_t>(std::lround(byWidth(values[10])));
        m[11] = m[9];
        const double k = static_cast<double>(scaleNumerator) / d;
        strikeScale[0] = k;
        strikeScale[3] = k;
        TFixedTransform scale;
        const TFixed fk = static_cast<TFixed>(std::lround(k * kFixedOne));
        scale.Set(fk, 0, 0, fk, 0, 0);
        if (!glyphTransform.identity)
            scale.Concat(glyphTransform);
        // The strike's scale joins any transform already set, and the identity flag is refreshed
        // because the matrix has changed.
        glyphTransform = scale;
        glyphTransform.UpdateIdentity();
    }
    metrics.height = m[0];
    metrics.ascent = m[1];
    metrics.maxAscent = m[2];
    metrics.descent = m[3];
    metrics.maxDescent = m[4];
    metrics.underlinePosition = m[5];
    metrics.underlineThickness = m[6];
    metrics.spaceAdvance = m[9];
    metrics.maxAdvance = m[10];
    metrics.averageAdvance = m[11];
    ApplyLineGap(m[7], m[8], false);
    return kStatusSuccess;
}

void TCbtfFontFace::AdvanceInfo(TAdvanceInfo* info) const
{
    info->xSize = horizontalSize;
    info->spaceAdvance = metrics.spaceAdvance * kFixedOne;
}

// Returns the glyph's index within a strike, or -1 for a character the font lacks. ReadRecord adds
// the strike's share to it.
int32_t TCbtfFontFace::GlyphIndex(int32_t c) const
{
    const auto* entries = static_cast<const TMapEntry*>(mapEntries.Data());
    const int32_t n = mapEntries.Count();
    const TMapEntry* e = nullptr;
    if (mapAscending) {
        // Keeps the page number inside mapPages.
        if (c < 0 || c >= kCbtfMapPages << kCbtfMapPageBits)
            return -1;
        // The page gives the first range that can still hold c, so only ranges ending at or before
        // c within the same page are stepped over. If the range found starts after c, c lies in a
        // gap.
        int32_t i = mapPages[c >> kCbtfMapPageBits];
        while (i < n && entries[i].end <= c)
            ++i;
        if (i < n && entries[i].first <= c)
            e = &entries[i];
    } else {
        // The first range covering c decides. If its bit is clear, the character is missing even
        // when a later range covers it too.
        for (int32_t i = 0; i < n && e == nullptr; ++i) {
            if (c >= entries[i].first && c < entries[i].end)
                e = &entries[i];
        }
    }
    if (e == nullptr)
        return -1;
    const int32_t bit = c - e->first;
    const int32_t at = e->bitsIndex + bit / 8;
    const uint32_t byte = static_cast<const uint8_t*>(mapBits.Data())[at];
    const int32_t shift = 7 - bit % 8;
    if (((byte >> shift) & 1) == 0)
        return -1;
    // Adds up the range's first index, the set bits in earlier bytes and the set bits above this
    // one in its own byte. For bit 11 with byte 0xB0 the shift is 4: 0xB0 >> 4 is binary 1011,
    // whose last bit is the character's own, and the 101 above it adds 2.
    return e->indexBase + static_cast<const uint16_t*>(mapRanks.Data())[at] + kBitCounts.of[(byte >> shift) >> 1];
}

// Returns a pointer into the font data, or nullptr when the range is out of bounds or not
// available in one piece. Callers take nullptr as a cue to read through the stream, not as an
// error. Without wholeData, this moves the stream's cursor.
const uint8_t* TCbtfFontFace::Direct(int32_t at, int32_t length) const
{
    if (at < 0 || length < 0 || int64_t{at} + length > stream.Size())
        return nullptr;
    if (wholeData != nullptr)
        return wholeData + at;
    int32_t status = kStatusSuccess;
    stream.Seek(&status, at);
    return status == kStatusSuccess ? stream.DirectPointer(length) : nullptr;
}

// The result points either into the font data or to buffer, which must hold length bytes. It has
// to be used up before the same buffer is passed again. On nullptr, *status holds the failure.
const uint8_t* TCbtfFontFace::Peek(int32_t* status, int32_t at, int32_t length, uint8_t* buffer) const
{
    if (const uint8_t* direct = Direct(at, length))
        return direct;
    stream.Seek(status, at);
    if (*status != kStatusSuccess)
        return nullptr;
    // The read makes the chunk holding `at` the stream's own, so the next
    // bytes near it come straight from there.
    stream.Read(status, buffer, length);
    return *status == kStatusSuccess ? buffer : nullptr;
}

int32_t TCbtfFontFace::ReadRecord(int32_t c, TRecord* record) const
{
    const int32_t index = GlyphIndex(c);
    if (index < 0)
        return kStatusNotFound;
    // Offsets for all strikes lie in one array, strike after strike. With 100 glyphs per strike,
    // index 5 in strike 2 is entry 205, whose word is 410 bytes into the table.
    const int32_t g = index + glyphsPerStrike * strikeIndex;
    int32_t status = kStatusSuccess;
    uint8_t buffer[kCbtfGlyphRecordBytes];
    const int64_t offsetAt = int64_t{tableOffsets[kCbtfTableOffsets]} + 2 * int64_t{g};
    if (offsetAt > stream.Size())
        return kStatusSeekOutOfRange;
    const uint8_t* word = Peek(&status, static_cast<int32_t>(offsetAt), 2, buffer);
    if (word == nullptr)
        return status;
    const uint32_t offset = static_cast<uint32_t>(word[0]) << 8 | word[1];
    // The map is shared by all strikes, so a mapped character can still lack a glyph in this one.
    if (offset == kCbtfNoGlyphOffset)
        return kStatusNotFound;
    const auto* limits = static_cast<const int32_t*>(thresholds.Data());
    int32_t passed = 0;
    // A 16-bit offset cannot reach far, so each threshold at or below g adds one
    // kCbtfThresholdSpan. With thresholds 300 and 700, entry 299 adds none, 300 adds one and 705
    // adds two.
    for (int32_t i = 0; i < thresholds.Count(); ++i)
        passed += limits[i] <= g ? 1 : 0;
    const int64_t at = int64_t{tableOffsets[kCbtfTableGlyphs]} + offset + int64_t{kCbtfThresholdSpan} * passed;
    if (at > stream.Size())
        return kStatusSeekOutOfRange;
    const uint8_t* bytes = Peek(&status, static_cast<int32_t>(at), kCbtfGlyphRecordBytes, buffer);
    if (bytes == nullptr)
        return status;
    // The bearings and advance are signed bytes, while width and height are unsigned and the data
    // length is a big-endian word.
    record->left = SignedByte(bytes[0]);
    record->top = SignedByte(bytes[1]);
    record->advance = SignedByte(bytes[2]);
    record->width = bytes[3];
    record->height = bytes[4];
    record->dataLength = (bytes[5] << 8) | bytes[6];
    record->dataPosition = static_cast<int32_t>(at) + kCbtfGlyphRecordBytes;
    record->listOffset = -1;
    // In a font with adjustment lists, this bearing value is a marker: the real bearing and the
    // list's offset come right after the bitmap data. Without that table the value is taken as it
    // is.
    if (record->left == kCbtfAdjustedBearing && adjustmentLists) {
        stream.Seek(&status, record->dataPosition + DataLength(*record));
        record->left = SignedByte(stream.ReadU8(&status));
        record->listOffset = static_cast<int32_t>(stream.ReadU16(&status));
        if (status != kStatusSuccess)
            return status;
    }
    return kStatusSuccess;
}

// A stored length of 0 means plain rows, each padded to a whole byte: a 1-bit glyph 10 wide and 12
// high takes 2 x 12 = 24 bytes. Any other length marks packed data. The result is 0 for an empty
// box.
int32_t TCbtfFontFace::DataLength(const TRecord& record) const
{
    if (record.dataLength != 0)
        return record.dataLength;
    const int32_t stride = (bitsPerPixel * record.width + 7) / 8;
    return stride * record.height;
}

int32_t TCbtfFontFace::BitmapFormat(bool packed) const
{
    // 16 and 32 bits are the display's 5-6-5 words and TTRRGGBB bytes.
    int32_t format = bitsPerPixel - 1;
    if (bitsPerPixel == 16)
        format = kFormatRgb565;
    else if (bitsPerPixel == 32)
        format = kFormatTtrrggbb;
    if (HasPalette())
        format |= kFormatColour | kFormatColourWord;
    if (packed)
        format |= kFormatCompressed;
    return format;
}

// Builds the glyph from its record, widens it for bold and then scales its metrics. Each failure
// after the glyph is created deletes it before returning nullptr.
TGlyphEntry* TCbtfFontFace::GetGlyph(int32_t* status, TFaceEngine*, int32_t c, int32_t, int32_t, uint32_t* appliedFlags)
{
    TRecord r;
    *status = ReadRecord(c, &r);
    if (*status != kStatusSuccess)
        return nullptr;
    const int32_t length = DataLength(r);
    // The record's top has the opposite sign to the metrics' top, and its advance is in whole
    // pixels, hence the factor.
    TGlyphMetrics m{r.left, -r.top, r.advance * kFixedOne, r.width, r.height};
    TBitmapGlyph* glyph = nullptr;
    if (length != 0) {
        const bool packed = r.dataLength != 0;
        // Packed data has no rows of equal size, so its whole length is passed as the stride.
        const int32_t stride = packed ? length : (bitsPerPixel * r.width + 7) / 8;
        const int32_t format = BitmapFormat(packed);
        // A new bitmap copies its colour word's place from the initial bytes
        // too: only formats without one are made straight from the file.
        const uint8_t* direct = (format & kFormatColourWord) == 0 ? Direct(r.dataPosition, length) : nullptr;
        // Seeking before the bitmap is created makes a bad position fail with nothing to free. The
        // read below continues from this cursor.
        if (direct == nullptr) {
            stream.Seek(status, r.dataPosition);
            if (*status != kStatusSuccess)
                return nullptr;
        }
        glyph = CreatePlacedBitmapGlyph(status, this, m, nullptr, 0, format, r.width, r.height, stride, direct);
        if (glyph == nullptr)
            return nullptr;
        TBitmap* image = glyph->image;
        // The read below writes length bytes into the image, so a bitmap of any other size has to
        // be refused first.
        if (image == nullptr || BitmapDataBytes(image) != length) {
            delete glyph;
            *status = kStatusBitmapBadSize;
            return nullptr;
        }
        if (direct == nullptr)
            stream.Read(status, image->pixels, length);
        if (*status == kStatusSuccess && HasPalette())
            *status = SetPalette(image, palette, paletteCount);
        if (*status != kStatusSuccess) {
            delete glyph;
            return nullptr;
        }
    } else {
        // A character with no bitmap data, such as a space, still needs a glyph for its advance.
        glyph = new TBitmapGlyph(this, m, nullptr, 0, nullptr);
        if (glyph == nullptr) {
            *status = kStatusOutOfMemory;
            return nullptr;
        }
    }
    // A bold weight widens 1-bit images here; other depths are left to the
    // glyph transformer, so the weight counts as applied only when widened.
    const uint32_t weight = request.effectWord & kFontEffectWeightMask;
    bool widened = false;
    bool weightApplied = true;
    if ((weight & kSyntheticBoldBit) != 0) {
        // Without an image this stays at success, so a blank glyph counts as widened and its
        // advance grows along with its bold neighbours.
        int32_t widening = kStatusSuccess;
        if (glyph->image != nullptr)
            widening = WidenMonoHorizontal(glyph->image);
        // An unsupported depth is no failure: the glyph is kept as it is and its weight is not
        // reported as applied.
        if (widening != kStatusSuccess && widening != kStatusUnsupported) {
            delete glyph;
            *status = widening;
            return nullptr;
        }
        widened = widening == kStatusSuccess;
        weightApplied = widened;
    }
    if (widened) {
        if (glyph->image != nullptr)
            m.width = glyph->image->width;
        m.advance += kFixedOne;
    }
    // Only the metrics are scaled here; the pixels stay at the strike's size, and Prepare has put
    // the scale into glyphTransform. The advance is rounded in whole pixels: from 10 to 15, an
    // advance of 7 becomes 10.5 and then 11.
    if (scaling) {
        m.left = ScaledInt(m.left, false);
        m.top = ScaledInt(m.top, false);
        m.advance = ScaledInt(m.advance / kFixedOne, false) * kFixedOne;
        m.width = ScaledInt(m.width, true);
        m.height = ScaledInt(m.height, true);
    }
    // The glyph was created with the unscaled metrics, so the final ones have to be stored again.
    glyph->metrics = m;
    glyph->key.code = c;
    if (r.listOffset >= 0)
        glyph->glyphFlags |= kGlyphOwnAdjustments;
    // When the synthetic bold bit is clear, whatever else the weight holds is reported as applied
    // too.
    if (weightApplied && appliedFlags != nullptr)
        *appliedFlags |= weight;
    return glyph;
}

// Looks up c's own list and returns the amount of the first subtable that contains the following
// character, or 0 when c has no list or nothing matches.
TFixed TCbtfFontFace::Adjustment(int32_t* status, int32_t c, int32_t following) const
{
    TRecord r;
    *status = ReadRecord(c, &r);
    if (*status != kStatusSuccess || r.listOffset < 0)
        return 0;
    stream.Seek(status, static_cast<int32_t>(tableOffsets[kCbtfTableAdjustments]) + r.listOffset);
    const int32_t subtables = static_cast<int32_t>(stream.ReadU8(status));
    for (int32_t t = 0; t < subtables && *status == kStatusSuccess; ++t) {
        const int32_t ranges = static_cast<int32_t>(stream.ReadU8(status));
        const int32_t singles = static_cast<int32_t>(stream.ReadU8(status));
        bool matches = false;
        bool scanning = true;
        for (int32_t i = 0; i < ranges && *status == kStatusSuccess; ++i) {
            const int32_t first = static_cast<int32_t>(stream.ReadU16(status));
            const int32_t end = static_cast<int32_t>(stream.ReadU16(status));
            // The ranges are expected in rising order with exclusive ends, so one that starts past
            // the character ends the search. The loop still reads the remaining ranges, because
            // the singles and the amount come after them.
            if (scanning && following < first)
                scanning = false;
            if (scanning && following < end)
                matches = true;
        }
        for (int32_t i = 0; i < singles && *status == kStatusSuccess; ++i) {
            if (static_cast<int32_t>(stream.ReadU16(status)) == following)
                matches = true;
        }
        // Read even without a match, since the next subtable begins right after this byte.
        const int32_t amount = SignedByte(stream.ReadU8(status));
        if (*status != kStatusSuccess)
            return 0;
        if (matches) {
            const TFixed a = amount * kFixedOne;
            // The scaled amount keeps its fraction, unlike the advance in GetGlyph: -1 pixel from
            // 10 to 15 gives -1.5.
            return scaling ? static_cast<TFixed>(
                                 std::lround(static_cast<double>(int64_t{a} * scaleNumerator) / scaleDenominator))
                           : a;
        }
    }
    return 0;
}

// Checks the header, collects the table directory and builds a file with a single face. The header
// is read through a copy of the stream.
TFontFile* TCbtfFontDriver::OpenFont(int32_t* status, TFontStream& stream)
{
    TFontStream s(stream);
    int32_t read = kStatusSuccess;
    s.Seek(&read, 0);
    const uint32_t magic = s.ReadU32(&read);
    const int32_t headerLength = static_cast<int32_t>(s.ReadU16(&read));
    const uint32_t version = s.ReadU16(&read);
    // Data too short for the header is also reported as another format, not as a read failure.
    if (read != kStatusSuccess || magic != kCbtfMagic || version != kCbtfVersion) {
        *status = kStatusNotThisFormat;
        return nullptr;
    }
    uint32_t offsets[kCbtfTableCount] = {};
    bool present[kCbtfTableCount] = {};
    // The directory starts where the header says it ends, so a longer header is simply stepped
    // over.
    s.Seek(&read, headerLength);
    const int32_t count = static_cast<int32_t>(s.ReadU16(&read));
    for (int32_t i = 0; i < count && read == kStatusSuccess; ++i) {
        const uint32_t index = s.ReadU16(&read);
        const uint32_t offset = s.ReadU32(&read);
        // Entries with an unknown index are ignored, which also keeps the writes inside the
        // arrays. If an index occurs twice, the later entry wins.
        if (read == kStatusSuccess && index < kCbtfTableCount) {
            offsets[index] = offset;
            present[index] = true;
        }
    }
    if (read != kStatusSuccess) {
        *status = read;
        return nullptr;
    }
    // This relies on the numbering of the tables: every one from kCbtfTableName to
    // kCbtfTableGlyphs is required.
    for (int32_t i = kCbtfTableName; i <= kCbtfTableGlyphs; ++i) {
        if (!present[i]) {
            *status = kStatusFontTableMissing;
            return nullptr;
        }
    }
    auto* face = new TCbtfFontFace(stream);
    if (face == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    *status = face->ReadTables(offsets, present);
    if (*status != kStatusSuccess) {
        delete face;
        return nullptr;
    }
    auto* file = new TFontFile();
    if (file == nullptr) {
        delete face;
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    *status = file->AddFace(face);
    // Once the face has been passed to AddFace, only the file is deleted here; the face is no
    // longer this function's to free.
    if (*status != kStatusSuccess) {
        delete file;
        return nullptr;
    }
    return file;
}
