// Table directory walk and the format 4 and 12 searches.
#include "SfntCmap.h"

#include "base/Status.h"

namespace {

constexpr uint32_t kTagCollection = 0x74746366; // 'ttcf'
constexpr uint32_t kTagCmap = 0x636D6170;       // 'cmap'
constexpr int32_t kDirectoryHeader = 12;
constexpr int32_t kDirectoryRecord = 16;
constexpr int32_t kCmapRecord = 8;
constexpr int32_t kFormat4Header = 14;
constexpr int32_t kFormat12Header = 16;
constexpr int32_t kFormat12Group = 12;

uint32_t U16At(TFontStream& stream, int64_t at, int32_t* status)
{
    if (*status != kStatusSuccess || at < 0 || at > stream.Size())
        return *status = kStatusSeekOutOfRange, 0;
    stream.Seek(status, static_cast<int32_t>(at));
    return *status == kStatusSuccess ? stream.ReadU16(status) : 0;
}

uint32_t U32At(TFontStream& stream, int64_t at, int32_t* status)
{
    if (*status != kStatusSuccess || at < 0 || at > stream.Size())
        return *status = kStatusSeekOutOfRange, 0;
    stream.Seek(status, static_cast<int32_t>(at));
    return *status == kStatusSuccess ? stream.ReadU32(status) : 0;
}

} // namespace

bool TSfntCmap::Load(TFontStream& stream, int32_t faceIndex, int32_t platform, int32_t encoding)
{
    format = 0;
    int32_t status = kStatusSuccess;
    int64_t directory = 0;
    if (U32At(stream, 0, &status) == kTagCollection) {
        const uint32_t faces = U32At(stream, 8, &status);
        if (faceIndex < 0 || static_cast<uint32_t>(faceIndex) >= faces)
            return false;
        directory = U32At(stream, 12 + int64_t{faceIndex} * 4, &status);
    }
    const uint32_t tables = U16At(stream, directory + 4, &status);
    int64_t cmap = -1;
    int64_t cmapLength = 0;
    for (uint32_t i = 0; i < tables && status == kStatusSuccess; ++i) {
        const int64_t record = directory + kDirectoryHeader + int64_t{i} * kDirectoryRecord;
        if (U32At(stream, record, &status) == kTagCmap) {
            cmap = U32At(stream, record + 8, &status);
            cmapLength = U32At(stream, record + 12, &status);
            break;
        }
    }
    if (status != kStatusSuccess || cmap < 0 || cmap + cmapLength > stream.Size())
        return false;
    const uint32_t records = U16At(stream, cmap + 2, &status);
    for (uint32_t i = 0; i < records && status == kStatusSuccess; ++i) {
        const int64_t record = cmap + 4 + int64_t{i} * kCmapRecord;
        if (record + kCmapRecord > cmap + cmapLength)
            return false;
        if (U16At(stream, record, &status) != static_cast<uint32_t>(platform) ||
            U16At(stream, record + 2, &status) != static_cast<uint32_t>(encoding))
            continue;
        const int64_t at = cmap + U32At(stream, record + 4, &status);
        const uint32_t kind = U16At(stream, at, &status);
        if (status != kStatusSuccess)
            return false;
        if (kind == 4 && at + kFormat4Header <= stream.Size()) {
            const int64_t segments = U16At(stream, at + 6, &status) / 2;
            // End codes, a pad, start codes, deltas and range offsets.
            if (status == kStatusSuccess && at + kFormat4Header + 2 + segments * 8 <= stream.Size()) {
                format = 4;
                subtable = static_cast<int32_t>(at);
                count = static_cast<int32_t>(segments);
                return true;
            }
        } else if (kind == 12 && at + kFormat12Header <= stream.Size()) {
            const int64_t groups = U32At(stream, at + 12, &status);
            if (status == kStatusSuccess && at + kFormat12Header + groups * kFormat12Group <= stream.Size()) {
                format = 12;
                subtable = static_cast<int32_t>(at);
                count = static_cast<int32_t>(groups);
                return true;
            }
        }
    }
    return false;
}

uint32_t TSfntCmap::Lookup(TFontStream& stream, uint32_t codePoint) const
{
    if (format == 4)
        return LookupFormat4(stream, codePoint);
    if (format == 12)
        return LookupFormat12(stream, codePoint);
    return 0;
}

uint32_t TSfntCmap::LookupFormat4(TFontStream& stream, uint32_t c) const
{
    if (c > 0xFFFF)
        return 0;
    int32_t status = kStatusSuccess;
    const int64_t ends = int64_t{subtable} + kFormat4Header;
    const int64_t starts = ends + 2 + int64_t{count} * 2;
    const int64_t deltas = starts + int64_t{count} * 2;
    const int64_t offsets = deltas + int64_t{count} * 2;
    int32_t low = 0;
    int32_t high = count;
    while (low < high && status == kStatusSuccess) {
        const int32_t mid = low + (high - low) / 2;
        const uint32_t end = U16At(stream, ends + int64_t{mid} * 2, &status);
        const uint32_t start = U16At(stream, starts + int64_t{mid} * 2, &status);
        if (c < start) {
            high = mid;
        } else if (c > end) {
            low = mid + 1;
        } else {
            const uint32_t delta = U16At(stream, deltas + int64_t{mid} * 2, &status);
            const int64_t rangeAt = offsets + int64_t{mid} * 2;
            const uint32_t range = U16At(stream, rangeAt, &status);
            if (range == 0)
                return status == kStatusSuccess ? (c + delta) & 0xFFFF : 0;
            const uint32_t glyph = U16At(stream, rangeAt + range + int64_t{c - start} * 2, &status);
            return status == kStatusSuccess && glyph != 0 ? (glyph + delta) & 0xFFFF : 0;
        }
    }
    return 0;
}

uint32_t TSfntCmap::LookupFormat12(TFontStream& stream, uint32_t c) const
{
    int32_t status = kStatusSuccess;
    const int64_t groups = int64_t{subtable} + kFormat12Header;
    int32_t low = 0;
    int32_t high = count;
    while (low < high && status == kStatusSuccess) {
        const int32_t mid = low + (high - low) / 2;
        const int64_t group = groups + int64_t{mid} * kFormat12Group;
        const uint32_t start = U32At(stream, group, &status);
        const uint32_t end = U32At(stream, group + 4, &status);
        if (c < start) {
            high = mid;
        } else if (c > end) {
            low = mid + 1;
        } else {
            const uint32_t first = U32At(stream, group + 8, &status);
            return status == kStatusSuccess ? first + (c - start) : 0;
        }
    }
    return 0;
}
