// The Thai cluster shaper: a consonant with the vowel and tone marks that
// may follow it, placed by the cluster placement with offsets that steer
// them clear of tall consonants and of each other.
#include "RuleShapers.h"

namespace {

constexpr int32_t kThaiFirst = 0x0E00;
constexpr int32_t kThaiLast = 0x0E7F;
// The AllowedAfter masks already end a cluster at three characters; the split of SARA AM can then
// make four glyphs of them.
constexpr int32_t kMaxClusterCharacters = 4;
constexpr char16_t kSaraAa = 0x0E32;
constexpr char16_t kSaraAm = 0x0E33;
constexpr char16_t kNikhahit = 0x0E4D;
constexpr char16_t kYoYing = 0x0E0D;
constexpr char16_t kThoThan = 0x0E10;
constexpr uint32_t kYoYingVariant = 0xF70F;
constexpr uint32_t kThoThanVariant = 0xF700;
// Mark offsets in 1/2048 of the size.
constexpr int32_t kNarrowBaseShift = 212;
constexpr int32_t kMaiChattawaShift = 84;
constexpr int32_t kLoneToneDrop = 128;
constexpr int32_t kVariantShift = 320;
constexpr int32_t kVariantDrop = 496;
constexpr int32_t kValueUnit = 16;

enum : uint8_t {
    kClassNone = 0,
    kClassConsonant = 1,
    kClassToneMark = 5,
};

// Sorts characters by how they may combine: 1 is a consonant, 2 to 4 are marks below it, 5 to 11
// marks above it. Class 0 is in no AllowedAfter mask, so such a character never joins a cluster
// through the masks; SARA AA and SARA AM are among them.
int32_t ThaiClass(int32_t c)
{
    if (c >= 0x0E01 && c <= 0x0E2E)
        return c == 0x0E24 || c == 0x0E26 ? kClassNone : kClassConsonant;
    switch (c) {
    case 0x0E31:
    case 0x0E36:
        return 10;
    case 0x0E34:
        return 9;
    case 0x0E35:
    case 0x0E37:
        return 11;
    case 0x0E38:
        return 2;
    case 0x0E39:
        return 3;
    case 0x0E3A:
        return 4;
    case 0x0E47:
        return 7;
    case 0x0E48:
    case 0x0E49:
    case 0x0E4A:
    case 0x0E4B:
        return kClassToneMark;
    case 0x0E4C:
    case 0x0E4D:
        return 6;
    case 0x0E4E:
        return 8;
    default:
        return kClassNone;
    }
}

// Bit n set: class n may follow.
uint32_t AllowedAfter(int32_t cls)
{
    // A consonant takes any mark, a vowel mark at most one more, and a tone mark (class 5) none.
    // So 0x0E19 0x0E34 0x0E48, classes 1, 9, 5, is one cluster, and a second tone mark would start
    // the next.
    switch (cls) {
    case 1:
        return 0xFFCu; // 2..11
    case 2:
    case 9:
        return (1u << 5) | (1u << 6);
    case 3:
    case 10:
        return 1u << 5;
    case 11:
        return (1u << 5) | (1u << 7);
    default:
        return 0;
    }
}

bool IsUpperClass(int32_t cls)
{
    return cls >= 5 && cls <= 11;
}

bool IsToneMark(int32_t c)
{
    return c >= 0x0E48 && c <= 0x0E4B;
}

// The character at `at`, with SARA AA followed by NIKHAHIT read as SARA AM.
int32_t ReadThai(const TShapeRun& run, int32_t at, int32_t* units)
{
    *units = 1;
    // The check against runEnd keeps the pair from being joined across the end of the run.
    if (run.text[at] == kSaraAa && at + 1 < run.runEnd && run.text[at + 1] == kNikhahit) {
        *units = 2;
        return kSaraAm;
    }
    return run.text[at];
}

// How far marks move left over this base, in steps of kValueUnit: 8 means 8 * 16 = 128 of 2048.
int32_t BaseValue(int32_t base)
{
    switch (base) {
    case 0x0E09:
    case 0x0E0A:
    case 0x0E0B:
    case 0x0E13:
    case 0x0E19:
    case 0x0E28:
    case 0x0E2A:
    case 0x0E2E:
        return 8;
    case 0x0E18:
        return 6;
    case 0x0E23:
        return 11;
    case 0x0E29:
        return 18;
    case 0x0E2C:
        return 16;
    default:
        return 0;
    }
}

// The mark's own shift to the right, in the same steps as BaseValue and against it: 0x0E31 over
// 0x0E0A gives -128 + 288 = 160.
int32_t MarkValue(int32_t mark)
{
    switch (mark) {
    case 0x0E31:
        return 18;
    case 0x0E49:
    case 0x0E4B:
        return 6;
    case 0x0E4A:
    case 0x0E4C:
        return 5;
    default:
        return 0;
    }
}

bool IsNarrowTopBase(int32_t base)
{
    return base == 0x0E09 || base == 0x0E13 || base == 0x0E19 || base == 0x0E29 || base == 0x0E2C;
}

bool IsTallBase(int32_t base)
{
    return base == 0x0E1B || base == 0x0E1D || base == 0x0E1F;
}

// Variant of the glyph at index (1 or 2) of the cluster: 0 none, 1, 2.
int32_t MarkVariant(const int32_t* glyphs, int32_t index)
{
    // Only tall bases need this. Variant 2 shifts the mark left and sets its y offset; variant 1,
    // for a non-tone mark stacked on another upper mark, only shifts it left. A tone mark at index
    // 2 gets neither.
    if (!IsTallBase(glyphs[0]))
        return 0;
    const bool secondUpper = IsUpperClass(ThaiClass(glyphs[1]));
    if (index == 1)
        return secondUpper ? 2 : 0;
    if (index == 2 && IsUpperClass(ThaiClass(glyphs[2])) && !IsToneMark(glyphs[2]))
        return secondUpper ? 1 : 2;
    return 0;
}

// Adds up the base's shift, the narrow-base shift and the mark's own. For 0x0E19 with 0x0E48
// alone, x is -128 - 212 = -340 and y is 128. `characters` counts the text's characters, not the
// glyphs, and tells a lone mark from a stacked one.
TGlyphPlacement PlaceMark(const int32_t* glyphs, int32_t index, int32_t characters)
{
    TGlyphPlacement placement;
    const int32_t mark = glyphs[index];
    // SARA AA gets here only from a split SARA AM; it stands after the cluster, so it keeps the
    // default placement.
    if (mark == kSaraAa)
        return placement;
    const int32_t base = glyphs[0];
    const bool pair = characters == 2;
    int32_t x = -kValueUnit * BaseValue(base);
    int32_t y = 0;
    if (((mark >= 0x0E34 && mark <= 0x0E3A) || (mark >= 0x0E4C && mark <= 0x0E4E) || (pair && IsToneMark(mark))) &&
        IsNarrowTopBase(base)) {
        x -= kNarrowBaseShift;
        if (mark == 0x0E4B)
            x += kMaiChattawaShift;
    }
    if (pair && mark >= 0x0E48 && mark <= 0x0E4E)
        y += kLoneToneDrop;
    placement.anchor = IsUpperClass(ThaiClass(mark)) ? kAnchorAboveGapRight : kAnchorBelowGapRight;
    const int32_t variant = MarkVariant(glyphs, index);
    if (variant != 0) {
        x -= kVariantShift;
        // This replaces the lone-mark drop instead of adding to it: 0x0E1B with 0x0E48 ends at x
        // -320, y 496.
        if (variant == 2)
            y = kVariantDrop;
    } else {
        x += kValueUnit * MarkValue(mark);
    }
    placement.xOffset = x;
    placement.yOffset = y;
    return placement;
}

} // namespace

// Returns 0 with the cursor untouched for a character outside the Thai block, otherwise 1 with the
// cursor past all units consumed. The cursor must be inside the run on entry, since its character
// is read unchecked. A Thai character that takes no marks becomes a cluster of its own.
int32_t TThaiShaper::ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result)
{
    const int32_t at = *cursor;
    if (run.text[at] < kThaiFirst || run.text[at] > kThaiLast)
        return 0;
    // The cluster's characters, then the glyphs they become.
    int32_t glyphs[kMaxClusterCharacters + 1];
    int32_t units = 0;
    glyphs[0] = ReadThai(run, at, &units);
    int32_t next = at + units;
    int32_t characters = 1;
    while (characters < kMaxClusterCharacters && next < run.runEnd) {
        const int32_t c = ReadThai(run, next, &units);
        if (!(AllowedAfter(ThaiClass(glyphs[characters - 1])) & (1u << ThaiClass(c))))
            break;
        glyphs[characters++] = c;
        next += units;
    }
    int32_t glyphCount = characters;
    // SARA AM after a consonant and its tone mark: its NIKHAHIT goes under
    // the tone mark, its SARA AA after the cluster.
    if (characters == 2 && ThaiClass(glyphs[0]) == kClassConsonant && IsToneMark(glyphs[1]) && next < run.runEnd &&
        ReadThai(run, next, &units) == kSaraAm) {
        // The tone mark must move before its slot is overwritten. 0x0E19 0x0E49 0x0E33 becomes
        // 0x0E19 0x0E4D 0x0E49 0x0E32. With `characters` at 3, PlaceMark no longer treats the tone
        // mark as a lone one.
        glyphs[2] = glyphs[1];
        glyphs[1] = kNikhahit;
        glyphs[3] = kSaraAa;
        glyphCount = 4;
        characters = 3;
        next += units;
    }

    result->glyphCount = glyphCount;
    result->glyphs[0] = static_cast<uint32_t>(glyphs[0]);
    result->placement[0] = TGlyphPlacement();
    // With a mark below, these two consonants are drawn with a variant glyph. Only the result
    // changes: glyphs[0] keeps the character, which PlaceMark needs to look up the base. The count
    // is tested first because glyphs[1] is unset for a single character.
    if (characters >= 2 && ThaiClass(glyphs[1]) >= 2 && ThaiClass(glyphs[1]) <= 4) {
        if (glyphs[0] == kYoYing)
            result->glyphs[0] = kYoYingVariant;
        else if (glyphs[0] == kThoThan)
            result->glyphs[0] = kThoThanVariant;
    }
    for (int32_t i = 1; i < glyphCount; ++i) {
        result->glyphs[i] = static_cast<uint32_t>(glyphs[i]);
        result->placement[i] = PlaceMark(glyphs, i, characters);
    }
    *cursor = next;
    return 1;
}
