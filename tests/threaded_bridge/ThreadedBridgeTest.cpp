// ThreadedBridge's worker pool: every request is answered from a worker,
// asynchronous messages run without a reply, and no queued datagram waits for
// a later one to wake a worker.
#include "bridge/ThreadedBridge.h"
#include "bridge/DataList.h"
#include "jvmpeer/JvmPeer.h"
#include "jvmpeer/ServiceProcess.h"
#include "util/IOMultiplexer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using jvmpeer::PeerDecoder;
using jvmpeer::PeerEncoder;

namespace {

constexpr int16_t kEcho = 300;   // replies with its int argument and the worker's thread
constexpr int16_t kSilent = 301; // writes nothing
constexpr int16_t kAsync = 302;  // counts, no reply
constexpr int16_t kGate = 303;   // blocks until the gate opens (request or message)
constexpr int16_t kPair = 304;   // waits for a second kPair of its argument; replies 1 if it came

class PoolService : public ThreadedBridge {
public:
    PoolService() : ThreadedBridge(12, 4) { }
    ~PoolService() override
    {
        openGate();
        stopWorkers();
    }

    void handleSyncRequest(int type, DataListReader& reader, DataListWriter& writer) override
    {
        if (type == kEcho) {
            int32_t value = reader.readInt();
            writer.writeInt(value);
            writer.writeLong(static_cast<int64_t>(pthread_self()));
        } else if (type == kGate) {
            passGate();
            writer.writeInt(reader.readInt());
        } else if (type == kPair) {
            int32_t pair = reader.readInt();
            std::unique_lock<std::mutex> lock(m_pairMutex);
            ++m_pairArrivals[pair];
            m_pairChanged.notify_all();
            bool met = m_pairChanged.wait_for(lock, std::chrono::seconds(5), [&] { return m_pairArrivals[pair] >= 2; });
            writer.writeInt(met ? 1 : 0);
        }
    }

    void handleAsyncMessage(int type, DataListReader& reader) override
    {
        if (type == kGate)
            passGate();
        if (type == kAsync) {
            {
                std::lock_guard<std::mutex> lock(m_asyncMutex);
                m_asyncSum += reader.readInt();
            }
            m_asyncArrived.notify_all();
        }
    }

    // Waits (bounded) until the messages handled so far add up to `sum`.
    bool waitForAsyncSum(int64_t sum)
    {
        std::unique_lock<std::mutex> lock(m_asyncMutex);
        return m_asyncArrived.wait_for(lock, std::chrono::seconds(20), [&] { return m_asyncSum == sum; });
    }

    void onDisconnect() override { m_closed = true; }

    void waitAtGate(int count)
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        m_gateChanged.wait(lock, [&] { return m_atGate >= count; });
    }
    void openGate()
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_gateOpen = true;
        m_gateChanged.notify_all();
    }
    // Waits until every worker the open gate let through has left it, then
    // closes it for the next arrivals, counted afresh.
    void closeGate()
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        m_gateChanged.wait(lock, [this] { return m_insideGate == 0; });
        m_gateOpen = false;
        m_atGate = 0;
        m_gateThreads.clear();
    }
    // The threads that arrived at the gate since it was closed, in order.
    std::vector<int64_t> gateThreads()
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        return m_gateThreads;
    }

    std::atomic<bool> m_closed{false};
    std::mutex m_asyncMutex;
    std::condition_variable m_asyncArrived;
    int64_t m_asyncSum = 0;

private:
    void passGate()
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        ++m_atGate;
        ++m_insideGate;
        m_gateThreads.push_back(static_cast<int64_t>(pthread_self()));
        m_gateChanged.notify_all();
        m_gateChanged.wait(lock, [this] { return m_gateOpen; });
        --m_insideGate;
        m_gateChanged.notify_all();
    }

    std::mutex m_gateMutex;
    std::condition_variable m_gateChanged;
    int m_atGate = 0;
    int m_insideGate = 0;
    std::vector<int64_t> m_gateThreads;
    bool m_gateOpen = false;
    std::mutex m_pairMutex;
    std::condition_variable m_pairChanged;
    std::map<int32_t, int> m_pairArrivals;
};

// A process connects its bridges once (the shared-memory area is fixed at the
// first connect), so the whole suite shares one service and one JVM.
class ThreadedBridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = new jvmpeer::TempRoot();
        s_jvm = new jvmpeer::JvmPeer();
        s_service = new PoolService();
        bool connected = false;
        std::thread connector([&] { connected = s_service->connect(5000); });
        s_peer = s_jvm->accept().release();
        connector.join();
        ASSERT_TRUE(connected);
        ASSERT_TRUE(s_peer && s_peer->accepted());
        IOMultiplexer::getInstance()->registerMuxed(s_service);
        s_loop = new std::thread([] {
            while (!s_service->m_closed)
                IOMultiplexer::getInstance()->processNextMessage();
        });
    }

    static void TearDownTestSuite()
    {
        if (s_peer)
            s_peer->sendClose();
        if (s_loop) {
            s_loop->join();
            delete s_loop;
        }
        IOMultiplexer::getInstance()->deregisterMuxed(s_service);
        delete s_peer;
        delete s_service;
        delete s_jvm;
        delete s_root;
    }

    void SetUp() override
    {
        ASSERT_NE(s_peer, nullptr);
        m_peer = s_peer;
    }

    static inline jvmpeer::TempRoot* s_root = nullptr;
    static inline jvmpeer::JvmPeer* s_jvm = nullptr;
    static inline PoolService* s_service = nullptr;
    static inline jvmpeer::PeerBridge* s_peer = nullptr;
    static inline std::thread* s_loop = nullptr;
    jvmpeer::PeerBridge* m_peer = nullptr;
};

// Bursts of requests and messages, sent without waiting, while a message
// holds one worker inside its handler: every request is answered exactly
// once, by one of the other workers (never by the thread that reads the
// channel), and every message ran. How the bursts spread over the free
// workers is the scheduler's business.
TEST_F(ThreadedBridgeTest, BurstsAreAllAnsweredByTheWorkers)
{
    s_service->closeGate();
    ASSERT_TRUE(m_peer->sendAsync(kGate));
    s_service->waitAtGate(1);
    const int64_t heldThread = s_service->gateThreads().front();

    std::map<int8_t, int32_t> waiting;
    std::set<int64_t> threads;
    int64_t asyncExpected = 0;
    int32_t next = 0;
    for (int round = 0; round < 40; ++round) {
        // At most 100 requests in flight: sync ids are one signed byte.
        for (int i = 0; i < 100; ++i) {
            int32_t value = next++;
            if (value % 3 == 0) {
                ASSERT_TRUE(m_peer->sendAsync(kAsync, PeerEncoder().int32(value).bytes()));
                asyncExpected += value;
                continue;
            }
            int8_t id = m_peer->sendRequest(kEcho, PeerEncoder().int32(value).bytes());
            ASSERT_NE(id, 0);
            waiting[id] = value;
        }
        while (!waiting.empty()) {
            std::optional<jvmpeer::PeerDatagram> reply = m_peer->receive(10000);
            ASSERT_TRUE(reply.has_value()) << waiting.size() << " requests unanswered in round " << round;
            ASSERT_EQ(reply->type, kEcho);
            auto it = waiting.find(reply->syncId);
            ASSERT_NE(it, waiting.end()) << "reply to an unknown or answered request";
            PeerDecoder decoder = reply->decoder();
            EXPECT_EQ(decoder.int32(), it->second);
            threads.insert(decoder.int64());
            waiting.erase(it);
        }
    }
    EXPECT_EQ(threads.count(heldThread), 0u) << "the held worker answered while it was held";
    EXPECT_LE(threads.size(), 3u);
    EXPECT_EQ(threads.count(static_cast<int64_t>(s_loop->native_handle())), 0u)
        << "the thread that reads the channel answered a request";
    // Messages have no reply: the check waits until the workers have handled them all.
    EXPECT_TRUE(s_service->waitForAsyncSum(asyncExpected));
    s_service->openGate();
}

// One request at a time, each sent a while after the last reply: the gaps
// fall before, around and after the time a thread that has just had work
// watches for more before it sleeps. Each request is answered once, with its
// own value.
TEST_F(ThreadedBridgeTest, RequestsSpacedAroundTheWatchAreEachAnsweredOnce)
{
    const int gapsMicroseconds[] = {0, 10, 50, 90, 100, 110, 150, 300, 2000};
    int32_t value = 1000;
    for (int gap : gapsMicroseconds) {
        for (int i = 0; i < 20; ++i, ++value) {
            std::optional<jvmpeer::PeerDatagram> reply =
                m_peer->request(kEcho, PeerEncoder().int32(value).bytes(), 10000);
            ASSERT_TRUE(reply.has_value()) << "gap " << gap << " us, request " << i;
            EXPECT_EQ(reply->decoder().int32(), value) << "gap " << gap << " us";
            std::this_thread::sleep_for(std::chrono::microseconds(gap));
        }
    }
    EXPECT_FALSE(m_peer->receive(50).has_value()) << "a request was answered twice";
}

// Right after a reply the worker that sent it watches for the next request.
// Two requests that come at once then run at once: the second goes to
// another worker instead of waiting behind the first.
TEST_F(ThreadedBridgeTest, TwoRequestsRightAfterAReplyRunAtOnce)
{
    for (int32_t pair = 0; pair < 30; ++pair) {
        ASSERT_TRUE(m_peer->request(kEcho, PeerEncoder().int32(pair).bytes(), 10000).has_value());
        int8_t first = m_peer->sendRequest(kPair, PeerEncoder().int32(pair).bytes());
        int8_t second = m_peer->sendRequest(kPair, PeerEncoder().int32(pair).bytes());
        ASSERT_NE(first, 0);
        ASSERT_NE(second, 0);
        for (int i = 0; i < 2; ++i) {
            std::optional<jvmpeer::PeerDatagram> reply = m_peer->receive(10000);
            ASSERT_TRUE(reply.has_value()) << "pair " << pair;
            EXPECT_EQ(reply->type, kPair);
            EXPECT_EQ(reply->decoder().int32(), 1) << "the requests of pair " << pair << " ran one after the other";
        }
    }
}

TEST_F(ThreadedBridgeTest, HandlerWritingNothingGetsAnEmptyReply)
{
    std::optional<jvmpeer::PeerDatagram> reply = m_peer->request(kSilent);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->isSync());
    EXPECT_FALSE(reply->isRequest());
    EXPECT_FALSE(reply->viaRing());
    EXPECT_EQ(reply->payload, jvmpeer::Bytes(24, 0));
}

// Four requests hold the four workers; a fifth waits in the work queue and is
// taken by the first worker that finishes.
TEST_F(ThreadedBridgeTest, FifthRequestWaitsForAFreeWorker)
{
    s_service->closeGate();
    std::set<int8_t> held;
    for (int32_t i = 0; i < 4; ++i)
        held.insert(m_peer->sendRequest(kGate, PeerEncoder().int32(i).bytes()));
    s_service->waitAtGate(4);
    int8_t fifth = m_peer->sendRequest(kEcho, PeerEncoder().int32(99).bytes());
    // Nothing can answer the fifth while every worker is held.
    EXPECT_FALSE(m_peer->receive(200).has_value());
    s_service->openGate();
    std::set<int8_t> answered;
    for (int i = 0; i < 5; ++i) {
        std::optional<jvmpeer::PeerDatagram> reply = m_peer->receive();
        ASSERT_TRUE(reply.has_value());
        answered.insert(reply->syncId);
    }
    held.insert(fifth);
    EXPECT_EQ(answered, held);
}

} // namespace
