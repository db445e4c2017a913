// The nfcdev program's commands against a device, with and without a stack
// listening and a HALL service hosted.
#include "src/Console.h"

#include "nfcdev/HallPeer.h"
#include "nfcdev/NfcDevice.h"
#include "nfcdev/StackHarness.h"
#include "opennfc/Ndef.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/InputService.h"
#include "platform/LogCapture.h"
#include "platform/ServiceChannel.h"

#include <gtest/gtest.h>

#include <unistd.h>

using nfcdev::NfcDevice;
using nfcdev::runConsoleCommand;

namespace {

// Leaves the card's handle open, which is why the listener still holds the card when the test asks
// for its state.
void keepCard(void*, WHandle, W_ERROR)
{
}

// The rows share one device and run in order, so later rows depend on earlier ones. Cards are
// numbered as they are placed and refused commands use no number: after cards 1 and 2 and several
// errors, the ndef row still gets card 3.
TEST(Console, CommandsDriveTheRfWorldAndReportWhatHappened)
{
    LogCapture quiet(false);
    jvmpeer::TempRoot root;
    NfcDevice device;
    nfcdev::StackSession session;
    ASSERT_EQ(session.init(), W_SUCCESS);
    // The listener takes this one type only, so the mifare-1k card stays waiting while the
    // ultralight card is held.
    const uint8_t types[1] = {NFC_PROP_MIFARE_UL};
    WHandle listener = W_NULL_HANDLE;
    ASSERT_EQ(WReaderListenToCardDetection(&keepCard, nullptr, 8, types, 1, &listener), W_SUCCESS);
    // The listener's handle is only known at run time, so the expected text is put together here.
    const std::string held = "present, held\n  listener " + std::to_string(listener) + " priority 8 holds it\n";

    struct Case {
        const char* line;
        std::string output;
    };
    // The error rows cover each check on its own: an unknown kind, a UID that isn't hex, and one
    // of 11 bytes where 10 is the limit.
    const Case cases[] = {
        {"", ""},
        {"place mifare-1k A1B2C3D4", "card 1\n"},
        {"card 1", "present, waiting\n"},
        {"place ultralight 04112233445566", "card 2\n"},
        {"card 2", held},
        {"place bogus 01", "unknown card kind: bogus\n"},
        {"place mifare-1k XYZ", "usage: place KIND UID (UID in hex, at most 10 bytes)\n"},
        {"place mifare-1k 0102030405060708090A0B", "usage: place KIND UID (UID in hex, at most 10 bytes)\n"},
        {"remove 1", "removed 1\n"},
        {"card 1", "gone\n"},
        {"remove", "usage: remove N\n"},
        {"field on", "field on\n"},
        {"field sideways", "usage: field on|off\n"},
        {"collision", "collision\n"},
        {"listeners", "connection 1 listener " + std::to_string(listener) + " priority 8 types 41\n"},
        {"hall", "no HALL service hosted\n"},
        {"ese", "eSE policies: volatile 0x0 persistent 0x0, connections 0, channels 0, lock bit 0\n"},
        {"ese-transaction 1 03A00001", "ese transaction\n"},
        {"ese-transaction zz", "usage: ese-transaction PROTOCOLS [AIDS] (both in hex)\n"},
        {"uicc-transaction 02A001", "uicc transaction\n"},
        {"uicc-transaction", "usage: uicc-transaction AID (in hex)\n"},
        {"frobnicate", "unknown command: frobnicate\n"},
        {"ndef tag2 04A1A2A3A4A5A6 D10101550161", "card 3\n"},
        {"ndef tag9 04A1A2A3A4A5A6 D10101550161", "unknown tag kind: tag9\n"},
        {"ndef tag2 04A1A2A3A4A5A6", "usage: ndef tag1|tag2|tag3|tag4a|tag4b UID MESSAGE (both in hex)\n"},
        {"vtag", "virtual tags 0, emulated 0\n"},
        {"vtag read 4a", "no virtual tag of type 4a is emulated\n"},
        {"vtag read 5", "usage: vtag [read 4a|4b [MESSAGE]]\n"},
    };
    // The null argument stands for a program without a HALL service, which the hall row expects.
    for (const Case& c : cases)
        EXPECT_EQ(runConsoleCommand(device, nullptr, c.line), c.output) << c.line;
    // rfind with position 0 tests only the start of the text, so commands can be added to the help
    // without breaking this.
    EXPECT_EQ(runConsoleCommand(device, nullptr, "help").rfind("commands: place KIND UID", 0), 0u);

    // Created only after the table, so the hall command is seen both without and with a service.
    nfcdev::HallPeer hall;
    int client = serviceChannelOpen(kInputServicePath);
    ASSERT_GE(client, 0);
    uint8_t message[kHallMessageSize];
    buildHallMessage(kHallFieldOn, message);
    ASSERT_EQ(serviceChannelWrite(client, message, sizeof message), static_cast<ssize_t>(sizeof message));
    // The message has to arrive before the command reports it, so the test waits here.
    ASSERT_TRUE(hall.waitForMessages(1));
    EXPECT_EQ(runConsoleCommand(device, &hall, "hall"), "hall: 1\n");
    close(client);
}

// Follows a virtual tag from creation to closing and checks both the console's text and the events
// its owner receives.
TEST(Console, TheReaderReadsAndWritesTheEmulatedVirtualTag)
{
    LogCapture quiet(false);
    jvmpeer::TempRoot root;
    NfcDevice device;
    nfcdev::StackSession session;
    ASSERT_EQ(session.init(), W_SUCCESS);
    // These four bytes come back as the identifier 08010203 in the console's output.
    const uint8_t identifier[] = {0x08, 0x01, 0x02, 0x03};
    WHandle tag = W_NULL_HANDLE;
    ASSERT_EQ(WVirtualTagCreate(NFC_PROP_NFC_TAG_TYPE_4_A, identifier, 4, 64, &tag), W_SUCCESS);
    nfcdev::CallbackRecord events;
    ASSERT_EQ(WVirtualTagStartSync(tag, &nfcdev::CallbackRecord::event, &events, false), W_SUCCESS);
    EXPECT_EQ(runConsoleCommand(device, nullptr, "vtag"), "virtual tags 1, emulated 1\n");
    // The reader copies the messages before it writes, so this visit still reports none. The next
    // one shows D00000.
    EXPECT_EQ(runConsoleCommand(device, nullptr, "vtag read 4a D00000"),
              "identifier 08010203, messages none, write done\n");
    EXPECT_EQ(runConsoleCommand(device, nullptr, "vtag read 4a"), "identifier 08010203, messages D00000\n");
    // Events reach the callback separately from the console's answer, so all of them are awaited
    // before the comparison. The first visit gives four (selection, read, write, left) and the
    // second, without a write, three: 4 + 3 = 7.
    ASSERT_TRUE(events.waitFor(7));
    EXPECT_EQ(events.values(),
              (std::vector<uint32_t>{W_VIRTUAL_TAG_EVENT_SELECTION, W_VIRTUAL_TAG_EVENT_READER_READ_ONLY,
                                     W_VIRTUAL_TAG_EVENT_READER_WRITE, W_VIRTUAL_TAG_EVENT_READER_LEFT,
                                     W_VIRTUAL_TAG_EVENT_SELECTION, W_VIRTUAL_TAG_EVENT_READER_READ_ONLY,
                                     W_VIRTUAL_TAG_EVENT_READER_LEFT}));
    EXPECT_EQ(WVirtualTagStopSync(tag), W_SUCCESS);
    // A tag that is already stopped can't be stopped again.
    EXPECT_EQ(WVirtualTagStopSync(tag), W_ERROR_BAD_STATE);
    // The stopped tag still exists but no reader can select it; only closing its handle brings the
    // count back to 0.
    EXPECT_EQ(runConsoleCommand(device, nullptr, "vtag read 4a"), "no virtual tag of type 4a is emulated\n");
    EXPECT_EQ(WBasicCloseHandle(tag), W_SUCCESS);
    EXPECT_EQ(runConsoleCommand(device, nullptr, "vtag"), "virtual tags 0, emulated 0\n");
}

// No stack session is opened here, so the device answers alone. That is why no server is found to
// connect to and connection 1 is never open.
TEST(Console, PeerToPeerCommandsScriptThePeer)
{
    LogCapture quiet(false);
    jvmpeer::TempRoot root;
    NfcDevice device;
    struct Case {
        const char* line;
        std::string output;
    };
    // The order matters for the peer's state: it comes into range, offers its services and leaves.
    // A send with bad hex gets the usage text, while one with valid hex gets as far as the
    // connection check.
    const Case cases[] = {
        {"p2p", "away, no link, links 0, sockets 0 (0 listening), LTO 100, AP 1\n"},
        {"p2p enter peer", "peer in range, it initiates\n"},
        {"p2p offer urn:nfc:sn:echo", "offered urn:nfc:sn:echo\n"},
        {"p2p offer 17 refuse", "offered 17, refusing\n"},
        {"p2p offer", "usage: p2p offer URI|SAP [refuse]\n"},
        {"p2p connect urn:nfc:sn:none", "no server listens on urn:nfc:sn:none\n"},
        {"p2p send 1 0102", "connection 1 not open\n"},
        {"p2p send 1 xyz", "usage: p2p send N HEX\n"},
        {"p2p shutdown", "usage: p2p shutdown N\n"},
        {"p2p leave", "peer gone\n"},
        {"p2p dance", "unknown p2p command: dance\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runConsoleCommand(device, nullptr, c.line), c.output) << c.line;
}

// An emulation that answers each command with 90 00; the parameter points
// at its handle.
void answerOk(void* emulation, uint32_t)
{
    // Read when a command arrives, not when the callback is registered; by then the open call has
    // stored the handle.
    WHandle handle = *static_cast<WHandle*>(emulation);
    uint8_t command[16];
    uint32_t length = 0;
    // The command is fetched but its content isn't looked at, so each one gets the same answer.
    WEmulGetMessageData(handle, command, sizeof command, &length);
    const uint8_t ok[] = {0x90, 0x00};
    WEmulSendAnswer(handle, ok, sizeof ok);
}

void ignoreEvent(void*, uint32_t)
{
}

// Runs the reader commands first without and then with a host emulation, since the same command
// answers differently in the two states.
TEST(Console, ReaderCommandsTalkToTheHostEmulation)
{
    LogCapture quiet(false);
    jvmpeer::TempRoot root;
    NfcDevice device;
    nfcdev::StackSession session;
    ASSERT_EQ(session.init(), W_SUCCESS);
    struct Case {
        const char* line;
        std::string output;
    };
    // Arguments are checked before the state: 0 is half a byte and gets the usage text, while 00A4
    // is valid hex and fails only for want of a target.
    const Case before[] = {
        {"reader", "no host emulation\n"},
        {"reader select a", "no host emulation of a\n"},
        {"reader send 00A4", "no target selected\n"},
        {"reader send 0", "usage: reader send HEX\n"},
        {"reader select c", "usage: reader select a|b\n"},
        {"reader dance", "usage: reader [select a|b | send HEX | leave]\n"},
    };
    for (const Case& c : before)
        EXPECT_EQ(runConsoleCommand(device, nullptr, c.line), c.output) << c.line;

    // The address serves as the callback's parameter as well as the place where the open call puts
    // the handle. Being static, the variable outlives the test body, should a callback still use
    // it.
    static WHandle emulation = W_NULL_HANDLE;
    WEmulConnectionInfo info;
    info.cardType = NFC_PROP_ISO_14443_4_A;
    // The length has to agree with the four bytes copied into info.a.uid below; they reappear as
    // UID 08010203.
    info.a.uidLength = 4;
    const uint8_t uid[] = {0x08, 0x01, 0x02, 0x03};
    std::copy(uid, uid + 4, info.a.uid);
    ASSERT_EQ(WEmulOpenConnectionSync(&ignoreEvent, nullptr, &answerOk, &emulation, &info, &emulation), W_SUCCESS);
    // These rows build on each other: the selection must come first for the emulation to show as
    // selected and for the send to have a target. The five bytes sent fit answerOk's buffer of 16,
    // and its 90 00 is printed as 9000.
    const Case after[] = {
        {"reader select a", "selected a\n"},
        {"reader",
         "emulation " + std::to_string(emulation) + " (connection 1) ISO 14443-4 A, UID 08010203, selected\n"},
        {"reader send 00A4040000", "answer 9000\n"},
        {"reader leave", "left\n"},
    };
    for (const Case& c : after)
        EXPECT_EQ(runConsoleCommand(device, nullptr, c.line), c.output) << c.line;
    EXPECT_EQ(WEmulCloseSync(emulation), W_SUCCESS);
}

} // namespace
