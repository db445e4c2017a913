/*
 * Tests the simulated graphics device through the same deviceControl entry that callers use. The
 * fixture creates the device node under a temporary root and opens it; send then passes a record
 * through the current kernel call table to the simulator, which logs requests and can be told to
 * fail some. The simulator is shared between tests, so it is reset on both sides of each one. What
 * the log holds after a failure shows how far the request got.
 */
#include "platform/GraphicsDeviceSimulator.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/GraphicsDevice.h"
#include "platform/KernelCallDouble.h"
#include "platform/KernelCalls.h"
#include "platform/PlatformErrors.h"
#include "platform/PlatformRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

class GraphicsDeviceSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        graphicsDeviceSimulator().reset();
        ASSERT_TRUE(createGraphicsDevice());
        // Opened through the Linux table directly, while send looks up the current table on each
        // call, so a double installed by a test affects the requests and not this open.
        m_fd = linuxKernelCalls().openDevice(kGraphicsDevicePath, O_RDWR);
        ASSERT_GE(m_fd, 0);
    }
    void TearDown() override
    {
        close(m_fd);
        graphicsDeviceSimulator().reset();
    }

    // A cleared record of the command, sent through the table in force.
    int send(GraphicsCommand command, std::vector<unsigned char>& record, int fd = -2)
    {
        // The record is both input and output, and its size is passed in and back. The default of
        // -2 stands for the fixture's descriptor, which leaves -1 free as a real argument.
        uint32_t size = static_cast<uint32_t>(record.size());
        return kernelCalls().deviceControl(fd == -2 ? m_fd : fd, static_cast<uint32_t>(command), record.data(), size,
                                           record.data(), &size);
    }
    static std::vector<unsigned char> record(GraphicsCommand command)
    {
        return std::vector<unsigned char>(graphicsRecordSize(graphicsCommandLayout(command)), 0);
    }

    // As a member, the root exists before SetUp creates the node and outlives the close in
    // TearDown.
    jvmpeer::TempRoot m_root;
    int m_fd = -1;
};

TEST_F(GraphicsDeviceSimulatorTest, OnlyTheNodesDescriptorsReachTheDevice)
{
    std::vector<unsigned char> exit = record(GraphicsCommand::DriverExit);
    // A descriptor of the directory, not of the node inside it: the request is refused as invalid
    // and does not even enter the log.
    int other = open(platformPath("/dev/graphics").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    setPlatformErrno(0);
    EXPECT_EQ(send(GraphicsCommand::DriverExit, exit, other), -1);
    EXPECT_EQ(platformErrno(), kPlatformErrorInvalid);
    close(other);
    EXPECT_TRUE(graphicsDeviceSimulator().requests().empty());
}

TEST_F(GraphicsDeviceSimulatorTest, MalformedRequestsAreLoggedAndRefused)
{
    // A record of the wrong size, a command the device does not know, a
    // request before the driver was entered.
    std::vector<unsigned char> shortRecord(4, 0);
    EXPECT_EQ(send(GraphicsCommand::DeviceStart, shortRecord), -1);
    std::vector<unsigned char> any(8, 0);
    uint32_t size = 8;
    // Calls the table directly because 24 is sent as a raw number, without a GraphicsCommand.
    EXPECT_EQ(kernelCalls().deviceControl(m_fd, 24, any.data(), 8, any.data(), &size), -1);
    // This record has the right size, so what is left to refuse it is the missing driver entry.
    std::vector<unsigned char> start = record(GraphicsCommand::DeviceStart);
    EXPECT_EQ(send(GraphicsCommand::DeviceStart, start), -1);
    EXPECT_FALSE(graphicsDeviceSimulator().started(0));

    // Unlike a request on a foreign descriptor, these three are logged though refused, in order
    // and with the bytes as sent.
    std::vector<GraphicsRequest> requests = graphicsDeviceSimulator().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].bytes.size(), 4u);
    EXPECT_EQ(requests[1].command, 24u);
    EXPECT_EQ(requests[2].bytes, start);
}

TEST_F(GraphicsDeviceSimulatorTest, InjectedFailuresComeInOrderAndLeaveTheOutputAlone)
{
    graphicsDeviceSimulator().failNext(GraphicsCommand::EglInitDisplay, kPlatformErrorBusy, 2);
    std::vector<unsigned char> display = record(GraphicsCommand::EglInitDisplay);
    // The marker tells the outcomes apart: it stays 0x77 through the two injected failures, and
    // the third call, which succeeds, overwrites it with 1.
    display[0] = 0x77;
    EXPECT_EQ(send(GraphicsCommand::EglInitDisplay, display), -1);
    EXPECT_EQ(platformErrno(), kPlatformErrorBusy);
    EXPECT_EQ(send(GraphicsCommand::EglInitDisplay, display), -1);
    EXPECT_EQ(display[0], 0x77);
    EXPECT_EQ(send(GraphicsCommand::EglInitDisplay, display), 0);
    EXPECT_EQ(display[0], 1);
    EXPECT_EQ(graphicsDeviceSimulator().requests().size(), 3u);
}

TEST_F(GraphicsDeviceSimulatorTest, TheKernelCallDoubleLogsAndFailsDeviceControl)
{
    // The double answers the first call itself, so the simulator logs nothing; the second passes
    // through. Hence two calls counted by the double, but one request in the simulator.
    KernelCallDouble calls;
    calls.failNext(KernelCall::DeviceControl, kPlatformErrorBusy);
    std::vector<unsigned char> display = record(GraphicsCommand::EglInitDisplay);
    EXPECT_EQ(send(GraphicsCommand::EglInitDisplay, display), -1);
    EXPECT_TRUE(graphicsDeviceSimulator().requests().empty());
    EXPECT_EQ(send(GraphicsCommand::EglInitDisplay, display), 0);
    EXPECT_EQ(calls.count(KernelCall::DeviceControl), 2u);
    EXPECT_EQ(graphicsDeviceSimulator().requests().size(), 1u);
}

} // namespace
