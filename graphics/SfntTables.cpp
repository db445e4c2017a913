// The table directory walk and the checked field reads.
#include "SfntTables.h"

#include "base/Status.h"

namespace {

// Finds tables and names in an sfnt file by reading big-endian fields at checked positions. Each
// search carries one sticky status: after a failure, further reads answer 0 without touching the
// stream, so a group of fields can be read first and tested once. SfntFindName locates its table
// through SfntFindTable and then walks the records itself. Every successful read seeks first, so
// no call depends on where an earlier one left the stream.
constexpr uint32_t kTagCollection = 0x74746366; // 'ttcf'
constexpr int32_t kCollectionFaces = 8;         // face count, then the directory offsets
constexpr int32_t kCollectionOffsets = 12;
constexpr int32_t kDirectoryTableCount = 4;
constexpr int32_t kDirectoryHeader = 12;
constexpr int32_t kDirectoryRecord = 16;  // tag, checksum, offset, length
constexpr uint32_t kTagName = 0x6E616D65; // 'name'
constexpr int32_t kNameHeader = 6;        // format, record count, storage offset
constexpr int32_t kNameRecord = 12;       // platform, encoding, language, name id, length, offset

} // namespace

uint32_t SfntU16At(TFontStream& stream, int64_t at, int32_t* status)
{
    // An earlier failure is replaced by kStatusSeekOutOfRange. With 100 bytes of data, position 98
    // passes and 99 does not.
    if (*status != kStatusSuccess || at < 0 || at + 2 > stream.Size())
        return *status = kStatusSeekOutOfRange, 0;
    stream.Seek(status, static_cast<int32_t>(at));
    return *status == kStatusSuccess ? stream.ReadU16(status) : 0;
}

uint32_t SfntU32At(TFontStream& stream, int64_t at, int32_t* status)
{
    if (*status != kStatusSuccess || at < 0 || at + 4 > stream.Size())
        return *status = kStatusSeekOutOfRange, 0;
    stream.Seek(status, static_cast<int32_t>(at));
    return *status == kStatusSuccess ? stream.ReadU32(status) : 0;
}

bool SfntFindTable(TFontStream& stream, int32_t faceIndex, uint32_t tag, TSfntTable* table)
{
    int32_t status = kStatusSuccess;
    int64_t directory = 0;
    // If this read fails it answers 0 and the data is taken for a single font; the table count
    // then reads as 0 too, and the result is false.
    if (SfntU32At(stream, 0, &status) == kTagCollection) {
        const uint32_t faces = SfntU32At(stream, kCollectionFaces, &status);
        if (faceIndex < 0 || static_cast<uint32_t>(faceIndex) >= faces)
            return false;
        // Face 2 has its directory offset at 12 + 2 * 4 = 20.
        directory = SfntU32At(stream, kCollectionOffsets + int64_t{faceIndex} * 4, &status);
    } else if (faceIndex != 0) {
        return false;
    }
    const uint32_t tables = SfntU16At(stream, directory + kDirectoryTableCount, &status);
    for (uint32_t i = 0; i < tables && status == kStatusSuccess; ++i) {
        const int64_t record = directory + kDirectoryHeader + int64_t{i} * kDirectoryRecord;
        if (SfntU32At(stream, record, &status) != tag)
            continue;
        // *table is filled before the check below, so use it only when the result is true. The
        // first record with the tag decides; a later duplicate is not tried.
        table->offset = SfntU32At(stream, record + 8, &status);
        table->length = SfntU32At(stream, record + 12, &status);
        return status == kStatusSuccess && table->offset + table->length <= stream.Size();
    }
    return false;
}

bool SfntFindName(TFontStream& stream, int32_t faceIndex, uint32_t nameId, bool (*accept)(const TSfntName&),
                  TSfntName* name)
{
    TSfntTable table;
    if (!SfntFindTable(stream, faceIndex, kTagName, &table) || table.length < kNameHeader)
        return false;
    int32_t status = kStatusSuccess;
    const int64_t limit = table.offset + table.length;
    const uint32_t records = SfntU16At(stream, table.offset + 2, &status);
    const int64_t storage = table.offset + SfntU16At(stream, table.offset + 4, &status);
    for (uint32_t i = 0; i < records && status == kStatusSuccess; ++i) {
        const int64_t record = table.offset + kNameHeader + int64_t{i} * kNameRecord;
        if (record + kNameRecord > limit)
            break;
        if (SfntU16At(stream, record + 6, &status) != nameId)
            continue;
        TSfntName found;
        found.platform = SfntU16At(stream, record, &status);
        found.encoding = SfntU16At(stream, record + 2, &status);
        found.language = SfntU16At(stream, record + 4, &status);
        found.length = SfntU16At(stream, record + 8, &status);
        found.offset = storage + SfntU16At(stream, record + 10, &status);
        // accept comes last, so it sees only names whose bytes end within the table. With the
        // table at 1000 and 200 long, a string at 1190 may have 10 bytes but not 12.
        if (status != kStatusSuccess || found.length == 0 || found.offset + found.length > limit || !accept(found))
            continue;
        *name = found;
        return true;
    }
    return false;
}
