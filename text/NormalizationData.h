// Normalization look-ups shared by the decomposition, composition and
// normalization entry points; private to the text library.
#pragma once

#include <cstdint>

namespace normalization_internal {

constexpr int32_t kHangulFirst = 0xAC00;
constexpr int32_t kHangulLast = 0xD7A3;
constexpr int32_t kJamoLFirst = 0x1100;
constexpr int32_t kJamoLLast = 0x1112; // leading consonants that form syllables
constexpr int32_t kJamoVFirst = 0x1161;
constexpr int32_t kJamoVLast = 0x1175;
constexpr int32_t kJamoTBase = 0x11A7; // trailing index 0 = no trailing consonant
constexpr int32_t kJamoTFirst = 0x11A8;
constexpr int32_t kJamoTLast = 0x11C2;

// Bits of a code point's normalization word.
constexpr uint32_t kInfoClassMask = 0x00FF; // canonical combining class
constexpr uint32_t kInfoCanonicalDecomposition = 0x0100;
constexpr uint32_t kInfoAnyDecomposition = 0x0200; // canonical or compatibility
constexpr uint32_t kInfoComposesBackward = 0x0400; // second of a composable pair
constexpr uint32_t kInfoNfcChanges = 0x0800;       // NFC of the code point alone differs
constexpr uint32_t kInfoNfkcChanges = 0x1000;      // NFKC of the code point alone differs
constexpr int kInfoRecordShift = 16;               // decomposition record index + 1

// Per-code-point normalization words in a two-stage table, built once from
// the generated tables on first use (thread-safe) and never changed after.
class NormalizationInfo {
public:
    static const NormalizationInfo& Get();

    uint32_t Lookup(int32_t c) const
    {
        if (static_cast<uint32_t>(c) > 0x10FFFF)
            return 0;
        return blocks[stage1[c >> 8]][c & 0xFF];
    }

    // A code point of a 64-code-point chunk whose bit for a form is set is a
    // boundary of that form (its own normal form, class 0, combines with
    // nothing before it).
    bool InertChunk(int32_t c, uint8_t formBit) const
    {
        return static_cast<uint32_t>(c) <= 0x10FFFF && (inert[c >> kChunkShift] & formBit) != 0;
    }

    static constexpr int kChunkShift = 6;

    static constexpr int32_t kMaxBlocks = 96;
    static constexpr int32_t kMaxPairs = 2048; // at most half the slots
    // False if the 5.2 data ever outgrew kMaxBlocks; the tests check it.
    bool complete = false;
    uint8_t stage1[0x1100];
    uint8_t inert[0x110000 >> kChunkShift]; // bit 1 << form
    uint32_t blocks[kMaxBlocks][256];
    // The composable canonical pairs, excluded composites left out, in an
    // open-addressing table: key first << 21 | second (0 = empty slot), and
    // the composite.
    static constexpr int32_t kPairSlots = 4096;
    static uint32_t PairSlot(uint64_t key) { return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 52); }
    uint64_t pairKeys[kPairSlots];
    int32_t pairComposites[kPairSlots];
    int32_t pairCount = 0;
};

// Index of c's record in the decompositions, or -1.
int32_t FindDecomposition(int32_t c);
// The code points of record i; returns their count.
int32_t ReadDecomposition(int32_t i, int32_t* out);
// Hangul syllable to its two or three jamo; returns the count.
int32_t DecomposeHangul(int32_t c, int32_t* out);
// Full (recursive) decomposition, canonical or compatibility; returns the
// count (at most kMaxDecompositionLength), c itself when it has none.
int32_t DecomposeFully(int32_t c, bool compat, int32_t* out);
// The composite of a and b that NFC may form (Hangul included, excluded
// composites left out), or -1.
int32_t ComposePair(int32_t a, int32_t b);

} // namespace normalization_internal
