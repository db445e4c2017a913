/*
 * Drives a real velm process through one test. SetUp prepares the platform root, the media mount
 * and the listening peer; startVelm launches the process and accepts its bridge; the request
 * helpers encode a body, send it through call and decode the reply in the order it was written.
 * TearDown sends CLOSE if the test has not, then takes everything down in the reverse order of its
 * creation.
 */
#include "support/VelmFixture.h"

#include "platform/MediaMount.h"
#include "platform/PlatformRoot.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

void VelmTest::SetUp()
{
    m_root = std::make_unique<jvmpeer::TempRoot>();
    ASSERT_TRUE(mountMedia("/media/mmc/"));
    m_jvm = std::make_unique<jvmpeer::JvmPeer>();
    ASSERT_TRUE(m_jvm->isListening());
}

void VelmTest::TearDown()
{
    // There is no bridge when velm was not started or did not connect, and a test that called
    // closeVelm already has the exit status, so both cases skip this.
    if (m_bridge && !m_closed) {
        jvmpeer::ExitStatus status = closeVelm();
        EXPECT_TRUE(status.exited);
        EXPECT_EQ(status.code, 0);
    }
    m_bridge.reset();
    if (m_velm) {
        // A velm that is still running, for instance because it never connected, is killed with
        // signal 9. The waitExit after it collects the process.
        if (!m_velm->waitExit(0))
            m_velm->kill(9);
        m_velm->waitExit();
    }
    m_velm.reset();
    m_jvm.reset();
    m_root.reset();
}

void VelmTest::startVelm(const std::vector<std::string>& arguments, jvmpeer::LogReading reading)
{
    m_velm = jvmpeer::ServiceProcess::start(VELM_PATH, arguments, {{"VELM_STACK_REPORT", "1"}}, reading);
    ASSERT_TRUE(m_velm);
    m_bridge = m_jvm->accept();
    ASSERT_TRUE(m_bridge);
    ASSERT_TRUE(m_bridge->accepted());
    EXPECT_EQ(m_bridge->bridgeType(), 11);
    EXPECT_EQ(m_bridge->bridgeVersion(), 1306245163123ULL);
    // Ties the accepted bridge to the process just started.
    EXPECT_EQ(m_bridge->pid(), m_velm->pid());
}

jvmpeer::PeerDecoder VelmTest::call(DbRequest type, const jvmpeer::PeerEncoder& request)
{
    return call(static_cast<int16_t>(type), request.bytes());
}

jvmpeer::PeerDecoder VelmTest::call(int16_t type, const jvmpeer::PeerEncoder& request)
{
    return call(type, request.bytes());
}

// The other overloads end here.
jvmpeer::PeerDecoder VelmTest::call(int16_t type, const jvmpeer::Bytes& payload)
{
    std::optional<jvmpeer::PeerDatagram> reply = m_bridge->request(type, payload);
    EXPECT_TRUE(reply.has_value()) << "no reply to type " << type;
    if (!reply)
        return jvmpeer::PeerDecoder();
    EXPECT_TRUE(reply->isSync());
    EXPECT_FALSE(reply->isRequest());
    return reply->decoder();
}

jvmpeer::ExitStatus VelmTest::closeVelm()
{
    // Set before the checks, so TearDown does not send a second CLOSE when one of them fails.
    m_closed = true;
    EXPECT_TRUE(m_bridge->sendClose());
    std::optional<jvmpeer::ExitStatus> status = m_velm->waitExit();
    EXPECT_TRUE(status.has_value()) << "velm did not end after CLOSE";
    if (!status)
        return {};
    // Every test reports how deep the workers' stacks went.
    for (const std::string& text : m_velm->logTexts()) {
        size_t used = 0;
        size_t size = 0;
        // Only a line that yields both numbers counts; other log lines are passed over, and a log
        // without such a line fails nothing.
        if (std::sscanf(text.c_str(), "Worker stack high water: %zu of %zu bytes", &used, &size) == 2) {
            RecordProperty("worker_stack_high_water", static_cast<int>(used));
            std::printf("worker stack high water: %zu of %zu bytes\n", used, size);
            // The limit is three quarters of the stack: of 65536 bytes, 49151 used passes and
            // 49152 fails.
            EXPECT_LT(used, size * 3 / 4) << "worker stacks are too small for what the handlers need";
        }
    }
    return *status;
}

jvmpeer::PeerDatagram VelmTest::raw(int16_t type, const jvmpeer::PeerEncoder& request)
{
    std::optional<jvmpeer::PeerDatagram> reply = m_bridge->request(type, request.bytes());
    EXPECT_TRUE(reply.has_value()) << "no reply to type " << type;
    return reply.value_or(jvmpeer::PeerDatagram());
}

// An 8-byte reply is compared as its 8 bytes and 16 zeros, an empty one as 24 zeros. From 25 bytes
// on nothing is padded, so the length must match too.
void VelmTest::expectReply(const jvmpeer::PeerDatagram& reply, const jvmpeer::Bytes& expected)
{
    EXPECT_TRUE(reply.isSync());
    EXPECT_FALSE(reply.isRequest());
    if (expected.size() <= jvmpeer::kInlineBytes) {
        jvmpeer::Bytes padded = expected;
        padded.resize(jvmpeer::kInlineBytes, 0);
        EXPECT_FALSE(reply.viaRing());
        EXPECT_EQ(reply.payload, padded);
    } else {
        EXPECT_TRUE(reply.viaRing());
        EXPECT_EQ(reply.payload, expected);
    }
}

std::string VelmTest::devicePath(const std::string& path) const
{
    return platformPath(path);
}

std::string VelmTest::fileText(const std::string& path) const
{
    std::ifstream in(devicePath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::pair<int32_t, int32_t> VelmTest::open(int32_t owner, const std::string& path, const jvmpeer::Bytes* key,
                                           int create, int32_t dataOffset)
{
    jvmpeer::PeerEncoder request =
        jvmpeer::PeerEncoder().int32(owner).string(path).byte(static_cast<uint8_t>(create)).byte(0);
    // The key fields follow the two flag bytes and exist only in OpenWithKey; without a key,
    // dataOffset is not sent.
    if (key != nullptr)
        request.int32(dataOffset).byteArray(*key);
    jvmpeer::PeerDecoder reply = call(key != nullptr ? DbRequest::OpenWithKey : DbRequest::Open, request);
    int32_t rc = reply.int32();
    return {rc, reply.int32()};
}

int32_t VelmTest::openDb(int32_t owner, const std::string& path)
{
    auto [rc, db] = open(owner, path);
    EXPECT_EQ(rc, SQLITE_OK) << path;
    return db;
}

int32_t VelmTest::closeDb(int32_t owner, int32_t db)
{
    return call(DbRequest::Close, jvmpeer::PeerEncoder().int32(owner).int32(db)).int32();
}

int32_t VelmTest::exec(int32_t owner, int32_t db, const std::string& sql)
{
    return call(DbRequest::Exec, jvmpeer::PeerEncoder().int32(owner).int32(db).text(sql)).int32();
}

int32_t VelmTest::prepare(int32_t owner, int32_t db, const std::string& sql)
{
    jvmpeer::PeerDecoder reply = call(DbRequest::Prepare, jvmpeer::PeerEncoder().int32(owner).int32(db).text(sql));
    EXPECT_EQ(reply.int32(), SQLITE_OK) << sql;
    return reply.int32();
}

int32_t VelmTest::stepOnce(int32_t owner, int32_t db, const std::string& sql)
{
    jvmpeer::PeerDecoder prepared = call(DbRequest::Prepare, jvmpeer::PeerEncoder().int32(owner).int32(db).text(sql));
    int32_t rc = prepared.int32();
    int32_t stmt = prepared.int32();
    // A failed prepare leaves no statement to step or finalize.
    if (rc != SQLITE_OK)
        return rc;
    int32_t stepped = call(DbRequest::Step, jvmpeer::PeerEncoder().int32(owner).int32(stmt)).int32();
    call(DbRequest::Finalize, jvmpeer::PeerEncoder().int32(owner).int32(stmt));
    return stepped;
}

std::string VelmTest::queryText(int32_t owner, int32_t db, const std::string& sql)
{
    jvmpeer::PeerDecoder prepared = call(DbRequest::Prepare, jvmpeer::PeerEncoder().int32(owner).int32(db).text(sql));
    int32_t rc = prepared.int32();
    int32_t stmt = prepared.int32();
    if (rc != SQLITE_OK)
        return "rc " + std::to_string(rc);
    // Asks for at most one row and no column names. The fields below must be read in this order,
    // even the unused ones, because each read starts where the last one ended.
    jvmpeer::PeerDecoder rows =
        call(DbRequest::StepRows, jvmpeer::PeerEncoder().int32(owner).int32(stmt).int32(1).byte(0));
    rc = rows.int32();
    int32_t count = rows.int32();
    rows.int32(); // no column names asked for
    std::optional<std::vector<int32_t>> types = rows.intArray();
    std::optional<std::vector<int64_t>> integers = rows.longArray();
    std::optional<std::vector<std::optional<jvmpeer::Bytes>>> others = rows.arrayOfByteArrays();
    // Finalized before the result is looked at, so the early returns below leave no statement
    // open.
    call(DbRequest::Finalize, jvmpeer::PeerEncoder().int32(owner).int32(stmt));
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return "rc " + std::to_string(rc);
    if (count < 1 || !types || types->empty())
        return "no row";
    // The first cell's value is at the front of the array for its type, because later columns come
    // after it. A row of 7 and 'x' has types 1 and 3, integers {7} and others {"x"}, and gives
    // "7".
    if (types->front() == SQLITE_INTEGER && integers && !integers->empty())
        return std::to_string(integers->front());
    if (types->front() == SQLITE_TEXT && others && !others->empty() && others->front())
        return std::string(others->front()->begin(), others->front()->end());
    // Reached for doubles, blobs and nulls; a null gives "cell of type 5".
    return "cell of type " + std::to_string(types->front());
}

std::vector<std::optional<jvmpeer::Bytes>> VelmTest::cells(int32_t owner, int32_t db, const std::string& sql)
{
    int32_t stmt = prepare(owner, db, sql);
    jvmpeer::PeerDecoder rows =
        call(DbRequest::StepRows, jvmpeer::PeerEncoder().int32(owner).int32(stmt).int32(100).byte(0));
    // The result code, the counts, the types and the integers are read only to reach the array of
    // texts. A null cell stays in it as an empty optional, so positions still match rows.
    rows.int32();
    rows.int32();
    rows.int32();
    rows.intArray();
    rows.longArray();
    auto values = rows.arrayOfByteArrays();
    call(DbRequest::Finalize, jvmpeer::PeerEncoder().int32(owner).int32(stmt));
    return values.value_or(std::vector<std::optional<jvmpeer::Bytes>>{});
}
