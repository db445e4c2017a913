// Tag information and the Type 4 check, run inside reader callbacks of the
// real stack against the simulated RF world.
#include "TagInfo.h"

#include "nfcdev/NfcDevice.h"
#include "nfcdev/RfCard.h"
#include "nfcdev/StackHarness.h"
#include "opennfc/DriverProtocol.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using nfcdev::ApduRule;
using nfcdev::CardDispatch;
using nfcdev::NfcDevice;
using nfcdev::RfCard;
using nfcdev::StackSession;
namespace cards = nfcdev::cards;

namespace {

using Bytes = std::vector<uint8_t>;
using InfoFunction = int (*)(WHandle, TagInfoBuffer*);

// Builds one expected record the way the information buffer stores it: a key byte, the value
// length as two bytes with the low byte first, then the value. A 7-byte UID therefore becomes key,
// 07, 00 and the seven bytes, ten bytes in all.
Bytes entry(uint8_t key, const Bytes& value)
{
    Bytes out = {key, static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8)};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// Joins records in list order. The tests compare whole buffers byte by byte, so the order here has
// to be the order in which the function under test appends.
Bytes entries(std::initializer_list<Bytes> list)
{
    Bytes out;
    for (const Bytes& one : list)
        out.insert(out.end(), one.begin(), one.end());
    return out;
}

// Low byte first, so 192 becomes C0 00 00 00. In a buffer that starts with a size entry, that low
// byte is at index 3, which the Ultralight C expectation further down relies on.
Bytes le32(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// A reader listener that runs one information function on each card inside
// its callback, as the card listener does, and passes the card on.
class InfoProbe {
public:
    // The function is fixed for the life of the probe, so each table row needs a probe of its own.
    explicit InfoProbe(InfoFunction function) : m_function(function) { }
    // Runs as the stack's callback, with the probe passed through the untyped self pointer. The
    // results are gathered in locals first and stored in the probe only once the connection has
    // been handed back.
    static void detected(void* self, WHandle connection, W_ERROR error)
    {
        auto* probe = static_cast<InfoProbe*>(self);
        TagInfoBuffer info;
        // A failed detection skips the information function and reports -1.
        int result = error == W_SUCCESS ? probe->m_function(connection, &info) : -1;
        // Must be asked before the connection is handed back below, because the callback has no
        // claim on the handle after that.
        bool ultralightC = WBasicCheckConnectionProperty(connection, NFC_PROP_MIFARE_UL_C) == W_SUCCESS;
        // The first flag gives the card to the next listener, the second says that no application
        // matched here.
        WReaderHandlerWorkPerformed(connection, true, false);
        // The test thread reads these fields after wait(), so they are all written under the mutex
        // that wait() takes, together with the done flag.
        std::lock_guard<std::mutex> lock(probe->m_mutex);
        probe->m_result = result;
        probe->m_info = Bytes(info.bytes, info.bytes + info.length);
        probe->m_ultralightC = ultralightC;
        probe->m_done = true;
        probe->m_changed.notify_all();
    }
    // Returns false if no card was handled within ten seconds. It clears the flag on the way out,
    // so a later call waits for a new detection instead of returning on the old one.
    bool wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers a callback that finished before the wait began, as well as spurious
        // wakeups.
        bool done = m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_done; });
        m_done = false;
        return done;
    }
    // The accessors take no lock. Read them only after wait() has returned true and while no
    // further detection can be running.
    int result() const { return m_result; }
    const Bytes& info() const { return m_info; }
    bool ultralightC() const { return m_ultralightC; }

private:
    InfoFunction m_function;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    int m_result = -1;
    Bytes m_info;
    bool m_ultralightC = false;
};

class TagInfoTest : public ::testing::Test {
protected:
    TagInfoTest() : m_log(false) { }
    void SetUp() override
    {
        m_session = std::make_unique<StackSession>();
        ASSERT_EQ(m_session->init(), W_SUCCESS);
    }
    // Ends the stack session while the simulated device and the temporary root still exist. The
    // session is also declared last among the members, so it would be destroyed before them in any
    // case.
    void TearDown() override { m_session.reset(); }

    LogCapture m_log;
    jvmpeer::TempRoot m_root;
    NfcDevice m_device;
    std::unique_ptr<StackSession> m_session;
};

const Bytes kUid7 = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const uint8_t kType1Uid[7] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};

// Works on its own copy of the card and returns it. The card must already have ISO 14443-3
// information, since part3 is dereferenced without a check.
RfCard withPart3Uid(RfCard card, Bytes uid)
{
    card.part3->uid = std::move(uid);
    return card;
}

// Removes the ISO 14443-3 information, to show what a function does when it has no UID to fall
// back on.
RfCard withoutPart3(RfCard card)
{
    card.part3.reset();
    return card;
}

// The capability container fills page 3, and the bytes in "after" start at offset 16, which is
// page 4 with pages of four bytes. The default 03 00 FE 00 is an empty NDEF message followed by a
// terminator, so a card can have a zero container and still not be blank in the data area.
RfCard ultralightWith(Bytes capabilityContainer, Bytes after = {0x03, 0x00, 0xFE, 0x00})
{
    RfCard card = cards::ultralight(kUid7, capabilityContainer);
    std::copy(after.begin(), after.end(), card.mifare->memory.begin() + 16);
    return card;
}

RfCard shortUltralight()
{
    RfCard card = cards::ultralight(kUid7);
    // Twenty bytes are five pages of four bytes, too few for what the information function reads.
    // The matching row expects error 11, no entries and a move to the next check.
    card.mifare->memory.resize(20);
    return card;
}

// Each row places one card, runs one information function on it in a reader callback and compares
// the return code, the exact buffer and, where one is given, a log message.
TEST_F(TagInfoTest, InformationFunctionsAppendTheirEntriesAndTellTheMatcherWhatToDo)
{
    struct Case {
        const char* what;
        RfCard card;
        InfoFunction function;
        int result;
        Bytes info;
        const char* logged;
    };
    // The state entries that the simulated NDEF tags produce: two flags of 4 bytes each and a free
    // space entry of 7, so 15 bytes come before any serial number. A 7-byte UID adds ten more, for
    // 25.
    const Bytes ndefState =
        entries({entry(NDEF_LOCKED, {0}), entry(NDEF_LOCKABLE, {1}), entry(NDEF_FREE_SPACE, le32(128))});
    // The size entry comes before the serial number. The corrupt container rows expect an empty
    // buffer instead, so the container has to be judged before anything is appended.
    const Bytes ultralightEntries = entries({entry(NDEF_CAPABLE_TAG_SIZE, le32(64)), entry(TAG_SERIAL_NUMBER, kUid7)});
    // The return code and the buffer are independent. The Type 1 chip with HR0 0x21 yields the
    // same entries as the one with 0x11, yet only the latter matches, because its upper nibble is
    // 1. A null "logged" means that the row makes no claim about the log.
    const Case cases[] = {
        {"an NFC tag type 2", cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_2, kUid7), &ndefInformation, kTagInfoMatch,
         entries({ndefState, entry(TAG_SERIAL_NUMBER, kUid7)}), "Tag is NDEF formatted"},
        {"a tag type 4 A without serial takes its 7-byte UID",
         withPart3Uid(cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_4_A, {}), kUid7), &ndefInformation, kTagInfoMatch,
         entries({ndefState, entry(TAG_SERIAL_NUMBER, kUid7)}), "Tag 4 A/B UID workaround"},
        {"a tag type 4 B without serial takes 4 bytes of its PUPI",
         withPart3Uid(cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_4_B, {}), {0xB1, 0xB2, 0xB3, 0xB4}), &ndefInformation,
         kTagInfoMatch, entries({ndefState, entry(TAG_SERIAL_NUMBER, {0xB1, 0xB2, 0xB3, 0xB4})}),
         "Tag 4 A/B UID workaround"},
        {"a tag type 4 A without serial or ISO 14443-3 information",
         withoutPart3(cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_4_A, {})), &ndefInformation, kTagInfoMatch, ndefState,
         "Tag 4 A/B UID workaround"},
        {"a card that is not NDEF formatted",
         cards::iso14443_4A(kUid7),
         &ndefInformation,
         kTagInfoIgnore,
         {},
         "Tag is not NDEF formatted"},
        {"a Type 1 chip", cards::type1Chip(NFC_PROP_TOPAZ, 0x11, kType1Uid), &type1Information, kTagInfoMatch,
         entries({entry(NDEF_CAPABLE_TAG_SIZE, le32(120)), entry(TAG_SERIAL_NUMBER, Bytes(kType1Uid, kType1Uid + 7))}),
         nullptr},
        {"a Type 1 chip whose HR0 upper nibble is not 1", cards::type1Chip(NFC_PROP_JEWEL, 0x21, kType1Uid),
         &type1Information, kTagInfoTryNext,
         entries({entry(NDEF_CAPABLE_TAG_SIZE, le32(120)), entry(TAG_SERIAL_NUMBER, Bytes(kType1Uid, kType1Uid + 7))}),
         "Type 1 chip tag found, but HR0 upper nibble != 0x1 => not Type 1 compliant"},
        {"no Type 1 information",
         cards::iso14443A({1, 2, 3, 4}),
         &type1Information,
         kTagInfoIgnore,
         {},
         "Could not get type 1 info"},
        {"a formatted Ultralight", cards::ultralight(kUid7), &ultralightInformation, kTagInfoMatch, ultralightEntries,
         "Unexpected CC bytes; treat as MiFare UL"},
        {"a blank Ultralight C", cards::blankUltralightC(kUid7), &ultralightInformation, kTagInfoMatch,
         entries({entry(NDEF_CAPABLE_TAG_SIZE, le32(192)), entry(TAG_SERIAL_NUMBER, kUid7)}),
         "Blank MiFare ULC detected"},
        {"a blank Ultralight", ultralightWith({0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}), &ultralightInformation,
         kTagInfoMatch, ultralightEntries, "Raw tag size: 64"},
        {"another blank Mifare", ultralightWith({0, 0, 0, 0}), &ultralightInformation, kTagInfoMatch, ultralightEntries,
         "Unsupported blank Mifare family tag detected; treat as MiFare UL"},
        {"CC byte 0 corrupt",
         ultralightWith({0x02, 0x10, 0x06, 0x00}),
         &ultralightInformation,
         kTagInfoTryNext,
         {},
         "Type2 CC[0] is corrupted. Tag cannot be format!!"},
        {"CC byte 3 corrupt",
         ultralightWith({0xE1, 0x10, 0x06, 0x0F}),
         &ultralightInformation,
         kTagInfoTryNext,
         {},
         "Type2 CC[3] is corrupted. Tag cannot be format!!"},
        {"an Ultralight whose read fails",
         shortUltralight(),
         &ultralightInformation,
         kTagInfoTryNext,
         {},
         "Unexpected error: 11"},
        {"no Ultralight information",
         cards::iso14443A({1, 2, 3, 4}),
         &ultralightInformation,
         kTagInfoIgnore,
         {},
         "Could not get type 2 info"},
        {"a MIFARE 1K", cards::mifareClassic(NFC_PROP_MIFARE_1K, {0xA1, 0xB2, 0xC3, 0xD4}), &serialNumberInformation,
         kTagInfoMatch, entry(TAG_SERIAL_NUMBER, {0xA1, 0xB2, 0xC3, 0xD4}), nullptr},
        {"a serial number without ISO 14443-3 information",
         cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_3, {1, 2}),
         &serialNumberInformation,
         kTagInfoIgnore,
         {},
         "Could not get MiFare classic connection proeprties: 13"},
        {"a peer-to-peer target",
         cards::peerToPeerTargetA({1, 2, 3, 4}),
         &peerToPeerCheck,
         kTagInfoIgnore,
         {},
         "Card is realy a P2P target - ignore as card"},
        {"a peer-to-peer target with ISO 14443-4",
         cards::iso14443A({1, 2, 3, 4}, W_14_3_FLAG_P2P_TARGET | W_14_3_FLAG_ISO_14443_4),
         &peerToPeerCheck,
         kTagInfoMatch,
         {},
         nullptr},
        {"a plain ISO 14443-3 A card", cards::iso14443A({1, 2, 3, 4}), &peerToPeerCheck, kTagInfoMatch, {}, nullptr},
        {"the peer-to-peer check without ISO 14443-3 information",
         cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_3, {1}),
         &peerToPeerCheck,
         kTagInfoIgnore,
         {},
         "Could not get 14443-3 connection proeprties: 13"},
    };
    for (const Case& c : cases) {
        // The listener keeps a pointer to this probe, so it is closed at the end of the row,
        // before the probe goes out of scope.
        InfoProbe probe(c.function);
        WHandle listener;
        // No list of card types is given, so the same registration serves the Type 1, MIFARE, ISO
        // 14443 and peer-to-peer rows.
        ASSERT_EQ(WReaderListenToCardDetection(&InfoProbe::detected, &probe, 8, nullptr, 0, &listener), W_SUCCESS);
        // Cleared before the card is placed, so that a message from an earlier row cannot satisfy
        // this one.
        m_log.clear();
        uint32_t card = m_device.placeCard(c.card);
        ASSERT_TRUE(probe.wait()) << c.what;
        EXPECT_EQ(probe.result(), c.result) << c.what;
        EXPECT_EQ(probe.info(), c.info) << c.what;
        if (c.logged != nullptr) {
            EXPECT_TRUE(m_log.contains(c.logged)) << c.what << ": " << c.logged;
        }
        // Index 3 is the first value byte after the key and the two length bytes. It is 192 for
        // the blank Ultralight C and 64 for the plain Ultralights, so only the former should
        // report the property. The size test keeps empty buffers from being indexed.
        EXPECT_EQ(probe.ultralightC(), c.function == &ultralightInformation && c.info.size() > 3 && c.info[3] == 192)
            << c.what;
        m_device.removeCard(card);
        ASSERT_EQ(WBasicCloseHandle(listener), W_SUCCESS);
    }
}

TEST_F(TagInfoTest, EntriesThatDoNotFitAreLeftOut)
{
    TagInfoBuffer info;
    uint8_t big[TagInfoBuffer::kCapacity] = {};
    // The 3-byte header and a value of capacity minus 7 take up capacity minus 4, which leaves
    // exactly four bytes. The one-byte entry that follows needs all four, so the buffer is full to
    // the last byte and the third append must be refused without changing the length.
    EXPECT_TRUE(info.append(TAG_SERIAL_NUMBER, big, TagInfoBuffer::kCapacity - 3 - 4));
    EXPECT_TRUE(info.appendByte(NDEF_LOCKED, 1));
    EXPECT_FALSE(info.appendByte(NDEF_LOCKABLE, 1));
    EXPECT_EQ(info.length, TagInfoBuffer::kCapacity);
    EXPECT_EQ(info.bytes[0], TAG_SERIAL_NUMBER);
    // The low length byte can equal the whole length, and the high byte can be zero, only while
    // capacity minus 7 is below 256. A larger buffer would need different expectations here.
    EXPECT_EQ(info.bytes[1], TagInfoBuffer::kCapacity - 7);
    EXPECT_EQ(info.bytes[2], 0);
    info.clear();
    EXPECT_EQ(info.length, 0u);
}

// A listener after the Type 4 check: what the check passes on reaches it.
struct Follower {
    static void detected(void* self, WHandle connection, W_ERROR error)
    {
        auto* follower = static_cast<Follower*>(self);
        // Stored before the card is handed back, so the value is in place once the test sees that
        // the card is no longer held. A failed detection leaves the earlier value standing.
        if (error == W_SUCCESS)
            follower->flagCheck = type4FlagCheck(connection, nullptr);
        WReaderHandlerWorkPerformed(connection, true, false);
    }
    // Atomic because the callback writes it while the test body reads it. It is not reset between
    // cards, so it says something only about a card that reached this listener.
    std::atomic<int> flagCheck{-1};
};

const Bytes kSelect20 = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01, 0x00};
const Bytes kSelect20NonStandard = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01};
const Bytes kSelect10 = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x00};
const Bytes kSelect10NonStandard = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x00, 0x00};
// Selects file E103. The fourth byte 0C asks for no response data, and the non-standard form sends
// 00 there instead.
const Bytes kSelectCc = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0xE1, 0x03};
const Bytes kSelectCcNonStandard = {0x00, 0xA4, 0x00, 0x00, 0x02, 0xE1, 0x03};
// READ BINARY from offset 0 for 0x0F bytes, the 15 bytes of a capability container with one NDEF
// file entry.
const Bytes kReadCc = {0x00, 0xB0, 0x00, 0x00, 0x0F};
const Bytes kSelectNdef = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0xE1, 0x04};
const Bytes kSelectNdefNonStandard = {0x00, 0xA4, 0x00, 0x00, 0x02, 0xE1, 0x04};
// The ISO 7816-4 status for "file or application not found".
const Bytes kNotFound = {0x6A, 0x82};
const Bytes kOk = {0x90, 0x00};

// Builds the rules of a complete NDEF application, with the rules in "first" placed ahead of them.
// The failure rows depend on an earlier rule answering before a later one for the same command,
// which lets them break one step and leave the others working.
std::vector<ApduRule> application(Bytes cc, Bytes ndefSelect = kOk, std::vector<ApduRule> first = {})
{
    std::vector<ApduRule> rules = std::move(first);
    for (ApduRule& rule : cards::type4NdefApplication(std::move(cc), std::move(ndefSelect)))
        rules.push_back(std::move(rule));
    return rules;
}

// A rule that fails the exchange itself, with no response bytes, as opposed to a card that answers
// with an error status.
ApduRule rfError(Bytes command)
{
    return ApduRule{std::move(command), {}, W_ERROR_RF_COMMUNICATION};
}

// Two listeners see each card in turn: the check, then a follower. A card that the check keeps
// must never reach the follower, and one that it rejects must. The exact APDU sequence is compared
// too, so an extra or missing retry fails the test.
TEST_F(TagInfoTest, TheType4CheckIgnoresType4TagsAndPassesPlainIsoDashFourCardsOn)
{
    const Bytes cc = cards::type4CapabilityContainer();
    Bytes shortCc = cc;
    shortCc.pop_back();
    // application() is handed the bare container, but this row writes its rules by hand, so the
    // answer has to carry its own 90 00 status.
    Bytes nonStandardCcRead = cc;
    nonStandardCcRead.insert(nonStandardCcRead.end(), kOk.begin(), kOk.end());
    struct Case {
        const char* what;
        std::vector<ApduRule> apdus;
        bool ignored;
        std::vector<Bytes> sent;
        const char* logged;
    };
    // "ignored" is true for a confirmed Type 4 tag and also for an RF error, as neither may go on
    // to the follower. An explicit 6A 82 leads straight from 2.0 to 1.0, whereas an unknown
    // command also tries the non-standard form. The first two bytes of the NDEF file answer are
    // taken as NLEN: a bare 90 00 gives 0x9000, which is accepted, and FF FF 90 00 gives 0xFFFF,
    // which is not.
    const Case cases[] = {
        {"a valid NDEF application, CC and NDEF file",
         application(cc),
         true,
         {kSelect20, kSelectCc, kReadCc, kSelectNdef},
         "NLEN (0x9000) < 0xFFFE -> VALID TYPE 4 TAG (but Open NFC reported as ISO-4"},
        {"2.0 and then 1.0 answer 6A 82",
         {{kSelect20, kNotFound}, {kSelect10, kNotFound}},
         false,
         {kSelect20, kSelect10},
         "No NDEF application found on tag -> NOT TYPE 4"},
        {"no entry knows the application",
         {},
         false,
         {kSelect20, kSelect20NonStandard, kSelect10, kSelect10NonStandard},
         "No NDEF application found on tag -> NOT TYPE 4"},
        {"the non-standard 2.0 application",
         {{kSelect20NonStandard, kOk},
          {kSelectCcNonStandard, kOk},
          {kReadCc, nonStandardCcRead},
          {kSelectNdefNonStandard, {0x00, 0x10, 0x90, 0x00}}},
         true,
         {kSelect20, kSelect20NonStandard, kSelectCcNonStandard, kReadCc, kSelectNdefNonStandard},
         "Card has NDEF applicaiton 2.0 Non-Standard -> TRYING CC FILE"},
        {"CCLEN 0x000E",
         application(cards::type4CapabilityContainer(0x000E)),
         false,
         {kSelect20, kSelectCc, kReadCc},
         "CCLEN 0xe not valid -> NOT TYPE 4"},
        {"no read access",
         application(cards::type4CapabilityContainer(0x000F, 0xFF)),
         false,
         {kSelect20, kSelectCc, kReadCc},
         "NDEF File does not have read access (0xff) -> NOT TYPE 4"},
        {"another NDEF file identifier",
         application(cards::type4CapabilityContainer(0x000F, 0x00, 0xE105)),
         true,
         {kSelect20, kSelectCc, kReadCc, {0x00, 0xA4, 0x00, 0x0C, 0x02, 0xE1, 0x05}},
         "NDEF File has read access -> SELECTING NDEF FILE (0xe105)"},
        {"no CC file",
         application(cc, kOk, {{kSelectCc, kNotFound}}),
         false,
         {kSelect20, kSelectCc},
         "Card does not have CC FILE -> NOT TYPE 4"},
        {"a short CC file",
         application(shortCc),
         false,
         {kSelect20, kSelectCc, kReadCc},
         "Could not read CC file -> NOT TYPE 4"},
        {"no NDEF file",
         application(cc, kNotFound),
         false,
         {kSelect20, kSelectCc, kReadCc, kSelectNdef},
         "Could not read NDEF file -> NOT TYPE 4"},
        {"NLEN 0xFFFF",
         application(cc, {0xFF, 0xFF, 0x90, 0x00}),
         false,
         {kSelect20, kSelectCc, kReadCc, kSelectNdef},
         "NLEN (0xffff) not valid -> NOT TYPE 4"},
        {"an RF error selecting the application",
         application(cc, kOk, {rfError(kSelect20)}),
         true,
         {kSelect20},
         "RF or other low level error selecting NDEF application (W_ERROR_RF_COMMUNICATION) -> IGNORING"},
        {"an RF error selecting the CC file",
         application(cc, kOk, {rfError(kSelectCc)}),
         true,
         {kSelect20, kSelectCc},
         "RF or other low level error selecting CC file (W_ERROR_RF_COMMUNICATION) -> IGNORING"},
        {"an RF error reading the CC file",
         application(cc, kOk, {rfError(kReadCc)}),
         true,
         {kSelect20, kSelectCc, kReadCc},
         "RF or other low level error reading CC file (W_ERROR_RF_COMMUNICATION) -> IGNORING"},
        {"an RF error selecting the NDEF file",
         application(cc, kOk, {rfError(kSelectNdef)}),
         true,
         {kSelect20, kSelectCc, kReadCc, kSelectNdef},
         "RF or other low level error selecting NDEF file (W_ERROR_RF_COMMUNICATION) -> IGNORING"},
    };
    // Both listeners register for these four types, so the Type 4 properties are covered as well
    // as plain ISO 14443-4.
    const Bytes checkTypes = {NFC_PROP_ISO_14443_4_A, NFC_PROP_ISO_14443_4_B, NFC_PROP_NFC_TAG_TYPE_4_A,
                              NFC_PROP_NFC_TAG_TYPE_4_B};
    WHandle check, after;
    Follower follower;
    // Priority 10 against 8 puts the check ahead of the follower. The visit indexes below depend
    // on that order.
    ASSERT_EQ(WReaderListenToCardDetection(&Type4CheckCB, nullptr, 10, checkTypes.data(), 4, &check), W_SUCCESS);
    ASSERT_EQ(WReaderListenToCardDetection(&Follower::detected, &follower, 8, checkTypes.data(), 4, &after), W_SUCCESS);
    for (bool typeB : {false, true}) {
        for (const Case& c : cases) {
            std::string what = std::string(c.what) + (typeB ? " (B)" : " (A)");
            // Both logs are emptied for each card, so the APDUs and messages found afterwards
            // belong to this card alone.
            m_device.clearLog();
            m_log.clear();
            RfCard card = typeB ? cards::iso14443_4B({1, 2, 3, 4}, c.apdus) : cards::iso14443_4A(kUid7, c.apdus);
            uint32_t number = m_device.placeCard(card);
            // Dispatch has settled when no listener holds the card and either the check has kept
            // it or both listeners have had it. Looking earlier could catch the check halfway
            // through its commands.
            ASSERT_TRUE(m_device.waitForCard(number, [](const CardDispatch& d) {
                return !d.held && (d.kept || d.visits.size() == 2);
            })) << what;
            CardDispatch dispatch = m_device.cardDispatch(number);
            if (c.ignored) {
                ASSERT_EQ(dispatch.visits.size(), 1u) << what;
                EXPECT_TRUE(dispatch.kept) << what;
                EXPECT_TRUE(dispatch.visits[0].applicationMatch) << what;
            } else {
                ASSERT_EQ(dispatch.visits.size(), 2u) << what;
                EXPECT_TRUE(dispatch.visits[0].passedOn) << what;
                EXPECT_FALSE(dispatch.visits[0].applicationMatch) << what;
                // The check did not set its flag for a plain ISO 14443-4 card, so the follower's
                // flag check lets later checks have a go.
                EXPECT_EQ(follower.flagCheck, kTagInfoTryNext) << what;
            }
            std::vector<Bytes> sent;
            for (const auto& request : m_device.log())
                if (request.request == kDriverExchangeApdu)
                    sent.emplace_back(request.input.begin() + 12, request.input.end());
            EXPECT_EQ(sent, c.sent) << what;
            EXPECT_TRUE(m_log.contains(c.logged)) << what << ": " << c.logged;
            EXPECT_TRUE(m_log.contains("Potential Type 4 tag identified as ISO-4")) << what;
            m_device.removeCard(number);
        }
    }

    // A tag the stack knows as type 4 is passed on untouched, and marks the
    // flag that the card listener's ISO 14443-4 rows read.
    m_device.clearLog();
    uint32_t tag = m_device.placeCard(cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_4_A, kUid7));
    ASSERT_TRUE(m_device.waitForCard(tag, [](const CardDispatch& d) { return !d.held && d.visits.size() == 2; }));
    // The stack has already identified this tag, so the check must not send it any commands of its
    // own.
    EXPECT_EQ(m_device.countOf(kDriverExchangeApdu), 0u);
    EXPECT_TRUE(type4FlagSet());
    EXPECT_EQ(follower.flagCheck, kTagInfoIgnore);
    EXPECT_TRUE(m_log.contains("Just a normal Type 4 tag detected normally.  Passing on"));
    m_device.removeCard(tag);
    uint32_t plain = m_device.placeCard(cards::iso14443_4A(kUid7, {{kSelect20, kNotFound}, {kSelect10, kNotFound}}));
    ASSERT_TRUE(m_device.waitForCard(plain, [](const CardDispatch& d) { return !d.held && d.visits.size() == 2; }));
    // The flag raised by the tag before must be down again for this card, or a plain ISO 14443-4
    // card would be taken for a Type 4 tag.
    EXPECT_FALSE(type4FlagSet());

    // A detection that failed for the check listener leaves the card to the next one.
    m_log.clear();
    // Only one detection fails, and the check is first in line, so the follower still gets a
    // working one. Two visits show that the error did not end the dispatch.
    m_device.failNextDetections(1, W_ERROR_RF_COMMUNICATION);
    uint32_t failed = m_device.placeCard(cards::iso14443_4A(kUid7));
    ASSERT_TRUE(m_device.waitForCard(failed, [](const CardDispatch& d) { return !d.held && d.visits.size() == 2; }));
    EXPECT_TRUE(m_log.contains("Could not get card connection for Type 4 check: W_ERROR_RF_COMMUNICATION"));
    EXPECT_EQ(WBasicCloseHandle(check), W_SUCCESS);
    EXPECT_EQ(WBasicCloseHandle(after), W_SUCCESS);
}

} // namespace
