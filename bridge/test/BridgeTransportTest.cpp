// The pieces under the Bridge: the datagram header, rings, the shared-memory
// Fifo, BridgeManager and the connection routines.
#include "bridge/BridgeConnection.h"
#include "bridge/BridgeDatagram.h"
#include "bridge/BridgeManager.h"
#include "bridge/Fifo.h"
#include "bridge/RingBuffer.h"
#include "jvmpeer/ServiceProcess.h"

#include "platform/DeviceLog.h"
#include "platform/LogCapture.h"
#include "platform/NamedSemaphore.h"
#include "platform/PlatformRoot.h"
#include "util/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A fresh platform root (the Fifo's semaphores live under it).
using ScopedTempRoot = jvmpeer::TempRoot;

TEST(BridgeDatagram, FieldsSitAtTheirWireOffsets)
{
    struct Case {
        bool system, fifo, sync, request;
        int16_t type;
        int8_t syncId;
        // The flags sit in the top half of the first byte. System is 0x80 and sync is 0x20; the
        // second row sets fifo, sync and request together and gives 0x70.
        uint8_t flagsByte;
    };
    const Case cases[] = {
        {true, false, false, false, 3, 0, 0x80},
        {false, true, true, true, 291, 5, 0x70},
        {false, false, true, false, -2, -128, 0x20},
        {false, false, false, false, 32767, 0, 0x00},
    };
    for (const Case& c : cases) {
        BridgeDatagram d;
        d.setSystem(c.system);
        d.setFifoPayload(c.fifo);
        d.setSync(c.sync);
        d.setRequest(c.request);
        d.setDatagramType(c.type);
        d.setSyncId(c.syncId);
        const uint8_t* bytes = d.getBytes();
        EXPECT_EQ(bytes[0], c.flagsByte);
        // The type is stored low byte first: 291 is 0x0123, so the bytes are 0x23 and 0x01. The
        // cast brings the sign back, as for -2, which is stored as 0xFE 0xFF.
        EXPECT_EQ(static_cast<int16_t>(bytes[1] | bytes[2] << 8), c.type);
        EXPECT_EQ(static_cast<int8_t>(bytes[3]), c.syncId);
        EXPECT_EQ(d.getDatagramType(), c.type);
        EXPECT_EQ(d.getSyncId(), c.syncId);
    }
}

TEST(BridgeDatagram, InlineDataIsPaddedAndCutAndLengthClearsThePayloadBytes)
{
    BridgeDatagram d;
    // A datagram is 28 bytes, 4 of header and 24 inline, so the last six of these thirty are cut
    // off without an error.
    std::vector<uint8_t> thirty(30, 0xab);
    d.setInlineData(thirty.data(), thirty.size());
    for (size_t i = 4; i < 28; ++i)
        EXPECT_EQ(d.getBytes()[i], 0xab) << i;
    uint8_t three[3] = {1, 2, 3};
    // Shorter data is filled up with zeros; without that, the 0xab bytes of the previous call
    // would still follow the 3.
    d.setInlineData(three, 3);
    EXPECT_EQ(std::vector<uint8_t>(d.getInlineData(), d.getInlineData() + 5), (std::vector<uint8_t>{1, 2, 3, 0, 0}));
    d.setFifoPayload(true);
    // The length uses bytes 4 to 7, low byte first, which are the same bytes as the start of the
    // inline data. A datagram therefore carries either inline data or the length of a Fifo
    // payload, and setting one replaces the other.
    d.setPayloadLength(0x01020304);
    const uint8_t* bytes = d.getBytes();
    EXPECT_EQ(std::vector<uint8_t>(bytes + 4, bytes + 8), (std::vector<uint8_t>{4, 3, 2, 1}));
    for (size_t i = 8; i < 28; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(d.getPayloadLength(), 0x01020304u);
}

TEST(RingBuffer, WritesWrapAroundTheEnd)
{
    std::vector<uint8_t> area(64, 0);
    RingBuffer ring;
    ring.reset(area.data(), 64);
    // Equal indices with a count of 0 are an empty ring wherever they stand. From 60, four bytes
    // fit before the end at 64 and six go to the start, so the tail becomes 60 + 10 - 64 = 6.
    ring.header().headIdx = 60;
    ring.header().tailIdx = 60;
    uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(ring.write(data, 10), 10u);
    EXPECT_EQ(ring.header().tailIdx, 6u);
    EXPECT_EQ(ring.header().count, 10u);
    EXPECT_EQ(std::vector<uint8_t>(area.begin() + 60, area.end()), (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 6), (std::vector<uint8_t>{4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(ring.isConsistent(64));
    uint8_t peeked[10] = {};
    // The 2 is the number of held bytes to skip. Ten are held, so eight remain although ten were
    // asked for, and the full read below shows that peeking consumed nothing.
    EXPECT_EQ(ring.peek(peeked, 2, 10), 8u);
    EXPECT_EQ(peeked[0], 2);
    EXPECT_EQ(peeked[7], 9);
    uint8_t out[10] = {};
    EXPECT_EQ(ring.read(out, 10), 10u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 10), std::vector<uint8_t>(data, data + 10));
    // The head has wrapped in the same way and caught up with the tail at 6.
    EXPECT_EQ(ring.header().headIdx, 6u);
    EXPECT_EQ(ring.bytesHeld(), 0u);
}

TEST(RingBuffer, FullRingTakesNothingAndProtectedRingMovesNothing)
{
    std::vector<uint8_t> area(16, 0);
    RingBuffer ring;
    ring.reset(area.data(), 16);
    std::vector<uint8_t> data(20, 7);
    // A write that does not fit is cut short, not refused: the caller has to look at the returned
    // number and offer the remaining four bytes again.
    EXPECT_EQ(ring.write(data.data(), 20), 16u);
    // A full ring has equal indices just as an empty one does; only the count tells the two apart.
    EXPECT_EQ(ring.header().headIdx, ring.header().tailIdx);
    EXPECT_TRUE(ring.isConsistent(16));
    EXPECT_EQ(ring.write(data.data(), 1), 0u);
    EXPECT_EQ(ring.freeSpace(), 0u);
    // Sixteen bytes are held, yet a read under protection returns 0, the same answer as for an
    // empty ring.
    ring.header().accessProtected = 1;
    uint8_t out[4];
    EXPECT_EQ(ring.read(out, 4), 0u);
}

TEST(RingBuffer, ConsistencyOfHeaders)
{
    struct Case {
        uint32_t head, tail, max, count;
        bool consistent;
    };
    // A header is consistent when its size is the expected one, both indices are below that size,
    // and the count equals the distance from head to tail. For head 90 and tail 10 that is 10 +
    // 100 - 90 = 20. With equal indices the count may be 0 or the full size, but not 5. An index
    // of 100 is already out of range, and a size of 99 does not match the 100 passed in.
    const Case cases[] = {
        {0, 0, 100, 0, true},    {0, 0, 100, 100, true},  {0, 0, 100, 5, false},
        {10, 30, 100, 20, true}, {90, 10, 100, 20, true}, {10, 30, 100, 21, false},
        {100, 0, 100, 0, false}, {0, 100, 100, 0, false}, {0, 0, 99, 0, false},
    };
    for (const Case& c : cases) {
        RingBuffer ring;
        std::vector<uint8_t> area(c.max);
        ring.reset(area.data(), c.max);
        ring.header().headIdx = c.head;
        ring.header().tailIdx = c.tail;
        ring.header().count = c.count;
        EXPECT_EQ(ring.isConsistent(100), c.consistent) << c.head << " " << c.tail << " " << c.max << " " << c.count;
    }
}

// Both ends of a Fifo live in one process here: a plain vector takes the place of the shared
// memory, zeroed at the start of each test. The fresh root keeps the semaphores of one test away
// from those of another.
class FifoTest : public ::testing::Test {
protected:
    static constexpr uint32_t kSize = 0x4000;
    ScopedTempRoot m_root;
    std::vector<uint8_t> m_segment = std::vector<uint8_t>(kSize, 0);
};

TEST_F(FifoTest, CreatorLaysOutTheControlBlockAndJoinerSharesTheRings)
{
    Fifo native;
    // The first argument makes this side the creator, which writes the control block. The 0xb and
    // the 4321 become part of the semaphore names, so the joining side has to pass the same pair.
    native.configureFifo(true, 0xb, 4321, m_segment.data(), kSize, true);
    int code = -1;
    ASSERT_TRUE(native.isFifoReady(&code));
    EXPECT_EQ(code, 0);
    auto* block = reinterpret_cast<FifoControlBlock*>(m_segment.data());
    EXPECT_EQ(block->magic, 0x5151f1f0u);
    EXPECT_EQ(block->version, 20u);
    for (const RingBufferHeader& ring : block->rings) {
        // The control block takes 56 bytes and the two rings share the rest equally: (16384 - 56)
        // / 2 = 8164.
        EXPECT_EQ(ring.maxSize, (kSize - 56) / 2);
        EXPECT_EQ(ring.headIdx, 0u);
        EXPECT_EQ(ring.count, 0u);
    }

    Fifo jvm;
    // The joiner comes second because it checks a block that must already be laid out; on a zeroed
    // segment it would fail with code 3.
    jvm.configureFifo(false, 0xb, 4321, m_segment.data(), kSize, false);
    ASSERT_TRUE(jvm.isFifoReady(&code));
    std::vector<uint8_t> out(100, 0);
    uint32_t moved = 0;
    const uint8_t hello[] = "native to jvm";
    EXPECT_EQ(native.write(hello, 0, sizeof hello, &moved), 0);
    EXPECT_EQ(moved, sizeof hello);
    // The creator writes to ring 0 and the joiner to ring 1, so each ring has one writing and one
    // reading side. The count of 14 includes the terminating zero.
    EXPECT_EQ(block->rings[0].count, sizeof hello);
    EXPECT_EQ(jvm.peek(out.data(), 0, 5, &moved), 0);
    EXPECT_EQ(moved, 5u);
    // The 10 is an offset into the caller's buffer, not into the ring. All 14 bytes arrive because
    // the peek before it took nothing away.
    EXPECT_EQ(jvm.read(out.data(), 10, 100, &moved), 0);
    EXPECT_EQ(moved, sizeof hello);
    EXPECT_STREQ(reinterpret_cast<char*>(out.data() + 10), "native to jvm");
    const uint8_t back[] = "jvm to native";
    // On the writing side the offset applies to the source: skipping the four bytes of "jvm "
    // leaves 10 to send, so the other end sees "to native".
    EXPECT_EQ(jvm.write(back, 4, sizeof back - 4, &moved), 0);
    EXPECT_EQ(block->rings[1].count, sizeof back - 4);
    EXPECT_EQ(native.read(out.data(), 0, 100, &moved), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(out.data()), "to native");
}

TEST_F(FifoTest, JoinerRefusesAWrongMagicOrVersion)
{
    struct Case {
        uint32_t magic, version;
        int code;
    };
    // An all-zero block gives 3, a wrong magic 6, and the right magic with another version 7. The
    // version has to match exactly, so both 19 and 21 are refused.
    const Case cases[] = {{0, 0, 3},           {0x5151f1f1, 20, 6}, {0x12345678, 20, 6},
                          {0x5151f1f0, 19, 7}, {0x5151f1f0, 21, 7}, {0x5151f1f0, 20, 0}};
    for (const Case& c : cases) {
        auto* block = reinterpret_cast<FifoControlBlock*>(m_segment.data());
        // Only these two fields are filled in and the ring headers stay zero, yet the last row is
        // ready: readiness does not vouch for the rings.
        block->magic = c.magic;
        block->version = c.version;
        Fifo jvm;
        jvm.configureFifo(false, 0xb, 99, m_segment.data(), kSize, true);
        int code = -1;
        EXPECT_EQ(jvm.isFifoReady(&code), c.code == 0) << std::hex << c.magic << " " << c.version;
        EXPECT_EQ(code, c.code);
    }
    Fifo noMemory;
    // Being the creator does not help without memory; the state is kept as code 4 and asked for
    // through isFifoReady().
    noMemory.configureFifo(true, 0xb, 99, nullptr, kSize, true);
    int code = -1;
    EXPECT_FALSE(noMemory.isFifoReady(&code));
    EXPECT_EQ(code, 4);
    LogCapture capture(false);
    // Starts at 7 to show that a failing write sets the moved count to 0 instead of leaving it
    // alone.
    uint32_t moved = 7;
    EXPECT_EQ(noMemory.write(m_segment.data(), 0, 1, &moved), 1);
    EXPECT_EQ(moved, 0u);
    EXPECT_TRUE(capture.contains("UM Fifo::write exit NOT INIT"));
}

TEST_F(FifoTest, HeldSemaphoreMovesNothingAndBadHeaderIsReported)
{
    Fifo native;
    native.configureFifo(true, 0xb, 77, m_segment.data(), kSize, true);
    ASSERT_TRUE(native.isFifoReady(nullptr));
    // The name is built from the configured pair, 0xb in hexadecimal and 77 in decimal, plus the
    // direction. O2I guards the ring that the creator writes.
    sem_t* o2i = namedSemaphoreOpen("/sys/sem/Fifo.b.77.O2I", 0, 0, 0);
    ASSERT_NE(o2i, SEM_FAILED);
    // Taking the semaphore here plays the part of the other side being in the middle of a
    // transfer.
    ASSERT_EQ(sem_trywait(o2i), 0);
    uint32_t moved = 9;
    uint8_t data[4] = {1, 2, 3, 4};
    // A held semaphore is no error: the write returns 0 at once with nothing moved. A caller has
    // to check the moved count as well as the result, and try again later.
    EXPECT_EQ(native.write(data, 0, 4, &moved), 0);
    EXPECT_EQ(moved, 0u);
    sem_post(o2i);
    EXPECT_EQ(native.write(data, 0, 4, &moved), 0);
    EXPECT_EQ(moved, 4u);

    auto* block = reinterpret_cast<FifoControlBlock*>(m_segment.data());
    // After the four bytes written above, the head is 0 and the tail 4, so a count of 3
    // contradicts the indices and the next write gives 11.
    block->rings[0].count = 3;
    LogCapture capture(false);
    EXPECT_EQ(native.write(data, 0, 4, &moved), 11);
    EXPECT_TRUE(capture.contains("UM Fifo::write exit ERR INVALID RING BUF"));
    // The semaphore was posted again: the other side can take it.
    EXPECT_EQ(sem_trywait(o2i), 0);
    sem_post(o2i);
    sem_close(o2i);
}

TEST_F(FifoTest, LogDumpsTheObjectAndTheControlBlock)
{
    Fifo native;
    native.configureFifo(true, 0xb, 55, m_segment.data(), kSize, true);
    LogCapture capture(false);
    // The dump is made at level 3, so the process-wide level is raised just for this call and put
    // back right after.
    setLogLevel(3);
    native.log(3);
    setLogLevel(0);
    EXPECT_TRUE(capture.contains("UM Fifo::log m_id: 0"));
    EXPECT_TRUE(capture.contains("UM Fifo::log magic: 0x5151f1f0"));
    EXPECT_TRUE(capture.contains("UM Fifo::log version: 20"));
    EXPECT_TRUE(capture.contains("UM Fifo::log m_write_buffer->maxSize: 8164"));
    EXPECT_TRUE(capture.contains("UM Fifo::log data length 0x00000038 (56)"));
    bool hexRow = false;
    for (const std::string& text : capture.texts())
        hexRow = hexRow || text.find("f0 f1 51 51 14 00 00 00 ") != std::string::npos;
    EXPECT_TRUE(hexRow);
}

TEST(BridgeManager, SegmentsFollowRegistrationOrderInOneArea)
{
    ScopedTempRoot root;
    BridgeManager manager;
    // The result is the position in the order of registration, counted from 1. That order, not the
    // type number, decides where a segment lies.
    EXPECT_EQ(manager.registerSegment(11, nullptr, 0x80000), 1);
    EXPECT_EQ(manager.registerSegment(10, nullptr, 0x4001), 2);
    EXPECT_EQ(manager.registerSegment(12, nullptr, 0x80000), 3);
    // Locking settles the layout; offsets and addresses may be asked for only after it.
    manager.lockBridgeManager();
    manager.lockBridgeManager(); // already locked: nothing
    EXPECT_EQ(manager.getOffset(11), 0u);
    EXPECT_EQ(manager.getOffset(10), 0x80000u);
    // The 0x4001 bytes of type 10 are rounded up to 0x5000, a multiple of 4096, so type 12 starts
    // at 0x85000 and not at 0x84001.
    EXPECT_EQ(manager.getOffset(12), 0x80000u + 0x5000u);
    // The segments end at 0x85000 + 0x80000 = 0x105000, just over one mebibyte, and the area is
    // rounded up to two.
    EXPECT_EQ(manager.getShmemSize(), 0x200000u);
    // The size stays as registered; the rounding shows only in the offsets.
    EXPECT_EQ(manager.getSegmentSize(10), 0x4001u);
    uint8_t* base = manager.getBridgeMemoryAddress(11);
    EXPECT_EQ(manager.getBridgeMemoryAddress(12), base + 0x85000);
    base[0x1fffff] = 1; // the whole area is mapped
    manager.unregisterSegment(11);
    manager.unregisterSegment(10);
    manager.unregisterSegment(12);
    // The lock is not undone when the last segment is unregistered.
    EXPECT_TRUE(manager.isLocked());
}

TEST(BridgeManager, OneBridgeGetsOneMebibyte)
{
    ScopedTempRoot root;
    BridgeManager manager;
    manager.registerSegment(11, nullptr, 0x80000);
    manager.lockBridgeManager();
    // 0x80000 is half a mebibyte, rounded up to a whole one.
    EXPECT_EQ(manager.getShmemSize(), 0x100000u);
    EXPECT_EQ(manager.getOffset(11), 0u);
}

TEST(BridgeManagerDeath, MisuseIsFatal)
{
    // A death test matches what the dying process writes to standard error:
    // the echo is on whatever KAVRO_LOG_QUIET says.
    setDeviceLogEcho(true);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Made here, not in the statements that die, so that it is removed.
    ScopedTempRoot root;
    // Each statement builds its own manager in a child process, so a failure can come only from
    // the calls inside it, and every message names the rule that was broken.
    EXPECT_DEATH(
        {
            BridgeManager manager;
            manager.registerSegment(11, nullptr, 0x80000);
            manager.registerSegment(11, nullptr, 0x80000);
        },
        "BridgeManager::registerBridge bridge type already registered");
    // 0x3fff is one byte less than 0x4000.
    EXPECT_DEATH(
        {
            BridgeManager manager;
            manager.registerSegment(11, nullptr, 0x3fff);
        },
        "BridgeManager::registerBridge m_segmentSize is too small");
    EXPECT_DEATH(
        {
            BridgeManager manager;
            manager.registerSegment(11, nullptr, 0x80000);
            manager.lockBridgeManager();
            manager.registerSegment(10, nullptr, 0x80000);
        },
        "BridgeManager::registerBridge bridgeManager already locked");
    EXPECT_DEATH(
        {
            BridgeManager manager;
            manager.lockBridgeManager();
        },
        "BridgeManager::lockBridgeManager : no bridges registered");
    // Before the lock, later registrations could still change the layout, so asking for an offset
    // is fatal even for the first segment.
    EXPECT_DEATH(
        {
            BridgeManager manager;
            manager.registerSegment(11, nullptr, 0x80000);
            manager.getOffset(11);
        },
        "BridgeManager::getOffset : offset is not valid until bridgemanager is locked");
    EXPECT_DEATH(
        {
            BridgeManager manager;
            manager.registerSegment(11, nullptr, 0x80000);
            manager.lockBridgeManager();
            manager.getSegmentSize(10);
        },
        "BridgeManager::getSegmentSize bridge type not found");
}

// A connected pair of SOCK_SEQPACKET sockets, which keep message boundaries: one write arrives as
// one read. End 0 is non-blocking and goes to the code under test, while end 1 plays the peer with
// plain read and write calls.
class SocketPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, m_fds), 0);
        fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
    }
    void TearDown() override
    {
        close(m_fds[0]);
        close(m_fds[1]);
    }
    // These stay at -1 if socketpair() fails. The test body is then skipped but TearDown still
    // runs, and closing -1 does nothing except return an error.
    int m_fds[2] = {-1, -1};
};

TEST_F(SocketPair, ReadDatagramNeedsAWholeHeader)
{
    BridgeDatagram sent;
    sent.setSync(true);
    sent.setDatagramType(300);
    sent.setSyncId(4);
    // Ten bytes are less than the 28 of a datagram. Because boundaries are kept, reading this
    // message uses it up whole and cannot eat into the next one.
    uint8_t shortHeader[10] = {0x20};
    ASSERT_EQ(write(m_fds[1], shortHeader, sizeof shortHeader), 10);
    ASSERT_EQ(write(m_fds[1], sent.getBytes(), 28), 28);
    BridgeDatagram got;
    EXPECT_FALSE(BridgeConnection::readDatagram(m_fds[0], nullptr, &got, 100));
    // The short one is gone; the whole one that follows is intact.
    EXPECT_TRUE(BridgeConnection::readDatagram(m_fds[0], nullptr, &got, 100));
    EXPECT_EQ(got.getDatagramType(), 300);
    EXPECT_EQ(got.getSyncId(), 4);
    // Both messages are used up now, so the non-blocking read and the one with a wait of 0 return
    // false at once.
    EXPECT_FALSE(BridgeConnection::readDatagramNonBlocking(m_fds[0], nullptr, &got));
    EXPECT_FALSE(BridgeConnection::readDatagram(m_fds[0], nullptr, &got, 0));
    EXPECT_TRUE(BridgeConnection::writeDatagram(m_fds[0], sent, -1));
    uint8_t raw[28];
    EXPECT_EQ(read(m_fds[1], raw, sizeof raw), 28);
    // A result of 0 means that nothing became ready.
    EXPECT_EQ(BridgeConnection::pollFor(m_fds[0], POLLIN, 0), 0);
}

// A peer that closes its end: what it sent before is still read, also when
// it closed with a datagram of ours unread (which resets the channel); then
// reads end instead of waiting, and writes fail instead of ending the process.
TEST(BridgeConnection, APeerThatHangsUpEndsReadsAndFailsWrites)
{
    for (bool oursUnread : {false, true}) {
        SCOPED_TRACE(oursUnread ? "closed with our datagram unread" : "closed");
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        BridgeDatagram sent;
        sent.setSync(true);
        sent.setDatagramType(300);
        sent.setSyncId(4);
        // This has to go out before the peer closes, so that it lies unread at the peer's end at
        // that moment.
        if (oursUnread) {
            ASSERT_TRUE(BridgeConnection::writeDatagram(fds[0], sent, -1));
        }
        ASSERT_EQ(write(fds[1], sent.getBytes(), 28), 28);
        EXPECT_FALSE(BridgeConnection::hasHungUp(fds[0]));
        close(fds[1]);
        // The hang-up is reported although the peer's datagram is still waiting, so it must not be
        // taken to mean that there is nothing left to read.
        EXPECT_TRUE(BridgeConnection::hasHungUp(fds[0]));

        BridgeDatagram got;
        // With -1 as the wait, the second read would block for good if the hang-up did not end it.
        EXPECT_TRUE(BridgeConnection::readDatagram(fds[0], nullptr, &got, -1));
        EXPECT_EQ(got.getDatagramType(), 300);
        EXPECT_FALSE(BridgeConnection::readDatagram(fds[0], nullptr, &got, -1));
        EXPECT_FALSE(BridgeConnection::readDatagramNonBlocking(fds[0], nullptr, &got));
        EXPECT_FALSE(BridgeConnection::writeDatagram(fds[0], sent, -1));
        EXPECT_FALSE(BridgeConnection::writeDatagramNonBlocking(fds[0], sent));
        close(fds[0]);
    }
}

// A ring transfer that waits for the peer gives up once the peer's channel
// has hung up: nobody will ever fill or drain the ring again.
TEST(BridgeConnection, RingTransfersGiveUpWhenTheChannelHasHungUp)
{
    ScopedTempRoot root;
    constexpr uint32_t kSegment = 0x4000;
    std::vector<uint8_t> segment(kSegment);
    Fifo fifo;
    fifo.configureFifo(true, 0xb, 1, segment.data(), kSegment, true);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    // The peer is gone before the first transfer starts, so every wait below meets the hang-up.
    close(fds[1]);

    // The ring is empty and ten bytes are wanted. The outcome is a null result and not the fatal
    // error that a stalled but connected peer causes in the death test further down.
    EXPECT_EQ(BridgeConnection::readFifo(fds[0], &fifo, 10), nullptr);
    BridgeDatagram announced;
    announced.setFifoPayload(true);
    announced.setPayloadLength(10);
    // On failure the datagram gets no payload pointer, so there is nothing to free afterwards.
    EXPECT_FALSE(BridgeConnection::readFifoForDatagram(fds[0], &fifo, &announced));
    EXPECT_EQ(announced.getPayloadPointer(), nullptr);
    // More than the ring holds: the first part goes in, the rest never can.
    std::vector<uint8_t> data(Fifo::ringSize(kSegment) + 100, 0x5a);
    EXPECT_FALSE(
        BridgeConnection::writeFifoBlocking(fds[0], &fifo, data.data(), 0, static_cast<uint32_t>(data.size())));
    close(fds[0]);
}

TEST(BridgeConnection, BackOffDoublesUpToSixtyFourMilliseconds)
{
    unsigned total = 0;
    // Attempts 0 to 5 wait 1, 2, 4, 8, 16 and 32 ms, 63 ms together; from attempt 6 on each waits
    // 64 ms. The remaining 896 ms are 14 such waits, so the total also fixes the number of
    // attempts at 20: a stalled ring is given up after just under a second of waiting.
    for (int attempt = 0; attempt < BridgeConnection::kMaxFifoAttempts; ++attempt)
        total += BridgeConnection::backOffMicroseconds(attempt);
    EXPECT_EQ(BridgeConnection::backOffMicroseconds(0), 1000u);
    EXPECT_EQ(BridgeConnection::backOffMicroseconds(5), 32000u);
    EXPECT_EQ(BridgeConnection::backOffMicroseconds(9), 64000u);
    EXPECT_EQ(total, 959000u);
}

TEST(BridgeConnectionDeath, PollMisuseAndStalledRingsAreFatal)
{
    setDeviceLogEcho(true);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Made here, not in the statements that die, so that it is removed.
    ScopedTempRoot root;
    // An unopened descriptor and an empty event set are treated as mistakes of the caller, so they
    // end the process instead of returning an error.
    EXPECT_DEATH(BridgeConnection::pollFor(-1, POLLIN, 0), "fd is not open");
    EXPECT_DEATH(BridgeConnection::pollFor(0, 0, 0), "polling on neither readability nor writability");
    // With -1 there is no channel on which a hang-up could be noticed, so all attempts are used up
    // and the process ends. The result is wrapped in free() because a successful read hands over
    // an allocated buffer.
    EXPECT_DEATH(
        {
            std::vector<uint8_t> segment(0x4000);
            Fifo fifo;
            fifo.configureFifo(true, 0xb, 1, segment.data(), 0x4000, true);
            free(BridgeConnection::readFifo(-1, &fifo, 10)); // nothing ever arrives
        },
        "Failed to read from fifo.");
    // A peer that is still there but stopped filling the ring is fatal too.
    EXPECT_DEATH(
        {
            std::vector<uint8_t> segment(0x4000);
            Fifo fifo;
            fifo.configureFifo(true, 0xb, 1, segment.data(), 0x4000, true);
            int fds[2];
            if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) == 0)
                free(BridgeConnection::readFifo(fds[0], &fifo, 10));
        },
        "Failed to read from fifo.");
}

} // namespace
