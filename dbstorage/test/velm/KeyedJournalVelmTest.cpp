// Keyed databases through the real velm, in every journal mode: no file under
// the partition holds a row in the clear, neither while velm writes nor after
// it is killed in a write transaction; an open without the key or with
// another key answers 26 (not a database) and leaves every file as it was;
// the right key then finds every acknowledged commit.
#include "StorageVelmFixture.h"

#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace storagevelm;

const Bytes kWrongKey(32, 0xa5);

constexpr int kRowsPerBatch = 8;
constexpr int kHalfBatch = kRowsPerBatch / 2;
constexpr int kKillRounds = 6;
constexpr int kDeadPeerTimeoutMs = 3000;

// A journal mode and how the connection syncs. With synchronous=FULL the
// header of a rollback journal is completed only when the commit syncs the
// journal, so the journal is hot (the next open rolls it back) only from
// then on; with OFF the header is complete from the first write, and a kill
// anywhere after it leaves a hot journal.
struct JournalCase {
    const char* mode;   // as PRAGMA journal_mode answers it
    int synchronous;    // as PRAGMA synchronous answers it: 0 OFF, 2 FULL
    int32_t dataOffset; // bytes of plain prefix, written by the test before the first open
};

const JournalCase kJournalCases[] = {
    {"delete", 2, 0},    {"delete", 0, 0}, {"truncate", 2, 0}, {"persist", 0, 0},
    {"persist", 2, 100}, {"wal", 2, 0},    {"wal", 0, 7},
};

std::string describe(const JournalCase& c)
{
    return std::string("journal_mode=") + c.mode + ", synchronous=" + std::to_string(c.synchronous) + ", data offset " +
           std::to_string(c.dataOffset);
}

// The caller's plain prefix of a keyed file.
std::string prefixOf(int32_t dataOffset)
{
    std::string prefix;
    while (prefix.size() < static_cast<size_t>(dataOffset))
        prefix += "caller's prefix|";
    prefix.resize(static_cast<size_t>(dataOffset));
    return prefix;
}

// --- Rows ------------------------------------------------------------------------
// Batch b is rows 8b .. 8b + 7 of table t (kRowsPerBatch = 8), each about 200
// bytes of text that starts with the marker and names its id and version.
// Committed batches 0..n-1 hold 8n rows whose versions add up to 8n.

std::string rowText(const std::string& id, const std::string& version)
{
    return std::string("printf('") + kMarker + "-%08d-%04d-', " + id + ", " + version + ") || hex(zeroblob(80))";
}

// BEGIN, the two halves of the batch's rows each followed by an update of
// that half of an earlier batch (of the rows just inserted, in batch 0), and
// COMMIT: every transaction changes rows that are already on the card.
std::vector<std::string> transactionStatements(int batch)
{
    const std::string b = std::to_string(batch);
    auto insert = [&](int first) {
        return "WITH RECURSIVE c(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM c WHERE i < " +
               std::to_string(first + kHalfBatch - 1) + ") INSERT INTO t(id, batch, version, v) SELECT " + b + " * " +
               std::to_string(kRowsPerBatch) + " + i, " + b + ", 0, " +
               rowText(b + " * " + std::to_string(kRowsPerBatch) + " + i", "0") + " FROM c";
    };
    auto update = [&](int earlier, bool lowerHalf) {
        return "UPDATE t SET version = version + 1, v = " + rowText("id", "version + 1") +
               " WHERE batch = " + std::to_string(earlier) + " AND id % " + std::to_string(kRowsPerBatch) +
               (lowerHalf ? " < " : " >= ") + std::to_string(kHalfBatch);
    };
    return {"BEGIN", insert(0), update(batch / 2, true), insert(kHalfBatch), update(batch / 3, false), "COMMIT"};
}

// --- Files under the partition ---------------------------------------------------

// Name under the partition -> bytes.
using PartitionFiles = std::map<std::string, std::string>;

// Every regular file under the directory; a file that goes away while it is
// read is left out.
PartitionFiles readFiles(const std::filesystem::path& directory)
{
    PartitionFiles files;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        if (!in)
            continue;
        files[it->path().lexically_relative(directory).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// Where the marker was first seen in each file: name -> byte offset.
using Findings = std::map<std::string, size_t>;

void findMarker(const PartitionFiles& files, Findings& findings)
{
    for (const auto& [name, bytes] : files) {
        size_t at = bytes.find(kMarker);
        if (at != std::string::npos)
            findings.emplace(name, at);
    }
}

void expectNoPlaintext(const Findings& findings, const std::string& when)
{
    for (const auto& [name, offset] : findings)
        ADD_FAILURE() << name << " held a row in the clear (the marker at byte " << offset << ") " << when;
}

// Reads every file under the directory again and again on its own thread,
// from before the constructor returns until stop(). The findings belong to
// that thread until stop() has joined it.
class PlaintextScanner {
public:
    explicit PlaintextScanner(std::filesystem::path directory)
        : m_directory(std::move(directory)), m_thread([this] { run(); })
    {
        m_firstPass.get_future().wait();
    }
    ~PlaintextScanner() { stop(); }
    PlaintextScanner(const PlaintextScanner&) = delete;
    PlaintextScanner& operator=(const PlaintextScanner&) = delete;

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    const Findings& findings() const { return m_findings; }

private:
    void run()
    {
        findMarker(readFiles(m_directory), m_findings);
        m_firstPass.set_value();
        while (!m_stop)
            findMarker(readFiles(m_directory), m_findings);
    }

    std::filesystem::path m_directory;
    std::atomic<bool> m_stop{false};
    std::promise<void> m_firstPass;
    Findings m_findings;
    std::thread m_thread; // last: it starts on the members above
};

// What differs between two snapshots, one line per file; empty when nothing.
std::string describeChanges(const PartitionFiles& before, const PartitionFiles& after)
{
    std::ostringstream out;
    for (const auto& [name, bytes] : before) {
        auto now = after.find(name);
        if (now == after.end()) {
            out << "\n  " << name << " was removed";
        } else if (now->second != bytes) {
            auto differ = std::mismatch(bytes.begin(), bytes.end(), now->second.begin(), now->second.end());
            out << "\n  " << name << " changed from byte " << (differ.first - bytes.begin()) << " (" << bytes.size()
                << " bytes before, " << now->second.size() << " after)";
        }
    }
    for (const auto& [name, bytes] : after) {
        if (before.count(name) == 0)
            out << "\n  " << name << " was created (" << bytes.size() << " bytes)";
    }
    return out.str();
}

// Puts the snapshot's files back as they were and removes every other file.
void restoreFiles(const std::filesystem::path& directory, const PartitionFiles& files)
{
    for (const auto& [name, bytes] : readFiles(directory)) {
        if (files.count(name) == 0)
            std::filesystem::remove(directory / name);
    }
    for (const auto& [name, bytes] : files) {
        std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

// --- Killing velm ----------------------------------------------------------------

// Where a round's kill lands in the transaction of batch `batch`.
struct KillPoint {
    enum Kind {
        kRandomMoment,   // `fraction` of the previous transaction's time after this one began
        kAfterStatement, // as soon as statement `statement` (a write) has answered
        kCommitWrite,    // the moment the COMMIT first writes `file`
    };
    Kind kind;
    int batch;
    double fraction;
    int statement;
    std::string file;
};

std::string describe(const KillPoint& kill)
{
    std::string where = "killed in batch " + std::to_string(kill.batch) + " ";
    switch (kill.kind) {
    case KillPoint::kRandomMoment:
        return where + std::to_string(static_cast<int>(kill.fraction * 100)) +
               "% of the previous transaction's time after its BEGIN";
    case KillPoint::kAfterStatement:
        return where + "once its statement " + std::to_string(kill.statement) + " had answered";
    case KillPoint::kCommitWrite:
        return where + "when its COMMIT first wrote " + kill.file;
    }
    return where;
}

// The file that a COMMIT writes only once its rollback journal is hot: the
// database file; in WAL mode the WAL, which takes the commit's frames.
std::string commitTarget(const std::string& path, const JournalCase& c)
{
    return std::filesystem::path(path).filename().string() + (std::string(c.mode) == "wal" ? "-wal" : "");
}

// Kills a process the first time a file of one name in a directory is
// written after construction (or, failing that, after a time-out).
class KillOnWrite {
public:
    KillOnWrite(jvmpeer::ServiceProcess& process, const std::filesystem::path& directory, std::string name)
        : m_process(process), m_name(std::move(name)), m_inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_inotify, 0) << "inotify_init1: " << std::strerror(errno);
        if (m_inotify >= 0) {
            EXPECT_GE(inotify_add_watch(m_inotify, directory.c_str(), IN_MODIFY), 0)
                << "inotify_add_watch " << directory << ": " << std::strerror(errno);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~KillOnWrite()
    {
        join();
        if (m_inotify >= 0)
            ::close(m_inotify);
    }
    KillOnWrite(const KillOnWrite&) = delete;
    KillOnWrite& operator=(const KillOnWrite&) = delete;

    // Waits for the kill; whether it followed a write.
    bool join()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_sawWrite;
    }

private:
    static constexpr int kTimeoutMs = 5000;

    void run()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        alignas(inotify_event) char events[4096];
        while (m_inotify >= 0 && !m_sawWrite && std::chrono::steady_clock::now() < deadline) {
            pollfd wait = {m_inotify, POLLIN, 0};
            if (poll(&wait, 1, 10) <= 0)
                continue;
            ssize_t got = read(m_inotify, events, sizeof events);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && m_name == event->name)
                    m_sawWrite = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        m_process.kill(SIGKILL);
    }

    jvmpeer::ServiceProcess& m_process;
    std::string m_name;
    int m_inotify;
    bool m_sawWrite = false; // the thread's until joined
    std::thread m_thread;    // started once the watch is set
};

// --- The fixture -----------------------------------------------------------------

struct WriteOutcome {
    int acknowledged = 0;          // batches 0..acknowledged-1 had their COMMIT answered
    bool commitUnanswered = false; // the kill hit a COMMIT before its answer
};

// What velm answered to one statement.
struct StatementAnswer {
    std::optional<int32_t> rc; // the step's answer (the prepare's when it fails); nullopt when unanswered
    bool complete = false;     // every request of the statement was answered
};

class KeyedJournalVelmTest : public StorageVelmTest {
protected:
    std::filesystem::path partition() const { return devicePath("/media/mmc"); }

    // A new keyed database with the crash table, alone on an empty partition
    // (so that the scans and snapshots see only this case's files).
    void createDatabase(const std::string& path, const JournalCase& c)
    {
        for (const auto& entry : std::filesystem::directory_iterator(partition()))
            std::filesystem::remove_all(entry.path());
        if (c.dataOffset > 0)
            std::ofstream(devicePath(path), std::ios::binary) << prefixOf(c.dataOffset);
        int32_t db = openKeyed(path, c, 1);
        ASSERT_NE(db, 0);
        ASSERT_EQ(stepOnce(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, batch INTEGER, version INTEGER, v TEXT)"),
                  SQLITE_DONE);
        ASSERT_EQ(stepOnce(db, "CREATE INDEX t_batch ON t(batch)"), SQLITE_DONE);
        ASSERT_EQ(close(db), SQLITE_OK);
    }

    // Opens with the right key and puts the connection in the case's journal
    // and sync modes; the handle, or 0.
    int32_t openKeyed(const std::string& path, const JournalCase& c, int create = 0)
    {
        auto [rc, db] = open(path, &kKey, create, c.dataOffset);
        EXPECT_EQ(rc, SQLITE_OK) << "the right key did not open " << path;
        if (rc != SQLITE_OK)
            return 0;
        EXPECT_EQ(queryText(db, std::string("PRAGMA journal_mode=") + c.mode), c.mode);
        EXPECT_EQ(stepOnce(db, "PRAGMA synchronous=" + std::to_string(c.synchronous)), SQLITE_DONE);
        EXPECT_EQ(queryText(db, "PRAGMA synchronous"), std::to_string(c.synchronous));
        return db;
    }

    // A statement whose requests may go unanswered (velm may be gone).
    StatementAnswer tryStatement(int32_t db, const std::string& sql)
    {
        StatementAnswer answer;
        std::optional<jvmpeer::PeerDatagram> prepared = m_bridge->request(
            requestCode(DbRequest::Prepare), PeerEncoder().int32(kOwner).int32(db).byteArray(asBytes(sql)).bytes(),
            kDeadPeerTimeoutMs);
        if (!prepared)
            return answer;
        PeerDecoder reply = prepared->decoder();
        answer.rc = reply.int32();
        int32_t stmt = reply.int32();
        if (*answer.rc != SQLITE_OK) {
            answer.complete = true;
            return answer;
        }
        answer.rc.reset();
        std::optional<jvmpeer::PeerDatagram> stepped = m_bridge->request(
            requestCode(DbRequest::Step), PeerEncoder().int32(kOwner).int32(stmt).bytes(), kDeadPeerTimeoutMs);
        if (!stepped)
            return answer;
        answer.rc = stepped->decoder().int32();
        answer.complete = m_bridge
                              ->request(requestCode(DbRequest::Finalize),
                                        PeerEncoder().int32(kOwner).int32(stmt).bytes(), kDeadPeerTimeoutMs)
                              .has_value();
        return answer;
    }

    // Runs the transactions of batches `first`, first + 1, ... until velm,
    // killed with SIGKILL at the kill point, answers no more; velm is gone
    // when this returns.
    WriteOutcome writeUntilKilled(int32_t db, int first, const KillPoint& kill)
    {
        using Clock = std::chrono::steady_clock;
        WriteOutcome outcome;
        outcome.acknowledged = first;
        std::thread killer;
        std::unique_ptr<KillOnWrite> commitKiller;
        Clock::duration lastTransaction{};
        for (int batch = first;; ++batch) {
            const Clock::time_point begun = Clock::now();
            const bool killBatch = batch == kill.batch;
            if (killBatch && kill.kind == KillPoint::kRandomMoment) {
                auto delay = std::chrono::duration_cast<Clock::duration>(lastTransaction * kill.fraction);
                killer = std::thread([this, delay] {
                    std::this_thread::sleep_for(delay);
                    m_velm->kill(SIGKILL);
                });
            }
            const std::vector<std::string> statements = transactionStatements(batch);
            bool writing = true;
            for (size_t i = 0; i < statements.size() && writing; ++i) {
                const bool commit = i + 1 == statements.size();
                if (killBatch && commit && kill.kind == KillPoint::kCommitWrite)
                    commitKiller = std::make_unique<KillOnWrite>(*m_velm, partition(), kill.file);
                StatementAnswer answer = tryStatement(db, statements[i]);
                if (answer.rc && *answer.rc != SQLITE_DONE) {
                    ADD_FAILURE() << "batch " << batch << " statement " << i << " answered " << *answer.rc << ": "
                                  << statements[i];
                    writing = false;
                }
                if (commit && answer.rc == SQLITE_DONE)
                    outcome.acknowledged = batch + 1;
                if (!answer.complete) {
                    outcome.commitUnanswered = commit && !answer.rc;
                    writing = false;
                }
                if (writing && killBatch && kill.kind == KillPoint::kAfterStatement &&
                    static_cast<int>(i) == kill.statement)
                    writing = false;
            }
            if (!writing)
                break;
            lastTransaction = Clock::now() - begun;
        }
        if (killer.joinable()) {
            killer.join();
        } else if (commitKiller) {
            EXPECT_TRUE(commitKiller->join() || outcome.acknowledged > kill.batch)
                << "the COMMIT of batch " << kill.batch << " never wrote " << kill.file;
        } else {
            m_velm->kill(SIGKILL);
        }
        return outcome;
    }

    // How an open with `key` (null: without a key) went: "" when it was
    // refused with 26, by the open itself or, when the open answered 0, by
    // its first statement.
    std::string refusal(const std::string& path, const Bytes* key, int32_t dataOffset)
    {
        auto [rc, db] = open(path, key, 0, dataOffset);
        if (rc != SQLITE_OK) {
            std::string how = rc == SQLITE_NOTADB ? "" : "the open answered " + std::to_string(rc);
            if (db != 0) {
                how += (how.empty() ? "" : "; ") + std::string("the failed open handed out a handle");
                close(db);
            }
            return how;
        }
        int32_t first = stepOnce(db, "SELECT count(*) FROM sqlite_master");
        int32_t closed = close(db);
        std::string how =
            first == SQLITE_NOTADB ? "" : "the open answered 0 and its first statement " + std::to_string(first);
        if (closed != SQLITE_OK)
            how += (how.empty() ? "" : "; ") + std::string("the close answered ") + std::to_string(closed);
        return how;
    }

    // Opens without a key and with a wrong key: each is refused with 26 and
    // leaves every file under the partition byte for byte as it was, none
    // removed, none added.
    void expectOtherKeysChangeNothing(const std::string& path, int32_t dataOffset)
    {
        struct Attempt {
            const char* what;
            const Bytes* key;
        };
        const Attempt attempts[] = {{"without a key", nullptr}, {"with a wrong key", &kWrongKey}};
        const PartitionFiles before = readFiles(partition());
        ASSERT_EQ(before.count(std::filesystem::path(path).filename().string()), 1u);
        for (const Attempt& attempt : attempts) {
            std::string how = refusal(path, attempt.key, dataOffset);
            EXPECT_TRUE(how.empty()) << "an open " << attempt.what << " was not refused as no database: " << how;
            std::string changes = describeChanges(before, readFiles(partition()));
            EXPECT_TRUE(changes.empty()) << "an open " << attempt.what
                                         << " changed the files under the partition:" << changes;
            // The next open is judged on the files as they were.
            if (!changes.empty())
                restoreFiles(partition(), before);
        }
    }

    // With the right key: the database passes the integrity check and holds
    // whole batches 0..n-1 and nothing else; answers n (-1 when it cannot be
    // read).
    int committedBatches(const std::string& path, const JournalCase& c)
    {
        auto [rc, db] = open(path, &kKey, 0, c.dataOffset);
        EXPECT_EQ(rc, SQLITE_OK) << "the right key did not open the database";
        if (rc != SQLITE_OK)
            return -1;
        EXPECT_EQ(queryText(db, "PRAGMA integrity_check"), "ok");
        std::string batches = queryText(db, "SELECT coalesce(max(batch), -1) + 1 FROM t");
        int n = batches.find_first_not_of("0123456789") == std::string::npos ? std::stoi(batches) : -1;
        EXPECT_GE(n, 0) << "the batch count read " << batches;
        const std::string rows = std::to_string(n * kRowsPerBatch);
        EXPECT_EQ(queryText(db, "SELECT count(*) FROM t"), rows) << "rows of " << n << " whole batches";
        EXPECT_EQ(queryText(db, "SELECT coalesce(sum(version), 0) FROM t"), rows) << "updates of " << n << " batches";
        EXPECT_EQ(queryText(db, "SELECT count(*) FROM t WHERE v IS NOT " + rowText("id", "version")), "0")
            << "rows whose text is not that of their id and version";
        EXPECT_EQ(close(db), SQLITE_OK);
        EXPECT_EQ(fileText(path).substr(0, static_cast<size_t>(c.dataOffset)), prefixOf(c.dataOffset))
            << "the plain prefix of the database changed";
        return n;
    }
};

TEST_F(KeyedJournalVelmTest, KilledInWriteTransactionsNoPlaintextAndOtherKeysChangeNoByte)
{
    const std::string path = "/media/mmc/crash.db";
    std::mt19937 random(1306);
    for (const JournalCase& c : kJournalCases) {
        SCOPED_TRACE(describe(c));
        ASSERT_NO_FATAL_FAILURE(createDatabase(path, c));
        int committed = 0;
        for (int round = 0; round < kKillRounds; ++round) {
            // The rounds take the kinds of kill point in turn.
            const KillPoint kill = {static_cast<KillPoint::Kind>(round % 3),
                                    committed + 1 + static_cast<int>(random() % 4),
                                    std::uniform_real_distribution<double>(0, 1)(random),
                                    1 + static_cast<int>(random() % 4), commitTarget(path, c)};
            SCOPED_TRACE("round " + std::to_string(round) + ": " + describe(kill));
            WriteOutcome outcome;
            {
                PlaintextScanner scanner(partition());
                int32_t db = openKeyed(path, c);
                ASSERT_NE(db, 0);
                outcome = writeUntilKilled(db, committed, kill);
                std::optional<jvmpeer::ExitStatus> status = m_velm->waitExit();
                ASSERT_TRUE(status.has_value());
                EXPECT_FALSE(status->exited);
                EXPECT_EQ(status->signal, SIGKILL);
                scanner.stop();
                expectNoPlaintext(scanner.findings(), "while velm wrote");
            }
            m_bridge.reset();
            m_velm.reset();
            Findings left;
            findMarker(readFiles(partition()), left);
            expectNoPlaintext(left, "after velm was killed");

            startVelm();
            ASSERT_NO_FATAL_FAILURE(expectOtherKeysChangeNothing(path, c.dataOffset));
            int found = committedBatches(path, c);
            ASSERT_GE(found, 0);
            EXPECT_TRUE(found == outcome.acknowledged ||
                        (outcome.commitUnanswered && found == outcome.acknowledged + 1))
                << found << " batches committed, " << outcome.acknowledged << " acknowledged"
                << (outcome.commitUnanswered ? " and one COMMIT unanswered" : "");
            committed = found;
        }
        EXPECT_GE(committed, kKillRounds);
    }
}

TEST_F(KeyedJournalVelmTest, ClosedDatabaseRefusesOtherKeysAndKeepsEveryByte)
{
    const std::string path = "/media/mmc/closed.db";
    constexpr int kBatches = 4;
    for (const JournalCase& c : kJournalCases) {
        SCOPED_TRACE(describe(c));
        ASSERT_NO_FATAL_FAILURE(createDatabase(path, c));
        int32_t db = openKeyed(path, c);
        ASSERT_NE(db, 0);
        for (int batch = 0; batch < kBatches; ++batch) {
            for (const std::string& sql : transactionStatements(batch))
                ASSERT_EQ(stepOnce(db, sql), SQLITE_DONE) << sql;
        }
        ASSERT_EQ(close(db), SQLITE_OK);

        ASSERT_NO_FATAL_FAILURE(expectOtherKeysChangeNothing(path, c.dataOffset));
        EXPECT_EQ(committedBatches(path, c), kBatches);
    }
}

} // namespace
