// Locale collations as SQL meets them: COLLATE names matched ignoring case,
// primary-strength comparison, missing locales, and the collators' memory.
#include "LocaleCollators.h"
#include "ServiceAllocator.h"
#include "dbservice/SqliteHooks.h"
#include "support/ServiceFixture.h"

#include <sqlite3.h>

#include "text/Collator.h"

namespace {

// Exercises the locale collators at three levels: SQL sent through the service, direct calls to
// the compare and destroy callbacks, and the allocator's count of bytes in use. The SQL tests fill
// a one-column table under this owner and compare which rows match or how they sort. The memory
// tests take the count before collators are created and expect exactly the same count once they
// are gone.
constexpr int32_t kOwner = 7;

class Collations : public ServiceFixture {
protected:
    void SetUp() override
    {
        // The fixture must be ready before the database is opened through it. A failed assertion
        // in set-up makes GoogleTest skip the test body, so no test runs without its table.
        ServiceFixture::SetUp();
        m_db = open(kOwner, "coll.db");
        ASSERT_EQ(exec(kOwner, m_db, "CREATE TABLE w(x TEXT)"), SQLITE_DONE);
    }

    // Words go into the SQL text unescaped, so they must not contain an apostrophe. They are
    // inserted one by one, which makes rowid order the order of the list, and the tests rely on
    // that.
    void insert(const std::vector<std::string>& words)
    {
        for (const std::string& word : words)
            ASSERT_EQ(exec(kOwner, m_db, "INSERT INTO w VALUES('" + word + "')"), SQLITE_DONE);
    }

    // The rows of a one-text-column query.
    std::vector<std::string> texts(const std::string& sql)
    {
        int32_t stmt = prepare(kOwner, m_db, sql);
        Reply reply = send(DbRequest::StepRows, PeerEncoder().int32(kOwner).int32(stmt).int32(1000).byte(0));
        // The whole result has to arrive in this one reply; a query with rows left over would not
        // report SQLITE_DONE.
        EXPECT_EQ(reply.int32(), SQLITE_DONE) << sql;
        reply.int32();
        reply.strings();
        reply.intArray();
        reply.longArray();
        std::vector<std::string> out;
        // Only text and null cells are returned, since integers travel in the array skipped above.
        // A missing array counts as no rows, and value_or returns a vector by value, which the
        // loop keeps alive.
        for (const auto& cell : reply.arrayOfByteArrays().value_or(std::vector<std::optional<Bytes>>{}))
            out.push_back(cell ? std::string(cell->begin(), cell->end()) : "NULL");
        finalize(kOwner, stmt);
        return out;
    }

    int32_t m_db = 0;
};

// Five of the seven words differ from "cote" only in case or accents and so compare equal to it;
// "cotes" has one letter more and "abricot" other letters. Sorting by rowid lists the matches in
// insertion order.
TEST_F(Collations, FrenchIgnoresCaseAndAccentsAndIsNamedInAnyCase)
{
    insert({"côte", "COTE", "coté", "cote", "Côté", "cotes", "abricot"});
    for (const char* name : {"FRENCH", "french", "French"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(texts(std::string("SELECT x FROM w WHERE x = 'cote' COLLATE ") + name + " ORDER BY rowid"),
                  (std::vector<std::string>{"côte", "COTE", "coté", "cote", "Côté"}));
    }
    // The five equal words tie under this collation, so only the two ends of the sorted list are
    // checked.
    std::vector<std::string> sorted = texts("SELECT x FROM w ORDER BY x COLLATE FRENCH, rowid");
    EXPECT_EQ(sorted.front(), "abricot");
    EXPECT_EQ(sorted.back(), "cotes");
}

// Equal words are ordered by the second key, rowid, which is why the variants of "e" appear
// exactly as inserted. Although "b" is inserted last, it sorts right after "a" and "A".
TEST_F(Collations, StandardEqualsCaseAndAccentVariants)
{
    insert({"a", "A", "e", "é", "è", "ê", "E", "b"});
    EXPECT_EQ(texts("SELECT x FROM w WHERE x = 'a' COLLATE standard ORDER BY rowid"),
              (std::vector<std::string>{"a", "A"}));
    EXPECT_EQ(texts("SELECT x FROM w WHERE x = 'E' COLLATE STANDARD ORDER BY rowid"),
              (std::vector<std::string>{"e", "é", "è", "ê", "E"}));
    // The binary order puts 'b' before the accented letters; the locale order does not.
    EXPECT_EQ(texts("SELECT x FROM w ORDER BY x COLLATE standard, rowid"),
              (std::vector<std::string>{"a", "A", "b", "e", "é", "è", "ê", "E"}));
}

// The expected order rules out two other treatments of "ñ". As a mere accented "n", "ñu" would
// come before "nube", because "nu" is its prefix; in binary order it would come after "oso". No
// second sort key is needed, as no two words are equal.
TEST_F(Collations, SpanishSortsEnyeBetweenNAndO)
{
    insert({"oso", "ñu", "nube", "nada"});
    EXPECT_EQ(texts("SELECT x FROM w ORDER BY x COLLATE spanish"),
              (std::vector<std::string>{"nada", "nube", "ñu", "oso"}));
}

TEST_F(Collations, LocalesWithoutDataFailAsMissingCollations)
{
    for (const char* name : {"thai", "twchinese", "hkchinese", "hebrew", "arabic", "japanese", "korean"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(DbRequest::Prepare, PeerEncoder().int32(kOwner).int32(m_db).text(
                                               std::string("SELECT x FROM w ORDER BY x COLLATE ") + name)),
                  PeerEncoder().int32(SQLITE_ERROR_MISSING_COLLSEQ).int32(0).bytes());
        EXPECT_EQ(call(DbRequest::ErrMsg, PeerEncoder().int32(kOwner).int32(m_db)),
                  PeerEncoder().int32(0).string(std::string("no such collation sequence: ") + name).bytes());
    }
    // These are the indexes of the names not listed above: 4, 5, 9 to 12 and 16 belong to the
    // seven locales without data. Opening them directly shows that the failures come from those
    // locales and not from the opening itself.
    for (int index : {0, 1, 2, 3, 6, 7, 8, 13, 14, 15, 17}) {
        void* collator = openLocaleCollator(index);
        EXPECT_NE(collator, nullptr) << index;
        deleteLocaleCollator(collator);
    }
}

std::u16string utf16(const char16_t* text)
{
    return std::u16string(text);
}

// The collator returns differences of varying size and takes lengths in UTF-16 units, whereas the
// SQLite callback returns -1, 0 or 1 and takes bytes. For "abc" against "abd" the collator gives
// -2 with lengths of 3, and the callback gives -1 with lengths of 6.
TEST_F(Collations, CompareFoldsTheCollatorsResultAndHalvesByteLengths)
{
    void* collator = openLocaleCollator(0);
    ASSERT_NE(collator, nullptr);
    struct Case {
        std::u16string a;
        std::u16string b;
        int raw;
        int folded;
    };
    const Case cases[] = {
        {u"abc", u"ABC", 0, 0},  {u"abc", u"abd", -2, -1}, {u"abd", u"abc", 2, 1},
        {u"ab", u"abc", -1, -1}, {u"abc", u"ab", 1, 1},
    };
    for (const Case& c : cases) {
        auto* a = reinterpret_cast<const uint16_t*>(c.a.data());
        auto* b = reinterpret_cast<const uint16_t*>(c.b.data());
        int aLength = static_cast<int>(c.a.size());
        int bLength = static_cast<int>(c.b.size());
        EXPECT_EQ(compareWithLocaleCollator(collator, a, aLength, b, bLength), c.raw);
        EXPECT_EQ(collatorCompare(collator, aLength * 2, a, bLength * 2, b), c.folded);
    }
    // An odd byte count drops the half unit: "abc" against "ab" + half of 'c'.
    std::u16string abc = utf16(u"abc");
    // The pointer borrows the string's storage, so the string must stay alive through the
    // comparison.
    auto* units = reinterpret_cast<const uint16_t*>(abc.data());
    // 5 bytes halve to 2 units and so do 4, so both sides read "ab" and are equal. Had the third
    // unit counted, the result would be 1, as in the last case of the table.
    EXPECT_EQ(collatorCompare(collator, 5, units, 4, units), 0);
    collatorDestroy(collator);
    // Destroying null must be harmless.
    collatorDestroy(nullptr);
}

TEST_F(Collations, CollatorIsDeletedWhenRegistrationFails)
{
    // The registration has to be provoked on the raw connection, so the handle is turned back into
    // its SQLite pointer.
    sqlite3* db = m_bridge->getDatabaseTable()->lookup(kOwner, m_db);
    ASSERT_NE(db, nullptr);
    // An existing UTF-16 "french" and an active statement make a new
    // registration under that name fail with SQLITE_BUSY.
    ASSERT_EQ(
        sqlite3_create_collation_v2(
            db, "french", SQLITE_UTF16, nullptr, [](void*, int, const void*, int, const void*) { return 0; }, nullptr),
        SQLITE_OK);
    // The row is needed to keep the statement active: on an empty table the step would end with
    // SQLITE_DONE, and the later registration would no longer be refused.
    insert({"x"});
    int32_t active = prepare(kOwner, m_db, "SELECT x FROM w");
    ASSERT_EQ(step(kOwner, active), SQLITE_ROW);
    TMallocAllocator* allocator = installServiceAllocator();
    // Counted only after the insert and the step, so that their allocations do not blur the
    // comparison.
    int32_t before = allocator->InUse();
    // When sqlite3_create_collation_v2 fails, SQLite does not call the destroy callback, so the
    // hook has to delete the collator itself.
    collationNeeded(nullptr, db, SQLITE_UTF16, "french");
    // Confirms that the failing path was really taken; without it the equal memory count could
    // mean that nothing had been attempted.
    EXPECT_EQ(sqlite3_errcode(db), SQLITE_BUSY);
    EXPECT_EQ(allocator->InUse(), before);
}

TEST_F(Collations, ManyConnectionsWithManyCollationsFitTheServiceAllocator)
{
    // More collator memory than the text library's default limit allows.
    constexpr int32_t kDefaultLimit = 0x3af000;
    // The eleven locales that have collation data; any other name would fail the statements below
    // as a missing collation.
    const std::vector<std::string> names = {"standard",  "pinyin", "french",    "spanish", "turkish", "catalan",
                                            "afrikaans", "czech",  "hungarian", "polish",  "romanian"};
    // The division rounds down and could stop just short of the limit, so 20 connections are
    // added. If a collator took 10000 bytes, 3862528 / 110000 gives 35, and 55 connections would
    // hold 605 collators, or 6050000 bytes.
    const int connections = static_cast<int>(kDefaultLimit / (sizeof(TCollator) * names.size())) + 20;
    TMallocAllocator* allocator = installServiceAllocator();
    int32_t before = allocator->InUse();
    std::vector<int32_t> dbs;
    for (int i = 0; i < connections; ++i) {
        // A separate owner lets the release at the end close these connections without touching
        // the one the fixture opened.
        Reply opened = send(DbRequest::Open, PeerEncoder().int32(kOwner + 1).string(":memory:").byte(1).byte(0));
        ASSERT_EQ(opened.int32(), 0);
        int32_t db = opened.int32();
        dbs.push_back(db);
        // Every connection has its own in-memory database, so each needs its own table.
        ASSERT_EQ(exec(kOwner + 1, db, "CREATE TABLE t(x)"), SQLITE_DONE);
        // Collations belong to a connection, so each new connection creates its own collator for
        // every name. Compiling the ORDER BY is enough to ask for it, even though the table is
        // empty.
        for (const std::string& name : names)
            ASSERT_EQ(exec(kOwner + 1, db, "SELECT x FROM t ORDER BY x COLLATE " + name), SQLITE_DONE)
                << "connection " << i << " collation " << name;
    }
    // Proves that the load really went past the limit; otherwise the successful statements would
    // show nothing about it.
    EXPECT_GT(allocator->InUse() - before, kDefaultLimit);
    // Closing the connections destroys their collators.
    EXPECT_EQ(call(DbRequest::ReleaseOwners, PeerEncoder().intArray(std::vector<int32_t>{kOwner + 1})),
              PeerEncoder().int32(0).bytes());
    EXPECT_EQ(allocator->InUse(), before);
}

} // namespace
