#include "LocaleCollators.h"

#include "ServiceAllocator.h"
#include "text/Collator.h"

namespace {

// Primary weights only: case and accents are ignored.
constexpr int32_t kCollationStrength = 1;

} // namespace

void* openLocaleCollator(int localeIndex)
{
    // Collators allocate from the context; the service's allocator must be
    // in place first (the bridge installs it, this covers any other caller).
    installServiceAllocator();
    int32_t status = 0;
    TCollator* collator = CollatorOpen(&status, kCollationStrength, localeIndex, 0, 0);
    if (status != 0) {
        delete collator;
        return nullptr;
    }
    return collator;
}

int compareWithLocaleCollator(void* collator, const uint16_t* text1, int length1, const uint16_t* text2, int length2)
{
    // The comparison's status is not examined: on failure the collator
    // leaves the result it had, which starts at 0.
    int32_t result = 0;
    static_cast<TCollator*>(collator)->Compare(&result, reinterpret_cast<const char16_t*>(text1), length1,
                                               reinterpret_cast<const char16_t*>(text2), length2);
    return result;
}

void deleteLocaleCollator(void* collator)
{
    delete static_cast<TCollator*>(collator);
}
