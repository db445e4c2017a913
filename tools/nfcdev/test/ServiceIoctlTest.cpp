/*
 * Sends platform requests to the device through the six-argument ioctl and checks the reply, errno
 * and the state the device keeps. The fixture builds the device before opening the porting layer's
 * handle and closes the handle before the device goes. Tests that replace the device follow the
 * same order: close, drop the old device, build a new one on the same root, then open again.
 */
#include "nfcdev/NfcDevice.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc_hal_runtime/Porting.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/DeviceChannel.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

using nfcdev::NfcDevice;

namespace {

// The service's own requests go through the platform's six-argument ioctl on
// the porting layer's "/dev/nfc" descriptor.
class ServiceIoctlTest : public ::testing::Test {
protected:
    // The body runs after every member is initialised, so open() finds the device in place and its
    // handle is not overwritten by the nullptr default.
    ServiceIoctlTest() : m_quiet(false), m_device(std::make_unique<NfcDevice>()) { open(); }
    ~ServiceIoctlTest() override { close(); }
    void open() { m_handle = CUserOpen(); }
    // Clearing the handle makes a second call harmless, which is needed because tests close it
    // themselves and the destructor closes again.
    void close()
    {
        if (m_handle != nullptr)
            CUserClose(m_handle);
        m_handle = nullptr;
    }
    // Uses the descriptor behind CUserDeviceHandle(), so it needs a successful open() first.
    // Callers set outLength to the size of out before each call.
    int request(int code, const void* in, uint32_t inLength, void* out, uint32_t* outLength)
    {
        return ioctl(fileno(static_cast<FILE*>(CUserDeviceHandle())), code, in, inLength, out, outLength);
    }

    LogCapture m_quiet;
    jvmpeer::TempRoot m_root;
    std::unique_ptr<NfcDevice> m_device;
    void* m_handle = nullptr;
};

TEST_F(ServiceIoctlTest, OneByteSettingsAreTakenAndEchoed)
{
    ASSERT_NE(m_handle, nullptr);
    struct Case {
        int code;
        uint8_t value;
    };
    // Each setting goes to 1 and back to 0, so the second step shows that a stored value is
    // replaced.
    const Case cases[] = {{kPlatformSimPowerInPowerOff, 1},
                          {kPlatformSimPowerInPowerOff, 0},
                          {kPlatformRefIohPin, 1},
                          {kPlatformRefIohPin, 0}};
    for (const Case& c : cases) {
        uint8_t buffer = c.value;
        uint32_t length = 1;
        EXPECT_EQ(request(c.code, &buffer, 1, &buffer, &length), 0) << c.code;
        EXPECT_EQ(length, 1u);
        EXPECT_EQ(buffer, c.value);
        nfcdev::ControllerState state = m_device->state();
        EXPECT_EQ(c.code == kPlatformRefIohPin ? state.refIohPin : state.simPowerInPowerOff, c.value) << c.code;
    }
    uint32_t length = 0;
    errno = 0;
    EXPECT_EQ(request(kPlatformRefIohPin, nullptr, 0, nullptr, &length), -1);
    EXPECT_EQ(errno, EINVAL);
    // The refused request without input counts too: two settings and one refusal make three.
    EXPECT_EQ(m_device->countOf(kPlatformRefIohPin), 3u);
    EXPECT_EQ(m_device->countOf(kPlatformSimPowerInPowerOff), 2u);
}

TEST_F(ServiceIoctlTest, TheLockBitReadsClearsAndSurvivesANewDevice)
{
    m_device->setEseLockBit(true);
    uint8_t bit = 0;
    uint32_t length = 1;
    EXPECT_EQ(request(kPlatformReadEseLockBit, nullptr, 0, &bit, &length), 0);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(bit, 1);

    // Another device instance on the same root: the bit is still set.
    close();
    m_device.reset();
    m_device = std::make_unique<NfcDevice>();
    open();
    ASSERT_NE(m_handle, nullptr);
    // Cleared first, so the 1 checked below must have come from the new device.
    bit = 0;
    length = 1;
    EXPECT_EQ(request(kPlatformReadEseLockBit, nullptr, 0, &bit, &length), 0);
    EXPECT_EQ(bit, 1);
    length = 0;
    EXPECT_EQ(request(kPlatformClearEseLockBit, nullptr, 0, nullptr, &length), 0);
    EXPECT_EQ(length, 0u);

    close();
    m_device.reset();
    m_device = std::make_unique<NfcDevice>();
    open();
    length = 1;
    EXPECT_EQ(request(kPlatformReadEseLockBit, nullptr, 0, &bit, &length), 0);
    // The variable still held 1 from the earlier read, so this 0 was written by the device and the
    // clearing outlived the restart.
    EXPECT_EQ(bit, 0);
}

TEST_F(ServiceIoctlTest, InjectedFailuresAndTheRequestLog)
{
    m_device->failNext(kPlatformReadEseLockBit, 1, -1, EIO);
    uint8_t bit = 0;
    uint32_t length = 1;
    // Reset before the call so that a stale errno cannot pass for the injected one.
    errno = 0;
    EXPECT_EQ(request(kPlatformReadEseLockBit, nullptr, 0, &bit, &length), -1);
    EXPECT_EQ(errno, EIO);
    uint8_t pin = 1;
    length = 1;
    EXPECT_EQ(request(kPlatformRefIohPin, &pin, 1, &pin, &length), 0);
    length = 0;
    errno = 0;
    // An unknown code fails with ENOTTY, unlike a known request with bad arguments, which gives
    // EINVAL.
    EXPECT_EQ(request(0x1234, nullptr, 0, nullptr, &length), -1);
    EXPECT_EQ(errno, ENOTTY);
    std::vector<nfcdev::LoggedRequest> log = m_device->log();
    // The injected failure and the unknown request are logged as well as the one that succeeded,
    // in the order made.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].request, kPlatformReadEseLockBit);
    EXPECT_EQ(log[0].result, -1);
    EXPECT_EQ(log[1].request, kPlatformRefIohPin);
    EXPECT_EQ(log[1].input, std::vector<uint8_t>{1});
    EXPECT_EQ(log[2].request, 0x1234);
}

} // namespace
