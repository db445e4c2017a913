// The secure-element handlers in process against the real stack and the
// simulated eSE: request 301's APDU bytes are zero once the handler
// returns, whatever its outcome, and a wipe that cannot have the
// connection lock gives up without touching the eSE.
#include "NfcHandlers.h"
#include "families/SecureElement.h"
#include "jvmpeer/ServiceProcess.h"
#include "nfc_bridge/Client.h"
#include "nfcdev/NfcDevice.h"
#include "nfcdev/StackHarness.h"
#include "nfcservice/NfcProtocol.h"
#include "opennfc/DriverProtocol.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kAid{0xA0, 0x00, 0x00, 0x01, 0x51, 0x00};
// A SELECT by name: the length byte 0x06 counts the six bytes of kAid that follow it, so the two
// constants must change together.
const Bytes kSelect{0x00, 0xA4, 0x04, 0x00, 0x06, 0xA0, 0x00, 0x00, 0x01, 0x51, 0x00};
const Bytes kReadLong{0x80, 0xB0, 0x00, 0x00, 0x00};
constexpr uint32_t kJvmClient = 1;

// Each test starts with a new device, stack session and client registry, and with one
// secure-element connection already open in m_connection. Members are destroyed in reverse order
// of declaration, so the device goes before the root directory.
class SecureElementApdu : public ::testing::Test {
protected:
    SecureElementApdu() : m_log(false) { }
    void SetUp() override
    {
        nfcdev::EmbeddedSe ese;
        nfcdev::SeApplet applet;
        applet.aid = kAid;
        // 200 data bytes plus the status word 90 00 make the 202 bytes that the "refetched" case
        // expects.
        Bytes longResponse(200, 0x5A);
        longResponse.push_back(0x90);
        longResponse.push_back(0x00);
        applet.rules.push_back({kReadLong, longResponse, false});
        ese.applets.push_back(applet);
        m_device.setEse(ese);
        m_session = std::make_unique<nfcdev::StackSession>();
        ASSERT_EQ(m_session->init(), W_SUCCESS);
        // The tests pass kJvmClient as their client, so the registry is emptied first and the
        // registration below must hand out id 1.
        clientRegistryReset();
        clientListInit();
        ASSERT_EQ(clientRegister(), kJvmClient);
        secureElementReset();
        NfcValueResult* connection = openSEConnectionHandlerImpl(kJvmClient, 0, 0);
        ASSERT_NE(connection, nullptr);
        ASSERT_EQ(connection->status, kNfcStatusSuccess);
        m_connection = connection->value;
        // The result is the caller's to free; only the handle inside it is kept.
        std::free(connection);
    }
    void TearDown() override
    {
        clientRegistryReset();
        secureElementReset();
        m_session.reset();
    }

    LogCapture m_log;
    jvmpeer::TempRoot m_root;
    nfcdev::NfcDevice m_device;
    std::unique_ptr<nfcdev::StackSession> m_session;
    int32_t m_connection = 0;
};

TEST_F(SecureElementApdu, TheCommandBytesAreZeroAfterTheHandlerWhateverItAnswered)
{
    struct Case {
        const char* name;
        uint32_t client;
        bool ownHandle;
        Bytes command;
        int32_t maximum;
        int32_t status;
        size_t responseLength;
    };
    // Each failing row has one wrong argument, so its status points to one check. The "refetched"
    // row gives a maximum of 16 and still expects all 202 bytes: a small maximum must not cut the
    // response short.
    const Case cases[] = {
        {"answered", kJvmClient, true, kSelect, 258, kNfcStatusSuccess, 2},
        {"refetched", kJvmClient, true, kReadLong, 16, kNfcStatusSuccess, 202},
        {"negative maximum", kJvmClient, true, kSelect, -1, kNfcStatusInvalidArgument, 0},
        {"not the client's handle", kJvmClient, false, kSelect, 258, kNfcStatusBadHandle, 0},
        {"no client", 7, true, kSelect, 258, kNfcStatusNoSuchClient, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, because the handler overwrites the buffer it is given;
        // c.command keeps the original bytes and their count.
        Bytes apdu = c.command;
        NfcBytesResult* result =
            exchangeISO7816APDUHandlerImpl(c.client, c.ownHandle ? m_connection : 0x0E00FFFF, apdu.data(),
                                           static_cast<int32_t>(apdu.size()), c.maximum);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(static_cast<size_t>(result->bytes.length), c.responseLength);
        EXPECT_EQ(apdu, Bytes(c.command.size(), 0));
        std::free(result->bytes.data);
        std::free(result);
    }
}

TEST_F(SecureElementApdu, AWipeWithoutTheConnectionLockAnswers8AndKeepsTheBit)
{
    m_device.setEseLockBit(true);
    m_device.clearLog();
    seConnectionLock();
    // EXPECT rather than ASSERT, so that a wrong status cannot leave the test with the lock still
    // held.
    EXPECT_EQ(sEWipeHandlerImpl(kJvmClient), kNfcStatusFailed);
    seConnectionUnlock();
    EXPECT_TRUE(m_device.eseApdus().empty());
    nfcdev::ControllerState state = m_device.state();
    EXPECT_TRUE(state.eseLockBit);
    EXPECT_FALSE(state.volatileCardLock);
    EXPECT_EQ(m_device.countOf(kDriverSetRfLock), 2u);
    // The connection lock is free again here, so the refusal comes from the client id: SetUp
    // registered only kJvmClient.
    EXPECT_EQ(sEWipeHandlerImpl(5), kNfcStatusNoSuchClient);
}

} // namespace
