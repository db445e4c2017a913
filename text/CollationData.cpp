/*
 * Reads collation blocks in place: a block is checked and turned into a record of offsets, and
 * lookups then work on the block's own bytes through that record. A code point yields one 32-bit
 * word, either a plain element or a marker leading to an expansion or a contraction. Parsing
 * checks the header and where the tables lie, the marker functions check the bounds of what they
 * follow, and validation walks the entries and what they lead to. A record with a null block
 * stands for no data. A block must outlive its records, which point into it.
 */
#include "text/CollationData.h"

#include "base/Status.h"
#include "data/CollBlocks.h"

#include <cstring>

namespace {

constexpr uint8_t kMagic[4] = {'c', 'o', 'l', 'l'};
constexpr uint32_t kNoDirectRange = 0xFFFFFFFF;

// Header field offsets.
constexpr uint32_t kOffMajor = 4;
constexpr uint32_t kOffMinor = 6;
constexpr uint32_t kOffFormat = 8;
constexpr uint32_t kOffLanguage = 10;
constexpr uint32_t kOffEntryTable = 14;
constexpr uint32_t kOffEntryCount = 18;
constexpr uint32_t kOffDirectTable = 22;
constexpr uint32_t kOffDirectFirst = 26;
constexpr uint32_t kOffDirectEnd = 30;
constexpr uint32_t kOffExpansions = 34;
constexpr uint32_t kOffContractions = 38;
constexpr uint32_t kOffContext = 42;

// The sum is taken in 64 bits because in 32 bits an offset of 0xFFFFFFF0 plus 0x20 bytes would
// wrap to 0x10 and pass. A range may end exactly at the end of the block.
bool InBlock(uint32_t size, uint64_t offset, uint64_t bytes)
{
    return offset + bytes <= size;
}

} // namespace

TCollationData ParseCollationData(const uint8_t* block, uint32_t size)
{
    TCollationData data;
    if (block == nullptr || size < kCollHeaderBytes || std::memcmp(block, kMagic, 4) != 0)
        return data;
    uint16_t major = CollReadU16(block + kOffMajor);
    uint16_t minor = CollReadU16(block + kOffMinor);
    // Below the highest known major version any minor is accepted; at the highest, only minor 0
    // is.
    if (major > kCollMaxMajorVersion || (major == kCollMaxMajorVersion && minor != 0))
        return data;
    if (block[kOffFormat] != 0x06 || block[kOffFormat + 1] != 0x00)
        return data;

    uint32_t entryOffset = CollReadU32(block + kOffEntryTable);
    uint32_t entryCount = CollReadU32(block + kOffEntryCount);
    uint32_t directOffset = CollReadU32(block + kOffDirectTable);
    uint32_t directFirst = CollReadU32(block + kOffDirectFirst);
    uint32_t directEnd = CollReadU32(block + kOffDirectEnd);
    uint32_t expansionOffset = CollReadU32(block + kOffExpansions);
    uint32_t contractionOffset = CollReadU32(block + kOffContractions);
    if (!InBlock(size, entryOffset, uint64_t(entryCount) * kCollEntryBytes))
        return data;
    // Only the starts are checked here, as these tables carry no length in the header.
    // CollationExpansion and CollationContraction check the bounds of what they read.
    if (expansionOffset > size || contractionOffset > size)
        return data;
    // Equal bounds mean that the block has no direct table. Its offset is then stored as 0, which
    // CollationLookupWord takes as the sign to skip it.
    bool direct = directFirst != directEnd;
    if (direct) {
        if (directEnd < directFirst || directFirst == kNoDirectRange)
            return data;
        if (!InBlock(size, directOffset, uint64_t(directEnd - directFirst) * 2))
            return data;
    }

    data.block = block;
    data.size = size;
    std::memcpy(data.language, block + kOffLanguage, 4);
    data.entryOffset = entryOffset;
    data.entryCount = entryCount;
    data.directOffset = direct ? directOffset : 0;
    data.directFirst = directFirst;
    data.directEnd = directEnd;
    data.expansionOffset = expansionOffset;
    data.contractionOffset = contractionOffset;
    data.contextLength = CollReadU16(block + kOffContext);
    return data;
}

bool CollationLookupWord(const TCollationData& data, int32_t cp, uint32_t* word)
{
    if (data.block == nullptr)
        return false;
    uint32_t c = uint32_t(cp);
    // The direct table has one 16-bit weight per code point from directFirst up to, but not
    // including, directEnd. If directFirst is 0x4E00, then 0x4E02 reads the cell 4 bytes in. A
    // cell with kCollNoDirectWeight falls through to the entry search.
    if (data.directOffset != 0 && c >= data.directFirst && c < data.directEnd) {
        uint16_t w = CollReadU16(data.block + data.directOffset + 2 * (c - data.directFirst));
        if (w != kCollNoDirectWeight) {
            *word = uint32_t(w) << 16 | kCollDirectLowBits;
            return true;
        }
    }
    const uint8_t* entries = data.block + data.entryOffset;
    uint32_t lo = 0;
    uint32_t hi = data.entryCount;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        // The search needs entries in ascending order, which ValidateCollationData checks and
        // parsing does not. The product fits in 32 bits because parsing has shown that the whole
        // entry table lies inside the block.
        uint32_t key = CollReadU32(entries + mid * kCollEntryBytes);
        if (key == c) {
            *word = CollReadU32(entries + mid * kCollEntryBytes + 4);
            return true;
        }
        if (key < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

int32_t CollationExpansion(const TCollationData& data, uint32_t marker, const uint8_t** first, int32_t* count)
{
    // The expansion table ends where the contraction table begins (or at the
    // end of the block when the contraction table comes first).
    uint32_t end = data.contractionOffset >= data.expansionOffset ? data.contractionOffset : data.size;
    // The marker's index counts 4-byte words, so index 3 starts 12 bytes into the table. The run
    // goes on up to and including the first word with kCollLastBit; a marker inside it or a
    // missing last bit is an error.
    uint64_t offset = uint64_t(data.expansionOffset) + 4ull * (marker & kCollMarkerIndexMask);
    int32_t n = 0;
    for (uint64_t o = offset; o + 4 <= end; o += 4) {
        uint32_t w = CollReadU32(data.block + o);
        if (CollIsMarker(w))
            return kStatusBadCollationData;
        ++n;
        if (w & kCollLastBit) {
            *first = data.block + offset;
            *count = n;
            return kStatusSuccess;
        }
    }
    return kStatusBadCollationData;
}

int32_t CollationContraction(const TCollationData& data, uint32_t marker, uint32_t* defaultWord, const uint8_t** pairs,
                             uint32_t* count)
{
    // The index counts cells. The first cell holds the number of pairs and the default word, and
    // the pairs follow it: with index 2 and a count of 3, the pairs are cells 3 to 5. The first
    // cell must be checked before its count can be read.
    uint64_t offset = uint64_t(data.contractionOffset) + uint64_t(kCollCellBytes) * (marker & kCollMarkerIndexMask);
    if (!InBlock(data.size, offset, kCollCellBytes))
        return kStatusBadCollationData;
    uint32_t n = CollReadU32(data.block + offset);
    if (!InBlock(data.size, offset + kCollCellBytes, uint64_t(n) * kCollCellBytes))
        return kStatusBadCollationData;
    *defaultWord = CollReadU32(data.block + offset + 4);
    *pairs = data.block + offset + kCollCellBytes;
    *count = n;
    return kStatusSuccess;
}

namespace {

// One word of an entry or of a contraction cell.
bool ValidWord(const TCollationData& data, uint32_t word, bool inCell, const char** reason)
{
    if (CollIsExpansion(word)) {
        const uint8_t* first;
        int32_t count;
        if (CollationExpansion(data, word, &first, &count) != kStatusSuccess) {
            *reason = "expansion not terminated inside the expansion table";
            return false;
        }
        return true;
    }
    if (CollIsContraction(word)) {
        // Refusing a contraction inside a cell also keeps the recursion to one level, so data that
        // refers back to itself cannot loop.
        if (inCell) {
            *reason = "contraction inside a contraction";
            return false;
        }
        uint32_t defaultWord;
        const uint8_t* pairs;
        uint32_t count;
        if (CollationContraction(data, word, &defaultWord, &pairs, &count) != kStatusSuccess) {
            *reason = "contraction cell outside the block";
            return false;
        }
        if (!ValidWord(data, defaultWord, true, reason))
            return false;
        // Starting at -1 in 64 bits lets a first key of 0 pass and keeps large unsigned keys
        // positive. Equal neighbours are refused as well as descending ones.
        int64_t previous = -1;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t next = CollReadU32(pairs + i * kCollCellBytes);
            if (int64_t(next) <= previous) {
                *reason = "contraction pairs not sorted";
                return false;
            }
            previous = next;
            if (!ValidWord(data, CollReadU32(pairs + i * kCollCellBytes + 4), true, reason))
                return false;
        }
        return true;
    }
    if (!(word & kCollLastBit)) {
        *reason = "plain element without the last flag";
        return false;
    }
    return true;
}

} // namespace

int32_t ValidateCollationData(const uint8_t* block, uint32_t size, const char** reason)
{
    const char* scratch;
    if (reason == nullptr)
        reason = &scratch;
    TCollationData data = ParseCollationData(block, size);
    if (data.block == nullptr) {
        *reason = "header";
        return kStatusBadCollationData;
    }
    // This is stricter than parsing, which accepts an entry table anywhere inside the block.
    if (data.entryOffset != kCollHeaderBytes) {
        *reason = "entry table not behind the header";
        return kStatusBadCollationData;
    }
    const uint8_t* entries = data.block + data.entryOffset;
    int64_t previous = -1;
    for (uint32_t i = 0; i < data.entryCount; ++i) {
        uint32_t cp = CollReadU32(entries + i * kCollEntryBytes);
        if (int64_t(cp) <= previous) {
            *reason = "entries not sorted";
            return kStatusBadCollationData;
        }
        previous = cp;
        if (!ValidWord(data, CollReadU32(entries + i * kCollEntryBytes + 4), false, reason))
            return kStatusBadCollationData;
    }
    *reason = nullptr;
    return kStatusSuccess;
}

namespace {

struct TBuiltinBlock {
    const char* tag;
    const uint8_t* block;
    // Held as a pointer and read when the block is asked for, so the table itself needs only the
    // address of the size.
    const uint32_t* size;
};

// The position in this table is the index that CollationBuiltinBlock takes, so reordering rows
// changes what an index returns. The tailoring tags in kLocales must appear here.
const TBuiltinBlock kBuiltinBlocks[] = {
    {"root", kCollBlockRoot, &kCollBlockRootSize}, {"zh", kCollBlockZh, &kCollBlockZhSize},
    {"es", kCollBlockEs, &kCollBlockEsSize},       {"tr", kCollBlockTr, &kCollBlockTrSize},
    {"ca", kCollBlockCa, &kCollBlockCaSize},       {"af", kCollBlockAf, &kCollBlockAfSize},
    {"cs", kCollBlockCs, &kCollBlockCsSize},       {"hu", kCollBlockHu, &kCollBlockHuSize},
    {"pl", kCollBlockPl, &kCollBlockPlSize},       {"ro", kCollBlockRo, &kCollBlockRoSize},
    {"hr", kCollBlockHr, &kCollBlockHrSize},       {"sq", kCollBlockSq, &kCollBlockSqSize},
    {"sk", kCollBlockSk, &kCollBlockSkSize},       {"sl", kCollBlockSl, &kCollBlockSlSize},
};
constexpr int32_t kBuiltinCount = int32_t(sizeof(kBuiltinBlocks) / sizeof(kBuiltinBlocks[0]));

// Attribute bit 2: the secondary level is compared backwards.
constexpr uint32_t kFrenchAttribute = 0x4;

struct TLocaleData {
    int32_t localeIndex;
    const char* tailoring; // null: root order
    uint32_t attributes;
};

// The locale indexes have gaps (3 is followed by 6), so GetCollationData searches for a match
// instead of indexing. Locale 2 keeps the root order and changes just the attribute, while locale
// 7 has both a tailoring and the attribute.
const TLocaleData kLocales[] = {
    {0, nullptr, 0}, {1, "zh", 0},  {2, nullptr, kFrenchAttribute},
    {3, "es", 0},    {6, "tr", 0},  {7, "ca", kFrenchAttribute},
    {8, "af", 0},    {13, "cs", 0}, {14, "hu", 0},
    {15, "pl", 0},   {17, "ro", 0}, {18, "hr", 0},
    {19, "sq", 0},   {20, "sk", 0}, {21, "sl", 0},
};

TCollationData ParseBuiltin(const char* tag)
{
    for (const TBuiltinBlock& b : kBuiltinBlocks)
        if (std::strcmp(b.tag, tag) == 0)
            return ParseCollationData(b.block, *b.size);
    return TCollationData();
}

} // namespace

// Returns null for an index outside the table and leaves the outputs alone, so a caller can count
// up from 0 until null. Both size and tag may be null.
const uint8_t* CollationBuiltinBlock(int32_t index, uint32_t* size, const char** tag)
{
    if (index < 0 || index >= kBuiltinCount)
        return nullptr;
    if (size)
        *size = *kBuiltinBlocks[index].size;
    if (tag)
        *tag = kBuiltinBlocks[index].tag;
    return kBuiltinBlocks[index].block;
}

// A locale without a tailoring gets an empty record, in which CollationLookupWord finds nothing.
// For an unlisted locale the three outputs are left untouched.
int32_t GetCollationData(int32_t localeIndex, TCollationData* root, TCollationData* tailoring, uint32_t* attributes)
{
    for (const TLocaleData& locale : kLocales) {
        if (locale.localeIndex != localeIndex)
            continue;
        *root = ParseBuiltin("root");
        *tailoring = locale.tailoring ? ParseBuiltin(locale.tailoring) : TCollationData();
        *attributes = locale.attributes;
        return kStatusSuccess;
    }
    return kStatusNotFound;
}
