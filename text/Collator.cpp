/*
 * Compares and searches UTF-16 text by collation weights, which are looked up per code point in a
 * tailoring table first and a root table second. CollatorOpen fills the core with the tables,
 * attributes, contraction starters and emptied caches that the rest reads. Compare measures the
 * common prefix, tries a fast table and then the cached elements, and otherwise backs up to a safe
 * boundary and compares level by level. Find turns the pattern into a list of elements and slides
 * a ring of text elements past it. Lookups and decompositions fill caches in the core, and the
 * shortcut works only from what earlier lookups left there.
 */
#include "text/Collator.h"

#include "CollationFastPrimary.h"
#include "CollationInternal.h"
#include "CollationIterator.h"
#include "base/LibraryContext.h"
#include "base/Status.h"
#include "base/Utf.h"
#include "text/Normalization.h"
#include "text/Unicode.h"

#include <algorithm>
#include <cstdint>

namespace {

// Tables with a longer context than this make Compare run the full comparison from the start of
// both texts.
constexpr int32_t kMaxShortcutContext = 8;
// No code point below U+00C0 has a canonical decomposition, so those skip both the hook and the
// cache.
constexpr int32_t kFirstDecomposed = 0xC0;
// Every code point below U+0300 has combining class 0.
constexpr int32_t kFirstMark = 0x300;
constexpr uint32_t kImplicitSide = 0x8000;

bool IsSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDFFF;
}

// Records the code points whose word marks a contraction, which MayJoinNext later asks about.
// Those below 256 go into a bit set of 32 per word, so 'c' (99) is bit 3 of starterBits[3]. The
// others go into a list, and once that is full manyStarters records that some were left out.
void AddStarters(TCollatorCore* core, const TCollationData& data)
{
    if (data.block == nullptr)
        return;
    for (uint32_t i = 0; i < data.entryCount; ++i) {
        // An entry starts with its code point, and its word follows at byte 4.
        const uint8_t* entry = data.block + data.entryOffset + i * kCollEntryBytes;
        if (!CollIsContraction(CollReadU32(entry + 4)))
            continue;
        int32_t cp = int32_t(CollReadU32(entry));
        if (cp >= 0 && cp < 256)
            core->starterBits[cp >> 5] |= 1u << (cp & 31);
        else if (core->starterCount < kCollatorMaxListedStarters)
            core->starters[core->starterCount++] = cp;
        else
            core->manyStarters = true;
    }
}

// The last code point of the decomposition of a BMP code point (for a look
// at what it could form a contraction with).
int32_t LastDecomposed(TCollatorCore* core, int32_t cp)
{
    if (cp < kFirstDecomposed)
        return cp;
    int32_t codes[kMaxDecompositionLength];
    uint8_t ccc[kMaxDecompositionLength];
    // U+00E9 gives U+0065 U+0301, so the answer is U+0301. The count is at least 1 even when
    // decomposition fails, which keeps the index below valid.
    int32_t count = CollDecompose(core, cp, codes, ccc);
    return codes[count - 1];
}

// True when a contraction or a prevowel exchange could join the character
// that ends at text[i] with the one after it (any surrogate counts).
bool MayJoinNext(TCollatorCore* core, const char16_t* text, int32_t i)
{
    int32_t whole = text[i];
    // A lone unit cannot tell which code point the pair forms, so the answer errs towards joining,
    // which costs only speed.
    if (IsSurrogate(text[i]))
        return true;
    if (CollIsStarter(*core, whole) || CollIsPrevowel(whole))
        return true;
    if (whole < kFirstDecomposed)
        return false;
    // A composed character that starts nothing itself may still end in a mark that does, so the
    // end of its decomposition is tested too.
    int32_t last = LastDecomposed(core, whole);
    return CollIsStarter(*core, last) || CollIsPrevowel(last);
}

int32_t CombiningClassOf(const TCollatorCore& core, int32_t cp)
{
    if (cp < kFirstMark || core.combiningClass == nullptr)
        return 0;
    return core.combiningClass(&cp);
}

} // namespace

// Finds the word for a code point, with the tailoring overriding the root. Callers need
// fromTailoring because an expansion word must be resolved in the same data it came from. Returns
// false, and caches nothing, when neither table has the code point.
bool CollCoreLookup(TCollatorCore* core, int32_t cp, uint32_t* word, bool* fromTailoring)
{
    // Each code point has one possible slot, and a later one that maps to the same slot replaces
    // it.
    TCollationCacheEntry& entry = core->elementCache[uint32_t(cp) % kCollatorCacheSize];
    if (entry.cp == cp) {
        *word = entry.word;
        *fromTailoring = entry.fromTailoring != 0;
        return true;
    }
    if (CollationLookupWord(core->tailoring, cp, word))
        *fromTailoring = true;
    else if (CollationLookupWord(core->root, cp, word))
        *fromTailoring = false;
    else
        return false;
    // With this attribute a space is compared as an ordinary character, so its variable bit is
    // cleared. Markers are left alone because their bits do not form an element.
    if (cp == 0x20 && (core->attributes & kCollatorSpaceNotVariable) && !CollIsMarker(*word)) {
        core->scratchElement = *word & ~kCollVariableBit;
        *word = core->scratchElement;
    }
    // The word is stored after the space adjustment, so a hit needs no second check. A change to
    // the attributes or tables would therefore require emptying this cache.
    entry.cp = cp;
    entry.word = *word;
    entry.fromTailoring = *fromTailoring;
    return true;
}

// Writes the canonical decomposition and the combining class of each part, and returns their
// number, which is at least 1. Both arrays must have room for kMaxDecompositionLength entries, as
// the hook is given that limit.
int32_t CollDecompose(TCollatorCore* core, int32_t cp, int32_t* codes, uint8_t* ccc)
{
    if (cp < kFirstDecomposed || core->decompose == nullptr) {
        codes[0] = cp;
        ccc[0] = uint8_t(CombiningClassOf(*core, cp));
        return 1;
    }
    TCollationDecompositionEntry& entry = core->decompositionCache[uint32_t(cp) % kCollatorDecompositionCacheSize];
    if (entry.cp == cp && entry.count > 0) {
        for (int32_t k = 0; k < entry.count; ++k) {
            codes[k] = entry.codes[k];
            ccc[k] = entry.ccc[k];
        }
        return entry.count;
    }
    int32_t count = 0;
    core->decompose(&cp, kDecomposeCanonical, codes, kMaxDecompositionLength, &count);
    // An unusable count makes the code point stand for itself; codes[0] is set again because the
    // hook may have written to it.
    if (count <= 0 || count > kMaxDecompositionLength) {
        codes[0] = cp;
        count = 1;
    }
    for (int32_t k = 0; k < count; ++k)
        ccc[k] = uint8_t(CombiningClassOf(*core, codes[k]));
    // Longer decompositions do not fit a cache entry and are worked out again on each call.
    if (count <= kCollatorCachedDecomposition) {
        entry.cp = cp;
        entry.count = count;
        for (int32_t k = 0; k < count; ++k) {
            entry.codes[k] = codes[k];
            entry.ccc[k] = ccc[k];
        }
    }
    return count;
}

namespace {

// True when a comparison may begin at unit b of the text: no contraction,
// prevowel exchange, canonical reordering or variable state reaches from
// before b into the elements from b on, so those are the same as in a
// comparison from the start.
bool SafeBoundary(TCollatorCore* core, const char16_t* text, int32_t b)
{
    if (b == 0)
        return true;
    // The unit may be the second half of a pair, and starting there would split the code point.
    if (IsSurrogate(text[b]))
        return false;
    int32_t codes[kMaxDecompositionLength];
    uint8_t ccc[kMaxDecompositionLength];
    CollDecompose(core, text[b], codes, ccc);
    // A leading mark can be reordered with marks before b, so its place in the sequence depends on
    // the earlier text.
    if (ccc[0] != 0)
        return false;
    int32_t first = codes[0];
    if (MayJoinNext(core, text, b - 1))
        return false;
    // The first element must carry a primary weight, so that it sets the
    // variable state itself.
    uint32_t word;
    bool fromTailoring;
    if (!CollCoreLookup(core, first, &word, &fromTailoring))
        return true; // implicit
    if (CollIsContraction(word))
        return false;
    // Only the first element of an expansion matters here, since it is the one that meets the
    // state left by the text before b.
    if (CollIsExpansion(word)) {
        const uint8_t* elements;
        int32_t count;
        const TCollationData& data = fromTailoring ? core->tailoring : core->root;
        if (CollationExpansion(data, word, &elements, &count) != kStatusSuccess)
            return false;
        word = CollReadU32(elements);
    }
    // The primary weight is the upper 16 bits. With zero there, the element's treatment could
    // depend on a variable element before b.
    return (word >> 16) != 0;
}

// Where the full comparison may begin, given that the texts agree on [0, i).
int32_t SafeStart(TCollatorCore* core, const char16_t* text, int32_t i)
{
    // Backwards secondaries read the common prefix last: compare it all.
    if ((core->attributes & kCollatorFrench) && core->strength >= 2)
        return 0;
    // The search starts one unit before the difference, so it reads only the common prefix. That
    // keeps text[b] in range when one text has ended, and makes the boundary found in one text
    // valid for both.
    int32_t b = i - 1;
    while (b > 0 && !SafeBoundary(core, text, b))
        --b;
    return b < 0 ? 0 : b;
}

// The answer at the first differing units from the element cache alone, when
// the elements there settle the primary level whatever comes before or after.
bool Shortcut(TCollatorCore* core, const char16_t* a, const char16_t* b, int32_t i, int32_t* result)
{
    char16_t ua = a[i];
    char16_t ub = b[i];
    if (IsSurrogate(ua) || IsSurrogate(ub))
        return false;
    const TCollationCacheEntry& ea = core->elementCache[ua % kCollatorCacheSize];
    const TCollationCacheEntry& eb = core->elementCache[ub % kCollatorCacheSize];
    // Nothing is looked up here: a miss in either slot just leaves the pair to the full
    // comparison.
    if (ea.cp != ua || eb.cp != ub)
        return false;
    uint32_t wa = ea.word;
    uint32_t wb = eb.word;
    if (CollIsMarker(wa) || CollIsMarker(wb))
        return false;
    // How a variable element counts depends on the attributes and its neighbours, so its primary
    // alone decides nothing.
    if ((wa | wb) & kCollVariableBit)
        return false;
    uint32_t pa = wa >> 16;
    uint32_t pb = wb >> 16;
    // A zero primary is ignored at this level and equal primaries settle nothing, so both cases
    // need the text that follows.
    if (pa == 0 || pb == 0 || pa == pb)
        return false;
    // For example, 0x7000 against 0x7100 can be settled here, but 0x7000 against 0x9000 goes to
    // the full comparison.
    if ((pa >= kImplicitSide) != (pb >= kImplicitSide))
        return false;
    if (CollIsPrevowel(ua) || CollIsPrevowel(ub))
        return false;
    if (CombiningClassOf(*core, ua) != 0 || CombiningClassOf(*core, ub) != 0)
        return false;
    // A contraction (or prevowel) started just before the difference would
    // take the differing units into it.
    if (i > 0 && MayJoinNext(core, a, i - 1))
        return false;
    *result = pa < pb ? -2 : 2;
    return true;
}

// Returns 1 once the weights differ. Weight 0 means that side has run out, which gives -1 or 1,
// while two real weights give -2 or 2: Decide(0, 5) sets -1 and Decide(3, 5) sets -2.
int32_t Decide(uint32_t wa, uint32_t wb, int32_t* result)
{
    if (wa == wb)
        return 0;
    if (wa == 0)
        *result = -1;
    else if (wb == 0)
        *result = 1;
    else
        *result = wa < wb ? -2 : 2;
    return 1;
}

int32_t FullCompare(TCollatorCore* core, int32_t* result, const char16_t* a, int32_t aLength, const char16_t* b,
                    int32_t bLength, int32_t from)
{
    // At strength 1 no later level is read, so the iterators need not keep their elements.
    bool keep = core->strength > 1;
    TCollationIterator ia(core, a, aLength, from, keep);
    TCollationIterator ib(core, b, bLength, from, keep);
    int32_t status = kStatusSuccess;
    for (;;) {
        uint32_t wa = ia.NextPrimary(&status);
        if (status == kStatusSuccess) {
            uint32_t wb = ib.NextPrimary(&status);
            if (status == kStatusSuccess) {
                // Both sides must end together to leave this loop, so the later levels start only
                // after both texts have been read in full.
                if (wa == 0 && wb == 0)
                    break;
                if (Decide(wa, wb, result))
                    return kStatusSuccess;
                continue;
            }
        }
        *result = 0;
        return status;
    }
    // Each level is compared over the whole text before the next, so a secondary difference early
    // on loses to a primary difference further along.
    for (int32_t level = 2; level <= std::min(core->strength, 4); ++level) {
        ia.BeginLevel(level);
        ib.BeginLevel(level);
        for (;;) {
            uint32_t wa = ia.NextLevelWeight();
            uint32_t wb = ib.NextLevelWeight();
            if (wa == 0 && wb == 0)
                break;
            if (Decide(wa, wb, result))
                return kStatusSuccess;
        }
    }
    if (core->strength == kCollatorMaxStrength) {
        ia.BeginIdentical();
        ib.BeginIdentical();
        for (;;) {
            uint32_t wa = ia.NextIdenticalWeight();
            uint32_t wb = ib.NextIdenticalWeight();
            if (wa == 0 && wb == 0)
                break;
            if (Decide(wa, wb, result))
                return kStatusSuccess;
        }
    }
    *result = 0;
    return kStatusSuccess;
}

} // namespace

int32_t TCollator::Compare(int32_t* result, const char16_t* a, int32_t aLength, const char16_t* b, int32_t bLength)
{
    *result = 0;
    if (a == nullptr)
        aLength = 0;
    if (b == nullptr)
        bLength = 0;
    // A negative length means the text is terminated and has to be measured.
    if (aLength < 0)
        Utf16Length(a, &aLength);
    if (bLength < 0)
        Utf16Length(b, &bLength);

    int32_t from = 0;
    if (core.shortcutAllowed) {
        int32_t n = std::min(aLength, bLength);
        int32_t i = 0;
        while (i < n && a[i] == b[i])
            ++i;
        if (i == aLength && i == bLength)
            return kStatusSuccess;
        if (core.fastTable) {
            // Most pairs are settled at the primary level by the table.
            int32_t start = CollFastStart(core, *core.fastTable, a, aLength, b, bLength, i);
            // A primary result of 0 is final only at strength 1; at higher strengths the texts may
            // still differ at a later level.
            int32_t primary = 0;
            if (CollFastPrimaryCompare(core, *core.fastTable, a, aLength, b, bLength, start, &primary) &&
                (primary != 0 || core.strength == 1)) {
                *result = primary;
                return kStatusSuccess;
            }
        }
        // Shortcut reads a[i] and b[i], so neither text may have ended.
        if (i < aLength && i < bLength && Shortcut(&core, a, b, i, result))
            return kStatusSuccess;
        from = SafeStart(&core, a, i);
    }
    return FullCompare(&core, result, a, aLength, b, bLength, from);
}

namespace {

// A growable array of kept elements from the collator's allocator.
class TElementList {
public:
    explicit TElementList(TAllocator* a) : allocator(a) { }
    ~TElementList() { Release(items); }
    TElementList(const TElementList&) = delete;
    TElementList& operator=(const TElementList&) = delete;

    bool Reserve(int32_t n)
    {
        if (n <= capacity)
            return true;
        // The limit is half of what fits in int32_t, so that doubling a smaller capacity still
        // gives a byte count in range.
        if (n > INT32_MAX / 2 / int32_t(sizeof(TCollStoredElement)))
            return false;
        int32_t newCapacity = std::max(n, capacity * 2);
        // The old block is released only after the new one is obtained and filled, so a failed
        // allocation leaves the list intact.
        auto* block = static_cast<TCollStoredElement*>(
            allocator ? allocator->Alloc(newCapacity * int32_t(sizeof(TCollStoredElement)))
                      : MemAllocBuffer(newCapacity * int32_t(sizeof(TCollStoredElement))));
        if (block == nullptr)
            return false;
        std::copy(items, items + count, block);
        Release(items);
        items = block;
        capacity = newCapacity;
        return true;
    }
    bool Append(const TCollStoredElement& item)
    {
        // Capacity grows 16, 32, 64 and so on. The item must not be an element of this list, since
        // growing frees the old block before the item is read.
        if (count == capacity && !Reserve(capacity == 0 ? 16 : capacity * 2))
            return false;
        items[count++] = item;
        return true;
    }

    TCollStoredElement* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

private:
    void Release(void* p)
    {
        if (p == nullptr)
            return;
        if (allocator)
            allocator->Free(p);
        else
            MemFreeBuffer(p);
    }
    TAllocator* allocator;
};

bool SameElement(const TCollatorCore& core, const TCollStoredElement& x, const TCollStoredElement& y)
{
    if (x.element != y.element)
        return false;
    // From strength 4 on a search matches at the identical level.
    return core.strength < 4 || x.cp == y.cp;
}

bool WholeCharacter(const TCollStoredElement& e)
{
    return e.charStart && e.sub == 0;
}

} // namespace

int32_t TCollator::Find(int32_t* start, int32_t* startSub, int32_t* end, int32_t* endSub, const char16_t* text,
                        int32_t textLength, const char16_t* pattern, int32_t patternLength)
{
    if (text == nullptr)
        textLength = 0;
    if (pattern == nullptr)
        patternLength = 0;
    Utf16Length(text, &textLength);
    Utf16Length(pattern, &patternLength);
    int32_t status = kStatusSuccess;

    TElementList wanted(core.allocator);
    {
        TCollationIterator ip(&core, pattern, patternLength, 0, false);
        TCollStoredElement e;
        while (ip.NextSearchElement(&e, &status))
            if (!wanted.Append(e))
                return kStatusOutOfMemory;
        if (status != kStatusSuccess)
            return status;
    }
    int32_t n = wanted.count;
    // A pattern that yields no elements, such as an empty one, matches at the start with an empty
    // range.
    if (n == 0) {
        *start = *end = 0;
        *startSub = *endSub = 0;
        return kStatusSuccess;
    }

    // The last n + 1 text elements: a candidate match and the element after it.
    int32_t ringSize = n + 1;
    TElementList ring(core.allocator);
    // The ring uses only the storage and is indexed directly, so its count stays 0.
    if (!ring.Reserve(ringSize))
        return kStatusOutOfMemory;
    bool wholeOnly = (core.attributes & kCollatorWholeCharacters) != 0;
    TCollationIterator it(&core, text, textLength, 0, false);
    int64_t produced = 0;
    bool more = true;
    while (more) {
        TCollStoredElement e;
        more = it.NextSearchElement(&e, &status);
        if (status != kStatusSuccess)
            return status;
        // This closing element lets a match that reaches the end of the text be tested like any
        // other, with textLength as its end.
        if (!more) {
            // The end of the text follows the last element.
            e = TCollStoredElement();
            e.pos = textLength;
            e.charStart = 1;
        }
        ring.items[produced % ringSize] = e;
        ++produced;
        if (produced < ringSize)
            continue;
        // Candidate: elements produced-1-n .. produced-2, followed by e.
        int64_t first = produced - 1 - n;
        bool match = true;
        for (int32_t k = n - 1; k >= 0 && match; --k)
            match = SameElement(core, ring.items[(first + k) % ringSize], wanted.items[k]);
        if (!match)
            continue;
        const TCollStoredElement& s = ring.items[first % ringSize];
        // The element after the match must start a character too, or the match would end partway
        // through one.
        if (wholeOnly && !(WholeCharacter(s) && WholeCharacter(e)))
            continue;
        *start = s.pos;
        *startSub = s.sub;
        *end = e.pos;
        *endSub = e.sub;
        return kStatusSuccess;
    }
    return kStatusNotFound;
}

// The caller owns the returned collator. Every failure returns null and leaves the reason in
// status.
TCollator* CollatorOpen(int32_t* status, int32_t strength, int32_t localeIndex, uint32_t attributeValues,
                        uint32_t attributeMask)
{
    if (strength < kCollatorMinStrength || strength > kCollatorMaxStrength) {
        *status = kStatusInvalidArgument;
        return nullptr;
    }
    TCollationData root;
    TCollationData tailoring;
    uint32_t attributes = 0;
    int32_t found = GetCollationData(localeIndex, &root, &tailoring, &attributes);
    if (found != kStatusSuccess) {
        *status = found;
        return nullptr;
    }
    auto* collator = new TCollator();
    if (collator == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    TCollatorCore& core = collator->core;
    core.root = root;
    core.tailoring = tailoring;
    // The mask picks which bits the caller overrides: defaults 0110 with mask 0011 and values 0001
    // give 0101.
    core.attributes = (attributes & ~attributeMask) | (attributeValues & attributeMask);
    core.strength = strength;
    core.allocator = GetContextAllocator();
    core.decompose = UnicodeDecomposeFull;
    core.combiningClass = UnicodeGetCombiningClass;
    core.rootBlob = root.block;
    for (TCollationCacheEntry& entry : core.elementCache)
        entry = TCollationCacheEntry{0, 0, 0};
    core.elementCache[0].cp = 1; // code point 0 must not hit an empty entry
    // Empty entries (count 0) never hit.
    for (TCollationDecompositionEntry& entry : core.decompositionCache)
        entry.count = 0;
    AddStarters(&core, tailoring);
    AddStarters(&core, root);
    // This takes the core, so it stays after the steps that fill it.
    core.fastTable = CollFastTableFor(core, localeIndex);
    int32_t context = int32_t(std::max(root.contextLength, tailoring.contextLength));
    core.shortcutAllowed = context < 2 || context <= kMaxShortcutContext;
    *status = kStatusSuccess;
    return collator;
}
