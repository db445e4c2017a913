// The cmap subtable search: format 4 segments and format 12 groups.
#include "SfntCmap.h"

#include "SfntTables.h"

#include "base/Status.h"

namespace {

constexpr uint32_t kTagCmap = 0x636D6170; // 'cmap'
constexpr int32_t kCmapRecord = 8;
constexpr int32_t kFormat4Header = 14;
constexpr int32_t kFormat12Header = 16;
constexpr int32_t kFormat12Group = 12;
// A range offset FreeType takes as "no glyphs in this segment".
constexpr uint32_t kNoRange = 0xFFFF;
constexpr uint32_t kLastFormat4Code = 0xFFFF;

} // namespace

// Finds the first record with the wanted platform and encoding whose subtable is a usable format 4
// or 12, then classifies that subtable so that Lookup knows which search fits. A matching record
// of another format, or one whose arrays do not fit the stream, is passed over and the scan goes
// on. On false, format stays 0 and Lookup finds no glyph.
bool TSfntCmap::Load(TFontStream& stream, int32_t faceIndex, int32_t platform, int32_t encoding)
{
    format = 0;
    // These slots hold answers from the table loaded before and would otherwise be returned for
    // the new one.
    for (TRecentCode& code : recent)
        code = TRecentCode();
    TSfntTable table;
    if (!SfntFindTable(stream, faceIndex, kTagCmap, &table))
        return false;
    int32_t status = kStatusSuccess;
    const int64_t cmap = table.offset;
    const int64_t cmapEnd = table.offset + table.length;
    const uint32_t records = SfntU16At(stream, cmap + 2, &status);
    for (uint32_t i = 0; i < records && status == kStatusSuccess; ++i) {
        const int64_t record = cmap + 4 + int64_t{i} * kCmapRecord;
        if (record + kCmapRecord > cmapEnd)
            return false;
        if (SfntU16At(stream, record, &status) != static_cast<uint32_t>(platform) ||
            SfntU16At(stream, record + 2, &status) != static_cast<uint32_t>(encoding))
            continue;
        // The record's offset counts from the start of the cmap table, not from the record or the
        // file.
        const int64_t at = cmap + SfntU32At(stream, record + 4, &status);
        const uint32_t kind = SfntU16At(stream, at, &status);
        if (status != kStatusSuccess)
            return false;
        if (kind == 4 && at + kFormat4Header <= stream.Size()) {
            // The field stores twice the segment count. With 40 segments it reads 80, and the
            // check below asks for 14 + 2 + 40 * 8 = 336 bytes.
            const int64_t segments = SfntU16At(stream, at + 6, &status) / 2;
            // End codes, a pad, start codes, deltas and range offsets.
            if (status == kStatusSuccess && at + kFormat4Header + 2 + segments * 8 <= stream.Size()) {
                format = 4;
                haveLastSegment = false;
                // Glyph ids reached through range offsets must end here. The segment arrays
                // themselves are only checked against the stream's size.
                tableEnd = cmapEnd;
                subtable = static_cast<int32_t>(at);
                count = static_cast<int32_t>(segments);
                // ReadSegment works from subtable and count, so both must be set before this call.
                ClassifySegments(stream);
                return true;
            }
        } else if (kind == 12 && at + kFormat12Header <= stream.Size()) {
            const int64_t groups = SfntU32At(stream, at + 12, &status);
            if (status == kStatusSuccess && at + kFormat12Header + groups * kFormat12Group <= stream.Size()) {
                format = 12;
                tableEnd = cmapEnd;
                subtable = static_cast<int32_t>(at);
                count = static_cast<int32_t>(groups);
                ClassifyGroups(stream);
                return true;
            }
        }
    }
    return false;
}

// Format 4 stores its segments as parallel arrays of 16-bit values, not as records. With 40
// segments a column is 80 bytes, so segment 0 has its end at byte 14 of the subtable, its start at
// 96, its delta at 176 and its range offset at 256. The position of the range offset is kept
// because SegmentGlyph measures from it.
bool TSfntCmap::ReadSegment(TFontStream& stream, int32_t index, TSegment* segment) const
{
    int32_t status = kStatusSuccess;
    const int64_t ends = int64_t{subtable} + kFormat4Header;
    const int64_t column = int64_t{count} * 2;
    const int64_t at = ends + int64_t{index} * 2;
    segment->end = SfntU16At(stream, at, &status);
    segment->start = SfntU16At(stream, at + 2 + column, &status);
    segment->delta = SfntU16At(stream, at + 2 + 2 * column, &status);
    segment->rangeAt = at + 2 + 3 * column;
    segment->range = SfntU16At(stream, segment->rangeAt, &status);
    return status == kStatusSuccess;
}

// Overlaps with starts and ends still ascending are searched for the first
// segment holding the character; a start or end that falls back makes the
// table unsorted.
void TSfntCmap::ClassifySegments(TFontStream& stream)
{
    unsorted = false;
    overlapping = false;
    TSegment last;
    for (int32_t i = 0; i < count; ++i) {
        TSegment segment;
        if (!ReadSegment(stream, i, &segment))
            return;
        // After 10-20, a segment 15-30 overlaps, while 5-30 (start falls back) or 15-18 (end falls
        // back) makes the table unsorted. The first segment has no predecessor to compare with.
        if (i > 0 && segment.start <= last.end) {
            if (last.start > segment.start || last.end > segment.end)
                unsorted = true;
            else
                overlapping = true;
        }
        last = segment;
    }
}

void TSfntCmap::ClassifyGroups(TFontStream& stream)
{
    haveLastGroup = false;
    groupsAscend = true;
    int32_t status = kStatusSuccess;
    uint32_t lastEnd = 0;
    for (int32_t i = 0; i < count && groupsAscend; ++i) {
        const int64_t group = int64_t{subtable} + kFormat12Header + int64_t{i} * kFormat12Group;
        const uint32_t start = SfntU32At(stream, group, &status);
        const uint32_t end = SfntU32At(stream, group + 4, &status);
        // Groups may not even touch: 20-30 after 10-20 clears the flag, as does a failed read.
        // LookupFormat12 still searches such a table by halves, but no longer remembers the group
        // it found.
        groupsAscend = status == kStatusSuccess && start <= end && (i == 0 || start > lastEnd);
        lastEnd = end;
    }
}

uint32_t TSfntCmap::Lookup(TFontStream& stream, uint32_t codePoint) const
{
    // Each code has one possible slot, and a newer code with the same remainder replaces the
    // older. Glyph 0 marks an empty slot, so characters without a glyph are searched again each
    // time. The method is const but still writes here and in the last segment or group.
    TRecentCode& slot = recent[codePoint % kRecentCodes];
    if (slot.glyph != 0 && slot.code == codePoint)
        return slot.glyph;
    uint32_t glyph = 0;
    if (format == 4)
        glyph = unsorted ? LookupFormat4Linear(stream, codePoint) : LookupFormat4(stream, codePoint);
    else if (format == 12)
        glyph = LookupFormat12(stream, codePoint);
    if (glyph != 0) {
        slot.code = codePoint;
        slot.glyph = glyph;
    }
    return glyph;
}

uint32_t TSfntCmap::SegmentGlyph(TFontStream& stream, const TSegment& segment, uint32_t c) const
{
    // The sum wraps at 16 bits, which lets a delta act as a negative number: code 0x41 with delta
    // 0xFFE3 gives 0x10024, masked to glyph 0x24.
    if (segment.range == 0)
        return (c + segment.delta) & 0xFFFF;
    int32_t status = kStatusSuccess;
    // The range offset counts from its own position in the file, and each character takes two
    // bytes from there: the fourth character of a segment lies 6 bytes further on.
    const int64_t at = segment.rangeAt + segment.range + int64_t{c - segment.start} * 2;
    if (at + 2 > tableEnd)
        return 0;
    const uint32_t glyph = SfntU16At(stream, at, &status);
    // A stored 0 means no glyph and must stay 0, so it is tested before the delta is added.
    return status == kStatusSuccess && glyph != 0 ? (glyph + segment.delta) & 0xFFFF : 0;
}

uint32_t TSfntCmap::LookupFormat4(TFontStream& stream, uint32_t c) const
{
    if (c > kLastFormat4Code)
        return 0;
    // Segments that neither overlap nor fall back hold each character at
    // most once.
    if (haveLastSegment && !overlapping && c >= lastSegment.start && c <= lastSegment.end)
        return lastSegment.range == kNoRange ? 0 : SegmentGlyph(stream, lastSegment, c);
    int32_t low = 0;
    int32_t high = count;
    while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        TSegment segment;
        if (!ReadSegment(stream, mid, &segment))
            return 0;
        if (c < segment.start) {
            high = mid;
        } else if (c > segment.end) {
            low = mid + 1;
        } else {
            // The halving may land on any of several segments holding the character, so the hit is
            // only a starting point. It is not remembered either, since a neighbour may be the one
            // that answers.
            if (overlapping)
                return FirstHolding(stream, mid, segment, c);
            lastSegment = segment;
            haveLastSegment = true;
            return segment.range == kNoRange ? 0 : SegmentGlyph(stream, segment, c);
        }
    }
    return 0;
}

// Ends ascend, so the segments before `found` that still reach the
// character are a run ending there: the first of them with glyphs answers.
// When none has glyphs, the last later segment starting at or before the
// character does.
uint32_t TSfntCmap::FirstHolding(TFontStream& stream, int32_t index, const TSegment& found, uint32_t c) const
{
    TSegment answer = found;
    bool have = found.range != kNoRange;
    // Going down and overwriting the answer leaves the lowest index with glyphs. Starts ascend
    // too, so a segment before the hit that reaches the character also holds it.
    for (int32_t i = index - 1; i >= 0; --i) {
        TSegment before;
        if (!ReadSegment(stream, i, &before) || c > before.end)
            break;
        if (before.range != kNoRange) {
            answer = before;
            have = true;
        }
    }
    // Runs only when neither the hit nor an earlier segment has glyphs. Later ends are no lower
    // than the hit's, so testing the start is enough.
    for (int32_t i = index + 1; !have && i < count; ++i) {
        TSegment after;
        if (!ReadSegment(stream, i, &after) || c < after.start)
            break;
        if (after.range != kNoRange)
            answer = after;
    }
    if (answer.range == kNoRange)
        return 0;
    return SegmentGlyph(stream, answer, c);
}

// Goes through the segments in table order, because halving needs ascending ranges. A segment
// marked as having no glyphs is passed over, and the scan ends at the first start above the
// character.
uint32_t TSfntCmap::LookupFormat4Linear(TFontStream& stream, uint32_t c) const
{
    if (c > kLastFormat4Code)
        return 0;
    for (int32_t i = 0; i < count; ++i) {
        TSegment segment;
        if (!ReadSegment(stream, i, &segment) || c < segment.start)
            return 0;
        if (c <= segment.end && segment.range != kNoRange)
            return SegmentGlyph(stream, segment, c);
    }
    return 0;
}

uint32_t TSfntCmap::LookupFormat12(TFontStream& stream, uint32_t c) const
{
    if (haveLastGroup && c >= lastGroup[0] && c <= lastGroup[1])
        return lastGroup[2] + (c - lastGroup[0]);
    int32_t status = kStatusSuccess;
    const int64_t groups = int64_t{subtable} + kFormat12Header;
    int32_t low = 0;
    int32_t high = count;
    while (low < high && status == kStatusSuccess) {
        const int32_t mid = low + (high - low) / 2;
        const int64_t group = groups + int64_t{mid} * kFormat12Group;
        const uint32_t start = SfntU32At(stream, group, &status);
        const uint32_t end = SfntU32At(stream, group + 4, &status);
        if (c < start) {
            high = mid;
        } else if (c > end) {
            low = mid + 1;
        } else {
            const uint32_t first = SfntU32At(stream, group + 8, &status);
            if (status != kStatusSuccess)
                return 0;
            // When groups overlap, which one is hit depends on the path of the halving.
            // Remembering one could then change the answer for a later character.
            if (groupsAscend) {
                lastGroup[0] = start;
                lastGroup[1] = end;
                lastGroup[2] = first;
                haveLastGroup = true;
            }
            // Glyphs run in step with the codes: in a group from 0x1F600 with first glyph 500,
            // code 0x1F602 gives 502.
            return first + (c - start);
        }
    }
    return 0;
}

// Returns the next code above `after` that has a glyph below glyphCount, so passing each result
// back in walks the map. A return of 0 ends the walk, and formats other than 4 give it at once.
// Code 0 itself is not visited when starting from 0.
uint32_t TSfntCmap::Next(TFontStream& stream, uint32_t after, uint32_t glyphCount, uint32_t* glyph) const
{
    *glyph = 0;
    if (format != 4)
        return 0;
    for (uint32_t c = after + 1; c <= kLastFormat4Code; ++c) {
        const uint32_t found = Lookup(stream, c);
        if (found != 0 && found < glyphCount) {
            *glyph = found;
            return c;
        }
    }
    return 0;
}
