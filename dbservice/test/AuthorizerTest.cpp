// The authorizer and the collation hook as a client of the service meets them.
#include "dbservice/SqliteHooks.h"
#include "support/ServiceFixture.h"

#include <sqlite3.h>

namespace {

constexpr int32_t kOwner = 7;

TEST(SqliteAuthorizer, PragmasAttachFunctionsAndOtherActions)
{
    struct Case {
        int action;
        const char* first;
        const char* second;
        int answer;
    };
    const Case cases[] = {
        {SQLITE_PRAGMA, "synchronous", nullptr, SQLITE_OK},
        {SQLITE_PRAGMA, "journal_mode", "WAL", SQLITE_OK},
        {SQLITE_PRAGMA, "user_version", "3", SQLITE_OK},
        {SQLITE_PRAGMA, "collation_list", nullptr, SQLITE_OK},
        {SQLITE_PRAGMA, "compile_options", nullptr, SQLITE_OK},
        {SQLITE_PRAGMA, "database_list", nullptr, SQLITE_OK},
        {SQLITE_PRAGMA, "foreign_keys", "1", SQLITE_OK},
        {SQLITE_PRAGMA, "freelist_count", nullptr, SQLITE_OK},
        {SQLITE_PRAGMA, "page_count", nullptr, SQLITE_OK},
        {SQLITE_PRAGMA, "journal_size_limit", "1000", SQLITE_OK},
        {SQLITE_PRAGMA, "integrity_check", nullptr, SQLITE_OK},
        {SQLITE_PRAGMA, "quick_check", nullptr, SQLITE_OK},
        {SQLITE_PRAGMA, "cache_size", "100", SQLITE_IGNORE},
        {SQLITE_PRAGMA, "JOURNAL_MODE", "WAL", SQLITE_IGNORE},
        {SQLITE_PRAGMA, "writable_schema", "1", SQLITE_IGNORE},
        {SQLITE_PRAGMA, "page_size", nullptr, SQLITE_OK},
        {SQLITE_PRAGMA, "page_size", "8192", SQLITE_IGNORE},
        {SQLITE_PRAGMA, nullptr, nullptr, SQLITE_IGNORE},
        {SQLITE_ATTACH, ":memory:", nullptr, SQLITE_OK},
        {SQLITE_ATTACH, "/media/mmc/other.db", nullptr, SQLITE_DENY},
        {SQLITE_ATTACH, ":MEMORY:", nullptr, SQLITE_DENY},
        {SQLITE_ATTACH, nullptr, nullptr, SQLITE_DENY},
        {SQLITE_DETACH, "aux", nullptr, SQLITE_OK},
        {SQLITE_FUNCTION, nullptr, "fts3_tokenizer", SQLITE_DENY},
        {SQLITE_FUNCTION, nullptr, "FTS3_Tokenizer", SQLITE_DENY},
        {SQLITE_FUNCTION, nullptr, "load_extension", SQLITE_DENY},
        {SQLITE_FUNCTION, nullptr, "fts3_tokenizer_", SQLITE_OK},
        {SQLITE_FUNCTION, nullptr, "hex", SQLITE_OK},
        {SQLITE_FUNCTION, nullptr, "snippet", SQLITE_OK},
        {SQLITE_FUNCTION, nullptr, nullptr, SQLITE_OK},
        {SQLITE_SELECT, nullptr, nullptr, SQLITE_OK},
        {SQLITE_INSERT, "t", nullptr, SQLITE_OK},
    };
    for (const Case& c : cases) {
        // Null strings are replaced before they are joined, because adding a null pointer to a
        // std::string is undefined.
        SCOPED_TRACE(std::to_string(c.action) + " " + (c.first ? c.first : "(null)") + " " +
                     (c.second ? c.second : "(null)"));
        EXPECT_EQ(sqliteAuthorizer(nullptr, c.action, c.first, c.second, "main", nullptr), c.answer);
    }
}

// Opens its database through the service rather than with sqlite3_open, so the SQL runs on a
// connection that has the service's hooks installed.
class Authorizer : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        m_db = open(kOwner, "auth.db");
    }

    // The first column of each row of a query, as text.
    std::vector<std::string> column(const std::string& sql)
    {
        // Integers and other values come back in separate arrays, and the type list says which
        // array the next value is in. Types INTEGER, TEXT, INTEGER therefore read integers[0],
        // others[0], integers[1]. Entry i of the types is taken as the type of row i, so the query
        // must return a single column.
        int32_t stmt = prepare(kOwner, m_db, sql);
        Reply reply = send(DbRequest::StepRows, PeerEncoder().int32(kOwner).int32(stmt).int32(100).byte(0));
        // The reply is read strictly in sequence, so fields that are not needed, such as this
        // result code and the strings, still have to be consumed to reach the arrays.
        reply.int32();
        int32_t rows = reply.int32();
        reply.strings();
        auto types = reply.intArray();
        auto integers = reply.longArray();
        auto others = reply.arrayOfByteArrays();
        // The reply has been decoded into local arrays by now, so the statement can go before the
        // values are built.
        finalize(kOwner, stmt);
        std::vector<std::string> values;
        size_t integer = 0;
        size_t other = 0;
        // A reply without a type array gives an empty list. The other two arrays are only
        // dereferenced once a type asks for a value from them.
        for (int32_t i = 0; i < rows && types; ++i) {
            int32_t type = types->at(static_cast<size_t>(i));
            if (type == SQLITE_INTEGER) {
                values.push_back(std::to_string(integers->at(integer++)));
            } else {
                const auto& cell = others->at(other++);
                // Everything that is not an integer uses up one entry here, SQL nulls included, so
                // the index stays in step with the types.
                values.push_back(cell ? std::string(cell->begin(), cell->end()) : "NULL");
            }
        }
        return values;
    }

    int32_t m_db = 0;
};

TEST_F(Authorizer, AllowedPragmasRunAndOthersAreSilentlyIgnored)
{
    EXPECT_EQ(column("PRAGMA journal_mode=WAL"), std::vector<std::string>{"wal"});
    EXPECT_EQ(exec(kOwner, m_db, "PRAGMA user_version=5"), SQLITE_DONE);
    EXPECT_EQ(column("PRAGMA user_version"), std::vector<std::string>{"5"});
    // Upper case is not the allowed name: ignored without an error.
    EXPECT_EQ(exec(kOwner, m_db, "PRAGMA USER_VERSION=6"), SQLITE_DONE);
    EXPECT_EQ(column("PRAGMA user_version"), std::vector<std::string>{"5"});
    EXPECT_EQ(exec(kOwner, m_db, "PRAGMA cache_size=100"), SQLITE_DONE);
    EXPECT_EQ(column("PRAGMA cache_size"), std::vector<std::string>{});
    // The page size can be read, not changed.
    EXPECT_EQ(exec(kOwner, m_db, "PRAGMA page_size=8192"), SQLITE_DONE);
    EXPECT_EQ(exec(kOwner, m_db, "CREATE TABLE t(a)"), SQLITE_DONE);
    // The read carries no argument and is allowed; 4096 instead of 8192 shows that the write above
    // was not carried out.
    EXPECT_EQ(column("PRAGMA page_size"), std::vector<std::string>{"4096"});
}

// Refusing the fts3_tokenizer function must not break the full-text modules themselves. Both
// tables live in the same database, hence a name per module, and only the second row contains the
// word "virtual".
TEST_F(Authorizer, FullTextTablesWorkUnderTheAuthorizer)
{
    for (const char* module : {"fts3", "fts4"}) {
        SCOPED_TRACE(module);
        std::string table = std::string("docs_") + module;
        EXPECT_EQ(exec(kOwner, m_db, "CREATE VIRTUAL TABLE " + table + " USING " + module + "(body)"), SQLITE_DONE);
        EXPECT_EQ(exec(kOwner, m_db, "INSERT INTO " + table + " VALUES('native database service')"), SQLITE_DONE);
        EXPECT_EQ(exec(kOwner, m_db, "INSERT INTO " + table + " VALUES('bridge to the virtual machine')"), SQLITE_DONE);
        EXPECT_EQ(column("SELECT body FROM " + table + " WHERE body MATCH 'virtual'"),
                  std::vector<std::string>{"bridge to the virtual machine"});
    }
}

TEST_F(Authorizer, AttachFromSqlIsDeniedExceptInMemory)
{
    EXPECT_EQ(exec(kOwner, m_db, "ATTACH DATABASE '" + path("x.db") + "' AS x"), SQLITE_AUTH);
    // SQLite hands the authorizer a file name only when it is a plain string literal. This
    // expression would evaluate to ":memory:", but the authorizer sees null and denies it.
    EXPECT_EQ(exec(kOwner, m_db, "ATTACH DATABASE ':mem' || 'ory:' AS x"), SQLITE_AUTH);
    EXPECT_EQ(exec(kOwner, m_db, "ATTACH DATABASE ':memory:' AS m"), SQLITE_DONE);
    EXPECT_EQ(exec(kOwner, m_db, "CREATE TABLE m.t(a)"), SQLITE_DONE);
    EXPECT_EQ(exec(kOwner, m_db, "DETACH DATABASE m"), SQLITE_DONE);
    // Ordinary SQL still prepares on the connection after the refusals.
    int32_t attach = prepare(kOwner, m_db, "SELECT 1");
    finalize(kOwner, attach);
    // A bound file name is unknown while the statement is compiled, so the authorizer again sees
    // null. The refusal therefore comes from the prepare itself, with statement handle 0, before
    // anything could be bound.
    EXPECT_EQ(call(DbRequest::Prepare, PeerEncoder().int32(kOwner).int32(m_db).text("ATTACH DATABASE ? AS p")),
              PeerEncoder().int32(SQLITE_AUTH).int32(0).bytes());
}

TEST(CollationNames, MatchTheLocaleIndexesIgnoringCase)
{
    // The position in this list is the expected index: "standard" is 0, "french" 2 and "romanian"
    // 17. Reordering the names changes what the test demands, and openLocaleCollator takes the
    // same kind of index.
    const char* names[] = {"standard", "pinyin",  "french",    "spanish", "twchinese", "hkchinese",
                           "turkish",  "catalan", "afrikaans", "hebrew",  "arabic",    "japanese",
                           "korean",   "czech",   "hungarian", "polish",  "thai",      "romanian"};
    int index = 0;
    for (const char* name : names) {
        EXPECT_EQ(localeIndexOfCollation(name), index) << name;
        std::string upper(name);
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(localeIndexOfCollation(upper.c_str()), index) << upper;
        ++index;
    }
    // Only whole names count: a trailing space or an extra letter is enough to miss. SQLite's
    // built-in "binary" and "nocase" are not locale names either.
    for (const char* other : {"", "croatian", "french ", "standardx", "binary", "nocase"})
        EXPECT_EQ(localeIndexOfCollation(other), -1) << other;
    EXPECT_EQ(localeIndexOfCollation(nullptr), -1);
}

// A known locale without data ("thai", "korean") and a name that is no locale at all ("klingon")
// must look the same to the client. SQLite resolves collations while compiling, so the prepare
// fails with handle 0, and the message repeats the name from the SQL. The table has to exist, or
// the prepare would fail for that reason instead.
TEST_F(Authorizer, CollationWithoutDataIsMissing)
{
    EXPECT_EQ(exec(kOwner, m_db, "CREATE TABLE words(w)"), SQLITE_DONE);
    for (const char* name : {"thai", "korean", "klingon"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(DbRequest::Prepare, PeerEncoder().int32(kOwner).int32(m_db).text(
                                               std::string("SELECT w FROM words ORDER BY w COLLATE ") + name)),
                  PeerEncoder().int32(SQLITE_ERROR_MISSING_COLLSEQ).int32(0).bytes());
        EXPECT_EQ(call(DbRequest::ErrMsg, PeerEncoder().int32(kOwner).int32(m_db)),
                  PeerEncoder().int32(0).string(std::string("no such collation sequence: ") + name).bytes());
    }
}

} // namespace
