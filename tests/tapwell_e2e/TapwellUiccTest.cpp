// The UICC through the real tapwell, the simulated JVM and the simulated
// UICC: the SWP link status (283), the transaction listeners (285 to 287),
// the access policy with the SIM power during power-off (336, 337) and the
// older technology-type requests (292, 293).
#include "SecureElementRequests.h"
#include "opennfc/OpenNfc.h"

#include <gtest/gtest.h>

using nfcdev::TapwellHarness;
using tapwell_test::call;
using tapwell_test::callValue;
using tapwell_test::i32;

namespace {

// Each test starts its own tapwell process, scripts the simulated device, sends UICC requests as
// the JVM would, and then checks the reply, the device's state and the log of driver or platform
// requests. Tests that count those requests clear the log first, so that start-up traffic stays
// out. Policy requests need enableAllFeatures beforehand and answer kNfcStatusFeatureNotWanted
// without it.
constexpr int16_t kUiccEvent = nfcCode(NfcNotification::UiccEventDetected);

class TapwellUicc : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(m_harness); }
    void TearDown() override
    {
        // A service that crashes or exits with an error fails the test here even when its replies
        // were right.
        jvmpeer::ExitStatus status = m_harness.terminate();
        EXPECT_TRUE(status.exited && status.code == 0) << tapwell_test::serviceLog(m_harness);
    }

    // Storage 1 is the volatile policy and 2 the persistent one. In protocols, bits 0x1, 0x2 and
    // 0x4 select card bytes 2, 3 and 4, so 0x5 sets bytes 2 and 4 to 255.
    int32_t setPolicy(int32_t storage, int32_t protocols)
    {
        return call(m_harness, NfcRequest::SetUiccPolicy,
                    jvmpeer::PeerEncoder().int32(storage).int32(protocols).bytes())
            .status;
    }

    TapwellHarness m_harness;
};

TEST_F(TapwellUicc, ActivationStatusReadsUntilTheLinkIsUpOrTenTimesAndTheLinkCanBeActivated)
{
    struct Case {
        std::vector<uint32_t> statuses;
        int32_t status;
        int32_t value;
        // At least 1, because the activation count is checked as reads - 1 in unsigned arithmetic.
        size_t reads;
    };
    // The device stays on the last status of a list: {1, 2, 4} reaches 4 on the third read and
    // polling stops, while {3} is read ten times before the service settles for value 1. An
    // unexpected 7 does not end the polling early either.
    const Case cases[] = {
        {{4}, kNfcStatusSuccess, 2, 1},
        {{3}, kNfcStatusSuccess, 1, 10},
        {{1, 2, 4}, kNfcStatusSuccess, 2, 3},
        {{2}, kNfcStatusSuccess, 0, 10},
        {{7}, kNfcStatusUnexpectedUiccStatus, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statuses.size());
        // This is a copy, so the changes take effect through setUicc. The read counter is reset
        // with the list so that each case begins at its first status.
        nfcdev::Uicc uicc = m_harness.device().uicc();
        uicc.swpStatuses = c.statuses;
        uicc.slotInfoReads = 0;
        m_harness.device().setUicc(uicc);
        m_harness.device().clearLog();
        tapwell_test::Reply reply = callValue(m_harness, NfcRequest::GetUiccActivationStatus);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.value, c.value);
        EXPECT_EQ(tapwell_test::countRequests(m_harness, kDriverUiccSlotInfo), c.reads);
        // Every read after the first activates the link first.
        EXPECT_EQ(tapwell_test::countRequests(m_harness, kDriverActivateSwpLine), c.reads - 1);
    }
    // The device still reports 7, so kNfcStatusFailed instead of kNfcStatusUnexpectedUiccStatus
    // shows that the failed read itself decided the answer.
    m_harness.device().failNext(kDriverUiccSlotInfo, 1, static_cast<int32_t>(W_ERROR_UICC_COMMUNICATION));
    EXPECT_EQ(callValue(m_harness, NfcRequest::GetUiccActivationStatus).status, kNfcStatusFailed);

    // The polling above sent activations too, which must not count towards the one expected here.
    m_harness.device().clearLog();
    EXPECT_EQ(call(m_harness, NfcRequest::ActivateUiccLink).status, kNfcStatusSuccess);
    EXPECT_EQ(tapwell_test::countRequests(m_harness, kDriverActivateSwpLine), 1u);
    m_harness.device().failNext(kDriverActivateSwpLine, 1, static_cast<int32_t>(W_ERROR_BAD_NFCC_MODE));
    EXPECT_EQ(call(m_harness, NfcRequest::ActivateUiccLink).status, kNfcStatusFailed);
}

TEST_F(TapwellUicc, TransactionAidsDropAConsistentLengthPrefix)
{
    tapwell_test::Reply listener = callValue(m_harness, NfcRequest::AddUiccEventListener);
    ASSERT_EQ(listener.status, kNfcStatusSuccess);
    struct Case {
        jvmpeer::Bytes buffer;
        jvmpeer::Bytes sent;
    };
    // The first byte is dropped when it equals the number of bytes after it, as with 0x07 and
    // seven bytes. 0x05 before three bytes and a lone 0x07 do not add up, so they are sent
    // unchanged.
    const Case cases[] = {
        {{0x07, 0xA0, 0x00, 0x00, 0x00, 0x04, 0x10, 0x10}, {0xA0, 0x00, 0x00, 0x00, 0x04, 0x10, 0x10}},
        {{0x05, 0xA0, 0x00, 0x01}, {0x05, 0xA0, 0x00, 0x01}},
        {{0x07}, {0x07}},
    };
    for (const Case& c : cases) {
        m_harness.device().uiccTransaction(c.buffer);
        std::optional<jvmpeer::PeerDatagram> datagram = m_harness.bridge().receive(10000);
        ASSERT_TRUE(datagram);
        EXPECT_EQ(datagram->type, kUiccEvent);
        jvmpeer::PeerDecoder decoder = datagram->decoder();
        // The listener's handle precedes the AID in the payload, so it has to be decoded first.
        EXPECT_EQ(decoder.int32(), listener.value);
        EXPECT_EQ(decoder.byteArray(), c.sent);
    }
    EXPECT_TRUE(m_harness.service().waitForLog("inconsistent AID buffer"));
    EXPECT_EQ(call(m_harness, NfcRequest::RemoveUiccEventListener, i32(listener.value)).status, kNfcStatusSuccess);
    EXPECT_EQ(call(m_harness, NfcRequest::RemoveUiccEventListener, i32(listener.value)).status, kNfcStatusBadHandle);
}

TEST_F(TapwellUicc, TechnologyTypesWithTheModeOffAreOnlyStored)
{
    m_harness.device().clearLog();
    EXPECT_EQ(call(m_harness, NfcRequest::SetUiccTechnologyType, i32(0x5)).status, kNfcStatusSuccess);
    tapwell_test::Reply types = callValue(m_harness, NfcRequest::GetUiccTechnologyType);
    EXPECT_EQ(types.status, kNfcStatusSuccess);
    EXPECT_EQ(types.value, 0x5);
    // The types reach the UICC once the mode is turned on; until then no access policy is written.
    EXPECT_EQ(tapwell_test::countRequests(m_harness, kDriverUiccSetAccessPolicy), 0u);
    EXPECT_EQ(call(m_harness, NfcRequest::SetUiccTechnologyType, i32(0x8)).status, kNfcStatusInvalidArgument);
    EXPECT_EQ(callValue(m_harness, NfcRequest::GetUiccMode).value, 0);
    EXPECT_TRUE(m_harness.service().waitForLog("setUICCTechnologyTypeHandlerImpl() deprecated"));
}

TEST_F(TapwellUicc, TheOlderRequestsWorkOnTheSamePolicies)
{
    EXPECT_EQ(call(m_harness, NfcRequest::SetUiccMode, i32(1)).status, kNfcStatusFeatureNotWanted);
    ASSERT_EQ(tapwell_test::enableAllFeatures(m_harness), kNfcStatusSuccess);
    struct Step {
        NfcRequest request;
        int32_t argument;
        int32_t status;
        uint8_t cardA; // the UICC's card A bytes afterwards: volatile, persistent
        uint8_t persistentCardA;
    };
    // Each row builds on the state left by the one before. Type 0x1 is stored without effect until
    // mode 1 writes it to the volatile policy and battery-off access 1 to the persistent one.
    // Refused rows repeat the previous bytes, because an invalid argument must change nothing.
    const Step steps[] = {
        {NfcRequest::SetUiccTechnologyType, 0x1, kNfcStatusSuccess, 0, 0},
        {NfcRequest::SetUiccMode, 1, kNfcStatusSuccess, 255, 0},
        {NfcRequest::SetUiccBatteryOffAccess, 1, kNfcStatusSuccess, 255, 255},
        {NfcRequest::SetUiccBatteryOffAccess, 2, kNfcStatusInvalidArgument, 255, 255},
        {NfcRequest::SetUiccMode, 5, kNfcStatusInvalidArgument, 255, 255},
        {NfcRequest::SetUiccBatteryOffAccess, 0, kNfcStatusSuccess, 255, 0},
        {NfcRequest::SetUiccMode, 0, kNfcStatusSuccess, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << nfcCode(step.request) << " " << step.argument);
        EXPECT_EQ(call(m_harness, step.request, i32(step.argument)).status, step.status);
        nfcdev::Uicc uicc = m_harness.device().uicc();
        EXPECT_EQ(uicc.volatilePolicy[2], step.cardA);
        EXPECT_EQ(uicc.persistentPolicy[2], step.persistentCardA);
        int32_t mode = callValue(m_harness, NfcRequest::GetUiccMode).value;
        // The older getters follow from the card bytes: 255 reads as 1, 0 as 0.
        EXPECT_EQ(mode, step.cardA == 255 ? 1 : 0);
        EXPECT_EQ(callValue(m_harness, NfcRequest::GetUiccBatteryOffAccess).value, step.persistentCardA == 255 ? 1 : 0);
    }
    EXPECT_TRUE(m_harness.service().waitForLog("setUICCModeHandlerImpl() deprecated"));
}

TEST_F(TapwellUicc, PoliciesAreCheckedAndWrittenAsCardBytes)
{
    // With the features off, request 336 answers from the feature check first.
    EXPECT_EQ(setPolicy(1, 0x8), kNfcStatusFeatureNotWanted);
    ASSERT_EQ(tapwell_test::enableAllFeatures(m_harness), kNfcStatusSuccess);
    struct Case {
        int32_t storage;
        int32_t protocols;
        int32_t status;
        std::vector<uint8_t> volatilePolicy;
        std::vector<uint8_t> persistentPolicy;
    };
    // The refused rows come first, while both policies are zero, so a stray write would show. The
    // last row sets persistent byte 3 and must leave volatile bytes 2 and 4 as the row before set
    // them.
    const Case cases[] = {
        {1, 0x8, kNfcStatusInvalidArgument, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {4, 0x1, kNfcStatusInvalidArgument, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {1, 0x5, kNfcStatusSuccess, {0, 0, 255, 0, 255, 0}, {0, 0, 0, 0, 0, 0}},
        {2, 0x2, kNfcStatusSuccess, {0, 0, 255, 0, 255, 0}, {0, 0, 0, 255, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.storage << " " << c.protocols);
        EXPECT_EQ(setPolicy(c.storage, c.protocols), c.status);
        nfcdev::Uicc uicc = m_harness.device().uicc();
        EXPECT_EQ(uicc.volatilePolicy, c.volatilePolicy);
        EXPECT_EQ(uicc.persistentPolicy, c.persistentPolicy);
    }
    EXPECT_EQ(callValue(m_harness, NfcRequest::GetUiccPolicy, i32(1)).value, 0x5);
    EXPECT_EQ(callValue(m_harness, NfcRequest::GetUiccPolicy, i32(2)).value, 0x2);
    EXPECT_EQ(callValue(m_harness, NfcRequest::GetUiccPolicy, i32(3)).status, kNfcStatusInvalidArgument);
    EXPECT_EQ(m_harness.device().state().simPowerInPowerOff, 1);
}

TEST_F(TapwellUicc, AFailedPersistentPolicyLeavesTheSimPowerAsItWas)
{
    ASSERT_EQ(tapwell_test::enableAllFeatures(m_harness), kNfcStatusSuccess);
    ASSERT_EQ(m_harness.device().state().simPowerInPowerOff, 0);
    m_harness.device().clearLog();
    // One failure is armed, so the same setPolicy call succeeds when it is repeated below.
    m_harness.device().failNext(kDriverUiccSetAccessPolicy, 1, static_cast<int32_t>(W_ERROR_PERSISTENT_DATA));
    EXPECT_EQ(setPolicy(2, 0x1), kNfcStatusPersistentData);
    EXPECT_EQ(m_harness.device().state().simPowerInPowerOff, 0);
    std::vector<jvmpeer::Bytes> power = tapwell_test::requestInputs(m_harness, kPlatformSimPowerInPowerOff);
    // Power is switched on before the policy write and put back once that write fails. The final
    // state alone could not tell this from power that was never touched.
    EXPECT_EQ(power, (std::vector<jvmpeer::Bytes>{{1}, {0}}));
    EXPECT_EQ(callValue(m_harness, NfcRequest::GetUiccPolicy, i32(2)).value, 0);

    EXPECT_EQ(setPolicy(2, 0x1), kNfcStatusSuccess);
    EXPECT_EQ(m_harness.device().state().simPowerInPowerOff, 1);
    // Battery-off access is on because the persistent policy now holds card A.
    EXPECT_EQ(callValue(m_harness, NfcRequest::GetUiccBatteryOffAccess).value, 1);
}

} // namespace
