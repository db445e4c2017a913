// The HALL-sensor peer: what reaches it is recorded whole and in order,
// and a client finds it only while it listens.
#include "nfcdev/HallPeer.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/InputService.h"
#include "platform/ServiceChannel.h"

#include <gtest/gtest.h>

#include <unistd.h>

using nfcdev::HallPeer;

namespace {

// Sends good and bad messages over two connections, then compares bytes, decoded state and arrival
// times with what was sent.
TEST(HallPeer, RecordsEveryMessageWholeWithItsStateAndArrivalOrder)
{
    jvmpeer::TempRoot root;
    HallPeer hall;
    ASSERT_TRUE(hall.listening());
    int first = serviceChannelOpen(kInputServicePath);
    int second = serviceChannelOpen(kInputServicePath);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    struct Sent {
        int fd;
        std::vector<uint8_t> bytes;
        int64_t state;
    };
    uint8_t on[kHallMessageSize], off[kHallMessageSize];
    buildHallMessage(kHallFieldOn, on);
    buildHallMessage(kHallFieldOff, off);
    std::vector<uint8_t> wrongTag(on, on + kHallMessageSize);
    // Full length with only the first byte changed, so this case differs from the shortened
    // message below.
    wrongTag[0] = 0x02;
    // The last column is the expected state: 1 for on, 0 for off, and -1 for a message that cannot
    // be decoded but must still be recorded.
    const Sent sent[] = {
        {first, std::vector<uint8_t>(on, on + kHallMessageSize), 1},
        {second, std::vector<uint8_t>(off, off + kHallMessageSize), 0},
        {first, std::vector<uint8_t>(on, on + 12), -1},
        {first, wrongTag, -1},
    };
    // Taken before the first write, as the lower bound for every arrival time.
    auto before = std::chrono::steady_clock::now();
    for (size_t i = 0; i < std::size(sent); ++i) {
        ASSERT_EQ(serviceChannelWrite(sent[i].fd, sent[i].bytes.data(), sent[i].bytes.size()),
                  static_cast<ssize_t>(sent[i].bytes.size()));
        // One at a time, so the order of arrival is the order sent.
        ASSERT_TRUE(hall.waitForMessages(i + 1));
    }
    auto messages = hall.messages();
    ASSERT_EQ(messages.size(), std::size(sent));
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].bytes, sent[i].bytes) << i;
        EXPECT_EQ(messages[i].state, sent[i].state) << i;
        EXPECT_GE(messages[i].arrived, before) << i;
        if (i > 0) {
            // Equal times are allowed, since two messages may fall on the same clock tick.
            EXPECT_GE(messages[i].arrived, messages[i - 1].arrived) << i;
        }
    }
    EXPECT_EQ(hall.states(), (std::vector<int64_t>{1, 0, -1, -1}));
    // Counts connections, not messages: four messages came over two clients.
    EXPECT_EQ(hall.clientsAccepted(), 2u);
    close(first);
    close(second);
}

TEST(HallPeer, AClientFindsTheServiceOnlyWhileItListens)
{
    jvmpeer::TempRoot root;
    // The peer exists but does not listen, so opening the channel fails until setListening(true).
    HallPeer hall(false);
    EXPECT_FALSE(hall.listening());
    EXPECT_EQ(serviceChannelOpen(kInputServicePath), -1);
    ASSERT_TRUE(hall.setListening(true));
    int client = serviceChannelOpen(kInputServicePath);
    ASSERT_GE(client, 0);
    // Waiting for the accept matters: a connection still queued when listening stops would leave
    // the rest of the test to timing.
    ASSERT_TRUE(hall.waitForClients(1));
    ASSERT_TRUE(hall.setListening(false));
    EXPECT_EQ(serviceChannelOpen(kInputServicePath), -1);
    // A client already accepted stays.
    uint8_t on[kHallMessageSize];
    buildHallMessage(kHallFieldOn, on);
    ASSERT_EQ(serviceChannelWrite(client, on, sizeof on), static_cast<ssize_t>(sizeof on));
    ASSERT_TRUE(hall.waitForMessages(1));
    // The message sent after listening stopped is still received and decoded over the old
    // connection.
    EXPECT_EQ(hall.states(), (std::vector<int64_t>{1}));
    close(client);
}

} // namespace
