// Test support for the feature family in process: the two API clients,
// operation types whose enable and disable actions record their calls (and
// answer what a test scripts), emulation processes that take part in
// routing as the emulation families will, and a bridge that keeps every
// notification instead of sending it.
#pragma once

#include "bridge/DataList.h"
#include "families/NfcFeatures.h"
#include "families/Routing.h"
#include "jvmpeer/PeerDataList.h"
#include "nfc_bridge/Client.h"
#include "nfc_bridge/OpTypeActions.h"
#include "nfcservice/NFCBridge.h"
#include "platform/LogCapture.h"
#include "utilities/NameTables.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace feature_test {

struct Notification {
    NfcNotification id;
    std::vector<int32_t> values;
};

// Keeps every notification, decoded as its i32 values.
class RecordingBridge : public NFCBridge {
public:
    std::vector<Notification> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Notification> out;
        out.swap(m_notifications);
        return out;
    }

protected:
    bool postNotification(NfcNotification id, const DataListWriter& writer) override
    {
        jvmpeer::PeerDecoder decoder(jvmpeer::Bytes(writer.getBuffer(), writer.getBuffer() + writer.getSize()));
        Notification notification{id, {}};
        while (!decoder.atEnd())
            notification.values.push_back(decoder.int32());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notifications.push_back(notification);
        return true;
    }

private:
    std::mutex m_mutex;
    std::vector<Notification> m_notifications;
};

// What the recording actions saw, in order ("enable OP_CARD_DETECT",
// "disable OP_CARD_CONN match 1"), and what they answer per type.
struct ActionRecord {
    std::vector<std::string> calls;
    std::map<uint32_t, int> enableResults;
    // What the next emulation starts of kind A answer, in order (0 when none
    // is left); a failing one has set its routing and clears it again.
    std::vector<int> startResults;
};

inline ActionRecord& actions()
{
    static ActionRecord record;
    return record;
}

inline std::string typeName(uint32_t type)
{
    return EnumToString(kOpTypeNames, static_cast<int32_t>(type));
}

inline int recordEnable(Client*, ClientOperation* op)
{
    actions().calls.push_back("enable " + typeName(op->type));
    auto scripted = actions().enableResults.find(op->type);
    return scripted != actions().enableResults.end() ? scripted->second : 0;
}

inline int recordDisable(Client*, ClientOperation* op)
{
    std::string call = "disable " + typeName(op->type);
    if (op->type == OP_CARD_CONN)
        call += " match " + std::to_string(static_cast<CardConnOp*>(op)->applicationMatched.load());
    actions().calls.push_back(call);
    return 0;
}

// A host emulation of kind A as the ISO 14443 family runs it: routing set,
// then the stack's start, whose failure clears the routing again.
inline int startEmulationA(Client*, ClientOperation* op)
{
    actions().calls.push_back("start A " + std::to_string(op->handle & kOpIdMask));
    RoutingSet(kRoutingFamilyA);
    int result = 0;
    if (!actions().startResults.empty()) {
        result = actions().startResults.front();
        actions().startResults.erase(actions().startResults.begin());
    }
    if (result != 0)
        RoutingClear(kRoutingFamilyA);
    return result;
}

inline int stopEmulationA(Client*, ClientOperation* op)
{
    actions().calls.push_back("stop A " + std::to_string(op->handle & kOpIdMask));
    RoutingClear(kRoutingFamilyA);
    return 0;
}

// Every type a feature switches, and field detection, records; card
// connections and peer-to-peer connections have only a disable, as their
// families give them.
inline void installRecordingActions()
{
    for (uint32_t type :
         {OP_CARD_DETECT, OP_CARD_EMU, OP_NDEF_TAG_DETECT, OP_P2P_DETECT_SERVER, OP_P2P_DETECT_CLIENT, OP_FIELD_DETECT,
          OP_CARD_EMU_SE_V, OP_CARD_EMU_SE_P, OP_CARD_EMU_UICC_V, OP_CARD_EMU_UICC_P, OP_UNKNOWN_CARD_LISTENER})
        opTypeSetActions(type, recordEnable, recordDisable);
    for (uint32_t type : {OP_CARD_CONN, OP_P2P_CONN_SERVER, OP_P2P_CONN_CLIENT})
        opTypeSetActions(type, nullptr, recordDisable);
}

// The JVM's client (1) and the internal one (2), the feature family as at
// start with start-up's first switch done, recording actions installed.
class FeatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clientRegistryReset();
        clientListInit();
        ASSERT_EQ(clientRegister(), 1u);
        ASSERT_EQ(clientRegister(), 2u);
        m_jvm = clientFind(1);
        m_internal = clientFind(2);
        opTypeActionsReset();
        nfcFeaturesReset();
        actions() = ActionRecord{};
        setNfcBridgeInstance(&m_bridge);
        ApplyNfcFeatures(0);
        m_bridge.take();
    }

    void TearDown() override
    {
        setNfcBridgeInstance(nullptr);
        opTypeActionsReset();
        nfcFeaturesReset();
        clientRegistryReset();
    }

    // A registered operation of the type, in effect or not.
    ClientOperation* reg(Client* client, uint32_t type, bool active = true)
    {
        OpRef op = ClientRegOp(client, type);
        EXPECT_NE(op, nullptr);
        op->active.store(active ? 1 : 0);
        m_ops.push_back(op);
        return op.get();
    }

    std::vector<std::string> takeCalls()
    {
        std::vector<std::string> calls;
        calls.swap(actions().calls);
        return calls;
    }

    LogCapture m_log{false};
    RecordingBridge m_bridge;
    Client* m_jvm = nullptr;
    Client* m_internal = nullptr;
    std::vector<OpRef> m_ops;
};

} // namespace feature_test
