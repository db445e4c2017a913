// The stack's NDEF message and record calls on the NFC Forum NDEF byte
// format, against a running stack (their memory is the stack's).
#include "opennfc/Ndef.h"
#include "nfcdev/NfcDevice.h"
#include "opennfc/OpenNfc.h"
#include "opennfc_hal_runtime/Porting.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// Runs the stack with WBasicInit and WBasicTerminate directly, as NDEF messages need no card or
// event callbacks. The simulated device is there for the stack to start against; no test here uses
// it.
class NdefTest : public ::testing::Test {
protected:
    // The members, the device among them, are complete before this body starts the stack. The
    // memory count is reset first, so the stack's own allocations are counted and must be freed
    // again.
    NdefTest() : m_quiet(false)
    {
        CMemoryResetStatistics();
        EXPECT_EQ(WBasicInit(u"4.2"), W_SUCCESS);
    }
    ~NdefTest() override
    {
        // Terminating must come before the count is read, since it is what frees the handles a
        // test left open.
        WBasicTerminate();
        uint32_t current = 0, peak = 0;
        CMemoryGetStatistics(&current, &peak);
        EXPECT_EQ(current, 0u) << "terminating the stack frees every NDEF handle";
    }

    // Asks for the length first and passes a buffer of exactly that size, so it also checks that
    // an exact fit is enough and that both calls agree on the length.
    static Bytes content(WHandle message)
    {
        Bytes bytes(WNDEFGetMessageLength(message));
        uint32_t length = 0;
        EXPECT_EQ(WNDEFGetMessageContent(message, bytes.data(), static_cast<uint32_t>(bytes.size()), &length),
                  W_SUCCESS);
        EXPECT_EQ(length, bytes.size());
        return bytes;
    }
    // Reads one variable-length field by asking for its size and then its bytes. The TNF is a
    // plain number that WNDEFGetRecordInfo returns itself, so it does not go through here.
    static Bytes field(WHandle record, uint32_t kind)
    {
        uint32_t length = 0;
        EXPECT_EQ(WNDEFGetRecordInfo(record, kind, &length), W_SUCCESS);
        Bytes bytes(length);
        uint32_t returned = 0;
        EXPECT_EQ(WNDEFGetRecordInfoBuffer(record, kind, bytes.data(), length, &returned), W_SUCCESS);
        EXPECT_EQ(returned, length);
        return bytes;
    }

    LogCapture m_quiet;
    jvmpeer::TempRoot m_root;
    nfcdev::NfcDevice m_device;
};

// A URI record ("U", payload 01 'a') and a text record with identifier "i".
const Bytes kUriRecord = {0xD1, 0x01, 0x02, 'U', 0x01, 'a'};
// The first header byte 0x99 marks the message begin, a short record and an identifier (0x80 +
// 0x10 + 0x08) with TNF 1. The second, 0x51, marks the message end (0x40) and has no identifier,
// so no identifier length follows its payload length.
const Bytes kTwoRecords = {0x99, 0x01, 0x02, 0x01, 'U', 'i', 0x01, 'a', 0x51, 0x01, 0x01, 'T', 'x'};

TEST_F(NdefTest, BuildTakesWellFormedMessagesOnly)
{
    struct Case {
        const char* name;
        Bytes bytes;
        W_ERROR result;
    };
    // Most refused entries differ from a valid record in one point. In "payload past the end" the
    // length says 5 but 2 bytes follow. The long record has the short-record bit clear, so its
    // payload length takes four bytes. An empty buffer is W_ERROR_BAD_NDEF_FORMAT, not a bad
    // parameter.
    const Case cases[] = {
        {"one short record", kUriRecord, W_SUCCESS},
        {"two records, the first with an identifier", kTwoRecords, W_SUCCESS},
        {"the empty record", {0xD0, 0x00, 0x00}, W_SUCCESS},
        {"a long record", Bytes{0xC2, 0x01, 0x00, 0x00, 0x00, 0x01, 'x', 'y'}, W_SUCCESS},
        {"nothing", {}, W_ERROR_BAD_NDEF_FORMAT},
        {"no message begin", {0x51, 0x01, 0x02, 'U', 0x01, 'a'}, W_ERROR_BAD_NDEF_FORMAT},
        {"no message end", {0x91, 0x01, 0x02, 'U', 0x01, 'a'}, W_ERROR_BAD_NDEF_FORMAT},
        {"payload past the end", {0xD1, 0x01, 0x05, 'U', 0x01, 'a'}, W_ERROR_BAD_NDEF_FORMAT},
        {"bytes after the end", {0xD1, 0x01, 0x02, 'U', 0x01, 'a', 0x00}, W_ERROR_BAD_NDEF_FORMAT},
        {"a second message begin", {0x91, 0x01, 0x00, 'U', 0xD1, 0x01, 0x00, 'U'}, W_ERROR_BAD_NDEF_FORMAT},
        {"a chunked record", {0xF1, 0x01, 0x00, 'U'}, W_ERROR_BAD_NDEF_FORMAT},
        {"the reserved TNF 7", {0xD7, 0x00, 0x00}, W_ERROR_BAD_NDEF_FORMAT},
        {"an empty record with a type", {0xD0, 0x01, 0x00, 'U'}, W_ERROR_BAD_NDEF_FORMAT},
        {"an unknown record with a type", {0xD5, 0x01, 0x00, 'U'}, W_ERROR_BAD_NDEF_FORMAT},
        {"a well-known record without a type", {0xD1, 0x00, 0x00}, W_ERROR_BAD_NDEF_FORMAT},
        {"a header cut short", {0xD1, 0x01}, W_ERROR_BAD_NDEF_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WHandle message = W_NULL_HANDLE;
        EXPECT_EQ(WNDEFBuildMessage(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &message), c.result);
        if (c.result != W_SUCCESS) {
            // A refused message leaves nothing to close, so the loop goes straight to the next
            // case.
            EXPECT_EQ(message, W_NULL_HANDLE);
            continue;
        }
        // The content has to equal the input byte for byte, which also shows that a long record
        // with a 1-byte payload is not rewritten as a short one.
        EXPECT_EQ(content(message), c.bytes);
        EXPECT_EQ(WBasicCloseHandle(message), W_SUCCESS);
        // The second close fails because the first one already ended the handle.
        EXPECT_EQ(WBasicCloseHandle(message), W_ERROR_BAD_HANDLE);
    }
}

TEST_F(NdefTest, RecordsComeOutAsCopiesWithTheirFields)
{
    WHandle message = W_NULL_HANDLE;
    ASSERT_EQ(WNDEFBuildMessage(kTwoRecords.data(), static_cast<uint32_t>(kTwoRecords.size()), &message), W_SUCCESS);
    EXPECT_EQ(WNDEFGetRecordNumber(message), 2u);
    // Records are numbered from 0, so with two records index 2 further down gives W_NULL_HANDLE.
    WHandle first = WNDEFGetRecord(message, 0);
    ASSERT_NE(first, W_NULL_HANDLE);
    uint32_t tnf = 0;
    EXPECT_EQ(WNDEFGetRecordInfo(first, W_NDEF_INFO_TNF, &tnf), W_SUCCESS);
    EXPECT_EQ(tnf, W_NDEF_TNF_WELL_KNOWN);
    EXPECT_EQ(field(first, W_NDEF_INFO_TYPE), Bytes{'U'});
    EXPECT_EQ(field(first, W_NDEF_INFO_IDENTIFIER), Bytes{'i'});
    EXPECT_EQ(field(first, W_NDEF_INFO_PAYLOAD), (Bytes{0x01, 'a'}));
    // Standing alone, the record begins and ends its message.
    EXPECT_EQ(field(first, W_NDEF_INFO_BUFFER), (Bytes{0xD9, 0x01, 0x02, 0x01, 'U', 'i', 0x01, 'a'}));
    // Well-known types compare with case, so "U" matches and "u" does not. A null type compares
    // the TNF alone.
    EXPECT_TRUE(WNDEFCompareRecordType(first, W_NDEF_TNF_WELL_KNOWN, u"U"));
    EXPECT_TRUE(WNDEFCompareRecordType(first, W_NDEF_TNF_WELL_KNOWN, nullptr));
    EXPECT_FALSE(WNDEFCompareRecordType(first, W_NDEF_TNF_WELL_KNOWN, u"u"));
    EXPECT_FALSE(WNDEFCompareRecordType(first, W_NDEF_TNF_MEDIA, u"U"));
    EXPECT_EQ(WNDEFGetRecord(message, 2), W_NULL_HANDLE);
    Bytes small(1);
    uint32_t length = 0;
    // The payload has 2 bytes and the buffer 1; the failed call still reports the 2 bytes needed.
    EXPECT_EQ(WNDEFGetRecordInfoBuffer(first, W_NDEF_INFO_PAYLOAD, small.data(), 1, &length), W_ERROR_BUFFER_TOO_SHORT);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(WNDEFGetNextMessage(message), W_NULL_HANDLE) << "a built message has no chain";
    // The record has its own handle besides the message's, and each is closed separately.
    WBasicCloseHandle(first);
    WBasicCloseHandle(message);
}

TEST_F(NdefTest, AppendingReserialisesAndRefusesATakenIdentifier)
{
    WHandle message = W_NULL_HANDLE;
    ASSERT_EQ(WNDEFCreateNewMessage(&message), W_SUCCESS);
    // A new message may hold no records and has length 0, although building a message from zero
    // bytes is refused.
    EXPECT_EQ(WNDEFGetMessageLength(message), 0u);
    EXPECT_EQ(WNDEFGetRecordNumber(message), 0u);
    WHandle media = W_NULL_HANDLE;
    // More than 255 bytes do not fit the one-byte length of a short record, so this one has to be
    // written in the long form.
    const Bytes payload(300, 0x5A);
    ASSERT_EQ(WNDEFCreateRecord(W_NDEF_TNF_MEDIA, u"Text/Plain", payload.data(), 300, &media), W_SUCCESS);
    // Media types compare without case, unlike the well-known types.
    EXPECT_TRUE(WNDEFCompareRecordType(media, W_NDEF_TNF_MEDIA, u"text/plain"));
    const uint8_t id[] = {'m'};
    EXPECT_EQ(WNDEFSetRecordInfo(media, W_NDEF_INFO_IDENTIFIER, id, 1), W_SUCCESS);
    // The identifier of a finished record can be changed, its payload cannot.
    EXPECT_EQ(WNDEFSetRecordInfo(media, W_NDEF_INFO_PAYLOAD, id, 1), W_ERROR_BAD_PARAMETER);
    EXPECT_EQ(WNDEFAppendRecord(message, media), W_SUCCESS);
    WHandle text = W_NULL_HANDLE;
    const uint8_t t[] = {'x'};
    ASSERT_EQ(WNDEFCreateRecord(W_NDEF_TNF_WELL_KNOWN, u"T", t, 1, &text), W_SUCCESS);
    EXPECT_EQ(WNDEFAppendRecord(message, text), W_SUCCESS);
    // The message took a copy of the record: the identifier set now does not show up in the bytes
    // expected below.
    EXPECT_EQ(WNDEFSetRecordInfo(text, W_NDEF_INFO_IDENTIFIER, id, 1), W_SUCCESS);
    // The refused append must leave the message as it was, with two records.
    EXPECT_EQ(WNDEFAppendRecord(message, text), W_ERROR_BAD_NDEF_FORMAT) << "identifier m is taken";

    // 0x8A is message begin, identifier present and TNF 2, without the end bit, which moved to the
    // record appended after it. The type has 10 bytes, the payload 0x0000012C = 300 and the
    // identifier 1. The type keeps its capitals even though it compares without case.
    Bytes expected = {0x8A, 10, 0x00, 0x00, 0x01, 0x2C, 0x01};
    for (char c : std::string("Text/Plain"))
        expected.push_back(static_cast<uint8_t>(c));
    expected.push_back('m');
    expected.insert(expected.end(), payload.begin(), payload.end());
    Bytes second = {0x51, 0x01, 0x01, 'T', 'x'};
    expected.insert(expected.end(), second.begin(), second.end());
    Bytes bytes = content(message);
    EXPECT_EQ(bytes, expected);
    // What it serialised builds again.
    WHandle again = W_NULL_HANDLE;
    EXPECT_EQ(WNDEFBuildMessage(bytes.data(), static_cast<uint32_t>(bytes.size()), &again), W_SUCCESS);
    EXPECT_EQ(WNDEFGetRecordNumber(again), 2u);

    WHandle bad = W_NULL_HANDLE;
    // The refusals match those of BuildMessage: an empty or unknown record takes no type, and TNF
    // 7 is reserved. A type with a character outside ASCII is refused as well.
    EXPECT_EQ(WNDEFCreateRecord(W_NDEF_TNF_EMPTY, u"T", nullptr, 0, &bad), W_ERROR_BAD_PARAMETER);
    EXPECT_EQ(WNDEFCreateRecord(W_NDEF_TNF_UNKNOWN, u"T", t, 1, &bad), W_ERROR_BAD_PARAMETER);
    EXPECT_EQ(WNDEFCreateRecord(W_NDEF_TNF_WELL_KNOWN, u"\u00e9", t, 1, &bad), W_ERROR_BAD_PARAMETER);
    EXPECT_EQ(WNDEFCreateRecord(7, nullptr, nullptr, 0, &bad), W_ERROR_BAD_PARAMETER);
    WBasicCloseHandle(media);
    WBasicCloseHandle(text);
    WBasicCloseHandle(message);
    WBasicCloseHandle(again);
}

TEST_F(NdefTest, HandlesLeftOpenGoWithTheStack)
{
    WHandle message = W_NULL_HANDLE;
    ASSERT_EQ(WNDEFBuildMessage(kUriRecord.data(), static_cast<uint32_t>(kUriRecord.size()), &message), W_SUCCESS);
    // The record's handle is not even stored, so only terminating the stack can free it.
    ASSERT_NE(WNDEFGetRecord(message, 0), W_NULL_HANDLE);
    // The fixture's end checks that terminating freed them.
}

} // namespace
