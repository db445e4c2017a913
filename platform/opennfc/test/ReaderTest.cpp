// The stack's reader calls against the simulated RF world.
#include "nfcdev/NfcDevice.h"
#include "nfcdev/RfCard.h"
#include "nfcdev/StackHarness.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/OpenNfc.h"
#include "opennfc_hal_runtime/Porting.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <semaphore>

using nfcdev::CallbackRecord;
using nfcdev::CardDispatch;
using nfcdev::NfcDevice;
using nfcdev::RfCard;
using nfcdev::StackSession;
namespace cards = nfcdev::cards;

namespace {

using Bytes = std::vector<uint8_t>;

// A reader listener that keeps each card it gets for the test to look at;
// the test ends its turn.
class CardCatcher {
public:
    // Queues failed detections too, with their null connection and error, so next() hands out
    // every call in order of arrival. It does not end the listener's turn; the card stays held
    // until the test does.
    static void detected(void* self, WHandle connection, W_ERROR error)
    {
        auto* catcher = static_cast<CardCatcher*>(self);
        std::lock_guard<std::mutex> lock(catcher->m_mutex);
        catcher->m_cards.push_back({connection, error});
        catcher->m_changed.notify_all();
    }
    // The next card's connection (W_NULL_HANDLE after ten seconds).
    WHandle next(W_ERROR* error = nullptr)
    {
        // Two results look alike: a timeout and a failed detection both return W_NULL_HANDLE. Only
        // the failed detection writes *error, so a test that expects one sets the variable
        // beforehand and checks it afterwards.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return !m_cards.empty(); }))
            return W_NULL_HANDLE;
        // Copies the entry, since pop_front destroys the original.
        auto [connection, result] = m_cards.front();
        m_cards.pop_front();
        if (error != nullptr)
            *error = result;
        return connection;
    }
    // Looks at the queue without waiting. A 0 proves that no card came only after something else
    // has shown that the card's dispatch got past this listener.
    size_t waiting()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_cards.size();
    }
    // An empty type list listens for every card. The stack gets this object's address, so the
    // catcher must outlive its listener, and as there is one handle it should listen once.
    W_ERROR listen(uint8_t priority, const Bytes& types)
    {
        return WReaderListenToCardDetection(&CardCatcher::detected, this, priority, types.data(),
                                            static_cast<uint32_t>(types.size()), &handle);
    }
    // The listener's handle, not a card's. Nothing here closes it; the tests do so themselves or
    // leave it to the session's end.
    WHandle handle = W_NULL_HANDLE;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<WHandle, W_ERROR>> m_cards;
};

// Gives each test a device and a running session, and requires that the stack has freed all its
// memory when the session is gone. Tests place cards on the device and take the connections from a
// CardCatcher.
class ReaderTest : public ::testing::Test {
protected:
    // Comes before the session exists, so the count covers everything the session allocates.
    ReaderTest() : m_quiet(false) { CMemoryResetStatistics(); }
    ~ReaderTest() override
    {
        // Ends the stack first; the count read next must no longer include the session's own
        // memory.
        m_session.reset();
        uint32_t current = 0, peak = 0;
        CMemoryGetStatistics(&current, &peak);
        EXPECT_EQ(current, 0u);
    }
    void SetUp() override
    {
        m_session = std::make_unique<StackSession>();
        ASSERT_EQ(m_session->init(), W_SUCCESS);
    }
    // Returns the properties in the stack's order. The tests compare the whole list, so a changed
    // order fails as well as a missing entry.
    Bytes properties(WHandle connection)
    {
        uint32_t count = 0;
        EXPECT_EQ(WBasicGetConnectionPropertyNumber(connection, &count), W_SUCCESS);
        Bytes list(count);
        EXPECT_EQ(WBasicGetConnectionProperties(connection, list.data(), count), W_SUCCESS);
        return list;
    }

    LogCapture m_quiet;
    jvmpeer::TempRoot m_root;
    NfcDevice m_device;
    std::unique_ptr<StackSession> m_session;
};

const uint8_t kType1Uid[7] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};

TEST_F(ReaderTest, EachKindOfCardTellsItsPropertiesAndConnectionInformation)
{
    // One card and what each information call should say about it. The four W_ERROR fields are the
    // expected results of the part 3, Type 1, MIFARE and NDEF calls; the values that belong to a
    // call are compared only where its result is W_SUCCESS.
    struct Case {
        const char* what;
        RfCard card;
        Bytes properties;
        W_ERROR part3;
        bool typeB;
        uint8_t flags;
        Bytes uid;
        W_ERROR type1;
        W_ERROR mifare;
        uint32_t mifareSize;
        W_ERROR ndef;
    };
    // The result of an information call for a kind the card is not.
    constexpr W_ERROR kNone = W_ERROR_CONNECTION_COMPATIBILITY;
    const Bytes uid7 = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // A blank Ultralight C is expected to look like a plain Ultralight of 64 bytes, since it is
    // not recognised by itself. The type 3 tag is FeliCa and so has no part 3 information. The
    // type 4 tag is made without a serial number but still has a UID to report.
    const Case cases[] = {
        {"ISO 14443-3 A",
         cards::iso14443A({1, 2, 3, 4}),
         {NFC_PROP_ISO_14443_3_A},
         W_SUCCESS,
         false,
         0,
         {1, 2, 3, 4},
         kNone,
         kNone,
         0,
         kNone},
        {"ISO 14443-3 B",
         cards::iso14443B({9, 8, 7, 6}),
         {NFC_PROP_ISO_14443_3_B},
         W_SUCCESS,
         true,
         0,
         {9, 8, 7, 6},
         kNone,
         kNone,
         0,
         kNone},
        {"peer-to-peer target",
         cards::peerToPeerTargetA({5, 5, 5, 5}),
         {NFC_PROP_ISO_14443_3_A},
         W_SUCCESS,
         false,
         W_14_3_FLAG_P2P_TARGET,
         {5, 5, 5, 5},
         kNone,
         kNone,
         0,
         kNone},
        {"ISO 14443-4 A",
         cards::iso14443_4A(uid7),
         {NFC_PROP_ISO_14443_3_A, NFC_PROP_ISO_14443_4_A},
         W_SUCCESS,
         false,
         W_14_3_FLAG_ISO_14443_4,
         uid7,
         kNone,
         kNone,
         0,
         kNone},
        {"ISO 14443-4 B",
         cards::iso14443_4B({1, 1, 2, 2}),
         {NFC_PROP_ISO_14443_3_B, NFC_PROP_ISO_14443_4_B},
         W_SUCCESS,
         true,
         W_14_3_FLAG_ISO_14443_4,
         {1, 1, 2, 2},
         kNone,
         kNone,
         0,
         kNone},
        {"MIFARE 1K",
         cards::mifareClassic(NFC_PROP_MIFARE_1K, {0xA1, 0xB2, 0xC3, 0xD4}),
         {NFC_PROP_ISO_14443_3_A, NFC_PROP_MIFARE_1K},
         W_SUCCESS,
         false,
         0,
         {0xA1, 0xB2, 0xC3, 0xD4},
         kNone,
         W_SUCCESS,
         1024,
         kNone},
        {"MIFARE 4K",
         cards::mifareClassic(NFC_PROP_MIFARE_4K, {1, 2, 3, 4}),
         {NFC_PROP_ISO_14443_3_A, NFC_PROP_MIFARE_4K},
         W_SUCCESS,
         false,
         0,
         {1, 2, 3, 4},
         kNone,
         W_SUCCESS,
         4096,
         kNone},
        {"MIFARE Mini",
         cards::mifareClassic(NFC_PROP_MIFARE_MINI, {1, 2, 3, 4}),
         {NFC_PROP_ISO_14443_3_A, NFC_PROP_MIFARE_MINI},
         W_SUCCESS,
         false,
         0,
         {1, 2, 3, 4},
         kNone,
         W_SUCCESS,
         320,
         kNone},
        {"Ultralight",
         cards::ultralight(uid7),
         {NFC_PROP_ISO_14443_3_A, NFC_PROP_MIFARE_UL},
         W_SUCCESS,
         false,
         0,
         uid7,
         kNone,
         W_SUCCESS,
         64,
         kNone},
        {"blank Ultralight C",
         cards::blankUltralightC(uid7),
         {NFC_PROP_ISO_14443_3_A, NFC_PROP_MIFARE_UL},
         W_SUCCESS,
         false,
         0,
         uid7,
         kNone,
         W_SUCCESS,
         64,
         kNone},
        {"Type 1 chip",
         cards::type1Chip(NFC_PROP_JEWEL, 0x11, kType1Uid),
         {NFC_PROP_ISO_14443_3_A, NFC_PROP_TYPE1_CHIP, NFC_PROP_JEWEL},
         W_SUCCESS,
         false,
         0,
         Bytes(kType1Uid, kType1Uid + 7),
         W_SUCCESS,
         kNone,
         0,
         kNone},
        {"NFC tag type 2",
         cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_2, uid7),
         {NFC_PROP_ISO_14443_3_A, NFC_PROP_MIFARE_UL, NFC_PROP_NFC_TAG_TYPE_2},
         W_SUCCESS,
         false,
         0,
         uid7,
         kNone,
         W_SUCCESS,
         64,
         W_SUCCESS},
        {"NFC tag type 3",
         cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_3, {1, 2, 3, 4, 5, 6, 7, 8}),
         {NFC_PROP_FELICA, NFC_PROP_NFC_TAG_TYPE_3},
         kNone,
         false,
         0,
         {},
         kNone,
         kNone,
         0,
         W_SUCCESS},
        {"NFC tag type 4 A without serial",
         cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_4_A, {}),
         {NFC_PROP_ISO_14443_3_A, NFC_PROP_ISO_14443_4_A, NFC_PROP_NFC_TAG_TYPE_4_A},
         W_SUCCESS,
         false,
         W_14_3_FLAG_ISO_14443_4,
         {0x04, 0x5A, 0x6B, 0x7C},
         kNone,
         kNone,
         0,
         W_SUCCESS},
    };
    CardCatcher catcher;
    // One listener without a type filter serves all the cards, one after the other.
    ASSERT_EQ(catcher.listen(8, {}), W_SUCCESS);
    for (const Case& c : cases) {
        uint32_t card = m_device.placeCard(c.card);
        WHandle connection = catcher.next();
        ASSERT_NE(connection, W_NULL_HANDLE) << c.what;
        EXPECT_EQ(properties(connection), c.properties) << c.what;
        for (uint8_t property : c.properties)
            EXPECT_EQ(WBasicCheckConnectionProperty(connection, property), W_SUCCESS) << c.what;
        // Holds for the blank Ultralight C as well: this property appears only after
        // WMifareULForceULC.
        EXPECT_EQ(WBasicCheckConnectionProperty(connection, NFC_PROP_MIFARE_UL_C), W_ERROR_ITEM_NOT_FOUND) << c.what;
        if (!c.properties.empty()) {
            // One byte less than needed. For a card with a single property this is a buffer of
            // length 0, which must also be refused as too short.
            Bytes tooShort(c.properties.size() - 1);
            EXPECT_EQ(
                WBasicGetConnectionProperties(connection, tooShort.data(), static_cast<uint32_t>(tooShort.size())),
                W_ERROR_BUFFER_TOO_SHORT)
                << c.what;
        }

        // The call is made on every card, fitting or not, and the record is read only after a
        // success.
        W14Part3ConnectionInfo part3;
        ASSERT_EQ(W14Part3GetConnectionInfo(connection, &part3), c.part3) << c.what;
        if (c.part3 == W_SUCCESS) {
            EXPECT_EQ(part3.typeB, c.typeB) << c.what;
            EXPECT_EQ(part3.protocolFlags, c.flags) << c.what;
            EXPECT_EQ(Bytes(part3.uid, part3.uid + part3.uidLength), c.uid) << c.what;
        }
        WType1ChipConnectionInfo type1;
        ASSERT_EQ(WType1ChipGetConnectionInfo(connection, &type1), c.type1) << c.what;
        if (c.type1 == W_SUCCESS) {
            // The header byte given to type1Chip when the card was made.
            EXPECT_EQ(type1.headerRom0, 0x11) << c.what;
            // Compares only the product, the total memory size, not how it divides into blocks.
            EXPECT_EQ(type1.blockSize * type1.blockNumber, 120u) << c.what;
            EXPECT_EQ(Bytes(type1.uid, type1.uid + 7), c.uid) << c.what;
        }
        WMifareConnectionInfo mifare;
        ASSERT_EQ(WMifareGetConnectionInfo(connection, &mifare), c.mifare) << c.what;
        if (c.mifare == W_SUCCESS) {
            // The product again: 1024 for the 1K card, 320 for the Mini, 64 for an Ultralight.
            EXPECT_EQ(mifare.sectorSize * mifare.sectorNumber, c.mifareSize) << c.what;
            EXPECT_EQ(Bytes(mifare.uid, mifare.uid + mifare.uidLength), c.uid) << c.what;
        }
        WNDEFTagInfo ndef;
        ASSERT_EQ(WNDEFGetTagInfo(connection, &ndef), c.ndef) << c.what;
        if (c.ndef == W_SUCCESS) {
            // The tag type is listed last, after the properties of the chip beneath it: the type 2
            // tag lists ISO 14443-3 A, MIFARE Ultralight and then its tag type.
            EXPECT_EQ(ndef.tagType, c.properties.back()) << c.what;
            EXPECT_EQ(ndef.freeSpace, 128u) << c.what;
            // Compared with the card's own record, so a tag made without a serial number is
            // expected to report an empty one.
            EXPECT_EQ(Bytes(ndef.serialNumber, ndef.serialNumber + ndef.serialNumberLength), c.card.ndef->serialNumber)
                << c.what;
        }
        // Passing the card on ends the connection even though no other listener is there to take
        // it.
        EXPECT_EQ(WReaderHandlerWorkPerformed(connection, true, false), W_SUCCESS) << c.what;
        // The handle is already dead here, so W_ERROR_BAD_PARAMETER shows that the null pointer is
        // checked before the handle. The next call, with a valid pointer, gets W_ERROR_BAD_HANDLE.
        EXPECT_EQ(WBasicGetConnectionPropertyNumber(connection, nullptr), W_ERROR_BAD_PARAMETER);
        uint32_t count;
        EXPECT_EQ(WBasicGetConnectionPropertyNumber(connection, &count), W_ERROR_BAD_HANDLE) << c.what;
        // Takes the card away so that the next case starts with an empty field.
        m_device.removeCard(card);
    }
    EXPECT_EQ(WBasicCloseHandle(catcher.handle), W_SUCCESS);
}

TEST_F(ReaderTest, ACardGoesFromListenerToListenerByPriorityUntilOneKeepsIt)
{
    CardCatcher high, typed, middle, low;
    // The priorities fall from 10 to 6, and the higher number is asked first. The typed listener
    // ranks second but wants another kind of card, so the dispatch has to skip it every time.
    ASSERT_EQ(high.listen(10, {NFC_PROP_ISO_14443_4_A}), W_SUCCESS);
    ASSERT_EQ(typed.listen(9, {NFC_PROP_MIFARE_1K}), W_SUCCESS); // not this card's type
    ASSERT_EQ(middle.listen(8, {NFC_PROP_ISO_14443_3_A, NFC_PROP_ISO_14443_4_A}), W_SUCCESS);
    ASSERT_EQ(low.listen(6, {}), W_SUCCESS);
    EXPECT_EQ(m_device.readerListeners().size(), 4u);

    // lowSees is true only when both listeners before it pass the card on, and lowHearsMatch when
    // either of them reported a match.
    struct Case {
        const char* what;
        bool highPasses;
        bool highMatches;
        bool middlePasses;
        bool middleMatches;
        bool lowSees;
        bool lowHearsMatch;
    };
    // In the second row the first listener matches and the middle one does not, and the last still
    // hears of the match: a later "no" does not erase it. In the fourth row the middle listener
    // keeps the card, so the last is never asked.
    const Case cases[] = {
        {"every listener passes it on", true, false, true, false, true, false},
        {"an earlier match is told to the later ones", true, true, true, false, true, true},
        {"a match with pass on", true, false, true, true, true, true},
        {"the middle listener keeps it", true, false, false, true, false, false},
        {"the first listener keeps it", false, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        uint32_t card = m_device.placeCard(cards::iso14443_4A({1, 2, 3, 4, 5, 6, 7}));
        WHandle first = high.next();
        ASSERT_NE(first, W_NULL_HANDLE) << c.what;
        // Nobody was asked before this listener. It also shows that a match from the previous case
        // does not carry over to a new card.
        EXPECT_FALSE(WReaderPreviousApplicationMatch(first)) << c.what;
        ASSERT_EQ(WReaderHandlerWorkPerformed(first, c.highPasses, c.highMatches), W_SUCCESS) << c.what;
        // The first call ended the turn, so the handle is dead and the card cannot be passed on
        // twice.
        EXPECT_EQ(WReaderHandlerWorkPerformed(first, true, false), W_ERROR_BAD_HANDLE) << c.what;
        if (c.highPasses) {
            WHandle second = middle.next();
            ASSERT_NE(second, W_NULL_HANDLE) << c.what;
            // Each listener gets a connection of its own to the same card; the handle of the one
            // before does not live on.
            EXPECT_NE(second, first) << c.what;
            EXPECT_EQ(WReaderPreviousApplicationMatch(second), c.highMatches) << c.what;
            ASSERT_EQ(WReaderHandlerWorkPerformed(second, c.middlePasses, c.middleMatches), W_SUCCESS) << c.what;
        }
        if (c.lowSees) {
            WHandle third = low.next();
            ASSERT_NE(third, W_NULL_HANDLE) << c.what;
            EXPECT_EQ(WReaderPreviousApplicationMatch(third), c.lowHearsMatch) << c.what;
            ASSERT_EQ(WReaderHandlerWorkPerformed(third, true, false), W_SUCCESS) << c.what;
        }
        // Waits until no listener holds the card, so the dispatch read next is final.
        ASSERT_TRUE(m_device.waitForCard(card, [](const CardDispatch& d) { return !d.held; })) << c.what;
        CardDispatch dispatch = m_device.cardDispatch(card);
        // The first listener always counts. When the middle one keeps the card the sum is 1 + 1 +
        // 0 = 2. The skipped typed listener makes no visit.
        size_t visits = 1 + (c.highPasses ? 1 : 0) + (c.lowSees ? 1 : 0);
        EXPECT_EQ(dispatch.visits.size(), visits) << c.what;
        // The last listener always passes the card on, so the card is kept exactly when it never
        // got that far.
        EXPECT_EQ(dispatch.kept, !c.lowSees) << c.what;
        // With the dispatch over, an empty queue means the listener was not called, not that its
        // call is still to come.
        EXPECT_EQ(typed.waiting(), 0u) << c.what;
        EXPECT_EQ(low.waiting(), 0u) << c.what;
        m_device.removeCard(card);
    }
    for (CardCatcher* catcher : {&high, &typed, &middle, &low})
        EXPECT_EQ(WBasicCloseHandle(catcher->handle), W_SUCCESS);
    EXPECT_TRUE(m_device.readerListeners().empty());
}

TEST_F(ReaderTest, ACardWaitsInTheFieldForAListenerAndClosingAConnectionPassesItOn)
{
    // Placed before anyone listens. The card has to wait, and the listener registered next gets it
    // without it being placed again.
    uint32_t card = m_device.placeCard(cards::mifareClassic(NFC_PROP_MIFARE_1K, {1, 2, 3, 4}));
    CardCatcher first, second;
    ASSERT_EQ(first.listen(8, {NFC_PROP_MIFARE_1K}), W_SUCCESS);
    WHandle connection = first.next();
    ASSERT_NE(connection, W_NULL_HANDLE);
    // The card has this type too, but it is in the first listener's hands, so the new listener has
    // to wait for its turn.
    ASSERT_EQ(second.listen(7, {NFC_PROP_ISO_14443_3_A}), W_SUCCESS);
    EXPECT_EQ(second.waiting(), 0u);
    // Closes the connection without WReaderHandlerWorkPerformed, which must count as passing the
    // card on rather than keeping it.
    ASSERT_EQ(WBasicCloseHandle(connection), W_SUCCESS);
    WHandle next = second.next();
    ASSERT_NE(next, W_NULL_HANDLE);
    // A closed listener leaves the card it holds open.
    ASSERT_EQ(WBasicCloseHandle(second.handle), W_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(WBasicGetConnectionPropertyNumber(next, &count), W_SUCCESS);
    // ISO 14443-3 A and MIFARE 1K; the connection still answers although its listener is closed.
    EXPECT_EQ(count, 2u);
    // Ending the turn also works after the listener is gone, and passing false keeps the card.
    EXPECT_EQ(WReaderHandlerWorkPerformed(next, false, false), W_SUCCESS);
    EXPECT_TRUE(m_device.cardDispatch(card).kept);
    EXPECT_EQ(WBasicCloseHandle(first.handle), W_SUCCESS);
}

// Holds the event-loop thread inside a callback. The callback signals `entered` and then waits for
// `release`, so the test knows when the thread is blocked and decides when it goes on. No other
// callback can run until `release` is given.
struct BlockedLoop {
    std::binary_semaphore entered{0};
    std::binary_semaphore release{0};
    static void completion(void* self, W_ERROR)
    {
        auto* blocked = static_cast<BlockedLoop*>(self);
        blocked->entered.release();
        blocked->release.acquire();
    }
};

TEST_F(ReaderTest, AListenerClosedBeforeItsCardArrivesPassesItOn)
{
    // The closing listener has the higher priority, so the card is offered to it first.
    CardCatcher closing, next;
    ASSERT_EQ(closing.listen(9, {}), W_SUCCESS);
    ASSERT_EQ(next.listen(7, {}), W_SUCCESS);
    // The event-loop thread sits in a callback while the card comes.
    BlockedLoop blocked;
    // The reset serves only for its completion callback, which runs on the event-loop thread and
    // blocks it there.
    WNFCControllerReset(&BlockedLoop::completion, &blocked, W_NFCC_MODE_MAINTENANCE);
    // Without this wait the card could be placed before the thread is blocked, and its detection
    // delivered too early.
    blocked.entered.acquire();
    uint32_t card = m_device.placeCard(cards::iso14443A({1, 2, 3, 4}));
    // The device has now handed the card to a listener, while the stack's callback for it cannot
    // run yet. Closing the listener before this point would test an ordinary dispatch instead.
    ASSERT_TRUE(m_device.waitForCard(card, [](const CardDispatch& d) { return d.held; }));
    ASSERT_EQ(WBasicCloseHandle(closing.handle), W_SUCCESS);
    blocked.release.release();
    WHandle connection = next.next();
    ASSERT_NE(connection, W_NULL_HANDLE);
    // The detection was under way when the listener closed, but its callback must not run any
    // more.
    EXPECT_EQ(closing.waiting(), 0u);
    CardDispatch dispatch = m_device.cardDispatch(card);
    // The closed listener's visit still counts, marked as passed on, followed by the visit to the
    // second listener.
    ASSERT_EQ(dispatch.visits.size(), 2u);
    EXPECT_TRUE(dispatch.visits[0].passedOn);
    EXPECT_EQ(WReaderHandlerWorkPerformed(connection, true, false), W_SUCCESS);
    EXPECT_EQ(WBasicCloseHandle(next.handle), W_SUCCESS);
}

TEST_F(ReaderTest, AFailedDetectionReachesTheListenerWithoutAConnectionAndTheCardGoesOn)
{
    CardCatcher first, second;
    ASSERT_EQ(first.listen(9, {}), W_SUCCESS);
    ASSERT_EQ(second.listen(7, {}), W_SUCCESS);
    // Only one detection fails, so the first listener's attempt uses it up and the second
    // listener's succeeds.
    m_device.failNextDetections(1, W_ERROR_RF_COMMUNICATION);
    uint32_t card = m_device.placeCard(cards::iso14443A({1, 2, 3, 4}));
    W_ERROR error = W_SUCCESS;
    // The null handle comes from the callback, not from a timeout; the error written along with it
    // proves that.
    EXPECT_EQ(first.next(&error), W_NULL_HANDLE);
    EXPECT_EQ(error, W_ERROR_RF_COMMUNICATION);
    // The first listener has no connection and so cannot end its turn. The card must move on
    // without a call from it.
    WHandle connection = second.next(&error);
    ASSERT_NE(connection, W_NULL_HANDLE);
    EXPECT_EQ(error, W_SUCCESS);
    EXPECT_EQ(WReaderHandlerWorkPerformed(connection, true, false), W_SUCCESS);
    // The failed attempt counts as a visit too.
    EXPECT_EQ(m_device.cardDispatch(card).visits.size(), 2u);
    EXPECT_EQ(WBasicCloseHandle(first.handle), W_SUCCESS);
    EXPECT_EQ(WBasicCloseHandle(second.handle), W_SUCCESS);
}

TEST_F(ReaderTest, RemovalCallsBackOnceAndExchangesWithAGoneCardFail)
{
    CardCatcher catcher;
    ASSERT_EQ(catcher.listen(8, {}), W_SUCCESS);
    // The card knows this one command, so the exchange that fails later does so because the card
    // is gone and not because the command is unknown.
    uint32_t card = m_device.placeCard(cards::iso14443_4A({1, 2, 3, 4}, {{{0x00, 0x84}, {0x12, 0x90, 0x00}}}));
    WHandle connection = catcher.next();
    ASSERT_NE(connection, W_NULL_HANDLE);
    CallbackRecord removed, closedFirst;
    WHandle registration = W_NULL_HANDLE, closedRegistration = W_NULL_HANDLE;
    // Two registrations on one connection: one stays open for the removal, the other is closed
    // before it and must stay silent.
    ASSERT_EQ(WReaderListenToCardRemovalDetection(connection, &CallbackRecord::completion, &removed, &registration),
              W_SUCCESS);
    ASSERT_EQ(
        WReaderListenToCardRemovalDetection(connection, &CallbackRecord::completion, &closedFirst, &closedRegistration),
        W_SUCCESS);
    EXPECT_EQ(WBasicCloseHandle(closedRegistration), W_SUCCESS);
    m_device.removeCard(card);
    ASSERT_TRUE(removed.waitFor(1));
    EXPECT_EQ(removed.last(), W_SUCCESS);
    // The registration ended with its call.
    EXPECT_EQ(WBasicCloseHandle(registration), W_ERROR_BAD_HANDLE);

    // Registered after the card went: at once.
    CallbackRecord late;
    // The handle variable is free to be used again, as the earlier registration has ended. A
    // removal that has already happened is still reported through the callback.
    ASSERT_EQ(WReaderListenToCardRemovalDetection(connection, &CallbackRecord::completion, &late, &registration),
              W_SUCCESS);
    ASSERT_TRUE(late.waitFor(1));
    CallbackRecord apdu;
    uint8_t response[8];
    const uint8_t challenge[2] = {0x00, 0x84};
    // The exchange returns at once and reports through its callback, so the response buffer has to
    // live until waitFor has seen the call.
    W7816ExchangeAPDU(connection, &CallbackRecord::data, &apdu, challenge, 2, response, sizeof response);
    ASSERT_TRUE(apdu.waitFor(1));
    EXPECT_EQ(apdu.last(), W_ERROR_TIMEOUT);
    // The connection outlives the card: the handle stays valid after the removal until the
    // listener ends its turn.
    EXPECT_EQ(WReaderHandlerWorkPerformed(connection, true, false), W_SUCCESS);
    // Checked this late so that a second call, or one for the closed registration, has had time to
    // show up.
    EXPECT_EQ(removed.calls(), 1u);
    EXPECT_EQ(closedFirst.calls(), 0u);
    // Now the handle itself is dead, and the error is returned directly instead of going through
    // the callback.
    EXPECT_EQ(WReaderListenToCardRemovalDetection(connection, &CallbackRecord::completion, &late, &registration),
              W_ERROR_BAD_HANDLE);
    EXPECT_EQ(WBasicCloseHandle(catcher.handle), W_SUCCESS);
}

TEST_F(ReaderTest, ApduExchangesFollowTheCardsTable)
{
    const Bytes select = {0x00, 0xA4, 0x04, 0x00, 0x02, 0xAB, 0xCD};
    const Bytes read = {0x00, 0xB0, 0x00, 0x00, 0x04};
    const Bytes broken = {0x00, 0xB0, 0x00, 0x04, 0x04};
    // The third entry has no response but an error, which the simulated card gives as the result
    // of that exchange.
    RfCard card = cards::iso14443_4B(
        {1, 2, 3, 4},
        {{select, {0x90, 0x00}}, {read, {0xDE, 0xAD, 0xBE, 0xEF, 0x90, 0x00}}, {broken, {}, W_ERROR_RF_COMMUNICATION}});
    struct Case {
        const char* what;
        Bytes command;
        uint32_t capacity;
        W_ERROR result;
        Bytes response;
    };
    // The 6-byte response needs its two status bytes to fit as well, so a buffer of 4 is too short
    // although the data alone would fill it exactly. An unknown command is a successful exchange:
    // the card answers it with a status word of its own.
    const Case cases[] = {
        {"a select", select, 128, W_SUCCESS, {0x90, 0x00}},
        {"a read", read, 128, W_SUCCESS, {0xDE, 0xAD, 0xBE, 0xEF, 0x90, 0x00}},
        {"a read into too small a buffer", read, 4, W_ERROR_BUFFER_TOO_SHORT, {}},
        {"an RF error", broken, 128, W_ERROR_RF_COMMUNICATION, {}},
        {"an unknown command", {0x80, 0x10, 0x00, 0x00}, 128, W_SUCCESS, {0x6D, 0x00}},
    };
    CardCatcher catcher;
    ASSERT_EQ(catcher.listen(8, {NFC_PROP_ISO_14443_4_B}), W_SUCCESS);
    m_device.placeCard(card);
    WHandle connection = catcher.next();
    ASSERT_NE(connection, W_NULL_HANDLE);
    for (const Case& c : cases) {
        // A fresh record for each case, so waitFor(1) cannot be satisfied by the call of the case
        // before.
        CallbackRecord record;
        Bytes response(c.capacity);
        W7816ExchangeAPDU(connection, &CallbackRecord::data, &record, c.command.data(),
                          static_cast<uint32_t>(c.command.size()), response.data(), c.capacity);
        ASSERT_TRUE(record.waitFor(1)) << c.what;
        EXPECT_EQ(record.last(), c.result) << c.what;
        // Cuts the buffer to the length reported. The failed cases expect an empty response, so
        // they must report length 0, the short buffer included.
        response.resize(record.lastLength());
        EXPECT_EQ(response, c.response) << c.what;
        auto log = m_device.log();
        // Searches from the end, because the log keeps the requests of the earlier cases and of
        // other calls too.
        auto sent = std::find_if(log.rbegin(), log.rend(),
                                 [](const auto& entry) { return entry.request == kDriverExchangeApdu; });
        ASSERT_NE(sent, log.rend());
        // The command starts after the first 12 bytes of the request. It must reach the driver
        // unchanged even when the exchange then fails.
        EXPECT_EQ(Bytes(sent->input.begin() + 12, sent->input.end()), c.command) << c.what;
    }
    // A card without ISO 14443-4 takes no APDU.
    EXPECT_EQ(WReaderHandlerWorkPerformed(connection, false, false), W_SUCCESS);
    // The first card was kept, so it is not offered again. This one lacks ISO 14443-4, so the
    // catcher's filter does not fit it and only the listener registered next can get it.
    m_device.placeCard(cards::iso14443B({5, 6, 7, 8}));
    CardCatcher plain;
    ASSERT_EQ(plain.listen(8, {NFC_PROP_ISO_14443_3_B}), W_SUCCESS);
    WHandle three = plain.next();
    ASSERT_NE(three, W_NULL_HANDLE);
    CallbackRecord refused;
    uint8_t response[4];
    W7816ExchangeAPDU(three, &CallbackRecord::data, &refused, select.data(), 7, response, sizeof response);
    // The refusal comes through the callback like any other result, since the call itself returns
    // nothing.
    ASSERT_TRUE(refused.waitFor(1));
    EXPECT_EQ(refused.last(), W_ERROR_CONNECTION_COMPATIBILITY);
    EXPECT_EQ(WReaderHandlerWorkPerformed(three, true, false), W_SUCCESS);
    EXPECT_EQ(WBasicCloseHandle(catcher.handle), W_SUCCESS);
    EXPECT_EQ(WBasicCloseHandle(plain.handle), W_SUCCESS);
}

TEST_F(ReaderTest, UltralightReadsAndABlankUltralightCCanBeForced)
{
    const Bytes uid = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    CardCatcher catcher;
    ASSERT_EQ(catcher.listen(8, {NFC_PROP_MIFARE_UL}), W_SUCCESS);
    // page3On is the 16 bytes read from byte 12 on, which is page 3 with pages of 4 bytes.
    // sizeAfter is the memory size once forcing has been tried, whether it worked or not.
    struct Case {
        const char* what;
        RfCard card;
        Bytes page3On;
        W_ERROR forced;
        uint32_t sizeAfter;
    };
    // Four zero bytes, the 10 signature bytes and two more zeros: 4 + 10 + 2 = 16, the length of
    // one read.
    Bytes blank(16, 0);
    std::copy_n(cards::kBlankUltralightCSignature, 10, blank.begin() + 4);
    Bytes formatted = {0xE1, 0x10, 0x06, 0x00, 0x03, 0x00, 0xFE};
    formatted.resize(16, 0);
    // Forcing works only on the card that carries the blank signature. It then counts as 192 bytes
    // instead of 64, while the formatted Ultralight is refused and stays at 64.
    const Case cases[] = {
        {"a formatted Ultralight", cards::ultralight(uid), formatted, W_ERROR_CONNECTION_COMPATIBILITY, 64},
        {"a blank Ultralight C", cards::blankUltralightC(uid), blank, W_SUCCESS, 192},
    };
    for (const Case& c : cases) {
        uint32_t card = m_device.placeCard(c.card);
        WHandle connection = catcher.next();
        ASSERT_NE(connection, W_NULL_HANDLE) << c.what;
        CallbackRecord read;
        uint8_t bytes[16] = {};
        WMifareRead(connection, &CallbackRecord::completion, &read, bytes, 12, 16);
        ASSERT_TRUE(read.waitFor(1)) << c.what;
        EXPECT_EQ(read.last(), W_SUCCESS) << c.what;
        EXPECT_EQ(Bytes(bytes, bytes + 16), c.page3On) << c.what;
        CallbackRecord outside;
        // Starts 4 bytes before the end and asks for 16, so it runs past it: 60 + 16 = 76 against
        // 64 bytes, and 188 + 16 = 204 against 192.
        WMifareRead(connection, &CallbackRecord::completion, &outside, bytes, c.sizeAfter - 4, 16);
        ASSERT_TRUE(outside.waitFor(1)) << c.what;
        EXPECT_EQ(outside.last(), W_ERROR_BAD_PARAMETER) << c.what;

        EXPECT_EQ(WMifareULForceULC(connection), c.forced) << c.what;
        // The property appears on the open connection as soon as forcing succeeds, without a new
        // detection.
        EXPECT_EQ(WBasicCheckConnectionProperty(connection, NFC_PROP_MIFARE_UL_C),
                  c.forced == W_SUCCESS ? W_SUCCESS : W_ERROR_ITEM_NOT_FOUND)
            << c.what;
        WMifareConnectionInfo info;
        ASSERT_EQ(WMifareGetConnectionInfo(connection, &info), W_SUCCESS) << c.what;
        // The size is asked again on the same connection, so it must already reflect the forced
        // type.
        EXPECT_EQ(info.sectorSize * info.sectorNumber, c.sizeAfter) << c.what;
        EXPECT_EQ(WReaderHandlerWorkPerformed(connection, true, false), W_SUCCESS) << c.what;
        m_device.removeCard(card);
    }
    EXPECT_EQ(WBasicCloseHandle(catcher.handle), W_SUCCESS);
}

TEST_F(ReaderTest, CollisionsReachTheErrorRegistrationsOfTheirType)
{
    CallbackRecord collisions, other;
    WHandle first = W_NULL_HANDLE, second = W_NULL_HANDLE;
    ASSERT_EQ(WReaderErrorEventRegister(&CallbackRecord::event, &collisions, W_READER_ERROR_COLLISION, false, &first),
              W_SUCCESS);
    // Registered for another error type; it stays open through both collisions and must hear of
    // neither.
    ASSERT_EQ(WReaderErrorEventRegister(&CallbackRecord::event, &other, W_READER_ERROR_COLLISION + 1, false, &second),
              W_SUCCESS);
    m_device.collision();
    ASSERT_TRUE(collisions.waitFor(1));
    EXPECT_EQ(collisions.last(), W_READER_ERROR_COLLISION);
    // Closed between the two collisions, so that only the first may be counted.
    EXPECT_EQ(WBasicCloseHandle(first), W_SUCCESS);
    m_device.collision();
    // A barrier: a field event behind the second collision.
    CallbackRecord field;
    WHandle monitor;
    // Field events arrive on the same event loop behind the collision. Once this one is seen, a
    // callback for the second collision would have run already, so the counts below are final.
    ASSERT_EQ(WNFCControllerMonitorFieldEvents(&CallbackRecord::event, &field, &monitor), W_SUCCESS);
    m_device.fieldEvent(W_FIELD_ON);
    ASSERT_TRUE(field.waitFor(1));
    EXPECT_EQ(collisions.calls(), 1u);
    EXPECT_EQ(other.calls(), 0u);
    EXPECT_EQ(WBasicCloseHandle(second), W_SUCCESS);
    EXPECT_EQ(WBasicCloseHandle(monitor), W_SUCCESS);
    EXPECT_EQ(m_device.countOf(kDriverMonitor), 4u);
}

TEST_F(ReaderTest, BadArgumentsAreRefused)
{
    // Not null to begin with, so the check below shows that a refused call clears the handle.
    WHandle listener = 7;
    const uint8_t types[1] = {NFC_PROP_ISO_14443_3_A};
    EXPECT_EQ(WReaderListenToCardDetection(nullptr, nullptr, 8, types, 1, &listener), W_ERROR_BAD_PARAMETER);
    EXPECT_EQ(listener, W_NULL_HANDLE);
    // A null type list is allowed only with a count of 0.
    EXPECT_EQ(WReaderListenToCardDetection(&CardCatcher::detected, nullptr, 8, nullptr, 1, &listener),
              W_ERROR_BAD_PARAMETER);
    // The array holds one type while the count says more, so the count has to be refused before
    // the list is read.
    EXPECT_EQ(
        WReaderListenToCardDetection(&CardCatcher::detected, nullptr, 8, types, W_READER_MAX_CARD_TYPES + 1, &listener),
        W_ERROR_BAD_PARAMETER);
    // The arguments are fine this time and the driver refuses. Its error must come back unchanged,
    // with a null handle and no listener left on the device.
    m_device.failNext(kDriverListenCards, 1, static_cast<int32_t>(W_ERROR_OUT_OF_RESOURCE));
    EXPECT_EQ(WReaderListenToCardDetection(&CardCatcher::detected, nullptr, 8, types, 1, &listener),
              W_ERROR_OUT_OF_RESOURCE);
    EXPECT_EQ(listener, W_NULL_HANDLE);
    EXPECT_TRUE(m_device.readerListeners().empty());
    // 0x1234 was never handed out as a handle. Every call has to report that in its own way, from
    // here to the end of the test.
    EXPECT_EQ(WReaderHandlerWorkPerformed(0x1234, true, false), W_ERROR_BAD_HANDLE);
    // With only a bool to return, an unknown handle simply reads as "no match before".
    EXPECT_FALSE(WReaderPreviousApplicationMatch(0x1234));
    W14Part3ConnectionInfo info;
    EXPECT_EQ(W14Part3GetConnectionInfo(0x1234, &info), W_ERROR_BAD_HANDLE);
    EXPECT_EQ(WMifareULForceULC(0x1234), W_ERROR_BAD_HANDLE);
    CallbackRecord read;
    uint8_t bytes[4];
    // There is no direct result, so the bad handle is reported through the callback, and the test
    // has to wait for it.
    WMifareRead(0x1234, &CallbackRecord::completion, &read, bytes, 0, 4);
    ASSERT_TRUE(read.waitFor(1));
    EXPECT_EQ(read.last(), W_ERROR_BAD_HANDLE);
}

} // namespace
