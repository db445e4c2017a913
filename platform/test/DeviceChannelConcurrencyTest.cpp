/*
 * Drives both ends of a device channel: a caller that opens a stream with openDeviceStream and
 * issues ioctl on its descriptor, and a device end that accepts the connection, reads requests and
 * writes answers. The tests set up in the same order: listener, stream, then accept. An ioctl
 * blocks until its answer comes or the channel ends, so callers and device run on different
 * threads. Answers carry the id of their request, which lets several calls share one stream.
 */
#include "platform/DeviceChannel.h"
#include "platform/PlatformRoot.h"

#include "jvmpeer/ServiceProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The root sits in an optional so that it is created in SetUp and destroyed in TearDown, which
// gives each test a root of its own.
class DeviceChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tempRoot.emplace();
        m_root = m_tempRoot->path();
    }
    void TearDown() override { m_tempRoot.reset(); }
    std::optional<jvmpeer::TempRoot> m_tempRoot;
    std::string m_root;
};

TEST_F(DeviceChannelTest, OpenFailsWhileNothingListens)
{
    // Cleared first, so a nonzero value afterwards must come from the failed open.
    errno = 0;
    EXPECT_EQ(openDeviceStream("/dev/nfc", "r+"), nullptr);
    EXPECT_NE(errno, 0);
}

TEST_F(DeviceChannelTest, OneRequestAndOneAnswerCarryBytesResultAndErrno)
{
    DeviceListener listener("/dev/nfc");
    ASSERT_TRUE(listener.listening());
    FILE* stream = openDeviceStream("/dev/nfc", "r+");
    ASSERT_NE(stream, nullptr);
    int device = listener.accept();
    ASSERT_GE(device, 0);

    // The device end needs its own thread: the ioctl below waits for this answer, and one thread
    // doing both would wait for itself.
    std::thread peer([device] {
        DeviceRequest request;
        ASSERT_TRUE(readDeviceRequest(device, &request));
        EXPECT_EQ(request.request, 0x4e01);
        // The capacity is the caller's incoming length, 8, while the input is just the 3 bytes
        // passed, not the whole buffer.
        EXPECT_EQ(request.outputCapacity, 8u);
        EXPECT_EQ(request.input, (std::vector<uint8_t>{1, 2, 3}));
        const uint8_t reply[] = {9, 8, 7, 6, 5};
        ASSERT_TRUE(writeDeviceAnswer(device, request.id, 5, 0, reply, sizeof reply));
        ASSERT_TRUE(readDeviceRequest(device, &request));
        ASSERT_TRUE(writeDeviceAnswer(device, request.id, -1, ENODEV, nullptr, 0));
    });
    // One buffer serves as input and output. The length goes in as the room available, 8, and
    // comes back as the bytes received, 5.
    uint8_t buffer[8] = {1, 2, 3};
    uint32_t length = sizeof buffer;
    EXPECT_EQ(ioctl(fileno(stream), 0x4e01, buffer, 3, buffer, &length), 5);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{9, 8, 7, 6, 5}));
    // No input and no room for output: the answer then consists of its result and errno alone, and
    // -1 with ENODEV must surface as the ioctl's own.
    length = 0;
    errno = 0;
    EXPECT_EQ(ioctl(fileno(stream), 2, nullptr, 0, nullptr, &length), -1);
    EXPECT_EQ(errno, ENODEV);
    peer.join();

    // A valid descriptor that is not a device stream is refused. The last errno seen was ENODEV,
    // so EBADF is new.
    EXPECT_EQ(ioctl(fileno(stdin), 2, nullptr, 0, nullptr, &length), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(closeDeviceStream(stream), 0);
    close(device);
}

// The device answers the second request first: each caller still gets its
// own answer.
TEST_F(DeviceChannelTest, AnswersInAnotherOrderReachTheirCallers)
{
    DeviceListener listener("/dev/nfc");
    FILE* stream = openDeviceStream("/dev/nfc", "r+");
    ASSERT_NE(stream, nullptr);
    int device = listener.accept();
    ASSERT_GE(device, 0);

    std::thread peer([device] {
        DeviceRequest first, second;
        // Both requests are read before either is answered. If a call held the stream until its
        // answer came, the second read would never return.
        ASSERT_TRUE(readDeviceRequest(device, &first));
        ASSERT_TRUE(readDeviceRequest(device, &second));
        ASSERT_NE(first.id, second.id);
        // Each answer returns the request number as result and the input reversed, so a mix-up
        // shows in both: 11 with {1, 2} must give 11 and {2, 1}. Which caller's request arrives
        // first does not matter.
        for (const DeviceRequest* request : {&second, &first}) {
            std::vector<uint8_t> echo(request->input.rbegin(), request->input.rend());
            ASSERT_TRUE(writeDeviceAnswer(device, request->id, request->request, 0, echo.data(),
                                          static_cast<uint32_t>(echo.size())));
        }
    });
    // The bytes are taken by value, so each thread works in its own buffer and shares nothing with
    // the other but the stream.
    auto caller = [stream](int request, std::vector<uint8_t> bytes, std::vector<uint8_t>* answer, int* result) {
        uint32_t length = static_cast<uint32_t>(bytes.size());
        *result = ioctl(fileno(stream), request, bytes.data(), length, bytes.data(), &length);
        *answer = std::vector<uint8_t>(bytes.begin(), bytes.begin() + length);
    };
    std::vector<uint8_t> a, b;
    int resultA = 0, resultB = 0;
    std::thread one(caller, 11, std::vector<uint8_t>{1, 2}, &a, &resultA);
    std::thread two(caller, 22, std::vector<uint8_t>{3, 4, 5}, &b, &resultB);
    one.join();
    two.join();
    peer.join();
    EXPECT_EQ(resultA, 11);
    EXPECT_EQ(a, (std::vector<uint8_t>{2, 1}));
    EXPECT_EQ(resultB, 22);
    EXPECT_EQ(b, (std::vector<uint8_t>{5, 4, 3}));
    closeDeviceStream(stream);
    close(device);
}

TEST_F(DeviceChannelTest, AnAnswerLongerThanTheOutputOrAGoneDeviceFails)
{
    DeviceListener listener("/dev/nfc");
    FILE* stream = openDeviceStream("/dev/nfc", "r+");
    ASSERT_NE(stream, nullptr);
    int device = listener.accept();
    std::thread peer([device] {
        DeviceRequest request;
        ASSERT_TRUE(readDeviceRequest(device, &request));
        // Four bytes for a caller with room for two: the call fails with EMSGSIZE although the
        // device itself reported result 0.
        const uint8_t reply[4] = {};
        ASSERT_TRUE(writeDeviceAnswer(device, request.id, 0, 0, reply, sizeof reply));
        // Getting a second request shows that the overlong answer did not end the channel. Closing
        // without an answer then turns the waiting call into EIO.
        ASSERT_TRUE(readDeviceRequest(device, &request));
        close(device);
    });
    uint8_t buffer[2] = {};
    uint32_t length = sizeof buffer;
    errno = 0;
    EXPECT_EQ(ioctl(fileno(stream), 1, buffer, 0, buffer, &length), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    errno = 0;
    EXPECT_EQ(ioctl(fileno(stream), 1, buffer, 0, buffer, &length), -1);
    EXPECT_EQ(errno, EIO);
    peer.join();
    closeDeviceStream(stream);
}

// Closing while calls wait on the device: each returns EIO, and only then is
// the descriptor closed (a receive must never run on a closed or reused one).
TEST_F(DeviceChannelTest, ClosingWhileCallsWaitEndsThemBeforeTheDescriptorGoes)
{
    DeviceListener listener("/dev/nfc");
    FILE* stream = openDeviceStream("/dev/nfc", "r+");
    ASSERT_NE(stream, nullptr);
    int device = listener.accept();
    ASSERT_GE(device, 0);
    // Taken while the stream is open, because fileno must not be used on it after the close, and
    // the last check needs the number.
    const int fd = fileno(stream);
    constexpr int kCallers = 4;
    int results[kCallers] = {};
    int errors[kCallers] = {};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            uint8_t buffer[4] = {};
            uint32_t length = sizeof buffer;
            results[i] = ioctl(fd, 7, buffer, 0, buffer, &length);
            // errno belongs to the thread, so each caller saves its own into its own slot before
            // it ends.
            errors[i] = errno;
        });
    // Every call has reached the device, which never answers.
    DeviceRequest request;
    // Closing waits for all four requests; a caller that had not yet sent its own could find the
    // stream already closed and get EBADF instead of EIO.
    for (int i = 0; i < kCallers; ++i)
        ASSERT_TRUE(readDeviceRequest(device, &request));
    EXPECT_EQ(closeDeviceStream(stream), 0);
    for (std::thread& caller : callers)
        caller.join();
    for (int i = 0; i < kCallers; ++i) {
        EXPECT_EQ(results[i], -1);
        EXPECT_EQ(errors[i], EIO);
    }
    // The old number no longer names a device stream. The device end stays open until after this,
    // so the EIO results above come from the local close, not from a peer that went away.
    uint32_t length = 0;
    EXPECT_EQ(ioctl(fd, 7, nullptr, 0, nullptr, &length), -1);
    EXPECT_EQ(errno, EBADF);
    close(device);
}

} // namespace
