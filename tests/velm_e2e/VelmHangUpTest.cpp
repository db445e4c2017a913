// How velm ends when its JVM goes: a JVM process killed with SIGKILL (its end
// of the channel closes without CLOSE) and a JVM that sends CLOSE, each
// leaving write transactions open on databases of several owners. Either way
// velm closes every connection before it exits: the transactions roll back,
// SQLite removes the journals, and a later opener finds the files unlocked
// with none of the uncommitted rows.
//
// The killed JVM is a child process of the test that plays the JVM side of
// the bridge; velm is the test's own child (so its log and exit status stay
// readable), or the JVM's child when the JVM started it.
#include "support/VelmFixture.h"

#include "platform/PlatformRoot.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using jvmpeer::PeerBridge;
using jvmpeer::PeerDecoder;
using jvmpeer::PeerEncoder;

namespace {

constexpr int32_t kSqliteOk = 0;
constexpr int32_t kSqliteRow = 100;
constexpr int32_t kSqliteDone = 101;
// velm's exit status after the JVM hung up.
constexpr int kExitHangUp = 4;
constexpr int kWaitMs = 20000;
constexpr const char* kHangUpLine = "The JVM hung up the bridge; shutting down sqlite service.";

// One owner's database, left in the middle of a write transaction, perhaps
// with a statement that has stepped or a blob still open.
struct OpenWork {
    int32_t owner;
    const char* path;
    const char* journalMode;
    // The file beside the database that the open transaction writes.
    const char* journalSuffix;
    bool statementLeftOpen;
    bool blobLeftOpen;
};

const OpenWork kOpenWork[] = {
    {1, "/media/mmc/hangup-rollback.db", "DELETE", "-journal", false, false},
    {2, "/media/mmc/hangup-wal.db", "WAL", "-wal", true, false},
    {3, "/media/mmc/hangup-blob.db", "DELETE", "-journal", false, true},
};

jvmpeer::Bytes text(const std::string& s)
{
    return jvmpeer::Bytes(s.begin(), s.end());
}

// The JVM's side of the set-up: "" when every request was answered as
// expected, else what went wrong. Runs in a forked JVM too, so it reports
// instead of failing the test itself.
class JvmScript {
public:
    explicit JvmScript(PeerBridge& bridge) : m_bridge(bridge) { }

    std::string leaveTransactionsOpen()
    {
        for (const OpenWork& work : kOpenWork) {
            std::string failed = leaveOpen(work);
            if (!failed.empty())
                return std::string(work.path) + ": " + failed;
        }
        return "";
    }

    // Asks for a reply far larger than the native-to-JVM ring and returns
    // once velm has started sending it: its worker is then inside the send,
    // waiting for the ring to drain.
    std::string leaveLargeReplyInFlight()
    {
        constexpr int32_t kOwner = 4;
        PeerDecoder open = call(DbRequest::Open, PeerEncoder().int32(kOwner).string(":memory:").byte(1).byte(0));
        int32_t rc = open.int32();
        int32_t db = open.int32();
        if (rc != kSqliteOk)
            return "open answered " + std::to_string(rc);
        PeerDecoder prepared =
            call(DbRequest::Prepare, sql(kOwner, db,
                                         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                         "WHERE x < 5) SELECT zeroblob(200000) FROM c"));
        rc = prepared.int32();
        int32_t stmt = prepared.int32();
        if (rc != kSqliteOk)
            return "prepare answered " + std::to_string(rc);
        if (m_bridge.sendRequest(requestCode(DbRequest::StepRows),
                                 PeerEncoder().int32(kOwner).int32(stmt).int32(100).byte(0).bytes()) == 0)
            return "step rows not sent";
        pollfd entry{m_bridge.channel(), POLLIN, 0};
        if (poll(&entry, 1, kWaitMs) != 1)
            return "no reply header";
        return "";
    }

private:
    PeerDecoder call(DbRequest type, const PeerEncoder& request)
    {
        std::optional<jvmpeer::PeerDatagram> reply = m_bridge.request(requestCode(type), request.bytes());
        return reply ? reply->decoder() : PeerDecoder();
    }

    static PeerEncoder sql(int32_t owner, int32_t db, const std::string& statement)
    {
        return PeerEncoder().int32(owner).int32(db).byteArray(text(statement));
    }

    std::string exec(int32_t owner, int32_t db, const std::string& statement)
    {
        int32_t rc = call(DbRequest::Exec, sql(owner, db, statement)).int32();
        return rc == kSqliteDone ? "" : statement + " answered " + std::to_string(rc);
    }

    std::string leaveOpen(const OpenWork& work)
    {
        PeerDecoder open = call(DbRequest::Open, PeerEncoder().int32(work.owner).string(work.path).byte(1).byte(0));
        int32_t rc = open.int32();
        int32_t db = open.int32();
        if (rc != kSqliteOk)
            return "open answered " + std::to_string(rc);
        std::string failed = exec(work.owner, db, std::string("PRAGMA journal_mode=") + work.journalMode);
        for (const char* statement : {"CREATE TABLE t(x)", "INSERT INTO t VALUES ('committed')"})
            if (failed.empty())
                failed = exec(work.owner, db, statement);
        if (failed.empty() && work.statementLeftOpen) {
            PeerDecoder prepared = call(DbRequest::Prepare, sql(work.owner, db, "SELECT x FROM t"));
            rc = prepared.int32();
            int32_t stmt = prepared.int32();
            if (rc != kSqliteOk)
                return "prepare answered " + std::to_string(rc);
            rc = call(DbRequest::Step, PeerEncoder().int32(work.owner).int32(stmt)).int32();
            if (rc != kSqliteRow)
                return "step answered " + std::to_string(rc);
        }
        if (failed.empty() && work.blobLeftOpen) {
            rc =
                call(DbRequest::BlobOpen,
                     PeerEncoder().int32(work.owner).int32(db).string("main").string("t").string("x").int64(1).int32(0))
                    .int32();
            if (rc != kSqliteOk)
                return "blob open answered " + std::to_string(rc);
        }
        for (const char* statement : {"BEGIN IMMEDIATE", "INSERT INTO t VALUES ('uncommitted')"})
            if (failed.empty())
                failed = exec(work.owner, db, statement);
        return failed;
    }

    PeerBridge& m_bridge;
};

bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Every open transaction is there on disk: each database's journal or WAL.
void expectJournalsExist()
{
    for (const OpenWork& work : kOpenWork)
        EXPECT_TRUE(exists(platformPath(work.path) + work.journalSuffix)) << work.path;
}

// After velm: no journal left for a later opener to roll back, each file
// takes an exclusive lock at once, and only the committed row is there.
void expectRolledBackAndUnlocked()
{
    for (const OpenWork& work : kOpenWork) {
        SCOPED_TRACE(work.path);
        std::string path = platformPath(work.path);
        EXPECT_FALSE(exists(path + work.journalSuffix)) << "velm left the transaction for the next opener";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        std::vector<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT x FROM t ORDER BY rowid", -1, &statement, nullptr), SQLITE_OK);
        while (sqlite3_step(statement) == SQLITE_ROW)
            rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        EXPECT_EQ(rows, std::vector<std::string>{"committed"});
        EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
    }
}

// A JVM in a child process: it accepts velm's bridge (on the listening
// channel it inherits), runs the script, writes one byte to `ready` ('1'
// when the script succeeded, then velm's pid when it started velm itself)
// and waits to be killed. It also ends when the test process goes, so that
// none outlives a failed test.
class ForkedJvm {
public:
    ForkedJvm() = default;
    ForkedJvm(const ForkedJvm&) = delete;
    ForkedJvm& operator=(const ForkedJvm&) = delete;
    ~ForkedJvm()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_ready, m_parentAlive})
            if (fd >= 0)
                close(fd);
    }

    // startVelm: the JVM starts velm itself (its standard error is then a
    // pipe to the JVM) instead of the test.
    bool start(jvmpeer::JvmPeer& jvm, bool startVelm)
    {
        int ready[2];
        int alive[2];
        if (pipe(ready) != 0 || pipe(alive) != 0)
            return false;
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            close(ready[0]);
            close(alive[1]);
            runChild(jvm, startVelm, ready[1], alive[0]);
        }
        close(ready[1]);
        close(alive[0]);
        m_ready = ready[0];
        m_parentAlive = alive[1];
        return true;
    }

    // The child's report: true when its script succeeded; *velmPid is
    // velm's pid when the child started it.
    bool waitReady(pid_t* velmPid)
    {
        pollfd entry{m_ready, POLLIN, 0};
        char ok = 0;
        if (poll(&entry, 1, 4 * kWaitMs) != 1 || read(m_ready, &ok, 1) != 1)
            return false;
        if (velmPid != nullptr && read(m_ready, velmPid, sizeof *velmPid) != sizeof *velmPid)
            return false;
        return ok == '1';
    }

    // SIGKILL, and the child reaped.
    bool kill()
    {
        if (::kill(m_pid, SIGKILL) != 0)
            return false;
        int status = 0;
        bool reaped = waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    [[noreturn]] static void runChild(jvmpeer::JvmPeer& jvm, bool startVelm, int ready, int parentAlive)
    {
        std::unique_ptr<jvmpeer::ServiceProcess> velm;
        pid_t velmPid = 0;
        if (startVelm) {
            velm = jvmpeer::ServiceProcess::start(VELM_PATH, {"7"});
            velmPid = velm ? velm->pid() : 0;
        }
        std::unique_ptr<PeerBridge> bridge = jvm.accept();
        std::string failed = !bridge || !bridge->accepted() ? "no bridge" : "";
        if (failed.empty())
            failed = JvmScript(*bridge).leaveTransactionsOpen();
        if (failed.empty())
            failed = JvmScript(*bridge).leaveLargeReplyInFlight();
        if (!failed.empty())
            std::fprintf(stderr, "forked JVM: %s\n", failed.c_str());
        char ok = failed.empty() ? '1' : '0';
        ssize_t written = write(ready, &ok, 1);
        if (startVelm)
            written = write(ready, &velmPid, sizeof velmPid);
        (void)written;
        char byte;
        while (read(parentAlive, &byte, 1) < 0 && errno == EINTR) { }
        _exit(0);
    }

    pid_t m_pid = -1;
    int m_ready = -1;
    int m_parentAlive = -1;
};

// Waits for a child that is no longer velm's ServiceProcess (it was
// reparented to this process); nullopt when it is still running.
std::optional<int> waitStatus(pid_t pid, int timeoutMs)
{
    // The pidfd turns readable when the child ends: the wait sleeps until then.
    int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        pollfd ended{pidFd, POLLIN, 0};
        poll(&ended, 1, timeoutMs);
        close(pidFd);
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
        return status;
    return std::nullopt;
}

} // namespace

TEST_F(VelmTest, KilledJvmMakesVelmRollBackCloseEverythingAndExitWithStatusFour)
{
    ForkedJvm jvm;
    ASSERT_TRUE(jvm.start(*m_jvm, false));
    m_velm = jvmpeer::ServiceProcess::start(VELM_PATH, {std::to_string(kEpoch)});
    ASSERT_TRUE(m_velm);
    ASSERT_TRUE(jvm.waitReady(nullptr)) << "the forked JVM's script failed";
    expectJournalsExist();

    ASSERT_TRUE(jvm.kill());
    std::optional<jvmpeer::ExitStatus> status = m_velm->waitExit(kWaitMs);
    ASSERT_TRUE(status.has_value()) << "velm still runs after its JVM was killed";
    std::string log;
    for (const std::string& line : m_velm->logTexts())
        log += line + "\n";
    EXPECT_TRUE(status->exited) << "signal " << status->signal << "; velm's log:\n" << log;
    EXPECT_EQ(status->code, kExitHangUp);
    EXPECT_TRUE(m_velm->logContains("bridge channel closed by jvm"));
    EXPECT_TRUE(m_velm->logContains(kHangUpLine));
    // The reply in flight was dropped, not the process.
    EXPECT_TRUE(
        m_velm->logContains("failed to send datagram of type: " + std::to_string(requestCode(DbRequest::StepRows))));
    expectRolledBackAndUnlocked();
}

// The JVM that dies started velm, so velm's standard error is a pipe that
// nobody reads any more: logging the hang-up must not end velm before its
// databases are closed.
TEST_F(VelmTest, KilledJvmThatStartedVelmStillLeavesNoTransactionBehind)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ForkedJvm jvm;
    ASSERT_TRUE(jvm.start(*m_jvm, true));
    pid_t velm = 0;
    ASSERT_TRUE(jvm.waitReady(&velm)) << "the forked JVM's script failed";
    ASSERT_GT(velm, 0);
    expectJournalsExist();

    ASSERT_TRUE(jvm.kill());
    std::optional<int> status = waitStatus(velm, kWaitMs);
    if (!status) {
        ::kill(velm, SIGKILL);
        waitpid(velm, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(status.has_value()) << "velm still runs after its JVM was killed";
    EXPECT_TRUE(WIFEXITED(*status)) << "signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, kExitHangUp);
    expectRolledBackAndUnlocked();
}

TEST_F(VelmTest, CloseRollsBackAndClosesEveryConnectionBeforeStatusZero)
{
    startVelm();
    ASSERT_EQ(JvmScript(*m_bridge).leaveTransactionsOpen(), "");
    expectJournalsExist();
    jvmpeer::ExitStatus status = closeVelm();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_FALSE(m_velm->logContains(kHangUpLine));
    expectRolledBackAndUnlocked();
}
