// SQL from the JVM never reaches a native address: the functions of the
// library that hand one out or call through one are refused however the
// statement names or reaches them, velm lives on, and the full-text tables
// with the built-in tokenizers keep working.
#include "support/VelmFixture.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int32_t kOwner = 7;

using VelmProtocol = VelmStarted;

// Eight bytes that, registered as a tokenizer, make the next full-text
// table call through 0x4141414141414141.
const std::string kChosenAddress = "X'4141414141414141'";

struct Binding {
    int32_t index;
    bool blob; // bound as a blob rather than text
    std::string value;
};

struct HostileCase {
    const char* what;
    std::vector<std::string> setup; // each answers SQLITE_DONE
    std::string statement;          // refused at prepare
    std::vector<Binding> bindings;  // what the statement would have been given
    std::string message;            // the connection's error message afterwards
};

class NativePointer : public VelmProtocol {
protected:
    std::string errorMessage(int32_t db)
    {
        PeerDecoder reply = call(DbRequest::ErrMsg, PeerEncoder().int32(kOwner).int32(db));
        EXPECT_EQ(reply.int32(), 0);
        return reply.string().value_or("(null)");
    }

    // Sends the statement as the JVM would: prepare, bind, step to the end.
    // Answers the prepare's code.
    int32_t run(int32_t db, const std::string& sql, const std::vector<Binding>& bindings)
    {
        PeerDecoder prepared = call(DbRequest::Prepare, PeerEncoder().int32(kOwner).int32(db).byteArray(asBytes(sql)));
        int32_t rc = prepared.int32();
        int32_t stmt = prepared.int32();
        if (rc != SQLITE_OK)
            return rc;
        for (const Binding& b : bindings)
            call(b.blob ? DbRequest::BindBlob : DbRequest::BindText,
                 PeerEncoder().int32(kOwner).int32(stmt).int32(b.index).byteArray(asBytes(b.value)));
        while (call(DbRequest::Step, PeerEncoder().int32(kOwner).int32(stmt)).int32() == SQLITE_ROW) { }
        call(DbRequest::Finalize, PeerEncoder().int32(kOwner).int32(stmt));
        return rc;
    }

    // velm is still running, the connection answers, and a full-text table
    // with the default tokenizer can be created and searched on it.
    void expectServing(int32_t db)
    {
        ASSERT_NO_FATAL_FAILURE(expectRunning());
        EXPECT_EQ(cells(kOwner, db, "SELECT 'answers'"), (std::vector<std::optional<Bytes>>{asBytes("answers")}));
        EXPECT_EQ(exec(kOwner, db, "CREATE VIRTUAL TABLE f USING fts3(c)"), SQLITE_DONE);
        EXPECT_EQ(exec(kOwner, db, "INSERT INTO f VALUES('still serving')"), SQLITE_DONE);
        EXPECT_EQ(cells(kOwner, db, "SELECT c FROM f WHERE c MATCH 'serving'"),
                  (std::vector<std::optional<Bytes>>{asBytes("still serving")}));
        ASSERT_NO_FATAL_FAILURE(expectRunning());
    }

    void expectRunning()
    {
        std::optional<jvmpeer::ExitStatus> ended = m_velm->waitExit(0);
        ASSERT_FALSE(ended.has_value()) << "velm has ended with "
                                        << (ended->exited ? "exit status " + std::to_string(ended->code)
                                                          : "signal " + std::to_string(ended->signal));
    }
};

TEST_F(NativePointer, FunctionsThatReachAddressesAreRefusedAndVelmLives)
{
    const std::string registerChosen = "fts3_tokenizer('simple', " + kChosenAddress + ")";
    // SQLite answers a denied function with the generic error code and names
    // the function as the statement writes it.
    const std::string denied = "not authorized to use function: ";
    const std::vector<HostileCase> cases = {
        {"address of a tokenizer", {}, "SELECT hex(fts3_tokenizer('simple'))", {}, denied + "fts3_tokenizer"},
        {"tokenizer at a chosen address", {}, "SELECT " + registerChosen, {}, denied + "fts3_tokenizer"},
        {"upper-case name",
         {},
         "SELECT FTS3_TOKENIZER('simple', " + kChosenAddress + ")",
         {},
         denied + "FTS3_TOKENIZER"},
        {"mixed-case name", {}, "SELECT hex(Fts3_Tokenizer('porter'))", {}, denied + "Fts3_Tokenizer"},
        {"bound name and address",
         {},
         "SELECT fts3_tokenizer(?1, ?2)",
         {{1, false, "simple"}, {2, true, "AAAAAAAA"}},
         denied + "fts3_tokenizer"},
        {"bound name", {}, "SELECT hex(fts3_tokenizer(?))", {{1, false, "simple"}}, denied + "fts3_tokenizer"},
        {"temporary view",
         {"CREATE TEMP VIEW v AS SELECT " + registerChosen + " AS p"},
         "SELECT p FROM v",
         {},
         denied + "fts3_tokenizer"},
        // A view in the schema: SQLite's own rule for functions that only a
        // statement may call answers before the authorizer is asked.
        {"view",
         {"CREATE VIEW v AS SELECT hex(fts3_tokenizer('simple')) AS p"},
         "SELECT p FROM v",
         {},
         "unsafe use of fts3_tokenizer()"},
        {"temporary trigger",
         {"CREATE TABLE t(a)", "CREATE TEMP TRIGGER tr AFTER INSERT ON t BEGIN SELECT " + registerChosen + "; END"},
         "INSERT INTO t VALUES(1)",
         {},
         denied + "fts3_tokenizer"},
        {"trigger",
         {"CREATE TABLE t(a)", "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT " + registerChosen + "; END"},
         "INSERT INTO t VALUES(1)",
         {},
         denied + "fts3_tokenizer"},
        {"check constraint of a temporary table",
         {},
         "CREATE TEMP TABLE c(a CHECK (" + registerChosen + " IS NOT NULL))",
         {},
         denied + "fts3_tokenizer"},
        {"library loaded by name",
         {},
         "SELECT load_extension('/media/mmc/lib.so', 'entry')",
         {},
         denied + "load_extension"},
    };
    int index = 0;
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A connection per case: a tokenizer registered by one case stays on
        // its connection only.
        int32_t db = openDb(kOwner, "/media/mmc/case" + std::to_string(index++) + ".db");
        for (const std::string& sql : c.setup)
            ASSERT_EQ(exec(kOwner, db, sql), SQLITE_DONE) << sql;
        EXPECT_EQ(run(db, c.statement, c.bindings), SQLITE_ERROR) << c.statement;
        EXPECT_EQ(errorMessage(db), c.message);
        ASSERT_NO_FATAL_FAILURE(expectServing(db));
        EXPECT_EQ(call(DbRequest::Close, PeerEncoder().int32(kOwner).int32(db)).int32(), SQLITE_OK);
    }
}

// A database file is input too: a schema written by another program can
// hold a CHECK constraint that calls the tokenizer function on every insert,
// and schema text is not seen by the authorizer. The connection's own
// setting refuses the registration.
TEST_F(NativePointer, ASchemaInTheFileCannotRegisterATokenizer)
{
    {
        sqlite3* file = nullptr;
        ASSERT_EQ(sqlite3_open(devicePath("/media/mmc/crafted.db").c_str(), &file), SQLITE_OK);
        const std::string craft = "CREATE TABLE c(a);"
                                  "PRAGMA writable_schema=ON;"
                                  "UPDATE sqlite_schema SET sql='CREATE TABLE c(a CHECK ("
                                  "fts3_tokenizer(''simple'', X''4141414141414141'') IS NOT NULL))' "
                                  "WHERE name='c';"
                                  "PRAGMA writable_schema=OFF;";
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(file, craft.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        ASSERT_EQ(sqlite3_close(file), SQLITE_OK);
    }
    int32_t db = openDb(kOwner, "/media/mmc/crafted.db");
    EXPECT_EQ(exec(kOwner, db, "INSERT INTO c VALUES(1)"), SQLITE_ERROR);
    EXPECT_EQ(errorMessage(db), "fts3tokenize disabled");
    expectServing(db);
    EXPECT_EQ(cells(kOwner, db, "SELECT quote(count(*)) FROM c"), (std::vector<std::optional<Bytes>>{asBytes("0")}));
}

struct FullTextCase {
    const char* what;
    std::string declaration; // the module and its arguments
    std::vector<std::string> rows;
    std::string query; // the MATCH expression
    std::vector<std::string> found;
};

TEST_F(NativePointer, FullTextTablesWithBuiltInTokenizersWork)
{
    const std::vector<FullTextCase> cases = {
        {"fts3, default tokenizer",
         "fts3(body)",
         {"Native Database Service", "bridge to the machine"},
         "database",
         {"Native Database Service"}},
        {"fts3, simple",
         "fts3(body, tokenize=simple)",
         {"open the card", "close the card", "opened"},
         "open",
         {"open the card"}},
        {"fts3, porter",
         "fts3(body, tokenize=porter)",
         {"running dogs", "a quiet cat", "he runs"},
         "run",
         {"running dogs", "he runs"}},
        {"fts4, unicode61",
         "fts4(body, tokenize=unicode61)",
         {"\xC3\x89lan vital", "elan", "plan"},
         "elan",
         {"\xC3\x89lan vital", "elan"}},
        {"fts4, unicode61 keeping diacritics",
         "fts4(body, tokenize=unicode61 \"remove_diacritics=0\")",
         {"\xC3\x89lan vital", "elan"},
         "elan",
         {"elan"}},
    };
    int32_t db = openDb(kOwner, "/media/mmc/fulltext.db");
    int index = 0;
    for (const FullTextCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string table = "docs" + std::to_string(index++);
        ASSERT_EQ(exec(kOwner, db, "CREATE VIRTUAL TABLE " + table + " USING " + c.declaration), SQLITE_DONE);
        for (const std::string& row : c.rows)
            EXPECT_EQ(exec(kOwner, db, "INSERT INTO " + table + "(body) VALUES('" + row + "')"), SQLITE_DONE);
        std::vector<std::optional<Bytes>> expected;
        for (const std::string& row : c.found)
            expected.push_back(asBytes(row));
        EXPECT_EQ(cells(kOwner, db, "SELECT body FROM " + table + " WHERE body MATCH '" + c.query + "' ORDER BY rowid"),
                  expected);
    }
    // The tokenizers themselves, by name, through the tokenizer table.
    EXPECT_EQ(exec(kOwner, db, "CREATE VIRTUAL TABLE words USING fts3tokenize(porter)"), SQLITE_DONE);
    EXPECT_EQ(cells(kOwner, db, "SELECT token FROM words WHERE input = 'Running dogs'"),
              (std::vector<std::optional<Bytes>>{asBytes("run"), asBytes("dog")}));
}

} // namespace
