// Soak of the database service: 32 owners, each with its own seeded random
// sequence of requests, sent concurrently through the real velm process
// under the simulated JVM (many requests in flight, replies matched by sync
// id). Every reply is compared with the same request run in this process
// against SQLite. At the end every owner is released and the service must
// hold nothing: no connection, SQLite's memory back where it started, and
// the lowest slot of every handle table free again. velm's resident memory
// is sampled throughout and must stay flat after the warm-up.
//
// Environment: VELM_SOAK_REQUESTS (owner requests in all, default 60000,
// a few seconds; a long run takes millions),
// VELM_SOAK_SEED (a number, or "random"; printed either way), VELM_SOAK_TRACE
// (a file for every request and reply, see SoakOwner.cpp).
#include "SoakOwner.h"

#include "jvmpeer/JvmPeer.h"
#include "jvmpeer/ServiceProcess.h"
#include "platform/MediaMount.h"
#include "platform/PlatformRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace soak;
using jvmpeer::PeerDatagram;

constexpr int kOwners = 32;
// Sync ids are one signed byte and the peer hands out 1..127 in turn.
constexpr size_t kMaxInFlight = 100;
// Requests without an owner that may be in flight besides the owners' own.
constexpr size_t kMaxNoiseInFlight = 40;
constexpr int kReplyTimeoutMs = 60000;
// No reply for this long while requests are in flight is a stall.
constexpr int kStallMs = 5000;
// An asynchronous message type the service has no use for.
constexpr int16_t kPokeType = 1000;
constexpr size_t kDefaultRequests = 60000;
constexpr uint64_t kDefaultSeed = 0x5EED2024;
// velm's temporary directory, a device path.
constexpr const char* kTemporaryDirectory = "/media/mmc/tmp";
// An owner id the soak's owners never use, for the checks at the end.
constexpr int32_t kProbeOwner = 777777;

uint64_t soakSeed()
{
    const char* text = std::getenv("VELM_SOAK_SEED");
    if (text == nullptr || *text == 0)
        return kDefaultSeed;
    if (std::string(text) == "random")
        return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return std::strtoull(text, nullptr, 0);
}

size_t soakRequests()
{
    const char* text = std::getenv("VELM_SOAK_REQUESTS");
    if (text == nullptr || *text == 0)
        return kDefaultRequests;
    return static_cast<size_t>(std::strtoull(text, nullptr, 0));
}

// A "VmRSS:" or "VmHWM:" figure of a process, in KiB (-1 when unreadable).
long statusKb(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size(), field) == 0)
            return std::strtol(line.c_str() + field.size(), nullptr, 10);
    return -1;
}

struct RssSample {
    size_t replies;
    long rssKb;
    long hwmKb;
    // SQLite's own memory in velm at about that time (from the last all-status reply).
    int32_t sqliteBytes;
};

int32_t tagged(int8_t tag, int32_t index)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(tag)) << 24 | static_cast<uint32_t>(index));
}

class VelmSoak : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_seed = soakSeed();
        m_requests = soakRequests();
        // Handles carry a tag from the epoch: let the seed choose it, negative ones included.
        m_epoch = 256 * static_cast<int32_t>(1 + m_seed % 7) + static_cast<int32_t>((m_seed >> 8) % 256);
        m_tag = static_cast<int8_t>(m_epoch & 0xFF);
        std::printf("soak seed %llu (VELM_SOAK_SEED), %zu owner requests (VELM_SOAK_REQUESTS), epoch %d, tag %d\n",
                    static_cast<unsigned long long>(m_seed), m_requests, m_epoch, m_tag);
        configureModelSqlite();
        m_root = std::make_unique<jvmpeer::TempRoot>();
        ASSERT_TRUE(mountMedia("/media/mmc/"));
        m_modelPrefix = m_root->path() + "/model";
        std::filesystem::create_directories(m_modelPrefix + "/media/mmc");
        m_jvm = std::make_unique<jvmpeer::JvmPeer>();
        ASSERT_TRUE(m_jvm->isListening());
        // SQLite's temporary files (statement journals and sorts that spill)
        // can only live on a media partition.
        ASSERT_TRUE(ensurePlatformDir(kTemporaryDirectory));
        m_velm =
            jvmpeer::ServiceProcess::start(VELM_PATH, {std::to_string(m_epoch)}, {{"TMPDIR", kTemporaryDirectory}});
        ASSERT_TRUE(m_velm);
        m_bridge = m_jvm->accept();
        ASSERT_TRUE(m_bridge && m_bridge->accepted());
        // Only failures in the log: a soak's traces would be millions of lines.
        m_bridge->sendSetLogLevel(0);
    }

    void TearDown() override
    {
        if (m_bridge)
            m_bridge->sendClose();
        if (m_velm) {
            std::optional<jvmpeer::ExitStatus> status = m_velm->waitExit(20000);
            if (!status) {
                m_velm->kill(SIGKILL);
                m_velm->waitExit(-1);
            }
            bool normal = status && status->exited && status->code == 0;
            EXPECT_TRUE(normal) << "velm did not end normally after CLOSE";
            if (!normal) {
                // Its last words (a sanitizer's report goes to its log too).
                std::vector<std::string> lines = m_velm->logLines();
                size_t first = lines.size() > 300 ? lines.size() - 300 : 0;
                for (size_t i = first; i < lines.size(); ++i)
                    std::printf("velm: %s\n", lines[i].c_str());
            }
        }
        m_bridge.reset();
        m_velm.reset();
        m_jvm.reset();
        m_root.reset();
    }

    // One request, waited for alone (used outside the concurrent phase).
    PeerDecoder call(DbRequest type, const PeerEncoder& request)
    {
        std::optional<PeerDatagram> reply = m_bridge->request(requestCode(type), request.bytes(), kReplyTimeoutMs);
        EXPECT_TRUE(reply.has_value()) << "no reply to " << requestCode(type);
        if (reply)
            m_lastSyncId = reply->syncId;
        return reply ? reply->decoder() : PeerDecoder();
    }

    std::vector<int32_t> allStatus()
    {
        PeerDecoder reply = call(DbRequest::AllStatus, PeerEncoder());
        EXPECT_EQ(reply.int32(), 0);
        std::vector<int32_t> values = reply.intArray().value_or(std::vector<int32_t>());
        EXPECT_EQ(values.size(), 15u);
        values.resize(15, -1);
        return values;
    }

    // velm's exit status and last log lines, when it is no longer running.
    std::string velmEnd()
    {
        std::optional<jvmpeer::ExitStatus> status = m_velm->waitExit(0);
        if (!status)
            return "velm is still running";
        std::string text = status->exited ? "velm exited with status " + std::to_string(status->code)
                                          : "velm was ended by signal " + std::to_string(status->signal);
        std::vector<std::string> lines = m_velm->logLines();
        for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
            text += "\n  velm: " + lines[i];
        return text;
    }

    void runConcurrently();
    void checkNothingIsLeft(int32_t memoryBaseline);
    void reportRss();

    uint64_t m_seed = 0;
    size_t m_requests = 0;
    int32_t m_epoch = 0;
    int8_t m_tag = 0;
    std::string m_modelPrefix;
    std::unique_ptr<jvmpeer::TempRoot> m_root;
    std::unique_ptr<jvmpeer::JvmPeer> m_jvm;
    std::unique_ptr<jvmpeer::ServiceProcess> m_velm;
    std::unique_ptr<jvmpeer::PeerBridge> m_bridge;
    HandleRegistry m_registry;
    std::vector<std::unique_ptr<SoakOwner>> m_owners;
    int8_t m_lastSyncId = 0;
    std::vector<RssSample> m_rss;
    std::vector<std::string> m_failures;
    size_t m_replies = 0;
    size_t m_maxInFlight = 0;
    // A reply did not come: the checks at the end cannot be made.
    bool m_lost = false;
    int32_t m_sqliteBytes = 0;
};

void VelmSoak::runConcurrently()
{
    struct InFlight {
        int16_t type;
        // The owner whose request it is; -1 for a request without an owner.
        int owner;
        Expectation noise;
        std::string text;
    };
    std::map<int8_t, InFlight> inFlight;
    std::vector<size_t> budget(kOwners, m_requests / kOwners);
    for (size_t i = 0; i < m_requests % kOwners; ++i)
        ++budget[i];
    std::vector<bool> busy(kOwners, false);
    std::vector<bool> failed(kOwners, false);
    SoakRandom noiseRandom(m_seed ^ 0xA11);
    size_t noiseInFlight = 0;
    size_t ownerSends = 0;
    const size_t sampleEvery = std::max<size_t>(50, m_requests / 40);
    size_t nextSample = sampleEvery;
    size_t cursor = 0;
    auto nextSyncId = [this] { return static_cast<int8_t>(m_lastSyncId >= 127 ? 1 : m_lastSyncId + 1); };
    auto send = [&](int16_t type, const Bytes& payload, InFlight entry) {
        int8_t expected = nextSyncId();
        int8_t id = m_bridge->sendRequest(type, payload);
        EXPECT_EQ(id, expected) << "the peer's sync ids are not what the soak expects";
        m_lastSyncId = id;
        inFlight.emplace(id, std::move(entry));
        m_maxInFlight = std::max(m_maxInFlight, inFlight.size());
        return id != 0;
    };

    for (;;) {
        // Fill the window: every idle owner with requests left sends its next.
        while (inFlight.size() < kMaxInFlight && inFlight.count(nextSyncId()) == 0) {
            int chosen = -1;
            for (int i = 0; i < kOwners; ++i) {
                int o = static_cast<int>((cursor + static_cast<size_t>(i)) % kOwners);
                if (!busy[o] && !failed[o] && budget[o] > 0) {
                    chosen = o;
                    break;
                }
            }
            if (chosen >= 0 && ownerSends % 3 == 2 && noiseInFlight < kMaxNoiseInFlight) {
                // Between the owners' requests, some without an owner.
                int16_t type = noiseRandom.pick(
                    std::vector<int16_t>{requestCode(DbRequest::LibVersion), requestCode(DbRequest::AllStatus),
                                         requestCode(DbRequest::AllStatus), requestCode(DbRequest::Status), 300});
                Bytes payload;
                if (type == requestCode(DbRequest::Status))
                    payload = PeerEncoder().int32(static_cast<int32_t>(noiseRandom.range(-1, 10))).int32(0).bytes();
                size_t bound = m_registry.count(Table::kDatabase) + 5 * inFlight.size() + 8;
                Expectation e = expectOwnerless(type, payload, static_cast<int32_t>(bound));
                ++ownerSends;
                if (!send(type, payload, {type, -1, std::move(e), "type " + std::to_string(type)}))
                    break;
                ++noiseInFlight;
                continue;
            }
            if (chosen < 0)
                break;
            cursor = static_cast<size_t>(chosen) + 1;
            SoakRequest request = m_owners[static_cast<size_t>(chosen)]->next();
            busy[static_cast<size_t>(chosen)] = true;
            --budget[static_cast<size_t>(chosen)];
            ++ownerSends;
            if (!send(request.type, request.payload, {request.type, chosen, {}, {}}))
                break;
        }
        if (inFlight.empty())
            break;

        std::optional<PeerDatagram> reply = m_bridge->receive(kStallMs);
        if (!reply) {
            // A stall: another datagram (an asynchronous message, which the
            // service ignores) tells a reply that was lost from one that
            // waits in the service until something else arrives.
            m_bridge->sendAsync(kPokeType);
            reply = m_bridge->receive(kReplyTimeoutMs);
            if (reply)
                ADD_FAILURE() << "the reply to type " << reply->type << " (sync id " << int(reply->syncId)
                              << ") came only after another datagram arrived: a request waited " << kStallMs
                              << " ms in velm";
        }
        if (!reply) {
            std::string waiting;
            for (const auto& [id, entry] : inFlight)
                waiting += " " + std::to_string(id) + ":" + std::to_string(entry.type);
            ADD_FAILURE() << "no reply within " << kReplyTimeoutMs << " ms; in flight (sync id:type):" << waiting
                          << "\n"
                          << velmEnd();
            m_lost = true;
            return;
        }
        auto it = inFlight.find(reply->syncId);
        if (reply->isSystem() || !reply->isSync() || reply->isRequest() || it == inFlight.end() ||
            it->second.type != reply->type) {
            ADD_FAILURE() << "unexpected datagram: type " << reply->type << " sync id " << int(reply->syncId)
                          << " flags " << int(reply->flags);
            return;
        }
        InFlight entry = std::move(it->second);
        inFlight.erase(it);
        ++m_replies;
        std::string problem;
        std::string what;
        if (entry.owner < 0) {
            --noiseInFlight;
            if (entry.type == requestCode(DbRequest::AllStatus)) {
                PeerDecoder status(reply->payload);
                status.int32();
                std::optional<std::vector<int32_t>> values = status.intArray();
                if (values && !values->empty())
                    m_sqliteBytes = (*values)[0];
            }
            problem = judgeReply(entry.noise, reply->payload);
            what = entry.text;
        } else {
            SoakOwner& owner = *m_owners[static_cast<size_t>(entry.owner)];
            busy[static_cast<size_t>(entry.owner)] = false;
            problem = owner.onReply(reply->payload);
            what = "reply " + std::to_string(m_replies) + ", owner " + std::to_string(owner.owner()) + " " +
                   owner.lastRequest();
            if (!problem.empty()) {
                failed[static_cast<size_t>(entry.owner)] = true;
                problem += "\n  the owner's last requests:" + owner.history();
            }
        }
        if (!problem.empty() && m_failures.size() < 20)
            m_failures.push_back(what + ": " + problem);
        if (m_replies >= nextSample) {
            m_rss.push_back(
                {m_replies, statusKb(m_velm->pid(), "VmRSS:"), statusKb(m_velm->pid(), "VmHWM:"), m_sqliteBytes});
            nextSample += sampleEvery;
        }
    }
}

void VelmSoak::reportRss()
{
    ASSERT_GE(m_rss.size(), 4u);
    const RssSample& quarter = m_rss[m_rss.size() / 4];
    const RssSample& half = m_rss[m_rss.size() / 2];
    const RssSample& last = m_rss.back();
    long peak = statusKb(m_velm->pid(), "VmHWM:");
    std::printf("velm resident memory: %ld KiB after %zu replies, %ld KiB after %zu, %ld KiB after %zu; "
                "peak (VmHWM) %ld KiB\n",
                quarter.rssKb, quarter.replies, half.rssKb, half.replies, last.rssKb, last.replies, peak);
    std::printf("replies  VmRSS KiB  SQLite KiB\n");
    for (size_t i = 0; i < m_rss.size(); i += m_rss.size() / 8 + 1)
        std::printf("%7zu  %9ld  %10d\n", m_rss[i].replies, m_rss[i].rssKb, m_rss[i].sqliteBytes / 1024);
    std::printf("%7zu  %9ld  %10d\n", last.replies, last.rssKb, last.sqliteBytes / 1024);
    RecordProperty("velm_peak_rss_kb", static_cast<int>(peak));
    RecordProperty("velm_rss_half_kb", static_cast<int>(half.rssKb));
    RecordProperty("velm_rss_end_kb", static_cast<int>(last.rssKb));
#ifdef VELM_SOAK_SANITIZED
    // Sanitizer allocators keep freed memory in quarantine: the figures are
    // printed, not judged.
    std::printf("(sanitizer build: resident memory not judged)\n");
#else
    // After the warm-up (the first half) the service must not grow with the
    // number of requests. The second half may still add what the page
    // caches and the allocator's arenas settle at (a long run flattens out
    // within about a million requests at some 35 MiB), not more: a leak of
    // 150 bytes a request shows in the default run, smaller ones in a long run.
    // What SQLite itself reports it added meanwhile (its page caches settle
    // at a size that depends on how the owners' requests interleaved) is not
    // the service's growth; handles that are never freed show at the end,
    // in checkNothingIsLeft.
    long allowance = std::max(6144L, half.rssKb / 5);
    long sqliteGrowthKb = std::max(0L, static_cast<long>(last.sqliteBytes - half.sqliteBytes) / 1024);
    EXPECT_LE(last.rssKb - half.rssKb - sqliteGrowthKb, allowance)
        << "velm grew from " << half.rssKb << " KiB after " << half.replies << " replies to " << last.rssKb
        << " KiB after " << last.replies << ", SQLite's own memory by " << sqliteGrowthKb << " KiB";
#endif
}

void VelmSoak::checkNothingIsLeft(int32_t memoryBaseline)
{
    // Release every owner at once, with owners never seen among them.
    std::vector<int32_t> everyone = {123456789};
    for (auto& owner : m_owners) {
        everyone.push_back(owner->owner());
        owner->model().release();
    }
    everyone.push_back(-987654321);
    PeerDecoder released = call(DbRequest::ReleaseOwners, PeerEncoder().intArray(everyone));
    EXPECT_EQ(released.int32(), 0);

    std::vector<int32_t> status = allStatus();
    EXPECT_EQ(status[13], 0) << "connections left open after every owner was released";
    std::printf("SQLite memory in velm: %d bytes before the soak, %d after every owner was released\n", memoryBaseline,
                status[0]);
    EXPECT_EQ(status[0], memoryBaseline) << "SQLite memory not returned after the release of every owner";

    // Each table hands out its lowest slot again: nothing holds slot 0.
    PeerDecoder opened = call(DbRequest::Open, PeerEncoder().int32(kProbeOwner).string(":memory:").byte(1).byte(0));
    EXPECT_EQ(opened.int32(), 0);
    int32_t db = opened.int32();
    EXPECT_EQ(db, tagged(m_tag, 0));
    EXPECT_EQ(call(DbRequest::Exec, PeerEncoder()
                                        .int32(kProbeOwner)
                                        .int32(db)
                                        .byteArray({'C', 'R', 'E', 'A', 'T', 'E', ' ', 'T', 'A', 'B', 'L', 'E', ' ',
                                                    'b', '(', 'x', ')'}))
                  .int32(),
              SQLITE_DONE);
    const std::string insert = "INSERT INTO b VALUES (x'00112233')";
    EXPECT_EQ(
        call(DbRequest::Exec, PeerEncoder().int32(kProbeOwner).int32(db).byteArray(Bytes(insert.begin(), insert.end())))
            .int32(),
        SQLITE_DONE);
    const std::string select = "SELECT x FROM b";
    PeerDecoder prepared = call(
        DbRequest::Prepare, PeerEncoder().int32(kProbeOwner).int32(db).byteArray(Bytes(select.begin(), select.end())));
    EXPECT_EQ(prepared.int32(), 0);
    EXPECT_EQ(prepared.int32(), tagged(m_tag, 0));
    PeerDecoder blob =
        call(DbRequest::BlobOpen,
             PeerEncoder().int32(kProbeOwner).int32(db).string("main").string("b").string("x").int64(1).int32(0));
    EXPECT_EQ(blob.int32(), 0);
    EXPECT_EQ(blob.int32(), tagged(m_tag, 0));
    EXPECT_EQ(call(DbRequest::ReleaseOwners, PeerEncoder().intArray({kProbeOwner})).int32(), 0);
    status = allStatus();
    EXPECT_EQ(status[13], 0);
    EXPECT_EQ(status[0], memoryBaseline) << "the probe owner's release left SQLite memory behind";
}

TEST_F(VelmSoak, ThirtyTwoOwnersAgreeWithSqliteAndLeaveNothingBehind)
{
    // SQLite's memory once its lazily made state exists (after one open,
    // statement and close), the level the service must return to.
    PeerDecoder opened = call(DbRequest::Open, PeerEncoder().int32(kProbeOwner).string(":memory:").byte(1).byte(0));
    ASSERT_EQ(opened.int32(), 0);
    int32_t db = opened.int32();
    call(DbRequest::Prepare,
         PeerEncoder().int32(kProbeOwner).int32(db).byteArray({'S', 'E', 'L', 'E', 'C', 'T', ' ', '1'}));
    ASSERT_EQ(call(DbRequest::ReleaseOwners, PeerEncoder().intArray({kProbeOwner})).int32(), 0);
    const int32_t baseline = allStatus()[0];

    for (int i = 0; i < kOwners; ++i) {
        // Owner ids of every sign, 0 among them.
        int32_t owner = (i - 3) * 1009;
        m_owners.push_back(std::make_unique<SoakOwner>(owner, m_seed + static_cast<uint64_t>(i) * 0x1000193ULL, m_tag,
                                                       m_modelPrefix, m_registry));
    }
    auto started = std::chrono::steady_clock::now();
    runConcurrently();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    uint64_t digest = 0;
    for (const auto& owner : m_owners)
        digest = digest * 31 + owner->digest();
    std::printf("%zu replies in %.1f s (%.0f per second), at most %zu requests in flight; sequence digest %016llx\n",
                m_replies, seconds, static_cast<double>(m_replies) / seconds, m_maxInFlight,
                static_cast<unsigned long long>(digest));
    for (const std::string& failure : m_failures)
        ADD_FAILURE() << failure;
    EXPECT_TRUE(m_failures.empty()) << "replay with VELM_SOAK_SEED=" << m_seed;
    reportRss();
    if (!m_lost)
        checkNothingIsLeft(baseline);
}

} // namespace
