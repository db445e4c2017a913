// The Type 4 check listener and the NFC Forum Type 4 detection procedure.
#include "Hall.h"
#include "TagInfo.h"

#include "utilities/HexText.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// The response buffer of every exchange of the check; its size is the limit
// passed to the stack.
constexpr uint32_t kResponseBufferSize = 128;
// The longest command in the table below is 13 bytes. An entry with more than 16 initializers
// would not compile until this limit is raised.
constexpr uint32_t kMaxCommand = 16;
// The longest response APDU: 256 data bytes and the status word.
constexpr uint32_t kMaxResponseApdu = 258;
// A read of the CC file answers its 15 bytes and the status word.
constexpr uint32_t kCcLength = 15;
// 15 data bytes and two status bytes make 17. The last byte of every readCc command, 0x0F, asks
// for the same 15 bytes, so that byte and kCcLength have to change together.
constexpr uint32_t kCcReadResponse = kCcLength + 2;
// Offsets in the capability container (big-endian fields).
constexpr size_t kCcNdefFileId = 9;
// Only 0 at this offset, read access without conditions, lets the check go on.
constexpr size_t kCcReadAccess = 13;
constexpr uint32_t kMaxValidNlen = 0xFFFD;
// Where the select-NDEF command carries the file identifier (FF FF in the table).
constexpr size_t kNdefSelectFileId = 5;

// The length decides what is sent, since the array is zero-filled past its initializers. The
// application selects of "2.0" and "2.0 Non-Standard" hold the same 16 bytes and differ only in
// sending 13 or 12 of them.
struct Command {
    uint8_t bytes[kMaxCommand];
    uint32_t length;
};

// The four commands belong together: the entry whose application selects also supplies the two CC
// commands and the NDEF select. The name serves the log alone.
struct NdefApplication {
    const char* name;
    Command selectApplication;
    Command selectCc;
    Command readCc;
    Command selectNdef;
};

// The order is the search order, and kFirstStandard and kSecondStandard are indexes into it, so
// moving or inserting a row means adjusting them. Each standard row is directly followed by its
// non-standard variant, which findApplication relies on when it skips one. In the file selects, a
// fourth byte of 0x0C asks the card for no file control information, while 0x00 lets it send some.
constexpr NdefApplication kApplications[] = {
    {"2.0",
     {{0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01, 0x00}, 13},
     {{0x00, 0xA4, 0x00, 0x0C, 0x02, 0xE1, 0x03}, 7},
     {{0x00, 0xB0, 0x00, 0x00, 0x0F}, 5},
     {{0x00, 0xA4, 0x00, 0x0C, 0x02, 0xFF, 0xFF}, 7}},
    {"2.0 Non-Standard",
     {{0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01}, 12},
     {{0x00, 0xA4, 0x00, 0x00, 0x02, 0xE1, 0x03}, 7},
     {{0x00, 0xB0, 0x00, 0x00, 0x0F}, 5},
     {{0x00, 0xA4, 0x00, 0x00, 0x02, 0xFF, 0xFF}, 7}},
    {"1.0",
     {{0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x00}, 12},
     {{0x00, 0xA4, 0x00, 0x00, 0x02, 0xE1, 0x03}, 7},
     {{0x00, 0xB0, 0x00, 0x00, 0x0F}, 5},
     {{0x00, 0xA4, 0x00, 0x00, 0x02, 0xFF, 0xFF}, 7}},
    {"1.0 Non-Standard",
     {{0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x00, 0x00}, 13},
     {{0x00, 0xA4, 0x00, 0x00, 0x02, 0xE1, 0x03, 0x00}, 8},
     {{0x00, 0xB0, 0x00, 0x00, 0x0F}, 5},
     {{0x00, 0xA4, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0x00}, 8}},
};
constexpr size_t kApplicationCount = sizeof kApplications / sizeof kApplications[0];
// The entries "2.0" and "1.0": a 6A 82 (file not found) from the first
// skips its non-standard variant, and from the second ends the search.
constexpr size_t kFirstStandard = 0;
constexpr size_t kSecondStandard = 2;

// One exchange at a time; process-wide, so a completion that comes after
// its wait was abandoned (the event loop stopping) writes into live memory.
struct ApduExchange {
    // Guards the other fields: after a started exchange, they may be read once this is true.
    std::atomic<bool> done{false};
    W_ERROR result = W_SUCCESS;
    uint32_t length = 0;
    uint8_t response[kMaxResponseApdu] = {};
};
ApduExchange g_exchange;

// Set by the Type 4 check listener when the card it saw last is a proper
// Type 4 tag; read by the card listener on the same thread.
std::atomic<bool> g_type4Flag{false};

// Stores done last, because the waiting exchangeApdu goes on as soon as it sees it. Set earlier,
// it could let the waiter read the W_SUCCESS and 0 that were put there before the call.
void exchangeDone(void* parameter, uint32_t length, W_ERROR result)
{
    auto* exchange = static_cast<ApduExchange*>(parameter);
    exchange->result = result;
    exchange->length = length;
    exchange->done = true;
}

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

// The length includes the status word, which is the last two bytes received: for a 17-byte CC
// answer it sits at indexes 15 and 16.
struct Response {
    uint8_t bytes[kResponseBufferSize] = {};
    uint32_t length = 0;

    // The length test comes first because the subtraction is unsigned: with a length of 0 or 1,
    // length - 2 would wrap to a huge index.
    bool ok() const { return length >= 2 && bytes[length - 2] == 0x90 && bytes[length - 1] == 0x00; }
    uint8_t sw1() const { return length >= 2 ? bytes[length - 2] : 0; }
    uint8_t sw2() const { return length >= 1 ? bytes[length - 1] : 0; }
    bool fileNotFound() const { return sw1() == 0x6A && sw2() == 0x82; }
};

W_ERROR send(WHandle connection, const Command& command, Response* response)
{
    // The length goes in as the buffer's capacity and comes back as the bytes received, so it must
    // be refilled for each exchange. Otherwise a two-byte select answer would leave room for only
    // two bytes of the following CC read.
    response->length = sizeof response->bytes;
    return exchangeApdu(connection, command.bytes, command.length, response->bytes, &response->length);
}

// Step 1: the first entry whose application selects; kApplicationCount for none.
size_t findApplication(WHandle connection, int* result)
{
    size_t entry = 0;
    for (;;) {
        Response response;
        W_ERROR error = send(connection, kApplications[entry].selectApplication, &response);
        // A failed exchange tells nothing about the card's type, so the search stops here with
        // "ignore" instead of trying further entries.
        if (error != W_SUCCESS) {
            NFC_LOG(kNfcLogInfo, "RF or other low level error selecting NDEF application (%s) -> IGNORING",
                    errorName(error));
            *result = kTagInfoIgnore;
            return kApplicationCount;
        }
        if (response.ok()) {
            NFC_LOG(kNfcLogInfo, "Card has NDEF applicaiton %s -> TRYING CC FILE", kApplications[entry].name);
            return entry;
        }
        // Any refusal other than 6A 82 moves on by one row. A 6A 82 at row 0 leads to row 2, and
        // at row 2 to kApplicationCount, which ends the search. On the non-standard rows, 6A 82
        // gets no special treatment: row 1 goes on to row 2, and row 3 runs off the table.
        size_t next = entry + 1;
        if (response.fileNotFound() && entry == kFirstStandard)
            next = kSecondStandard;
        else if (response.fileNotFound() && entry == kSecondStandard)
            next = kApplicationCount;
        if (next >= kApplicationCount) {
            NFC_LOG(kNfcLogInfo, "No NDEF application found on tag -> NOT TYPE 4");
            *result = kTagInfoTryNext;
            return kApplicationCount;
        }
        NFC_LOG(kNfcLogInfo, "Card does not have NDEF applicaiton %s (resp: %2x %2x) -> TRYING %s",
                kApplications[entry].name, response.sw1(), response.sw2(), kApplications[next].name);
        entry = next;
    }
}

} // namespace

bool type4FlagSet()
{
    return g_type4Flag;
}

// On entry *responseLength is the capacity of the caller's buffer; on return it is the number of
// bytes copied, status word included, or 0 after an error. A refusal by the card still returns
// W_SUCCESS, so callers have to check the status word themselves.
W_ERROR exchangeApdu(WHandle connection, const uint8_t* command, uint32_t commandLength, uint8_t* response,
                     uint32_t* responseLength)
{
    ApduExchange& exchange = g_exchange;
    uint32_t capacity = std::min<uint32_t>(*responseLength, sizeof exchange.response);
    // Reset before the stack gets the request: a true left from the previous exchange would end
    // the wait at once.
    exchange.done = false;
    exchange.result = W_SUCCESS;
    exchange.length = 0;
    NFC_TRACE_CALL("W7816ExchangeAPDU(%u, %s)", static_cast<unsigned>(connection),
                   traceHexPerThread(command, commandLength));
    W7816ExchangeAPDU(connection, &exchangeDone, &exchange, command, commandLength, exchange.response, capacity);
    W_ERROR error = pumpEventsUntil(exchange.done);
    // An error of the wait itself takes precedence; the exchange's own result counts only when the
    // wait ended normally.
    if (error == W_SUCCESS)
        error = exchange.result;
    NFC_TRACE_CALL_RESULT("W7816ExchangeAPDU", error);
    *responseLength = 0;
    if (error != W_SUCCESS)
        return error;
    // Limits the copy to both buffers, whatever length was reported: 200 with a capacity of 128
    // copies 128.
    uint32_t length = std::min(exchange.length, capacity);
    std::memcpy(response, exchange.response, length);
    *responseLength = length;
    NFC_LOG(kNfcLogTrace, "APDU response: %s", traceHexPerThread(response, length));
    return W_SUCCESS;
}

// The steps build on the card's state, as each read or select works on what the previous select
// made current, so their order is fixed. The result is kTagInfoIgnore for a tag that passes every
// step and also for a low-level error at any step; kTagInfoTryNext means the card answered but is
// no Type 4 tag.
int type4Check(WHandle connection)
{
    NFC_LOG(kNfcLogInfo, "NDEF listener notified of potential ISO-4 only card -> CHECKING");
    int result = kTagInfoTryNext;
    size_t entry = findApplication(connection, &result);
    if (entry == kApplicationCount)
        return result;
    const NdefApplication& application = kApplications[entry];

    Response response;
    W_ERROR error = send(connection, application.selectCc, &response);
    if (error != W_SUCCESS) {
        NFC_LOG(kNfcLogInfo, "RF or other low level error selecting CC file (%s) -> IGNORING", errorName(error));
        return kTagInfoIgnore;
    }
    if (!response.ok()) {
        NFC_LOG(kNfcLogInfo, "Card does not have CC FILE -> NOT TYPE 4");
        return kTagInfoTryNext;
    }
    NFC_LOG(kNfcLogInfo, "Card has CC file -> READING CC FILE");
    error = send(connection, application.readCc, &response);
    if (error != W_SUCCESS) {
        NFC_LOG(kNfcLogInfo, "RF or other low level error reading CC file (%s) -> IGNORING", errorName(error));
        return kTagInfoIgnore;
    }
    // The length must be exactly 17, so the fixed offsets used below all lie within data this read
    // delivered.
    if (response.length != kCcReadResponse || !response.ok()) {
        NFC_LOG(kNfcLogInfo, "Could not read CC file -> NOT TYPE 4");
        return kTagInfoTryNext;
    }
    NFC_LOG(kNfcLogInfo, "Read 15 bytes of CC file -> PARSING CC FILE");
    NFC_LOG(kNfcLogInfo, "CC file: %s", traceHexPerThread(response.bytes, kCcLength));

    const uint8_t* cc = response.bytes;
    // Big-endian: 00 0F gives 15, the smallest length accepted.
    uint32_t ccLength = static_cast<uint32_t>(cc[0]) << 8 | cc[1];
    if (ccLength < kCcLength) {
        NFC_LOG(kNfcLogInfo, "CCLEN 0x%x not valid -> NOT TYPE 4", ccLength);
        return kTagInfoTryNext;
    }
    if (cc[kCcReadAccess] != 0) {
        NFC_LOG(kNfcLogInfo, "NDEF File does not have read access (0x%x) -> NOT TYPE 4", cc[kCcReadAccess]);
        return kTagInfoTryNext;
    }
    uint32_t fileId = static_cast<uint32_t>(cc[kCcNdefFileId]) << 8 | cc[kCcNdefFileId + 1];
    NFC_LOG(kNfcLogInfo, "NDEF File has read access -> SELECTING NDEF FILE (0x%x)", fileId);

    // Works on a copy, as the table is constant. For a file identifier of E1 04, bytes 5 and 6
    // change from FF FF to E1 04 and the rest stays.
    Command selectNdef = application.selectNdef;
    selectNdef.bytes[kNdefSelectFileId] = cc[kCcNdefFileId];
    selectNdef.bytes[kNdefSelectFileId + 1] = cc[kCcNdefFileId + 1];
    error = send(connection, selectNdef, &response);
    if (error != W_SUCCESS) {
        NFC_LOG(kNfcLogInfo, "RF or other low level error selecting NDEF file (%s) -> IGNORING", errorName(error));
        return kTagInfoIgnore;
    }
    if (!response.ok()) {
        NFC_LOG(kNfcLogInfo, "Could not read NDEF file -> NOT TYPE 4");
        return kTagInfoTryNext;
    }
    NFC_LOG(kNfcLogInfo, "Read NDEF file -> PARSING NDEF FILE");
    // No read follows: the select response's first two bytes stand for
    // NLEN, so a bare 90 00 reads as 0x9000.
    uint32_t nlen = static_cast<uint32_t>(response.bytes[0]) << 8 | response.bytes[1];
    if (nlen > kMaxValidNlen) {
        NFC_LOG(kNfcLogInfo, "NLEN (0x%x) not valid -> NOT TYPE 4", nlen);
        return kTagInfoTryNext;
    }
    NFC_LOG(kNfcLogInfo, "NLEN (0x%x) < 0xFFFE -> VALID TYPE 4 TAG (but Open NFC reported as ISO-4", nlen);
    NFC_LOG(kNfcLogInfo, "=> IGNORE");
    return kTagInfoIgnore;
}

void Type4CheckCB(void*, WHandle connection, W_ERROR error)
{
    muteHolster();
    if (error != W_SUCCESS) {
        NFC_ERROR("Could not get card connection for Type 4 check: %s", errorName(error));
        return;
    }
    bool iso4A = WBasicCheckConnectionProperty(connection, NFC_PROP_ISO_14443_4_A) == W_SUCCESS;
    bool iso4B = WBasicCheckConnectionProperty(connection, NFC_PROP_ISO_14443_4_B) == W_SUCCESS;
    bool tag4A = WBasicCheckConnectionProperty(connection, NFC_PROP_NFC_TAG_TYPE_4_A) == W_SUCCESS;
    bool tag4B = WBasicCheckConnectionProperty(connection, NFC_PROP_NFC_TAG_TYPE_4_B) == W_SUCCESS;
    bool passOn = true;
    bool match = false;
    // Each technology is compared with its own tag type. A card with ISO_14443_4_A but without
    // TAG_TYPE_4_A gets the APDU check; one that has both properties goes to the last branch.
    if ((iso4A && !tag4A) || (iso4B && !tag4B)) {
        NFC_LOG(kNfcLogInfo, "Potential Type 4 tag identified as ISO-4");
        if (type4Check(connection) == kTagInfoIgnore) {
            NFC_LOG(kNfcLogInfo,
                    "Open NFC reported tag as ISO-4 only, but it is Type 4 or cannot be deteremined  IGNORING");
            passOn = false;
            match = true;
        } else {
            NFC_LOG(kNfcLogInfo, "Just a plain ISO-4 card.  Passing on");
        }
        g_type4Flag = false;
    } else if (!tag4A && !tag4B) {
        NFC_LOG(kNfcLogInfo, "Just a normal ISO-4 tag detected normally.  Passing on");
        g_type4Flag = false;
    } else {
        NFC_LOG(kNfcLogInfo, "Just a normal Type 4 tag detected normally.  Passing on");
        g_type4Flag = true;
    }
    NFC_TRACE_CALL("WReaderHandlerWorkPerformed(%u, %u, %u)", static_cast<unsigned>(connection), passOn ? 1u : 0u,
                   match ? 1u : 0u);
    // The flag has to be stored before this call, since passing the card on lets a card listener
    // run and read it.
    W_ERROR performed = WReaderHandlerWorkPerformed(connection, passOn, match);
    NFC_TRACE_CALL_RESULT("WReaderHandlerWorkPerformed", performed);
}
