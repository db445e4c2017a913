/*
 * Checks the two lookup tables behind the feature switch: the actions per operation type and the
 * start and stop per emulation kind. The tests install stub functions, read the entries back and
 * compare pointers; no action is run. Both tables are shared by the process, so the fixture resets
 * them around each test.
 */
#include "nfc_bridge/OpTypeActions.h"

#include "platform/DeviceLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

// Only the address matters. Two different stubs let the tests tell an enable action from a disable
// action.
int first(Client*, ClientOperation*)
{
    return 1;
}

int second(Client*, ClientOperation*)
{
    return 2;
}

class OpTypeActionsTest : public ::testing::Test {
protected:
    void SetUp() override { opTypeActionsReset(); }
    void TearDown() override { opTypeActionsReset(); }
};

// Connections, peer-to-peer reads and writes, detection errors, logical
// channels and emulation-change listeners go when disabled; the others stay.
TEST_F(OpTypeActionsTest, KeepOnDisableIsTheTypesConstant)
{
    const uint32_t dropped[] = {OP_CARD_CONN,       OP_P2P_CONN_SERVER,    OP_P2P_CONN_CLIENT, OP_SE_LOGICAL_CHAN,
                                OP_P2P_READ_SERVER, OP_P2P_WRITE_SERVER,   OP_P2P_READ_CLIENT, OP_P2P_WRITE_CLIENT,
                                OP_ERROR_DETECT,    OP_EMU_CHANGE_LISTENER};
    for (uint32_t type = OP_CARD_DETECT; type < OP_MAX; ++type) {
        bool drops = std::find(std::begin(dropped), std::end(dropped), type) != std::end(dropped);
        EXPECT_EQ(opTypeActions(type).keepOnDisable, drops ? 0u : 1u) << type;
    }
    // 0, 28 and 200 lie outside the valid types 1 to 27. Reading such an entry gives an empty one,
    // while installing into it is fatal.
    for (uint32_t type : {uint32_t{OP_INVALID}, uint32_t{OP_MAX}, 200u}) {
        OpTypeActions none = opTypeActions(type);
        EXPECT_EQ(none.keepOnDisable, 0u);
        EXPECT_EQ(none.enable, nullptr);
        EXPECT_EQ(none.disable, nullptr);
    }
}

TEST_F(OpTypeActionsTest, ActionsAreInstalledPerTypeAndResetTogether)
{
    for (uint32_t type = OP_CARD_DETECT; type < OP_MAX; ++type) {
        EXPECT_EQ(opTypeActions(type).enable, nullptr);
        EXPECT_EQ(opTypeActions(type).disable, nullptr);
    }
    opTypeSetActions(OP_CARD_DETECT, first, second);
    // Either action may be null, and the other must still be stored.
    opTypeSetActions(OP_CARD_CONN, nullptr, second);
    EXPECT_EQ(opTypeActions(OP_CARD_DETECT).enable, first);
    EXPECT_EQ(opTypeActions(OP_CARD_DETECT).disable, second);
    EXPECT_EQ(opTypeActions(OP_CARD_CONN).enable, nullptr);
    EXPECT_EQ(opTypeActions(OP_CARD_CONN).disable, second);
    EXPECT_EQ(opTypeActions(OP_CARD_EMU).enable, nullptr);
    // The stubs are swapped compared with OP_CARD_DETECT, so a mix-up between the tables or fields
    // would show.
    emuProcessSet(EMU_VIRTUAL_TAG, second, first);
    EXPECT_EQ(emuProcess(EMU_VIRTUAL_TAG).start, second);
    EXPECT_EQ(emuProcess(EMU_VIRTUAL_TAG).stop, first);
    EXPECT_EQ(emuProcess(EMU_14443_A).start, nullptr);
    // 3 is the first kind out of range, and reading it yields null actions.
    EXPECT_EQ(emuProcess(kEmuKindCount).start, nullptr);
    opTypeActionsReset();
    EXPECT_EQ(opTypeActions(OP_CARD_DETECT).enable, nullptr);
    EXPECT_EQ(emuProcess(EMU_VIRTUAL_TAG).start, nullptr);
}

TEST_F(OpTypeActionsTest, AnInvalidTypeOrKindIsFatal)
{
    // The echo is turned on inside the statement so that the child's message reaches standard
    // error, where it is matched; the parent's setting does not change.
    EXPECT_DEATH(
        {
            setDeviceLogEcho(true);
            opTypeSetActions(OP_MAX, first, second);
        },
        "UNEXPECTED FAILURE Op type 28 invalid");
    EXPECT_DEATH(
        {
            setDeviceLogEcho(true);
            emuProcessSet(3, first, second);
        },
        "UNEXPECTED FAILURE Unknown emuType 3");
}

} // namespace
