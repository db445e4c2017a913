// Collator behaviour: strengths, locales, attributes, the compare shortcut,
// search, failures and use from several threads.
#include "text/Collator.h"

#include "base/Status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct CollatorDeleter {
    void operator()(TCollator* c) const { delete c; }
};
using CollatorPtr = std::unique_ptr<TCollator, CollatorDeleter>;

CollatorPtr Open(int32_t strength, int32_t locale, uint32_t values = 0, uint32_t mask = 0)
{
    int32_t status = 0;
    CollatorPtr c(CollatorOpen(&status, strength, locale, values, mask));
    EXPECT_EQ(status, 0) << "strength " << strength << " locale " << locale;
    return c;
}

int32_t Cmp(TCollator* c, const std::u16string& a, const std::u16string& b, int32_t* status = nullptr)
{
    int32_t result = 99;
    int32_t st = c->Compare(&result, a.data(), int32_t(a.size()), b.data(), int32_t(b.size()));
    if (status)
        *status = st;
    else
        EXPECT_EQ(st, 0);
    return result;
}

// Locale indexes.
constexpr int32_t kRoot = 0, kPinyin = 1, kFrench = 2, kSpanish = 3, kTurkish = 6, kCatalan = 7, kAfrikaans = 8,
                  kCzech = 13, kHungarian = 14, kPolish = 15, kRomanian = 17, kCroatian = 18, kAlbanian = 19,
                  kSlovak = 20, kSlovenian = 21;

struct CompareCase {
    int32_t locale;
    int32_t strength;
    uint32_t attributes; // taken under mask 0xFF when non-zero
    std::u16string a, b;
    int32_t expected;
};

TEST(CollatorTest, ComparesAsTheEdgeCasesSay)
{
    const CompareCase cases[] = {
        {kRoot, 1, 0, u"abc", u"ABC", 0},
        {kRoot, 1, 0, u"abc", u"abd", -2},
        {kRoot, 1, 0, u"ab", u"abc", -1},
        {kRoot, 1, 0, u"abc", u"ab", 1},
        {kRoot, 1, 0, u"a b", u"ab", 0},
        {kRoot, 1, 0, u"a-b", u"ab", 0},
        {kRoot, 3, 0, u"a", u"A", -2},
        {kRoot, 3, kCollatorUpperFirst, u"A", u"a", -2},
        {kRoot, 2, 0, u"e", u"\u00e9", -1},
        {kRoot, 1, 0, u"e", u"\u00e9", 0},
        {kRoot, 1, 0, u"", u"", 0},
        {kRoot, 1, 0, u"", u"a", -1},
        {kRoot, 1, 0, u"-", u"", 0},
        // precomposed and decomposed text are equal at every strength
        {kRoot, 5, 0, u"\u00e9", u"e\u0301", 0},
        {kRoot, 5, 0, u"\u1ea1\u0301", u"a\u0301\u0323", 0},
        {kRoot, 3, 0, u"\u00c5", u"\u212b", 0},
        // identical level tells canonically different equal strings apart
        {kRoot, 4, 0, u"a", u"\uff41", -2},
        {kRoot, 5, 0, u"ab", std::u16string(u"a\0b", 3), 2},
        // shifted: the quaternary level sees the variable element
        {kRoot, 3, 0, u"a-b", u"ab", 0},
        {kRoot, 4, 0, u"a-b", u"ab", -2},
        {kRoot, 1, kCollatorVariableNonIgnorable, u"a b", u"ab", -2},
        {kRoot, 1, kCollatorSpaceNotVariable, u"a b", u"ab", -2},
        {kRoot, 1, kCollatorSpaceNotVariable, u"a-b", u"ab", 0},
        // Spanish: n < ñ < o
        {kSpanish, 1, 0, u"n", u"\u00f1", -2},
        {kSpanish, 1, 0, u"\u00f1", u"o", -2},
        {kSpanish, 1, 0, u"n\u0303", u"\u00f1", 0},
        // a mark that canonical order puts first decides the contraction
        {kSpanish, 1, 0, u"n\u0303\u0323", u"n\u0323\u0303", 0},
        {kSpanish, 1, 0, u"n\u0303\u0323", u"\u00f1\u0323", 0},
        {kSpanish, 1, 0, u"n\u0303\u0323", u"no", -1},
        {kSpanish, 1, 0, u"n\u0303\u0301", u"o", -2},
        {kSpanish, 1, 0, u"n\u0301\u0303", u"o", -2},
        {kSpanish, 1, 0, u"n\u0303\u0301", u"\u00f1", 0},
        {kSpanish, 1, 0, u"pan", u"pa\u00f1a", -2},
        {kSpanish, 1, 0, u"pa\u00f1o", u"papa", -2},
        {kRoot, 1, 0, u"pa\u00f1o", u"pano", 0},
        // Turkish: ı and i differ, ı < i, I goes with ı and İ with i
        {kTurkish, 1, 0, u"\u0131", u"i", -2},
        {kTurkish, 1, 0, u"I", u"\u0131", 0},
        {kTurkish, 1, 0, u"\u0130", u"i", 0},
        {kTurkish, 1, 0, u"h", u"\u0131", -2},
        {kTurkish, 1, 0, u"\u00e7", u"d", -2},
        {kTurkish, 1, 0, u"c", u"\u00e7", -2},
        {kRoot, 1, 0, u"\u0131", u"i", 2},
        // French: the secondary difference nearest the end decides
        {kFrench, 2, 0, u"cot\u00e9", u"c\u00f4te", 2},
        {kRoot, 2, 0, u"cot\u00e9", u"c\u00f4te", -2},
        {kFrench, 2, 0, u"cote", u"c\u00f4te", -2},
        {kFrench, 2, 0, u"c\u00f4te", u"c\u00f4t\u00e9", -2},
        // Czech: ch after h, č after c
        {kCzech, 1, 0, u"ch", u"h", 2},
        {kCzech, 1, 0, u"ch", u"ci", 2},
        {kCzech, 1, 0, u"chata", u"hrad", 2},
        {kCzech, 1, 0, u"chata", u"ivan", -2},
        {kCzech, 1, 0, u"\u010d", u"d", -2},
        {kCzech, 1, 0, u"c", u"\u010d", -2},
        {kCzech, 1, 0, u"CH", u"ch", 0},
        {kRoot, 1, 0, u"ch", u"ci", -2},
        // Slovak: ä after a, ô after o, ch after h
        {kSlovak, 1, 0, u"\u00e4", u"b", -2},
        {kSlovak, 1, 0, u"\u00f4", u"p", -2},
        {kSlovak, 1, 0, u"ch", u"i", -2},
        // Hungarian: cs, dz, gy, ly, ny, sz, ty, zs; ö/ő, ü/ű
        {kHungarian, 1, 0, u"csak", u"cukor", 2},
        {kHungarian, 1, 0, u"gyors", u"gz", 2},
        {kHungarian, 1, 0, u"\u00f6", u"p", -2},
        {kHungarian, 1, 0, u"\u00f6", u"\u0151", 0},
        {kHungarian, 2, 0, u"\u00f6", u"\u0151", -2},
        {kHungarian, 1, 0, u"sz\u00e9p", u"sz", 1},
        {kHungarian, 1, 0, u"szem", u"s\u00fct", 2},
        // Polish: ą ć ę ł ń ó ś ź ż
        {kPolish, 1, 0, u"\u0105", u"b", -2},
        {kPolish, 1, 0, u"a", u"\u0105", -2},
        {kPolish, 1, 0, u"\u0142", u"m", -2},
        {kPolish, 1, 0, u"l", u"\u0142", -2},
        {kPolish, 1, 0, u"\u017a", u"\u017c", -2},
        {kPolish, 1, 0, u"z", u"\u017a", -2},
        // Romanian: ă â after a, ș = ş
        {kRomanian, 1, 0, u"\u0103", u"\u00e2", -2},
        {kRomanian, 1, 0, u"\u00e2", u"b", -2},
        {kRomanian, 3, 0, u"\u015f", u"\u0219", 0},
        {kRomanian, 1, 0, u"\u021b", u"u", -2},
        // Croatian: č ć after c, đ after d, lj nj as letters
        {kCroatian, 1, 0, u"\u010d", u"\u0107", -2},
        {kCroatian, 1, 0, u"\u0111", u"e", -2},
        {kCroatian, 1, 0, u"ljubav", u"lz", 2},
        {kCroatian, 1, 0, u"njiva", u"nz", 2},
        {kCroatian, 1, 0, u"\u01c6", u"\u0111", -2},
        // Albanian: ç before d, dh before e, ë before f, rr, sh, th, xh, zh
        {kAlbanian, 1, 0, u"\u00e7", u"d", -2},
        {kAlbanian, 1, 0, u"c", u"\u00e7", -2},
        {kAlbanian, 1, 0, u"dh", u"e", -2},
        {kAlbanian, 1, 0, u"dh", u"dz", 2},
        {kAlbanian, 1, 0, u"\u00eb", u"f", -2},
        {kAlbanian, 1, 0, u"sh", u"t", -2},
        {kAlbanian, 1, 0, u"sh", u"sz", 2},
        // Slovenian: č after c, đ after d, š after s, ž after z
        {kSlovenian, 1, 0, u"\u010d", u"d", -2},
        {kSlovenian, 1, 0, u"\u017e", u"z", 2},
        // Catalan: ch and ll as letters, l·l with l
        {kCatalan, 1, 0, u"ch", u"cz", 2},
        {kCatalan, 1, 0, u"ll", u"lz", 2},
        {kCatalan, 1, 0, u"l\u00b7", u"l", 0},
        {kCatalan, 2, 0, u"l\u00b7", u"l", 2}, // backwards secondaries
        // Afrikaans: ŉ is a variant of n
        {kAfrikaans, 1, 0, u"\u0149", u"n", 0},
        {kAfrikaans, 3, 0, u"\u0149", u"N", 2},
        {kRoot, 1, 0, u"\u0149", u"n", 2},
        // Pinyin: ideographs by reading (a1 阿 < ba1 八 < zhong1 中), before Latin;
        // outside U+4E00..U+9FA5 by implicit weights
        {kPinyin, 1, 0, u"\u963f", u"\u516b", -2},
        {kPinyin, 1, 0, u"\u516b", u"\u4e2d", -2},
        {kPinyin, 1, 0, u"\u4e2d", u"a", -2},
        {kPinyin, 1, 0, u"\u4e2d", u"\u3400", -2},
        {kRoot, 1, 0, u"\u516b", u"\u4e2d", 2},
        {kRoot, 1, 0, u"a", u"\u4e2d", -2},
        {kRoot, 1, 0, u"\u4e2d", u"\u3400", -2},
        // implicit order: U+9CFB with the ideographs, U+9CFC after the extensions
        {kRoot, 1, 0, u"\u9cfb", u"\U00020000", -2},
        {kRoot, 1, 0, u"\u9cfc", u"\U00020000", 2},
        // Thai prevowels are exchanged with the consonant after them
        {kRoot, 1, 0, u"\u0e40\u0e01", u"\u0e01\u0e40", 0},
        {kRoot, 1, 0, u"\u0e40\u0e01", u"\u0e02", -2},
        // a lone high surrogate reads as U+FFFF
        {kRoot, 1, 0, u"\xd800", u"\xffff", 0},
    };
    for (const CompareCase& c : cases) {
        CollatorPtr coll = Open(c.strength, c.locale, c.attributes, c.attributes ? 0xFF : 0);
        ASSERT_TRUE(coll);
        std::string what = "locale " + std::to_string(c.locale) + " strength " + std::to_string(c.strength) +
                           " case #" + std::to_string(&c - cases);
        EXPECT_EQ(Cmp(coll.get(), c.a, c.b), c.expected) << what;
        EXPECT_EQ(Cmp(coll.get(), c.b, c.a), -c.expected) << what << " (swapped)";
        // Warm: the same question again, now with the element cache filled.
        EXPECT_EQ(Cmp(coll.get(), c.a, c.b), c.expected) << what << " (warm)";
    }
}

// Big-endian words of a hand-made tailoring block.
std::vector<uint8_t> TailoringBlock(uint16_t major, uint32_t nWord, uint32_t pairWord)
{
    std::vector<uint8_t> b = {'c', 'o', 'l', 'l'};
    auto u16 = [&](uint32_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    };
    auto u32 = [&](uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    };
    u16(major);
    u16(0);
    for (uint8_t byte : std::initializer_list<uint8_t>{0x06, 0x00, 'x', 'x', 0, 0})
        b.push_back(byte);
    u32(44); // entries
    u32(1);
    u32(0); // no direct table
    u32(0xFFFFFFFF);
    u32(0xFFFFFFFF);
    u32(52); // expansions (none)
    u32(52); // contractions
    u16(2);
    u32('n');
    u32(nWord);
    u32(1); // cell 0: one pair, default element
    u32(0x10001009);
    u32(0x0303);
    u32(pairWord);
    return b;
}

TEST(CollatorTest, MalformedTailoringGivesStatus31)
{
    // n's cell holds a contraction marker for n + U+0303.
    std::vector<uint8_t> block = TailoringBlock(4, kCollContractionMarker | 0, kCollContractionMarker | 0);
    CollatorPtr c = Open(1, kRoot);
    c->core.tailoring = ParseCollationData(block.data(), uint32_t(block.size()));
    c->core.fastTable = nullptr;
    ASSERT_NE(c->core.tailoring.block, nullptr);
    int32_t status = 0;
    EXPECT_EQ(Cmp(c.get(), u"an\u0303", u"ao", &status), 0);
    EXPECT_EQ(status, kStatusBadCollationData);
    int32_t start, startSub, end, endSub;
    EXPECT_EQ(c->Find(&start, &startSub, &end, &endSub, u"xn\u0303", 3, u"n\u0303", 2), kStatusBadCollationData);
    // n followed by anything else uses the cell's default element.
    EXPECT_EQ(Cmp(c.get(), u"n", u"nn", &status), -1);
    EXPECT_EQ(status, 0);
}

TEST(CollatorTest, BlockOfAnUnknownVersionFallsBackToTheRoot)
{
    std::vector<uint8_t> block = TailoringBlock(5, kCollContractionMarker | 0, 0x7FFF1009);
    CollatorPtr c = Open(1, kSpanish);
    c->core.tailoring = ParseCollationData(block.data(), uint32_t(block.size()));
    c->core.fastTable = nullptr;
    EXPECT_EQ(c->core.tailoring.block, nullptr);
    EXPECT_EQ(Cmp(c.get(), u"\u00f1", u"n"), 0); // root order: ñ is n with a tilde
    EXPECT_EQ(Cmp(c.get(), u"\u00f1", u"o"), -2);
}

TEST(CollatorTest, ZeroTerminatedLengths)
{
    CollatorPtr c = Open(1, kRoot);
    int32_t result = 9;
    EXPECT_EQ(c->Compare(&result, u"abc", -1, u"abd", -1), 0);
    EXPECT_EQ(result, -2);
    EXPECT_EQ(c->Compare(&result, u"abcz", 3, u"abc", -1), 0);
    EXPECT_EQ(result, 0);
}

// The compare shortcut must not answer from the cached elements of h and i
// when a contraction (c + h in Czech) starts before the difference: the
// answer would then depend on what the cache holds.
TEST(CollatorTest, ShortcutKeepsContractionsBeforeTheDifference)
{
    struct Case {
        int32_t locale;
        std::u16string warm, a, b;
        int32_t expected;
    } cases[] = {
        {kCzech, u"h i c", u"ch", u"ci", 2},
        {kCzech, u"h i c", u"xch", u"xci", 2},
        {kSlovak, u"h i c", u"ach", u"aci", 2},
        {kHungarian, u"s t c z", u"cs", u"ct", 2},
        {kSpanish, u"n o", u"n\u0303", u"no", 2},
        {kCatalan, u"l m", u"ll", u"lm", 2},
        {kRoot, u"\u0e01 \u0e02", u"\u0e40\u0e01", u"\u0e40\u0e02", -2},
        {kRoot, u"\u0e01 \u0e40", u"x\u0e40\u0e01", u"x\u0e01\u0e40", 0},
    };
    for (const Case& c : cases) {
        CollatorPtr fresh = Open(1, c.locale);
        CollatorPtr warm = Open(1, c.locale);
        Cmp(warm.get(), c.warm, c.warm + u"x");
        for (char16_t unit : c.warm) {
            std::u16string one(1, unit);
            Cmp(warm.get(), one, one + one);
        }
        EXPECT_EQ(Cmp(fresh.get(), c.a, c.b), c.expected);
        EXPECT_EQ(Cmp(warm.get(), c.a, c.b), c.expected);
        EXPECT_EQ(Cmp(warm.get(), c.b, c.a), -c.expected);
    }
}

TEST(CollatorTest, OpenChecksStrengthAndLocale)
{
    struct Case {
        int32_t strength, locale, status;
    } cases[] = {
        {0, 0, kStatusInvalidArgument},
        {6, 0, kStatusInvalidArgument},
        {-1, 3, kStatusInvalidArgument},
        {1, 4, kStatusNotFound},
        {1, 5, kStatusNotFound},
        {1, 9, kStatusNotFound},
        {1, 12, kStatusNotFound},
        {1, 16, kStatusNotFound},
        {1, 22, kStatusNotFound},
        {1, -1, kStatusNotFound},
        {1, -2147483647 - 1, kStatusNotFound},
        {1, 1000, kStatusNotFound},
        {1, 0, 0},
        {5, 21, 0},
        {1, 17, 0},
    };
    for (const Case& c : cases) {
        int32_t status = 0;
        CollatorPtr coll(CollatorOpen(&status, c.strength, c.locale, 0, 0));
        EXPECT_EQ(status, c.status) << c.strength << " " << c.locale;
        EXPECT_EQ(coll != nullptr, c.status == 0);
    }
}

TEST(CollatorTest, AttributesFollowTheMask)
{
    CollatorPtr french = Open(2, kFrench);
    EXPECT_TRUE(french->core.attributes & kCollatorFrench);
    CollatorPtr notFrench = Open(2, kFrench, 0, kCollatorFrench);
    EXPECT_FALSE(notFrench->core.attributes & kCollatorFrench);
    EXPECT_EQ(Cmp(notFrench.get(), u"cot\u00e9", u"c\u00f4te"), -2);
    EXPECT_EQ(Cmp(french.get(), u"cot\u00e9", u"c\u00f4te"), 2);
    CollatorPtr catalan = Open(2, kCatalan);
    EXPECT_TRUE(catalan->core.attributes & kCollatorFrench);
}

struct FindCase {
    int32_t locale, strength;
    uint32_t attributes;
    std::u16string text, pattern;
    int32_t status, start, end;
};

TEST(CollatorTest, FindsPatternsByElements)
{
    const FindCase cases[] = {
        {kRoot, 1, 0, u"xabcx", u"ABC", 0, 1, 4},
        {kRoot, 1, 0, u"xabcx", u"", 0, 0, 0},
        {kRoot, 1, 0, u"xabcx", u"abd", kStatusNotFound, 0, 0},
        {kRoot, 1, 0, u"", u"a", kStatusNotFound, 0, 0},
        // the end is where the element after the match begins ("!" is ignored)
        {kRoot, 1, 0, u"caf\u00e9!", u"CAFE", 0, 0, 5},
        {kRoot, 1, 0, u"caf\u00e9!x", u"CAFE", 0, 0, 5},
        // at strength 3 "cafe" is a part of "café" unless whole characters are asked
        {kRoot, 3, 0, u"caf\u00e9 cafe", u"cafe", 0, 0, 3},
        {kRoot, 3, kCollatorWholeCharacters, u"caf\u00e9 cafe", u"cafe", 0, 5, 9},
        {kRoot, 1, 0, u"a-b", u"ab", 0, 0, 3},
        {kSpanish, 1, 0, u"ano a\u00f1o", u"a\u00f1o", 0, 4, 7},
        {kCzech, 1, 0, u"chata", u"c", kStatusNotFound, 0, 0},
        {kRoot, 1, 0, u"chata", u"c", 0, 0, 1},
        {kRoot, 1, 0, u"x\u00e9", u"e", 0, 1, 2},
        {kRoot, 1, kCollatorWholeCharacters, u"\u00e6", u"a", kStatusNotFound, 0, 0},
        {kRoot, 1, 0, u"\u00e6", u"a", 0, 0, 0},
        {kRoot, 4, 0, u"a\uff41", u"\uff41", 0, 1, 2},
    };
    for (const FindCase& c : cases) {
        CollatorPtr coll = Open(c.strength, c.locale, c.attributes, c.attributes ? 0xFF : 0);
        int32_t start = -1, startSub = -1, end = -1, endSub = -1;
        int32_t status = coll->Find(&start, &startSub, &end, &endSub, c.text.data(), int32_t(c.text.size()),
                                    c.pattern.data(), int32_t(c.pattern.size()));
        std::string what = "case #" + std::to_string(&c - cases);
        EXPECT_EQ(status, c.status) << what;
        if (status == 0) {
            EXPECT_EQ(start, c.start) << what;
            EXPECT_EQ(end, c.end) << what;
        }
    }
}

// Long strings move the kept elements to the heap; levels 2 and 3 still
// decide on the last character.
TEST(CollatorTest, LongStringsAtEveryStrength)
{
    std::u16string base(5000, u'a');
    for (int32_t strength = 1; strength <= 5; ++strength) {
        CollatorPtr c = Open(strength, kRoot);
        EXPECT_EQ(Cmp(c.get(), base + u"a", base + u"b"), -2);
        int32_t expected = strength >= 2 ? -2 : 0;
        EXPECT_EQ(Cmp(c.get(), base + u"e", base + u"\u00e9"), strength == 1 ? 0 : -1) << strength;
        EXPECT_EQ(Cmp(c.get(), base + u"a", base + u"A"), strength >= 3 ? -2 : 0) << strength;
        (void)expected;
    }
}

// The database service opens collators on four threads at once, uses each
// on its own thread and deletes them there.
TEST(CollatorTest, SeparateCollatorsOnSeparateThreads)
{
    const std::vector<std::u16string> words = {u"chata", u"cizi", u"hrad",    u"\u010dert",
                                               u"ch",    u"ci",   u"Chrudim", u"ivan"};
    std::vector<std::vector<int32_t>> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                int32_t status = 0;
                // An attribute no other test uses, so the shared primary
                // table of this variant is built while the threads race.
                TCollator* c = CollatorOpen(&status, 1, kCzech, kCollatorSpaceNotVariable, kCollatorSpaceNotVariable);
                if (c == nullptr)
                    return;
                for (const auto& x : words)
                    for (const auto& y : words) {
                        int32_t r = 0;
                        c->Compare(&r, x.data(), int32_t(x.size()), y.data(), int32_t(y.size()));
                        if (round == 0)
                            results[t].push_back(r);
                    }
                delete c;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 1; t < 4; ++t)
        EXPECT_EQ(results[t], results[0]);
    ASSERT_EQ(results[0].size(), words.size() * words.size());
}

} // namespace
