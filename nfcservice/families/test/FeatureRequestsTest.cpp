// Requests 323 to 326, 333 and 335 and notifications 327 and 334 in
// process, with the notifications kept by the recording bridge.
#include "FeatureFixture.h"
#include "NfcHandlers.h"
#include "nfcservice/NfcProtocol.h"

#include <gmock/gmock.h>

#include <cstdlib>

using feature_test::FeatureTest;
using feature_test::Notification;

namespace {

// The fixture registers its two clients in this order and asserts that they get ids 1 and 2. It
// never registers 77.
constexpr uint32_t kJvm = 1;
constexpr uint32_t kInternal = 2;
constexpr uint32_t kNoClient = 77;

struct Value {
    int32_t status;
    int32_t value;
};

// Takes the record's two fields and frees it.
Value take(NfcValueResult* record)
{
    // An EXPECT, because a fatal assertion cannot be used in a function that returns a value. A
    // null record fails the test, and the -1 pair lets it run on without a crash.
    EXPECT_NE(record, nullptr);
    if (record == nullptr)
        return {-1, -1};
    Value value{record->status, record->value};
    std::free(record);
    return value;
}

// Checks that each notification has the expected id and keeps the values in order of arrival, so
// one comparison covers count, order and content.
std::vector<std::vector<int32_t>> valuesOf(const std::vector<Notification>& notifications, NfcNotification id)
{
    std::vector<std::vector<int32_t>> out;
    for (const Notification& n : notifications) {
        EXPECT_EQ(n.id, id);
        out.push_back(n.values);
    }
    return out;
}

using Requests = FeatureTest;

TEST_F(Requests, AMaskOfTwoHundredFiftySixOrMoreAnswers17AndChangesNothing)
{
    // A feature is switched on first, so that "unchanged" can be told apart from "cleared".
    ASSERT_EQ(setEnabledNFCServicesHandlerImpl(kJvm, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    // 0x100 is the first value past eight bits, and 0x108 also holds the valid bit 0x08, which
    // must not be taken on its own. The last two are negative as int32, so a signed upper bound
    // alone would let them through.
    for (int32_t mask : {0x100, 0x108, -1, static_cast<int32_t>(0x80000000u)}) {
        SCOPED_TRACE(mask);
        EXPECT_EQ(setEnabledNFCServicesHandlerImpl(kJvm, mask), kNfcStatusInvalidArgument);
        Value enabled = take(getEnabledNFCServicesHandlerImpl(kJvm));
        EXPECT_EQ(enabled.status, kNfcStatusSuccess);
        EXPECT_EQ(enabled.value, static_cast<int32_t>(kNfcFeatureReaderWriter));
        EXPECT_EQ(GetNfcFeaturesInForce(), kNfcFeatureReaderWriter);
    }
}

TEST_F(Requests, WithNothingAllowedAWantedFeatureAnswers15AndNothingComesIntoForce)
{
    SetAllowedNfcFeatures(0);
    // The request reports a failure, yet the wanted mask is kept: the feature comes into force
    // further down as soon as it is allowed, without a second request.
    EXPECT_EQ(setEnabledNFCServicesHandlerImpl(kJvm, kNfcFeatureReaderWriter), kNfcStatusFeaturesNotInForce);
    EXPECT_EQ(GetNfcFeaturesInForce(), 0u);
    // The query answers what is in force, not what is wanted, hence 0 here although 0x8 was asked
    // for.
    Value enabled = take(getEnabledNFCServicesHandlerImpl(kJvm));
    EXPECT_EQ(enabled.status, kNfcStatusSuccess);
    EXPECT_EQ(enabled.value, 0);
    EXPECT_TRUE(m_log.contains("Could not enable all NFC features - want 0x8, allowed 0x0"));
    // What is allowed comes into force; the rest is reported.
    SetAllowedNfcFeatures(kNfcFeatureReaderWriter);
    EXPECT_EQ(GetNfcFeaturesInForce(), kNfcFeatureReaderWriter);
    // Two features are wanted and one is allowed. The allowed one stays in force, and the status
    // tells only that something is missing.
    EXPECT_EQ(setEnabledNFCServicesHandlerImpl(kJvm, kNfcFeatureReaderWriter | kNfcFeatureP2PClient),
              kNfcStatusFeaturesNotInForce);
    EXPECT_EQ(take(getEnabledNFCServicesHandlerImpl(kJvm)).value, static_cast<int32_t>(kNfcFeatureReaderWriter));
}

TEST_F(Requests, AClientThatDoesNotExistAnswers1)
{
    EXPECT_EQ(setEnabledNFCServicesHandlerImpl(kNoClient, 0x08), kNfcStatusNoSuchClient);
    Value enabled = take(getEnabledNFCServicesHandlerImpl(kNoClient));
    EXPECT_EQ(enabled.status, kNfcStatusNoSuchClient);
    EXPECT_EQ(enabled.value, 0);
    EXPECT_EQ(take(registerForNFCServiceChangesHandlerImpl(kNoClient)).status, kNfcStatusNoSuchClient);
    EXPECT_EQ(take(registerForEmulationChangeHandlerImpl(kNoClient, kNfcElementEse)).status, kNfcStatusNoSuchClient);
    // Neither handle was registered in this test, so the answer 1 and not "bad handle" shows that
    // the client is checked before the handle.
    EXPECT_EQ(deregisterForNFCServiceChangesHandlerImpl(kNoClient, 0x10000003), kNfcStatusNoSuchClient);
    EXPECT_EQ(deregisterForEmulationChangeHandlerImpl(kNoClient, 0x1A000003), kNfcStatusNoSuchClient);
    // The mask 0x08 sent by the unknown client has left no trace.
    EXPECT_EQ(GetNfcFeaturesInForce(), 0u);
}

TEST_F(Requests, EveryChangeInForceReachesEachServiceChangeListenerAndNoChangeNone)
{
    Value first = take(registerForNFCServiceChangesHandlerImpl(kJvm));
    Value second = take(registerForNFCServiceChangesHandlerImpl(kInternal));
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);
    // The top byte of a handle is the operation's type.
    EXPECT_EQ(static_cast<uint32_t>(first.value) >> 24, static_cast<uint32_t>(OP_SVC_CHANGE_DETECT));

    struct Step {
        int32_t mask;
        bool notified;
    };
    // From nothing in force: 0x08 switches on, repeating it changes nothing, 0x18 adds 0x10, 0x10
    // drops 0x08, repeating that changes nothing, and 0x00 switches the rest off.
    const Step steps[] = {{0x08, true}, {0x08, false}, {0x18, true}, {0x10, true}, {0x10, false}, {0x00, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mask);
        EXPECT_EQ(setEnabledNFCServicesHandlerImpl(kJvm, step.mask), kNfcStatusSuccess);
        // Taking empties the bridge, so each step sees only its own notifications.
        auto notified = valuesOf(m_bridge.take(), NfcNotification::NfcServiceChange);
        if (!step.notified) {
            EXPECT_TRUE(notified.empty());
            continue;
        }
        // The internal client is the newer: its listener hears first.
        EXPECT_EQ(notified, (std::vector<std::vector<int32_t>>{{second.value, step.mask}, {first.value, step.mask}}));
    }
    EXPECT_TRUE(m_log.contains("Notying client 1, listener 1 of change 0x8 in NFC service"));
    EXPECT_TRUE(m_log.contains("Notying client 2, listener 2 of change 0x8 in NFC service"));

    // With one listener gone, the next change must still reach the other, and only that one.
    EXPECT_EQ(deregisterForNFCServiceChangesHandlerImpl(kJvm, first.value), kNfcStatusSuccess);
    EXPECT_EQ(setEnabledNFCServicesHandlerImpl(kJvm, 0x20), kNfcStatusSuccess);
    EXPECT_EQ(valuesOf(m_bridge.take(), NfcNotification::NfcServiceChange),
              (std::vector<std::vector<int32_t>>{{second.value, 0x20}}));
}

TEST_F(Requests, AllowedMaskChangesNotifyTooWithTheWantedMask)
{
    Value listener = take(registerForNFCServiceChangesHandlerImpl(kJvm));
    ASSERT_EQ(setEnabledNFCServicesHandlerImpl(kJvm, 0x0B), kNfcStatusSuccess);
    // Discards the notification of the request itself, so that the next take shows only what the
    // allowed mask caused.
    m_bridge.take();
    // 0x0B is 0x08, 0x02 and 0x01. 0xFC takes away the two low bits, so 0x0B & 0xFC leaves 0x08 in
    // force, while the listener is told the wanted 0x0B.
    SetAllowedNfcFeatures(0xFC);
    EXPECT_EQ(GetNfcFeaturesInForce(), 0x08u);
    EXPECT_EQ(valuesOf(m_bridge.take(), NfcNotification::NfcServiceChange),
              (std::vector<std::vector<int32_t>>{{listener.value, 0x0B}}));
    // The same allowed mask again changes nothing in force, so no listener hears of it.
    SetAllowedNfcFeatures(0xFC);
    EXPECT_TRUE(m_bridge.take().empty());
}

// One kind of listener with its request pair and operation type, so that the limit test runs the
// same steps for both kinds.
struct Registration {
    const char* name;
    NfcValueResult* (*reg)(uint32_t client);
    int32_t (*dereg)(uint32_t client, int32_t handle);
    uint32_t type;
};

// Fixes the element, so that the two-argument request fits the one-argument function pointer in
// the table.
NfcValueResult* registerEseListener(uint32_t client)
{
    return registerForEmulationChangeHandlerImpl(client, kNfcElementEse);
}

const Registration kRegistrations[] = {
    {"service change", registerForNFCServiceChangesHandlerImpl, deregisterForNFCServiceChangesHandlerImpl,
     OP_SVC_CHANGE_DETECT},
    {"emulation change", registerEseListener, deregisterForEmulationChangeHandlerImpl, OP_EMU_CHANGE_LISTENER},
};

TEST_F(Requests, TheHundredAndFirstRegistrationOfEitherKindAnswers32)
{
    // The first kind is left at its limit of 100 when the second round begins, so the second round
    // also shows that each kind is counted separately.
    for (const Registration& kind : kRegistrations) {
        SCOPED_TRACE(kind.name);
        std::vector<int32_t> handles;
        for (int i = 0; i < 99; ++i)
            handles.push_back(take(kind.reg(kJvm)).value);
        // A failure gives its count back.
        EXPECT_EQ(take(kind.reg(kNoClient)).status, kNfcStatusNoSuchClient);
        // 99 are registered and one attempt has failed. If the failed one were still counted, this
        // registration would already be refused.
        Value hundredth = take(kind.reg(kJvm));
        EXPECT_EQ(hundredth.status, kNfcStatusSuccess);
        handles.push_back(hundredth.value);
        Value over = take(kind.reg(kJvm));
        EXPECT_EQ(over.status, kNfcStatusLimitReached);
        EXPECT_EQ(over.value, 0);
        // The refused registration has not raised the count: it stays at 100, not 101.
        EXPECT_EQ(opTypeCount(kind.type), 100);
        // Freeing one place brings the count to 99, and exactly one more registration fits again.
        EXPECT_EQ(kind.dereg(kJvm, handles.back()), kNfcStatusSuccess);
        handles.pop_back();
        EXPECT_EQ(take(kind.reg(kJvm)).status, kNfcStatusSuccess);
    }
}

TEST_F(Requests, DeregistrationTakesOnlyItsOwnKindOfHandle)
{
    Value service = take(registerForNFCServiceChangesHandlerImpl(kJvm));
    Value emulation = take(registerForEmulationChangeHandlerImpl(kJvm, kNfcElementUicc));
    // Both handles are valid and belong to this client, but each is given to the other kind's
    // request, so only the type check can refuse them.
    EXPECT_EQ(deregisterForNFCServiceChangesHandlerImpl(kJvm, emulation.value), kNfcStatusBadHandle);
    EXPECT_EQ(deregisterForEmulationChangeHandlerImpl(kJvm, service.value), kNfcStatusBadHandle);
    // The right kind of handle from the wrong client: ownership is checked as well as type.
    EXPECT_EQ(deregisterForNFCServiceChangesHandlerImpl(kInternal, service.value), kNfcStatusBadHandle);
    EXPECT_EQ(deregisterForNFCServiceChangesHandlerImpl(kJvm, 0x7F000003), kNfcStatusBadHandle);
    // Succeeds only if the refused attempts above left the listener registered. The same call
    // again must then fail.
    EXPECT_EQ(deregisterForNFCServiceChangesHandlerImpl(kJvm, service.value), kNfcStatusSuccess);
    EXPECT_EQ(deregisterForNFCServiceChangesHandlerImpl(kJvm, service.value), kNfcStatusBadHandle);
    EXPECT_EQ(deregisterForEmulationChangeHandlerImpl(kJvm, emulation.value), kNfcStatusSuccess);
    EXPECT_EQ(opTypeCount(OP_SVC_CHANGE_DETECT), 0);
    EXPECT_EQ(opTypeCount(OP_EMU_CHANGE_LISTENER), 0);
}

TEST_F(Requests, OnlyTheEseAndTheUiccHaveEmulationChangeListeners)
{
    // The eSE is 1 and the UICC 2. The 3 would be both bits at once, which is refused because a
    // listener watches a single element; the others are neither.
    for (int32_t element : {0, 3, -1, 255}) {
        SCOPED_TRACE(element);
        Value refused = take(registerForEmulationChangeHandlerImpl(kJvm, element));
        EXPECT_EQ(refused.status, kNfcStatusInvalidParameter);
        EXPECT_EQ(refused.value, 0);
    }
    // The refused requests must not use up places under the limit.
    EXPECT_EQ(opTypeCount(OP_EMU_CHANGE_LISTENER), 0);
    EXPECT_TRUE(m_log.contains("Invlaid smartcard types 0x3"));
}

TEST_F(Requests, AnEmulationChangeReachesTheListenersOfItsElementOnly)
{
    // Two listeners for the eSE, under different clients, and one for the UICC, so that both the
    // filter by element and the order of delivery show.
    Value ese = take(registerForEmulationChangeHandlerImpl(kJvm, kNfcElementEse));
    Value uicc = take(registerForEmulationChangeHandlerImpl(kJvm, kNfcElementUicc));
    Value internalEse = take(registerForEmulationChangeHandlerImpl(kInternal, kNfcElementEse));
    // Each notification carries the listener's handle, the element and the four arguments in the
    // order given. The internal client's listener comes first, and the UICC listener hears
    // nothing.
    EmulationChangeNotify(kNfcElementEse, 0, 3, 1, 2);
    EXPECT_EQ(valuesOf(m_bridge.take(), NfcNotification::EmulationChangeOccurred),
              (std::vector<std::vector<int32_t>>{{internalEse.value, 1, 0, 3, 1, 2}, {ese.value, 1, 0, 3, 1, 2}}));
    EmulationChangeNotify(kNfcElementUicc, 4, 0, 0, 5);
    EXPECT_EQ(valuesOf(m_bridge.take(), NfcNotification::EmulationChangeOccurred),
              (std::vector<std::vector<int32_t>>{{uicc.value, 2, 4, 0, 0, 5}}));
    EXPECT_TRUE(m_log.contains("-> EmulationChangeNotify(2, 4 -> 0, 0 -> 5)"));
    EXPECT_EQ(deregisterForEmulationChangeHandlerImpl(kJvm, uicc.value), kNfcStatusSuccess);
    // The two eSE listeners are still registered, so silence here means that a UICC change does
    // not fall through to them.
    EmulationChangeNotify(kNfcElementUicc, 0, 1, 0, 0);
    EXPECT_TRUE(m_bridge.take().empty());
}

} // namespace
