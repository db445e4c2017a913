/*
 * Runs fuzz inputs against the database service inside the process and aborts as soon as a reply
 * breaks a rule. The constructor creates a temporary platform root, configures SQLite, creates the
 * bridge and builds a start state with known handles. Inputs then pass through serve() to call(),
 * which hands one request to the bridge, checks the reply, remembers the owner it named and puts
 * limits on each connection it opened. The caller runs resetIfDue() before each input; a reset
 * uses the recorded owners and open connections to tear everything down and rebuild. The step
 * counter and start time are shared by all connections, so one budget covers a whole input.
 */
#include "FuzzService.h"

#include "FuzzReplies.h"
#include "FuzzRequests.h"
#include "FuzzStartState.h"
#include "jvmpeer/PeerDataList.h"

#include "bridge/DataList.h"
#include "dbservice/SqliteHooks.h"
#include "dbstorage/KeyRegistry.h"
#include "dbstorage/StorageVfs.h"
#include "platform/MediaMount.h"
#include "platform/PlatformRoot.h"
#include "util/Log.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using jvmpeer::Bytes;
using jvmpeer::PeerEncoder;

namespace {

using namespace fuzzstate;

// The format attribute makes the compiler check each call's arguments against its format string.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::fputs("velm_fuzz: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

// Bounds a table's growth, so that sorting one stays cheap.
constexpr const char* kPageLimit = "PRAGMA main.max_page_count = 256";

// Virtual machine steps (in units of kProgressInterval) of the current input,
// and when it started.
std::atomic<int> g_progressCalls{0};
std::chrono::steady_clock::time_point g_inputStart;

// reset() calls this as well as serve(), so releasing owners and rebuilding do not run on what the
// previous input left of its budget.
void startInputBudget()
{
    g_progressCalls.store(0);
    g_inputStart = std::chrono::steady_clock::now();
}

// Answering with the full number of free pages is what SQLite does when no callback is set, so
// auto-vacuum behaves as usual.
unsigned int keepDefaultFreePages(void* /*argument*/, const char* /*schema*/, unsigned int /*pages*/,
                                  unsigned int freePages, unsigned int /*pageSize*/)
{
    return freePages;
}

// A nonzero answer interrupts the running statement. SQLite calls this every 100 steps, so 1000000
// steps allow 10000 calls and call 10001 is the first refused. The counter is not lowered
// afterwards: later statements of the same input are interrupted at their first callback too.
int onProgress(void* /*argument*/)
{
    if (g_progressCalls.fetch_add(1) + 1 > FuzzService::kMaxProgressSteps / FuzzService::kProgressInterval)
        return 1;
    // One step can hold a long comparison under a locale collation.
    return std::chrono::steady_clock::now() - g_inputStart > FuzzService::kMaxInputTime;
}

// SQLite calls this from inside its own work, so nothing reached from here may call back into
// SQLite.
void sqliteLog(void* /*argument*/, int code, const char* message)
{
    logPrint(0, "Error Code: %d, Message: %s", code, message);
}

// The set-up velm makes before it serves: serialized, log to the device log,
// no URI names, the storage VFS, shared cache, the key registry.
void setUpSqliteLikeVelm()
{
    // These settings are process-wide and must come before sqlite3_initialize(); SQLite refuses a
    // change of threading mode once it is initialized. A second FuzzService in the same process
    // would therefore abort here.
    if (sqlite3_config(SQLITE_CONFIG_SERIALIZED) != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_LOG, sqliteLog, nullptr) != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_URI, 0) != SQLITE_OK)
        fail("could not configure SQLite");
    if (sqlite3_initialize() != SQLITE_OK || registerStorageVfs() != SQLITE_OK)
        fail("could not initialize SQLite and the storage VFS");
    // This affects only connections opened later, so it has to precede the start state.
    if (sqlite3_enable_shared_cache(1) != SQLITE_OK)
        fail("could not enable the shared cache");
    initializeKeyHash();
    sqlite3_hard_heap_limit64(FuzzService::kSqliteHeapLimit);
}

// The int at offset; missing bytes read as zero, as the service reads them.
int32_t int32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint8_t b[4] = {};
    for (size_t i = 0; i < 4 && offset + i < bytes.size(); ++i)
        b[i] = bytes[offset + i];
    // Each byte is widened to unsigned before the shift, so a high byte of 0x80 or more does not
    // overflow a signed int. Bytes 05 01 with nothing after them give 261, and ff ff ff ff gives
    // -1.
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

// Prints the full size but at most the first 48 bytes, which keeps large payloads readable.
void traceBytes(const char* label, const std::vector<uint8_t>& bytes)
{
    std::fprintf(stderr, " %s %zu:", label, bytes.size());
    for (size_t i = 0; i < bytes.size() && i < 48; ++i)
        std::fprintf(stderr, " %02x", bytes[i]);
    if (bytes.size() > 48)
        std::fputs(" ...", stderr);
}

void traceRequest(int type, const std::vector<uint8_t>& payload, const std::vector<uint8_t>& reply)
{
    std::fprintf(stderr, "velm_fuzz: %d", type);
    traceBytes("request", payload);
    traceBytes("reply", reply);
    std::fputc('\n', stderr);
}

// An empty TMPDIR counts as unset. mkdtemp() replaces the X characters in place, so the string
// afterwards holds the name of the created directory.
std::string temporaryRoot()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/velm-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        fail("could not create a platform root under %s", pattern.c_str());
    return pattern;
}

} // namespace

// A resetEvery of 0 is raised to 1, which means a reset before each input but the first, which
// already finds the fresh start state.
FuzzService::FuzzService(unsigned resetEvery, bool trace)
    : m_root(temporaryRoot()), m_resetEvery(std::max(resetEvery, 1u)), m_trace(trace)
{
    // The root has to be in the environment before the media partition is mounted under it and
    // before databases are opened there.
    setenv(kPlatformRootVariable, m_root.c_str(), 1);
    if (!mountMedia(kMediaMount))
        fail("could not mount %s under %s", kMediaMount, m_root.c_str());
    setUpSqliteLikeVelm();
    m_bridge = std::make_unique<SqliteBridgeImpl>(kEpoch);
    buildStartState();
}

std::vector<uint8_t> FuzzService::call(int type, const std::vector<uint8_t>& payload)
{
    // The reader owns a malloc'd copy, as it owns a received datagram.
    auto* buffer = static_cast<uint8_t*>(std::malloc(std::max<size_t>(payload.size(), 1)));
    // At least one byte is requested above because malloc(0) may return null, which would look
    // like running out of memory here. The reader is still given the true size.
    if (buffer == nullptr)
        fail("out of memory copying a payload of %zu bytes", payload.size());
    if (!payload.empty())
        std::memcpy(buffer, payload.data(), payload.size());
    DataListReader reader(buffer, payload.size());
    DataListWriter writer;
    m_bridge->handleSyncRequest(type, reader, writer);

    size_t size = writer.getSize();
    bool known = isDbRequest(type);
    if (known && size == 0)
        fail("request type %d got an empty reply", type);
    // An empty reply must have no buffer, a small one has the inline capacity, and a larger one
    // must have a capacity equal to its size. A reply one byte over the inline capacity whose
    // buffer had grown by doubling would fail this check.
    size_t expectedCapacity = size == 0 ? 0 : std::max(size, DataListWriter::kInlineCapacity);
    if (writer.getCapacity() != expectedCapacity)
        fail("reply of type %d holds %zu bytes in a buffer of %zu: not reserved at its size", type, size,
             writer.getCapacity());

    // The owner is recorded whether or not the request succeeded, so a reset releases it either
    // way. A payload too short to hold one counts as owner 0.
    if (requestHasOwner(type))
        m_owners.insert(int32At(payload, 0));
    std::vector<uint8_t> reply(writer.getBuffer(), writer.getBuffer() + size);
    std::string problem = checkReply(type, payload, reply);
    if (!problem.empty()) {
        traceRequest(type, payload, reply);
        fail("reply of type %d is malformed: %s", type, problem.c_str());
    }
    if (m_trace)
        traceRequest(type, payload, reply);
    // A successful open answers with the result code and then the new handle. The limits are set
    // before the next request can use the connection.
    if ((type == requestCode(DbRequest::Open) || type == requestCode(DbRequest::OpenWithKey)) &&
        int32At(reply, 0) == SQLITE_OK)
        limitConnection(int32At(payload, 0), int32At(reply, 4));
    return reply;
}

void FuzzService::limitConnection(int32_t owner, int32_t handle)
{
    sqlite3* db = m_bridge->getDatabaseTable()->lookup(owner, handle);
    if (db == nullptr)
        return;
    // The handler belongs to the connection, but the count it checks is the shared one, so using
    // several connections does not widen an input's budget.
    sqlite3_progress_handler(db, kProgressInterval, onProgress, nullptr);
    // The authorizer refuses this pragma to SQL from the requests.
    sqlite3_set_authorizer(db, nullptr, nullptr);
    sqlite3_exec(db, kPageLimit, nullptr, nullptr, nullptr);
    // The service's authorizer must be back before the next request, or SQL from the inputs would
    // run without it.
    sqlite3_set_authorizer(db, sqliteAuthorizer, nullptr);
    // The free-page callback changes nothing; its destructor tells when
    // SQLite frees the connection.
    m_open.insert(db);
    // SQLite holds the record from here on and passes it to onConnectionFreed() when the
    // connection is really freed, not when a close fails because statements are still open.
    sqlite3_autovacuum_pages(db, keepDefaultFreePages, new OpenConnection{this, db}, onConnectionFreed);
}

// This runs inside the closing call and changes m_open, which is why reset() walks a copy of the
// set. The connection pointer serves only as a key here and is not dereferenced.
void FuzzService::onConnectionFreed(void* record)
{
    auto* connection = static_cast<OpenConnection*>(record);
    connection->service->m_open.erase(connection->db);
    delete connection;
}

void FuzzService::buildStartState()
{
    // Sends one request and aborts unless the reply starts with the expected result code and
    // handle. A negative handle skips the handle comparison, as for Exec.
    auto expect = [this](const char* what, int type, const PeerEncoder& request, int32_t rc, int32_t handle) {
        std::vector<uint8_t> reply = call(type, request.bytes());
        if (int32At(reply, 0) == rc && (handle < 0 || int32At(reply, 4) == handle))
            return;
        // The connection's own message: owner and db are the request's first two ints.
        std::vector<uint8_t> message = call(requestCode(DbRequest::ErrMsg),
                                            std::vector<uint8_t>(request.bytes().begin(), request.bytes().begin() + 8));
        // The message text starts at byte 9: a reply of 20 bytes gives 11 characters, and one of 9
        // or fewer gives none. The length bounds the printing because the text need not end in a
        // zero byte.
        int length = message.size() > 9 ? static_cast<int>(message.size() - 9) : 0;
        fail("start state: %s answered rc %d handle %d, expected rc %d handle %d (%.*s)", what, int32At(reply, 0),
             int32At(reply, 4), rc, handle, length, length > 0 ? reinterpret_cast<const char*>(&message[9]) : "");
    };
    for (int32_t owner = kFirstOwner; owner < kFirstOwner + kOwnerCount; ++owner) {
        // Counts from 0 and selects the owner's collation, so kCollations needs at least
        // kOwnerCount entries.
        const int32_t i = owner - kFirstOwner;
        std::string file = kFilePrefix + std::to_string(owner) + ".db";
        expect("open :memory:", requestCode(DbRequest::Open),
               PeerEncoder().int32(owner).string(":memory:").byte(1).byte(0), SQLITE_OK, memoryDatabase(owner));
        if (fileIsKeyed(owner))
            expect("open keyed file", requestCode(DbRequest::OpenWithKey),
                   PeerEncoder().int32(owner).string(file).byte(1).byte(0).int32(0).byteArray(Bytes(16, 0x5a)),
                   SQLITE_OK, fileDatabase(owner));
        else
            expect("open file", requestCode(DbRequest::Open), PeerEncoder().int32(owner).string(file).byte(1).byte(0),
                   SQLITE_OK, fileDatabase(owner));
        const std::string table =
            std::string("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT COLLATE ") + kCollations[i] + ", c BLOB, d REAL)";
        // The order matters: table, index, then rows. The rows cover NULLs, a zero-filled blob,
        // text in the blob column and non-ASCII text. The last literal is split because the c of
        // "clair" would otherwise be read as another digit of the hex escape before it.
        const char* const rows[] = {
            table.c_str(),
            "CREATE INDEX tb ON t(b)",
            "INSERT INTO t VALUES(1, 'one', x'00010203', 1.5)",
            "INSERT INTO t VALUES(2, NULL, zeroblob(16), NULL)",
            "INSERT INTO t VALUES(3, 'Three \xc3\xa9', NULL, -2.25)",
            "INSERT INTO t VALUES(4, '\xc3\x89"
            "clair \xc4\xb1 \xc4\xb0 \xc3\x9f \xe4\xb8\xad', 'text', 1e300)",
        };
        for (int32_t db : {memoryDatabase(owner), fileDatabase(owner)})
            for (const char* sql : rows)
                expect(sql, requestCode(DbRequest::Exec), PeerEncoder().int32(owner).int32(db).text(sql), SQLITE_DONE,
                       -1);
        const int32_t db = fileDatabase(owner);
        // Sorting by b uses the owner's collation, and a settles ties, so the order of rows is
        // fully determined.
        expect("prepare select", requestCode(DbRequest::Prepare),
               PeerEncoder().int32(owner).int32(db).text("SELECT a, b, c, d FROM t ORDER BY b, a"), SQLITE_OK,
               selectStatement(owner));
        // The three parameter styles take indexes 1, 2 and 3. Column a is left out, so SQLite
        // assigns the key.
        expect("prepare insert", requestCode(DbRequest::Prepare),
               PeerEncoder().int32(owner).int32(db).text("INSERT INTO t(b, c, d) VALUES(?1, :c, @d)"), SQLITE_OK,
               insertStatement(owner));
        // Both uses of ?1 are one parameter. Left unbound it is NULL, and the query then returns
        // all rows.
        expect("prepare column", requestCode(DbRequest::Prepare),
               PeerEncoder().int32(owner).int32(db).text("SELECT a FROM t WHERE ?1 IS NULL OR b >= ?1 ORDER BY b"),
               SQLITE_OK, columnStatement(owner));
        // Row 1 holds a four-byte blob in c; the NULL in row 3 could not be opened this way.
        expect("blob open", requestCode(DbRequest::BlobOpen),
               PeerEncoder()
                   .int32(owner)
                   .int32(memoryDatabase(owner))
                   .string("main")
                   .string("t")
                   .string("c")
                   .int64(1)
                   .int32(1),
               SQLITE_OK, memoryBlob(owner));
    }
}

void FuzzService::reset()
{
    startInputBudget();
    std::vector<int32_t> owners(m_owners.begin(), m_owners.end());
    // Owners go first, because their statements must be finalized before sqlite3_close() below can
    // succeed.
    call(requestCode(DbRequest::ReleaseOwners), PeerEncoder().intArray(owners).bytes());
    m_owners.clear();
    // Every owner is gone, so a connection still open has no handle: a close
    // failed under open statements. Closing them is what a restart of the
    // service would do; their statements were finalized with their owners.
    for (sqlite3* db : std::vector<sqlite3*>(m_open.begin(), m_open.end()))
        if (sqlite3_close(db) != SQLITE_OK)
            fail("a connection without a handle does not close: %s", sqlite3_errmsg(db));
    // Files are removed only after the connections are closed. Errors are ignored here, but a
    // leftover database that still holds table t makes CREATE TABLE fail in the rebuild, which
    // aborts with the reason.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(platformPath(kMediaMount), ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    buildStartState();
}

bool FuzzService::resetIfDue()
{
    // With resetEvery 3, three inputs are served and the fourth call resets. Up to 64 owners are
    // tolerated; the 65th forces a reset earlier.
    if (m_sinceReset < m_resetEvery && m_owners.size() <= kMaxOwnersBeforeReset)
        return false;
    reset();
    m_sinceReset = 0;
    return true;
}

// Does not reset by itself. The budget starts once, before the first request, so all requests of a
// sequence share it.
void FuzzService::serve(const FuzzInput& input)
{
    ++m_sinceReset;
    startInputBudget();
    for (const FuzzRequest& request : input)
        call(request.type, std::vector<uint8_t>(request.payload.begin(), request.payload.end()));
}
