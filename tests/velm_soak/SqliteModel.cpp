/*
 * Replays an owner's requests on a local SQLite and works out what the service's replies have to
 * be. execute() decodes a payload, runs it at once on the objects in the three handle maps and
 * returns an Expectation: exact bytes, a check function, or an object still waiting for its
 * handle. complete() then judges the reply and files such an object under the handle the service
 * chose. So a request that makes an object has to be completed before a later one can use it.
 * Error codes mostly come from SQLite itself, which is why odd arguments are passed on rather than
 * filtered.
 */
#include "SqliteModel.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>

namespace soak {

namespace {

// The service's own code for a reply that would outgrow its payload budget.
constexpr int32_t kBudgetCode = 65536;
// stepRows() compares with a strict greater-than after each whole row, so exactly this many
// counted bytes still pass: 130944 integers of 8 bytes fit, one more does not.
constexpr int64_t kRowBudget = 1047552;
// Column lists: the first byte sizes past the budget (as the JVM's int counts them).
constexpr uint64_t kIntListLimit = 1047556;
constexpr uint64_t kLongListLimit = 1047560;
// What a prepare answers for a text without a statement.
constexpr int32_t kNoStatement = -1;
// Only paths that begin with this are moved under the model's prefix.
constexpr const char* kMediaPrefix = "/media/mmc/";

// The pragmas the service lets a connection run; any other is ignored.
int modelAuthorizer(void*, int action, const char* first, const char*, const char*, const char*)
{
    static const char* const kAllowed[] = {"synchronous",     "journal_mode",       "user_version",    "collation_list",
                                           "compile_options", "database_list",      "foreign_keys",    "freelist_count",
                                           "page_count",      "journal_size_limit", "integrity_check", "quick_check"};
    if (action == SQLITE_PRAGMA) {
        for (const char* name : kAllowed)
            if (first != nullptr && std::strcmp(first, name) == 0)
                return SQLITE_OK;
        // IGNORE lets the prepare succeed with a statement that does nothing; DENY would make it
        // fail with an authorization error and change the expected code.
        return SQLITE_IGNORE;
    }
    // SQL text may attach only an in-memory database. A null name is denied too. Files get in
    // through attach(), which takes this callback off for its own statement.
    if (action == SQLITE_ATTACH)
        return first != nullptr && std::strcmp(first, ":memory:") == 0 ? SQLITE_OK : SQLITE_DENY;
    return SQLITE_OK;
}

Bytes replyOf(const PeerEncoder& encoder)
{
    return encoder.bytes();
}

Expectation exact(const PeerEncoder& encoder)
{
    Expectation e;
    e.reply = replyOf(encoder);
    return e;
}

Expectation exactCode(int32_t rc)
{
    return exact(PeerEncoder().int32(rc));
}

// SQLite answers null for a name that does not exist, such as that of an unnamed parameter, and
// the reply keeps this apart from an empty string.
PeerEncoder& encodeText(PeerEncoder& out, const char* text)
{
    return text == nullptr ? out.nullString() : out.string(text);
}

// A byte array of the request as SQLite takes it: null stays null, an empty
// array is a zero-length value at a valid address.
const void* dataOf(const std::optional<Bytes>& bytes)
{
    // data() of an empty vector may be null, which SQLite would bind as NULL instead of an empty
    // value, so a static byte lends its address.
    static const uint8_t kEmpty = 0;
    if (!bytes)
        return nullptr;
    return bytes->empty() ? &kEmpty : bytes->data();
}

// A null array gives -1, to go with the null pointer of dataOf(). Callers that need another length
// for null test the optional themselves, as batchInsert() does.
int sizeOf(const std::optional<Bytes>& bytes)
{
    return bytes ? static_cast<int>(bytes->size()) : -1;
}

// An object that waits for the handle the service's reply gives it.
Expectation newObject(Table table, void* object)
{
    // The object is already open but in no map yet, and e.created holds the pointer to it.
    // complete() has to be called to file or free it; until then release() does not see it.
    Expectation e;
    e.kind = Expectation::Kind::kNewHandle;
    e.table = table;
    e.created = object;
    return e;
}

// Takes the owner's object of a handle out of its map (null when the handle
// is not the owner's), noting the handle as removed.
template <typename Object>
Object* take(std::map<int32_t, Object*>& objects, Table table, int32_t handle, Expectation& e)
{
    auto it = objects.find(handle);
    if (it == objects.end())
        return nullptr;
    // From here the caller has to close or finalize the object, since release() walks only the
    // maps.
    Object* object = it->second;
    objects.erase(it);
    e.removed.emplace_back(table, handle);
    return object;
}

} // namespace

// Has to run before anything else uses SQLite in the process: sqlite3_config() is refused once the
// library is initialized.
void configureModelSqlite()
{
    sqlite3_config(SQLITE_CONFIG_SERIALIZED);
    sqlite3_config(SQLITE_CONFIG_URI, 0);
    sqlite3_initialize();
    // Applies to connections opened afterwards, which then share a cache per file unless open()
    // asks for a private one.
    sqlite3_enable_shared_cache(1);
}

// Compares a reply with the expected bytes, where a short payload arrives padded with zeros to 24
// bytes. Five expected bytes match only a 24-byte reply of those five and 19 zeros; an empty
// expectation matches 24 zeros; 25 expected bytes need exactly the same 25.
bool payloadEquals(const Bytes& reply, const Bytes& expected)
{
    constexpr size_t kInline = 24;
    if (expected.size() > kInline)
        return reply == expected;
    if (reply.size() != kInline)
        return false;
    for (size_t i = 0; i < kInline; ++i)
        if (reply[i] != (i < expected.size() ? expected[i] : 0))
            return false;
    return true;
}

// Hex text for failure messages, with a space after each fourth byte: five bytes 1 to 5 give
// "01020304 05". Bytes past the limit are left out and the full size is added.
std::string hexOf(const Bytes& bytes, size_t limit)
{
    std::string text;
    char two[4];
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
        if (i % 4 == 3)
            text += ' ';
    }
    if (bytes.size() > limit)
        text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

// Answers an empty string for a right reply. Kinds other than kCheck are compared with e.reply,
// which newObject() leaves unset, so complete() handles kNewHandle before it comes here.
std::string judgeReply(const Expectation& e, const Bytes& reply)
{
    if (e.kind == Expectation::Kind::kCheck) {
        PeerDecoder decoder(reply);
        return e.check(decoder);
    }
    if (payloadEquals(reply, e.reply))
        return "";
    return "reply " + hexOf(reply) + ", expected " + hexOf(e.reply);
}

// Expectations for requests that touch no owner's objects. Where the reply holds live counters,
// the model cannot know the values, so the reply gets a check of its shape and bounds instead of
// exact bytes.
Expectation expectOwnerless(int16_t type, const Bytes& payload, int32_t openConnections)
{
    PeerDecoder in(payload);
    Expectation e;
    switch (static_cast<DbRequest>(type)) {
    case DbRequest::LibVersion:
        // Compared exactly, so the service has to report the same SQLite version as the library
        // linked here.
        return exact(PeerEncoder().int32(0).string(sqlite3_libversion()));
    case DbRequest::Status: {
        int32_t operation = in.int32();
        int32_t reset = in.int32();
        int current = 0;
        int highwater = 0;
        // Run for its result code alone: an operation SQLite does not know has to fail with the
        // same code in the service. The values read here are not compared.
        int rc = sqlite3_status(operation, &current, &highwater, reset);
        e.kind = Expectation::Kind::kCheck;
        // The check runs later, when the reply is there, so it captures rc by value.
        e.check = [rc](PeerDecoder& reply) -> std::string {
            int32_t got = reply.int32();
            int32_t now = reply.int32();
            int32_t high = reply.int32();
            if (got != rc)
                return "status rc " + std::to_string(got) + ", expected " + std::to_string(rc);
            // After a failure both values have to be 0; after a success any values pass.
            if (rc != 0 && (now != 0 || high != 0))
                return "failed status with values";
            return "";
        };
        return e;
    }
    case DbRequest::AllStatus:
        e.kind = Expectation::Kind::kCheck;
        e.check = [openConnections](PeerDecoder& reply) -> std::string {
            int32_t rc = reply.int32();
            std::optional<std::vector<int32_t>> values = reply.intArray();
            if (rc != 0 || !values || values->size() != 15)
                return "all-status reply malformed";
            if ((*values)[14] != 64)
                return "all-status constant " + std::to_string((*values)[14]);
            // openConnections is an upper bound, not an exact count: with a bound of 3, the values
            // 0 to 3 pass.
            if ((*values)[13] < 0 || (*values)[13] > openConnections)
                return "open connections " + std::to_string((*values)[13]) + " beyond " +
                       std::to_string(openConnections);
            // The first counter has to be above zero and the second no smaller than the first:
            // 500/500 passes, 500/400 does not.
            if ((*values)[0] <= 0 || (*values)[1] < (*values)[0])
                return "memory counters " + std::to_string((*values)[0]) + "/" + std::to_string((*values)[1]);
            return "";
        };
        return e;
    default:
        // Not a request of the service: an empty reply.
        return exact(PeerEncoder());
    }
}

SqliteModel::SqliteModel(int32_t owner, int8_t tag, std::string modelPrefix)
    : m_owner(owner), m_tag(tag), m_prefix(std::move(modelPrefix))
{
}

SqliteModel::~SqliteModel()
{
    release();
}

// Puts the prefix in front of the whole device path without adding a slash: with the prefix
// "/tmp/m", "/media/mmc/a.db" becomes "/tmp/m/media/mmc/a.db". Other paths, ":memory:" among them,
// stay as they are.
std::string SqliteModel::modelPath(const std::string& devicePath) const
{
    if (devicePath.compare(0, std::strlen(kMediaPrefix), kMediaPrefix) == 0)
        return m_prefix + devicePath;
    return devicePath;
}

// The reverse of modelPath() for messages: takes the prefix out wherever it occurs, so that a file
// name in an error text reads as the service would write it.
std::string SqliteModel::serviceText(const char* text) const
{
    if (text == nullptr)
        return "";
    std::string result = text;
    // The search resumes at the same position because the erased text has pulled the rest forward.
    // The prefix must not be empty, since it would then be found at the same place without end.
    for (size_t at = result.find(m_prefix); at != std::string::npos; at = result.find(m_prefix, at))
        result.erase(at, m_prefix.size());
    return result;
}

// The top byte of a handle has to be the tag and the low 24 bits must not all be ones. With tag 5,
// 0x05000001 passes and 0x05FFFFFF fails. The shift keeps the sign, so a negative tag compares
// correctly as well.
bool SqliteModel::freshHandle(int32_t handle) const
{
    return (handle >> 24) == m_tag && (handle & 0x00FFFFFF) != 0x00FFFFFF;
}

// This and the two lookups below answer null for a handle the owner does not hold. Many callers
// hand that null to SQLite, whose answer to it is then the expected reply.
sqlite3* SqliteModel::database(int32_t handle) const
{
    auto it = m_databases.find(handle);
    return it == m_databases.end() ? nullptr : it->second;
}

sqlite3_stmt* SqliteModel::statement(int32_t handle) const
{
    auto it = m_statements.find(handle);
    return it == m_statements.end() ? nullptr : it->second;
}

sqlite3_blob* SqliteModel::blob(int32_t handle) const
{
    auto it = m_blobs.find(handle);
    return it == m_blobs.end() ? nullptr : it->second;
}

// Closes blobs and statements before connections, because sqlite3_close() refuses with SQLITE_BUSY
// while either is open on the connection. The closed handles are added to removed when it is
// given. A second call finds empty maps and does nothing.
void SqliteModel::release(std::vector<std::pair<Table, int32_t>>* removed)
{
    for (auto& [handle, object] : m_blobs) {
        sqlite3_blob_close(object);
        if (removed)
            removed->emplace_back(Table::kBlob, handle);
    }
    m_blobs.clear();
    for (auto& [handle, object] : m_statements) {
        sqlite3_finalize(object);
        if (removed)
            removed->emplace_back(Table::kStatement, handle);
    }
    m_statements.clear();
    for (auto& [handle, object] : m_databases) {
        sqlite3_close(object);
        if (removed)
            removed->emplace_back(Table::kDatabase, handle);
    }
    m_databases.clear();
}

// Runs the request straight away, so calls have to come in the order the service handles them.
// Handlers find fields by position: one they do not need still has to be read to reach the next.
Expectation SqliteModel::execute(int16_t type, const Bytes& payload)
{
    PeerDecoder in(payload);
    switch (static_cast<DbRequest>(type)) {
    case DbRequest::Open:
    case DbRequest::OpenWithKey:
        return open(in, type == requestCode(DbRequest::OpenWithKey));
    case DbRequest::Close:
        return close(in);
    case DbRequest::Prepare:
        return prepare(in);
    case DbRequest::Finalize:
        return finalize(in);
    case DbRequest::Step:
    case DbRequest::Reset:
    case DbRequest::ColumnCount:
    case DbRequest::ColumnName:
    case DbRequest::BindParameterIndex:
    case DbRequest::BindParameterCount:
    case DbRequest::BindParameterName:
    case DbRequest::ClearAndReset:
        return statementQuery(type, in);
    case DbRequest::ErrMsg:
    case DbRequest::LastInsertRowId:
    case DbRequest::Changes:
        return connectionQuery(type, in);
    case DbRequest::BindNull:
    case DbRequest::BindInt:
    case DbRequest::BindInt64:
    case DbRequest::BindDouble:
    case DbRequest::BindZeroBlob:
    case DbRequest::BindBlob:
    case DbRequest::BindText:
        return bind(type, in);
    case DbRequest::StepRows:
        return stepRows(in);
    case DbRequest::BlobOpen:
    case DbRequest::BlobClose:
    case DbRequest::BlobBytes:
    case DbRequest::BlobRead:
    case DbRequest::BlobWrite:
        return blobRequest(type, in);
    case DbRequest::Exec:
        return exec(in);
    case DbRequest::Attach:
        return attach(in);
    case DbRequest::DbStatus:
        return databaseStatus(in);
    case DbRequest::StepColumnInt:
    case DbRequest::StepColumnInt64:
        return stepColumn(type, in);
    case DbRequest::BatchInsert:
        return batchInsert(in);
    case DbRequest::ReleaseOwners:
        return releaseOwners(in);
    default:
        // An owner knows only its own connections, so the bound is set so high that the
        // open-connection check has no upper limit in practice.
        return expectOwnerless(type, payload, 1 << 30);
    }
}

// The second half of a request: judges the reply and, for a new object, stores it under the handle
// in the reply. newHandle is set only when an object was stored; the result is empty when the
// reply is right.
std::string SqliteModel::complete(Expectation& e, const Bytes& reply, std::optional<int32_t>* newHandle)
{
    newHandle->reset();
    if (e.kind != Expectation::Kind::kNewHandle)
        return judgeReply(e, reply);
    PeerDecoder decoder(reply);
    int32_t rc = decoder.int32();
    int32_t handle = decoder.int32();
    std::string problem;
    // The first problem found is the one reported. A handle already in the same table has to be
    // refused, since storing over it would lose the live object there; the same number in another
    // table is no conflict.
    if (rc != e.rc)
        problem = "rc " + std::to_string(rc) + ", expected " + std::to_string(e.rc);
    else if (e.rc == 0 && !freshHandle(handle))
        problem = "handle " + std::to_string(handle) + " does not carry the tag";
    else if (e.rc == 0 && (m_databases.count(handle) != 0 && e.table == Table::kDatabase))
        problem = "connection handle " + std::to_string(handle) + " is already in use";
    else if (e.rc == 0 && (m_statements.count(handle) != 0 && e.table == Table::kStatement))
        problem = "statement handle " + std::to_string(handle) + " is already in use";
    else if (e.rc == 0 && (m_blobs.count(handle) != 0 && e.table == Table::kBlob))
        problem = "blob handle " + std::to_string(handle) + " is already in use";
    else if (e.rc != 0 && handle != 0)
        problem = "failed request answered handle " + std::to_string(handle);
    // When created is null and no problem was found, the calls below get null, which they accept,
    // and the result stays empty.
    if (!problem.empty() || e.created == nullptr) {
        // The model's object has no handle: it goes.
        if (e.table == Table::kDatabase)
            sqlite3_close(static_cast<sqlite3*>(e.created));
        else if (e.table == Table::kStatement)
            sqlite3_finalize(static_cast<sqlite3_stmt*>(e.created));
        else
            sqlite3_blob_close(static_cast<sqlite3_blob*>(e.created));
        // The object is gone, so the expectation must not keep a pointer to it.
        e.created = nullptr;
        return problem;
    }
    if (e.table == Table::kDatabase)
        m_databases[handle] = static_cast<sqlite3*>(e.created);
    else if (e.table == Table::kStatement)
        m_statements[handle] = static_cast<sqlite3_stmt*>(e.created);
    else
        m_blobs[handle] = static_cast<sqlite3_blob*>(e.created);
    // The map owns the object now, and release() will close it.
    e.created = nullptr;
    *newHandle = handle;
    return "";
}

Expectation SqliteModel::open(PeerDecoder& in, bool withKey)
{
    in.int32();
    std::optional<std::string> path = in.string();
    uint8_t create = in.byte();
    uint8_t readOnly = in.byte();
    bool keyed = false;
    if (withKey) {
        // The key changes how the file is stored, not what SQL sees.
        in.int32();
        std::optional<Bytes> key = in.byteArray();
        // The key only decides the cache mode below. Without a path or with an empty key the
        // connection counts as not keyed.
        keyed = path && key && !key->empty();
    }
    // A request may ask for read-only and create together. SQLite refuses that pair with
    // SQLITE_MISUSE, and the flags are passed on unchanged so that its code becomes the expected
    // one.
    int flags = (readOnly != 0 ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | (create != 0 ? SQLITE_OPEN_CREATE : 0);
    // The service keeps keyed and read-only connections out of the shared
    // cache, so that no other open reads their pages through them.
    if (keyed || readOnly != 0)
        flags |= SQLITE_OPEN_PRIVATECACHE;
    sqlite3* db = nullptr;
    std::string file = path ? modelPath(*path) : std::string();
    int rc = sqlite3_open_v2(path ? file.c_str() : nullptr, &db, flags, nullptr);
    // Has to be on before any statement runs, because later replies carry the result codes as
    // SQLite gives them.
    if (rc == SQLITE_OK)
        rc = sqlite3_extended_result_codes(db, 1);
    if (rc == SQLITE_OK)
        rc = sqlite3_set_authorizer(db, modelAuthorizer, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2() can leave a connection object behind even when it fails, and it still
        // has to be closed. Closing null does nothing.
        sqlite3_close(db);
        return exact(PeerEncoder().int32(rc).int32(0));
    }
    return newObject(Table::kDatabase, db);
}

Expectation SqliteModel::close(PeerDecoder& in)
{
    in.int32();
    Expectation e;
    sqlite3* db = take(m_databases, Table::kDatabase, in.int32(), e);
    // For a handle the owner does not hold, db is null and sqlite3_close() answers SQLITE_OK, so 0
    // is expected.
    e.reply = replyOf(PeerEncoder().int32(sqlite3_close(db)));
    return e;
}

Expectation SqliteModel::prepare(PeerDecoder& in)
{
    in.int32();
    sqlite3* db = database(in.int32());
    std::optional<Bytes> sql = in.byteArray();
    sqlite3_stmt* stmt = nullptr;
    // The length goes along because request bytes have no terminating zero. There is no tail
    // pointer, so text after the first statement is ignored: "SELECT 1; SELECT 2" prepares only
    // the first. A null connection or null text gives SQLITE_MISUSE.
    int rc = sqlite3_prepare_v2(db, static_cast<const char*>(dataOf(sql)), sql ? sizeOf(sql) : -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        return exact(PeerEncoder().int32(rc).int32(0));
    // Empty text or a lone comment compiles without error to no statement. The reply then has code
    // 0 and the handle -1, and nothing waits to be stored.
    if (stmt == nullptr)
        return exact(PeerEncoder().int32(0).int32(kNoStatement));
    return newObject(Table::kStatement, stmt);
}

Expectation SqliteModel::finalize(PeerDecoder& in)
{
    in.int32();
    Expectation e;
    sqlite3_stmt* stmt = take(m_statements, Table::kStatement, in.int32(), e);
    // sqlite3_finalize() repeats the error of the statement's last run, so the model must have
    // stepped it just as the service did. For null it answers SQLITE_OK.
    e.reply = replyOf(PeerEncoder().int32(sqlite3_finalize(stmt)));
    return e;
}

// A null statement, an index out of range and a statement still running are not tested here:
// SQLite's own code for them is the expected reply.
Expectation SqliteModel::bind(int16_t type, PeerDecoder& in)
{
    in.int32();
    sqlite3_stmt* stmt = statement(in.int32());
    int index = in.int32();
    int rc = 0;
    switch (static_cast<DbRequest>(type)) {
    case DbRequest::BindNull:
        rc = sqlite3_bind_null(stmt, index);
        break;
    case DbRequest::BindInt:
        rc = sqlite3_bind_int(stmt, index, in.int32());
        break;
    case DbRequest::BindInt64:
        rc = sqlite3_bind_int64(stmt, index, in.int64());
        break;
    case DbRequest::BindDouble:
        // Doubles travel as their 64-bit pattern: 1.0 arrives as 0x3FF0000000000000. A numeric
        // conversion of the integer would bind a quite different value.
        rc = sqlite3_bind_double(stmt, index, std::bit_cast<double>(in.int64()));
        break;
    case DbRequest::BindZeroBlob:
        rc = sqlite3_bind_zeroblob(stmt, index, in.int32());
        break;
    case DbRequest::BindBlob: {
        std::optional<Bytes> data = in.byteArray();
        // The array dies at the end of this case, so SQLite has to make its own copy. A null array
        // binds NULL, an empty one a zero-length blob.
        rc = sqlite3_bind_blob(stmt, index, dataOf(data), sizeOf(data), SQLITE_TRANSIENT);
        break;
    }
    // Of the types execute() sends here only BindText is left. A new bind type needs its own case,
    // or its value would be bound as text.
    default: {
        std::optional<Bytes> text = in.byteArray();
        rc = sqlite3_bind_text(stmt, index, static_cast<const char*>(dataOf(text)), sizeOf(text), SQLITE_TRANSIENT);
        break;
    }
    }
    return exactCode(rc);
}

// Single calls on one statement. With a null statement the counts and the parameter index come out
// as 0 with code 0, whereas step answers SQLITE_MISUSE.
Expectation SqliteModel::statementQuery(int16_t type, PeerDecoder& in)
{
    in.int32();
    sqlite3_stmt* stmt = statement(in.int32());
    PeerEncoder out;
    switch (static_cast<DbRequest>(type)) {
    case DbRequest::Step:
        out.int32(sqlite3_step(stmt));
        break;
    case DbRequest::Reset:
        out.int32(sqlite3_reset(stmt));
        break;
    case DbRequest::ColumnCount:
        out.int32(0).int32(sqlite3_column_count(stmt));
        break;
    case DbRequest::ColumnName: {
        int column = in.int32();
        // A null statement is answered here and not passed on; a column out of range goes to
        // SQLite, which gives a null name with code 0.
        if (stmt == nullptr)
            out.int32(1).nullString();
        else
            encodeText(out.int32(0), sqlite3_column_name(stmt, column));
        break;
    }
    case DbRequest::BindParameterIndex: {
        std::optional<std::string> name = in.string();
        out.int32(0).int32(sqlite3_bind_parameter_index(stmt, name ? name->c_str() : nullptr));
        break;
    }
    case DbRequest::BindParameterCount:
        out.int32(0).int32(sqlite3_bind_parameter_count(stmt));
        break;
    case DbRequest::BindParameterName:
        encodeText(out.int32(0), sqlite3_bind_parameter_name(stmt, in.int32()));
        break;
    default: {
        // ClearAndReset: reset, and clear the bindings when the reset succeeded.
        if (stmt == nullptr) {
            // sqlite3_reset() would take null as success, but sqlite3_clear_bindings() needs a
            // real statement.
            out.int32(1);
            break;
        }
        // The reset reports the error of the run it ends, so after a failed step the bindings stay
        // and that error is the reply.
        int rc = sqlite3_reset(stmt);
        out.int32(rc == SQLITE_OK ? sqlite3_clear_bindings(stmt) : rc);
        break;
    }
    }
    return exact(out);
}

// The message, rowid and change count are those left by the last calls on the connection, so the
// model must make no extra calls of its own between requests. Without a connection ErrMsg still
// gets SQLite's text for null; the other two answer 21 and -1, in 64 bits for the rowid and 32 for
// the changes.
Expectation SqliteModel::connectionQuery(int16_t type, PeerDecoder& in)
{
    in.int32();
    sqlite3* db = database(in.int32());
    PeerEncoder out;
    if (type == requestCode(DbRequest::ErrMsg))
        out.int32(0).string(serviceText(sqlite3_errmsg(db)));
    else if (db == nullptr)
        type == requestCode(DbRequest::LastInsertRowId) ? out.int32(21).int64(-1) : out.int32(21).int32(-1);
    else if (type == requestCode(DbRequest::LastInsertRowId))
        out.int32(0).int64(sqlite3_last_insert_rowid(db));
    else
        out.int32(0).int32(sqlite3_changes(db));
    return exact(out);
}

// Steps up to maxRows rows and sorts the cells into lists by type, with one entry per cell in
// types to put them together again. A row (7, 'ab', NULL, 1.5) gives types 1, 3, 5, 2, integers
// [7], others ['ab', null] and floats [1.5 as bits], and counts 8 + 2 + 1 + 8 = 19 bytes towards
// the budget.
Expectation SqliteModel::stepRows(PeerDecoder& in)
{
    in.int32();
    sqlite3_stmt* stmt = statement(in.int32());
    int32_t maxRows = in.int32();
    uint8_t withNames = in.byte();

    // 0 for a null statement, which then takes no step and is answered with code 0, 0 rows and no
    // lists.
    int columns = sqlite3_column_count(stmt);
    std::vector<std::string> names;
    bool hasNames = columns >= 1 && withNames != 0;
    if (hasNames)
        for (int c = 0; c < columns; ++c)
            names.push_back(sqlite3_column_name(stmt, c));

    int32_t rc = 0;
    int32_t rows = 0;
    bool hasLists = false;
    std::vector<int32_t> types;
    std::vector<int64_t> integers;
    std::vector<std::optional<Bytes>> others;
    std::vector<int64_t> floats;
    if (columns >= 1 && maxRows >= 1) {
        hasLists = true;
        int64_t payload = 0;
        // Stays the code when the row limit ends the loop, meaning that more may follow. With
        // three rows and a limit of 2, the first request answers SQLITE_ROW with 2 rows and the
        // next SQLITE_DONE with 1.
        rc = SQLITE_ROW;
        while (rows < maxRows) {
            int step = sqlite3_step(stmt);
            if (step != SQLITE_ROW) {
                rc = step;
                break;
            }
            for (int c = 0; c < columns; ++c) {
                int type = sqlite3_column_type(stmt, c);
                types.push_back(type);
                if (type == SQLITE_INTEGER) {
                    integers.push_back(sqlite3_column_int64(stmt, c));
                    payload += 8;
                } else if (type == SQLITE_FLOAT) {
                    floats.push_back(std::bit_cast<int64_t>(sqlite3_column_double(stmt, c)));
                    payload += 8;
                } else if (type == SQLITE_TEXT) {
                    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    // Text ends at its first zero byte, in the cell and in the budget alike, even
                    // when the stored value is longer.
                    others.emplace_back(Bytes(text, text + std::strlen(text)));
                    payload += static_cast<int64_t>(std::strlen(text));
                } else if (type == SQLITE_BLOB) {
                    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, c));
                    int n = sqlite3_column_bytes(stmt, c);
                    // SQLite gives a null pointer for a zero-length blob, so no range is built
                    // from it. The cell is then empty, which the reply keeps apart from NULL.
                    others.emplace_back(n > 0 ? Bytes(data, data + n) : Bytes());
                    payload += n;
                } else {
                    others.emplace_back(std::nullopt);
                    payload += 1;
                }
            }
            ++rows;
            if (payload > kRowBudget) {
                rc = kBudgetCode;
                break;
            }
        }
        // No partial result is sent: the reply is the budget code, 0 rows and -1 for all five
        // lists. The statement is not reset and stays after the rows already stepped.
        if (rc == kBudgetCode) {
            rows = 0;
            hasLists = false;
            hasNames = false;
        }
    }

    PeerEncoder out;
    out.int32(rc).int32(rows);
    if (hasNames) {
        out.int32(static_cast<int32_t>(names.size()));
        for (const std::string& name : names)
            out.string(name);
    } else {
        out.int32(-1);
    }
    // -1 in place of a length marks an absent list. A query that ran and found no rows still sends
    // its lists, with 0 as the count of others.
    if (!hasLists)
        return exact(out.int32(-1).int32(-1).int32(-1).int32(-1));
    out.intArray(types).longArray(integers);
    out.int32(static_cast<int32_t>(others.size()));
    for (const std::optional<Bytes>& cell : others)
        cell ? out.byteArray(*cell) : out.nullArray();
    out.longArray(floats);
    return exact(out);
}

// Steps a query of exactly one column and returns its values as one list, with the request's own
// nullValue standing for NULL.
Expectation SqliteModel::stepColumn(int16_t type, PeerDecoder& in)
{
    in.int32();
    sqlite3_stmt* stmt = statement(in.int32());
    int32_t maxRows = in.int32();
    // The width of this field follows the request type; reading the wrong one would misread the
    // payload.
    int64_t nullValue = type == requestCode(DbRequest::StepColumnInt) ? in.int32() : in.int64();
    size_t width = type == requestCode(DbRequest::StepColumnInt) ? 4 : 8;
    PeerEncoder out;
    // A null statement has 0 columns and ends here as well.
    if (sqlite3_column_count(stmt) != 1)
        return exact(out.int32(1).int32(-1));
    // Going through uint32_t turns a negative maxRows into a huge size: -1 becomes 4294967295
    // rows, which the limit below refuses.
    uint64_t bytes = static_cast<uint64_t>(static_cast<uint32_t>(maxRows)) * width;
    // Tested on the rows asked for, not those found, and before any step, so a refused request
    // leaves the statement where it was. 261888 ints or 130944 longs pass; one more of either
    // reaches its limit.
    if (bytes >= (type == requestCode(DbRequest::StepColumnInt) ? kIntListLimit : kLongListLimit))
        return exact(out.int32(kBudgetCode).int32(-1));
    std::vector<int64_t> values;
    // With maxRows 0 nothing is stepped and the code is 0. Otherwise SQLITE_ROW remains when the
    // limit ends the loop.
    int32_t rc = maxRows > 0 ? SQLITE_ROW : 0;
    while (static_cast<int32_t>(values.size()) < maxRows) {
        int step = sqlite3_step(stmt);
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        if (sqlite3_column_type(stmt, 0) == SQLITE_NULL)
            values.push_back(nullValue);
        else
            values.push_back(type == requestCode(DbRequest::StepColumnInt) ? sqlite3_column_int(stmt, 0)
                                                                           : sqlite3_column_int64(stmt, 0));
    }
    out.int32(rc);
    if (type == requestCode(DbRequest::StepColumnInt)) {
        // Nothing is lost in the narrowing: for this type the values come from
        // sqlite3_column_int() or from a 32-bit nullValue.
        std::vector<int32_t> ints(values.begin(), values.end());
        out.intArray(ints);
    } else {
        out.longArray(values);
    }
    return exact(out);
}

// The handle names a connection for BlobOpen and a blob for the other requests.
Expectation SqliteModel::blobRequest(int16_t type, PeerDecoder& in)
{
    in.int32();
    int32_t handle = in.int32();
    PeerEncoder out;
    switch (static_cast<DbRequest>(type)) {
    case DbRequest::BlobOpen: {
        sqlite3* db = database(handle);
        std::optional<std::string> schema = in.string();
        std::optional<std::string> table = in.string();
        std::optional<std::string> column = in.string();
        int64_t rowid = in.int64();
        int32_t flags = in.int32();
        // Table and column are dereferenced below, so null ones are answered here. A null schema
        // is allowed and goes to SQLite as null.
        if (db == nullptr || !table || !column)
            return exact(out.int32(SQLITE_MISUSE).int32(0));
        sqlite3_blob* b = nullptr;
        int rc = sqlite3_blob_open(db, schema ? schema->c_str() : nullptr, table->c_str(), column->c_str(), rowid,
                                   flags, &b);
        if (rc != SQLITE_OK) {
            sqlite3_blob_close(b);
            return exact(out.int32(rc).int32(0));
        }
        return newObject(Table::kBlob, b);
    }
    case DbRequest::BlobClose: {
        Expectation e;
        sqlite3_blob* b = take(m_blobs, Table::kBlob, handle, e);
        e.reply = replyOf(out.int32(sqlite3_blob_close(b)));
        return e;
    }
    case DbRequest::BlobBytes:
        return exact(out.int32(0).int32(sqlite3_blob_bytes(blob(handle))));
    case DbRequest::BlobRead: {
        int32_t count = in.int32();
        int32_t offset = in.int32();
        // Tested before the buffer is made, because a negative count cast to size_t would ask for
        // an enormous one.
        if (count < 0)
            return exact(out.int32(1).int32(-1));
        // Filled with zeros because the buffer is sent on failure too: reading 4 bytes past the
        // end answers SQLITE_ERROR with four zero bytes.
        Bytes buffer(static_cast<size_t>(count), 0);
        int rc = sqlite3_blob_read(blob(handle), buffer.data(), count, offset);
        return exact(out.int32(rc).byteArray(buffer));
    }
    default: {
        std::optional<Bytes> data = in.byteArray();
        int32_t offset = in.int32();
        // Null data comes with length -1, which SQLite refuses before it would read from the
        // pointer.
        return exactCode(sqlite3_blob_write(blob(handle), dataOf(data), sizeOf(data), offset));
    }
    }
}

// Runs the first statement of the text to its end and drops its rows.
Expectation SqliteModel::exec(PeerDecoder& in)
{
    in.int32();
    sqlite3* db = database(in.int32());
    std::optional<Bytes> sql = in.byteArray();
    if (db == nullptr)
        return exactCode(1);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, static_cast<const char*>(dataOf(sql)), sql ? sizeOf(sql) : -1, &stmt, nullptr);
    // Text without a statement ends here with code 0.
    if (rc != SQLITE_OK || stmt == nullptr)
        return exactCode(rc);
    // A successful run ends with SQLITE_DONE, so the expected code is 101 and not 0.
    do
        rc = sqlite3_step(stmt);
    while (rc == SQLITE_ROW);
    // The code of the finalize is not needed: the last step has already given the error.
    sqlite3_finalize(stmt);
    return exactCode(rc);
}

Expectation SqliteModel::attach(PeerDecoder& in)
{
    in.int32();
    sqlite3* db = database(in.int32());
    std::optional<std::string> path = in.string();
    std::optional<std::string> schema = in.string();
    in.int32();
    in.byteArray();
    if (db == nullptr)
        return exactCode(1);
    std::string file = path ? modelPath(*path) : std::string();
    // %Q puts the text in quotes and doubles the quotes inside it, so it's becomes 'it''s'; a null
    // pointer becomes the bare word NULL.
    char* sql =
        sqlite3_mprintf("ATTACH DATABASE %Q AS %Q", path ? file.c_str() : nullptr, schema ? schema->c_str() : nullptr);
    // The authorizer would deny a file here. It is off for this one statement and has to be set
    // again whatever the result, so nothing may return in between.
    sqlite3_set_authorizer(db, nullptr, nullptr);
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_set_authorizer(db, modelAuthorizer, nullptr);
    sqlite3_free(sql);
    return exactCode(rc);
}

Expectation SqliteModel::databaseStatus(PeerDecoder& in)
{
    in.int32();
    sqlite3* db = database(in.int32());
    if (db == nullptr)
        return exact(PeerEncoder().int32(1).int32(-1));
    // The counters describe the service's own memory; only their shape is
    // comparable.
    Expectation e;
    e.kind = Expectation::Kind::kCheck;
    e.check = [](PeerDecoder& reply) -> std::string {
        int32_t rc = reply.int32();
        std::optional<std::vector<int32_t>> values = reply.intArray();
        if (rc != 0 || !values || values->size() != 4)
            return "connection status reply malformed (rc " + std::to_string(rc) + ")";
        for (int32_t value : *values)
            if (value < 0)
                return "negative connection status value";
        return "";
    };
    return e;
}

// Binds one row and runs the statement. types[j] tells how parameter j + 1 is bound and which list
// gives the next value: types 1, 3, 2 take integers[0], arrays[0] and doubles[0] for parameters 1,
// 2 and 3. A list that runs out gives SQLITE_MISUSE.
Expectation SqliteModel::batchInsert(PeerDecoder& in)
{
    in.int32();
    sqlite3_stmt* stmt = statement(in.int32());
    std::vector<int32_t> types = in.intArray().value_or(std::vector<int32_t>());
    std::optional<std::vector<int64_t>> integers = in.longArray();
    std::optional<std::vector<std::optional<Bytes>>> arrays = in.arrayOfByteArrays();
    std::optional<std::vector<int64_t>> doubles = in.longArray();
    size_t nextInteger = 0;
    size_t nextArray = 0;
    size_t nextDouble = 0;
    // A null list counts as 0 entries, so the bounds tests below also keep it from being
    // dereferenced.
    auto count = [](const auto& list) { return list ? list->size() : 0; };
    for (size_t j = 0; j < types.size(); ++j) {
        int parameter = static_cast<int>(j + 1);
        int rc = SQLITE_OK;
        switch (types[j]) {
        case SQLITE_INTEGER:
            rc = nextInteger < count(integers) ? sqlite3_bind_int64(stmt, parameter, (*integers)[nextInteger++])
                                               : SQLITE_MISUSE;
            break;
        case SQLITE_FLOAT:
            rc = nextDouble < count(doubles)
                     ? sqlite3_bind_double(stmt, parameter, std::bit_cast<double>((*doubles)[nextDouble++]))
                     : SQLITE_MISUSE;
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB:
            if (nextArray >= count(arrays)) {
                rc = SQLITE_MISUSE;
                break;
            }
            {
                const std::optional<Bytes>& value = (*arrays)[nextArray++];
                rc = types[j] == SQLITE_TEXT
                         ? sqlite3_bind_text(stmt, parameter, static_cast<const char*>(dataOf(value)),
                                             value ? sizeOf(value) : 0, SQLITE_TRANSIENT)
                         : sqlite3_bind_blob(stmt, parameter, dataOf(value), value ? sizeOf(value) : 0,
                                             SQLITE_TRANSIENT);
            }
            break;
        case SQLITE_NULL:
            if (nextArray >= count(arrays)) {
                rc = SQLITE_MISUSE;
                break;
            }
            // A NULL uses up an entry of arrays whose content is ignored. Types 5, 4 with arrays
            // [x, y] bind NULL to parameter 1 and y to parameter 2.
            ++nextArray;
            rc = sqlite3_bind_null(stmt, parameter);
            break;
        // An unknown type takes no value from the lists and leaves the parameter with its earlier
        // binding.
        default:
            break;
        }
        if (rc != SQLITE_OK) {
            // Not while the statement runs: its rows still read the values.
            if (stmt != nullptr && sqlite3_stmt_busy(stmt) == 0)
                sqlite3_clear_bindings(stmt);
            return exact(PeerEncoder().int32(rc).int64(0));
        }
    }
    int rc = sqlite3_step(stmt);
    int64_t rowid = 0;
    // Only a finished statement is reset and cleared for the next row; after a row or an error it
    // stays as it is and the rowid is 0. The rowid belongs to the connection, so a statement that
    // inserts nothing answers that of an earlier insert.
    if (rc == SQLITE_DONE) {
        rowid = sqlite3_last_insert_rowid(sqlite3_db_handle(stmt));
        rc = sqlite3_reset(stmt);
        if (rc == SQLITE_OK)
            rc = sqlite3_clear_bindings(stmt);
    }
    return exact(PeerEncoder().int32(rc).int64(rowid));
}

// Only the model's own owner is released; other owners in the list are passed over. Naming it
// twice does no harm, as the second release finds nothing. The code is 0 in each case, and
// e.removed lists the handles that went.
Expectation SqliteModel::releaseOwners(PeerDecoder& in)
{
    std::vector<int32_t> owners = in.intArray().value_or(std::vector<int32_t>());
    Expectation e;
    for (int32_t owner : owners)
        if (owner == m_owner)
            release(&e.removed);
    e.reply = replyOf(PeerEncoder().int32(0));
    return e;
}

} // namespace soak
