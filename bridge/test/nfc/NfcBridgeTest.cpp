// In the NFC service's build an oversize datagram, reply or not, and a second
// reply to one request end the process.
#include "bridge/Bridge.h"
#include "bridge/DataList.h"
#include "platform/DeviceLog.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

DataListWriter* oversizeWriter()
{
    auto* writer = new DataListWriter();
    std::vector<uint8_t> big(1048577);
    writer->writeBytes(big.data(), big.size());
    return writer;
}

TEST(NfcBridgeDeath, OversizeDatagramsEndTheProcess)
{
    // A death test matches what the dying process writes to standard error:
    // the echo is on whatever KAVRO_LOG_QUIET says.
    setDeviceLogEcho(true);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Bridge bridge(10);
            bridge.postDatagram(300, oversizeWriter());
        },
        "Error: Bridge Datagram size: 1048577 exceeds maximum: 1048576");
    EXPECT_DEATH(
        {
            Bridge bridge(10);
            bridge.postDatagramInternal(300, oversizeWriter(), 4, true);
        },
        "Warning: Bridge Datagram size: 1048577 exceeds recommended maximum: 1048576");
}

void replyTwice()
{
    Bridge bridge(10);
    SyncReplyContext context = {300, 4, false};
    bridge.replySyncDatagram(&context, nullptr);
    bridge.replySyncDatagram(&context, nullptr);
}

TEST(NfcBridgeDeath, SecondReplyEndsTheProcess)
{
    setDeviceLogEcho(true);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(replyTwice(), "second reply to request of type: 300");
}

} // namespace
