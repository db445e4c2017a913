// Look-ups behind decomposition and composition: the decomposition records,
// the composition index and the per-code-point normalization words.
#include "NormalizationData.h"

#include "UnicodeInternal.h"
#include "data/UnicodeTables.h"
#include "text/Normalization.h"

#include <cstring>

namespace normalization_internal {

namespace {

// Answers decomposition and composition queries from a table of per-code-point words and a hash of
// composable pairs, both filled from the generated Unicode tables. NormalizationInfo::Get runs
// Build once; Build sets words through InfoBuilder, stores the pairs and then sums the words up
// into one inert byte per 64 code points. The helpers Build calls read the generated records
// directly: calling Get or DecomposeFully from them would re-enter an initialization still in
// progress. Hangul has no records behind it here and is split and joined by arithmetic.
// DecomposeFully and ComposePair are the readers of the finished tables.
constexpr int32_t kVCount = 21;
constexpr int32_t kTCount = 28;
constexpr int32_t kNCount = kVCount * kTCount; // 588 syllables per leading consonant

// The first code point of a decomposition and the length in units it takes.
inline int32_t ReadCodePoint(const uint16_t* text, int32_t* units)
{
    uint32_t u = text[0];
    // A high surrogate takes the next unit with it: 0xD835 0xDC00 gives 0x10000 + (0x35 << 10) + 0
    // = 0x1D400. The next unit is read unchecked, so the text must not end on a high surrogate.
    if (u >= 0xD800 && u <= 0xDBFF) {
        *units = 2;
        return static_cast<int32_t>(0x10000 + ((u - 0xD800) << 10) + (text[1] - 0xDC00u));
    }
    *units = 1;
    return static_cast<int32_t>(u);
}

// The two code points of composition-index entry k.
inline void PairAt(int32_t k, int32_t* first, int32_t* second)
{
    // An index entry is a record number, and the low 16 bits of the record's info are an offset in
    // units into the shared text. The record's count is not looked at, so the index may list only
    // records with two code points.
    const ucd::DecompositionRecord& r = ucd::kDecompositions[ucd::kCompositionIndex[k]];
    const uint16_t* text = ucd::kDecompositionText + (r.info & 0xFFFF);
    int32_t units = 0;
    *first = ReadCodePoint(text, &units);
    *second = ReadCodePoint(text + units, &units);
}

bool IsExcluded(int32_t composite)
{
    return unicode_internal::FindExact(ucd::kCompositionExclusions, ucd::kCompositionExclusionsCount,
                                       static_cast<uint32_t>(composite), [](uint32_t v) { return v; }) >= 0;
}

// The composite of a canonical pair from the composition index, excluded ones included; -1.
int32_t LookUpPair(int32_t a, int32_t b)
{
    // The binary search relies on the composition index being sorted by first code point, then by
    // second.
    int32_t lo = 0;
    int32_t hi = ucd::kCompositionIndexCount - 1;
    while (lo <= hi) {
        int32_t mid = (lo + hi) >> 1;
        int32_t first = 0;
        int32_t second = 0;
        PairAt(mid, &first, &second);
        if (first == a && second == b) {
            return static_cast<int32_t>(ucd::kDecompositions[ucd::kCompositionIndex[mid]].codePoint);
        }
        if (first < a || (first == a && second < b)) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return -1;
}

// Fills the two-stage table block by block: a 256-code-point range gets a block only when its
// first non-zero word arrives, so the many empty ranges cost nothing but their stage1 byte.
class InfoBuilder {
public:
    explicit InfoBuilder(NormalizationInfo* info) : t(info)
    {
        std::memset(t->stage1, 0, sizeof t->stage1);
        std::memset(t->blocks, 0, sizeof t->blocks);
        used = 1; // block 0 stays all zero
    }

    // False when the table has no room (the caller then answers every query
    // from the generated tables).
    bool Set(int32_t c, uint32_t bits)
    {
        int32_t hi = c >> 8;
        // Zero means no block yet, which works because numbering starts at 1. Writing through a
        // zero entry would put bits into the block that all empty ranges share.
        if (t->stage1[hi] == 0) {
            if (used >= NormalizationInfo::kMaxBlocks)
                return false;
            t->stage1[hi] = static_cast<uint8_t>(used++);
        }
        // Bits are merged, not replaced, since Build visits a code point in several passes: class,
        // decomposition, then composing backward. The class and the record index may therefore be
        // set once only, or two values would mix.
        t->blocks[t->stage1[hi]][c & 0xFF] |= bits;
        return true;
    }

    // Blocks that hold Hangul syllables only share one block.
    bool SetHangul()
    {
        // With 0xAC00 to 0xD7A3 this gives firstFull 0xAC and lastFull 0xD7 - 1 = 0xD6. Those 43
        // ranges share one block, the leading loop below has nothing to do, and U+D700 to U+D7A3
        // go through Set.
        int32_t firstFull = (kHangulFirst + 0xFF) >> 8;
        int32_t lastFull = ((kHangulLast + 1) >> 8) - 1;
        if (used >= NormalizationInfo::kMaxBlocks)
            return false;
        int32_t shared = used++;
        for (int32_t k = 0; k < 256; k++) {
            t->blocks[shared][k] = kInfoCanonicalDecomposition | kInfoAnyDecomposition;
        }
        // This overwrites the stage1 entries, so words set earlier in these ranges would be lost.
        // A later Set on one syllable here would change the word of its counterpart in every
        // shared range.
        for (int32_t hi = firstFull; hi <= lastFull; hi++)
            t->stage1[hi] = static_cast<uint8_t>(shared);
        bool ok = true;
        for (int32_t c = kHangulFirst; c < (firstFull << 8); c++) {
            ok = ok && Set(c, kInfoCanonicalDecomposition | kInfoAnyDecomposition);
        }
        for (int32_t c = (lastFull + 1) << 8; c <= kHangulLast; c++) {
            ok = ok && Set(c, kInfoCanonicalDecomposition | kInfoAnyDecomposition);
        }
        return ok;
    }

private:
    NormalizationInfo* t;
    int32_t used;
};

// Full (recursive) decomposition; findRecord(c) gives the index of c's
// decomposition record for the wanted kind, or -1.
template <typename FindRecord>
int32_t DecomposeWith(int32_t c, int32_t* out, const FindRecord& findRecord)
{
    // Hangul must be caught before the look-up: syllable words carry the decomposition bits but no
    // record index, so findRecord would report -1 and leave the syllable whole.
    if (c >= kHangulFirst && c <= kHangulLast)
        return DecomposeHangul(c, out);
    int32_t i = findRecord(c);
    if (i < 0) {
        out[0] = c;
        return 1;
    }
    int32_t one[kMaxDecompositionLength];
    int32_t n = ReadDecomposition(i, one);
    int32_t total = 0;
    for (int32_t k = 0; k < n; k++) {
        int32_t part[kMaxDecompositionLength];
        // Each part is expanded in turn until nothing has a record: U+1E69 gives U+1E63 U+0307,
        // and U+1E63 gives U+0073 U+0323, so the result is U+0073 U+0323 U+0307. Parts are only
        // joined; marks are not reordered by class here.
        int32_t m = DecomposeWith(one[k], part, findRecord);
        // The output is cut at kMaxDecompositionLength, so out needs room for that many code
        // points whatever c is.
        for (int32_t j = 0; j < m && total < kMaxDecompositionLength; j++)
            out[total++] = part[j];
    }
    return total;
}

// Full decomposition straight from the records (the word table is not
// built yet while this runs).
int32_t DecomposeFromRecords(int32_t c, bool compat, int32_t* out)
{
    return DecomposeWith(c, out, [compat](int32_t d) {
        int32_t i = FindDecomposition(d);
        // A non-zero top byte of info marks a compatibility record. The canonical look-up reports
        // it as missing, so the code point stands for itself.
        return (i >= 0 && !compat && (ucd::kDecompositions[i].info >> 24) != 0) ? -1 : i;
    });
}

int32_t CombiningClassFromTable(int32_t c)
{
    int32_t i =
        unicode_internal::FindByLimit(ucd::kPropertyRanges, ucd::kPropertyRangesCount, static_cast<uint32_t>(c));
    if (i >= ucd::kPropertyRangesCount)
        return 0;
    uint16_t word = ucd::kPropertyRanges[i].properties;
    // Words from 0x4000 up hold case deltas in their low bits, which must not be read as a class.
    return word < 0x4000 ? (word & 0xFF) : 0;
}

// Whether normalizing the code point alone changes it: NFC for a composition
// exclusion, a singleton or a decomposition that starts with a mark; NFKC
// also for anything whose compatibility decomposition differs.
uint32_t ChangesAlone(int32_t i)
{
    const ucd::DecompositionRecord& r = ucd::kDecompositions[i];
    int32_t c = static_cast<int32_t>(r.codePoint);
    // Canonical forms leave a code point with a compatibility record alone, so only the NFKC bit
    // applies.
    if ((r.info >> 24) != 0)
        return kInfoNfkcChanges;
    int32_t parts[kMaxDecompositionLength];
    int32_t n = ReadDecomposition(i, parts);
    // A single-code-point decomposition can't be composed back: U+212B becomes U+00C5 and stays
    // so.
    bool nfc = n == 1 || IsExcluded(c) || CombiningClassFromTable(c) != 0 || CombiningClassFromTable(parts[0]) != 0;
    int32_t canonical[kMaxDecompositionLength];
    int32_t compat[kMaxDecompositionLength];
    int32_t nc = DecomposeFromRecords(c, false, canonical);
    int32_t nk = DecomposeFromRecords(c, true, compat);
    // A composite that NFC restores can still change under NFKC through one of its parts: U+1E9B
    // is U+017F U+0307 canonically but U+0073 U+0307 with compatibility mappings. The lengths
    // match there, so the code points are compared too.
    bool nfkc = nfc || nc != nk;
    for (int32_t k = 0; !nfkc && k < nc; k++)
        nfkc = canonical[k] != compat[k];
    return (nfc ? kInfoNfcChanges : 0) | (nfkc ? kInfoNfkcChanges : 0);
}

bool Build(NormalizationInfo* info)
{
    InfoBuilder b(info);
    bool ok = true;
    uint32_t start = 0;
    for (int32_t i = 0; i < ucd::kPropertyRangesCount; i++) {
        const ucd::PropertyRange& r = ucd::kPropertyRanges[i];
        uint16_t word = r.properties;
        if (word < 0x4000 && (word & 0xFF) != 0) {
            for (uint32_t c = start; c < r.limit; c++) {
                ok = ok && b.Set(static_cast<int32_t>(c), word & 0xFF);
            }
        }
        // Records store only their upper limit, so start must move on even past ranges that set
        // nothing.
        start = r.limit;
    }
    for (int32_t i = 0; i < ucd::kDecompositionsCount; i++) {
        const ucd::DecompositionRecord& r = ucd::kDecompositions[i];
        // The index is stored plus one so that zero in the upper 16 bits means no record.
        uint32_t bits = kInfoAnyDecomposition | ChangesAlone(i) | static_cast<uint32_t>(i + 1) << kInfoRecordShift;
        if ((r.info >> 24) == 0)
            bits |= kInfoCanonicalDecomposition;
        ok = ok && b.Set(static_cast<int32_t>(r.codePoint), bits);
    }
    ok = ok && b.SetHangul();
    for (int32_t k = 0; k < ucd::kCompositionIndexCount; k++) {
        int32_t first = 0;
        int32_t second = 0;
        PairAt(k, &first, &second);
        int32_t composite = static_cast<int32_t>(ucd::kDecompositions[ucd::kCompositionIndex[k]].codePoint);
        if (!IsExcluded(composite))
            ok = ok && b.Set(second, kInfoComposesBackward);
    }
    info->pairCount = 0;
    std::memset(info->pairKeys, 0, sizeof info->pairKeys);
    for (int32_t k = 0; k < ucd::kCompositionIndexCount; k++) {
        int32_t first = 0;
        int32_t second = 0;
        PairAt(k, &first, &second);
        int32_t composite = static_cast<int32_t>(ucd::kDecompositions[ucd::kCompositionIndex[k]].codePoint);
        if (IsExcluded(composite))
            continue;
        if (info->pairCount >= NormalizationInfo::kMaxPairs)
            return false;
        // Code points fit in 21 bits, so the halves can't overlap: U+0041 U+0300 gives 0x41 << 21
        // | 0x300 = 0x8200300.
        uint64_t key = static_cast<uint64_t>(first) << 21 | static_cast<uint64_t>(second);
        uint32_t slot = NormalizationInfo::PairSlot(key);
        // Linear probing with wrap-around. The kMaxPairs check above keeps half the slots empty,
        // so this loop and the one in ComposePair come to an end.
        while (info->pairKeys[slot] != 0)
            slot = (slot + 1) & (NormalizationInfo::kPairSlots - 1);
        info->pairKeys[slot] = key;
        info->pairComposites[slot] = composite;
        info->pairCount++;
    }
    // ComposePair joins jamo by arithmetic, so vowels and trailing consonants get their bit here
    // and not from the composition index.
    for (int32_t c = kJamoVFirst; c <= kJamoVLast; c++)
        ok = ok && b.Set(c, kInfoComposesBackward);
    for (int32_t c = kJamoTFirst; c <= kJamoTLast; c++)
        ok = ok && b.Set(c, kInfoComposesBackward);
    // What makes a code point other than a boundary, per form (NFD, NFC, NFKD, NFKC).
    const uint32_t notBoundary[4] = {
        kInfoClassMask | kInfoCanonicalDecomposition,
        kInfoClassMask | kInfoNfcChanges | kInfoComposesBackward,
        kInfoClassMask | kInfoAnyDecomposition,
        kInfoClassMask | kInfoNfkcChanges | kInfoComposesBackward,
    };
    constexpr int32_t kChunk = 1 << NormalizationInfo::kChunkShift;
    for (int32_t chunk = 0; chunk < (0x110000 >> NormalizationInfo::kChunkShift); chunk++) {
        int32_t first = chunk * kChunk;
        // A chunk is a quarter of a block, so 64 words from this offset (0, 64, 128 or 192) never
        // run past the block's end.
        const uint32_t* block = info->blocks[info->stage1[first >> 8]] + (first & 0xFF);
        uint32_t any = 0;
        for (int32_t k = 0; k < kChunk; k++)
            any |= block[k];
        uint8_t bits = 0;
        for (int32_t form = 0; form < 4; form++) {
            // One offending code point clears the form for its whole chunk. U+0300 has class 230,
            // so chunk 0x300 >> 6 = 12 is inert in no form. This must run after all Set calls, or
            // late bits would be missed.
            if (!(any & notBoundary[form]))
                bits |= static_cast<uint8_t>(1 << form);
        }
        info->inert[chunk] = bits;
    }
    return ok;
}

} // namespace

const NormalizationInfo& NormalizationInfo::Get()
{
    static NormalizationInfo info;
    // Statics initialize in order, so info exists before Build fills it, and concurrent first
    // callers wait here until complete has its value.
    static const bool built = (info.complete = Build(&info));
    (void)built;
    return info;
}

int32_t FindDecomposition(int32_t c)
{
    return unicode_internal::FindExact(ucd::kDecompositions, ucd::kDecompositionsCount, static_cast<uint32_t>(c),
                                       [](const ucd::DecompositionRecord& r) { return r.codePoint; });
}

int32_t ReadDecomposition(int32_t i, int32_t* out)
{
    // The info word holds the text offset in bits 0 to 15, the count in bits 16 to 23 and the
    // compatibility mark above. The count is in code points, so a surrogate pair counts once but
    // moves text by two.
    const ucd::DecompositionRecord& r = ucd::kDecompositions[i];
    const uint16_t* text = ucd::kDecompositionText + (r.info & 0xFFFF);
    int32_t n = static_cast<int32_t>((r.info >> 16) & 0xFF);
    for (int32_t k = 0; k < n; k++) {
        int32_t units = 0;
        out[k] = ReadCodePoint(text, &units);
        text += units;
    }
    return n;
}

int32_t DecomposeHangul(int32_t c, int32_t* out)
{
    // For U+D4DB, s is 10459: 10459 / 588 = 17 gives U+1111, the remainder 463 / 28 = 16 gives
    // U+1171, and 10459 % 28 = 15 gives U+11B6. The caller must have checked that c is a syllable.
    int32_t s = c - kHangulFirst;
    out[0] = kJamoLFirst + s / kNCount;
    out[1] = kJamoVFirst + (s % kNCount) / kTCount;
    if (s % kTCount == 0)
        return 2;
    out[2] = kJamoTBase + s % kTCount;
    return 3;
}

int32_t DecomposeFully(int32_t c, bool compat, int32_t* out)
{
    const NormalizationInfo& info = NormalizationInfo::Get();
    const uint32_t wanted = compat ? kInfoAnyDecomposition : kInfoCanonicalDecomposition;
    return DecomposeWith(c, out, [&info, wanted](int32_t d) {
        uint32_t bits = info.Lookup(d);
        // Without the wanted bit the record is ignored, which keeps compatibility mappings out of
        // canonical results.
        return (bits & wanted) ? static_cast<int32_t>(bits >> kInfoRecordShift) - 1 : -1;
    });
}

int32_t ComposePair(int32_t a, int32_t b)
{
    if (a >= kJamoLFirst && a <= kJamoLLast && b >= kJamoVFirst && b <= kJamoVLast) {
        // U+1112 with U+1161 gives 0xAC00 + (18 * 21 + 0) * 28 = U+D558, a syllable without a
        // trailing consonant.
        return kHangulFirst + ((a - kJamoLFirst) * kVCount + (b - kJamoVFirst)) * kTCount;
    }
    // Only a syllable at a multiple of 28 still lacks its trailing consonant. U+D558 with U+11AB
    // gives 0xD558 + 4 = U+D55C, which takes no further one.
    if (a >= kHangulFirst && a <= kHangulLast && (a - kHangulFirst) % kTCount == 0 && b >= kJamoTFirst &&
        b <= kJamoTLast) {
        return a + (b - kJamoTBase);
    }
    const NormalizationInfo& info = NormalizationInfo::Get();
    if (!info.complete) {
        int32_t c = LookUpPair(a, b);
        // LookUpPair also finds excluded composites, which the hash leaves out, so they are
        // filtered here to give the same answer.
        return (c < 0 || IsExcluded(c)) ? -1 : c;
    }
    // Larger or negative values would spill out of their 21 bits and could match the key of
    // another pair.
    if (static_cast<uint32_t>(a) > 0x10FFFF || static_cast<uint32_t>(b) > 0x10FFFF)
        return -1;
    uint64_t key = static_cast<uint64_t>(a) << 21 | static_cast<uint64_t>(b);
    for (uint32_t slot = NormalizationInfo::PairSlot(key);; slot = (slot + 1) & (NormalizationInfo::kPairSlots - 1)) {
        uint64_t k = info.pairKeys[slot];
        if (k == key)
            return info.pairComposites[slot];
        if (k == 0)
            return -1;
    }
}

} // namespace normalization_internal
