// The "coll" collation data blocks: parsing a block header, looking a code
// point up in one block, structural validation, and the built-in blocks per
// locale index. The collator (text/Collator.h) is the only user.
//
// A block is read in place: every number is big-endian, every offset counts
// bytes from the start of the block. A parsed header knows its block's size,
// and every read through it is checked against that size, so malformed data
// gives status 31 and never a read outside the block.
#pragma once

#include <cstdint>

// Header layout.
constexpr uint32_t kCollHeaderBytes = 44;
constexpr uint16_t kCollMaxMajorVersion = 4;
constexpr uint32_t kCollEntryBytes = 8;
constexpr uint32_t kCollCellBytes = 8;

// Element fields (32 bits): primary 31-16, secondary 15-7, tertiary 6-2,
// variable 1, last 0.
constexpr uint32_t kCollVariableBit = 0x2;
constexpr uint32_t kCollLastBit = 0x1;
// A direct weight w stands for w << 16 | kCollDirectLowBits (secondary 0x20,
// tertiary 2, last).
constexpr uint32_t kCollDirectLowBits = 0x1009;
constexpr uint16_t kCollNoDirectWeight = 0xFFFF;

// Markers: the top 12 bits; the low 20 bits index the expansion table (in
// 4-byte words) or the contraction table (in 8-byte cells).
constexpr uint32_t kCollExpansionMarker = 0xFFE00000;
constexpr uint32_t kCollContractionMarker = 0xFFF00000;
constexpr uint32_t kCollMarkerIndexMask = 0x000FFFFF;

inline bool CollIsExpansion(uint32_t word)
{
    return (word >> 20) == 0xFFE;
}
inline bool CollIsContraction(uint32_t word)
{
    return (word >> 20) == 0xFFF;
}
inline bool CollIsMarker(uint32_t word)
{
    return (word >> 21) == 0x7FF;
}

inline uint32_t CollReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t CollReadU16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// A parsed header. All zeros (block null) for a block that failed the
// header checks: it behaves as an empty table.
struct TCollationData {
    const uint8_t* block = nullptr;
    uint32_t size = 0;
    char language[4] = {0, 0, 0, 0};
    uint32_t entryOffset = 0;
    uint32_t entryCount = 0;
    uint32_t directOffset = 0; // 0 when the direct range is empty
    uint32_t directFirst = 0;
    uint32_t directEnd = 0;
    uint32_t expansionOffset = 0;
    uint32_t contractionOffset = 0;
    uint32_t contextLength = 0;
};

// Checks magic, version and format code, and that the tables the header
// names lie inside the block (size bytes). A null or failing block gives a
// TCollationData of zeros.
TCollationData ParseCollationData(const uint8_t* block, uint32_t size);

// The word a block holds for a code point: a plain element (the direct
// table's weight expanded) or a marker. False when the block has none.
bool CollationLookupWord(const TCollationData& data, int32_t cp, uint32_t* word);

// The expansion list of a marker: *first receives its first element's address,
// *count its length. Status 0, or 31 when the list runs out of the expansion
// table unterminated or holds a marker.
int32_t CollationExpansion(const TCollationData& data, uint32_t marker, const uint8_t** first, int32_t* count);

// A contraction cell: *pairs receives the address of its first pair, *count
// the pair count, *defaultWord the word for the starter alone. Status 0 or 31
// (cell outside the block).
int32_t CollationContraction(const TCollationData& data, uint32_t marker, uint32_t* defaultWord, const uint8_t** pairs,
                             uint32_t* count);

// Full structural check of a block: the header, entries sorted and in range,
// every expansion terminated inside the expansion table, every contraction
// cell inside the block with sorted pairs and no contraction inside it.
// Status 0, or 31 with *reason (optional) naming the first fault.
int32_t ValidateCollationData(const uint8_t* block, uint32_t size, const char** reason);

// Locale index -> root, tailoring (all zeros when the locale has none) and
// default attributes. Status 0, or 3 for an index without data (negative
// indexes included).
int32_t GetCollationData(int32_t localeIndex, TCollationData* root, TCollationData* tailoring, uint32_t* attributes);

// The built-in blocks, for tests and tools: index 0 is the root; *size
// receives the block size. Null past the last block.
const uint8_t* CollationBuiltinBlock(int32_t index, uint32_t* size, const char** tag);
