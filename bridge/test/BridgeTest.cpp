// Bridge behaviour that needs no JVM: sync ids, the incoming queue with its
// back-pressure, local callbacks and the dispatch of system datagrams. The
// connected behaviour is covered by the two-process tests.
#include "bridge/Bridge.h"
#include "bridge/DataList.h"

#include "platform/DeviceLog.h"
#include "platform/LogCapture.h"
#include "util/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

class RecordingBridge : public Bridge {
public:
    explicit RecordingBridge(int32_t type = 21) : Bridge(type) { }
    void onDisconnect() override { ++disconnects; }
    // Takes one int32 off the payload, which is why asyncDatagram() below puts exactly one int32
    // in.
    void handleAsyncMessage(int type, DataListReader& reader) override
    {
        asyncTypes.push_back(type);
        values.push_back(reader.readInt());
    }
    int disconnects = 0;
    std::vector<int> asyncTypes;
    std::vector<int32_t> values;
};

// The value goes into the datagram's own inline bytes, so the result stays valid after the
// parameter is gone.
BridgeDatagram asyncDatagram(int16_t type, int32_t value)
{
    BridgeDatagram d;
    d.setDatagramType(type);
    d.setInlineData(&value, sizeof value);
    return d;
}

// enqueueDatagram() is called with the queue lock held, because it may wait on that lock's
// condition. Passing true for fromReader treats the datagram as one that came off the channel,
// which brings in the limit and the filter tested below.
void enqueue(Bridge& bridge, const BridgeDatagram& datagram, bool fromReader)
{
    ScopedMutexLock lock(bridge.getQueueLock().mutex());
    bridge.enqueueDatagram(datagram, fromReader);
}

TEST(Bridge, SyncIdsRunFromMinusTwoDownAndWrapToMinusOne)
{
    RecordingBridge bridge;
    std::vector<int> ids;
    // One full cycle is 128 ids: -2 to -128 are calls 0 to 126, call 127 gives -1, and call 128
    // starts again at -2. Each of them fits the signed byte that the datagram header has for the
    // id.
    for (int i = 0; i < 129; ++i)
        ids.push_back(bridge.allocateSyncId());
    EXPECT_EQ(ids[0], -2);
    EXPECT_EQ(ids[1], -3);
    EXPECT_EQ(ids[126], -128);
    EXPECT_EQ(ids[127], -1);
    EXPECT_EQ(ids[128], -2);
}

TEST(Bridge, QueuedDatagramsDispatchInOrderOnePerCall)
{
    RecordingBridge bridge;
    // An empty queue answers 0.
    EXPECT_EQ(bridge.peekNextDatagramType(), 0);
    for (int i = 0; i < 3; ++i)
        enqueue(bridge, asyncDatagram(static_cast<int16_t>(260 + i), i * 10), true);
    EXPECT_EQ(bridge.peekNextDatagramType(), 260);
    // Still three: peeking does not remove the datagram it looked at.
    EXPECT_EQ(bridge.getIncomingQueueSize(), 3u);
    EXPECT_TRUE(bridge.processNextDatagram());
    EXPECT_EQ(bridge.asyncTypes, std::vector<int>{260});
    EXPECT_TRUE(bridge.processNextDatagram());
    EXPECT_TRUE(bridge.processNextDatagram());
    EXPECT_FALSE(bridge.processNextDatagram());
    EXPECT_EQ(bridge.asyncTypes, (std::vector<int>{260, 261, 262}));
    EXPECT_EQ(bridge.values, (std::vector<int32_t>{0, 10, 20}));
}

TEST(Bridge, ReaderWaitsAboveTheLimitUntilOneIsTaken)
{
    RecordingBridge bridge;
    // These 1024 enqueues run on the test's own thread, so the test would hang here if the limit
    // were any lower.
    for (int i = 0; i < 1024; ++i)
        enqueue(bridge, asyncDatagram(300, i), true);
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        enqueue(bridge, asyncDatagram(300, 1024), true);
        returned = true;
    });
    // The 1025th enqueue waits on the queue lock's condition, which releases
    // the lock: once the dispatching side holds it with 1025 queued, the
    // reader is waiting.
    for (;;) {
        {
            ScopedMutexLock lock(bridge.getQueueLock().mutex());
            if (bridge.getIncomingQueueSize() == 1025) {
                // The reader needs the queue lock again before its wait can end, and this thread
                // holds it, so the flag cannot change during the check.
                EXPECT_FALSE(returned.load());
                break;
            }
        }
        std::this_thread::yield();
    }
    // Taking one brings the queue from 1025 to 1024, which is enough to let the reader go;
    // otherwise the join below would never end.
    EXPECT_TRUE(bridge.processNextDatagram());
    reader.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(bridge.getIncomingQueueSize(), 1024u);
}

TEST(Bridge, LocalCallbacksRunWhenDispatchedAndOnlyWhenPostedLocally)
{
    RecordingBridge bridge;
    // The callback has to convert to a plain function pointer and so cannot capture; it reports
    // through statics, which are reset because they outlive a single run of the test.
    static int calls;
    static void* seen;
    calls = 0;
    seen = nullptr;
    auto callback = [](void* argument) {
        ++calls;
        seen = argument;
    };
    int marker = 0;
    bridge.postLocalCallback(callback);
    bridge.postLocalCallbackWithArg(callback, &marker);
    // A null callback queues nothing, hence two entries and not three.
    bridge.postLocalCallback(nullptr);
    EXPECT_EQ(bridge.getIncomingQueueSize(), 2u);
    EXPECT_EQ(bridge.peekNextDatagramType(), kBridgeLocalCallback);
    EXPECT_TRUE(bridge.processNextDatagram());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, nullptr);
    EXPECT_TRUE(bridge.processNextDatagram());
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(seen, &marker);

    // The same datagram from the channel is dropped before it is queued.
    BridgeDatagram fromJvm;
    fromJvm.setSystem(true);
    fromJvm.setDatagramType(kBridgeLocalCallback);
    // The unary plus turns the lambda into a function pointer. On a 64-bit build the three words
    // are 24 bytes, just what the inline area holds.
    void* words[3] = {reinterpret_cast<void*>(+callback), nullptr, &marker};
    fromJvm.setInlineData(words, sizeof words);
    enqueue(bridge, fromJvm, true);
    EXPECT_EQ(bridge.getIncomingQueueSize(), 0u);
    EXPECT_EQ(calls, 2);
}

TEST(Bridge, SystemDatagramsAreHandledHere)
{
    LogCapture capture(false);
    RecordingBridge bridge;
    BridgeDatagram level;
    level.setSystem(true);
    level.setDatagramType(kBridgeSetLogLevel);
    int32_t three = 3;
    level.setInlineData(&three, sizeof three);
    BridgeDatagram unknown;
    unknown.setSystem(true);
    // A system type without a handler is consumed quietly: the close queued behind it is still
    // reached, and it does not show up as an async message.
    unknown.setDatagramType(9);
    BridgeDatagram close;
    close.setSystem(true);
    close.setDatagramType(kBridgeClose);
    for (BridgeDatagram* d : {&level, &unknown, &close})
        enqueue(bridge, *d, true);
    while (bridge.processNextDatagram()) { }
    EXPECT_EQ(getLogLevel(), 3u);
    // The level is process-wide, so it is put back for the tests that follow.
    setLogLevel(0);
    EXPECT_TRUE(capture.contains("Log level set to 3"));
    EXPECT_EQ(bridge.disconnects, 1);
    EXPECT_TRUE(bridge.asyncTypes.empty());
}

TEST(Bridge, SendingWithoutAConnectionFails)
{
    LogCapture capture(false);
    RecordingBridge bridge;
    DataListWriter writer;
    writer.writeInt(5);
    EXPECT_FALSE(bridge.postDatagram(270, &writer));
    EXPECT_TRUE(capture.contains("failed to send datagram of type: 270"));
    // 1048576 is 1024 * 1024, so this payload is one byte over the maximum.
    std::vector<uint8_t> big(1048577);
    DataListWriter oversize;
    oversize.writeBytes(big.data(), big.size());
    // Cleared so that the comparison below covers the second post alone. Its single line shows
    // that an oversize payload is turned away before a send is tried.
    capture.clear();
    EXPECT_FALSE(bridge.postDatagram(271, &oversize));
    EXPECT_EQ(capture.texts(),
              std::vector<std::string>{"Error: Bridge Datagram size: 1048577 exceeds maximum: 1048576"});
}

TEST(Bridge, PollPreparationDispatchesAndHoldsBackTimersWhileBusy)
{
    RecordingBridge bridge;
    enqueue(bridge, asyncDatagram(280, 1), true);
    bool idle = true, timers = true, busy = false;
    // The queued datagram is dispatched inside this call, which is reported as busy and clears
    // both idle and timers.
    EXPECT_EQ(bridge.prepareForPoll(&idle, &timers, &busy), POLLIN);
    EXPECT_TRUE(busy);
    EXPECT_FALSE(idle);
    EXPECT_FALSE(timers);
    // The three flags are passed in and out, so they are set afresh; with nothing queued they keep
    // these values.
    idle = timers = true;
    busy = false;
    bridge.prepareForPoll(&idle, &timers, &busy);
    EXPECT_FALSE(busy);
    EXPECT_TRUE(idle);
    EXPECT_TRUE(timers);
}

TEST(BridgeDeath, TwoBridgesOfOneTypeAreFatal)
{
    // A death test matches what the dying process writes to standard error:
    // the echo is on whatever KAVRO_LOG_QUIET says.
    setDeviceLogEcho(true);
    // In this style the child process runs the test program again from its start instead of going
    // on from a fork, which matters when threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both objects share a scope, so type 30 is still registered when the second constructor runs.
    EXPECT_DEATH(
        {
            RecordingBridge first(30);
            RecordingBridge second(30);
        },
        "BridgeManager::registerBridge bridge type already registered");
}

} // namespace
