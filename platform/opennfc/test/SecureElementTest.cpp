// The stack's secure-element calls against the simulated eSE and UICC.
#include "opennfc/SecureElement.h"
#include "jvmpeer/ServiceProcess.h"
#include "nfcdev/NfcDevice.h"
#include "nfcdev/SecureElements.h"
#include "nfcdev/StackHarness.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/OpenNfc.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using nfcdev::CallbackRecord;
using nfcdev::NfcDevice;
using nfcdev::StackSession;

namespace {

using Bytes = std::vector<uint8_t>;

// SetUp registers the applet under these six bytes, and kSelect repeats them after its length
// byte, so the two constants have to change together.
const Bytes kAid{0xA0, 0x00, 0x00, 0x01, 0x51, 0x00};
// The header 00 A4 04 00 is followed by the length 6 and then the six bytes of kAid.
const Bytes kSelect{0x00, 0xA4, 0x04, 0x00, 0x06, 0xA0, 0x00, 0x00, 0x01, 0x51, 0x00};
const Bytes kGetData{0x80, 0xCA, 0x00, 0x00, 0x00};
const Bytes kSw{0x90, 0x00};

// TearDown drops the session explicitly, so the stack stops while the device and root it talks to
// still exist. The member order gives the same result: m_session is declared last and would be
// destroyed first.
class StackSecureElement : public ::testing::Test {
protected:
    StackSecureElement() : m_log(false) { }
    void SetUp() override
    {
        nfcdev::EmbeddedSe ese;
        nfcdev::SeApplet applet;
        applet.aid = kAid;
        // The applet answers kGetData with 40 data bytes plus the status 90 00, 42 bytes in all.
        // That is deliberately more than the 8-byte buffer the exchange test offers.
        Bytes response(40, 0x33);
        response.push_back(0x90);
        response.push_back(0x00);
        applet.rules.push_back({kGetData, response, false});
        ese.applets.push_back(applet);
        // The device gets its secure element before the session starts, so the applet is there
        // from the stack's first request.
        m_device.setEse(ese);
        m_session = std::make_unique<StackSession>();
        ASSERT_EQ(m_session->init(), W_SUCCESS);
    }
    void TearDown() override { m_session.reset(); }

    LogCapture m_log;
    jvmpeer::TempRoot m_root;
    NfcDevice m_device;
    std::unique_ptr<StackSession> m_session;
};

// Receives end-of-transaction callbacks through a plain function pointer, with the object itself
// passed as the parameter. The callback writes on the event-loop thread while the test reads on
// its own, so both sides take the mutex.
struct Transaction {
    std::mutex mutex;
    std::vector<uint32_t> protocols;
    std::thread::id thread;
    static void seen(void* self, uint32_t slot, uint32_t protocols)
    {
        auto* t = static_cast<Transaction*>(self);
        std::lock_guard<std::mutex> lock(t->mutex);
        // Only slot 0 adds to the protocols, but the thread is noted for a callback from any slot.
        if (slot == 0)
            t->protocols.push_back(protocols);
        t->thread = std::this_thread::get_id();
    }
};

TEST_F(StackSecureElement, ConnectionsAreExclusiveAndExchangesRefetchLongResponses)
{
    WHandle connection = W_NULL_HANDLE;
    ASSERT_EQ(WSEOpenConnectionSync(0, false, &connection), W_SUCCESS);
    WHandle second = W_NULL_HANDLE;
    // Without force the open connection wins, and the refused call must leave the caller's handle
    // null.
    EXPECT_EQ(WSEOpenConnectionSync(0, false, &second), W_ERROR_EXCLUSIVE_REJECTED);
    EXPECT_EQ(second, W_NULL_HANDLE);

    uint32_t size = 0;
    ASSERT_EQ(W7816GetATRSize(connection, &size), W_SUCCESS);
    EXPECT_EQ(size, m_device.ese().atr.size());

    // Eight bytes hold the two-byte answer to SELECT but not the 42-byte answer to kGetData, so
    // one buffer serves both the fitting and the too-short case.
    uint8_t response[8];
    uint32_t received = 0;
    EXPECT_EQ(W7816ExchangeAPDUSync(connection, kSelect.data(), kSelect.size(), response, sizeof response, &received),
              W_SUCCESS);
    EXPECT_EQ(Bytes(response, response + received), kSw);
    // A too-short buffer fails the call but still reports the full length in received. That value
    // sizes the second buffer, and the next call fetches the same response without sending the
    // command again.
    EXPECT_EQ(W7816ExchangeAPDUSync(connection, kGetData.data(), kGetData.size(), response, sizeof response, &received),
              W_ERROR_BUFFER_TOO_SHORT);
    EXPECT_EQ(received, 42u);
    Bytes whole(received);
    uint32_t length = 0;
    EXPECT_EQ(W7816GetResponseAPDUData(connection, whole.data(), received, &length), W_SUCCESS);
    EXPECT_EQ(length, 42u);
    EXPECT_EQ(Bytes(whole.end() - 2, whole.end()), kSw);

    WHandle channel = W_NULL_HANDLE;
    // The first three bytes of kSelect, 00 A4 04, stand in for an identifier that no applet has.
    EXPECT_EQ(W7816OpenLogicalChannelSync(connection, kSelect.data(), 3, &channel), W_ERROR_ITEM_NOT_FOUND);
    ASSERT_EQ(W7816OpenLogicalChannelSync(connection, kAid.data(), kAid.size(), &channel), W_SUCCESS);
    EXPECT_EQ(m_device.eseChannels(), 1u);
    // The connection's channels close with it, on the event loop's word.
    CallbackRecord closed;
    // The close finishes asynchronously, so the device's counters are read only after the callback
    // has arrived.
    WBasicCloseHandleSafe(connection, &CallbackRecord::completion, &closed);
    ASSERT_TRUE(closed.waitFor(1));
    EXPECT_EQ(closed.last(), W_SUCCESS);
    EXPECT_EQ(closed.thread(), m_session->loopThread());
    EXPECT_EQ(m_device.eseConnections(), 0u);
    EXPECT_EQ(m_device.eseChannels(), 0u);
    // The channel was not closed by itself; its handle went bad when the connection under it
    // closed.
    EXPECT_EQ(W7816CloseLogicalChannelSync(channel), W_ERROR_BAD_HANDLE);
    // With force a new connection replaces an open one.
    ASSERT_EQ(WSEOpenConnectionSync(0, false, &connection), W_SUCCESS);
    EXPECT_EQ(WSEOpenConnectionSync(0, true, &second), W_SUCCESS);
    EXPECT_EQ(m_device.eseConnections(), 1u);
    // The forced open has already invalidated the first handle, so only the second is left to
    // close.
    EXPECT_EQ(WBasicCloseHandle(connection), W_ERROR_BAD_HANDLE);
    EXPECT_EQ(WBasicCloseHandle(second), W_SUCCESS);
}

TEST_F(StackSecureElement, PolicyChangesCompleteOnTheEventLoop)
{
    // This record serves both policy calls and its count adds up, which is why the second wait
    // below asks for 2.
    CallbackRecord done;
    WSESetPolicy(0, W_STORAGE_VOLATILE | W_STORAGE_PERSISTENT, 0x0021, &CallbackRecord::completion, &done);
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(done.last(), W_SUCCESS);
    EXPECT_EQ(done.thread(), m_session->loopThread());
    WSEInfo info;
    ASSERT_EQ(WSEGetInfo(0, &info), W_SUCCESS);
    EXPECT_EQ(info.volatilePolicy, 0x0021u);
    EXPECT_EQ(info.persistentPolicy, 0x0021u);
    EXPECT_TRUE(info.present);
    // Slot 1 is out of range here, so the answer is a bad parameter and not an info with present
    // unset.
    EXPECT_EQ(WSEGetInfo(1, &info), W_ERROR_BAD_PARAMETER);

    // The fault is armed before the call and covers one request. The driver's error code must
    // reach the callback unchanged.
    m_device.failNext(kDriverSeSetPolicy, 1, static_cast<int32_t>(W_ERROR_BAD_STATE));
    WSESetPolicy(0, W_STORAGE_VOLATILE, 0, &CallbackRecord::completion, &done);
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_EQ(done.last(), W_ERROR_BAD_STATE);
}

TEST_F(StackSecureElement, TheTransactionMonitorIsExclusiveAndCallsBackWithTheProtocols)
{
    Transaction seen;
    WHandle monitor = W_NULL_HANDLE;
    ASSERT_EQ(WSEMonitorEndOfTransaction(0, &Transaction::seen, &seen, &monitor), W_SUCCESS);
    WHandle other = W_NULL_HANDLE;
    // The second registration is refused although it has the same callback and parameter.
    EXPECT_EQ(WSEMonitorEndOfTransaction(0, &Transaction::seen, &seen, &other), W_ERROR_EXCLUSIVE_REJECTED);

    const Bytes aids{2, 0xA1, 0xA2};
    m_device.eseTransaction(0x0020, aids);
    // Polls for up to 1000 times 10 ms, about ten seconds. The lock is released before each sleep
    // so the callback can get in, and a timeout shows up as a mismatch in the checks below.
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard<std::mutex> lock(seen.mutex);
            if (!seen.protocols.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(seen.protocols, std::vector<uint32_t>{0x0020});
        EXPECT_EQ(seen.thread, m_session->loopThread());
    }
    uint8_t buffer[16];
    EXPECT_EQ(WSEGetTransactionAID(0, buffer, sizeof buffer), aids.size());
    EXPECT_EQ(Bytes(buffer, buffer + aids.size()), aids);
    // A one-byte buffer cannot hold the three bytes, and the call answers 0 instead of a truncated
    // copy.
    EXPECT_EQ(WSEGetTransactionAID(0, buffer, 1), 0u);

    // Closing the monitor frees the exclusive place, so the next registration succeeds. Both are
    // closed before the test returns because the callback parameter points at a local object.
    EXPECT_EQ(WBasicCloseHandle(monitor), W_SUCCESS);
    EXPECT_EQ(WSEMonitorEndOfTransaction(0, &Transaction::seen, &seen, &other), W_SUCCESS);
    EXPECT_EQ(WBasicCloseHandle(other), W_SUCCESS);
}

TEST_F(StackSecureElement, UiccPoliciesAndSlotInformation)
{
    nfcdev::Uicc uicc;
    uicc.swpStatuses = {1, 3, 4};
    m_device.setUicc(uicc);
    std::vector<uint32_t> statuses;
    // Four reads against three scripted statuses: the last one, 4, is repeated once the list runs
    // out.
    for (int i = 0; i < 4; ++i) {
        uint32_t status = 0;
        ASSERT_EQ(WUICCGetSlotInfoSync(&status), W_SUCCESS);
        statuses.push_back(status);
    }
    EXPECT_EQ(statuses, (std::vector<uint32_t>{1, 3, 4, 4}));
    const uint8_t policy[W_UICC_POLICY_LENGTH] = {0, 0, 255, 0, 255, 0};
    ASSERT_EQ(WUICCSetAccessPolicySync(W_STORAGE_PERSISTENT, policy), W_SUCCESS);
    uint8_t read[W_UICC_POLICY_LENGTH] = {};
    ASSERT_EQ(WUICCGetAccessPolicy(W_STORAGE_PERSISTENT, read), W_SUCCESS);
    EXPECT_EQ(Bytes(read, read + sizeof read), Bytes(policy, policy + sizeof policy));
    // The buffer still holds the persistent policy, so the zeros must come from this call. They
    // show that the persistent write left the volatile policy alone.
    ASSERT_EQ(WUICCGetAccessPolicy(W_STORAGE_VOLATILE, read), W_SUCCESS);
    EXPECT_EQ(Bytes(read, read + sizeof read), Bytes(6, 0));
    EXPECT_EQ(WUICCGetAccessPolicy(3, read), W_ERROR_BAD_PARAMETER);
}

} // namespace
