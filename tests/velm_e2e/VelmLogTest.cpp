// velm's log when the JVM never reads velm's standard error: every request is
// still answered, and the lines that found the pipe full are counted in the
// next line that goes out.
#include "support/VelmFixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

using jvmpeer::PeerDecoder;
using jvmpeer::PeerEncoder;

namespace {

// Several owners at once, so that several workers log at the same time.
constexpr int32_t kOwners = 8;
// Far more lines than a pipe holds.
constexpr int kStatements = 5000;

PeerEncoder sqlBytes(int32_t owner, int32_t db, const std::string& sql)
{
    return PeerEncoder().int32(owner).int32(db).byteArray(jvmpeer::Bytes(sql.begin(), sql.end()));
}

std::string failingSql(int index)
{
    return "SELEC " + std::to_string(index);
}

// What SQLite's error callback logs for the failing statement: one line.
std::string failureText(int index)
{
    return "Error Code: 1, Message: near \"SELEC\": syntax error in \"" + failingSql(index) + "\"";
}

} // namespace

TEST_F(VelmTest, UnreadStandardErrorStallsNoRequest)
{
    startVelm({std::to_string(kEpoch)}, jvmpeer::LogReading::kHeld);
    std::vector<int32_t> dbs;
    for (int32_t owner = 1; owner <= kOwners; ++owner) {
        PeerDecoder open = call(DbRequest::Open, PeerEncoder().int32(owner).string(":memory:").byte(1).byte(0));
        ASSERT_EQ(open.int32(), 0);
        dbs.push_back(open.int32());
    }

    int sent = 0;
    while (sent < kStatements) {
        std::map<int8_t, int> waiting;
        for (int32_t owner = 1; owner <= kOwners && sent < kStatements; ++owner, ++sent) {
            int8_t id = m_bridge->sendRequest(requestCode(DbRequest::Prepare),
                                              sqlBytes(owner, dbs[owner - 1], failingSql(sent)).bytes());
            ASSERT_NE(id, 0);
            waiting[id] = sent;
        }
        while (!waiting.empty()) {
            std::optional<jvmpeer::PeerDatagram> reply = m_bridge->receive();
            ASSERT_TRUE(reply.has_value()) << "statement " << waiting.begin()->second << " got no reply";
            ASSERT_EQ(reply->type, requestCode(DbRequest::Prepare));
            ASSERT_EQ(waiting.erase(reply->syncId), 1u);
            EXPECT_EQ(reply->decoder().int32(), SQLITE_ERROR);
        }
    }

    // Once the pipe is read again, one more failure reaches the log, and with
    // it (or before it) the count of what was dropped.
    m_velm->releaseLog();
    PeerDecoder last = call(DbRequest::Prepare, sqlBytes(1, dbs[0], failingSql(kStatements)));
    EXPECT_EQ(last.int32(), SQLITE_ERROR);
    ASSERT_TRUE(m_velm->waitForLog(failureText(kStatements)));

    std::set<std::string> expected;
    for (int index = 0; index <= kStatements; ++index)
        expected.insert(failureText(index));
    const std::string report = "log lines dropped: ";
    std::set<std::string> seen;
    uint64_t dropped = 0;
    int reports = 0;
    std::vector<std::string> texts = m_velm->logTexts();
    auto lastFailure = std::find(texts.begin(), texts.end(), failureText(kStatements));
    ASSERT_NE(lastFailure, texts.begin());
    EXPECT_EQ(lastFailure[-1].rfind(report, 0), 0u) << "the report goes out with the first line after the drops";
    for (const std::string& line : m_velm->logLines()) {
        // A torn line would show as a line without its head or with a second
        // line glued to it.
        unsigned level = 0;
        long thread = 0;
        int head = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "[%u] <%ld> %n", &level, &thread, &head), 2) << line;
        std::string text = line.substr(static_cast<size_t>(head));
        ASSERT_EQ(line, "[" + std::to_string(level) + "] <" + std::to_string(thread) + "> " + text);
        if (text.rfind(report, 0) == 0) {
            std::string count = text.substr(report.size());
            ASSERT_FALSE(count.empty() || count.find_first_not_of("0123456789") != std::string::npos) << line;
            EXPECT_EQ(level, 0u);
            dropped += std::stoull(count);
            ++reports;
        } else if (text.rfind("Error Code:", 0) == 0) {
            EXPECT_EQ(expected.count(text), 1u) << line;
            EXPECT_TRUE(seen.insert(text).second) << "twice: " << line;
        }
    }
    std::printf("%zu failures logged, %llu dropped in %d reports\n", seen.size(),
                static_cast<unsigned long long>(dropped), reports);
    EXPECT_GE(reports, 1);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(seen.size() + dropped, expected.size()) << "every failure is either in the log or counted";
}

TEST_F(VelmTest, QuietLogWritesNothingToStandardError)
{
    m_velm = jvmpeer::ServiceProcess::start(VELM_PATH, {std::to_string(kEpoch)}, {{"KAVRO_LOG_QUIET", "1"}});
    ASSERT_TRUE(m_velm);
    m_bridge = m_jvm->accept();
    ASSERT_TRUE(m_bridge);
    ASSERT_TRUE(m_bridge->accepted());
    PeerDecoder open = call(DbRequest::Open, PeerEncoder().int32(1).string(":memory:").byte(1).byte(0));
    ASSERT_EQ(open.int32(), 0);
    int32_t db = open.int32();
    EXPECT_EQ(call(DbRequest::Prepare, sqlBytes(1, db, failingSql(0))).int32(), SQLITE_ERROR);
    jvmpeer::ExitStatus status = closeVelm();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(m_velm->logLines(), std::vector<std::string>{});
}
