// The OS test channel "/services/nfc" through the real tapwell: the
// engineering peer reads the announcement, runs test codes through the
// command segment and queries the state variables, while the simulated JVM
// checks that tapwell goes on serving it.
#include "TapwellRequests.h"
#include "nfcdev/RfCard.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/NdefDriverProtocol.h"
#include "opennfc/OpenNfc.h"
#include "platform/MediaMount.h"
#include "platform/NfcTestService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using nfcdev::TapwellHarness;
using tapwell_test::call;
using tapwell_test::callValue;
using tapwell_test::i32;

namespace {

using Bytes = std::vector<uint8_t>;

// The run helpers take a plain byte rather than the enum, because the tests also send codes that
// have no enumerator, such as 3 and 255.
constexpr uint8_t code(NfcTestCode testCode)
{
    return static_cast<uint8_t>(testCode);
}

// Widened to the type that the query helper takes, so that ids without an enumerator, 4 and 6 in
// the query test, go through the same path.
constexpr uint32_t variable(NfcTestVariable id)
{
    return static_cast<uint32_t>(id);
}

// The answer to a query: id, length, then the data cut to the length.
Bytes answer(uint32_t id, const std::string& text)
{
    // Three bytes more than the text: the id, the length and a closing zero that the zero fill
    // supplies. The length counts that zero, so "Not Running" (11 characters) gives length 12 and
    // 14 bytes in all. The length is a single byte, so the text may have at most 254 characters.
    Bytes bytes(text.size() + 3, 0);
    bytes[0] = static_cast<uint8_t>(id);
    bytes[1] = static_cast<uint8_t>(text.size() + 1);
    for (size_t i = 0; i < text.size(); ++i)
        bytes[i + 2] = static_cast<uint8_t>(text[i]);
    return bytes;
}

// Reads four bytes, lowest first, without a bounds check, so callers must check the size
// beforehand. Each byte is widened to unsigned before the shift, which keeps a top byte of 0x80 or
// more out of the sign bit of an int.
uint32_t word(const Bytes& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The parameter form of the pulse period code: 300 is 0x012C and becomes 2C 01 00 00.
Bytes littleEndian(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

class TapwellOsTest : public ::testing::Test {
protected:
    // Waits for the engineering channels as well, so that a test body may query or run codes at
    // once. A fatal failure here skips the body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(m_harness);
        ASSERT_TRUE(m_harness.engineering().waitForChannels()) << tapwell_test::serviceLog(m_harness);
    }
    // Adds a check to every test of this fixture: tapwell must still be alive at the end and leave
    // with code 0 when told to. A test that expects another ending can't use the fixture.
    void TearDown() override
    {
        jvmpeer::ExitStatus status = m_harness.terminate();
        EXPECT_TRUE(status.exited && status.code == 0) << tapwell_test::serviceLog(m_harness);
    }

    // A missing answer becomes an empty vector. No expected answer is empty, since even the
    // shortest has an id and a length, so silence fails the comparison.
    Bytes query(uint32_t id) { return m_harness.engineering().query(id).value_or(Bytes{}); }
    // As with query, no answer gives an empty vector, which stays distinct from the one-byte
    // answer {0}.
    Bytes run(uint8_t testCode, const Bytes& parameters = {})
    {
        return m_harness.engineering().runTest(testCode, parameters).value_or(Bytes{});
    }
    // The JVM is still served.
    void expectServing()
    {
        tapwell_test::Reply reply = callValue(m_harness, NfcRequest::GetEnabledNfcServices);
        EXPECT_TRUE(reply.arrived);
        EXPECT_EQ(reply.status, kNfcStatusSuccess);
    }
    // Reads the file afresh on each call, so the result is a snapshot that may be taken while a
    // cycle is still writing. A file that can't be opened gives an empty string.
    std::string immunityLog()
    {
        std::ifstream file(m_harness.root() + "/media/usd/immunity.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The emulation event text reaches the query (at most ten seconds).
    bool waitForEventText(const std::string& text)
    {
        // Events reach tapwell on their own time after the reader acts, hence the polling. The
        // whole answer is compared, id and length included, so a text that merely begins the same
        // doesn't match.
        for (int i = 0; i < 1000; ++i) {
            if (query(variable(NfcTestVariable::EmulationEvent)) ==
                answer(variable(NfcTestVariable::EmulationEvent), text))
                return true;
            usleep(10000);
        }
        return false;
    }

    TapwellHarness m_harness;
};

TEST_F(TapwellOsTest, TheTestChannelAnnouncesTheSegmentsTwoAreasThenTheQueryChannelOpens)
{
    // Only the relation between the words is fixed: the second area must start right where the
    // first ends, wherever the first one lies.
    std::vector<uint32_t> words = m_harness.engineering().announcement();
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[1], kNfcTestFirstAreaSize);
    EXPECT_EQ(words[2], words[0] + kNfcTestFirstAreaSize);
    EXPECT_EQ(words[3], kNfcTestSecondAreaSize);
    EXPECT_EQ(m_harness.engineering().clientsAccepted(), 2u);
    EXPECT_TRUE(m_harness.service().waitForLog("WRiting shared memory details to OS"));
    EXPECT_TRUE(m_harness.service().waitForLog("Starting query processing loop thread"));
}

TEST_F(TapwellOsTest, QueriesAnswerTheirIdLengthAndData)
{
    // An id that tapwell doesn't know is still echoed, followed by the full data length and
    // nothing but zeros.
    Bytes unknown4(kNfcQueryAnswerSize, 0);
    unknown4[0] = 4;
    unknown4[1] = kNfcQueryDataSize;
    Bytes unknown6 = unknown4;
    unknown6[0] = 6;
    struct Case {
        uint32_t id;
        Bytes expected;
    };
    // The literal rows are written out byte by byte instead of through the text helper, because
    // they hold numbers: 430 is 0x01AE, so its four data bytes are AE 01 00 00.
    const Case cases[] = {
        {variable(NfcTestVariable::ImmunityStatus), answer(0, "Not Running")},
        // No emulation event yet: no text.
        {variable(NfcTestVariable::EmulationEvent), {1, 0}},
        {4, unknown4},
        {6, unknown6},
        // The second kind is always 0.
        {variable(NfcTestVariable::SecondAllocationStatistics), {2, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {variable(NfcTestVariable::PulsePeriod), {5, 4, 0xAE, 0x01, 0, 0}}, // 430 ms from start-up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(query(c.id), c.expected);
    }
    // Holds the helper itself to a plain number: 11 characters and the closing zero make 12.
    EXPECT_EQ(answer(0, "Not Running")[1], 12);

    // The porting layer's memory: current value, peak, average of the
    // current values sampled so far.
    Bytes first = query(variable(NfcTestVariable::MemoryStatistics));
    // The second sample is needed for the average. After one query the average must equal the
    // current value, and after two it must be the mean of both, so nothing may query this variable
    // earlier in the test.
    Bytes second = query(variable(NfcTestVariable::MemoryStatistics));
    // The sizes are fatal checks because the reads below go up to byte 13: two header bytes and
    // three words of four bytes.
    ASSERT_EQ(first.size(), 14u);
    ASSERT_EQ(second.size(), 14u);
    EXPECT_EQ(first[1], 12);
    EXPECT_GT(word(first, 2), 0u);
    EXPECT_GE(word(first, 6), word(first, 2));
    EXPECT_EQ(word(first, 10), word(first, 2));
    // The sum is formed in 64 bits so that two large values can't wrap. The division drops the
    // remainder: 1000 and 1003 average to 1001.
    EXPECT_EQ(word(second, 10), (static_cast<uint64_t>(word(first, 2)) + word(second, 2)) / 2);
    EXPECT_TRUE(m_harness.service().waitForLog("Got query for var: 6"));
}

TEST_F(TapwellOsTest, PulsePeriodCodeSetsWhatTheQueryReads)
{
    // Refused codes answer {0} too, so this reply alone doesn't show that the period was taken.
    // The query and the device state below do.
    EXPECT_EQ(run(code(NfcTestCode::PulsePeriod), littleEndian(250)), Bytes{0});
    EXPECT_EQ(query(variable(NfcTestVariable::PulsePeriod)), (Bytes{5, 4, 250, 0, 0, 0}));
    EXPECT_EQ(m_harness.device().state().pulsePeriodMs, 250u);
}

TEST_F(TapwellOsTest, ContinuousRfTestAnswersItsResultAndLeavesTheControllerInMaintenance)
{
    EXPECT_EQ(run(code(NfcTestCode::ContinuousRfTest), {0x01, 0x02}), Bytes{1});
    EXPECT_EQ(m_harness.device().state().mode, W_NFCC_MODE_MAINTENANCE);
    EXPECT_TRUE(m_harness.service().waitForLog("Test PASSED"));

    // Exactly one production test request is made to fail. The second run starts with the
    // controller still in maintenance mode from the first and must answer 0 where a pass answers
    // 1.
    m_harness.device().failNext(kDriverProductionTest, 1, W_ERROR_RF_COMMUNICATION);
    EXPECT_EQ(run(code(NfcTestCode::ContinuousRfTest), {0x01}), Bytes{0});
    EXPECT_TRUE(m_harness.service().waitForLog("Test FAILED: 2E"));
}

TEST_F(TapwellOsTest, UnknownCodesAndLengthsThatDoNotFitAreAnsweredZeroAndTapwellGoesOn)
{
    struct Case {
        uint8_t code;
        uint8_t length;
        const char* logged;
    };
    // Both kinds of refusal give the same {0}, so the log line is what tells an unknown code from
    // a length that doesn't fit.
    const Case cases[] = {
        {3, 0, "Unrecognized engineering screen code 3"},
        {255, 4, "Unrecognized engineering screen code 255"},
        {code(NfcTestCode::VirtualTag), 2, "Bad parameters for engineering screen code 2: length 2"},
        {code(NfcTestCode::VirtualTag), 0, "Bad parameters for engineering screen code 2: length 0"},
        {code(NfcTestCode::PulsePeriod), 3, "Bad parameters for engineering screen code 4: length 3"},
        {code(NfcTestCode::PulsePeriod), 200, "Bad parameters for engineering screen code 4: length 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        // As many bytes are sent as the length announces. Were they not all consumed, the
        // leftovers would be taken for the next code and the following case would fail.
        EXPECT_EQ(m_harness.engineering().runTestWithLength(c.code, c.length, Bytes(c.length, 0)), Bytes{0});
        EXPECT_TRUE(m_harness.service().waitForLog(c.logged));
        expectServing();
    }
    EXPECT_EQ(query(variable(NfcTestVariable::ImmunityStatus)), answer(0, "Not Running"));
}

TEST_F(TapwellOsTest, VirtualTagsAreEmulatedForTheReaderWithTheirEventTexts)
{
    // The third byte counts what follows the 'U': one byte and seven letters make 8. A longer or
    // shorter text needs that byte changed with it.
    const Bytes builtIn = {0xD1, 0x01, 0x08, 'U', 0x01, 't', 'a', 'p', 'w', 'e', 'l', 'l'};
    const std::string started = "Started";
    const struct {
        uint8_t parameter;
        uint8_t tagType;
        const char* logged;
    } cases[] = {{0, NFC_PROP_NFC_TAG_TYPE_4_A, "Starting A emulation"},
                 {1, NFC_PROP_NFC_TAG_TYPE_4_B, "Starting B emulation"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        // A test code answers with the bare text and its closing zero, without id and length, so
        // the answer helper doesn't fit here. "Started" becomes 8 bytes.
        Bytes expected(started.begin(), started.end());
        expected.push_back(0);
        EXPECT_EQ(run(code(NfcTestCode::VirtualTag), {c.parameter}), expected) << tapwell_test::serviceLog(m_harness);
        EXPECT_TRUE(m_harness.service().waitForLog(c.logged));
        nfcdev::VirtualTagVisit visit = m_harness.device().readVirtualTag(c.tagType, std::nullopt, false);
        ASSERT_TRUE(visit.selected);
        EXPECT_EQ(visit.messages, std::vector<Bytes>{builtIn});
        EXPECT_TRUE(visit.identifier.empty());
        // The query shows one event text at a time. Each event is therefore awaited before the
        // reader causes the next, or the earlier text could be replaced unseen.
        EXPECT_TRUE(waitForEventText("Tag Selected"));
        m_harness.device().readVirtualTag(c.tagType, builtIn, false);
        EXPECT_TRUE(waitForEventText("Tag Written"));
        ASSERT_TRUE(m_harness.device().leaveVirtualTag(c.tagType));
        EXPECT_TRUE(waitForEventText("Reader Left"));
    }
    EXPECT_EQ(m_harness.device().emulatedVirtualTags(), 2u);
    expectServing();
}

TEST_F(TapwellOsTest, ImmunityTestReadsPresentedTagsLogsEachCycleAndTakesTheFeaturesAway)
{
    // A service is switched on first, so that the 0 read further down shows that the immunity test
    // took it away and not that it was never set.
    ASSERT_EQ(call(m_harness, NfcRequest::SetEnabledNfcServices, i32(0x08)).status, kNfcStatusSuccess);
    EXPECT_EQ(run(code(NfcTestCode::ImmunityTest)), Bytes{0});
    ASSERT_TRUE(m_harness.service().waitForLog("Starting immunity test"));
    // No card is in the field yet, so the first cycle has to run into its detection timeout.
    ASSERT_TRUE(m_harness.service().waitForLog("Tag detection TIMEOUT", 30000));
    EXPECT_EQ(query(variable(NfcTestVariable::ImmunityStatus)), answer(0, "Present Tag"));

    // Nothing is allowed any more.
    tapwell_test::Reply enabled = callValue(m_harness, NfcRequest::GetEnabledNfcServices);
    EXPECT_EQ(enabled.status, kNfcStatusSuccess);
    EXPECT_EQ(enabled.value, 0);
    EXPECT_EQ(call(m_harness, NfcRequest::SetEnabledNfcServices, i32(0x08)).status, kNfcStatusFeaturesNotInForce);

    uint32_t card =
        m_harness.device().placeCard(nfcdev::cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_2, {1, 2, 3, 4, 5, 6, 7}));
    ASSERT_TRUE(m_harness.service().waitForLog("Tag OK", 30000)) << tapwell_test::serviceLog(m_harness);
    // The tag holds no NDEF message: failures before a first good read
    // leave the status.
    ASSERT_TRUE(m_harness.service().waitForLogCount("Read FAILED", 6, 60000)) << tapwell_test::serviceLog(m_harness);
    // Six failures are one more than the five that count after a good read, so this shows that the
    // number alone doesn't change the status.
    EXPECT_EQ(query(variable(NfcTestVariable::ImmunityStatus)), answer(0, "Present Tag"));
    m_harness.device().removeCard(card);
    // The log keeps the timeouts from before the card was placed. Counting them after its removal
    // and waiting for one more makes sure that a new cycle has found the field empty.
    size_t timeouts = 0;
    for (const std::string& line : m_harness.service().logLines())
        timeouts += line.find("Tag detection TIMEOUT") != std::string::npos;
    ASSERT_TRUE(m_harness.service().waitForLogCount("Tag detection TIMEOUT", timeouts + 1, 30000));
    EXPECT_EQ(query(variable(NfcTestVariable::ImmunityStatus)), answer(0, "Present Tag"));
    expectServing();

    std::string log = immunityLog();
    // Searching backwards from position 0 can match only there, so this checks how the log begins.
    EXPECT_EQ(log.rfind("NFC UMD Logging: ", 0), 0u) << log;
    for (const char* entry :
         {": Starting immunity test\n", ": Starting cycle\n", ": Tag detection OK\n", ": Tag detection TIMEOUT\n",
          ": Connection OK\n", ": Tag OK\n", ": Read FAILED\n", ": Cleaning up\n", ": closing log\n"}) {
        SCOPED_TRACE(entry);
        EXPECT_NE(log.find(entry), std::string::npos);
    }
    // One closing line per finished cycle: every cycle but the running one.
    size_t cycles = 0;
    size_t closings = 0;
    for (size_t at = log.find(": Starting cycle\n"); at != std::string::npos;
         at = log.find(": Starting cycle\n", at + 1))
        ++cycles;
    for (size_t at = log.find(": closing log\n"); at != std::string::npos; at = log.find(": closing log\n", at + 1))
        ++closings;
    // The snapshot may fall inside a cycle or between two. With three starts, two or three closing
    // lines are right. Adding 1 to the closings avoids an unsigned subtraction.
    EXPECT_GE(cycles, 2u);
    EXPECT_GE(closings + 1, cycles);
    EXPECT_LE(closings, cycles);
}

TEST_F(TapwellOsTest, ImmunityTestRunsAfterAGoodReadAndReportsFiveFailuresAfterIt)
{
    const Bytes message = {0xD1, 0x01, 0x05, 'U', 0x01, 'i', '.', 'i', 'o'};
    nfcdev::RfCard tag = nfcdev::cards::ndefTagWithMessages(NFC_PROP_NFC_TAG_TYPE_2, {1, 2, 3, 4, 5, 6, 7}, {message});
    const Bytes running = answer(0, "Running");
    // Counts the failures logged so far, as a base for waiting on further ones.
    auto readsFailed = [&] {
        size_t count = 0;
        for (const std::string& text : m_harness.service().logTexts())
            count += text == "Read FAILED";
        return count;
    };
    auto waitForStatus = [&](const std::string& text) {
        for (int i = 0; i < 1000; ++i) {
            if (query(variable(NfcTestVariable::ImmunityStatus)) == answer(0, text))
                return true;
            usleep(10000);
        }
        return false;
    };
    // Reads that fail before the first good one change nothing.
    m_harness.device().failNext(kDriverNdefRead, 100000, static_cast<int32_t>(W_ERROR_RF_COMMUNICATION));
    EXPECT_EQ(run(code(NfcTestCode::ImmunityTest)), Bytes{0});
    ASSERT_TRUE(m_harness.service().waitForLog("Starting immunity test"));
    // The tag comes only after the failures are in place, otherwise an early good read could slip
    // in and start the counting.
    m_harness.device().placeCard(tag);
    ASSERT_TRUE(m_harness.service().waitForLogCount("Read FAILED", 6, 60000)) << tapwell_test::serviceLog(m_harness);
    EXPECT_EQ(query(variable(NfcTestVariable::ImmunityStatus)), answer(0, "Present Tag"));

    // A count of zero withdraws the failures that are left of the 100000.
    m_harness.device().failNext(kDriverNdefRead, 0, 0);
    ASSERT_TRUE(m_harness.service().waitForLog("Read OK", 30000)) << tapwell_test::serviceLog(m_harness);
    EXPECT_TRUE(waitForStatus("Running"));

    // Five failures after it are reported.
    size_t before = readsFailed();
    m_harness.device().failNext(kDriverNdefRead, 100000, static_cast<int32_t>(W_ERROR_TIMEOUT));
    ASSERT_TRUE(m_harness.service().waitForLogCount("Read FAILED", before + 5, 60000));
    // Polled, because the log line of the fifth failure may appear before the status changes.
    EXPECT_TRUE(waitForStatus(">= 5 FAILURES")) << tapwell_test::serviceLog(m_harness);
    m_harness.device().failNext(kDriverNdefRead, 0, 0);
    // One good read is enough to bring the status back from the failure text.
    EXPECT_TRUE(waitForStatus("Running"));
    expectServing();
    std::string log = immunityLog();
    EXPECT_NE(log.find(": Message contents OK\n"), std::string::npos);
    EXPECT_NE(log.find(": Read OK\n"), std::string::npos);
}

TEST_F(TapwellOsTest, ImmunityTestWithoutTheSdCardEndsItsThreadAndTapwellGoesOn)
{
    ASSERT_TRUE(unmountMedia("/media/usd/"));
    // The code is answered with 0 although the test then fails to open its log, so only the log
    // line and the status reveal the failure.
    EXPECT_EQ(run(code(NfcTestCode::ImmunityTest)), Bytes{0});
    EXPECT_TRUE(m_harness.service().waitForLog("LogSDInit() FAILED"));
    EXPECT_EQ(query(variable(NfcTestVariable::ImmunityStatus)), answer(0, "Not Running"));
    EXPECT_EQ(run(code(NfcTestCode::PulsePeriod), littleEndian(300)), Bytes{0});
    expectServing();
}

// Stands outside the fixture, whose TearDown demands exit code 0. Here tapwell has to end by
// itself with code 1, so the test waits for the exit and doesn't ask for it.
TEST(TapwellOsTestChannel, EngineeringScreensThatHangUpEndTapwellThroughItsCrashPath)
{
    TapwellHarness harness;
    ASSERT_TRUE(harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(harness);
    ASSERT_TRUE(harness.engineering().waitForChannels());
    harness.hangUpEngineering();
    jvmpeer::ExitStatus status = harness.waitExit();
    EXPECT_TRUE(status.exited && status.code == 1) << tapwell_test::serviceLog(harness);
    EXPECT_TRUE(harness.service().logContains("Aborting!")) << tapwell_test::serviceLog(harness);
}

} // namespace
