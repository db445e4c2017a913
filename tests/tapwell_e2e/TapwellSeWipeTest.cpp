// The eSE lock and wipe through the real tapwell, the simulated JVM and the
// simulated eSE with its card manager and lock applet: the APDU sequence,
// the RF lock around it, the lock bit cleared only after a wipe that
// worked, the JVM's connection reused, the wipe at start-up before the
// bridge connects and the wipe signal (SIGUSR1) served between requests.
#include "SecureElementRequests.h"
#include "opennfc/OpenNfc.h"

#include <gtest/gtest.h>

#include <csignal>

using nfcdev::TapwellHarness;
using tapwell_test::Apdu;
using tapwell_test::call;
using tapwell_test::i32;

namespace {

// In both SELECT commands the fifth byte is the length of the identifier that follows: 8 bytes
// here, 9 for the lock applet.
const Apdu kSelectIsd{0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
// The answer to this command supplies the counter that kGetCount sends back in its third and
// fourth bytes. A card manager with another counter would need another kGetCount.
const Apdu kInitializeUpdate{0x80, 0x50, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Apdu kSelectLock{0x00, 0xA4, 0x04, 0x00, 0x09, 0xFF, 0x5A, 0x4F, 0x4C, 0x00, 0x4C, 0x4F, 0x43, 0x4B};
// The counter of testEse()'s card manager is 00 07.
const Apdu kGetCount{0x80, 0xC2, 0x00, 0x07, 0x00};
// The third byte is the index of the wipe APDU to fetch, 0 here and 1 in kFetch1.
const Apdu kFetch0{0x80, 0xC3, 0x00, 0x00, 0x00};
const Apdu kFetch1{0x80, 0xC3, 0x01, 0x00, 0x00};
const Apdu kWipeComplete{0x80, 0xC6, 0x00, 0x00, 0x00};

// This is the order of a wipe in which each step worked. All wipe APDUs are fetched before the
// first is sent, and the lock applet is selected a second time for the completion command. The
// failure cases below end before that second selection.
std::vector<Apdu> fullSequence()
{
    return {kSelectIsd,
            kInitializeUpdate,
            kSelectLock,
            kGetCount,
            kFetch0,
            kFetch1,
            tapwell_test::kWipeApdus[0],
            tapwell_test::kWipeApdus[1],
            kSelectLock,
            kWipeComplete};
}

// The result refers into the given eSE, so a script changes the applet in place. An identifier
// that is not found yields the first applet, so the list must not be empty.
nfcdev::SeApplet& applet(nfcdev::EmbeddedSe& ese, const Apdu& aid)
{
    for (nfcdev::SeApplet& a : ese.applets)
        if (a.aid == aid)
            return a;
    return ese.applets.front();
}

// The eSE is put in place before the service runs, and start() is left to each test because the
// start-up wipe needs its lock bit set beforehand.
class TapwellSeWipe : public ::testing::Test {
protected:
    void SetUp() override { m_harness.device().setEse(tapwell_test::testEse()); }
    void TearDown() override
    {
        // A test that never got a bridge has already failed in start(), so the clean exit is
        // checked only when there is one.
        if (!m_harness.hasBridge())
            return;
        jvmpeer::ExitStatus status = m_harness.terminate();
        EXPECT_TRUE(status.exited && status.code == 0) << tapwell_test::serviceLog(m_harness);
    }
    void start() { ASSERT_TRUE(m_harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(m_harness); }
    int32_t wipe() { return call(m_harness, NfcRequest::SeWipe).status; }

    TapwellHarness m_harness;
};

TEST_F(TapwellSeWipe, AWipeSendsTheWholeSequenceUnderTheRfLockAndClearsTheBit)
{
    start();
    nfcdev::ControllerState state = m_harness.device().state();
    // The two locks get different values, so that the restored state shows whether each one came
    // back as it was and not merely that both were cleared or set.
    state.volatileReaderLock = true;
    state.volatileCardLock = false;
    m_harness.device().setState(state);
    m_harness.device().setEseLockBit(true);
    m_harness.device().clearLog();

    EXPECT_EQ(wipe(), kNfcStatusSuccess);
    EXPECT_EQ(m_harness.device().eseApdus(), fullSequence());
    // Card emulation locked for the wipe, the lock read before restored after.
    std::vector<jvmpeer::Bytes> locks = tapwell_test::requestInputs(m_harness, kDriverSetRfLock);
    ASSERT_EQ(locks.size(), 2u);
    // The input is three 32-bit words, low byte first. The second is the reader lock and the third
    // the card lock: the wipe keeps the reader at 1 and raises the card from 0 to 1, then the
    // second request puts the card back to 0.
    EXPECT_EQ(locks[0], (jvmpeer::Bytes{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(locks[1], (jvmpeer::Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    state = m_harness.device().state();
    EXPECT_TRUE(state.volatileReaderLock);
    EXPECT_FALSE(state.volatileCardLock);
    EXPECT_FALSE(state.eseLockBit);
    // The wipe opened its own connection and closed it.
    EXPECT_EQ(tapwell_test::countRequests(m_harness, kDriverSeOpenConnection), 1u);
    EXPECT_EQ(m_harness.device().eseConnections(), 0u);
    EXPECT_TRUE(m_harness.service().waitForLog("APDU Wipe Complete Sent Successfully"));
}

TEST_F(TapwellSeWipe, TheOutcomeOfEachStepDecidesTheResultAndTheBit)
{
    // Each case changes one thing in a fresh eSE and lists the APDUs that still go out, the status
    // and the lock bit afterwards. In every case the bit stays set exactly when the status is a
    // failure.
    struct Case {
        const char* name;
        void (*script)(nfcdev::EmbeddedSe& ese);
        int32_t status;
        std::vector<Apdu> apdus;
        bool bitAfter;
    };
    const Case cases[] = {
        {"ISD locked",
         [](nfcdev::EmbeddedSe& ese) {
             // A card manager that answers its selection with 62 83 counts as locked. The wipe
             // ends there with success and clears the bit, although no wipe APDU was sent.
             applet(ese, nfcdev::kIsdAid).selectResponse = {0x62, 0x83};
         },
         kNfcStatusSuccess,
         {kSelectIsd},
         false},
        {"ISD absent",
         [](nfcdev::EmbeddedSe& ese) { ese.applets.erase(ese.applets.begin()); },
         kNfcStatusFailed,
         {kSelectIsd},
         true},
        {"zero counter",
         [](nfcdev::EmbeddedSe& ese) {
             // With a counter of 00 00 the service gives up right after reading it, before it
             // selects the lock applet.
             applet(ese, nfcdev::kIsdAid) = nfcdev::issuerSecurityDomain({0x90, 0x00}, {0, 0});
         },
         kNfcStatusFailed,
         {kSelectIsd, kInitializeUpdate},
         true},
        {"fetch answered 6A 82",
         [](nfcdev::EmbeddedSe& ese) {
             // A failed fetch does not stop the run: index 1 is still fetched and its wipe APDU
             // sent. The failure is remembered, so the completion command is left out and the bit
             // stays set.
             nfcdev::SeApplet& lock = applet(ese, nfcdev::kLockAppletAid);
             nfcdev::appletRule(lock, kFetch0).response = {0x6A, 0x82};
         },
         kNfcStatusFailed,
         {kSelectIsd, kInitializeUpdate, kSelectLock, kGetCount, kFetch0, kFetch1, tapwell_test::kWipeApdus[1]},
         true},
        {"wipe APDU answered 6A 88",
         [](nfcdev::EmbeddedSe& ese) {
             // 6A 88 is the standard status for referenced data not found. The service takes it as
             // nothing left to wipe, so the sequence runs to completion as if the answer had been
             // 90 00.
             nfcdev::SeApplet& lock = applet(ese, nfcdev::kLockAppletAid);
             nfcdev::appletRule(lock, tapwell_test::kWipeApdus[0]).response = {0x6A, 0x88};
         },
         kNfcStatusSuccess, fullSequence(), false},
        {"wipe APDU answered 69 85",
         [](nfcdev::EmbeddedSe& ese) {
             // Any other error, here 69 85, makes the wipe fail. It comes from the last wipe APDU,
             // so both were sent and only the second selection and the completion are missing.
             nfcdev::SeApplet& lock = applet(ese, nfcdev::kLockAppletAid);
             nfcdev::appletRule(lock, tapwell_test::kWipeApdus[1]).response = {0x69, 0x85};
         },
         kNfcStatusFailed,
         {kSelectIsd, kInitializeUpdate, kSelectLock, kGetCount, kFetch0, kFetch1, tapwell_test::kWipeApdus[0],
          tapwell_test::kWipeApdus[1]},
         true},
    };
    start();
    // All cases run against one service process, so they also show that a failed wipe does not
    // hinder the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nfcdev::EmbeddedSe ese = tapwell_test::testEse();
        c.script(ese);
        m_harness.device().setEse(ese);
        // The bit has to be set again for each case, since a case that succeeded has cleared it.
        m_harness.device().setEseLockBit(true);
        m_harness.device().clearLog();
        EXPECT_EQ(wipe(), c.status);
        EXPECT_EQ(m_harness.device().eseApdus(), c.apdus);
        nfcdev::ControllerState state = m_harness.device().state();
        EXPECT_EQ(state.eseLockBit, c.bitAfter);
        // The card lock taken for the wipe must be released after a failure as well.
        EXPECT_FALSE(state.volatileCardLock);
        EXPECT_EQ(m_harness.device().eseConnections(), 0u);
    }
    EXPECT_TRUE(m_harness.service().waitForLog("ISD is locked"));
    EXPECT_TRUE(m_harness.service().waitForLog("APDU wipe count returned 0"));
    EXPECT_TRUE(m_harness.service().waitForLog("Failed to wipe an APDU"));
}

TEST_F(TapwellSeWipe, AnOpenJvmConnectionIsReusedAndStaysOpen)
{
    start();
    tapwell_test::Reply connection = tapwell_test::openSeConnection(m_harness);
    ASSERT_EQ(connection.status, kNfcStatusSuccess);
    tapwell_test::Reply channel = tapwell_test::callValue(
        m_harness, NfcRequest::OpenIso7816LogicalChannel,
        jvmpeer::PeerEncoder().int32(connection.value).byteArray(tapwell_test::kTestAppletAid).bytes());
    ASSERT_EQ(channel.status, kNfcStatusSuccess);
    // Opening the connection and the channel made requests of their own, which must not count
    // towards the wipe.
    m_harness.device().clearLog();

    EXPECT_EQ(wipe(), kNfcStatusSuccess);
    EXPECT_EQ(tapwell_test::countRequests(m_harness, kDriverSeOpenConnection), 0u);
    EXPECT_EQ(m_harness.device().eseApdus(), fullSequence());
    EXPECT_TRUE(m_harness.service().waitForLog("SE channel already opened by client - reusing"));
    // The logical channels went; the connection stays the JVM's.
    EXPECT_EQ(m_harness.device().eseChannels(), 0u);
    EXPECT_EQ(m_harness.device().eseConnections(), 1u);
    // The handle of the logical channel is dead after the wipe, while the handle of the connection
    // still carries APDUs and can be closed by its owner.
    EXPECT_EQ(tapwell_test::exchangeApdu(m_harness, channel.value, tapwell_test::kGetData).status, kNfcStatusBadHandle);
    EXPECT_EQ(tapwell_test::exchangeApdu(m_harness, connection.value, tapwell_test::kSelectTestApplet).status,
              kNfcStatusSuccess);
    EXPECT_EQ(call(m_harness, NfcRequest::CloseSeConnection, i32(connection.value)).status, kNfcStatusSuccess);
}

TEST_F(TapwellSeWipe, AStartWithTheBitSetWipesBeforeTheBridgeConnects)
{
    // The bit must be set before start(), as it is the start-up that looks at it.
    m_harness.device().setEseLockBit(true);
    start();
    EXPECT_FALSE(m_harness.device().state().eseLockBit);
    EXPECT_EQ(m_harness.device().eseApdus(), fullSequence());
    // Once this later line is in, a copy of the log also holds the wipe's lines that came before
    // it, and their positions can be compared.
    ASSERT_TRUE(m_harness.service().waitForLog("Connecting to Java"));
    std::vector<std::string> lines = m_harness.service().logLines();
    // Gives the index of the first line with the text, or the number of lines when there is none.
    // The assertion on the wipe line rules out that second value, with which the comparison after
    // it would pass for a missing line.
    auto at = [&](const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                return i;
        return lines.size();
    };
    size_t wiped = at("APDU Wipe Complete Sent Successfully");
    ASSERT_LT(wiped, lines.size());
    EXPECT_LT(at("Lock bit set, wipe SE"), wiped);
    EXPECT_LT(wiped, at("Connecting to Java"));
}

TEST_F(TapwellSeWipe, TheWipeSignalIsServedBetweenTwoRequests)
{
    start();
    tapwell_test::Reply connection = tapwell_test::openSeConnection(m_harness);
    ASSERT_EQ(connection.status, kNfcStatusSuccess);
    m_harness.device().setEseLockBit(true);
    m_harness.device().clearLog();
    bool signalled = false;
    int requests = 0;
    // A stream of APDU requests with the signal in the middle of it; it
    // ends once the wipe is done.
    for (; requests < 5000 && !m_harness.service().logContains("APDU Wipe Complete Sent Successfully"); ++requests) {
        tapwell_test::BytesReply reply =
            tapwell_test::exchangeApdu(m_harness, connection.value, tapwell_test::kSelectTestApplet);
        ASSERT_EQ(reply.status, kNfcStatusSuccess) << requests;
        // The signal goes out after the sixth answered request, so the eSE log has APDUs of the
        // JVM ahead of the wipe's.
        if (requests == 5) {
            m_harness.service().kill(SIGUSR1);
            signalled = true;
        }
    }
    ASSERT_TRUE(signalled);
    ASSERT_TRUE(m_harness.service().waitForLog("APDU Wipe Complete Sent Successfully"));
    // A request after the wipe is answered once the wipe has ended.
    EXPECT_EQ(tapwell_test::exchangeApdu(m_harness, connection.value, tapwell_test::kSelectTestApplet).status,
              kNfcStatusSuccess);
    EXPECT_FALSE(m_harness.device().state().eseLockBit);
    // The wipe's APDUs came together, none of the JVM's among them.
    std::vector<Apdu> apdus = m_harness.device().eseApdus();
    // The JVM's stream only selects the test applet, so the first selection of the card manager
    // marks the start of the wipe. The list's size stands for not found.
    size_t first = apdus.size();
    for (size_t i = 0; i < apdus.size(); ++i) {
        if (apdus[i] == kSelectIsd && first == apdus.size())
            first = i;
    }
    ASSERT_LT(first, apdus.size());
    std::vector<Apdu> expected = fullSequence();
    // The whole sequence must fit behind the start before the iterators below may be formed.
    ASSERT_LE(first + expected.size(), apdus.size());
    EXPECT_EQ(std::vector<Apdu>(apdus.begin() + first, apdus.begin() + first + expected.size()), expected);
    for (size_t i = 0; i < first; ++i)
        EXPECT_EQ(apdus[i], tapwell_test::kSelectTestApplet);
    // The JVM's connection goes on working.
    EXPECT_EQ(tapwell_test::exchangeApdu(m_harness, connection.value, tapwell_test::kSelectTestApplet).status,
              kNfcStatusSuccess);
}

TEST_F(TapwellSeWipe, TheWipeSignalWhileIdleWipesToo)
{
    start();
    m_harness.device().clearLog();
    // No request is under way and this test does not set the lock bit, so the signal alone has to
    // bring the service to wipe.
    m_harness.service().kill(SIGUSR1);
    ASSERT_TRUE(m_harness.service().waitForLog("APDU Wipe Complete Sent Successfully"));
    // The reply to this request shows that the service is back to serving. It adds no APDU, so the
    // log must still equal the bare sequence.
    EXPECT_EQ(call(m_harness, NfcRequest::GetUiccMode).status, kNfcStatusSuccess);
    EXPECT_EQ(m_harness.device().eseApdus(), fullSequence());
}

TEST_F(TapwellSeWipe, TheWipeApplicationRequestsAreNoLongerSupported)
{
    start();
    EXPECT_EQ(call(m_harness, NfcRequest::SeSetWipeApplicationInfo,
                   jvmpeer::PeerEncoder().arrayOfByteArrays({jvmpeer::Bytes{1, 2}}).bytes())
                  .status,
              kNfcStatusNoLongerSupported);
    EXPECT_TRUE(m_harness.service().waitForLog(
        "sESetWipeApplicationInfoHandlerImpl has been deprecated and is no longer supported."));
    // This request goes through the bridge directly, because its reply holds an array after the
    // status, which call() does not decode.
    std::optional<jvmpeer::PeerDatagram> reply =
        m_harness.bridge().request(nfcCode(NfcRequest::SeGetWipeApplicationInfo));
    ASSERT_TRUE(reply);
    jvmpeer::PeerDecoder decoder = reply->decoder();
    EXPECT_EQ(decoder.int32(), kNfcStatusNoLongerSupported);
    // The array must be absent, which the decoder tells apart from one that is present but empty.
    EXPECT_FALSE(decoder.arrayOfByteArrays().has_value());
    EXPECT_TRUE(m_harness.service().waitForLog(
        "sEGetWipeApplicationInfoHandlerImpl has been deprecated and is no longer supported."));
}

} // namespace
