// Joining properties from the generated tables.
#include "graphics/Joining.h"

#include <gtest/gtest.h>

namespace {

// Each row looks up one code point and compares the whole value, so a stray bit fails it just as a
// missing one does.
TEST(Joining, PropertiesFollowJoiningTypesFormsAndHeadLineLetters)
{
    // The expected values nest as bit sets: 1 is the low bit, 3 adds the second and 7 the third.
    struct {
        int32_t c;
        uint32_t properties;
        const char* what;
    } cases[] = {
        {0x0041, 0, "Latin: no cursive script"},
        {0x0E01, 0, "Thai"},
        {0x0628, 1, "Arabic beh: outside the tabled ranges"},
        {0x0640, 0, "tatweel: its script is Common, so its table bits are not read"},
        {0x0905, 7, "Devanagari independent vowel A"},
        {0x0915, 7, "Devanagari KA"},
        {0x093E, 1, "Devanagari vowel sign AA"},
        {0x0995, 7, "Bengali KA"},
        {0x0A15, 7, "Gurmukhi KA"},
        {0xFB51, 3, "alef wasla final form"},
        {0xFE8E, 3, "alef final form"},
        {0xFE91, 3, "beh initial form"},
        {0xFE92, 7, "beh medial form"},
        {0xFE8F, 1, "beh isolated form"},
        {0xF400, 0, "private use: no data"},
    };
    // EXPECT lets the remaining rows run after a mismatch.
    for (const auto& c : cases)
        EXPECT_EQ(JoiningProperties(c.c), c.properties) << c.what;
}

} // namespace
