// Named service channels: each service name is a channel of its own, and a
// client's open fails while nothing serves the name.
#include "platform/ServiceChannel.h"
#include "jvmpeer/ServiceProcess.h"
#include "platform/InputService.h"
#include "platform/JvmChannel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

namespace {

// Listens on two names at once and connects to only one, then follows messages from the client to
// the accepted end until that end closes.
TEST(ServiceChannel, EachNameIsAChannelOfItsOwnAndAnOpenWithoutServiceFails)
{
    jvmpeer::TempRoot root;
    EXPECT_EQ(serviceChannelOpen(kInputServicePath), -1);
    // Either the name does not exist or nobody listens on it; both mean there is no service.
    EXPECT_TRUE(errno == ENOENT || errno == ECONNREFUSED) << errno;

    int jvmListen = jvmChannelListen(kJvmChannelPath);
    int inputListen = serviceChannelListen(kInputServicePath);
    ASSERT_GE(jvmListen, 0);
    ASSERT_GE(inputListen, 0);
    int input = serviceChannelOpen(kInputServicePath);
    ASSERT_GE(input, 0);
    pid_t pid = 0;
    // The client connected to the input name, so the other listener has nobody waiting and its
    // zero timeout runs out at once.
    EXPECT_EQ(jvmChannelAccept(jvmListen, 0, &pid), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    int hall = serviceChannelAccept(inputListen, 1000, &pid);
    ASSERT_GE(hall, 0);
    EXPECT_EQ(pid, getpid());

    uint8_t message[kHallMessageSize];
    buildHallMessage(kHallFieldOn, message);
    const uint8_t expected[kHallMessageSize] = {0x01, 0x00, 0x01, 0x00, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(message, message + kHallMessageSize),
              std::vector<uint8_t>(expected, expected + kHallMessageSize));
    ASSERT_EQ(serviceChannelWrite(input, message, sizeof message), static_cast<ssize_t>(sizeof message));
    // A shorter second message follows before anything is read. Each read below must return one
    // whole message, 5 bytes and then 3, although the buffer has room for both.
    ASSERT_EQ(serviceChannelWrite(input, message, 3), 3);
    uint8_t got[64];
    EXPECT_EQ(read(hall, got, sizeof got), static_cast<ssize_t>(kHallMessageSize));
    EXPECT_EQ(read(hall, got, sizeof got), 3);
    close(hall);
    // With the reader closed the write reports EPIPE, and the process must survive it without
    // being ended by SIGPIPE.
    EXPECT_EQ(serviceChannelWrite(input, message, sizeof message), -1);
    EXPECT_EQ(errno, EPIPE);
    close(input);
    close(inputListen);
    close(jvmListen);
}

} // namespace
