// The debug message formatter as one table of items and their text.
#include "graphics/DebugFormat.h"

#include "base/LibraryContext.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Each case hands DebugFormat a list of items and compares the text left in a fixed buffer; the
// second test sends items through DebugPrint to the context hook. Point and rectangle items carry
// the address of a record, so these arrays must outlive the calls.
const int32_t kPoint[2] = {3, -4};
// The first word is not printed; the next four come out as l, t, r and b.
const int32_t kRect[5] = {0, 1, 2, 3, 4};

TEST(DebugFormat, ItemsRenderAsText)
{
    struct Case {
        const char* what;
        std::vector<TDebugItem> items;
        std::string expected;
    };
    const std::string longText(300, 'a');
    const std::string prefix(250, 'b');
    // After 250 characters five more fit, so 123456789 ends as 12345. Only twelve items are
    // rendered, which makes 24 characters of "ab". Bases 1 and 37 print nothing, and the item
    // after them still appears.
    const Case cases[] = {
        {"text and decimal", {DebugText("n="), DebugInteger(42)}, "n=42"},
        {"negative", {DebugInteger(-17)}, "-17"},
        {"zero", {DebugInteger(0)}, "0"},
        {"255 in base 16", {DebugInteger(255, 16)}, "FF"},
        {"hex kind", {TDebugItem{255, kDebugHex, 0}}, "FF"},
        {"base 36", {DebugInteger(35, 36)}, "Z"},
        {"base 2", {DebugInteger(5, 2)}, "101"},
        {"INT_MIN", {DebugInteger(INT_MIN)}, "-2147483648"},
        {"base outside 2..36", {DebugInteger(7, 1), DebugInteger(7, 37), DebugText("|")}, "|"},
        {"point", {TDebugItem{reinterpret_cast<intptr_t>(kPoint), kDebugPoint, 0}}, "x=3 y=-4"},
        {"rectangle", {TDebugItem{reinterpret_cast<intptr_t>(kRect), kDebugRect, 0}}, "l=1 r=3 t=2 b=4"},
        {"null text", {DebugText(nullptr)}, "(null)"},
        {"null record", {TDebugItem{0, kDebugPoint, 0}}, "(null)"},
        {"unknown kind", {TDebugItem{5, 99, 0}, DebugText("x")}, "x"},
        {"text cut at 255", {DebugText(longText.c_str())}, std::string(255, 'a')},
        {"number cut keeps leading digits",
         {DebugText(prefix.c_str()), DebugInteger(123456789)},
         std::string(250, 'b') + "12345"},
        {"more than twelve items", std::vector<TDebugItem>(13, DebugText("ab")), "abababababababababababab"},
    };
    for (const Case& c : cases) {
        char buffer[kDebugBufferBytes];
        DebugFormat(c.items.data(), static_cast<int32_t>(c.items.size()), buffer);
        EXPECT_EQ(std::string(buffer), c.expected) << c.what;
    }
}

// The hook lambda captures nothing, so it stores its text here.
std::vector<std::string> printed;

TEST(DebugFormat, PrintGoesToTheHookOnly)
{
    // The entries left zero must add no text.
    TDebugItem items[kDebugItems] = {DebugText("hello "), DebugInteger(7)};
    SetContextHook(nullptr);
    EXPECT_EQ(DebugPrint(items, kDebugItems), 0);
    EXPECT_TRUE(printed.empty());
    SetContextHook([](const char* text) { printed.push_back(text); });
    EXPECT_EQ(DebugPrint(items, kDebugItems), 0);
    // Removed before the assertion, which may leave the test early with the hook still set.
    SetContextHook(nullptr);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0], "hello 7");
}

} // namespace
