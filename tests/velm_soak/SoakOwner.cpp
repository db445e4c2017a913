/*
 * Produces a reproducible random stream of database requests for one owner and checks the
 * service's answers against an in-process model. next() takes a queued follow-up or draws a new
 * request, runs it on the model at once, and keeps the expected outcome; onReply() hands the
 * service's real reply to the model and records a handle it opened. The two must alternate,
 * because a single pending outcome and a single in-flight request are kept between them. The lists
 * of live and retired handles they maintain steer the later draws, while a registry shared between
 * owners shows when one handle is given out twice.
 */
#include "SoakOwner.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace soak {

namespace {

// Every database has this table. Its ids stay in 0..127, so that tables (and
// the service's caches) stop growing after the warm-up, and so that SQLite
// never has to pick a random rowid (it does once the largest is taken),
// which the service and the model would pick differently.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY CHECK (id BETWEEN 0 AND 127), "
    "a INTEGER, b TEXT, c BLOB, d REAL)";

// kZeroBlob: a query whose first parameter sizes a zero blob in every row.
enum Kind { kRows, kColumn, kInsert, kZeroBlob, kOther };

// The kind is not sent to the service. onReply() recovers it from the SQL text once a prepare
// succeeds, and the bind, column and batch requests use it to pick a fitting statement.
struct Template {
    const char* sql;
    Kind kind;
    // Relative to the sum of the weights in the list, not a probability.
    double weight;
};

// The position in this list ties a template to its weight, and the text ties a prepared statement
// back to its kind. If two entries had the same text but different kinds, the later one would
// decide. Several entries are meant to fail or to hold no statement, so error replies are compared
// too.
const std::vector<Template>& statementTemplates()
{
    static const std::vector<Template> templates = {
        {"SELECT id, a, b, c, d FROM t ORDER BY id", kRows, 8},
        {"SELECT a FROM t WHERE id >= ?1 ORDER BY id", kColumn, 4},
        {"INSERT OR REPLACE INTO t(id, a, b, c, d) VALUES (?1, ?2, ?3, ?4, ?5)", kInsert, 10},
        {"INSERT INTO t(id, a, b, c, d) VALUES (:id, @a, $b, ?4, ?)", kInsert, 3},
        {"UPDATE t SET a = coalesce(a, 0) + ?1, d = ?2 WHERE id % 4 = ?3", kOther, 3},
        {"DELETE FROM t WHERE id BETWEEN ?1 AND ?2", kOther, 2},
        {"SELECT count(*), sum(a), total(d), sum(length(c)), max(b) FROM t", kRows, 2},
        {"SELECT ?1, ?2, ?3, typeof(?1), length(?2)", kRows, 3},
        {"SELECT zeroblob(?1), id FROM t", kZeroBlob, 1},
        {"SELECT b, c FROM t WHERE b LIKE ?1 ORDER BY id DESC", kRows, 2},
        {"PRAGMA user_version", kRows, 1},
        {"PRAGMA cache_size", kOther, 0.5},
        {"BEGIN", kOther, 1},
        {"COMMIT", kOther, 1},
        {"ROLLBACK", kOther, 0.5},
        {"SELEC id FROM t", kOther, 0.5},
        {"SELECT * FROM missing", kOther, 0.5},
        {"  -- nothing here\n", kOther, 0.3},
        {"", kOther, 0.3},
        {"SELECT id, d FROM aux.t ORDER BY id", kRows, 1},
        {"PRAGMA journal_mode", kRows, 0.5},
        {"ATTACH DATABASE ':memory:' AS mem", kOther, 0.3},
        {"ATTACH DATABASE '/media/mmc/elsewhere.db' AS x", kOther, 0.3},
        {"SELECT a FROM t WHERE a IS NULL OR a > ?1", kColumn, 2},
        {"SELECT id, b FROM t ORDER BY b COLLATE NOCASE, id", kRows, 1},
        {"SELECT id FROM t WHERE id = ?1; SELECT 2", kColumn, 1},
        {kCreateTable, kOther, 0.5},
        {"SELECT c FROM t WHERE id = ?1", kRows, 2},
        {"SELECT count(*) FROM t", kColumn, 1},
        {"INSERT INTO t(id, a, b, c, d) SELECT id + 64, a, b, c, d FROM t WHERE id < ?1", kOther, 0.5},
    };
    return templates;
}

// Keeps the order of the templates, so an index drawn from these weights is also the index of the
// template.
std::vector<double> weightsOf(const std::vector<Template>& templates)
{
    std::vector<double> weights;
    for (const Template& t : templates)
        weights.push_back(t.weight);
    return weights;
}

// Starts the payload of the requests that name a handle: owner first, then handle. onReply() reads
// the two back in this order to find the parent of a new statement or blob.
PeerEncoder ownerAnd(int32_t owner, int32_t handle)
{
    return PeerEncoder().int32(owner).int32(handle);
}

// Copies the characters without a terminating zero, so an empty string gives an empty array, which
// is not the same on the wire as a null array.
Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// VELM_SOAK_TRACE names a file that gets every owner request ("Q owner type
// payload | expected reply") and reply ("R owner reply") in the order the
// model saw them, to compare two runs of one seed or replay a run.
FILE* traceFile()
{
    // Opened once, on first use, and emptied by the "w" mode. An unset or empty variable or a
    // failed open gives null, which turns tracing off for the whole run. The file is not closed
    // here, which is why the writers flush after each line: the trace then survives a crash.
    static FILE* const out = [] {
        const char* path = std::getenv("VELM_SOAK_TRACE");
        return path != nullptr && *path != 0 ? std::fopen(path, "w") : nullptr;
    }();
    return out;
}

} // namespace

// False means that the handle is already registered. The earlier entry then keeps its owner, since
// emplace does not overwrite.
bool HandleRegistry::add(Table table, int32_t handle, int32_t owner)
{
    return m_live[static_cast<int>(table)].emplace(handle, owner).second;
}

// Removing a handle that is not registered changes nothing.
void HandleRegistry::remove(Table table, int32_t handle)
{
    m_live[static_cast<int>(table)].erase(handle);
}

// Picks one live handle by position in handle order: with 3 live handles, choice 7 takes index 7 %
// 3 = 1. If that one belongs to the asking owner the call gives up instead of trying the next, and
// leaves *handle untouched. The result depends on what other owners hold at that moment.
bool HandleRegistry::foreign(Table table, int32_t owner, uint64_t choice, int32_t* handle) const
{
    const std::map<int32_t, int32_t>& live = m_live[static_cast<int>(table)];
    if (live.empty())
        return false;
    auto it = live.begin();
    std::advance(it, static_cast<long>(choice % live.size()));
    if (it->second == owner)
        return false;
    *handle = it->first;
    return true;
}

std::string describe(const SoakRequest& request)
{
    return "type " + std::to_string(request.type) + " payload " + hexOf(request.payload, 64);
}

// Mixing the owner into the seed gives owners of one run different sequences that can still be
// repeated: seed 5 and owner 1 start from 5 ^ 0x9E37 = 0x9E32. The cast through uint32_t stops a
// negative owner from being sign-extended, and the product fits in 64 bits.
SoakOwner::SoakOwner(int32_t owner, uint64_t seed, int8_t tag, const std::string& modelPrefix, HandleRegistry& registry)
    : m_owner(owner), m_tag(tag), m_random(seed ^ (static_cast<uint64_t>(static_cast<uint32_t>(owner)) * 0x9E37ULL)),
      m_model(owner, tag, modelPrefix), m_registry(registry)
{
}

// The model runs the request before the service sees it, so from here until onReply() the model is
// one step ahead. Handles the request gives up leave the registry here as well, not on the reply:
// the service may hand a freed slot to another owner before this owner's reply is read, and that
// owner's add() would then report a false clash.
SoakRequest SoakOwner::next()
{
    SoakRequest request;
    if (!m_followUps.empty()) {
        request = std::move(m_followUps.front());
        m_followUps.pop_front();
    } else {
        request = make();
    }
    m_pending = m_model.execute(request.type, request.payload);
    // One request can remove many handles, as the release of an owner does, so this is a list.
    for (const auto& [table, handle] : m_pending.removed) {
        m_registry.remove(table, handle);
        std::vector<int32_t>& live = m_live[static_cast<int>(table)];
        // Relies on onReply() having added the handle: erasing at end() is undefined. The model's
        // handles and m_live must therefore stay in step.
        live.erase(std::find(live.begin(), live.end(), handle));
        // Kept so that staleHandle() can later send requests on handles this owner has closed.
        m_retired[static_cast<int>(table)].push_back(handle);
        if (table == Table::kStatement)
            m_statementKinds.erase(handle);
        if (table == Table::kBlob)
            m_blobDatabase.erase(handle);
    }
    // onReply() decodes this copy to learn the parent handle and the SQL text, which the reply
    // does not carry.
    m_inFlight = request;
    m_lastText = describe(request);
    if (traceFile() != nullptr) {
        std::fprintf(traceFile(), "Q %d %d %s | %s\n", m_owner, request.type, hexOf(request.payload, 100000000).c_str(),
                     hexOf(m_pending.reply, 100000000).c_str());
        std::fflush(traceFile());
    }
    // The digest covers what does not depend on handle values.
    m_digest = (m_digest ^ static_cast<uint16_t>(request.type)) * 0x100000001B3ULL;
    // Xor, then multiply by the 64-bit FNV prime. The order of the bytes matters, and the unsigned
    // product wraps, so two runs agree only if their expected replies came in the same sequence,
    // hash collisions aside.
    for (uint8_t b : m_pending.reply)
        m_digest = (m_digest ^ b) * 0x100000001B3ULL;
    return request;
}

// Oldest request first, one per line, each with the start of its reply.
std::string SoakOwner::history() const
{
    std::string text;
    for (const std::string& line : m_history)
        text += "\n    " + line;
    return text;
}

// Returns an empty string when the reply is accepted, otherwise a text that says what is wrong.
// Must follow the next() that made the request, whose expected outcome it uses.
std::string SoakOwner::onReply(const Bytes& reply)
{
    if (traceFile() != nullptr) {
        std::fprintf(traceFile(), "R %d %s\n", m_owner, hexOf(reply, 100000000).c_str());
        std::fflush(traceFile());
    }
    constexpr size_t kHistory = 16;
    // Recorded before the check, so that a reply that fails is itself the last line of history().
    // The 17th entry pushes out the oldest.
    m_history.push_back(describe(m_inFlight) + " -> " + hexOf(reply, 12));
    if (m_history.size() > kHistory)
        m_history.pop_front();
    std::optional<int32_t> handle;
    Table table = m_pending.table;
    std::string problem = m_model.complete(m_pending, reply, &handle);
    // Without a new handle there is nothing to record, and the problem text, empty on success, is
    // the answer.
    if (!problem.empty() || !handle)
        return problem;
    // Two owners holding one handle at the same time would reach each other's objects, so this
    // counts as a fault of the service even though the reply itself passed the model.
    if (!m_registry.add(table, *handle, m_owner))
        return "fresh handle " + std::to_string(*handle) + " is held by another owner";
    m_live[static_cast<int>(table)].push_back(*handle);
    // Reads the request again from the start: the owner is skipped, and the next number is the
    // connection a statement or blob was made on. For an open request that position holds part of
    // the path, and the value is not used.
    PeerDecoder request(m_inFlight.payload);
    request.int32();
    int32_t parent = request.int32();
    if (table == Table::kDatabase) {
        // Files are written without waiting for the disk, and every
        // connection has the soak's table.
        m_followUps.push_back({requestCode(DbRequest::Exec),
                               ownerAnd(m_owner, *handle).byteArray(bytesOf("PRAGMA synchronous=OFF")).bytes()});
        m_followUps.push_back(
            {requestCode(DbRequest::Exec), ownerAnd(m_owner, *handle).byteArray(bytesOf(kCreateTable)).bytes()});
    } else if (table == Table::kStatement) {
        // The decoder stands just behind owner and connection, which is where the SQL of a prepare
        // request begins.
        std::optional<Bytes> sql = request.byteArray();
        // Stays kOther when the SQL matches no template.
        int kind = kOther;
        for (const Template& t : statementTemplates())
            if (sql && *sql == bytesOf(t.sql))
                kind = t.kind;
        m_statementKinds[*handle] = {parent, kind};
    } else {
        // closableDatabase() uses this to leave a connection alone while one of its blobs is open.
        m_blobDatabase[*handle] = parent;
    }
    return "";
}

// Weights and cases go by position: the 14th weight belongs to the default case, so a new entry
// must be added in both places. At the start the weights sum to 28.02 and an open has about a 21
// percent share; with three databases, eight statements and a blob the sum is 51.12 and the share
// falls below 1 percent, which keeps the number of handles bounded in practice. Requests on
// statements keep a small weight even when there are none, so unknown handles get tried too.
SoakRequest SoakOwner::make()
{
    const bool haveStatements = !m_model.statements().empty();
    const bool haveBlobs = !m_model.blobs().empty();
    const size_t databases = m_model.databases().size();
    const std::vector<double> weights = {
        databases < 3 ? 6.0 : 0.3,                   // open
        1.2,                                         // close
        5,                                           // exec
        m_model.statements().size() < 8 ? 7.0 : 0.5, // prepare
        haveStatements ? 12.0 : 0.5,                 // bind
        haveStatements ? 10.0 : 0.5,                 // step, reset, finalize
        haveStatements ? 6.0 : 0.3,                  // step rows
        haveStatements ? 2.0 : 0.2,                  // one column
        haveStatements ? 3.0 : 0.2,                  // batch insert
        4,                                           // value queries
        haveBlobs ? 6.0 : 2.0,                       // blobs
        0.6,                                         // attach
        0.12,                                        // release of the owner itself
        0.4,                                         // requests without an owner
    };
    switch (m_random.weighted(weights)) {
    case 0:
        return openRequest();
    case 1:
        return closeRequest();
    case 2:
        return execRequest();
    case 3:
        return prepareRequest();
    case 4:
        return bindRequest();
    case 5:
        return statementRequest();
    case 6:
        return stepRowsRequest();
    case 7:
        return stepColumnRequest();
    case 8:
        return batchRequest();
    case 9:
        return queryRequest();
    case 10:
        return blobRequest();
    case 11:
        return attachRequest();
    case 12: {
        // Its own release, between owners never seen; then it starts afresh.
        int32_t unseen = 900000000 + static_cast<int32_t>(m_random.below(1000));
        // The owner is listed twice to exercise a repeated id within one release.
        return {requestCode(DbRequest::ReleaseOwners), PeerEncoder().intArray({unseen, m_owner, m_owner}).bytes()};
    }
    default: {
        // Mostly requests without an owner, some of types the service does
        // not know.
        static const std::vector<int16_t> types = {requestCode(DbRequest::LibVersion),
                                                   requestCode(DbRequest::LibVersion),
                                                   requestCode(DbRequest::Status),
                                                   requestCode(DbRequest::Status),
                                                   requestCode(DbRequest::Status),
                                                   255,
                                                   295,
                                                   300,
                                                   0};
        int16_t type = m_random.pick(types);
        if (type == requestCode(DbRequest::Status))
            return {requestCode(DbRequest::Status),
                    PeerEncoder().int32(static_cast<int32_t>(m_random.range(-1, 12))).int32(0).bytes()};
        // The other types, known and unknown, go out with an empty payload.
        return {type, Bytes()};
    }
    }
}

// Owner 7 and slot 1 give /media/mmc/o7_1.db. With the owner in the name, owners do not share
// files, so the locks and rows of one cannot change the replies another expects.
std::string SoakOwner::devicePath(int slot) const
{
    return "/media/mmc/o" + std::to_string(m_owner) + "_" + std::to_string(slot) + ".db";
}

// Slot 2 is always keyed, with a key of its own.
Bytes SoakOwner::keyOf(int slot) const
{
    // Derived from owner, slot and position alone, so a later open or attach of the same file gets
    // the same key. Values wrap at 256: for owner 7 and slot 2 the bytes begin 231, 244, 1, the
    // last being 257 - 256.
    Bytes key(16);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(m_owner * 31 + slot * 7 + static_cast<int>(i) * 13);
    return key;
}

// Slots 0 and 1 are plain files, 2 is the keyed file and 3 is in memory. Nothing stops a slot from
// being opened again while it is open, so one file can have several connections.
SoakRequest SoakOwner::openRequest()
{
    int slot = static_cast<int>(m_random.below(4));
    uint8_t create = m_random.chance(0.92) ? 1 : 0;
    uint8_t readOnly = m_random.chance(0.07) ? 1 : 0;
    std::string path = slot == 3 ? ":memory:" : devicePath(slot);
    if (m_random.chance(0.03)) {
        // A file that never exists: opened without create, and plain.
        path = "/media/mmc/o" + std::to_string(m_owner) + "_missing.db";
        create = 0;
        // If slot 2 was drawn, this takes the missing file out of the keyed branch below.
        slot = 0;
    }
    PeerEncoder request;
    request.int32(m_owner).string(path).byte(create).byte(readOnly);
    if (slot == 2) {
        // The keyed request has the same first four fields as a plain open, followed by a number
        // and the key.
        request.int32(0).byteArray(keyOf(2));
        return {requestCode(DbRequest::OpenWithKey), request.bytes()};
    }
    return {requestCode(DbRequest::Open), request.bytes()};
}

// Collects the connections that a close would really free, and picks one of them. Returns false
// and leaves *handle alone if there is none.
bool SoakOwner::closableDatabase(int32_t* handle)
{
    std::vector<int32_t> closable;
    for (int32_t h : m_live[static_cast<int>(Table::kDatabase)]) {
        // A connection with blobs: the service answers busy, where the
        // in-process model (plain SQLite) would close a connection under an
        // expired blob (SoakFindings.CloseWithAnExpiredBlobOpenAnswersBusy).
        bool blobs = false;
        for (const auto& [blob, db] : m_blobDatabase)
            blobs = blobs || db == h;
        // sqlite3_next_stmt with a null statement returns the first one of the connection, so null
        // means that none is left to make sqlite3_close answer busy. The model's connection is
        // asked; at() throws if m_live holds a handle the model does not know.
        if (!blobs && sqlite3_next_stmt(m_model.databases().at(h), nullptr) == nullptr)
            closable.push_back(h);
    }
    if (closable.empty())
        return false;
    *handle = m_random.pick(closable);
    return true;
}

SoakRequest SoakOwner::closeRequest()
{
    int32_t handle = 0;
    if (m_random.chance(0.15) || !closableDatabase(&handle)) {
        // Reached by chance or because no connection can be closed. The handle can still turn out
        // to be live, which the check below catches by using index 0x00FFFF00 under this owner's
        // tag instead: tag 1 gives 0x01FFFF00.
        handle = staleHandle(Table::kDatabase);
        // A live connection with statements would stay open unreachable.
        if (m_model.databases().count(handle) != 0)
            handle = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(m_tag)) << 24 | 0x00FFFF00);
    }
    return {requestCode(DbRequest::Close), ownerAnd(m_owner, handle).bytes()};
}

// Builds the values into the SQL text itself, so exec is tried with literals of all the column
// types. Ids stay in 0..63, which leaves 64..127 free for the template that copies rows to id +
// 64.
std::string SoakOwner::insertSql()
{
    std::string text;
    for (int i = 0, n = static_cast<int>(m_random.below(12)); i < n; ++i) {
        char c = static_cast<char>(m_random.range(' ', '~'));
        text += c;
        // A quote inside an SQL literal is written twice; a single one would end the literal
        // early.
        if (c == '\'')
            text += '\'';
    }
    std::string hex;
    for (int i = 0, n = static_cast<int>(m_random.below(40)); i < n; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(m_random.below(256)));
        hex += two;
    }
    // The buffer is large enough: the text is at most 11 characters, 22 if they are all quotes,
    // and the blob at most 39 bytes or 78 hex digits.
    char sql[512];
    // Dividing by 64 gives doubles that binary holds exactly, and 17 significant digits bring them
    // back unchanged: 100000 / 64 is 1562.5.
    std::snprintf(sql, sizeof sql, "INSERT OR REPLACE INTO t(id, a, b, c, d) VALUES (%d, %lld, '%s', x'%s', %.17g)",
                  static_cast<int>(m_random.below(64)), static_cast<long long>(m_random.range(-1000, 1000)),
                  text.c_str(), hex.c_str(), static_cast<double>(m_random.range(-100000, 100000)) / 64.0);
    return sql;
}

SoakRequest SoakOwner::execRequest()
{
    int32_t db = pickDatabase();
    // The effect of many of these depends on what ran before: COMMIT fails outside a transaction,
    // and DETACH needs an earlier attach. The model keeps the same state, so it knows which answer
    // is due.
    static const std::vector<std::string> fixed = {
        "BEGIN",
        "BEGIN IMMEDIATE",
        "COMMIT",
        "ROLLBACK",
        "PRAGMA cache_size = 10",
        "PRAGMA JOURNAL_MODE = MEMORY",
        "CREATE INDEX IF NOT EXISTS ta ON t(a)",
        "DROP INDEX IF EXISTS ta",
        "SELECT * FROM t",
        "ATTACH ':memory:' AS mem",
        "DETACH DATABASE mem",
        "DETACH DATABASE aux",
        "ATTACH '/media/mmc/x.db' AS x",
        "CREATE TABLE IF NOT EXISTS aux.t(id INTEGER PRIMARY KEY CHECK (id BETWEEN 0 AND 127), d REAL)",
        "SELEC 1",
        "",
        "   ",
        "/* nothing */",
        "DELETE FROM t WHERE id >= 64",
        "INSERT INTO t(id) VALUES (1); DROP TABLE t",
        kCreateTable,
    };
    std::string sql;
    switch (m_random.weighted({8, 2, 1, 1, 1, 4})) {
    case 0:
        sql = insertSql();
        break;
    case 1:
        // Takes out about a fifth of the ids, so tables shrink now and then but seldom become
        // empty.
        sql = "DELETE FROM t WHERE id % 5 = " + std::to_string(m_random.below(5));
        break;
    case 2: {
        static const std::vector<std::string> modes = {"DELETE", "TRUNCATE", "MEMORY", "WAL"};
        sql = "PRAGMA journal_mode = " + m_random.pick(modes);
        break;
    }
    case 3:
        sql = "PRAGMA user_version = " + std::to_string(m_random.below(100));
        break;
    case 4:
        if (m_random.chance(0.5))
            return {requestCode(DbRequest::Exec), ownerAnd(m_owner, db).nullArray().bytes()};
        // Large values make the file grow over many pages. Changing a row also expires a blob
        // handle open on it, which later blob requests then run into.
        sql = "UPDATE t SET c = zeroblob(" + std::to_string(m_random.pick(std::vector<int>{3000, 30000})) +
              ") WHERE id = " + std::to_string(m_random.below(64));
        break;
    default:
        sql = m_random.pick(fixed);
        break;
    }
    return {requestCode(DbRequest::Exec), ownerAnd(m_owner, db).byteArray(bytesOf(sql)).bytes()};
}

SoakRequest SoakOwner::prepareRequest()
{
    int32_t db = pickDatabase();
    static const std::vector<double> weights = weightsOf(statementTemplates());
    const Template& t = statementTemplates()[m_random.weighted(weights)];
    // The template is drawn first, so a null SQL array uses up one weighted draw as well.
    if (m_random.chance(0.02))
        return {requestCode(DbRequest::Prepare), ownerAnd(m_owner, db).nullArray().bytes()};
    return {requestCode(DbRequest::Prepare), ownerAnd(m_owner, db).byteArray(bytesOf(t.sql)).bytes()};
}

// SQLite counts parameters from 1. With 5 parameters nine draws in ten fall in 1..5 and the rest
// take one of 0, -1, 6 and 1000, which are out of range. A handle the model does not know counts
// as having no parameters and mostly gets index 1.
int32_t SoakOwner::randomIndex(int32_t statement)
{
    auto it = m_model.statements().find(statement);
    int count = it == m_model.statements().end() ? 0 : sqlite3_bind_parameter_count(it->second);
    if (m_random.chance(0.9))
        return static_cast<int32_t>(m_random.range(1, count < 1 ? 1 : count));
    return m_random.pick(std::vector<int32_t>{0, -1, count + 1, 1000});
}

SoakRequest SoakOwner::bindRequest()
{
    int32_t stmt = pickStatement();
    int32_t index = randomIndex(stmt);
    PeerEncoder request = ownerAnd(m_owner, stmt).int32(index);
    auto kind = m_statementKinds.find(stmt);
    bool insert = kind != m_statementKinds.end() && kind->second.kind == kInsert;
    // The first parameter of the insert templates is the id. Keeping it mostly in 0..63 lets the
    // CHECK pass; the remaining draws go on below and can break it.
    if (index == 1 && insert && m_random.chance(0.8))
        return {requestCode(DbRequest::BindInt), request.int32(static_cast<int32_t>(m_random.below(64))).bytes()};
    // Zero blobs of a size the budget cuts, never of a size that would fill
    // the machine's memory.
    bool zeroBlob = kind != m_statementKinds.end() && kind->second.kind == kZeroBlob;
    // A zero-blob query takes one of these sizes whenever index 1 is bound, without a draw; other
    // known statements do so half the time. A stale handle has no kind and goes straight to the
    // general values.
    if (index == 1 && (zeroBlob || (kind != m_statementKinds.end() && m_random.chance(0.5))))
        return {requestCode(DbRequest::BindInt),
                request.int32(m_random.pick(std::vector<int32_t>{0, 3, 10, 40, 300000, 600000})).bytes()};
    switch (m_random.weighted({1, 2, 2, 2, 1, 2, 3})) {
    case 0:
        return {requestCode(DbRequest::BindNull), request.bytes()};
    case 1:
        // The cast keeps the low 32 bits, so the largest 64-bit integer becomes -1 and the
        // smallest becomes 0.
        return {requestCode(DbRequest::BindInt), request.int32(static_cast<int32_t>(randomInteger())).bytes()};
    case 2:
        return {requestCode(DbRequest::BindInt64), request.int64(randomInteger()).bytes()};
    case 3:
        // A double travels as its bit pattern, so infinities, NaN and the sign of -0.0 arrive
        // unchanged.
        return {requestCode(DbRequest::BindDouble), request.int64(std::bit_cast<int64_t>(randomDouble())).bytes()};
    case 4:
        // SQLite treats a negative length as zero, so -5 should bind an empty blob.
        return {requestCode(DbRequest::BindZeroBlob),
                request.int32(m_random.pick(std::vector<int32_t>{-5, 0, 1, 100, 5000})).bytes()};
    case 5:
        if (m_random.chance(0.05))
            return {requestCode(DbRequest::BindBlob), request.nullArray().bytes()};
        return {requestCode(DbRequest::BindBlob), request.byteArray(randomBlob()).bytes()};
    default:
        if (m_random.chance(0.05))
            return {requestCode(DbRequest::BindText), request.nullArray().bytes()};
        return {requestCode(DbRequest::BindText), request.byteArray(randomText()).bytes()};
    }
}

// Four draws in nine step, two reset, one clears and resets, two finalize. Without the finalizes,
// connections would keep their statements and closableDatabase() would find few candidates.
SoakRequest SoakOwner::statementRequest()
{
    int32_t stmt = pickStatement();
    static const std::vector<int16_t> types = {
        requestCode(DbRequest::Step),          requestCode(DbRequest::Step),     requestCode(DbRequest::Step),
        requestCode(DbRequest::Step),          requestCode(DbRequest::Reset),    requestCode(DbRequest::Reset),
        requestCode(DbRequest::ClearAndReset), requestCode(DbRequest::Finalize), requestCode(DbRequest::Finalize)};
    return {m_random.pick(types), ownerAnd(m_owner, stmt).bytes()};
}

SoakRequest SoakOwner::stepRowsRequest()
{
    int32_t stmt = pickStatement();
    // 1000 is more than the 128 rows the table can hold, so with it the row limit is not what ends
    // a scan of t. The byte sent after the limit asks for the column names.
    static const std::vector<int32_t> maxRows = {-1, 0, 1, 2, 3, 10, 100, 1000, 1000};
    return {requestCode(DbRequest::StepRows),
            ownerAnd(m_owner, stmt).int32(m_random.pick(maxRows)).byte(m_random.chance(0.5) ? 1 : 0).bytes()};
}

// Prefers statements that return a single column, yet lets others through so that their answers
// are compared as well. The row limits include two pairs of neighbours, 130944 and 130945, 261888
// and 261889, to try both sides of each.
SoakRequest SoakOwner::stepColumnRequest()
{
    int32_t stmt = pickStatement(kColumn, 0.8);
    static const std::vector<int32_t> maxRows = {-5, 0, 1, 3, 50, 1000, 130944, 130945, 261888, 261889, 300000};
    int32_t rows = m_random.pick(maxRows);
    if (m_random.chance(0.5))
        return {requestCode(DbRequest::StepColumnInt),
                ownerAnd(m_owner, stmt).int32(rows).int32(static_cast<int32_t>(randomInteger())).bytes()};
    return {requestCode(DbRequest::StepColumnInt64),
            ownerAnd(m_owner, stmt).int32(rows).int64(randomInteger()).bytes()};
}

// Builds one row for a batch insert: a list of column types, and the values spread over three
// lists by type. Mistakes are mixed in at low odds, in the count, the types and the list lengths,
// so that refusals are compared too.
SoakRequest SoakOwner::batchRequest()
{
    int32_t stmt = pickStatement(kInsert, 0.85);
    auto it = m_model.statements().find(stmt);
    int parameters = it == m_model.statements().end() ? 2 : sqlite3_bind_parameter_count(it->second);
    // Five draws in seven give the exact count, one is short and one is over. For a statement
    // without parameters this can be -1, and the loop then adds nothing.
    int n = parameters + static_cast<int>(m_random.pick(std::vector<int>{0, 0, 0, 0, 0, -1, 1}));
    // The types 1, 3, 5, 2 put one entry in integers, two in arrays (the text and the placeholder
    // of the NULL) and one in doubles. A reader has to walk the three lists in step with the
    // types.
    std::vector<int32_t> types;
    std::vector<int64_t> integers;
    std::vector<std::optional<Bytes>> arrays;
    std::vector<int64_t> doubles;
    for (int j = 0; j < n; ++j) {
        int32_t type = j == 0 && m_random.chance(0.8) ? 1 : static_cast<int32_t>(m_random.range(1, 5));
        // These types lie outside 1..5 and add no value to a list.
        if (m_random.chance(0.02))
            type = m_random.pick(std::vector<int32_t>{0, 6, -1});
        types.push_back(type);
        if (type == 1)
            integers.push_back(j == 0 ? static_cast<int64_t>(m_random.below(64)) : randomInteger());
        else if (type == 2)
            doubles.push_back(std::bit_cast<int64_t>(randomDouble()));
        else if (type == 3)
            arrays.emplace_back(m_random.chance(0.05) ? std::optional<Bytes>() : randomText());
        else if (type == 4)
            arrays.emplace_back(m_random.chance(0.05) ? std::optional<Bytes>() : randomBlob());
        else if (type == 5)
            // The entry a NULL takes up carries bytes that must be skipped.
            arrays.emplace_back(m_random.chance(0.5) ? std::optional<Bytes>(bytesOf("skipped")) : std::nullopt);
    }
    // Now and then a list runs short of what the types ask for.
    if (m_random.chance(0.04) && !integers.empty())
        integers.pop_back();
    if (m_random.chance(0.04) && !arrays.empty())
        arrays.pop_back();
    if (m_random.chance(0.04) && !doubles.empty())
        doubles.pop_back();
    PeerEncoder request = ownerAnd(m_owner, stmt);
    // The order on the wire is types, integers, arrays, doubles. Three of the lists can be sent as
    // null; the list of arrays is not, though single entries in it can be.
    m_random.chance(0.02) ? request.nullArray() : request.intArray(types);
    m_random.chance(0.02) ? request.nullArray() : request.longArray(integers);
    request.arrayOfByteArrays(arrays);
    m_random.chance(0.02) ? request.nullArray() : request.longArray(doubles);
    return {requestCode(DbRequest::BatchInsert), request.bytes()};
}

SoakRequest SoakOwner::queryRequest()
{
    switch (m_random.below(9)) {
    case 0:
        return {requestCode(DbRequest::ErrMsg), ownerAnd(m_owner, pickDatabase()).bytes()};
    case 1:
        return {requestCode(DbRequest::ColumnCount), ownerAnd(m_owner, pickStatement()).bytes()};
    case 2:
        return {requestCode(DbRequest::LastInsertRowId), ownerAnd(m_owner, pickDatabase()).bytes()};
    case 3:
        return {requestCode(DbRequest::Changes), ownerAnd(m_owner, pickDatabase()).bytes()};
    case 4:
        // Columns count from 0, so for the five-column query 0..4 are valid and -1, 5 and 6 are
        // not.
        return {requestCode(DbRequest::ColumnName),
                ownerAnd(m_owner, pickStatement()).int32(static_cast<int32_t>(m_random.range(-1, 6))).bytes()};
    case 5: {
        PeerEncoder request = ownerAnd(m_owner, pickStatement());
        // Covers the three named styles and the numbered one, a name that is absent, and ":ID",
        // which SQLite tells apart from ":id" because parameter names are case-sensitive.
        static const std::vector<std::string> names = {":id", "@a", "$b", "?4", "?1", "nope", ":ID"};
        if (m_random.chance(0.1))
            request.nullString();
        else if (m_random.chance(0.2))
            request.string16(u":id");
        else
            request.string(m_random.pick(names));
        return {requestCode(DbRequest::BindParameterIndex), request.bytes()};
    }
    case 6:
        return {requestCode(DbRequest::BindParameterCount), ownerAnd(m_owner, pickStatement()).bytes()};
    case 7:
        // Parameters count from 1, so here 0 is out of range as well as -1.
        return {requestCode(DbRequest::BindParameterName),
                ownerAnd(m_owner, pickStatement()).int32(static_cast<int32_t>(m_random.range(-1, 6))).bytes()};
    default:
        return {requestCode(DbRequest::DbStatus), ownerAnd(m_owner, pickDatabase()).bytes()};
    }
}

// Open, close and size are answered inside the switch; the last two weights, 5 of 10.5, fall out
// of it to the read or write below.
SoakRequest SoakOwner::blobRequest()
{
    switch (m_random.weighted({3, 1.5, 1, 2.5, 2.5})) {
    case 0: {
        PeerEncoder request = ownerAnd(m_owner, pickDatabase());
        static const std::vector<std::string> schemas = {"main", "main", "main", "main", "aux", "nope"};
        // SQLite opens a blob handle on text or blob values only, so "a" normally fails on its
        // integers, while "b" can succeed.
        static const std::vector<std::string> columns = {"c", "c", "c", "c", "c", "b", "a", "nope"};
        m_random.chance(0.05) ? request.nullString() : request.string(m_random.pick(schemas));
        m_random.chance(0.03) ? request.nullString() : request.string(m_random.chance(0.95) ? "t" : "missing");
        m_random.chance(0.03) ? request.nullString() : request.string(m_random.pick(columns));
        // Rows 0..70 reach past the inserted ids 0..63, so some opens hit a row that is likely to
        // be absent.
        request.int64(m_random.range(0, 70)).int32(m_random.chance(0.6) ? 1 : 0);
        return {requestCode(DbRequest::BlobOpen), request.bytes()};
    }
    case 1:
        return {requestCode(DbRequest::BlobClose), ownerAnd(m_owner, pickBlob()).bytes()};
    case 2:
        return {requestCode(DbRequest::BlobBytes), ownerAnd(m_owner, pickBlob()).bytes()};
    default:
        break;
    }
    int32_t blob = pickBlob();
    auto it = m_model.blobs().find(blob);
    // The size comes from the model's own handle; 16 stands in when the handle is unknown.
    int32_t size = it == m_model.blobs().end() ? 16 : sqlite3_blob_bytes(it->second);
    int32_t offset = static_cast<int32_t>(m_random.range(0, size));
    // Offset and count together stay within the blob: with size 10 and offset 4 the count is 0..6.
    // An offset equal to the size leaves an empty range at the end.
    int32_t count = static_cast<int32_t>(m_random.range(0, size - offset));
    if (m_random.chance(0.08))
        count = m_random.pick(std::vector<int32_t>{-1, size + 1, 1});
    // Replaced without adjusting the count, so the range can run past the end: size 10, offset 10
    // and count 6 would reach 16.
    if (m_random.chance(0.04))
        offset = m_random.pick(std::vector<int32_t>{-1, size, size + 1});
    if (m_random.chance(0.5))
        return {requestCode(DbRequest::BlobRead), ownerAnd(m_owner, blob).int32(count).int32(offset).bytes()};
    PeerEncoder request = ownerAnd(m_owner, blob);
    if (m_random.chance(0.03)) {
        request.nullArray();
    } else {
        // A write carries no count of its own, just the data. A count of -1 has to become 0 here,
        // as it would otherwise turn into a huge size_t.
        Bytes data(static_cast<size_t>(count < 0 ? 0 : count));
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(m_random.next());
        request.byteArray(data);
    }
    return {requestCode(DbRequest::BlobWrite), request.int32(offset).bytes()};
}

// Slots 0 to 2 are this owner's own files, which may be open already, 3 is in memory and 4 lies in
// a directory of its own. The schema names "main" and "temp" are taken in SQLite, so attaching
// under them fails.
SoakRequest SoakOwner::attachRequest()
{
    int32_t db = pickDatabase();
    int slot = static_cast<int>(m_random.below(5));
    std::string path = slot == 3 ? ":memory:" : slot == 4 ? "/media/mmc/nodir/x.db" : devicePath(slot);
    static const std::vector<std::string> schemas = {"aux", "aux", "aux", "mem", "main", "temp"};
    PeerEncoder request = ownerAnd(m_owner, db).string(path).string(m_random.pick(schemas)).int32(0);
    // The keyed file needs the same key that openRequest() gives it. The other slots send a null
    // or an empty array.
    if (slot == 2)
        request.byteArray(keyOf(2));
    else
        m_random.chance(0.5) ? request.nullArray() : request.byteArray(Bytes());
    return {requestCode(DbRequest::Attach), request.bytes()};
}

// Draws the same amount of randomness whatever the other owners did, so
// that the sequence does not depend on timing.
int32_t SoakOwner::staleHandle(Table table)
{
    // The tag fills the top 8 bits and the index the low 24: tag 2 and index 5 give 0x02000005.
    // Shifting as unsigned avoids overflow for tags of 128 and above.
    auto tagged = [](uint8_t tag, int32_t index) {
        return static_cast<int32_t>(static_cast<uint32_t>(tag) << 24 | static_cast<uint32_t>(index));
    };
    const std::vector<int32_t>& retired = m_retired[static_cast<int>(table)];
    uint64_t kind = m_random.below(5);
    // No case below draws again, so even the lookup of a foreign handle, whose outcome varies with
    // the other owners, leaves the generator in the same state.
    uint64_t r = m_random.next();
    int32_t handle = 0;
    switch (kind) {
    case 0:
        // A low index under the next tag, so the index may well be in use while the tag is wrong.
        return tagged(static_cast<uint8_t>(m_tag + 1), static_cast<int32_t>(r % 20));
    case 1:
        // The right tag with an index from 0x00FFFF00 to 0x00FFFFFE, near the top of the 24 bits.
        return tagged(static_cast<uint8_t>(m_tag), 0x00FFFF00 + static_cast<int32_t>(r % 255));
    case 2:
        // A handle this owner closed, unless the slot came back to it.
        if (!retired.empty()) {
            // Chooses among the last 20 closed handles, or fewer if there are not so many: with 50
            // retired and r = 23, 23 % 20 is 3 and the entry is retired[46].
            handle = retired[retired.size() - 1 - r % (retired.size() < 20 ? retired.size() : 20)];
            if (!liveHere(table, handle))
                return handle;
        }
        // Used when nothing was closed yet or the chosen handle is live again.
        return tagged(static_cast<uint8_t>(m_tag), 5000 + static_cast<int32_t>(r % 1000));
    case 3:
        // A live handle that belongs to someone else, to see that owners are kept apart. If the
        // lookup gives none, index 1 under the previous tag takes its place.
        if (m_registry.foreign(table, m_owner, r, &handle))
            return handle;
        return tagged(static_cast<uint8_t>(m_tag - 1), 1);
    default:
        // -1 names no slot whatever the tag; 0 is a valid handle under tag 0.
        return (r & 1) != 0 || m_tag == 0 ? -1 : 0;
    }
}

bool SoakOwner::liveHere(Table table, int32_t handle) const
{
    const std::vector<int32_t>& live = m_live[static_cast<int>(table)];
    return std::find(live.begin(), live.end(), handle) != live.end();
}

// Without live handles the stale one is taken before the 5 percent draw is made, so how many
// numbers are drawn depends on this owner's own state, which is the same in a repeated run.
int32_t SoakOwner::pick(Table table)
{
    const std::vector<int32_t>& live = m_live[static_cast<int>(table)];
    if (live.empty() || m_random.chance(0.05))
        return staleHandle(table);
    return m_random.pick(live);
}

int32_t SoakOwner::pickDatabase()
{
    return pick(Table::kDatabase);
}

int32_t SoakOwner::pickStatement()
{
    return pick(Table::kStatement);
}

int32_t SoakOwner::pickStatement(int kind, double preference)
{
    // Drawn first and kept as the fallback, so it may be stale or of another kind. The preference
    // is thus the least share of the wanted kind while one is live.
    int32_t stmt = pickStatement();
    std::vector<int32_t> ofKind;
    // operator[] would add an empty entry for an unknown handle; onReply() records a kind for each
    // statement it adds to m_live, so none is missing.
    for (int32_t h : m_live[static_cast<int>(Table::kStatement)])
        if (m_statementKinds[h].kind == kind)
            ofKind.push_back(h);
    if (!ofKind.empty() && m_random.chance(preference))
        stmt = m_random.pick(ofKind);
    return stmt;
}

int32_t SoakOwner::pickBlob()
{
    return pick(Table::kBlob);
}

Bytes SoakOwner::randomText()
{
    // Holds the LIKE wildcards and the quote, and UTF-8 characters of 2, 3 and 4 bytes, for places
    // where bytes and characters must not be confused.
    static const std::vector<std::string> pieces = {
        "a", "Z", " ", "'", "%", "_", "\xC3\xA9", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80", "x", "0"};
    size_t length = 0;
    switch (m_random.weighted({70, 10, 8, 5, 0.5, 3})) {
    case 0:
        length = m_random.below(25);
        break;
    case 1: {
        std::string text;
        // Counts pieces, not bytes: 11 pieces can take up to 44 bytes.
        for (int i = 0, n = static_cast<int>(m_random.below(12)); i < n; ++i)
            text += m_random.pick(pieces);
        return bytesOf(text);
    }
    case 2: {
        // An embedded zero byte: the service's rows cut the text there.
        Bytes text = bytesOf("before");
        text.push_back(0);
        Bytes after = bytesOf("after");
        text.insert(text.end(), after.begin(), after.end());
        return text;
    }
    case 3:
        length = static_cast<size_t>(m_random.range(1000, 5000));
        break;
    case 4:
        length = 20000;
        break;
    default:
        return Bytes();
    }
    Bytes text(length);
    // Characters from '0' to 'z' are plain ASCII, so these texts are valid UTF-8 without a zero
    // byte.
    for (uint8_t& c : text)
        c = static_cast<uint8_t>(m_random.range('0', 'z'));
    return text;
}

// Mostly short, with sizes up to 40000 at low odds because each one costs transfer time and space
// in the table. The bytes take on any value, zero included.
Bytes SoakOwner::randomBlob()
{
    size_t length = 0;
    switch (m_random.weighted({60, 25, 10, 0.3, 4})) {
    case 0:
        length = m_random.below(65);
        break;
    case 1:
        length = static_cast<size_t>(m_random.range(64, 1000));
        break;
    case 2:
        length = static_cast<size_t>(m_random.range(1000, 8000));
        break;
    case 3:
        length = static_cast<size_t>(m_random.range(20000, 40000));
        break;
    default:
        return Bytes();
    }
    Bytes blob(length);
    for (uint8_t& b : blob)
        b = static_cast<uint8_t>(m_random.next());
    return blob;
}

// Small values often match ids and row contents, and the last case covers the whole 64-bit range.
// The extremes reach SQLite's overflow rules: sum(a) can fail with an integer overflow, and a + ?1
// turns into a floating-point value when it no longer fits.
int64_t SoakOwner::randomInteger()
{
    switch (m_random.weighted({50, 20, 10, 20})) {
    case 0:
        return m_random.range(0, 100);
    case 1:
        return m_random.range(-1000000, 1000000);
    case 2:
        return m_random.pick(
            std::vector<int64_t>{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), -1,
                                 std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()});
    default:
        return static_cast<int64_t>(m_random.next());
    }
}

double SoakOwner::randomDouble()
{
    // Values with rules of their own: SQLite stores a NaN as NULL, for one, and adding to the
    // largest finite values can reach infinity.
    if (m_random.chance(0.1))
        return m_random.pick(std::vector<double>{
            -0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::quiet_NaN(), 1e308, 5e-324, std::numeric_limits<double>::max()});
    // Multiples of 1/1024, up to 976.5625 either way, are exact in binary, so adding a table's
    // worth of them loses nothing to rounding.
    return static_cast<double>(m_random.range(-1000000, 1000000)) / 1024.0;
}

} // namespace soak
