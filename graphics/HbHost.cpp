// Host functions of the HarfBuzz shaper over the text library.
#include "HbHost.h"

#include "text/Unicode.h"

namespace {

// The host code of each of the text library's category indexes.
constexpr int32_t kHostCategory[] = {
    kHbHostLu, kHbHostLl, kHbHostLt, kHbHostLm, kHbHostLo, kHbHostMn, kHbHostMc, kHbHostMe, kHbHostNd, kHbHostNl,
    kHbHostNo, kHbHostZs, kHbHostZl, kHbHostZp, kHbHostCc, kHbHostCf, kHbHostCs, kHbHostCo, kHbHostCn, kHbHostPc,
    kHbHostPd, kHbHostPs, kHbHostPe, kHbHostPi, kHbHostPf, kHbHostPo, kHbHostSm, kHbHostSc, kHbHostSk, kHbHostSo,
};
// The table is indexed straight from the category index, so it needs one entry for each value from
// 0 to kCategorySo; a length that differs stops the build.
static_assert(sizeof kHostCategory / sizeof kHostCategory[0] == kCategorySo + 1);

int32_t CategoryIndex(uint32_t ch)
{
    const uint32_t mask = static_cast<uint32_t>(UnicodeCharCategoryMask(static_cast<int32_t>(ch)));
    // Zero has to be caught before the bit count, because __builtin_ctz(0) is undefined; mask &
    // (mask - 1) is nonzero when more than one bit is set.
    if (mask == 0 || (mask & (mask - 1)) != 0)
        return kCategoryCn;
    // The number of the one set bit is the index: mask 0x4 gives 2, which the table turns into
    // kHbHostLt.
    const int32_t index = __builtin_ctz(mask);
    // The table has 30 entries, so bits 30 and 31 would read past its end.
    return index <= kCategorySo ? index : kCategoryCn;
}

// Tested before each library call, so the casts to int32_t never see a value above the last
// Unicode code point.
bool OutOfRange(uint32_t ch)
{
    return ch > 0x10FFFF;
}

} // namespace

void HbHostGetUnicodeCharProperties(uint32_t ch, int32_t* category, int32_t* combiningClass)
{
    *category = HbHostGetUnicodeCharCategory(ch);
    *combiningClass = HbHostGetUnicodeCharCombiningClass(ch);
}

int32_t HbHostGetUnicodeCharCategory(uint32_t ch)
{
    return OutOfRange(ch) ? kHbHostCn : kHostCategory[CategoryIndex(ch)];
}

int32_t HbHostGetUnicodeCharCombiningClass(uint32_t ch)
{
    return OutOfRange(ch) ? 0 : UnicodeCharCombiningClass(static_cast<int32_t>(ch));
}

uint32_t HbHostGetMirroredChar(uint32_t ch)
{
    return OutOfRange(ch) ? ch : static_cast<uint32_t>(UnicodeCharMirror(static_cast<int32_t>(ch)));
}

int32_t HbHostGetGraphemeClass(uint32_t)
{
    return 0;
}

int32_t HbHostGetWordClass(uint32_t)
{
    return 0;
}

int32_t HbHostGetSentenceClass(uint32_t)
{
    return 0;
}

int32_t HbHostGetLineBreakClass(uint32_t)
{
    return kHbHostLineBreakClass;
}

void HbHostGetGraphemeAndLineBreakClass(uint32_t, int32_t*, int32_t*)
{
}

void* HbHostLibraryResolve(const char*, const char*)
{
    return nullptr;
}

void* HbHostTextCodecForMib(int32_t)
{
    return nullptr;
}

char* HbHostTextCodecConvertFromUnicode(void*, const uint16_t*, uint32_t, uint32_t*)
{
    return nullptr;
}

// The converter above returns null, so there is no result to release.
void HbHostTextCodecFreeResult(char*)
{
}
