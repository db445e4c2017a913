/*
 * Runs the "/dev/nfc" channel functions against a fake device that lives in the same process. The
 * fixture puts a temporary root in place for each test and removes it afterwards. In the main test
 * two caller threads share one handle while the fake's own thread answers their requests in
 * swapped order, so a caller sees the right result only if answers are matched to requests rather
 * than to arrival order. The fake must be listening before CUserOpen runs.
 */
#include "opennfc_hal_runtime/Porting.h"

#include "platform/DeviceChannel.h"
#include "platform/LogCapture.h"
#include "platform/PlatformRoot.h"

#include "jvmpeer/ServiceProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A tiny device: answers each request with its code as the result and the
// input bytes plus one as output, always holding the first request of a
// pair until the second arrived and answering the second first.
class FakeNfcDevice {
public:
    FakeNfcDevice() : m_listener("/dev/nfc") { }
    ~FakeNfcDevice()
    {
        // The serving thread uses m_fd until it ends, so it is joined before the descriptor is
        // closed.
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    bool listening() const { return m_listener.listening(); }
    void servePairs(int pairs)
    {
        m_thread = std::thread([this, pairs] {
            // m_fd is written on the serving thread; the test's thread reads it only in the
            // destructor, after the join.
            m_fd = m_listener.accept();
            for (int i = 0; i < pairs; ++i) {
                DeviceRequest first, second;
                // A caller blocks until it is answered, so it has at most one request waiting and
                // a pair holds one request from each thread. 50 pairs therefore use up the 2 * 50
                // calls exactly.
                if (!readDeviceRequest(m_fd, &first) || !readDeviceRequest(m_fd, &second))
                    return;
                answer(second);
                answer(first);
            }
        });
    }

private:
    void answer(const DeviceRequest& request)
    {
        // Input {10, 3} gives output {11, 4}; a byte of 255 would wrap to 0.
        std::vector<uint8_t> output = request.input;
        for (uint8_t& byte : output)
            ++byte;
        if (output.size() > request.outputCapacity)
            output.resize(request.outputCapacity);
        writeDeviceAnswer(m_fd, request.id, request.request, 0, output.data(), static_cast<uint32_t>(output.size()));
    }

    DeviceListener m_listener;
    std::thread m_thread;
    int m_fd = -1;
};

class CUserTest : public ::testing::Test {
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

TEST_F(CUserTest, OpenWithoutADeviceIsLogged)
{
    LogCapture capture(false);
    EXPECT_EQ(CUserOpen(), nullptr);
    EXPECT_EQ(CUserDeviceHandle(), nullptr);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text.rfind("Could not open /dev/nfc: ", 0), 0u);
}

TEST_F(CUserTest, TwoThreadsIoctlAtOnceAndEachGetsItsAnswer)
{
    FakeNfcDevice device;
    ASSERT_TRUE(device.listening());
    constexpr int kPairs = 50;
    device.servePairs(kPairs);
    void* handle = CUserOpen();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(CUserDeviceHandle(), handle);

    auto caller = [handle](int request, uint8_t seed, int* failures) {
        for (int i = 0; i < kPairs; ++i) {
            uint8_t buffer[8] = {seed, static_cast<uint8_t>(i), 0, 0, 0, 0, 0, 0};
            int result = CUserIoctl(handle, request, buffer, 2, sizeof buffer);
            // With seed 10 and i = 3 the caller sends {10, 3} and expects result 0x101 and {11,
            // 4}; the other thread's answer would show 0x202 and 21.
            if (result != request || buffer[0] != seed + 1 || buffer[1] != static_cast<uint8_t>(i + 1))
                ++*failures;
        }
    };
    // One counter per thread, read after the joins, so the counting needs no lock.
    int failuresA = 0, failuresB = 0;
    std::thread a(caller, 0x101, 10, &failuresA);
    std::thread b(caller, 0x202, 20, &failuresB);
    a.join();
    b.join();
    EXPECT_EQ(failuresA, 0);
    EXPECT_EQ(failuresB, 0);

    LogCapture capture(false);
    CUserClose(handle);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(CUserDeviceHandle(), nullptr);
    // The null handle and a closed one (a call that raced the close) are
    // refused without touching the freed stream.
    for (void* gone : {static_cast<void*>(nullptr), handle}) {
        errno = 0;
        EXPECT_EQ(CUserIoctl(gone, 1, nullptr, 0, 0), -1);
        EXPECT_EQ(errno, EBADF);
    }
}

} // namespace
