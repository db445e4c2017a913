/*
 * Works out a table of primary weights for the code units below kCollFastUnits and a class for
 * each combining mark, one table per locale index and attribute variant. CollFastTableFor picks a
 * slot and has Build fill it once. Build decomposes a unit, finds its words with Lookup and lets
 * AddPrimaries collect at most two weights. What does not fit is stored as a refusal, so that the
 * quick pass leaves the text to the full comparison.
 */
#include "CollationFastPrimary.h"

#include "CollationInternal.h"
#include "text/Normalization.h"

#include <memory>
#include <mutex>

namespace {

// The iterator has the same limit. The two must agree, or the quick pass would weigh other code
// points than the full comparison.
constexpr int32_t kFirstDecomposed = 0xC0;
constexpr int32_t kMaxLocaleIndex = 32;
// Table variants: bit 0 variable elements count (non-ignorable), bit 1 the
// space is not variable.
constexpr int32_t kVariants = 4;

struct TPrimaries {
    uint16_t p[2];
    int32_t count; // -1: more than two, or something the table cannot hold
};

// Appends to what out already holds, so that the code points of one decomposition add up. A count
// of -1 is final: the loop no longer runs.
void AddPrimaries(const TCollatorCore& core, const TCollationData& data, uint32_t word, int32_t cp, TPrimaries* out)
{
    const uint8_t* elements = nullptr;
    int32_t count = 1;
    uint32_t single = word;
    if (CollIsExpansion(word)) {
        if (CollationExpansion(data, word, &elements, &count) != 0) {
            out->count = -1;
            return;
        }
    } else if (CollIsMarker(word)) {
        out->count = -1;
        return;
    }
    bool countVariable = (core.attributes & kCollatorVariableMask) == kCollatorVariableNonIgnorable;
    for (int32_t k = 0; k < count && out->count >= 0; ++k) {
        uint32_t e = elements ? CollReadU32(elements + 4 * k) : single;
        uint32_t p = e >> 16;
        if (p == 0)
            continue;
        bool variable =
            (e & kCollVariableBit) && !countVariable && !(cp == 0x20 && (core.attributes & kCollatorSpaceNotVariable));
        if (variable)
            continue;
        // A third primary has no room, and a weight of 0xFFFF would be read back as the give-up
        // value.
        if (out->count == 2 || p == kCollFastGiveUp) {
            out->count = -1;
            return;
        }
        out->p[out->count++] = uint16_t(p);
    }
}

// The tailoring overrides the root. The block is returned with the word because expansions and
// contractions are resolved against the block that holds them.
bool Lookup(const TCollatorCore& core, int32_t cp, uint32_t* word, const TCollationData** data)
{
    if (CollationLookupWord(core.tailoring, cp, word)) {
        *data = &core.tailoring;
        return true;
    }
    if (CollationLookupWord(core.root, cp, word)) {
        *data = &core.root;
        return true;
    }
    return false;
}

void Build(const TCollatorCore& core, TCollFastTable* table)
{
    table->pairTotal = 0;
    for (int32_t u = 0; u < kCollFastUnits; ++u) {
        TCollFastUnit& unit = table->units[u];
        // Start from a refusal: each continue below leaves the unit at kCollFastBail.
        unit = TCollFastUnit{kCollFastBail, 0, 0, 0, uint16_t(u), 0, 0, 0, 0};
        int32_t codes[kMaxDecompositionLength] = {u};
        int32_t count = 1;
        if (u >= kFirstDecomposed && core.decompose) {
            int32_t cp = u;
            core.decompose(&cp, kDecomposeCanonical, codes, kMaxDecompositionLength, &count);
            if (count <= 0 || count > kMaxDecompositionLength) {
                codes[0] = u;
                count = 1;
            }
        }
        if (codes[0] > 0xFFFF)
            continue;
        // Set even for units that end up refused, since a starter in front of such a unit compares
        // its pairs with firstCp.
        unit.firstCp = uint16_t(codes[0]);
        unit.precomposed = count > 1;
        TPrimaries prim{{0, 0}, 0};
        bool starter = false;
        if (count > 1 && CollIsStarter(core, codes[0]))
            unit.joinsMarks = 1;
        for (int32_t k = 0; k < count && prim.count >= 0; ++k) {
            uint32_t word;
            const TCollationData* data;
            if (!Lookup(core, codes[k], &word, &data)) {
                prim.count = -1;
                break;
            }
            if (CollIsContraction(word)) {
                uint32_t dflt, n;
                const uint8_t* pairs;
                if (CollationContraction(*data, word, &dflt, &pairs, &n) != 0) {
                    prim.count = -1;
                    break;
                }
                if (count == 1) {
                    // The unit itself starts contractions: keep its pairs.
                    starter = true;
                    unit.pairStart = uint16_t(table->pairTotal);
                    for (uint32_t j = 0; j < n; ++j) {
                        uint32_t next = CollReadU32(pairs + 8 * j);
                        if (next > 0xFFFF)
                            continue;
                        // The array is shared by all units. When it is full the whole starter is
                        // refused, as a partial list would miss contractions.
                        if (table->pairTotal == int32_t(std::size(table->pairs))) {
                            prim.count = -1;
                            break;
                        }
                        TPrimaries pp{{0, 0}, 0};
                        AddPrimaries(core, *data, CollReadU32(pairs + 8 * j + 4), u, &pp);
                        TCollFastPair& pair = table->pairs[table->pairTotal++];
                        pair.next = uint16_t(next);
                        // A pair with too many primaries refuses only itself; the starter stays
                        // usable before other text.
                        pair.p1 = pp.count < 0 ? kCollFastGiveUp : (pp.count > 0 ? pp.p[0] : 0);
                        pair.p2 = pp.count < 0 ? kCollFastGiveUp : (pp.count > 1 ? pp.p[1] : 0);
                    }
                    unit.pairCount = uint16_t(table->pairTotal - unit.pairStart);
                    unit.marksOnly = 1;
                    for (int32_t j = unit.pairStart; j < table->pairTotal; ++j)
                        if (table->pairs[j].next < kCollFastFirstMark)
                            unit.marksOnly = 0;
                    AddPrimaries(core, *data, dflt, codes[k], &prim);
                    continue;
                }
                if (k == count - 1) {
                    prim.count = -1; // would join what follows the unit
                    break;
                }
                // The same choice as in the iterator: the default word, unless a pair matches the
                // very next code point, which ++k then uses up. With codes {A, M, N} and a pair
                // A+M, one word covers both and the loop goes on with N.
                word = dflt;
                unit.joinsMarks = 1;
                for (uint32_t j = 0; j < n; ++j) {
                    if (CollReadU32(pairs + 8 * j) == uint32_t(codes[k + 1])) {
                        word = CollReadU32(pairs + 8 * j + 4);
                        ++k;
                        break;
                    }
                }
            }
            AddPrimaries(core, *data, word, codes[k], &prim);
        }
        if (prim.count < 0)
            continue;
        unit.p1 = prim.count > 0 ? prim.p[0] : 0;
        unit.p2 = prim.count > 1 ? prim.p[1] : 0;
        if (starter)
            unit.kind = kCollFastStarter;
        else
            unit.kind = prim.count == 0 ? kCollFastIgnorable : kCollFastSimple;
    }
    // A mark keeps 0 unless it has a class, starts no contraction and adds no primary; only then
    // may the quick pass skip it.
    for (int32_t k = 0; k < kCollFastMarkCount; ++k) {
        int32_t cp = kCollFastMarks + k;
        table->markClass[k] = 0;
        int32_t ccc = core.combiningClass ? core.combiningClass(&cp) : 0;
        uint32_t word;
        const TCollationData* data;
        if (ccc == 0 || CollIsStarter(core, cp) || !Lookup(core, cp, &word, &data))
            continue;
        TPrimaries prim{{0, 0}, 0};
        AddPrimaries(core, *data, word, cp, &prim);
        if (prim.count == 0)
            table->markClass[k] = uint8_t(ccc);
    }
}

struct TSlot {
    std::once_flag once;
    std::unique_ptr<TCollFastTable> table;
};

TSlot gSlots[kMaxLocaleIndex][kVariants];

} // namespace

// The first caller's data fills the slot, so collators that pass the same localeIndex must have
// the same tailoring and root.
const TCollFastTable* CollFastTableFor(const TCollatorCore& core, int32_t localeIndex)
{
    if (localeIndex < 0 || localeIndex >= kMaxLocaleIndex)
        return nullptr;
    // AddPrimaries depends on no other attributes. Non-ignorable variables together with a
    // non-variable space give 1 | 2 = 3.
    int32_t variant = ((core.attributes & kCollatorVariableMask) == kCollatorVariableNonIgnorable ? 1 : 0) |
                      ((core.attributes & kCollatorSpaceNotVariable) ? 2 : 0);
    TSlot& slot = gSlots[localeIndex][variant];
    // A failed allocation also uses up the once flag: the slot stays empty and later callers get
    // null too.
    std::call_once(slot.once, [&] {
        slot.table.reset(new (std::nothrow) TCollFastTable());
        if (slot.table)
            Build(core, slot.table.get());
    });
    return slot.table.get();
}
