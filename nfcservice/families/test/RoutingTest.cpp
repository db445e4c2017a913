// RF routing in process: host emulations withdraw the volatile eSE and UICC
// card emulation (0x01, 0x02) from the allowed features while any runs, and
// give them back with the last one, counted per family.
#include "FeatureFixture.h"
#include "NfcHandlers.h"
#include "nfcservice/NfcProtocol.h"

#include <gmock/gmock.h>

#include <algorithm>

using feature_test::FeatureTest;
using ::testing::ElementsAre;

namespace {

constexpr uint32_t kVolatile = kNfcFeatureSeVolatileEmulation | kNfcFeatureUiccVolatileEmulation;

class Routing : public FeatureTest {
protected:
    void SetUp() override
    {
        FeatureTest::SetUp();
        feature_test::installRecordingActions();
        InitNfcFeatures();
        emuProcessSet(EMU_14443_A, feature_test::startEmulationA, feature_test::stopEmulationA);
        m_seVolatile = reg(m_jvm, OP_CARD_EMU_SE_V, false);
        m_uiccVolatile = reg(m_jvm, OP_CARD_EMU_UICC_V, false);
    }

    ClientOperation* emulationA()
    {
        ClientOperation* op = reg(m_jvm, OP_CARD_EMU, false);
        static_cast<CardEmuOp*>(op)->emuType = EMU_14443_A;
        return op;
    }

    std::string id(ClientOperation* op) { return std::to_string(op->handle & kOpIdMask); }

    ClientOperation* m_seVolatile = nullptr;
    ClientOperation* m_uiccVolatile = nullptr;
};

struct RoutingStep {
    bool set;
    uint32_t bits;
    uint32_t users;
    uint32_t allowed;
};

TEST_F(Routing, TheWithdrawalLastsWhileAnyFamilyHoldsABit)
{
    const RoutingStep steps[] = {
        // An A emulation, then a type-5 virtual tag: withdrawn until both stop.
        {true, kRoutingFamilyA, 0x1, 0xFC},
        {true, kRoutingFamilyB, 0x3, 0xFC},
        {false, kRoutingFamilyA, 0x2, 0xFC},
        {false, kRoutingFamilyB, 0x0, 0xFF},
        // Two of one family: the bit lasts until the second stops.
        {true, kRoutingFamilyB, 0x2, 0xFC},
        {true, kRoutingFamilyB, 0x2, 0xFC},
        {false, kRoutingFamilyB, 0x2, 0xFC},
        {false, kRoutingFamilyB, 0x0, 0xFF},
        // A clear of a bit nobody holds changes no count.
        {false, kRoutingFamilyA, 0x0, 0xFF},
        {true, kRoutingFamilyA, 0x1, 0xFC},
        {false, kRoutingFamilyB, 0x1, 0xFC},
        {false, kRoutingFamilyA, 0x0, 0xFF},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const RoutingStep& step = steps[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(step.set ? RoutingSet(step.bits) : RoutingClear(step.bits), 0);
        EXPECT_EQ(RoutingUsers(), step.users);
        EXPECT_EQ(GetAllowedNfcFeatures(), step.allowed);
    }
}

TEST_F(Routing, ClearingABitNeverSetGivesTheVolatileEmulationBack)
{
    SetAllowedNfcFeatures(kNfcFeaturesAll & ~kVolatile);
    RoutingClear(kRoutingFamilyB);
    EXPECT_EQ(GetAllowedNfcFeatures(), kNfcFeaturesAll);
    EXPECT_TRUE(m_log.contains("Routing condition: 0x3 cleared.  Undoing Routing"));
}

TEST_F(Routing, AHostEmulationStartedByARequestWithdrawsTheVolatileEmulationAndItsStopRestoresIt)
{
    ASSERT_EQ(setEnabledNFCServicesHandlerImpl(1, 0x07), kNfcStatusSuccess);
    EXPECT_THAT(takeCalls(), ElementsAre("enable OP_CARD_EMU_SE_V", "enable OP_CARD_EMU_UICC_V"));
    ClientOperation* emulation = emulationA();
    emulation->active.store(1);
    // As the ISO 14443 family's start request does.
    ASSERT_EQ(feature_test::startEmulationA(m_jvm, emulation), 0);
    EXPECT_THAT(takeCalls(),
                ElementsAre("start A " + id(emulation), "disable OP_CARD_EMU_SE_V", "disable OP_CARD_EMU_UICC_V"));
    EXPECT_EQ(GetNfcFeaturesInForce(), kNfcFeatureHostCardEmulation);
    EXPECT_EQ(CheckCapabilityStatus(kNfcFeatureSeVolatileEmulation), kNfcStatusFeatureNotAllowed);
    ASSERT_EQ(feature_test::stopEmulationA(m_jvm, emulation), 0);
    EXPECT_THAT(takeCalls(),
                ElementsAre("stop A " + id(emulation), "enable OP_CARD_EMU_SE_V", "enable OP_CARD_EMU_UICC_V"));
    EXPECT_EQ(GetNfcFeaturesInForce(), 0x07u);
    EXPECT_EQ(m_seVolatile->active.load(), 1u);
    EXPECT_EQ(m_uiccVolatile->active.load(), 1u);
}

TEST_F(Routing, TwoEmulationsOfAFamilyAndAFailedThirdKeepTheWithdrawalUntilBothStop)
{
    ClientOperation* failing = emulationA();
    ClientOperation* second = emulationA();
    ClientOperation* first = emulationA();
    // The switch starts the newest first; the third start fails after its
    // routing set, while the other two hold the bit.
    feature_test::actions().startResults = {0, 0, kNfcStatusUnexpectedResult};
    EXPECT_EQ(setEnabledNFCServicesHandlerImpl(1, 0x07), kNfcStatusFeaturesNotInForce);
    EXPECT_THAT(takeCalls(), ElementsAre("start A " + id(first), "start A " + id(second), "start A " + id(failing)));
    EXPECT_EQ(failing->active.load(), 0u);
    EXPECT_EQ(second->active.load(), 1u);
    EXPECT_EQ(first->active.load(), 1u);
    EXPECT_EQ(RoutingUsers(), kRoutingFamilyA);
    EXPECT_EQ(GetAllowedNfcFeatures() & kVolatile, 0u);
    EXPECT_EQ(GetNfcFeaturesInForce(), kNfcFeatureHostCardEmulation);

    feature_test::stopEmulationA(m_jvm, first);
    EXPECT_EQ(GetAllowedNfcFeatures() & kVolatile, 0u);
    EXPECT_EQ(GetNfcFeaturesInForce(), kNfcFeatureHostCardEmulation);
    EXPECT_THAT(takeCalls(), ElementsAre("stop A " + id(first)));
    feature_test::stopEmulationA(m_jvm, second);
    EXPECT_THAT(takeCalls(),
                ElementsAre("stop A " + id(second), "enable OP_CARD_EMU_SE_V", "enable OP_CARD_EMU_UICC_V"));
    EXPECT_EQ(GetAllowedNfcFeatures(), kNfcFeaturesAll);
    EXPECT_EQ(GetNfcFeaturesInForce(), 0x07u);
}

TEST_F(Routing, HostEmulationComingIntoForceWithdrawsBeforeTheVolatileRowsRun)
{
    emulationA();
    EXPECT_EQ(setEnabledNFCServicesHandlerImpl(1, 0x07), kNfcStatusFeaturesNotInForce);
    // The volatile emulation never came into effect: its rows found it withdrawn.
    std::vector<std::string> calls = takeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "enable OP_CARD_EMU_SE_V"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "enable OP_CARD_EMU_UICC_V"), 0);
    EXPECT_EQ(GetNfcFeaturesInForce(), kNfcFeatureHostCardEmulation);
    // Host emulation going out of force stops the emulation and gives them back.
    EXPECT_EQ(setEnabledNFCServicesHandlerImpl(1, 0x03), kNfcStatusSuccess);
    calls = takeCalls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].rfind("stop A ", 0), 0u);
    EXPECT_THAT(std::vector<std::string>(calls.begin() + 1, calls.end()),
                ElementsAre("enable OP_CARD_EMU_SE_V", "enable OP_CARD_EMU_UICC_V"));
    EXPECT_EQ(GetNfcFeaturesInForce(), 0x03u);
}

} // namespace
