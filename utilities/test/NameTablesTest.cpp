/*
 * Checks the size of each name table, selected names on both sides of gaps in the values, and that
 * no value appears twice in a table. The loops rely on the closing row with a null name to stop. A
 * lookup miss returns a buffer of the calling thread, so a result is compared before the same
 * thread can miss again.
 */
#include "utilities/NameTables.h"
#include "utilities/OpType.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace {

// The closing row is not counted. A table without one would be read past its end.
size_t rows(const EnumEntry* table)
{
    size_t n = 0;
    while (table[n].name != nullptr)
        ++n;
    return n;
}

TEST(NameTables, RowCounts)
{
    EXPECT_EQ(rows(kErrorNames), 47u);
    EXPECT_EQ(rows(kOpTypeNames), 27u);
    EXPECT_EQ(rows(kTagNames), 15u);
    EXPECT_EQ(rows(kTagConnectionNames), 3u);
    EXPECT_EQ(rows(kTagInfoNames), 9u);
    EXPECT_EQ(rows(kCardPropertyNames), 46u);
}

TEST(NameTables, NamesAndMisses)
{
    struct Case {
        const EnumEntry* table;
        int32_t value;
        const char* name;
    };
    // The values have gaps: kErrorNames holds 24 and 26 but not 25, so a value cannot serve as a
    // row index. A miss prints the value as unsigned hex, which turns 25 into 0x19 and -1 into
    // 0xffffffff. OP_INVALID (0) and OP_MAX (28, 0x1c) lie just outside the valid operation types
    // and must both miss.
    const Case cases[] = {
        {kErrorNames, 0, "W_SUCCESS"},
        {kErrorNames, 24, "W_ERROR_TAG_DATA_INTEGRITY"},
        {kErrorNames, 25, "<[0x19] not found>"},
        {kErrorNames, 26, "W_ERROR_WRONG_RTD"},
        {kErrorNames, 35, "W_ERROR_FEATURE_NOT_SUPPORTED"},
        {kErrorNames, 36, "<[0x24] not found>"},
        {kErrorNames, 37, "W_ERROR_FUNCTION_NOT_SUPPORTED"},
        {kErrorNames, 47, "W_ERROR_BAD_FIRMWARE_VERSION"},
        {kErrorNames, 48, "<[0x30] not found>"},
        {kErrorNames, 49, "<[0x31] not found>"},
        {kErrorNames, 50, "W_ERROR_SECURITY"},
        {kErrorNames, -1, "<[0xffffffff] not found>"},
        {kOpTypeNames, OP_INVALID, "<[0x0] not found>"},
        {kOpTypeNames, OP_CARD_DETECT, "OP_CARD_DETECT"},
        {kOpTypeNames, OP_SE_LOGICAL_CHAN, "OP_SE_LOGICAL_CHAN"},
        {kOpTypeNames, OP_UNKNOWN_CARD_LISTENER, "OP_UNKNOWN_CARD_LISTENER"},
        {kOpTypeNames, OP_MAX, "<[0x1c] not found>"},
        {kTagNames, 1, "TAG_NAME_UNKNOWN"},
        {kTagNames, 12, "TAG_NAME_PROP_MY_D_NFC"},
        {kTagNames, 15, "TAG_NAME_MIFARE_MINI"},
        {kTagNames, 30, "<[0x1e] not found>"},
        {kTagConnectionNames, 3, "TAG_CONNECTION_NDEF"},
        {kTagConnectionNames, 0, "<[0x0] not found>"},
        {kTagInfoNames, 7, "TAG_SERIAL_NUMBER"},
        {kTagInfoNames, 9, "NDEF_CAPABLE_TAG_SIZE"},
        {kCardPropertyNames, 8, "NFC_PROP_BPRIME"},
        {kCardPropertyNames, 9, "<[0x9] not found>"},
        {kCardPropertyNames, 16, "NFC_PROP_NFC_TAG_TYPE_1"},
        {kCardPropertyNames, 57, "NFC_PROP_NXP_ICODE"},
        {kCardPropertyNames, 58, "<[0x3a] not found>"},
        {kCardPropertyNames, 80, "NFC_PROP_SECURE_ELEMENT"},
        {kCardPropertyNames, 97, "NFC_ISO_7816_4_A"},
        {kCardPropertyNames, 98, "NFC_PROP_ISO_7816_4_B"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(EnumToString(c.table, c.value), c.name) << c.value;
}

TEST(NameTables, ValuesAreUniqueAndOpTypeNamesMatchTheirValues)
{
    for (const EnumEntry* table :
         {kErrorNames, kOpTypeNames, kTagNames, kTagConnectionNames, kTagInfoNames, kCardPropertyNames}) {
        // insert reports false for a value already in the set. As lookup stops at the first match,
        // the later of two equal rows could never be printed.
        std::set<int32_t> values;
        for (size_t i = 0; table[i].name != nullptr; ++i)
            EXPECT_TRUE(values.insert(table[i].value).second) << table[i].name;
    }
    // The rows must also follow the order of the enum without gaps: type 1 is in row 0 and type 27
    // in row 26. A new type therefore needs its row at the matching place, and the row count above
    // must grow with it.
    for (int32_t type = OP_CARD_DETECT; type < static_cast<int32_t>(OP_MAX); ++type)
        EXPECT_EQ(kOpTypeNames[type - 1].value, type);
}

// Each thread's miss text stays its own while others miss too.
TEST(NameTables, MissTextsOfTwoThreadsDoNotMix)
{
    std::string fromOther;
    // This pointer is held while the other thread misses with 31. With one shared buffer it would
    // then read 0x1f instead of 0x1e.
    const char* mine = EnumToString(kTagNames, 30);
    // The result becomes a std::string within the thread, since the thread's own buffer must not
    // be read after it ends.
    std::thread other([&] { fromOther = EnumToString(kTagNames, 31); });
    other.join();
    EXPECT_STREQ(mine, "<[0x1e] not found>");
    EXPECT_EQ(fromOther, "<[0x1f] not found>");
}

} // namespace
