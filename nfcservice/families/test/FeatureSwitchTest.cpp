// The feature switch in process: which operations each change of the
// features in force enables and disables, in what order, which stay
// registered, and what the capability questions answer.
#include "FeatureFixture.h"
#include "nfcservice/NfcProtocol.h"

#include <gmock/gmock.h>

using feature_test::FeatureTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// One operation of every type a feature switches, all in effect.
class EveryFeature : public FeatureTest {
protected:
    // Registers one operation per switched type, brings every feature into force and then throws
    // away what that recorded. A test of this fixture therefore starts with a full mask and empty
    // call and bridge records, and whatever it takes afterwards comes from its own changes.
    void SetUp() override
    {
        FeatureTest::SetUp();
        // The recorders go in before the first ApplyNfcFeatures. A type without actions is passed
        // over in silence, so without them the ordered lists below would have nothing to match.
        feature_test::installRecordingActions();
        for (uint32_t type : kSwitchedTypes)
            m_byType[type] = reg(m_jvm, type);
        // Field detection belongs to the internal client, not the JVM's. That keeps it out of
        // kSwitchedTypes, and a lookup by handle has to ask the right client.
        m_byType[OP_FIELD_DETECT] = reg(m_internal, OP_FIELD_DETECT);
        ApplyNfcFeatures(kNfcFeaturesAll);
        takeCalls();
        m_bridge.take();
    }

    // Listed in the order in which the switch is expected to disable them. The expected order for
    // enabling is a different one, which starts with OP_CARD_EMU.
    static constexpr uint32_t kSwitchedTypes[] = {
        OP_CARD_EMU_SE_V,         OP_CARD_EMU_UICC_V, OP_CARD_EMU,      OP_P2P_DETECT_CLIENT, OP_P2P_CONN_CLIENT,
        OP_P2P_DETECT_SERVER,     OP_P2P_CONN_SERVER, OP_CARD_DETECT,   OP_CARD_CONN,         OP_NDEF_TAG_DETECT,
        OP_UNKNOWN_CARD_LISTENER, OP_CARD_EMU_UICC_P, OP_CARD_EMU_SE_P,
    };
    std::map<uint32_t, ClientOperation*> m_byType;
};

// Going from the full mask to 0 must give 14 calls: the 13 switched types, then field detection,
// which goes last because no feature is left in force.
TEST_F(EveryFeature, AllOffDisablesEveryTypeInTableOrderAndFieldDetectionLast)
{
    // The disables come from comparing the old mask with the new one. If the old mask were already
    // 0, this call would disable nothing and the list would fail for the wrong reason.
    ASSERT_EQ(GetNfcFeaturesInForce(), kNfcFeaturesAll);
    ApplyNfcFeatures(0);
    EXPECT_THAT(takeCalls(),
                ElementsAre("disable OP_CARD_EMU_SE_V", "disable OP_CARD_EMU_UICC_V", "disable OP_CARD_EMU",
                            "disable OP_P2P_DETECT_CLIENT", "disable OP_P2P_CONN_CLIENT",
                            "disable OP_P2P_DETECT_SERVER", "disable OP_P2P_CONN_SERVER", "disable OP_CARD_DETECT",
                            "disable OP_CARD_CONN match 1", "disable OP_NDEF_TAG_DETECT",
                            "disable OP_UNKNOWN_CARD_LISTENER", "disable OP_CARD_EMU_UICC_P",
                            "disable OP_CARD_EMU_SE_P", "disable OP_FIELD_DETECT"));
    EXPECT_EQ(GetNfcFeaturesInForce(), 0u);
}

// A disabled operation either stays registered but inactive, to be enabled again later, or leaves
// its client for good. The type's keepOnDisable decides which. The pointers in m_byType are read
// after that removal, so an operation's memory has to outlast its registration.
TEST_F(EveryFeature, DisabledConnectionsGoAndTheOthersStayRegisteredAndInactive)
{
    ApplyNfcFeatures(0);
    for (auto [type, op] : m_byType) {
        bool keeps = opTypeActions(type).keepOnDisable != 0;
        EXPECT_EQ(op->registered.load(), keeps) << feature_test::typeName(type);
        EXPECT_EQ(op->active.load(), 0u) << feature_test::typeName(type);
        // The flag and the client's own list must agree: a dropped operation can no longer be
        // found by its handle, and a kept one still can.
        EXPECT_EQ(clientFindOp(type == OP_FIELD_DETECT ? m_internal : m_jvm, op->handle) != nullptr, keeps);
    }
    // The loop above takes its expectation from the action table, so it would follow a changed
    // keepOnDisable without complaint. These three connection types are named outright to pin the
    // rule down.
    for (uint32_t type : {OP_CARD_CONN, OP_P2P_CONN_CLIENT, OP_P2P_CONN_SERVER})
        EXPECT_FALSE(m_byType[type]->registered.load()) << feature_test::typeName(type);
}

// Of the 14 operations, three connections were dropped by the disable, so 11 enables are expected.
// The order is not that of disabling: OP_CARD_EMU comes first here but third there.
TEST_F(EveryFeature, ComingBackReEnablesEachKeptOperationOnceInTableOrder)
{
    ApplyNfcFeatures(0);
    // Drops the 14 disable records, so that the list below holds enables alone.
    takeCalls();
    ApplyNfcFeatures(kNfcFeaturesAll);
    EXPECT_THAT(takeCalls(),
                ElementsAre("enable OP_CARD_EMU", "enable OP_CARD_EMU_SE_V", "enable OP_CARD_EMU_UICC_V",
                            "enable OP_P2P_DETECT_CLIENT", "enable OP_P2P_DETECT_SERVER", "enable OP_CARD_DETECT",
                            "enable OP_NDEF_TAG_DETECT", "enable OP_UNKNOWN_CARD_LISTENER", "enable OP_CARD_EMU_UICC_P",
                            "enable OP_CARD_EMU_SE_P", "enable OP_FIELD_DETECT"));
    for (auto [type, op] : m_byType) {
        if (opTypeActions(type).keepOnDisable != 0) {
            EXPECT_EQ(op->active.load(), 1u) << feature_test::typeName(type);
        }
    }
    // No change: nothing runs again.
    ApplyNfcFeatures(kNfcFeaturesAll);
    EXPECT_TRUE(takeCalls().empty());
}

// One feature bit that leaves the mask, and the exact disable calls, in order, that this must
// cause.
struct FeatureCase {
    uint32_t feature;
    std::vector<std::string> off;
};

// Each feature alone going out of force switches its own types only.
TEST_F(EveryFeature, EachFeatureSwitchesItsOwnTypes)
{
    const FeatureCase cases[] = {
        {kNfcFeatureSeVolatileEmulation, {"disable OP_CARD_EMU_SE_V"}},
        {kNfcFeatureUiccVolatileEmulation, {"disable OP_CARD_EMU_UICC_V"}},
        {kNfcFeatureHostCardEmulation, {"disable OP_CARD_EMU"}},
        {kNfcFeatureReaderWriter,
         {"disable OP_CARD_DETECT", "disable OP_CARD_CONN match 1", "disable OP_NDEF_TAG_DETECT",
          "disable OP_UNKNOWN_CARD_LISTENER"}},
        {kNfcFeatureP2PClient, {"disable OP_P2P_DETECT_CLIENT", "disable OP_P2P_CONN_CLIENT"}},
        {kNfcFeatureP2PServer, {"disable OP_P2P_DETECT_SERVER", "disable OP_P2P_CONN_SERVER"}},
        {kNfcFeatureSePersistentEmulation, {"disable OP_CARD_EMU_SE_P"}},
        {kNfcFeatureUiccPersistentEmulation, {"disable OP_CARD_EMU_UICC_P"}},
    };
    // Each round starts and ends with the full mask. A connection dropped in its round does not
    // come back with the feature, but each connection type appears in one case alone, so a single
    // set of operations serves the whole table. Field detection is in none of the lists because
    // the other features stay in force.
    for (const FeatureCase& c : cases) {
        SCOPED_TRACE(c.feature);
        ApplyNfcFeatures(kNfcFeaturesAll & ~c.feature);
        EXPECT_THAT(takeCalls(), ElementsAreArray(c.off));
        EXPECT_EQ(GetNfcFeaturesInForce(), kNfcFeaturesAll & ~c.feature);
        ApplyNfcFeatures(kNfcFeaturesAll);
        takeCalls();
    }
}

// An enable action that answers nonzero leaves active at 0 and logs the handle. The operation
// stays registered, so the next time the feature comes into force the enable is tried again.
TEST_F(FeatureTest, AFailingEnableLeavesTheOperationInactiveAndIsTriedAgainNextTime)
{
    feature_test::installRecordingActions();
    feature_test::actions().enableResults[OP_CARD_DETECT] = kNfcStatusLimitReached;
    // Registered as inactive, because an operation already in effect would give the switch nothing
    // to enable.
    ClientOperation* detect = reg(m_jvm, OP_CARD_DETECT, false);
    ApplyNfcFeatures(kNfcFeatureReaderWriter);
    EXPECT_THAT(takeCalls(), ElementsAre("enable OP_CARD_DETECT"));
    EXPECT_EQ(detect->active.load(), 0u);
    EXPECT_TRUE(m_log.contains("Error in enabling operation " + std::to_string(detect->handle)));
    // Going out of force does not disable what never came into effect.
    ApplyNfcFeatures(0);
    EXPECT_TRUE(takeCalls().empty());
    // With the forced result gone the same action succeeds, and active goes from 0 to 1.
    feature_test::actions().enableResults.clear();
    ApplyNfcFeatures(kNfcFeatureReaderWriter);
    EXPECT_THAT(takeCalls(), ElementsAre("enable OP_CARD_DETECT"));
    EXPECT_EQ(detect->active.load(), 1u);
}

// Field detection does not depend on a feature being in force: the first apply enables it even
// though the resulting mask is 0. The next two find it active and leave it alone, so three applies
// give one call.
TEST_F(FeatureTest, FieldDetectionIsEnabledOnceWhileNothingComesIntoForce)
{
    feature_test::installRecordingActions();
    reg(m_internal, OP_FIELD_DETECT, false);
    // With nothing allowed, the reader/writer bit applied below is masked out. The features in
    // force are the applied ones that are also allowed, here 0.
    SetAllowedNfcFeatures(0);
    takeCalls();
    for (int i = 0; i < 3; ++i)
        ApplyNfcFeatures(kNfcFeatureReaderWriter);
    EXPECT_THAT(takeCalls(), ElementsAre("enable OP_FIELD_DETECT"));
    EXPECT_EQ(GetNfcFeaturesInForce(), 0u);
    // The mask goes from 0 to 0, which is no loss of the last feature, so the disable seen in the
    // all-off test must not happen here.
    ApplyNfcFeatures(0);
    ApplyNfcFeatures(0);
    EXPECT_TRUE(takeCalls().empty()) << "the old mask was 0: field detection stays";
}

// With recorders installed a connection loses its registration when its feature goes. Here the
// same change must leave it registered and active, since there is no action to run for its type.
TEST_F(FeatureTest, TypesWithoutActionsAreLeftAlone)
{
    // No actions installed: nothing runs, every operation stays as it was.
    ClientOperation* conn = reg(m_jvm, OP_CARD_CONN);
    ClientOperation* listener = reg(m_jvm, OP_EMU_CHANGE_LISTENER);
    ApplyNfcFeatures(kNfcFeatureReaderWriter);
    ApplyNfcFeatures(0);
    EXPECT_TRUE(conn->registered.load());
    EXPECT_EQ(conn->active.load(), 1u);
    // Calling the switch for a single operation directly also counts as success when the type has
    // no actions, and the listener keeps its registration.
    EXPECT_EQ(OpSetEnabled(m_jvm, listener, false), 0);
    EXPECT_TRUE(listener->registered.load());
}

// A disable action may take its operation out of the client itself. The switch, which drops
// disabled connections after their action, must then cope with finding it already gone.
TEST_F(FeatureTest, ADisableActionThatDeregistersItsOperationIsNotDeregisteredTwice)
{
    opTypeSetActions(OP_CARD_CONN, nullptr, [](Client* client, ClientOperation* op) {
        ClientDeregOp(client, op);
        return 0;
    });
    ClientOperation* conn = reg(m_jvm, OP_CARD_CONN);
    ApplyNfcFeatures(kNfcFeatureReaderWriter);
    ApplyNfcFeatures(0);
    EXPECT_FALSE(conn->registered.load());
}

// The notice depends on the mask changing, not on the call: the second apply passes the same bit
// and must log nothing. The log is cleared before each step so that an earlier notice cannot
// answer for a later one.
TEST_F(FeatureTest, EveryChangeOfTheFeaturesInForceIsLogged)
{
    m_log.clear();
    ApplyNfcFeatures(kNfcFeatureP2PServer);
    EXPECT_TRUE(m_log.contains("Changes in NFC features - notifying registered listeners"));
    m_log.clear();
    ApplyNfcFeatures(kNfcFeatureP2PServer);
    EXPECT_FALSE(m_log.contains("Changes in NFC features - notifying registered listeners"));
}

// One row of masks. The capable bits are asked & want & allowed, for example 0x0C & 0x08 & 0xFF =
// 0x08, and the status is 0 when no asked bit is missing.
struct CapabilityCase {
    uint32_t allowed;
    uint32_t want;
    uint32_t asked;
    uint32_t capable;
    int32_t status;
};

// When bits are missing, "not allowed" takes precedence over "not wanted": with both masks 0,
// asking for 0x08 answers kNfcStatusFeatureNotAllowed. Asking for no bits at all succeeds with 0.
TEST_F(FeatureTest, CapabilityIsAllowedAndInForceAndTheStatusNamesWhatIsMissing)
{
    const CapabilityCase cases[] = {
        {0xFF, 0x08, 0x08, 0x08, 0},
        {0xFF, 0x08, 0x04, 0x00, kNfcStatusFeatureNotWanted},
        {0xFF, 0x08, 0x0C, 0x08, kNfcStatusFeatureNotWanted},
        {0xF7, 0x08, 0x08, 0x00, kNfcStatusFeatureNotAllowed},
        {0x00, 0x00, 0x08, 0x00, kNfcStatusFeatureNotAllowed},
        {0xFC, 0x07, 0x01, 0x00, kNfcStatusFeatureNotAllowed},
        {0xFC, 0x07, 0x04, 0x04, 0},
        {0xFF, 0xFF, 0xFF, 0xFF, 0},
        {0xFF, 0x30, 0x00, 0x00, 0},
    };
    for (const CapabilityCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "allowed " << c.allowed << " want " << c.want << " asked " << c.asked);
        // Every row sets both masks and then applies, so the mask in force is worked out from this
        // row's values and nothing carries over from the row before.
        SetAllowedNfcFeatures(c.allowed);
        SetWantedNfcFeatures(c.want);
        ApplyNfcFeatures(c.want);
        EXPECT_EQ(IsNfcCapable(c.asked), c.capable);
        EXPECT_EQ(CheckCapabilityStatus(c.asked), c.status);
    }
}

// Feature bits fit in the low eight. 0x100 is the first value beyond them, and 0x180 shows that a
// valid bit beside the invalid one does not save the call.
TEST_F(FeatureTest, FeatureBitsOfTwoHundredFiftySixOrMoreAreFatal)
{
    // EXPECT_DEATH matches what the dying child process writes to stderr, so the log echo is
    // turned on inside the statement. It runs in the child and leaves this process's setting
    // alone.
    EXPECT_DEATH(
        {
            setDeviceLogEcho(true);
            IsNfcCapable(0x100);
        },
        "UNEXPECTED FAILURE Feature mask 0x100 contains invalid flags");
    EXPECT_DEATH(
        {
            setDeviceLogEcho(true);
            CheckCapabilityStatus(0x180);
        },
        "UNEXPECTED FAILURE Feature mask 0x180 contains invalid flags");
}

// Answers 7, a value that cannot be confused with the 0 of a kind without a process. Called
// directly it shows that the result is passed through; called by the switch it counts as a failed
// enable.
int recordStart(Client*, ClientOperation* op)
{
    feature_test::actions().calls.push_back("start kind " + std::to_string(static_cast<CardEmuOp*>(op)->emuType));
    return 7;
}

int recordStop(Client*, ClientOperation* op)
{
    feature_test::actions().calls.push_back("stop kind " + std::to_string(static_cast<CardEmuOp*>(op)->emuType));
    return 0;
}

// CardEmuStart and CardEmuStop pick the process by emuType. Kind B is left without one on purpose:
// its start and stop answer 0 and record nothing, which is why the first list has three entries
// for five calls.
TEST_F(FeatureTest, HostEmulationStartsAndStopsByKind)
{
    InitNfcFeatures();
    emuProcessSet(EMU_14443_A, recordStart, recordStop);
    emuProcessSet(EMU_VIRTUAL_TAG, recordStart, recordStop);
    std::vector<ClientOperation*> emulations;
    for (uint32_t kind : {EMU_14443_A, EMU_14443_B, EMU_VIRTUAL_TAG}) {
        ClientOperation* op = reg(m_jvm, OP_CARD_EMU, false);
        static_cast<CardEmuOp*>(op)->emuType = kind;
        emulations.push_back(op);
    }
    // Kind B has no process installed: its start answers 0.
    EXPECT_EQ(CardEmuStart(m_jvm, emulations[0]), 7);
    EXPECT_EQ(CardEmuStart(m_jvm, emulations[1]), 0);
    EXPECT_EQ(CardEmuStart(m_jvm, emulations[2]), 7);
    EXPECT_EQ(CardEmuStop(m_jvm, emulations[1]), 0);
    EXPECT_EQ(CardEmuStop(m_jvm, emulations[2]), 0);
    EXPECT_THAT(takeCalls(), ElementsAre("start kind 0", "start kind 2", "stop kind 2"));
    // Through the switch: the enable's failure leaves kinds A and the tag inactive.
    ApplyNfcFeatures(kNfcFeatureHostCardEmulation);
    // The operations were registered as kinds 0, 1, 2 and are started as 2, then 0: the latest
    // registered comes first. The failure of kind 2 does not keep the switch from going on to the
    // others.
    EXPECT_THAT(takeCalls(), ElementsAre("start kind 2", "start kind 0"));
    EXPECT_EQ(emulations[0]->active.load(), 0u);
    // The 0 of a kind without a process counts as success, so this operation becomes active
    // although nothing was started for it.
    EXPECT_EQ(emulations[1]->active.load(), 1u);
    EXPECT_EQ(emulations[2]->active.load(), 0u);
}

// Kinds 0 to 2 index the process table, so 3 is the first value past its end and must stop the
// service instead of reading beyond it.
TEST_F(FeatureTest, AnEmulationKindOfThreeOrMoreIsFatal)
{
    InitNfcFeatures();
    ClientOperation* op = reg(m_jvm, OP_CARD_EMU);
    static_cast<CardEmuOp*>(op)->emuType = 3;
    EXPECT_DEATH(
        {
            setDeviceLogEcho(true);
            CardEmuStart(m_jvm, op);
        },
        "Condition: emu->emuType < ARRAY_LEN\\( processTable \\)");
}

} // namespace
