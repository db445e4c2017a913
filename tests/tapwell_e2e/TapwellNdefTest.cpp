// NDEF messages and tags through the real tapwell, the simulated JVM and the
// RF world: messages detected on tags (259, 263), read (265, 266, 272, 311),
// built and changed (267, 268, 270, 271), tags written, erased and locked
// (269, 305, 306, 307), and the stack's errors as each request maps them.
#include "NdefRequests.h"

#include "nfcdev/RfCard.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/NdefDriverProtocol.h"
#include "opennfc/OpenNfc.h"
#include "utilities/OpType.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

using jvmpeer::Bytes;
using nfcdev::RfCard;
using nfcdev::TapwellHarness;
using tapwell_test::CardReport;
using tapwell_test::kTnfAny;
using tapwell_test::kTnfWellKnown;
using tapwell_test::MessageReply;
using tapwell_test::NdefClient;
using tapwell_test::NdefDetected;

namespace cards = nfcdev::cards;

namespace {

// Sent as a one-element array by connectTo(), so its listener hears of NDEF tags as cards. This is
// separate from the NDEF listeners, which receive messages.
constexpr uint8_t kKindNdef = 3;
constexpr int32_t kMaxNdefRegistrations = 100;
// The limit in bytes for a whole message with its record headers, not for the payload alone.
constexpr uint32_t kMaxMessage = 40960;

// Shared by the tags of these tests, so a tag that is placed again comes back with the same
// identifier.
const Bytes kUid = {0x04, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36};

class TapwellNdef : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(m_harness);
        ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    }
    void TearDown() override
    {
        jvmpeer::ExitStatus status = m_harness.terminate();
        EXPECT_TRUE(status.exited && status.code == 0) << tapwell_test::serviceLog(m_harness);
    }

    // A card listener for NDEF tags, and the connection to the card placed.
    int32_t connectTo(RfCard card, uint32_t* placed = nullptr)
    {
        // Registered on the first call and reused by later ones, so a test can connect to several
        // cards in a row. Tests also pass m_cardListener as a live handle of the wrong type, which
        // works only after a first connectTo().
        if (m_cardListener == 0) {
            tapwell_test::Reply listener =
                tapwell_test::callValue(m_harness, NfcRequest::RegisterForDetectionTypes,
                                        jvmpeer::PeerEncoder().byteArray({kKindNdef}).bytes());
            EXPECT_EQ(listener.status, kNfcStatusSuccess);
            m_cardListener = listener.value;
        }
        // The card goes in only after the listener exists. Its id is handed out before the wait
        // for the report, so the caller can remove the card even if no report comes.
        uint32_t id = m_harness.device().placeCard(std::move(card));
        if (placed != nullptr)
            *placed = id;
        std::optional<jvmpeer::PeerDatagram> datagram =
            tapwell_test::receiveOf(m_harness, NfcNotification::CardDetected);
        EXPECT_TRUE(datagram) << tapwell_test::serviceLog(m_harness);
        return datagram ? tapwell_test::decodeCardReport(*datagram).connection : 0;
    }
    // Asks for the close asynchronously, so the result arrives as a notification and not as a
    // reply. Notifications that come before it are kept in m_early for nextDetected(). Without a
    // result within 10 seconds the answer is -1.
    int32_t closeConnection(int32_t connection)
    {
        m_harness.bridge().sendAsync(nfcCode(NfcAsync::CloseConnection),
                                     jvmpeer::PeerEncoder().int32(connection).byte(0).bytes());
        // The notify listener may hand out a message before the reply.
        std::optional<jvmpeer::PeerDatagram> reply =
            tapwell_test::receiveOf(m_harness, NfcNotification::CloseConnectionResult, 10000, &m_early);
        return reply ? reply->decoder().int32() : -1;
    }
    // The next detected NDEF message, first from those set aside by closeConnection() and then
    // from the bridge. The timeout counts only for the second part. A test that read the bridge
    // directly could miss a message that arrived during a close.
    std::optional<NdefDetected> nextDetected(int timeoutMs = 10000)
    {
        for (auto at = m_early.begin(); at != m_early.end(); ++at) {
            // Other notifications stay in m_early, and the search goes on from the oldest to the
            // newest.
            if (at->type != nfcCode(NfcNotification::NdefMessageDetected))
                continue;
            jvmpeer::PeerDecoder decoder = at->decoder();
            NdefDetected out;
            out.listener = decoder.int32();
            out.message = decoder.int32();
            out.records = decoder.int32();
            out.length = decoder.int32();
            // Taken out so that the same message is not handed out twice. The erase invalidates
            // the iterator, so the fields are copied first and the loop is left right after.
            m_early.erase(at);
            return out;
        }
        return tapwell_test::nextNdefDetected(m_harness, timeoutMs);
    }

    // Whether a line of the service's log so far has the text in it.
    // Waits for a log line holding `part`: the service writes its line
    // before its reply, but the line may reach the log after the reply.
    bool logHas(const std::string& part)
    {
        // 1000 rounds of 10 ms, so a text that never appears costs about ten seconds before the
        // answer is false.
        for (int i = 0; i < 1000; ++i) {
            for (const std::string& text : m_harness.service().logTexts())
                if (text.find(part) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TapwellHarness m_harness;
    // Built from m_harness, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    NdefClient m_ndef{m_harness};
    int32_t m_cardListener = 0;
    std::vector<jvmpeer::PeerDatagram> m_early;
};

TEST_F(TapwellNdef, ATagWithAUriMessageIsDetectedAndItsRecordAndBytesRead)
{
    const Bytes uri = tapwell_test::uriMessage(0x04, "example.org/tag");
    tapwell_test::Reply listener = m_ndef.registerListener(kTnfAny);
    ASSERT_EQ(listener.status, kNfcStatusSuccess);
    // The top byte of a handle holds its operation type. The cast to unsigned keeps the shift from
    // dragging a sign bit along.
    EXPECT_EQ(static_cast<uint32_t>(listener.value) >> 24, static_cast<uint32_t>(OP_NDEF_TAG_DETECT));
    m_harness.device().placeCard(cards::ndefTagWithMessages(NFC_PROP_NFC_TAG_TYPE_2, kUid, {uri}));

    std::optional<NdefDetected> detected = nextDetected();
    ASSERT_TRUE(detected) << tapwell_test::serviceLog(m_harness);
    EXPECT_EQ(detected->listener, listener.value);
    EXPECT_EQ(static_cast<uint32_t>(detected->message) >> 24, static_cast<uint32_t>(OP_NDEF_MESSAGE));
    EXPECT_EQ(detected->records, 1);
    // The length is that of the whole encoded message, headers included, not of the payload.
    EXPECT_EQ(detected->length, static_cast<int32_t>(uri.size()));

    tapwell_test::RecordReply record = m_ndef.record(detected->message, 0);
    EXPECT_EQ(record.status, kNfcStatusSuccess);
    EXPECT_EQ(record.tnf, kTnfWellKnown);
    EXPECT_EQ(record.type, (Bytes{'U'}));
    EXPECT_EQ(record.identifier, Bytes{});
    // The payload of a URI record starts with its prefix code, the 0x04 given to uriMessage()
    // above, and the text follows without it.
    Bytes payload = {0x04};
    for (char c : std::string("example.org/tag"))
        payload.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(record.payload, payload);
    // The message has one record, so 0 is the only valid index. One past the end and a negative
    // index get the same status.
    EXPECT_EQ(m_ndef.record(detected->message, 1).status, 7);
    EXPECT_EQ(m_ndef.record(detected->message, -1).status, 7);

    auto [status, bytes] = m_ndef.bytes(detected->message);
    EXPECT_EQ(status, kNfcStatusSuccess);
    EXPECT_EQ(bytes, uri);
    EXPECT_EQ(m_ndef.close(detected->message), kNfcStatusSuccess);
    // The close ended the handle, so a later read of its bytes finds nothing under it.
    EXPECT_EQ(m_ndef.bytes(detected->message).first, kNfcStatusBadHandle);
}

TEST_F(TapwellNdef, MatchingListenersShareOneMessageAndEachHasItsOwnHandle)
{
    const Bytes uri = tapwell_test::uriMessage(0x01, "kavro.test");
    int32_t anyFirst = m_ndef.registerListener(kTnfAny).value;
    int32_t anySecond = m_ndef.registerListener(kTnfAny).value;
    int32_t typed = m_ndef.registerListener(kTnfWellKnown, u"U").value;
    tapwell_test::Reply other = m_ndef.registerListener(kTnfWellKnown, u"T");
    ASSERT_EQ(other.status, kNfcStatusSuccess);
    m_harness.device().placeCard(cards::ndefTagWithMessages(NFC_PROP_NFC_TAG_TYPE_2, kUid, {uri}));

    // Sets, because the order in which the listeners are told is not part of the test. A handle
    // given out twice would also show, as it would leave fewer than three in the set.
    std::set<int32_t> listeners;
    std::set<int32_t> handles;
    for (int i = 0; i < 3; ++i) {
        std::optional<NdefDetected> detected = nextDetected();
        ASSERT_TRUE(detected) << tapwell_test::serviceLog(m_harness);
        listeners.insert(detected->listener);
        handles.insert(detected->message);
    }
    EXPECT_EQ(listeners, (std::set<int32_t>{anyFirst, anySecond, typed}));
    // Fatal, since the code below steps to the second and third handle and would run past the end
    // of a smaller set.
    ASSERT_EQ(handles.size(), 3u);
    // A short wait is used because nothing is expected. The three matching notifications have
    // already been taken, so anything that arrives now would be one too many.
    EXPECT_FALSE(nextDetected(300)) << "the text listener matches nothing";

    // Closing one handle leaves the message to the others.
    auto handle = handles.begin();
    EXPECT_EQ(m_ndef.close(*handle), kNfcStatusSuccess);
    for (++handle; handle != handles.end(); ++handle)
        EXPECT_EQ(m_ndef.bytes(*handle).second, uri);

    // A change through one of the sharing handles gives it a copy.
    int32_t changed = *std::next(handles.begin());
    // The set is sorted and its first handle is closed by now, so the second is the one to change
    // and the third the one to compare with.
    int32_t untouched = *std::next(handles.begin(), 2);
    EXPECT_EQ(m_ndef.append(changed, tapwell_test::kTnfMedia, u"text/plain", Bytes{'i', 'd'}, Bytes{'h', 'i'}),
              kNfcStatusSuccess);
    Bytes expected = uri;
    // The message end flag belongs on the last record only. The URI record was the last and loses
    // it, so a header of 0xD1 becomes 0x91, and the appended record carries the flag instead.
    expected[0] &= static_cast<uint8_t>(~tapwell_test::kMe);
    // ndefRecord() takes the payload before the identifier, the reverse of append(), so the two
    // byte arrays are swapped here on purpose.
    Bytes appended = tapwell_test::ndefRecord(tapwell_test::kMe, tapwell_test::kTnfMedia, "text/plain", Bytes{'h', 'i'},
                                              Bytes{'i', 'd'});
    expected.insert(expected.end(), appended.begin(), appended.end());
    EXPECT_EQ(m_ndef.bytes(changed).second, expected);
    // The other handle still reads the message without the new record, which shows that the append
    // went to a copy.
    EXPECT_EQ(m_ndef.bytes(untouched).second, uri);
    EXPECT_TRUE(logHas("[NDEF] Clone: "));
    // Its identifier is taken now.
    EXPECT_EQ(m_ndef.append(changed, tapwell_test::kTnfMedia, u"text/plain", Bytes{'i', 'd'}, Bytes{'x'}),
              kNfcStatusInvalidParameter);
    // The refused append must not leave part of its record behind.
    EXPECT_EQ(m_ndef.bytes(changed).second, expected);
}

TEST_F(TapwellNdef, AnAppendPastTheLimitAnswers9AndLeavesTheMessageAsItWas)
{
    tapwell_test::Reply message = m_ndef.create();
    ASSERT_EQ(message.status, kNfcStatusSuccess);
    EXPECT_EQ(static_cast<uint32_t>(message.value) >> 24, static_cast<uint32_t>(OP_NDEF_MESSAGE));
    // A record with this payload takes 9 more bytes: flags, type length, a 4-byte payload length
    // and the three characters of the type. Four of them make 4 * 10009 = 40036 bytes, which
    // leaves 924 below the limit.
    const Bytes chunk(10000, 0xAB);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(m_ndef.append(message.value, tapwell_test::kTnfMedia, u"a/b", std::nullopt, chunk),
                  kNfcStatusSuccess);
    std::optional<Bytes> before = m_ndef.bytes(message.value).second;
    ASSERT_TRUE(before);
    // The difference below is unsigned, so a message already at or past the limit would wrap to a
    // huge payload size or leave nothing to add.
    ASSERT_LT(before->size(), kMaxMessage);
    // The payload alone would fill the message to exactly 40960 bytes. Its 9 bytes of header and
    // type push it over: 924 + 9 = 933 is the record size the log line gives, and 40036 + 933 =
    // 40969 is past the limit.
    EXPECT_EQ(m_ndef.append(message.value, tapwell_test::kTnfMedia, u"a/b", std::nullopt,
                            Bytes(kMaxMessage - before->size(), 1)),
              kNfcStatusOutOfMemory);
    EXPECT_EQ(m_ndef.bytes(message.value).second, before);
    EXPECT_TRUE(m_harness.service().waitForLog("NDEF message will be >40960 bytes limit after append (rec=" +
                                               std::to_string(9 + kMaxMessage - before->size()) +
                                               "). Abort operation."));

    // The TNF rules of a new record.
    struct RuleCase {
        // An absent type, identifier or payload goes out as absent and not as an empty value,
        // which the rules below depend on.
        uint8_t tnf;
        std::optional<std::u16string> type;
        std::optional<Bytes> identifier;
        std::optional<Bytes> payload;
        int32_t status;
    };
    // TNF 0 is an empty record, so a type, an identifier and a payload are each refused on their
    // own. TNF 5 and 6 are tried with a type, which they may not have. A type of 256 characters
    // does not fit the one-byte type length. The last row is the one that succeeds.
    const RuleCase rules[] = {
        {0, u"x", std::nullopt, std::nullopt, kNfcStatusInvalidArgument},
        {0, std::nullopt, Bytes{1}, std::nullopt, kNfcStatusInvalidArgument},
        {0, std::nullopt, std::nullopt, Bytes{1}, kNfcStatusInvalidArgument},
        {5, u"x", std::nullopt, Bytes{1}, kNfcStatusInvalidArgument},
        {6, u"x", std::nullopt, Bytes{1}, kNfcStatusInvalidArgument},
        {1, std::u16string(256, u'a'), std::nullopt, Bytes{1}, kNfcStatusInvalidArgument},
        {5, std::nullopt, std::nullopt, Bytes{1, 2}, kNfcStatusSuccess},
    };
    // The rows all append to this one message, so its bytes at the end show whether a refused row
    // left something behind.
    tapwell_test::Reply small = m_ndef.create();
    for (const RuleCase& rule : rules)
        EXPECT_EQ(m_ndef.append(small.value, rule.tnf, rule.type, rule.identifier, rule.payload), rule.status)
            << static_cast<int>(rule.tnf);
    // Just the record of the last row. It is both first and last in the message, so its flags are
    // begin and end together, 0xC0.
    EXPECT_EQ(m_ndef.bytes(small.value).second, tapwell_test::ndefRecord(0xC0, 5, "", Bytes{1, 2}));
}

TEST_F(TapwellNdef, BuildChecksTheBytesAndTheLimit)
{
    const Bytes text = tapwell_test::textMessage("hello");
    std::vector<int32_t> built = m_ndef.build(text);
    // The reply has three words: the status, the handle of the new message and its record count.
    // The size is asserted because the words are read by index.
    ASSERT_EQ(built.size(), 3u);
    EXPECT_EQ(built[0], kNfcStatusSuccess);
    EXPECT_EQ(built[2], 1);
    EXPECT_EQ(m_ndef.bytes(built[1]).second, text);
    EXPECT_EQ(m_ndef.build(std::nullopt)[0], 21) << "an absent array is no message";
    // One byte short, so the header announces more payload than there is.
    Bytes truncated(text.begin(), text.end() - 1);
    EXPECT_EQ(m_ndef.build(truncated)[0], 21);
    // 40961 zero bytes are no well-formed message either, so the status for the limit shows that
    // the size is judged before the contents.
    EXPECT_EQ(m_ndef.build(Bytes(kMaxMessage + 1, 0))[0], kNfcStatusOutOfMemory);
    // A handle of another type is not closed as a message.
    EXPECT_EQ(m_ndef.close(m_ndef.registerListener(kTnfAny).value), kNfcStatusBadHandle);
}

TEST_F(TapwellNdef, ATagsMessagesAreReadAsAChainButNotifiedOnesHaveNoNext)
{
    const Bytes first = tapwell_test::uriMessage(0x01, "one.test");
    const Bytes second = tapwell_test::textMessage("two");
    uint32_t card = 0;
    int32_t connection = connectTo(cards::ndefTagWithMessages(NFC_PROP_NFC_TAG_TYPE_2, kUid, {first, second}), &card);
    MessageReply read = m_ndef.read(connection);
    ASSERT_EQ(read.status, kNfcStatusSuccess) << tapwell_test::serviceLog(m_harness);
    // The count and the length describe the first message alone, not the two on the tag together.
    EXPECT_EQ(read.records, 1);
    EXPECT_EQ(read.length, static_cast<int32_t>(first.size()));
    // The chain is followed from the handle of a message, not from the connection, and each step
    // gives a handle of its own.
    MessageReply next = m_ndef.readNext(read.message);
    ASSERT_EQ(next.status, kNfcStatusSuccess);
    EXPECT_NE(next.message, read.message);
    EXPECT_EQ(m_ndef.bytes(next.message).second, second);
    // 16 marks the end of the chain. The same status answers the read below for a type that no
    // message on the tag has.
    EXPECT_EQ(m_ndef.readNext(next.message).status, 16);
    // A read for text records starts the chain at the second message.
    MessageReply typed = m_ndef.read(connection, kTnfWellKnown, u"T");
    ASSERT_EQ(typed.status, kNfcStatusSuccess);
    EXPECT_EQ(m_ndef.bytes(typed.message).second, second);
    EXPECT_EQ(m_ndef.read(connection, kTnfWellKnown, u"Sp").status, 16);
    // A live handle of another type is refused like an unknown one.
    EXPECT_EQ(m_ndef.read(m_cardListener).status, kNfcStatusBadHandle);
    EXPECT_EQ(closeConnection(connection), kNfcStatusSuccess);

    // A message handed to a listener has no next.
    m_harness.device().removeCard(card);
    int32_t listener = m_ndef.registerListener(kTnfAny).value;
    // The card listener from connectTo() is still registered, so this tag is reported as a card as
    // well. That connection is closed before the message is awaited; if the message comes during
    // the close, nextDetected() finds it in m_early.
    m_harness.device().placeCard(cards::ndefTagWithMessages(NFC_PROP_NFC_TAG_TYPE_2, kUid, {first, second}));
    std::optional<jvmpeer::PeerDatagram> report = tapwell_test::receiveOf(m_harness, NfcNotification::CardDetected);
    ASSERT_TRUE(report);
    EXPECT_EQ(closeConnection(tapwell_test::decodeCardReport(*report).connection), kNfcStatusSuccess);
    std::optional<NdefDetected> detected = nextDetected();
    ASSERT_TRUE(detected) << tapwell_test::serviceLog(m_harness);
    EXPECT_EQ(detected->listener, listener);
    // The tag does hold a second message, yet the answer is 12, not supported, and not the 16 that
    // ends a chain.
    EXPECT_EQ(m_ndef.readNext(detected->message).status, 12);
}

TEST_F(TapwellNdef, AWriteBetweenDetectionAndNotificationSuppressesTheNotification)
{
    // Registered before the tag comes, so that there is a notification to suppress at all.
    int32_t listener = m_ndef.registerListener(kTnfAny).value;
    ASSERT_NE(listener, 0);
    uint32_t card = 0;
    int32_t connection =
        connectTo(cards::ndefTagWithMessages(NFC_PROP_NFC_TAG_TYPE_2, kUid, {tapwell_test::textMessage("old")}), &card);
    std::vector<int32_t> built = m_ndef.build(tapwell_test::uriMessage(0x02, "new.test"));
    ASSERT_EQ(built[0], kNfcStatusSuccess);
    // The write has to happen while the connection from the detection is still open. After the
    // close below the listener could already have been told of the old message.
    EXPECT_EQ(m_ndef.write(connection, built[1]), kNfcStatusSuccess);
    EXPECT_EQ(closeConnection(connection), kNfcStatusSuccess);
    EXPECT_TRUE(m_harness.service().waitForLog("Skip NDEF notification")) << tapwell_test::serviceLog(m_harness);
    // The log line above shows that the decision was already taken, so a short wait is enough to
    // see that no message follows.
    EXPECT_FALSE(nextDetected(300));

    // The next time the tag comes, its new message is handed out.
    m_harness.device().removeCard(card);
    // A new simulated tag with the same identifier that carries the new message from the start.
    // What it shows is that the suppression ends with the first visit, not that the write was
    // stored.
    RfCard again =
        cards::ndefTagWithMessages(NFC_PROP_NFC_TAG_TYPE_2, kUid, {tapwell_test::uriMessage(0x02, "new.test")});
    m_harness.device().placeCard(again);
    std::optional<jvmpeer::PeerDatagram> report = tapwell_test::receiveOf(m_harness, NfcNotification::CardDetected);
    ASSERT_TRUE(report);
    EXPECT_EQ(closeConnection(tapwell_test::decodeCardReport(*report).connection), kNfcStatusSuccess);
    std::optional<NdefDetected> detected = nextDetected();
    ASSERT_TRUE(detected) << tapwell_test::serviceLog(m_harness);
    EXPECT_EQ(m_ndef.bytes(detected->message).second, tapwell_test::uriMessage(0x02, "new.test"));
}

TEST_F(TapwellNdef, The101stRegistrationAnswers32AndTheCountStays100)
{
    std::vector<int32_t> listeners;
    for (int i = 0; i < kMaxNdefRegistrations; ++i) {
        tapwell_test::Reply reply = m_ndef.registerListener(kTnfAny);
        // Fatal, with the index in the output, because the steps below need exactly 100
        // registrations in place.
        ASSERT_EQ(reply.status, kNfcStatusSuccess) << i;
        listeners.push_back(reply.value);
    }
    tapwell_test::Reply over = m_ndef.registerListener(kTnfAny);
    EXPECT_EQ(over.status, kNfcStatusLimitReached);
    // A refused registration gives no handle.
    EXPECT_EQ(over.value, 0);
    // One registration is given back, and exactly one new one fits. Had the refused attempt been
    // counted, the first of the two below would fail as well.
    EXPECT_EQ(m_ndef.deregister(listeners.back()), kNfcStatusSuccess);
    EXPECT_EQ(m_ndef.registerListener(kTnfAny).status, kNfcStatusSuccess);
    EXPECT_EQ(m_ndef.registerListener(kTnfAny).status, kNfcStatusLimitReached);
    // A type of 256 characters is refused.
    EXPECT_EQ(m_ndef.deregister(listeners.front()), kNfcStatusSuccess);
    // A place was freed just before, so the refusal is about the length and not about the limit.
    // The refused type does not use up that place: the one of 255 characters, the longest
    // accepted, still gets it.
    EXPECT_EQ(m_ndef.registerListener(kTnfWellKnown, std::u16string(256, u'x')).status, kNfcStatusInvalidParameter);
    EXPECT_EQ(m_ndef.registerListener(kTnfWellKnown, std::u16string(255, u'x')).status, kNfcStatusSuccess);
}

TEST_F(TapwellNdef, WithReaderWriterOffARegistrationWaitsForTheFeature)
{
    // Takes back what SetUp enabled, so that the registration meets a service without
    // reader/writer.
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, 0), kNfcStatusSuccess);
    tapwell_test::Reply listener = m_ndef.registerListener(kTnfAny);
    ASSERT_EQ(listener.status, kNfcStatusSuccess);
    EXPECT_TRUE(
        m_harness.service().waitForLog("Deferring enabling of NDEF listener - NFC_CAP_QS_READER_WRITER disabled "));
    // The client has a valid handle already, but nothing has been registered with the device for
    // it yet.
    EXPECT_TRUE(m_harness.device().readerListeners().empty());
    // Enabling the feature is what brings the deferred listener to the device; the client does not
    // register again.
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    // The pre-read, notify and Type 4 check listeners.
    EXPECT_EQ(m_harness.device().readerListeners().size(), 3u);
    m_harness.device().placeCard(
        cards::ndefTagWithMessages(NFC_PROP_NFC_TAG_TYPE_2, kUid, {tapwell_test::textMessage("late")}));
    std::optional<NdefDetected> detected = nextDetected();
    ASSERT_TRUE(detected) << tapwell_test::serviceLog(m_harness);
    // The handle given out while the feature was off is the one the notification names.
    EXPECT_EQ(detected->listener, listener.value);
    EXPECT_EQ(m_ndef.deregister(listener.value), kNfcStatusSuccess);
    // The three device listeners serve the client registrations together and go away with the last
    // of them.
    EXPECT_TRUE(m_harness.device().readerListeners().empty());
}

TEST_F(TapwellNdef, TagsAreWrittenFormattedErasedAndLocked)
{
    const Bytes uri = tapwell_test::uriMessage(0x03, "written.test");
    // Built once and written to several tags; a write does not use up the message handle.
    std::vector<int32_t> built = m_ndef.build(uri);
    ASSERT_EQ(built[0], kNfcStatusSuccess);

    // A formattable tag: reading and erasing answer 35, a write formats it.
    int32_t blank = connectTo(cards::formattableUltralight(kUid));
    EXPECT_EQ(m_ndef.read(blank).status, 35);
    EXPECT_EQ(m_ndef.erase(blank), 35);
    EXPECT_EQ(m_ndef.lock(blank), 35);
    EXPECT_EQ(m_ndef.isLocked(blank).first, 35);
    EXPECT_EQ(m_ndef.write(blank, built[1]), kNfcStatusSuccess) << tapwell_test::serviceLog(m_harness);
    EXPECT_TRUE(m_harness.service().waitForLog("Card was not NFC compliant, but has now been formatted"));
    MessageReply read = m_ndef.read(blank);
    ASSERT_EQ(read.status, kNfcStatusSuccess);
    EXPECT_EQ(m_ndef.bytes(read.message).second, uri);
    EXPECT_EQ(m_ndef.isLocked(blank), (std::pair<int32_t, uint8_t>{kNfcStatusSuccess, 0}));
    EXPECT_EQ(m_ndef.erase(blank), kNfcStatusSuccess);
    // The erased tag stays formatted: reading it now finds no message and answers 16, no longer
    // the 35 of the blank tag.
    EXPECT_EQ(m_ndef.read(blank).status, 16);
    // With both extra arguments set to 1 the write goes through and the tag is locked afterwards.
    // From here on writing, locking and erasing answer 15, so this must stay the last change to
    // the tag.
    EXPECT_EQ(m_ndef.write(blank, built[1], 1, 1), kNfcStatusSuccess);
    EXPECT_EQ(m_ndef.isLocked(blank), (std::pair<int32_t, uint8_t>{kNfcStatusSuccess, 1}));
    EXPECT_EQ(m_ndef.write(blank, built[1]), 15);
    EXPECT_EQ(m_ndef.lock(blank), 15);
    EXPECT_EQ(m_ndef.erase(blank), 15);
    EXPECT_EQ(closeConnection(blank), kNfcStatusSuccess);

    // A tag that cannot be locked, and one too small for the message.
    RfCard unlockable = cards::ndefTagWithMessages(NFC_PROP_NFC_TAG_TYPE_2, kUid, {});
    // Takes effect only because it is set before the card is handed to connectTo().
    unlockable.ndef->lockable = false;
    int32_t connection = connectTo(unlockable);
    EXPECT_EQ(m_ndef.lock(connection), 18);
    // A write that asks for the lock fails with the same 18 as the lock request itself.
    EXPECT_EQ(m_ndef.write(connection, built[1], 1, 0), 18);
    EXPECT_EQ(closeConnection(connection), kNfcStatusSuccess);
    // Room for 8 bytes only, while the message needs 17: four for header and type, one for the
    // prefix code and twelve for the text.
    connection = connectTo(cards::ndefTagWithMessages(NFC_PROP_NFC_TAG_TYPE_2, kUid, {}, 8));
    EXPECT_EQ(m_ndef.write(connection, built[1]), 19);
    // The same wrong handle is tried first in place of the connection and then in place of the
    // message, since each of the two is checked.
    EXPECT_EQ(m_ndef.write(m_cardListener, built[1]), kNfcStatusBadHandle);
    EXPECT_EQ(m_ndef.write(connection, m_cardListener), kNfcStatusBadHandle);
    EXPECT_EQ(closeConnection(connection), kNfcStatusSuccess);
}

// Faults injected at the stack's driver requests, and the status each
// request answers for them.
struct FaultCase {
    // One row: the request the client sends, the driver request that is made to fail below it, the
    // stack error it fails with and the status the client should see.
    NfcRequest request;
    int32_t driverRequest;
    W_ERROR error;
    int32_t status;
};

TEST_F(TapwellNdef, EachRequestMapsTheStacksErrorsAsItsTableSays)
{
    constexpr auto kRead = NfcRequest::ReadNdefMessage;
    constexpr auto kWrite = NfcRequest::WriteNdefMessage;
    constexpr auto kErase = NfcRequest::EraseNdefTag;
    constexpr auto kLock = NfcRequest::LockNdefTag;
    constexpr auto kIsLocked = NfcRequest::IsNdefTagLocked;
    // The same stack error can give different answers. A full tag is 19 for a write but 8 for an
    // erase, a locked tag is 15 for write, erase and lock but 8 for a read, and a timeout is 6
    // except for the locked query, where it is 8. Erase and lock also run through the driver's
    // write request, so that is where their faults are placed.
    const FaultCase cases[] = {
        {kRead, kDriverNdefRead, W_ERROR_ITEM_NOT_FOUND, 16},
        {kRead, kDriverNdefRead, W_ERROR_BAD_HANDLE, 11},
        {kRead, kDriverNdefRead, W_ERROR_BAD_PARAMETER, 10},
        {kRead, kDriverNdefRead, W_ERROR_CONNECTION_COMPATIBILITY, 5},
        {kRead, kDriverNdefRead, W_ERROR_LOCKED_TAG, 8},
        {kRead, kDriverNdefRead, W_ERROR_TIMEOUT, 6},
        {kRead, kDriverNdefRead, W_ERROR_TAG_WRITE, 8},
        {kRead, kDriverNdefRead, W_ERROR_RF_COMMUNICATION, 8},
        {kWrite, kDriverNdefWrite, W_ERROR_ITEM_NOT_FOUND, 8},
        {kWrite, kDriverNdefWrite, W_ERROR_BAD_HANDLE, 11},
        {kWrite, kDriverNdefWrite, W_ERROR_BAD_PARAMETER, 8},
        {kWrite, kDriverNdefWrite, W_ERROR_CONNECTION_COMPATIBILITY, 5},
        {kWrite, kDriverNdefWrite, W_ERROR_LOCKED_TAG, 15},
        {kWrite, kDriverNdefWrite, W_ERROR_TAG_FULL, 19},
        {kWrite, kDriverNdefWrite, W_ERROR_TIMEOUT, 6},
        {kWrite, kDriverNdefWrite, W_ERROR_TAG_WRITE, 20},
        {kWrite, kDriverNdefWrite, W_ERROR_TAG_NOT_LOCKABLE, 18},
        {kErase, kDriverNdefWrite, W_ERROR_ITEM_NOT_FOUND, 8},
        {kErase, kDriverNdefWrite, W_ERROR_BAD_HANDLE, 11},
        {kErase, kDriverNdefWrite, W_ERROR_CONNECTION_COMPATIBILITY, 5},
        {kErase, kDriverNdefWrite, W_ERROR_LOCKED_TAG, 15},
        {kErase, kDriverNdefWrite, W_ERROR_TAG_FULL, 8},
        {kErase, kDriverNdefWrite, W_ERROR_TIMEOUT, 6},
        {kErase, kDriverNdefWrite, W_ERROR_TAG_WRITE, 20},
        {kErase, kDriverNdefWrite, W_ERROR_TAG_NOT_LOCKABLE, 8},
        {kLock, kDriverNdefWrite, W_ERROR_BAD_HANDLE, 11},
        {kLock, kDriverNdefWrite, W_ERROR_BAD_PARAMETER, 8},
        {kLock, kDriverNdefWrite, W_ERROR_CONNECTION_COMPATIBILITY, 5},
        {kLock, kDriverNdefWrite, W_ERROR_LOCKED_TAG, 15},
        {kLock, kDriverNdefWrite, W_ERROR_TIMEOUT, 6},
        {kLock, kDriverNdefWrite, W_ERROR_TAG_WRITE, 8},
        {kLock, kDriverNdefWrite, W_ERROR_TAG_NOT_LOCKABLE, 18},
        {kIsLocked, kDriverCardInfo, W_ERROR_BAD_HANDLE, 11},
        {kIsLocked, kDriverCardInfo, W_ERROR_CONNECTION_COMPATIBILITY, 5},
        {kIsLocked, kDriverCardInfo, W_ERROR_LOCKED_TAG, 8},
        {kIsLocked, kDriverCardInfo, W_ERROR_TIMEOUT, 8},
    };
    // A single tag and connection serve all rows, which lets the check after the loop speak for
    // the whole table.
    int32_t connection = connectTo(
        cards::ndefTagWithMessages(NFC_PROP_NFC_TAG_TYPE_2, kUid, {tapwell_test::uriMessage(0x01, "fault.test")}));
    std::vector<int32_t> built = m_ndef.build(tapwell_test::textMessage("fault"));
    ASSERT_EQ(built[0], kNfcStatusSuccess);
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(testing::Message() << nfcCode(c.request) << " with stack error " << c.error);
        // Armed for one driver request, directly before the call that should use it up. A row
        // naming a driver request that its client request does not reach would leave the fault
        // waiting for a later row.
        m_harness.device().failNext(c.driverRequest, 1, static_cast<int32_t>(c.error));
        int32_t status = -1;
        switch (c.request) {
        case NfcRequest::ReadNdefMessage: {
            MessageReply reply = m_ndef.read(connection);
            status = reply.status;
            // A failed read carries no leftovers: handle, record count and length are all 0.
            EXPECT_EQ(reply.message, 0);
            EXPECT_EQ(reply.records, 0);
            EXPECT_EQ(reply.length, 0);
            break;
        }
        case NfcRequest::WriteNdefMessage:
            status = m_ndef.write(connection, built[1]);
            break;
        case NfcRequest::EraseNdefTag:
            status = m_ndef.erase(connection);
            break;
        case NfcRequest::LockNdefTag:
            status = m_ndef.lock(connection);
            break;
        // Stands for the locked query, the only request in the table without a case above. A new
        // kind of request needs its own case, or it would run this one.
        default: {
            auto [locked, flag] = m_ndef.isLocked(connection);
            status = locked;
            // The flag stays 0 on failure, even when the stack's error is that the tag is locked.
            EXPECT_EQ(flag, 0);
            break;
        }
        }
        EXPECT_EQ(status, c.status);
    }
    // The tag was never changed by a failed request.
    MessageReply read = m_ndef.read(connection);
    ASSERT_EQ(read.status, kNfcStatusSuccess);
    EXPECT_EQ(m_ndef.bytes(read.message).second, tapwell_test::uriMessage(0x01, "fault.test"));
}

TEST_F(TapwellNdef, AWriteToAnUltralightCNeedsItsAccessRights)
{
    RfCard card = cards::formattableUltralight(kUid);
    // Added to the formattable tag before it is placed. This property is what makes the write ask
    // for the access rights first.
    card.properties.push_back(NFC_PROP_MIFARE_UL_C);
    int32_t connection = connectTo(card);
    std::vector<int32_t> built = m_ndef.build(tapwell_test::textMessage("ulc"));
    m_harness.device().failNext(kDriverMifareUlAccessRights, 1, static_cast<int32_t>(W_ERROR_SECURITY));
    // The client sees the same 20 as for a failed tag write; only the log line tells that the
    // access rights were the cause.
    EXPECT_EQ(m_ndef.write(connection, built[1]), 20);
    EXPECT_TRUE(m_harness.service().waitForLog("Fail to get access rights info from MiFare tag"));
    // The fault covered a single request, so the same write now goes through on the same
    // connection.
    EXPECT_EQ(m_ndef.write(connection, built[1]), kNfcStatusSuccess);
    // One query for each of the two writes: the rights are asked for again after the failure.
    EXPECT_EQ(m_harness.device().countOf(kDriverMifareUlAccessRights), 2u);
}

} // namespace
