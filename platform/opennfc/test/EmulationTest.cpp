// The stack's ISO 14443 exchanges and host card emulation against the
// simulated RF world and its external reader.
#include "nfcdev/ExternalReader.h"
#include "nfcdev/NfcDevice.h"
#include "nfcdev/RfCard.h"
#include "nfcdev/StackHarness.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/OpenNfc.h"
#include "opennfc_hal_runtime/Porting.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using nfcdev::CallbackRecord;
using nfcdev::ExternalReader;
using nfcdev::NfcDevice;
using nfcdev::ReaderTarget;
using nfcdev::StackSession;
namespace cards = nfcdev::cards;

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the first card connection its listener gets.
struct CardHolder {
    // The error argument is dropped: a detection that fails carries W_NULL_HANDLE, which leaves
    // wait() waiting. Each call overwrites the handle, so a holder serves one card.
    static void detected(void* self, WHandle connection, W_ERROR)
    {
        auto* holder = static_cast<CardHolder*>(self);
        std::lock_guard<std::mutex> lock(holder->mutex);
        holder->connection = connection;
        holder->changed.notify_all();
    }
    // The predicate tests the stored handle, so a card detected before this call is not missed.
    // After ten seconds without one it returns W_NULL_HANDLE, which the caller has to check.
    WHandle wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return connection != W_NULL_HANDLE; });
        return connection;
    }
    std::mutex mutex;
    std::condition_variable changed;
    WHandle connection = W_NULL_HANDLE;
};

// Each test gets its own simulated device and its own stack session, and at the end the stack's
// memory count must be back at zero. A test that leaves a listener open relies on the session's
// end to free it.
class EmulationTest : public ::testing::Test {
protected:
    // The count restarts before SetUp creates the session, so whatever the destructor finds was
    // allocated during this test.
    EmulationTest() : m_quiet(false) { CMemoryResetStatistics(); }
    ~EmulationTest() override
    {
        // The session has to go before the count is read. Left to member destruction it would end
        // after this body, and the memory it still held would count as a leak.
        m_session.reset();
        uint32_t current = 0, peak = 0;
        CMemoryGetStatistics(&current, &peak);
        EXPECT_EQ(current, 0u);
    }
    void SetUp() override
    {
        m_session = std::make_unique<StackSession>();
        // A fatal assertion works here but not in a constructor, and its failure in SetUp keeps
        // the test body from running without a stack.
        ASSERT_EQ(m_session->init(), W_SUCCESS);
    }
    // Listens at priority 5 for any card type (no type list, count 0) and then places the card.
    // The listener's handle is not kept, so the listener stays until the session ends. Returns
    // W_NULL_HANDLE if no card is reported in time.
    WHandle connectTo(const nfcdev::RfCard& card)
    {
        WHandle listener = W_NULL_HANDLE;
        EXPECT_EQ(WReaderListenToCardDetection(&CardHolder::detected, &m_holder, 5, nullptr, 0, &listener), W_SUCCESS);
        m_device.placeCard(card);
        return m_holder.wait();
    }

    // Members are built in this order and destroyed in reverse, so the device exists before the
    // session starts.
    LogCapture m_quiet;
    jvmpeer::TempRoot m_root;
    NfcDevice m_device;
    std::unique_ptr<StackSession> m_session;
    CardHolder m_holder;
};

// Sets only the length of the application data, which is enough for the length check: 253 is
// refused with no bytes behind it.
WEmulConnectionInfo emulationA(uint8_t uidLength, uint32_t dataLength = 0)
{
    WEmulConnectionInfo info;
    info.cardType = NFC_PROP_ISO_14443_4_A;
    info.a.atqa = 0x0010;
    info.a.uidLength = uidLength;
    info.a.applicationDataLength = dataLength;
    return info;
}

TEST_F(EmulationTest, ExchangesCarryTheirBytesBothWaysAndReportShortBuffers)
{
    const Bytes command = {0x00, 0xB0, 0x00, 0x00};
    const Bytes response = {0x01, 0x02, 0x90, 0x00};
    // The second entry has an empty command, so the card has an answer for a frame of no bytes.
    nfcdev::RfCard card = cards::iso14443_4A({0x04, 0x01, 0x02, 0x03}, {{command, response, 0}, {{}, {0x6E, 0x00}, 0}});
    // Part 3 frames have a table of their own; the entries above answer only part 4 exchanges.
    card.part3Frames = {{{0x30, 0x00}, {0xAA, 0xBB}, 0}};
    WHandle connection = connectTo(card);
    ASSERT_NE(connection, W_NULL_HANDLE);

    uint8_t buffer[8] = {};
    uint32_t length = 0;
    ASSERT_EQ(W14Part4ExchangeDataSync(connection, command.data(), 4, buffer, sizeof buffer, &length), W_SUCCESS);
    EXPECT_EQ(Bytes(buffer, buffer + length), response);
    // No bytes at all are a frame too.
    ASSERT_EQ(W14Part4ExchangeDataSync(connection, nullptr, 0, buffer, sizeof buffer, &length), W_SUCCESS);
    EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{0x6E, 0x00}));
    // A null command is accepted with length 0, as just shown, but not with length 3.
    EXPECT_EQ(W14Part4ExchangeDataSync(connection, nullptr, 3, buffer, sizeof buffer, &length), W_ERROR_BAD_PARAMETER);
    // The response has 4 bytes and the buffer 2. The call fails but still reports 4, so a caller
    // learns the size it needs.
    EXPECT_EQ(W14Part4ExchangeDataSync(connection, command.data(), 4, buffer, 2, &length), W_ERROR_BUFFER_TOO_SHORT);
    EXPECT_EQ(length, 4u);
    const uint8_t read[] = {0x30, 0x00};
    ASSERT_EQ(W14Part3ExchangeDataSync(connection, read, 2, buffer, sizeof buffer, &length), W_SUCCESS);
    EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{0xAA, 0xBB}));
    // These bytes are in the part 4 table but not in part3Frames, so the card stays silent and the
    // exchange times out.
    EXPECT_EQ(W14Part3ExchangeDataSync(connection, command.data(), 4, buffer, sizeof buffer, &length), W_ERROR_TIMEOUT);
    EXPECT_EQ(W14Part4ExchangeDataSync(connection + 1000, command.data(), 4, buffer, sizeof buffer, &length),
              W_ERROR_BAD_HANDLE);
    EXPECT_EQ(WReaderHandlerWorkPerformed(connection, false, false), W_SUCCESS);
}

TEST_F(EmulationTest, AnOpenChecksItsRecordAndIsExclusivePerCardType)
{
    struct Case {
        const char* what;
        WEmulConnectionInfo info;
        W_ERROR result;
    };
    // Only the card type is set. The type is valid for a reader's card, but an emulation cannot be
    // opened with it.
    WEmulConnectionInfo unknown;
    unknown.cardType = NFC_PROP_ISO_14443_3_A;
    WEmulConnectionInfo pupi5;
    pupi5.cardType = NFC_PROP_ISO_14443_4_B;
    pupi5.b.pupiLength = 5;
    const Case cases[] = {
        {"a UID of 5 bytes", emulationA(5), W_ERROR_BAD_PARAMETER},
        {"253 bytes of application data", emulationA(4, 253), W_ERROR_BUFFER_TOO_LARGE},
        {"a card type that is no emulation", unknown, W_ERROR_BAD_PARAMETER},
        {"a PUPI of 5 bytes", pupi5, W_ERROR_BAD_PARAMETER},
    };
    CallbackRecord events;
    CallbackRecord commands;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a non-null value, so the check after the call proves that a refused open
        // clears the handle.
        WHandle handle = 1;
        EXPECT_EQ(WEmulOpenConnectionSync(&CallbackRecord::event, &events, &CallbackRecord::event, &commands, &c.info,
                                          &handle),
                  c.result);
        EXPECT_EQ(handle, W_NULL_HANDLE);
    }
    // The record is checked before the driver is asked: four refused opens sent no open request at
    // all.
    EXPECT_EQ(m_device.countOf(kDriverEmulationOpen), 0u);

    // A UID length of 1 is accepted, while the table above has 5 refused.
    WEmulConnectionInfo a = emulationA(1);
    WHandle first = W_NULL_HANDLE;
    ASSERT_EQ(WEmulOpenConnectionSync(&CallbackRecord::event, &events, &CallbackRecord::event, &commands, &a, &first),
              W_SUCCESS);
    WHandle second = W_NULL_HANDLE;
    // The first emulation of this card type is still open, so a second one is refused even with
    // the same record.
    EXPECT_EQ(WEmulOpenConnectionSync(&CallbackRecord::event, &events, &CallbackRecord::event, &commands, &a, &second),
              W_ERROR_EXCLUSIVE_REJECTED);
    ASSERT_EQ(m_device.hostEmulations().size(), 1u);
    // The device knows the emulation by the same number the caller holds as its handle.
    EXPECT_EQ(m_device.hostEmulations()[0].id, first);
    EXPECT_EQ(WEmulCloseSync(first), W_SUCCESS);
    EXPECT_EQ(WEmulCloseSync(first), W_ERROR_BAD_HANDLE);
    EXPECT_TRUE(m_device.hostEmulations().empty());
}

TEST_F(EmulationTest, TheReaderSelectsSendsCollectsAndLeaves)
{
    CallbackRecord events;
    CallbackRecord commands;
    WEmulConnectionInfo a = emulationA(4);
    WHandle emulation = W_NULL_HANDLE;
    ASSERT_EQ(
        WEmulOpenConnectionSync(&CallbackRecord::event, &events, &CallbackRecord::event, &commands, &a, &emulation),
        W_SUCCESS);
    ExternalReader reader(m_device);
    // Only a type A emulation is open, so a reader looking for type B finds nothing.
    EXPECT_FALSE(reader.select(ReaderTarget::kIso14443B));
    ASSERT_TRUE(reader.select(ReaderTarget::kIso14443A));
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.last(), W_EMUL_EVENT_SELECTION);
    // The test thread opened the emulation, but its events arrive on the session's loop thread.
    // That is why each check first waits for the record.
    EXPECT_EQ(events.thread(), m_session->loopThread());

    const Bytes command = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
    ASSERT_TRUE(reader.send(command));
    ASSERT_TRUE(commands.waitFor(1));
    // The command callback carries only the message length, here 7; the bytes are fetched with
    // WEmulGetMessageData.
    EXPECT_EQ(commands.last(), command.size());
    uint8_t small[4];
    uint32_t length = 0;
    // Four bytes cannot hold the 7-byte command. The failed call reports 7 and does not use the
    // message up, so the next call with 16 bytes still gets it whole.
    EXPECT_EQ(WEmulGetMessageData(emulation, small, sizeof small, &length), W_ERROR_BUFFER_TOO_SHORT);
    EXPECT_EQ(length, command.size());
    uint8_t buffer[16];
    ASSERT_EQ(WEmulGetMessageData(emulation, buffer, sizeof buffer, &length), W_SUCCESS);
    EXPECT_EQ(Bytes(buffer, buffer + length), command);
    const uint8_t answer[] = {0x90, 0x00};
    ASSERT_EQ(WEmulSendAnswer(emulation, answer, sizeof answer), W_SUCCESS);
    EXPECT_EQ(reader.answer(), (Bytes{0x90, 0x00}));
    // One command takes one answer. After it the message is gone too, so reading it again is also
    // W_ERROR_BAD_STATE.
    EXPECT_EQ(WEmulSendAnswer(emulation, answer, sizeof answer), W_ERROR_BAD_STATE);
    EXPECT_EQ(WEmulGetMessageData(emulation, buffer, sizeof buffer, &length), W_ERROR_BAD_STATE);
    // No command is waiting here either, yet the result is W_ERROR_BAD_PARAMETER: the arguments
    // are checked before the state.
    EXPECT_EQ(WEmulSendAnswer(emulation, nullptr, 2), W_ERROR_BAD_PARAMETER);

    reader.leave();
    // waitFor counts all events since the open, so 2 means the selection plus this deactivation.
    ASSERT_TRUE(events.waitFor(2));
    EXPECT_EQ(events.last(), W_EMUL_EVENT_DEACTIVATE);
    // A closed emulation is out of the reader's reach.
    EXPECT_EQ(WEmulCloseSync(emulation), W_SUCCESS);
    EXPECT_FALSE(reader.select(ReaderTarget::kIso14443A));
    EXPECT_EQ(WEmulSendAnswer(emulation, answer, sizeof answer), W_ERROR_BAD_HANDLE);
}

} // namespace
