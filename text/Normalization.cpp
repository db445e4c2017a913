// Decomposition, composition and normalization over the generated Unicode
// 5.2 tables.
#include "text/Normalization.h"

#include "NormalizationData.h"
#include "UnicodeInternal.h"
#include "data/UnicodeTables.h"
#include "text/Unicode.h"

#include "base/Memory.h"
#include "base/Status.h"

#include <cstring>

using namespace normalization_internal;

namespace {

// Nothing in U+3400..U+A63F (CJK ideographs, Yi, Lisu, Vai) decomposes or
// has case; the generator checks this.
constexpr int32_t kInertFirst = 0x3400;
constexpr int32_t kInertLast = 0xA63F;

// Without a decomposition flag, U+0400..U+0DFF are left as they are.
constexpr int32_t kKeepFirst = 0x0400;
constexpr int32_t kKeepLast = 0x0DFF;

struct BaseLetter {
    uint16_t from;
    uint16_t to;
};

// Letters with a stroke or bar that have no decomposition, and their base letters.
constexpr BaseLetter kBaseLetters[] = {
    {0x00D0, 'D'}, {0x00D8, 'O'}, {0x00F0, 'd'}, {0x00F8, 'o'}, {0x0110, 'D'}, {0x0111, 'd'},
    {0x0126, 'H'}, {0x0127, 'h'}, {0x013F, 'L'}, {0x0140, 'l'}, {0x0141, 'L'}, {0x0142, 'l'},
};

struct WidthFold {
    uint16_t from;
    uint16_t to;
};

constexpr WidthFold kWidthFolds[] = {
    {0xFF5F, 0x2985}, {0xFF60, 0x2986}, {0xFFE0, 0x00A2}, {0xFFE1, 0x00A3}, {0xFFE2, 0x00AC},
    {0xFFE3, 0x00AF}, {0xFFE4, 0x00A6}, {0xFFE5, 0x00A5}, {0xFFE6, 0x20A9},
};

int32_t FoldWidth(int32_t c)
{
    if (c >= 0xFF01 && c <= 0xFF5E) {
        return c - 0xFF01 + 0x21;
    }
    for (const WidthFold& f : kWidthFolds) {
        if (f.from == c)
            return f.to;
    }
    return c;
}

// Case folding of a decomposed result, in place (grows by at most one code point per input).
int32_t FoldCase(int32_t* buf, int32_t n)
{
    int32_t out[kMaxDecompositionLength];
    int32_t m = 0;
    for (int32_t i = 0; i < n && m < kMaxDecompositionLength; i++) {
        int32_t c = buf[i];
        switch (c) {
        case 0x00DF:
            out[m++] = 's';
            if (m < kMaxDecompositionLength)
                out[m++] = 's';
            break;
        case 0x0149:
            out[m++] = 0x02BC;
            if (m < kMaxDecompositionLength)
                out[m++] = 'n';
            break;
        case 0x017F:
            out[m++] = 's';
            break;
        case 0x03C2:
            out[m++] = 0x03C3;
            break;
        default:
            out[m++] = UnicodeCharToLower(c);
            break;
        }
    }
    std::memcpy(buf, out, sizeof(int32_t) * static_cast<size_t>(m));
    return m;
}

// The foldings of flags 0x01, 0x02, 0x04 and 0x10 on a decomposition of a code point above
// U+00BF.
int32_t ApplyFoldings(int32_t* buf, int32_t n, int32_t flags)
{
    if (flags & kDecomposeFoldWidth) {
        for (int32_t i = 0; i < n; i++)
            buf[i] = FoldWidth(buf[i]);
    }
    if (flags & kDecomposeDropMarks) {
        while (n > 0 && buf[n - 1] >= 0x0300 && buf[n - 1] <= 0x036F)
            n--;
    }
    if ((flags & kDecomposeBaseLetters) && n > 0 && buf[0] >= 0x00D0 && buf[0] <= 0x0142) {
        for (const BaseLetter& b : kBaseLetters) {
            if (b.from == buf[0]) {
                buf[0] = b.to;
                if ((flags & kDecomposeFoldCase) && buf[0] <= 'Z')
                    buf[0] += 'a' - 'A';
                return n;
            }
        }
    }
    if (flags & kDecomposeFoldCase) {
        n = FoldCase(buf, n);
    }
    return n;
}

// Growable buffer of code points with their combining classes; starts in
// the object and moves to MemAllocBuffer storage when it outgrows it.
class WorkBuffer {
public:
    WorkBuffer() = default;
    ~WorkBuffer()
    {
        if (codes != inlineCodes)
            MemFreeBuffer(codes);
    }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;

    // Room for n more entries; false when memory runs out.
    bool Reserve(int32_t n)
    {
        if (static_cast<int64_t>(size) + n <= capacity)
            return true;
        int64_t want = static_cast<int64_t>(capacity) * 2;
        if (want < static_cast<int64_t>(size) + n)
            want = static_cast<int64_t>(size) + n;
        if (want > (INT32_MAX / 8))
            return false;
        auto* grown = static_cast<int32_t*>(MemAllocBuffer(static_cast<int32_t>(want * 8)));
        if (!grown)
            return false;
        std::memcpy(grown, codes, sizeof(int32_t) * static_cast<size_t>(size));
        std::memcpy(grown + want, classes, sizeof(int32_t) * static_cast<size_t>(size));
        if (codes != inlineCodes)
            MemFreeBuffer(codes);
        codes = grown;
        classes = grown + want;
        capacity = static_cast<int32_t>(want);
        return true;
    }

    int32_t* codes = inlineCodes;
    int32_t* classes = inlineClasses;
    int32_t size = 0;
    int32_t capacity = kInline;

private:
    static constexpr int32_t kInline = 128;
    int32_t inlineCodes[kInline];
    int32_t inlineClasses[kInline];
};

// Stable placement of a long run [start, end) by combining class: counted
// by class, then placed in one pass.
[[gnu::noinline]] bool CountingSortRun(WorkBuffer& w, int32_t start, int32_t end)
{
    int32_t n = end - start;
    auto* sorted = static_cast<int32_t*>(MemAllocBuffer(n * static_cast<int32_t>(sizeof(int32_t))));
    if (!sorted)
        return false;
    int32_t first[257] = {};
    for (int32_t k = start; k < end; k++)
        first[w.classes[k] + 1]++;
    for (int32_t cls = 1; cls <= 256; cls++)
        first[cls] += first[cls - 1];
    for (int32_t k = start; k < end; k++)
        sorted[first[w.classes[k]]++] = w.codes[k];
    // first[cls] is now the end of class cls: walk the classes again to refill.
    int32_t k = start;
    int32_t from = 0;
    for (int32_t cls = 0; cls < 256; cls++) {
        for (; from < first[cls]; from++, k++) {
            w.codes[k] = sorted[from];
            w.classes[k] = cls;
        }
    }
    MemFreeBuffer(sorted);
    return true;
}

// Stable sort of [start, end) by combining class. Short runs (all real
// text) take an insertion sort; a long run takes the counting placement, so
// no input costs more than linear time per run.
inline bool SortRun(WorkBuffer& w, int32_t start, int32_t end)
{
    constexpr int32_t kShortRun = 16;
    if (end - start > kShortRun)
        return CountingSortRun(w, start, end);
    for (int32_t k = start + 1; k < end; k++) {
        int32_t c = w.codes[k];
        int32_t cc = w.classes[k];
        int32_t j = k;
        while (j > start && w.classes[j - 1] > cc) {
            w.codes[j] = w.codes[j - 1];
            w.classes[j] = w.classes[j - 1];
            j--;
        }
        w.codes[j] = c;
        w.classes[j] = cc;
    }
    return true;
}

// Puts each run of non-starters in canonical order; false when memory runs out.
bool CanonicalOrder(WorkBuffer& w)
{
    int32_t i = 0;
    while (i < w.size) {
        if (w.classes[i] == 0) {
            i++;
            continue;
        }
        int32_t start = i;
        while (i < w.size && w.classes[i] != 0)
            i++;
        if (!SortRun(w, start, i))
            return false;
    }
    return true;
}

// Canonical composition of the buffer in place.
void Compose(WorkBuffer& w, const NormalizationInfo& info)
{
    if (w.size < 2)
        return;
    int32_t starterPos = 0;
    int32_t starter = w.codes[0];
    int32_t lastClass = w.classes[0] != 0 ? 256 : 0;
    int32_t out = 1;
    for (int32_t k = 1; k < w.size; k++) {
        int32_t c = w.codes[k];
        int32_t cc = w.classes[k];
        int32_t composite = -1;
        if ((lastClass < cc || lastClass == 0) && (info.Lookup(c) & kInfoComposesBackward)) {
            composite = ComposePair(starter, c);
        }
        if (composite >= 0) {
            w.codes[starterPos] = composite;
            starter = composite;
            continue;
        }
        if (cc == 0) {
            starterPos = out;
            starter = c;
        }
        lastClass = cc;
        w.codes[out] = c;
        w.classes[out] = cc;
        out++;
    }
    w.size = out;
}

} // namespace

int32_t UnicodeDecompose(const int32_t* cp, int32_t* codes, int32_t max, int32_t* count, bool allowCompatibility)
{
    int32_t c = *cp;
    *count = 1;
    if (max > 0)
        codes[0] = c;
    if (c <= 0x9F || (c >= kInertFirst && c <= kInertLast) || c > 0x10FFFF) {
        return kDecompositionNone;
    }
    int32_t buf[kMaxDecompositionLength];
    int32_t n = 0;
    if (c >= kHangulFirst && c <= kHangulLast) {
        n = DecomposeHangul(c, buf);
    } else {
        int32_t i = FindDecomposition(c);
        if (i < 0)
            return kDecompositionNone;
        bool compat = (ucd::kDecompositions[i].info >> 24) != 0;
        if (compat && !allowCompatibility)
            return kDecompositionNone;
        n = ReadDecomposition(i, buf);
        for (int32_t k = 0; k < n && k < max; k++)
            codes[k] = buf[k];
        *count = n;
        return compat ? kDecompositionCompatibility : kDecompositionCanonical;
    }
    for (int32_t k = 0; k < n && k < max; k++)
        codes[k] = buf[k];
    *count = n;
    return kDecompositionCanonical;
}

int32_t UnicodeDecomposeFull(const int32_t* cp, int32_t flags, int32_t* codes, int32_t max, int32_t* count)
{
    int32_t c = *cp;
    int32_t buf[kMaxDecompositionLength];
    int32_t n = 1;
    buf[0] = c;
    if (c < kInertFirst || c > kInertLast) {
        bool decompose = (flags & (kDecomposeCanonical | kDecomposeCompatibility)) != 0;
        if (c > 0x9F && (decompose || c < kKeepFirst || c > kKeepLast)) {
            n = DecomposeFully(c, (flags & kDecomposeCompatibility) != 0, buf);
        }
        if ((flags & ~(kDecomposeCanonical | kDecomposeCompatibility)) != 0) {
            if (c > 0xBF) {
                n = ApplyFoldings(buf, n, flags);
            } else if ((flags & kDecomposeFoldCase) && c >= 'A' && c <= 'Z') {
                buf[0] = c + ('a' - 'A');
            }
        }
    }
    for (int32_t k = 0; k < n && k < max; k++)
        codes[k] = buf[k];
    *count = n;
    return (n != 1 || buf[0] != c) ? 1 : 0;
}

int32_t UnicodeCompose(int32_t* composite, const int32_t* codes, int32_t count, int32_t* consumed)
{
    *consumed = 0;
    if (count < 2)
        return 0;
    int32_t first = codes[0];
    if (first >= kJamoLFirst && first <= kJamoLLast && codes[1] >= kJamoVFirst && codes[1] <= kJamoVLast) {
        int32_t lv = ComposePair(first, codes[1]);
        if (count > 2 && codes[2] >= kJamoTFirst && codes[2] <= kJamoTLast) {
            *composite = ComposePair(lv, codes[2]);
            *consumed = 3;
        } else {
            *composite = lv;
            *consumed = 2;
        }
        return 1;
    }
    int32_t c = ComposePair(first, codes[1]);
    if (c < 0)
        return 0;
    *composite = c;
    *consumed = 2;
    return 1;
}

int32_t UnicodeNormalize(int32_t form, const int32_t* src, int32_t count, int32_t* dst, int32_t dstMax, int32_t* length)
{
    if (form < kNormalizeNFD || form > kNormalizeNFKC || count < 0 || (count > 0 && !src) || (dstMax > 0 && !dst)) {
        return kStatusInvalidArgument;
    }
    const bool compat = form >= kNormalizeNFKD;
    const bool compose = form == kNormalizeNFC || form == kNormalizeNFKC;
    const uint32_t decompositionBit = compat ? kInfoAnyDecomposition : kInfoCanonicalDecomposition;
    // A boundary character is its own normal form, has class 0 and (when
    // composing) never combines with what precedes it, so nothing before it
    // can reorder or compose across it.
    uint32_t notBoundary = kInfoClassMask;
    switch (form) {
    case kNormalizeNFD:
        notBoundary |= kInfoCanonicalDecomposition;
        break;
    case kNormalizeNFKD:
        notBoundary |= kInfoAnyDecomposition;
        break;
    case kNormalizeNFC:
        notBoundary |= kInfoNfcChanges | kInfoComposesBackward;
        break;
    default:
        notBoundary |= kInfoNfkcChanges | kInfoComposesBackward;
        break;
    }
    // Below this code point every character is a boundary of the form.
    const uint32_t inertBelow = compat ? 0x00A0 : (compose ? 0x0300 : 0x00C0);
    const NormalizationInfo& info = NormalizationInfo::Get();

    const uint8_t formBit = static_cast<uint8_t>(1 << form);
    // The word of c as far as the boundary test needs it: 0 for what is a
    // boundary by its range or block alone.
    auto bitsOf = [&info, inertBelow, formBit](int32_t c) -> uint32_t {
        if (static_cast<uint32_t>(c) < inertBelow || info.InertChunk(c, formBit))
            return 0;
        return info.Lookup(c);
    };
    int64_t outLen = 0;
    WorkBuffer w;
    int32_t i = 0;
    while (i < count) {
        // Up to the next character that is not a boundary, the text is its
        // own normal form, except (when composing) the character just before
        // it, which it may combine with.
        int32_t next = i;
        while (next < count && !(bitsOf(src[next]) & notBoundary))
            next++;
        int32_t safeEnd = (compose && next < count && next > i) ? next - 1 : next;
        int64_t run = safeEnd - i;
        int64_t room = dstMax - outLen;
        if (room > 0) {
            std::memcpy(dst + outLen, src + i, sizeof(int32_t) * static_cast<size_t>(room < run ? room : run));
        }
        outLen += run;
        i = safeEnd;
        if (i >= count)
            break;
        // One stretch from here up to the next boundary character: decomposed,
        // put in canonical order and (for NFC and NFKC) composed again.
        w.size = 0;
        int32_t j = i;
        uint32_t b = info.Lookup(src[i]);
        do {
            int32_t d = src[j];
            if (!w.Reserve(kMaxDecompositionLength))
                return kStatusOutOfMemory;
            if (!(b & decompositionBit)) {
                w.codes[w.size] = d;
                w.classes[w.size] = static_cast<int32_t>(b & kInfoClassMask);
                w.size++;
            } else if (d >= kHangulFirst && d <= kHangulLast) {
                int32_t n = DecomposeHangul(d, w.codes + w.size);
                for (int32_t k = 0; k < n; k++)
                    w.classes[w.size + k] = 0;
                w.size += n;
            } else {
                int32_t n = DecomposeFully(d, compat, w.codes + w.size);
                for (int32_t k = 0; k < n; k++) {
                    w.classes[w.size + k] = static_cast<int32_t>(info.Lookup(w.codes[w.size + k]) & kInfoClassMask);
                }
                w.size += n;
            }
            j++;
            b = j < count ? info.Lookup(src[j]) : 0;
        } while (j < count && (b & notBoundary));
        if (!CanonicalOrder(w))
            return kStatusOutOfMemory;
        if (compose)
            Compose(w, info);
        for (int32_t m = 0; m < w.size; m++) {
            if (outLen < dstMax)
                dst[outLen] = w.codes[m];
            outLen++;
        }
        i = j;
    }
    if (outLen > INT32_MAX)
        return kStatusInvalidArgument;
    *length = static_cast<int32_t>(outLen);
    return kStatusSuccess;
}
