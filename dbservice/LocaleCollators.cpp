#include "dbservice/LocaleCollators.h"

// Until the text services provide collators, no locale has collation data:
// every collation name stays unregistered.
void* openLocaleCollator(int /*localeIndex*/)
{
    return nullptr;
}

int compareWithLocaleCollator(void* /*collator*/, const uint16_t* /*text1*/, int /*length1*/,
                              const uint16_t* /*text2*/, int /*length2*/)
{
    return 0;
}

void deleteLocaleCollator(void* /*collator*/)
{
}
