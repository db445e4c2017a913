// The host functions a HarfBuzz shaper asks about characters, answered from
// the text library's Unicode tables. The HarfBuzz Unicode functions of the
// sfnt shaper take their categories from here; the break-class queries
// answer neutral values and the library and codec hooks answer none, so no
// optional library is ever loaded.
#pragma once

#include <cstdint>

// Category codes of HbHostGetUnicodeCharCategory.
enum : int32_t {
    kHbHostMn = 1,
    kHbHostMc,
    kHbHostMe,
    kHbHostNd,
    kHbHostNl,
    kHbHostNo,
    kHbHostZs,
    kHbHostZl,
    kHbHostZp,
    kHbHostCc,
    kHbHostCf,
    kHbHostCs,
    kHbHostCo,
    kHbHostCn,
    kHbHostLu,
    kHbHostLl,
    kHbHostLt,
    kHbHostLm,
    kHbHostLo,
    kHbHostPc,
    kHbHostPd,
    kHbHostPs,
    kHbHostPe,
    kHbHostPi,
    kHbHostPf,
    kHbHostPo,
    kHbHostSm,
    kHbHostSc,
    kHbHostSk,
    kHbHostSo,
};

// The line-break class every character answers.
constexpr int32_t kHbHostLineBreakClass = 26;

void HbHostGetUnicodeCharProperties(uint32_t ch, int32_t* category, int32_t* combiningClass);
int32_t HbHostGetUnicodeCharCategory(uint32_t ch);
int32_t HbHostGetUnicodeCharCombiningClass(uint32_t ch);
uint32_t HbHostGetMirroredChar(uint32_t ch);
int32_t HbHostGetGraphemeClass(uint32_t ch);
int32_t HbHostGetWordClass(uint32_t ch);
int32_t HbHostGetSentenceClass(uint32_t ch);
int32_t HbHostGetLineBreakClass(uint32_t ch);
// Leaves both outputs as they are.
void HbHostGetGraphemeAndLineBreakClass(uint32_t ch, int32_t* graphemeClass, int32_t* lineBreakClass);
void* HbHostLibraryResolve(const char* library, const char* symbol);
void* HbHostTextCodecForMib(int32_t mib);
char* HbHostTextCodecConvertFromUnicode(void* codec, const uint16_t* unicode, uint32_t length, uint32_t* outputLength);
void HbHostTextCodecFreeResult(char* result);
