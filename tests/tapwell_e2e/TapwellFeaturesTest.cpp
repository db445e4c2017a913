// The NFC features through the real tapwell and the simulated JVM: the
// wanted mask (323, 324), the service-change listeners and their
// notifications (325, 326, 327), the emulation-change listeners (333, 335)
// and the limits of both.
#include "TapwellRequests.h"

#include <gtest/gtest.h>

using nfcdev::TapwellHarness;
using tapwell_test::call;
using tapwell_test::callValue;
using tapwell_test::i32;
using tapwell_test::Notification;

namespace {

constexpr int16_t kServiceChange = nfcCode(NfcNotification::NfcServiceChange);

// Each test gets its own fixture object, and with it a fresh harness and tapwell. Masks and
// listeners left by one test therefore never reach the next, and the expected start state is a
// mask of 0.
class TapwellFeatures : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(m_harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(m_harness); }
    void TearDown() override
    {
        jvmpeer::ExitStatus status = m_harness.terminate();
        // A tapwell that crashed or ended with another code fails the test here, even when every
        // expectation in the body held.
        EXPECT_TRUE(status.exited && status.code == 0) << tapwell_test::serviceLog(m_harness);
    }

    int32_t setEnabled(int32_t mask) { return call(m_harness, NfcRequest::SetEnabledNfcServices, i32(mask)).status; }
    tapwell_test::Reply enabled() { return callValue(m_harness, NfcRequest::GetEnabledNfcServices); }

    TapwellHarness m_harness;
};

TEST_F(TapwellFeatures, AnInvalidMaskAnswers17AndLeavesTheEnabledFeatures)
{
    struct Step {
        int32_t mask;
        int32_t status;
        int32_t enabled;
    };
    // The steps run against one service, so each one starts from the mask the last one left. After
    // 0x08, the refused 0x100 and 0x1FF must both still read back 0x08: a mask with one bad bit is
    // refused whole, not trimmed to its good bits.
    const Step steps[] = {
        {0x100, kNfcStatusInvalidArgument, 0},    {-1, kNfcStatusInvalidArgument, 0},
        {0x08, kNfcStatusSuccess, 0x08},          {0x100, kNfcStatusInvalidArgument, 0x08},
        {0x1FF, kNfcStatusInvalidArgument, 0x08}, {0x38, kNfcStatusSuccess, 0x38},
        {0x00, kNfcStatusSuccess, 0x00},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mask);
        EXPECT_EQ(setEnabled(step.mask), step.status);
        tapwell_test::Reply reply = enabled();
        // Without a reply there is no status or value worth comparing, so the test stops here.
        ASSERT_TRUE(reply.arrived);
        EXPECT_EQ(reply.status, kNfcStatusSuccess);
        EXPECT_EQ(reply.value, step.enabled);
    }
    EXPECT_TRUE(m_harness.service().waitForLog("Feature mask 0x100 contains invalid flags"));
}

TEST_F(TapwellFeatures, EveryChangeInForceReachesEachServiceChangeListenerAndNoChangeNone)
{
    tapwell_test::Reply first = callValue(m_harness, NfcRequest::RegisterForNfcServiceChanges);
    tapwell_test::Reply second = callValue(m_harness, NfcRequest::RegisterForNfcServiceChanges);
    ASSERT_EQ(first.status, kNfcStatusSuccess);
    ASSERT_EQ(second.status, kNfcStatusSuccess);
    // The top byte of a handle tells the kind of listener: 0x10000001, for example, gives 16. The
    // cast keeps the shift unsigned.
    EXPECT_EQ(static_cast<uint32_t>(first.value) >> 24, 16u);
    EXPECT_NE(first.value, second.value);

    struct Step {
        int32_t mask;
        bool changes;
    };
    // Order matters, since a change is judged against the mask in force. The second 0x08 repeats
    // the first, 0x100 is refused, and 0x10 after 0x18 counts because a bit goes away.
    const Step steps[] = {{0x08, true}, {0x08, false}, {0x18, true}, {0x100, false},
                          {0x10, true}, {0x00, true},  {0x00, false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mask);
        // The status is not looked at, because the 0x100 step is meant to be refused.
        setEnabled(step.mask);
        std::vector<Notification> expected;
        if (step.changes) {
            // Newest listener first.
            expected = {{kServiceChange, {second.value, step.mask}}, {kServiceChange, {first.value, step.mask}}};
        }
        // When nothing changed, expected stays empty, so a stray notification fails the
        // comparison.
        EXPECT_EQ(tapwell_test::notifications(m_harness, 2), expected);
    }

    EXPECT_EQ(call(m_harness, NfcRequest::DeregisterForNfcServiceChanges, i32(second.value)).status, kNfcStatusSuccess);
    EXPECT_EQ(call(m_harness, NfcRequest::DeregisterForNfcServiceChanges, i32(second.value)).status,
              kNfcStatusBadHandle);
    // The loop ended with mask 0, so 0x20 is a real change, and the listener still registered is
    // the only one to hear of it.
    setEnabled(0x20);
    EXPECT_EQ(tapwell_test::notifications(m_harness, 2),
              (std::vector<Notification>{{kServiceChange, {first.value, 0x20}}}));
}

// One row per listener kind, so that both go through the same loop. The arguments are empty for
// service changes and hold one element for emulation changes.
struct ListenerKind {
    const char* name;
    NfcRequest reg;
    NfcRequest dereg;
    jvmpeer::Bytes arguments;
};

TEST_F(TapwellFeatures, TheHundredAndFirstRegistrationOfEitherListenerAnswers32)
{
    const ListenerKind kinds[] = {
        {"service change", NfcRequest::RegisterForNfcServiceChanges, NfcRequest::DeregisterForNfcServiceChanges, {}},
        {"emulation change", NfcRequest::RegisterForEmulationChange, NfcRequest::DeregisterForEmulationChange,
         i32(kNfcElementUicc)},
    };
    // The first kind still holds its 100 registrations when the second starts, so the second pass
    // also shows that the two limits are counted apart.
    for (const ListenerKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::vector<int32_t> handles;
        for (int i = 0; i < 100; ++i) {
            tapwell_test::Reply reply = callValue(m_harness, kind.reg, kind.arguments);
            ASSERT_EQ(reply.status, kNfcStatusSuccess) << i;
            handles.push_back(reply.value);
        }
        tapwell_test::Reply over = callValue(m_harness, kind.reg, kind.arguments);
        EXPECT_EQ(over.status, kNfcStatusLimitReached);
        EXPECT_EQ(over.value, 0);
        // One given back makes room for one more.
        EXPECT_EQ(call(m_harness, kind.dereg, i32(handles.back())).status, kNfcStatusSuccess);
        EXPECT_EQ(callValue(m_harness, kind.reg, kind.arguments).status, kNfcStatusSuccess);
        // The one freed place was taken again by the line above, which brings the count back to
        // 100.
        EXPECT_EQ(callValue(m_harness, kind.reg, kind.arguments).status, kNfcStatusLimitReached);
    }
}

TEST_F(TapwellFeatures, EmulationChangeListenersAreForTheEseOrTheUiccOnly)
{
    struct Case {
        int32_t element;
        int32_t status;
    };
    const Case cases[] = {{kNfcElementEse, 0},
                          {kNfcElementUicc, 0},
                          {3, kNfcStatusInvalidParameter},
                          {0, kNfcStatusInvalidParameter},
                          {-2, kNfcStatusInvalidParameter}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        tapwell_test::Reply reply = callValue(m_harness, NfcRequest::RegisterForEmulationChange, i32(c.element));
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 0) {
            // Emulation-change handles carry 26 in the top byte, where service-change handles
            // carry 16.
            EXPECT_EQ(static_cast<uint32_t>(reply.value) >> 24, 26u);
            // The wrong kind of deregistration must refuse the handle and also leave the listener
            // in place, or the right one below could not succeed.
            EXPECT_EQ(call(m_harness, NfcRequest::DeregisterForNfcServiceChanges, i32(reply.value)).status,
                      kNfcStatusBadHandle);
            EXPECT_EQ(call(m_harness, NfcRequest::DeregisterForEmulationChange, i32(reply.value)).status,
                      kNfcStatusSuccess);
        } else {
            EXPECT_EQ(reply.value, 0);
        }
    }
    // The text has to be spelled as the service writes it.
    EXPECT_TRUE(m_harness.service().waitForLog("Invlaid smartcard types 0x3"));
}

TEST_F(TapwellFeatures, StartUpSwitchesEveryFeatureOffOnceAndAnIdleServiceHasNoTicks)
{
    tapwell_test::Reply reply = enabled();
    EXPECT_EQ(reply.status, kNfcStatusSuccess);
    EXPECT_EQ(reply.value, 0);
    auto& log = m_harness.service();
    // Every line written before the reply is in once this one is.
    ASSERT_TRUE(log.waitForLog("<- getEnabledNFCServicesHandlerImpl"));
    // No request here has set a mask, so the single notification line comes from start-up. The
    // wait above keeps the count from being taken too early.
    EXPECT_EQ(log.logCount("Changes in NFC features - notifying registered listeners"), 1u);
    EXPECT_FALSE(log.logContains("P2PTimersStart: started"));
}

} // namespace
