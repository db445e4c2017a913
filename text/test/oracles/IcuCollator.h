// ICU's collator for a locale at primary strength with variable elements
// (spaces, punctuation) shifted, as the locale collators of the text library
// compare: the reference the collation oracle tests and the collation
// benchmarks hold our order against. ICU is a test and benchmark reference
// only; the libraries never link it.
#pragma once

#include <memory>
#include <unicode/ucol.h>

struct IcuCollatorClose {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
using IcuCollator = std::unique_ptr<UCollator, IcuCollatorClose>;

// Whether ICU normalizes its input itself or keeps the locale's default
// (off for most), which assumes text already in FCD form.
enum class IcuNormalization { kLocaleDefault, kOn };

// Null when ICU cannot open the locale or set the attributes.
inline IcuCollator openIcuPrimaryCollator(const char* locale,
                                          IcuNormalization normalization = IcuNormalization::kLocaleDefault)
{
    UErrorCode status = U_ZERO_ERROR;
    IcuCollator collator(ucol_open(locale, &status));
    if (U_FAILURE(status))
        return nullptr;
    ucol_setStrength(collator.get(), UCOL_PRIMARY);
    ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, &status);
    if (normalization == IcuNormalization::kOn)
        ucol_setAttribute(collator.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    if (U_FAILURE(status))
        return nullptr;
    return collator;
}
