// Kerning pairs of the 'kern' table.
#include "SfntKern.h"

#include "SfntTables.h"

#include "base/Status.h"

#include <algorithm>

namespace {

// Loads kerning data from a font stream and answers which adjustment a left and a right glyph take
// together. Load has to run first: it notes for the usable subtables where their pairs lie, how
// many there are and whether they ascend, and it sets a bit for the left glyphs. Value then asks
// that bit set, next the table of recent answers, and last Search, which goes through LowerBound
// or a plain scan. The pair lists stay in the stream, so lookups need a stream over the same font
// data.
constexpr uint32_t kTagKern = 0x6B65726E;  // 'kern'
constexpr int32_t kKernHeader = 4;         // version, subtable count
constexpr int32_t kSubtableHeader = 6;     // version, length, coverage
constexpr int32_t kPairsHeader = 8;        // pair count and the search fields
constexpr int32_t kPair = 6;               // left, right, value
// Both bits are masked and the result compared with kCoverageHorizontal, so bit 0 must be set and
// bit 1 clear.
constexpr uint32_t kCoverageDirection = 3; // horizontal, minimum values
constexpr uint32_t kCoverageHorizontal = 1;
constexpr uint32_t kCoverageOverride = 8;

} // namespace

int32_t TSfntKern::Load(TFontStream& stream, int32_t faceIndex)
{
    // Everything is cleared before the table is looked for, so a face without one reports no
    // pairs. Recent answers carry no face in their key and would otherwise be returned for the new
    // one.
    used = 0;
    leftGlyphs.Remove(0, leftGlyphs.Count());
    for (TRecentPair& pair : recent)
        pair = TRecentPair();
    TSfntTable table;
    if (!SfntFindTable(stream, faceIndex, kTagKern, &table) || table.length < kKernHeader)
        return kStatusNotFound;
    int32_t status = kStatusSuccess;
    const int64_t limit = table.offset + table.length;
    uint32_t tables = SfntU16At(stream, table.offset + 2, &status);
    // At most one slot of subtables is filled per turn of the loop, so this cap keeps the index
    // within the array.
    if (tables > kMaxSubtables)
        tables = kMaxSubtables;
    int64_t at = table.offset + kKernHeader;
    for (uint32_t n = 0; n < tables && status == kStatusSuccess; ++n) {
        if (at + kSubtableHeader > limit)
            break;
        const uint32_t length = SfntU16At(stream, at + 2, &status);
        const uint32_t coverage = SfntU16At(stream, at + 4, &status);
        // The two headers take 14 bytes, so a length of 14 or less holds no pair. It ends the walk
        // instead of being skipped.
        if (status != kStatusSuccess || length <= kSubtableHeader + kPairsHeader)
            break;
        const int64_t next = std::min(at + length, limit);
        const int64_t header = at + kSubtableHeader;
        // The high byte of the coverage is the subtable's format.
        if ((coverage >> 8) == 0 && (coverage & kCoverageDirection) == kCoverageHorizontal &&
            header + kPairsHeader <= next) {
            TSubtable& subtable = subtables[used];
            subtable.pairs = header + kPairsHeader;
            subtable.count = SfntU16At(stream, header, &status);
            // With 20 bytes left and a count of 5, 30 bytes would be needed, so the count becomes
            // 20 / 6 = 3.
            if (subtable.pairs + int64_t{subtable.count} * kPair > next)
                subtable.count = static_cast<uint32_t>((next - subtable.pairs) / kPair);
            subtable.overriding = (coverage & kCoverageOverride) != 0;
            subtable.ordered = true;
            uint32_t previous = 0;
            // One pass over the pairs settles both the order and the left glyphs.
            for (uint32_t i = 0; i < subtable.count && status == kStatusSuccess; ++i) {
                const uint32_t key = SfntU32At(stream, subtable.pairs + int64_t{i} * kPair, &status);
                if (status != kStatusSuccess)
                    break;
                // Equal neighbours still count as ordered; LowerBound finds the first of them,
                // just as the scan in Search does.
                if (i > 0 && key < previous)
                    subtable.ordered = false;
                previous = key;
                const int32_t added = MarkLeftGlyph(key >> 16);
                if (added != kStatusSuccess)
                    return added;
            }
            // After a failed read the subtable is not counted. Bits it has set may stay, and cost
            // no more than a search that finds nothing.
            if (status == kStatusSuccess)
                ++used;
        }
        at = next;
    }
    return kStatusSuccess;
}

// Grows the bit set by 64 zero bytes at a time until the glyph's byte exists. Glyph 1000 lies in
// byte 125, bit 0, so an empty set grows to 128 bytes.
int32_t TSfntKern::MarkLeftGlyph(uint32_t glyph)
{
    const auto byte = static_cast<int32_t>(glyph / 8);
    if (byte >= leftGlyphs.Count()) {
        const uint8_t zeros[64] = {};
        while (byte >= leftGlyphs.Count()) {
            const int32_t status = leftGlyphs.Append(zeros, sizeof zeros);
            if (status != kStatusSuccess)
                return status;
        }
    }
    *static_cast<uint8_t*>(leftGlyphs.At(byte)) |= static_cast<uint8_t>(1u << (glyph % 8));
    return kStatusSuccess;
}

// Returns subtable.count both when every key is smaller and when a read fails; *status tells the
// two apart.
uint32_t TSfntKern::LowerBound(TFontStream& stream, const TSubtable& subtable, uint32_t key, uint32_t* found,
                               int32_t* status) const
{
    uint32_t low = 0;
    uint32_t high = subtable.count;
    *found = 0;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        const uint32_t at = SfntU32At(stream, subtable.pairs + int64_t{mid} * kPair, status);
        if (*status != kStatusSuccess)
            return subtable.count;
        if (at < key)
            low = mid + 1;
        else
            high = mid;
    }
    // The last probe need not have been at low, so the key there is read again.
    if (low < subtable.count)
        *found = SfntU32At(stream, subtable.pairs + int64_t{low} * kPair, status);
    return *status == kStatusSuccess ? low : subtable.count;
}

// Values 10, then an overriding -30, then 5 give -25.
int32_t TSfntKern::Search(TFontStream& stream, uint32_t key, bool* complete) const
{
    *complete = true;
    int32_t result = 0;
    for (int32_t n = 0; n < used; ++n) {
        const TSubtable& subtable = subtables[n];
        int32_t status = kStatusSuccess;
        int64_t pair = -1;
        if (subtable.ordered) {
            uint32_t found = 0;
            const uint32_t i = LowerBound(stream, subtable, key, &found, &status);
            if (i < subtable.count && found == key)
                pair = subtable.pairs + int64_t{i} * kPair;
        } else {
            for (uint32_t i = 0; i < subtable.count && status == kStatusSuccess; ++i) {
                if (SfntU32At(stream, subtable.pairs + int64_t{i} * kPair, &status) == key) {
                    pair = subtable.pairs + int64_t{i} * kPair;
                    break;
                }
            }
        }
        if (pair >= 0) {
            const uint32_t raw = SfntU16At(stream, pair + 4, &status);
            if (status == kStatusSuccess) {
                // The value is signed: 0xFFCE becomes -50.
                const int32_t value = static_cast<int16_t>(raw);
                result = subtable.overriding ? value : result + value;
            }
        }
        // A failed read leaves out this subtable but not the later ones; Value then keeps the sum
        // out of its recent pairs.
        if (status != kStatusSuccess)
            *complete = false;
    }
    return result;
}

int32_t TSfntKern::Value(TFontStream& stream, uint32_t left, uint32_t right) const
{
    // Every left glyph of a kept subtable was marked at loading.
    if (!IsLeftGlyph(left))
        return 0;
    const uint32_t key = left << 16 | right;
    // Each pair has one possible slot, and a newcomer replaces its holder. Left 1 and right 2 give
    // key 65538, and (31 + 65538) % 256 is slot 33.
    TRecentPair& slot = recent[((key >> 16) * 31u + key) % kRecentPairs];
    if (slot.key == key)
        return slot.value;
    bool complete = true;
    const int32_t value = Search(stream, key, &complete);
    // Pairs that were not found are kept too, with the value 0.
    if (complete && key != kNoPair) {
        slot.key = key;
        slot.value = value;
    }
    return value;
}

bool TSfntKern::IsLeftGlyph(uint32_t glyph) const
{
    const auto byte = static_cast<int32_t>(glyph / 8);
    return byte < leftGlyphs.Count() && (*static_cast<const uint8_t*>(leftGlyphs.At(byte)) >> (glyph % 8) & 1) != 0;
}
