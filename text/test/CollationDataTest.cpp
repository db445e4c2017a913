// The "coll" block format: header parsing, lookups, the structural validator
// on every built-in block and on damaged blocks, and the built-in locale table.
#include "text/CollationData.h"

#include "base/Status.h"
#include "text/Collator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Block builder for hand-made test blocks (big-endian).
struct Block {
    std::vector<uint8_t> bytes;

    // Only the low 16 bits of v are kept; the high byte goes first.
    void U16(uint32_t v)
    {
        bytes.push_back(uint8_t(v >> 8));
        bytes.push_back(uint8_t(v));
    }
    void U32(uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            bytes.push_back(uint8_t(v >> s));
    }
    // Overwrites four bytes in place, unlike the appending methods, so the block must already
    // reach at + 4. Tests use it to damage one header field of a finished block.
    void Put32(size_t at, uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            bytes[at + k] = uint8_t(v >> (24 - 8 * k));
    }
};

// Header + entries + expansion words + contraction units.
Block MakeBlock(const std::vector<std::pair<uint32_t, uint32_t>>& entries, const std::vector<uint32_t>& expansions,
                const std::vector<std::pair<uint32_t, uint32_t>>& cells, uint16_t major = 4, uint16_t minor = 0)
{
    // Nothing is checked or sorted here: entries, expansions and cells are written just as given,
    // so that tests can build broken blocks.
    Block b;
    b.bytes.insert(b.bytes.end(), {'c', 'o', 'l', 'l'});
    b.U16(major);
    b.U16(minor);
    b.bytes.insert(b.bytes.end(), {0x06, 0x00, 'x', 'x', 0, 0});
    // The tables follow the header without gaps, so these offsets hold only while the fields
    // written here add up to kCollHeaderBytes. With one entry of 8 bytes and no expansions, the
    // expansion and contraction tables both start 8 bytes after the header.
    uint32_t entryOffset = kCollHeaderBytes;
    uint32_t expOffset = entryOffset + 8 * uint32_t(entries.size());
    uint32_t conOffset = expOffset + 4 * uint32_t(expansions.size());
    b.U32(entryOffset);
    b.U32(uint32_t(entries.size()));
    b.U32(0);
    b.U32(0xFFFFFFFF);
    b.U32(0xFFFFFFFF);
    b.U32(expOffset);
    b.U32(conOffset);
    b.U16(2);
    for (auto& e : entries) {
        b.U32(e.first);
        b.U32(e.second);
    }
    for (uint32_t w : expansions)
        b.U32(w);
    // A contraction is a run of cells: the first holds the number of pairs and the default word,
    // and each one after it holds a unit and the word for that unit.
    for (auto& c : cells) {
        b.U32(c.first);
        b.U32(c.second);
    }
    return b;
}

// Packs one collation element: the primary in the upper 16 bits, two fixed lower weights, and in
// bit 0 the flag that ends an expansion. Element(0x1000) is 0x10001009, and without the flag
// 0x10001008.
constexpr uint32_t Element(uint32_t primary, bool last = true)
{
    return primary << 16 | 0x20 << 7 | 2 << 2 | (last ? 1 : 0);
}

TEST(CollationDataTest, EveryBuiltinBlockIsValid)
{
    int32_t blocks = 0;
    uint32_t size = 0;
    const char* tag = nullptr;
    // The blocks are numbered from 0 without gaps, and the null after the last one ends the loop.
    for (int32_t i = 0; const uint8_t* block = CollationBuiltinBlock(i, &size, &tag); ++i) {
        const char* reason = nullptr;
        EXPECT_EQ(ValidateCollationData(block, size, &reason), kStatusSuccess) << tag << ": " << (reason ? reason : "");
        TCollationData data = ParseCollationData(block, size);
        // A rejected block has a null block pointer, so the test stops here before the fields are
        // compared.
        ASSERT_NE(data.block, nullptr) << tag;
        // The root belongs to no language and its four language bytes are zero. Each other block
        // must carry the two letters of its own tag, followed by a zero.
        if (std::strcmp(tag, "root") == 0) {
            EXPECT_EQ(std::memcmp(data.language, "\0\0\0\0", 4), 0);
            EXPECT_EQ(data.directOffset, 0u);
            EXPECT_EQ(data.contextLength, 2u);
        } else {
            EXPECT_EQ(std::string(data.language, 2), tag);
            EXPECT_EQ(data.language[2], 0);
            EXPECT_GE(data.contextLength, 1u);
            EXPECT_LE(data.contextLength, 4u);
        }
        ++blocks;
    }
    // The root, "zh" and the twelve tailorings counted in the next test. A new built-in block
    // needs this number raised.
    EXPECT_EQ(blocks, 14);
}

// Entry counts of the tailorings (the root and "zh" follow from the
// repertoire the generator documents).
TEST(CollationDataTest, TailoringEntryCounts)
{
    const std::pair<const char*, uint32_t> counts[] = {{"es", 2},  {"tr", 12}, {"ca", 4},  {"af", 1},
                                                       {"cs", 8},  {"hu", 20}, {"pl", 16}, {"ro", 8},
                                                       {"hr", 21}, {"sq", 22}, {"sk", 12}, {"sl", 8}};
    for (const auto& [want, count] : counts) {
        uint32_t size;
        const char* tag;
        // Without this flag a tag missing from the built-in blocks would never reach the count
        // check, and the test would pass without having compared anything.
        bool found = false;
        for (int32_t i = 0; const uint8_t* block = CollationBuiltinBlock(i, &size, &tag); ++i) {
            if (std::strcmp(tag, want) != 0)
                continue;
            EXPECT_EQ(ParseCollationData(block, size).entryCount, count) << want;
            found = true;
        }
        EXPECT_TRUE(found) << want;
    }
}

TEST(CollationDataTest, HeaderChecks)
{
    // The accepted versions are 4.0 and those below it, so a higher minor number alone, as in 4.1,
    // is enough to be refused.
    struct Case {
        const char* what;
        uint16_t major, minor;
        bool valid;
    } cases[] = {
        {"version 4.0", 4, 0, true},  {"version 3.7", 3, 7, true}, {"version 4.1", 4, 1, false},
        {"version 5.0", 5, 0, false}, {"version 0.0", 0, 0, true},
    };
    for (const Case& c : cases) {
        Block b = MakeBlock({{'a', Element(0x1000)}}, {}, {}, c.major, c.minor);
        TCollationData d = ParseCollationData(b.bytes.data(), uint32_t(b.bytes.size()));
        EXPECT_EQ(d.block != nullptr, c.valid) << c.what;
    }
    // The same block is damaged in one place after another. The first letter and byte 8 are put
    // back after their checks, so that the next rejection has a cause of its own.
    Block b = MakeBlock({{'a', Element(0x1000)}}, {}, {});
    EXPECT_EQ(ParseCollationData(nullptr, 100).block, nullptr);
    b.bytes[0] = 'C';
    EXPECT_EQ(ParseCollationData(b.bytes.data(), uint32_t(b.bytes.size())).block, nullptr);
    b.bytes[0] = 'c';
    b.bytes[8] = 0x07;
    EXPECT_EQ(ParseCollationData(b.bytes.data(), uint32_t(b.bytes.size())).block, nullptr);
    b.bytes[8] = 0x06;
    // An entry count that runs past the block.
    b.Put32(18, 1000);
    // Offset 18 is the entry count: 14 bytes of tag, version and language fields, then the four
    // bytes of the entry offset. A thousand entries would need 8000 bytes, while the block holds
    // one entry of 8.
    EXPECT_EQ(ParseCollationData(b.bytes.data(), uint32_t(b.bytes.size())).block, nullptr);
    // A header cut short.
    EXPECT_EQ(ParseCollationData(b.bytes.data(), 43).block, nullptr);
}

TEST(CollationDataTest, InvalidBlockBehavesAsEmpty)
{
    // The entry for 'a' is really in the block, but version 5.0 is refused. The lookup must then
    // report nothing found, so callers can search a rejected block without testing it first.
    Block b = MakeBlock({{'a', Element(0x1000)}}, {}, {}, 5, 0);
    TCollationData d = ParseCollationData(b.bytes.data(), uint32_t(b.bytes.size()));
    uint32_t word = 0;
    EXPECT_FALSE(CollationLookupWord(d, 'a', &word));
}

TEST(CollationDataTest, ValidatorFindsDamage)
{
    // The marker words carry an index in their low bits: exp0 points to the first expansion word,
    // exp0 | 7 to the eighth, and con0 | 9 to the tenth contraction cell.
    const uint32_t exp0 = kCollExpansionMarker | 0;
    const uint32_t con0 = kCollContractionMarker | 0;
    // Each damaged row is close to a valid one, so that one rule decides it. For example, a first
    // cell of {5, ...} promises five pairs where the block ends at once, and {2, ...} followed by
    // 'c' and 'b' has the right count but the wrong order.
    struct Case {
        const char* what;
        Block block;
        bool valid;
    } cases[] = {
        {"plain", MakeBlock({{'a', Element(1)}, {'b', Element(2)}}, {}, {}), true},
        {"entries not sorted", MakeBlock({{'b', Element(2)}, {'a', Element(1)}}, {}, {}), false},
        {"duplicate entries", MakeBlock({{'a', Element(2)}, {'a', Element(1)}}, {}, {}), false},
        {"plain element without last flag", MakeBlock({{'a', Element(1, false)}}, {}, {}), false},
        {"expansion", MakeBlock({{'a', exp0}}, {Element(1, false), Element(2)}, {}), true},
        {"expansion not terminated", MakeBlock({{'a', exp0}}, {Element(1, false), Element(2, false)}, {}), false},
        {"expansion index past the table", MakeBlock({{'a', exp0 | 7}}, {Element(1)}, {}), false},
        {"marker inside an expansion", MakeBlock({{'a', exp0}}, {exp0}, {}), false},
        {"contraction", MakeBlock({{'a', con0}}, {}, {{1, Element(1)}, {'b', Element(3)}}), true},
        {"contraction inside a contraction", MakeBlock({{'a', con0}}, {}, {{1, Element(1)}, {'b', con0}}), false},
        {"contraction default is a contraction", MakeBlock({{'a', con0}}, {}, {{0, con0}}), false},
        {"contraction pairs past the block", MakeBlock({{'a', con0}}, {}, {{5, Element(1)}}), false},
        {"contraction cell past the block", MakeBlock({{'a', con0 | 9}}, {}, {}), false},
        {"contraction pairs not sorted",
         MakeBlock({{'a', con0}}, {}, {{2, Element(1)}, {'c', Element(3)}, {'b', Element(4)}}), false},
    };
    for (Case& c : cases) {
        const char* reason = nullptr;
        int32_t status = ValidateCollationData(c.block.bytes.data(), uint32_t(c.block.bytes.size()), &reason);
        // Any status but success counts as a rejection. The reason is only shown on failure, and
        // may be null, which must not be streamed.
        EXPECT_EQ(status == kStatusSuccess, c.valid) << c.what << " " << (reason ? reason : "");
    }
}

// Lookups through a parsed header stay inside the block even when the
// block's words point outside it (run under the address sanitizer).
TEST(CollationDataTest, ReadsStayInsideTheBlock)
{
    // Both entries point into tables that are empty here: one at a very high expansion index, the
    // other at contraction cell 3.
    Block b = MakeBlock({{'a', kCollExpansionMarker | 0xFFFFF}, {'b', kCollContractionMarker | 3}}, {}, {});
    // A vector may own more memory than it uses, which could hide a read just past the end. An
    // allocation of exactly the block's size lets the sanitizer report the first byte too far.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[b.bytes.size()]);
    std::memcpy(exact.get(), b.bytes.data(), b.bytes.size());
    TCollationData d = ParseCollationData(exact.get(), uint32_t(b.bytes.size()));
    // Parsing succeeds because the header is sound. It does not look into the entry words, so the
    // bounds have to be checked again when a word is followed.
    ASSERT_NE(d.block, nullptr);
    uint32_t word;
    ASSERT_TRUE(CollationLookupWord(d, 'a', &word));
    const uint8_t* first;
    int32_t count;
    // The lookup only hands back the marker word; its index is resolved here, and must be refused
    // with a status before anything is read through it.
    EXPECT_EQ(CollationExpansion(d, word, &first, &count), kStatusBadCollationData);
    ASSERT_TRUE(CollationLookupWord(d, 'b', &word));
    uint32_t dflt, n;
    const uint8_t* pairs;
    EXPECT_EQ(CollationContraction(d, word, &dflt, &pairs, &n), kStatusBadCollationData);
}

TEST(CollationDataTest, SpanishContractionOfNWithTilde)
{
    TCollationData root, es;
    uint32_t attributes;
    // Index 3 is Spanish in the locale table. The call gives the root together with the tailoring,
    // as the test needs both to compare weights.
    ASSERT_EQ(GetCollationData(3, &root, &es, &attributes), 0);
    EXPECT_EQ(std::string(es.language, 2), "es");
    uint32_t word;
    ASSERT_TRUE(CollationLookupWord(es, 'n', &word));
    ASSERT_TRUE(CollIsContraction(word));
    uint32_t dflt, count;
    const uint8_t* pairs;
    ASSERT_EQ(CollationContraction(es, word, &dflt, &pairs, &count), 0);
    ASSERT_EQ(count, 1u);
    // A pair is 8 bytes: the second unit of the contraction, here the combining tilde, and 4 bytes
    // later the word for the whole sequence.
    EXPECT_EQ(CollReadU32(pairs), 0x0303u);
    uint32_t tilde = CollReadU32(pairs + 4);
    uint32_t rootN, rootO;
    ASSERT_TRUE(CollationLookupWord(root, 'n', &rootN));
    ASSERT_TRUE(CollationLookupWord(root, 'o', &rootO));
    EXPECT_EQ(dflt, rootN); // n alone keeps the root's element
    // Comparing the upper 16 bits compares primary weights alone. N with tilde must lie strictly
    // between n and o, which makes it a letter of its own and not an accented n.
    EXPECT_GT(tilde >> 16, rootN >> 16);
    EXPECT_LT(tilde >> 16, rootO >> 16);
}

TEST(CollationDataTest, PinyinDirectTable)
{
    TCollationData root, zh;
    uint32_t attributes;
    ASSERT_EQ(GetCollationData(1, &root, &zh, &attributes), 0);
    // The range is half open: the last code point covered is U+9FA5, 20902 in all.
    EXPECT_EQ(zh.directFirst, 0x4E00u);
    EXPECT_EQ(zh.directEnd, 0x9FA6u);
    uint32_t word;
    ASSERT_TRUE(CollationLookupWord(zh, 0x4E2D, &word)); // 中
    // The direct table stores only 16 bits per code point. The lookup builds the full word from
    // them, with the same low half for every ideograph.
    EXPECT_EQ(word & 0xFFFF, kCollDirectLowBits);
    // A code point of the range without a direct weight goes on to the
    // entries and then the root: here neither has it (implicit weights).
    int32_t withoutWeight = 0;
    for (int32_t cp = 0x4E00; cp < 0x9FA6; ++cp) {
        // Two bytes per code point, counted from U+4E00: U+4E2D is 45 places in and is read 90
        // bytes after the start of the table.
        uint16_t w = CollReadU16(zh.block + zh.directOffset + 2 * (cp - 0x4E00));
        if (w == kCollNoDirectWeight) {
            ++withoutWeight;
            EXPECT_FALSE(CollationLookupWord(zh, cp, &word)) << std::hex << cp;
            EXPECT_FALSE(CollationLookupWord(root, cp, &word)) << std::hex << cp;
        }
    }
    // At least one gap must exist, or the checks inside the loop never ran. The upper limit
    // catches a table that has lost many of its weights.
    EXPECT_GT(withoutWeight, 0);
    EXPECT_LT(withoutWeight, 50);
}

TEST(CollationDataTest, LocaleTable)
{
    // A null tag marks a locale that is known but sorts by the root alone; its tailoring must come
    // back with a null block, not with an error.
    const std::pair<int32_t, const char*> withData[] = {{0, nullptr}, {1, "zh"},  {2, nullptr}, {3, "es"},  {6, "tr"},
                                                        {7, "ca"},    {8, "af"},  {13, "cs"},   {14, "hu"}, {15, "pl"},
                                                        {17, "ro"},   {18, "hr"}, {19, "sq"},   {20, "sk"}, {21, "sl"}};
    for (const auto& [index, tag] : withData) {
        TCollationData root, tailoring;
        // Starting from 99 shows that the call writes the attributes even when the result is 0.
        uint32_t attributes = 99;
        ASSERT_EQ(GetCollationData(index, &root, &tailoring, &attributes), 0) << index;
        EXPECT_NE(root.block, nullptr);
        if (tag)
            EXPECT_EQ(std::string(tailoring.language, 2), tag);
        else
            EXPECT_EQ(tailoring.block, nullptr);
        // The French flag belongs to the locale and not to its data: index 2 has it without any
        // tailoring, index 7 together with one.
        EXPECT_EQ(attributes, (index == 2 || index == 7) ? kCollatorFrench : 0u) << index;
    }
    // Negative indexes, the gaps between the known ones and values past the last, 21, are all
    // refused. The largest int32_t would expose index arithmetic that overflows before the range
    // check.
    for (int32_t index : {-5, -1, 4, 5, 9, 10, 11, 12, 16, 22, 23, 0x7FFFFFFF}) {
        TCollationData root, tailoring;
        uint32_t attributes;
        EXPECT_EQ(GetCollationData(index, &root, &tailoring, &attributes), kStatusNotFound) << index;
    }
}

} // namespace
