/*
 * Turns one string into collation weights on demand, each stage pulling from the one before.
 * ReadCharacter decomposes a character, FillGroup puts its marks in order, NextElement maps code
 * points to elements, and Weigh applies strength and variable handling. Levels 2 to 4 do not read
 * the text again but replay what NextPrimary kept, so NextPrimary must first have run to its end
 * with storing on. The identical level rereads the text from the start.
 */
#include "CollationIterator.h"

#include "CollationInternal.h"
#include "base/LibraryContext.h"
#include "base/Status.h"

#include <cstdint>
#include <cstring>

namespace {

// Indexed by strength, which must be 0 to 5. Strength 1 keeps the upper 16 bits, 2 adds bits 7 to
// 15, and from 3 on only bit 0 is dropped.
constexpr uint32_t kStrengthMasks[6] = {0, 0xFFFF0000, 0xFFFFFF80, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE};
constexpr int32_t kFirstDecomposed = 0xC0; // below: used as they are
constexpr uint32_t kIdenticalBase = 0x40000000;
constexpr uint32_t kQuaternaryHigh = 0xFFFF;
constexpr uint32_t kQuaternaryLow = 1;

} // namespace

// Upper-first is ignored below strength 3, where the mask has already removed the bits it would
// change.
TCollationIterator::TCollationIterator(TCollatorCore* collatorCore, const char16_t* text, int32_t textLength,
                                       int32_t startOffset, bool keep)
    : core(collatorCore), stream(text, textLength), start(startOffset), length(textLength), store(keep),
      mask(kStrengthMasks[collatorCore->strength]),
      variableMode(int32_t(collatorCore->attributes & kCollatorVariableMask)),
      upperFirst((collatorCore->attributes & kCollatorUpperFirst) != 0 && collatorCore->strength >= 3)
{
    stream.Seek(start);
}

TCollationIterator::~TCollationIterator()
{
    // The inline array is part of the object and must not be freed; a heap block goes back to
    // where Keep got it.
    if (kept != inlineKept) {
        if (core->allocator)
            core->allocator->Free(kept);
        else
            MemFreeBuffer(kept);
    }
}

// ---------------------------------------------------------------- code points

bool TCollationIterator::ReadCharacter()
{
    int32_t status = kStatusSuccess;
    // Taken before the read, which moves the stream on, so that it is the offset of the character
    // itself.
    int32_t pos = stream.Position();
    int32_t cp = NextCodePoint(&status, &stream);
    if (status == kStatusEnd)
        return false;
    decompositionPos = pos;
    decompositionIndex = 0;
    if (cp < kFirstDecomposed) {
        decomposition[0] = cp;
        decompositionCcc[0] = 0;
        decompositionCount = 1;
        return true;
    }
    decompositionCount = CollDecompose(core, cp, decomposition, decompositionCcc);
    return true;
}

bool TCollationIterator::NextDecomposed(TCollNormCp* out)
{
    if (havePeek) {
        *out = peeked;
        havePeek = false;
        return true;
    }
    if (decompositionIndex >= decompositionCount && !ReadCharacter())
        return false;
    out->cp = decomposition[decompositionIndex];
    out->pos = decompositionPos;
    out->sub = int16_t(decompositionIndex);
    out->charStart = decompositionIndex == 0;
    out->ccc = decompositionCcc[decompositionIndex];
    ++decompositionIndex;
    return true;
}

// Holds one code point back in peeked. A caller that accepts it clears havePeek; otherwise
// NextDecomposed hands it out next.
bool TCollationIterator::PeekDecomposed(TCollNormCp* out)
{
    if (!havePeek) {
        if (!NextDecomposed(&peeked))
            return false;
        havePeek = true;
    }
    *out = peeked;
    return true;
}

bool TCollationIterator::FillGroup()
{
    TCollNormCp first;
    if (!NextDecomposed(&first))
        return false;
    group[0] = first;
    int32_t n = 1;
    TCollNormCp next;
    // The size test comes first, so a full group leaves the next mark unread for the following
    // group.
    while (n < kGroupMax && PeekDecomposed(&next) && next.ccc != 0) {
        group[n++] = next;
        havePeek = false;
    }
    // Canonical order: a stable sort of the marks by combining class (a
    // starter, class 0, stays in front). Any two or more code points are
    // ordered, so that precomposed and decomposed text give the same order.
    for (int32_t i = 1; i < n; ++i) {
        // The strict comparison keeps marks of equal class in text order. Classes 0, 230, 220
        // become 0, 220, 230: the last mark passes 230 and stops at the starter.
        TCollNormCp item = group[i];
        int32_t j = i;
        while (j > 0 && group[j - 1].ccc > item.ccc) {
            group[j] = group[j - 1];
            --j;
        }
        group[j] = item;
    }
    // A Thai or Lao prevowel is exchanged with the code point after it.
    if (n == 1 && CollIsPrevowel(first.cp) && PeekDecomposed(&next)) {
        // U+0E40 U+0E01 comes out as U+0E01 U+0E40. A prevowel at the end of the text, or one with
        // marks of its own, stays where it is.
        havePeek = false;
        group[0] = next;
        group[1] = first;
        n = 2;
    }
    groupCount = n;
    groupIndex = 0;
    return true;
}

bool TCollationIterator::NextNormalized(TCollNormCp* out)
{
    if (groupIndex >= groupCount && !FillGroup())
        return false;
    *out = group[groupIndex++];
    return true;
}

bool TCollationIterator::PeekNormalized(TCollNormCp* out)
{
    if (groupIndex >= groupCount && !FillGroup())
        return false;
    *out = group[groupIndex];
    return true;
}

// ---------------------------------------------------------------- elements

bool TCollationIterator::Lookup(int32_t cp, uint32_t* word, bool* fromTailoring)
{
    return CollCoreLookup(core, cp, word, fromTailoring);
}

// Leftovers of the previous code point go out before a new one is read. They repeat its source
// with charStart 0, so only the first element can mark the start of a character. Reaching the end
// does not set *status, so the caller must initialize it to tell the end from a failure.
bool TCollationIterator::NextElement(uint32_t* element, TCollNormCp* source, int32_t* status)
{
    if (expansionLeft > 0) {
        *element = CollReadU32(expansionNext);
        expansionNext += 4;
        --expansionLeft;
        *source = current;
        source->charStart = 0;
        return true;
    }
    if (havePending) {
        havePending = false;
        *element = pendingElement;
        *source = current;
        source->charStart = 0;
        return true;
    }
    // current is a copy because the look-ahead for a contraction may refill group.
    if (!NextNormalized(&current))
        return false;
    *source = current;
    uint32_t word;
    bool fromTailoring;
    if (!Lookup(current.cp, &word, &fromTailoring)) {
        uint32_t first, second;
        // U+4E00 gives the primaries 0xFB40 and 0xCE00 (0x4E00 | 0x8000). The first is returned
        // now, the second by the next call.
        CollImplicitElements(current.cp, &first, &second);
        pendingElement = second;
        havePending = true;
        *element = first;
        return true;
    }
    const TCollationData& data = fromTailoring ? core->tailoring : core->root;
    if (CollIsContraction(word)) {
        uint32_t defaultWord;
        const uint8_t* pairs;
        uint32_t count;
        if ((*status = CollationContraction(data, word, &defaultWord, &pairs, &count)) != 0)
            return false;
        word = defaultWord;
        TCollNormCp next;
        if (count != 0 && PeekNormalized(&next)) {
            for (uint32_t i = 0; i < count; ++i) {
                // A cell is a code point followed, 4 bytes on, by the word for the pair. Without a
                // match the default word stands and the peeked code point stays unread.
                if (CollReadU32(pairs + i * kCollCellBytes) == uint32_t(next.cp)) {
                    word = CollReadU32(pairs + i * kCollCellBytes + 4);
                    ++groupIndex; // the look-ahead belongs to the contraction
                    break;
                }
            }
        }
        // Contractions do not nest. A marker let through here would be returned as if it were an
        // element.
        if (CollIsContraction(word)) {
            *status = kStatusBadCollationData;
            return false;
        }
    }
    // Tested after the contraction, whose result may itself be an expansion. It is resolved in the
    // same block.
    if (CollIsExpansion(word)) {
        const uint8_t* first;
        int32_t count;
        if ((*status = CollationExpansion(data, word, &first, &count)) != 0)
            return false;
        *element = CollReadU32(first);
        expansionNext = first + 4;
        expansionLeft = count - 1;
        return true;
    }
    *element = word;
    return true;
}

// ---------------------------------------------------------------- levels

bool TCollationIterator::Weigh(uint32_t element, uint32_t* primary, TCollStoredElement* out)
{
    uint32_t p = element >> 16;
    *primary = 0;
    out->quaternary = 0;
    if (p == 0) {
        // Ignorable elements after a variable one go with it (shifted and
        // blanked alike).
        if (variableMode != kCollatorVariableNonIgnorable && lastVariable)
            return false;
        // At a low strength the mask can leave nothing of an element without a primary; it is then
        // dropped, without a quaternary weight.
        out->element = element & mask & ~kCollVariableBit;
        if (out->element != 0)
            out->quaternary = variableMode == kCollatorVariableShiftedLow ? kQuaternaryLow : kQuaternaryHigh;
        return out->element != 0;
    }
    bool variable = (element & kCollVariableBit) && variableMode != kCollatorVariableNonIgnorable;
    // Only elements with a primary change this, so a whole run of ignorable ones after a variable
    // element is dropped.
    lastVariable = variable;
    if (variable) {
        if (variableMode == kCollatorVariableBlanked)
            return false;
        // A shifted element has its primary moved to level 4. It is still reported, with *primary
        // 0, so that NextPrimary can keep it.
        out->element = 0;
        out->quaternary = p;
        return true;
    }
    *primary = p;
    uint32_t e = element & mask & ~kCollVariableBit;
    // Swaps the ranges 2 to 6 and 8 to 12 of the level-3 weight: 3 becomes 9 and 9 becomes 3.
    // Other values stay.
    if (upperFirst) {
        uint32_t t = (e >> 2) & 0x1F;
        if (t >= 2 && t <= 6)
            t += 6;
        else if (t >= 8 && t <= 12)
            t -= 6;
        e = (e & ~(0x1Fu << 2)) | (t << 2);
    }
    out->element = e;
    // Ordinary elements get a level-4 weight at one end of the range: 0xFFFF puts shifted
    // primaries before them, 1 after them.
    switch (variableMode) {
    case kCollatorVariableNonIgnorable:
        out->quaternary = p;
        break;
    case kCollatorVariableShiftedLow:
        out->quaternary = kQuaternaryLow;
        break;
    default:
        out->quaternary = kQuaternaryHigh;
        break;
    }
    return true;
}

bool TCollationIterator::Keep(const TCollStoredElement& item, int32_t* status)
{
    if (keptCount == keptCapacity) {
        // Checked before doubling, so that neither the capacity nor the byte count overflows
        // int32_t.
        if (keptCapacity > INT32_MAX / 2 / int32_t(sizeof(TCollStoredElement))) {
            *status = kStatusOutOfMemory;
            return false;
        }
        int32_t capacity = keptCapacity * 2;
        int32_t bytes = capacity * int32_t(sizeof(TCollStoredElement));
        void* block = core->allocator ? core->allocator->Alloc(bytes) : MemAllocBuffer(bytes);
        if (block == nullptr) {
            *status = kStatusOutOfMemory;
            return false;
        }
        // The old block is released only after the copy. If the allocation fails, kept is
        // unchanged and the destructor still frees it.
        std::memcpy(block, kept, size_t(keptCount) * sizeof(TCollStoredElement));
        if (kept != inlineKept) {
            if (core->allocator)
                core->allocator->Free(kept);
            else
                MemFreeBuffer(kept);
        }
        kept = static_cast<TCollStoredElement*>(block);
        keptCapacity = capacity;
    }
    kept[keptCount++] = item;
    return true;
}

// Returns 0 both at the end and on failure; *status tells them apart.
uint32_t TCollationIterator::NextPrimary(int32_t* status)
{
    uint32_t element;
    TCollNormCp source;
    while (NextElement(&element, &source, status)) {
        uint32_t primary;
        TCollStoredElement item;
        if (!Weigh(element, &primary, &item))
            continue;
        // Elements without a primary are kept as well, since marks and shifted elements count only
        // at later levels.
        if (store && (item.element != 0 || item.quaternary != 0)) {
            item.pos = source.pos;
            item.sub = source.sub;
            item.charStart = source.charStart;
            item.cp = source.cp;
            if (!Keep(item, status))
                return 0;
        }
        if (primary != 0)
            return primary;
    }
    return 0;
}

// With the French attribute level 2 is compared from the last element back. With nothing kept the
// index starts at -1 and the level ends at once.
void TCollationIterator::BeginLevel(int32_t newLevel)
{
    level = newLevel;
    backwards = newLevel == 2 && (core->attributes & kCollatorFrench);
    replayIndex = backwards ? keptCount - 1 : 0;
}

uint32_t TCollationIterator::NextLevelWeight()
{
    while (backwards ? replayIndex >= 0 : replayIndex < keptCount) {
        const TCollStoredElement& item = kept[replayIndex];
        replayIndex += backwards ? -1 : 1;
        uint32_t w;
        switch (level) {
        case 2:
            // An element with the low half 0x1008 gives 0x1000 at level 2 and 0x08 at level 3.
            // Zero weights are skipped below, so a returned 0 can only mean the end.
            w = item.element & 0xFF80;
            break;
        case 3:
            w = item.element & 0x7C;
            break;
        default:
            w = item.quaternary;
            break;
        }
        if (w != 0)
            return w;
    }
    return 0;
}

// Drops the look-ahead of the earlier pass. Leftover expansion elements need no reset, because
// NextIdenticalWeight reads code points and bypasses NextElement.
void TCollationIterator::BeginIdentical()
{
    stream.Seek(start);
    decompositionCount = decompositionIndex = 0;
    havePeek = false;
    groupCount = groupIndex = 0;
}

uint32_t TCollationIterator::NextIdenticalWeight()
{
    TCollNormCp c;
    if (!NextNormalized(&c))
        return 0;
    // The base keeps U+0000 apart from the 0 that means the end; U+0041 gives 0x40000041.
    return kIdenticalBase + uint32_t(c.cp);
}

bool TCollationIterator::NextSearchElement(TCollStoredElement* out, int32_t* status)
{
    uint32_t element;
    TCollNormCp source;
    while (NextElement(&element, &source, status)) {
        uint32_t primary;
        if (!Weigh(element, &primary, out))
            continue;
        // Shifted variable elements pass Weigh with only a quaternary weight; a search ignores
        // them.
        if (out->element == 0)
            continue;
        out->pos = source.pos;
        out->sub = source.sub;
        out->charStart = source.charStart;
        out->cp = source.cp;
        return true;
    }
    return false;
}
