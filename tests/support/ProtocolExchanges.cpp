/*
 * Builds the rows of requests and expected replies that exercise the database protocol. The rows
 * form one session rather than independent cases: a handle returned by one row is named by the
 * rows after it, and values bound, inserted or written early come back in later replies. An
 * expected reply is written out in full with the encoder, except in three status rows, which leave
 * it empty and carry a check that reads the actual reply field by field. A second, short table
 * holds requests whose type the protocol does not have.
 */
#include "support/ProtocolExchanges.h"

#include <sqlite3.h>

// The rows must run in this order and on fresh database files, since CREATE TABLE fails on a
// second run. "step rows" expects the blob 1, 2, 3, so it stands before "blob write", which turns
// it into 1, 8, 3. "reset" comes before the second round of binds because SQLite refuses to bind
// to a statement that was stepped and not reset. "error message" expects "not an error" and so
// follows a request that succeeded. A new row that inserts into t or prepares a statement can
// shift the rowids, counts and handles expected after it.
std::vector<Exchange> everyRequestExchanges(const ExchangePlace& place)
{
    // The handles are predicted before any request is sent. Databases, statements and blobs are
    // numbered apart, so db and insert can both have index 0 while both are open; the request type
    // tells which kind a handle means.
    const int32_t db = place.handle(0);
    const int32_t insert = place.handle(0);
    // The select takes over slot 0 because "finalize insert" runs before "prepare select" and
    // frees it.
    const int32_t select = place.handle(0);
    // Prepared while the select still holds slot 0, so it gets slot 1. Moving "finalize select"
    // ahead of "prepare one column" would make this index wrong.
    const int32_t column = place.handle(1);
    const int32_t blob = place.handle(0);
    // The second letter is written as its two UTF-8 bytes, so the text has 5 characters but 6
    // bytes, and a reply that counted characters would not match. The hex escape ends at the l,
    // which is not a hex digit; a letter from a to f in its place would be read as part of the
    // escape.
    const std::string greeting = "h\xC3\xA9llo";

    // "step rows" shows how rows are packed: the type codes row by row, then one array of
    // integers, one shared by texts, blobs and nulls, and one of doubles. The second row, types 1,
    // 5, 4, 2, takes 7 from the integers, the empty entry and the four zero bytes from the shared
    // array, and 2.5 from the doubles. "batch insert" sends its row the same way. In "step column
    // int", 1 << 40 comes back as 0 because only its low 32 bits are kept, and the limit of 2 is
    // met before the last row, hence SQLITE_ROW.
    return {
        {"library version",
         DbRequest::LibVersion,
         PeerEncoder(),
         PeerEncoder().int32(0).string(sqlite3_libversion()),
         {}},
        {"open",
         DbRequest::Open,
         PeerEncoder().int32(kExchangeOwner).string(place.path("main.db")).byte(1).byte(0),
         PeerEncoder().int32(0).int32(db),
         {}},
        {"exec create",
         DbRequest::Exec,
         PeerEncoder().int32(kExchangeOwner).int32(db).text("CREATE TABLE t(a INTEGER, b TEXT, c BLOB, d REAL)"),
         PeerEncoder().int32(SQLITE_DONE),
         {}},
        {"prepare insert",
         DbRequest::Prepare,
         PeerEncoder().int32(kExchangeOwner).int32(db).text("INSERT INTO t VALUES(?1, :b, ?3, ?4)"),
         PeerEncoder().int32(0).int32(insert),
         {}},
        {"parameter count",
         DbRequest::BindParameterCount,
         PeerEncoder().int32(kExchangeOwner).int32(insert),
         PeerEncoder().int32(0).int32(4),
         {}},
        {"parameter index",
         DbRequest::BindParameterIndex,
         PeerEncoder().int32(kExchangeOwner).int32(insert).string(":b"),
         PeerEncoder().int32(0).int32(2),
         {}},
        {"parameter index, 16-bit name",
         DbRequest::BindParameterIndex,
         PeerEncoder().int32(kExchangeOwner).int32(insert).string16(u"?3"),
         PeerEncoder().int32(0).int32(3),
         {}},
        {"parameter name",
         DbRequest::BindParameterName,
         PeerEncoder().int32(kExchangeOwner).int32(insert).int32(2),
         PeerEncoder().int32(0).string(":b"),
         {}},
        {"parameter name beyond count",
         DbRequest::BindParameterName,
         PeerEncoder().int32(kExchangeOwner).int32(insert).int32(9),
         PeerEncoder().int32(0).nullString(),
         {}},
        {"bind int64",
         DbRequest::BindInt64,
         PeerEncoder().int32(kExchangeOwner).int32(insert).int32(1).int64(int64_t(1) << 40),
         PeerEncoder().int32(0),
         {}},
        {"bind text",
         DbRequest::BindText,
         PeerEncoder().int32(kExchangeOwner).int32(insert).int32(2).text(greeting),
         PeerEncoder().int32(0),
         {}},
        {"bind blob",
         DbRequest::BindBlob,
         PeerEncoder().int32(kExchangeOwner).int32(insert).int32(3).byteArray(Bytes{1, 2, 3}),
         PeerEncoder().int32(0),
         {}},
        {"bind double",
         DbRequest::BindDouble,
         PeerEncoder().int32(kExchangeOwner).int32(insert).int32(4).int64(bitsOf(2.5)),
         PeerEncoder().int32(0),
         {}},
        {"bind out of range",
         DbRequest::BindInt,
         PeerEncoder().int32(kExchangeOwner).int32(insert).int32(5).int32(1),
         PeerEncoder().int32(SQLITE_RANGE),
         {}},
        {"step insert",
         DbRequest::Step,
         PeerEncoder().int32(kExchangeOwner).int32(insert),
         PeerEncoder().int32(SQLITE_DONE),
         {}},
        {"last insert rowid",
         DbRequest::LastInsertRowId,
         PeerEncoder().int32(kExchangeOwner).int32(db),
         PeerEncoder().int32(0).int64(1),
         {}},
        {"changes",
         DbRequest::Changes,
         PeerEncoder().int32(kExchangeOwner).int32(db),
         PeerEncoder().int32(0).int32(1),
         {}},
        {"reset", DbRequest::Reset, PeerEncoder().int32(kExchangeOwner).int32(insert), PeerEncoder().int32(0), {}},
        {"bind int",
         DbRequest::BindInt,
         PeerEncoder().int32(kExchangeOwner).int32(insert).int32(1).int32(7),
         PeerEncoder().int32(0),
         {}},
        {"bind null",
         DbRequest::BindNull,
         PeerEncoder().int32(kExchangeOwner).int32(insert).int32(2),
         PeerEncoder().int32(0),
         {}},
        {"bind zero blob",
         DbRequest::BindZeroBlob,
         PeerEncoder().int32(kExchangeOwner).int32(insert).int32(3).int32(4),
         PeerEncoder().int32(0),
         {}},
        {"step second insert",
         DbRequest::Step,
         PeerEncoder().int32(kExchangeOwner).int32(insert),
         PeerEncoder().int32(SQLITE_DONE),
         {}},
        {"clear and reset",
         DbRequest::ClearAndReset,
         PeerEncoder().int32(kExchangeOwner).int32(insert),
         PeerEncoder().int32(0),
         {}},
        {"batch insert",
         DbRequest::BatchInsert,
         PeerEncoder()
             .int32(kExchangeOwner)
             .int32(insert)
             .intArray(std::vector<int32_t>{1, 3, 4, 2})
             .longArray(std::vector<int64_t>{-5})
             .arrayOfByteArrays(std::vector<std::optional<Bytes>>{asBytes("x"), Bytes{9}})
             .longArray(std::vector<int64_t>{bitsOf(-0.5)}),
         PeerEncoder().int32(0).int64(3),
         {}},
        {"finalize insert",
         DbRequest::Finalize,
         PeerEncoder().int32(kExchangeOwner).int32(insert),
         PeerEncoder().int32(0),
         {}},
        {"prepare select",
         DbRequest::Prepare,
         PeerEncoder().int32(kExchangeOwner).int32(db).text("SELECT a, b, c, d FROM t ORDER BY rowid"),
         PeerEncoder().int32(0).int32(select),
         {}},
        {"column count",
         DbRequest::ColumnCount,
         PeerEncoder().int32(kExchangeOwner).int32(select),
         PeerEncoder().int32(0).int32(4),
         {}},
        {"column name",
         DbRequest::ColumnName,
         PeerEncoder().int32(kExchangeOwner).int32(select).int32(1),
         PeerEncoder().int32(0).string("b"),
         {}},
        {"step rows",
         DbRequest::StepRows,
         PeerEncoder().int32(kExchangeOwner).int32(select).int32(10).byte(1),
         PeerEncoder()
             .int32(SQLITE_DONE)
             .int32(3)
             .int32(4)
             .string("a")
             .string("b")
             .string("c")
             .string("d")
             .intArray(std::vector<int32_t>{1, 3, 4, 2, 1, 5, 4, 2, 1, 3, 4, 2})
             .longArray(std::vector<int64_t>{int64_t(1) << 40, 7, -5})
             .arrayOfByteArrays(std::vector<std::optional<Bytes>>{asBytes(greeting), Bytes{1, 2, 3}, std::nullopt,
                                                                  Bytes{0, 0, 0, 0}, asBytes("x"), Bytes{9}})
             // A reset keeps the bindings: the second row still has 2.5.
             .longArray(std::vector<int64_t>{bitsOf(2.5), bitsOf(2.5), bitsOf(-0.5)}),
         {}},
        {"prepare one column",
         DbRequest::Prepare,
         PeerEncoder().int32(kExchangeOwner).int32(db).text("SELECT a FROM t ORDER BY rowid"),
         PeerEncoder().int32(0).int32(column),
         {}},
        {"step column int",
         DbRequest::StepColumnInt,
         PeerEncoder().int32(kExchangeOwner).int32(column).int32(2).int32(-9),
         PeerEncoder().int32(SQLITE_ROW).intArray(std::vector<int32_t>{0, 7}),
         {}},
        {"reset column",
         DbRequest::Reset,
         PeerEncoder().int32(kExchangeOwner).int32(column),
         PeerEncoder().int32(0),
         {}},
        {"step column int64",
         DbRequest::StepColumnInt64,
         PeerEncoder().int32(kExchangeOwner).int32(column).int32(5).int64(-9),
         PeerEncoder().int32(SQLITE_DONE).longArray(std::vector<int64_t>{int64_t(1) << 40, 7, -5}),
         {}},
        {"blob open",
         DbRequest::BlobOpen,
         PeerEncoder().int32(kExchangeOwner).int32(db).string("main").string("t").string("c").int64(1).int32(1),
         PeerEncoder().int32(0).int32(blob),
         {}},
        {"blob bytes",
         DbRequest::BlobBytes,
         PeerEncoder().int32(kExchangeOwner).int32(blob),
         PeerEncoder().int32(0).int32(3),
         {}},
        {"blob write",
         DbRequest::BlobWrite,
         PeerEncoder().int32(kExchangeOwner).int32(blob).byteArray(Bytes{8}).int32(1),
         PeerEncoder().int32(0),
         {}},
        {"blob read",
         DbRequest::BlobRead,
         PeerEncoder().int32(kExchangeOwner).int32(blob).int32(3).int32(0),
         PeerEncoder().int32(0).byteArray(Bytes{1, 8, 3}),
         {}},
        {"blob read past the end",
         DbRequest::BlobRead,
         PeerEncoder().int32(kExchangeOwner).int32(blob).int32(4).int32(0),
         PeerEncoder().int32(SQLITE_ERROR).byteArray(Bytes{0, 0, 0, 0}),
         {}},
        {"blob close",
         DbRequest::BlobClose,
         PeerEncoder().int32(kExchangeOwner).int32(blob),
         PeerEncoder().int32(0),
         {}},
        {"status of an unknown counter",
         DbRequest::Status,
         PeerEncoder().int32(1000).int32(0),
         PeerEncoder().int32(SQLITE_MISUSE).int32(0).int32(0),
         {}},
        {"status of memory used", DbRequest::Status, PeerEncoder().int32(SQLITE_STATUS_MEMORY_USED).int32(0),
         PeerEncoder(),
         [](PeerDecoder& r) {
             // The amounts depend on what SQLite has allocated so far, so only their signs and
             // relation are checked. Each read moves the decoder forward, so the result code has
             // to be taken first.
             EXPECT_EQ(r.int32(), 0);
             int32_t current = r.int32();
             int32_t highwater = r.int32();
             // The connection from "open" is still there, so some memory must be in use.
             EXPECT_GT(current, 0);
             // The mark is the highest value reached so far; it equals the current one when memory
             // use is at its peak.
             EXPECT_GE(highwater, current);
         }},
        {"all status", DbRequest::AllStatus, PeerEncoder(), PeerEncoder(),
         [](PeerDecoder& r) {
             EXPECT_EQ(r.int32(), 0);
             auto values = r.intArray();
             // A failed ASSERT leaves the lambda at once, so a missing array is not dereferenced
             // and a short one is not indexed up to 14 below.
             ASSERT_TRUE(values.has_value());
             ASSERT_EQ(values->size(), 15u);
             // Entries 0 and 1 are held to the same relation as the pair in the single status
             // reply.
             EXPECT_GT((*values)[0], 0);
             EXPECT_GE((*values)[1], (*values)[0]);
             // Only main.db is open at this point. The row therefore belongs between "open" and
             // "close", and the count is off if anything else in the same process holds a
             // connection.
             EXPECT_EQ((*values)[13], 1) << "open connections";
             EXPECT_EQ((*values)[14], 64);
         }},
        {"connection status", DbRequest::DbStatus, PeerEncoder().int32(kExchangeOwner).int32(db), PeerEncoder(),
         [](PeerDecoder& r) {
             EXPECT_EQ(r.int32(), 0);
             auto values = r.intArray();
             ASSERT_TRUE(values.has_value());
             EXPECT_EQ(values->size(), 4u);
             // The statements above have read and written pages through this connection, so its
             // cache cannot be empty, though the amount is not fixed.
             EXPECT_GT((*values)[1], 0) << "cache used";
         }},
        {"attach without key",
         DbRequest::Attach,
         PeerEncoder()
             .int32(kExchangeOwner)
             .int32(db)
             .string(place.path("other.db"))
             .string("aux")
             .int32(0)
             .nullArray(),
         PeerEncoder().int32(0),
         {}},
        {"exec in attached",
         DbRequest::Exec,
         PeerEncoder().int32(kExchangeOwner).int32(db).text("CREATE TABLE aux.u(x)"),
         PeerEncoder().int32(SQLITE_DONE),
         {}},
        {"error message",
         DbRequest::ErrMsg,
         PeerEncoder().int32(kExchangeOwner).int32(db),
         PeerEncoder().int32(0).string("not an error"),
         {}},
        {"finalize select",
         DbRequest::Finalize,
         PeerEncoder().int32(kExchangeOwner).int32(select),
         PeerEncoder().int32(0),
         {}},
        {"finalize column",
         DbRequest::Finalize,
         PeerEncoder().int32(kExchangeOwner).int32(column),
         PeerEncoder().int32(0),
         {}},
        {"close", DbRequest::Close, PeerEncoder().int32(kExchangeOwner).int32(db), PeerEncoder().int32(0), {}},
        {"close again", DbRequest::Close, PeerEncoder().int32(kExchangeOwner).int32(db), PeerEncoder().int32(0), {}},
        {"release owners",
         DbRequest::ReleaseOwners,
         PeerEncoder().intArray(std::vector<int32_t>{kExchangeOwner, 99}),
         PeerEncoder().int32(0),
         {}},
    };
}

// Two of the types sit directly beside the ends of the range, where a bound that is off by one
// would let them through. Each body starts with the owner, as most requests of the table above do.
std::vector<OutsideExchange> outsideTypeExchanges()
{
    // Braces reject narrowing, so the computed types must be compile-time constants that fit
    // int16_t.
    return {
        {300, PeerEncoder().int32(kExchangeOwner).int32(0x01000000)},
        {kFirstDbRequest - 1, PeerEncoder().int32(kExchangeOwner)},
        {kLastDbRequest + 1, PeerEncoder().int32(kExchangeOwner)},
    };
}
