// The shell's NDEF records against the NFC Forum byte layouts: URI records
// with their identifier codes, text records with their language, long
// records, the lines the shell prints for records, and a Type 2 tag's memory
// holding a message as its NDEF TLV.
#include "src/NdefRecords.h"
#include "src/WorldTags.h"

#include "nfcdev/RfCard.h"
#include "opennfc/OpenNfc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nfcshell::Bytes;
using nfcshell::NdefRecord;

// Copies the characters only, without a terminating null, so the length of the result is the
// length of the text.
Bytes ascii(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(NdefRecords, MessagesHaveTheNfcForumLayout)
{
    struct Case {
        const char* name;
        std::vector<NdefRecord> records;
        Bytes message;
    };
    // 300 bytes do not fit the one-byte payload length of a short record. The header byte is
    // therefore 0xC2: message begin and end are set, the short-record bit is clear and the TNF is
    // 2. The length that follows is 00 00 01 2C.
    NdefRecord longRecord;
    longRecord.tnf = nfcshell::kTnfMedia;
    longRecord.type = "a/b";
    longRecord.payload = Bytes(300, 0x5A);
    // An identifier adds a length byte after the payload length, and its own bytes go between type
    // and payload. As the second of two records its header is 0x5C: message end 0x40, short record
    // 0x10, identifier length present 0x08, TNF 4.
    NdefRecord withIdentifier;
    withIdentifier.tnf = nfcshell::kTnfExternal;
    withIdentifier.type = "x:y";
    withIdentifier.identifier = {'#', '1'};
    withIdentifier.payload = {0x01};
    // The payload length counts the code or status byte too: "example.com" has 11 characters, so
    // the URI record says 0x0C. In "urn:nfc:sn:echo" both "urn:" and "urn:nfc:" match, and code
    // 0x23 stands for the longer one. A text payload starts with the length of its language code,
    // which makes "hi" in English five bytes.
    const Case cases[] = {
        {"URI with the https://www. code",
         {nfcshell::uriRecord("https://www.example.com")},
         concat({{0xD1, 0x01, 0x0C, 'U', 0x02}, ascii("example.com")})},
        {"URI with the longest of two prefixes",
         {nfcshell::uriRecord("urn:nfc:sn:echo")},
         concat({{0xD1, 0x01, 0x08, 'U', 0x23}, ascii("sn:echo")})},
        {"URI without a known prefix",
         {nfcshell::uriRecord("kavro")},
         concat({{0xD1, 0x01, 0x06, 'U', 0x00}, ascii("kavro")})},
        {"text in English",
         {nfcshell::textRecord("hi")},
         concat({{0xD1, 0x01, 0x05, 'T', 0x02}, ascii("en"), ascii("hi")})},
        {"a long record takes a 32-bit length",
         {longRecord},
         concat({{0xC2, 0x03, 0x00, 0x00, 0x01, 0x2C}, ascii("a/b"), Bytes(300, 0x5A)})},
        {"two records: MB on the first, ME on the last, an identifier",
         {nfcshell::textRecord("a", "fr"), withIdentifier},
         concat({{0x91, 0x01, 0x04, 'T', 0x02},
                 ascii("fr"),
                 ascii("a"),
                 {0x5C, 0x03, 0x01, 0x02},
                 ascii("x:y"),
                 ascii("#1"),
                 {0x01}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nfcshell::encodeMessage(c.records), c.message);
    }
}

TEST(NdefRecords, RecordsAreShownDecoded)
{
    NdefRecord binary;
    binary.tnf = nfcshell::kTnfUnknown;
    binary.payload = {0x00, 0xFF};
    // Bit 7 of the status byte marks the text as UTF-16. Such a record is expected as raw hex: the
    // status byte 0x02 becomes 0x82, followed by "en" and "x" as 65 6E 78.
    NdefRecord utf16Text = nfcshell::textRecord("x");
    utf16Text.payload[0] |= 0x80;
    struct Case {
        NdefRecord record;
        std::string line;
    };
    const Case cases[] = {
        {nfcshell::uriRecord("https://www.example.com/nfc"),
         "TNF well-known type \"U\" uri \"https://www.example.com/nfc\""},
        {nfcshell::textRecord("Written by tapwell"), "TNF well-known type \"T\" text \"Written by tapwell\" lang en"},
        {binary, "TNF unknown type \"\" payload 00FF"},
        {utf16Text, "TNF well-known type \"T\" payload 82656E78"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nfcshell::describeRecord(c.record), c.line);
}

TEST(NdefRecords, TnfNamesAndHexTextParse)
{
    uint8_t tnf = 0;
    // A TNF may be given by name or by number. The field is three bits wide, so "9" has to fail
    // just as an unknown word does.
    EXPECT_TRUE(nfcshell::parseTnf("any", &tnf));
    EXPECT_EQ(tnf, nfcshell::kTnfAnyType);
    EXPECT_TRUE(nfcshell::parseTnf("4", &tnf));
    EXPECT_EQ(tnf, nfcshell::kTnfExternal);
    EXPECT_FALSE(nfcshell::parseTnf("9", &tnf));
    EXPECT_FALSE(nfcshell::parseTnf("sideways", &tnf));
    Bytes bytes;
    // Digits of either case are accepted, two for each byte, so an odd count fails. The way back
    // gives upper case and keeps leading zeros.
    EXPECT_TRUE(nfcshell::parseHexText("0aFF", &bytes));
    EXPECT_EQ(bytes, (Bytes{0x0A, 0xFF}));
    EXPECT_FALSE(nfcshell::parseHexText("0", &bytes));
    EXPECT_FALSE(nfcshell::parseHexText("zz", &bytes));
    EXPECT_EQ(nfcshell::hexText({0x01, 0xAB}), "01AB");
}

TEST(NdefRecords, AType2TagHoldsTheMessageAsItsNdefTlv)
{
    Bytes message = nfcshell::encodeMessage({nfcshell::uriRecord("https://www.example.com")});
    nfcdev::RfCard tag = nfcdev::cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_2, {0x04, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
    std::string why;
    ASSERT_TRUE(nfcshell::putNdefContent(tag, message, &why)) << why;
    const Bytes& memory = tag.mifare->memory;
    // Four pages of four bytes come before the TLV area, then tag and length, the message and the
    // terminator. The size is asserted because the checks below index up to that last byte.
    ASSERT_GE(memory.size(), 16 + 2 + message.size() + 1);
    EXPECT_EQ(memory[12], 0xE1); // the capability container stays
    // Up to 254 bytes the TLV length is a single byte. This message has 16 bytes, a 4-byte record
    // start and 12 of payload, so the TLV opens with 03 10.
    EXPECT_EQ(Bytes(memory.begin() + 16, memory.begin() + 18), (Bytes{0x03, static_cast<uint8_t>(message.size())}));
    EXPECT_EQ(Bytes(memory.begin() + 18, memory.begin() + 18 + static_cast<long>(message.size())), message);
    // The terminator TLV directly follows the message, here at byte 34.
    EXPECT_EQ(memory[18 + message.size()], 0xFE);
    EXPECT_EQ(tag.ndef->messages, std::vector<Bytes>{message}) << "what the stack's NDEF reads see";

    // A long message takes the three-byte TLV length, and the memory grows.
    Bytes large(400, 0x11);
    ASSERT_TRUE(nfcshell::putNdefContent(tag, large, &why)) << why;
    // The length byte 0xFF announces a two-byte length, high byte first: 0x0190 is 400.
    EXPECT_EQ(Bytes(tag.mifare->memory.begin() + 16, tag.mifare->memory.begin() + 20), (Bytes{0x03, 0xFF, 0x01, 0x90}));
    // Type 2 memory consists of four-byte pages, so growing it must end on a page boundary.
    EXPECT_EQ(tag.mifare->memory.size() % 4, 0u);

    // The second write replaces the first message instead of adding to it.
    EXPECT_EQ(tag.ndef->messages, std::vector<Bytes>{large});

    // Other NFC Forum tags hold it as their message; a card that is none,
    // or a message past the capacity, is refused.
    nfcdev::RfCard type4 = nfcdev::cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_4_A, {0x08, 0x01, 0x02, 0x03});
    ASSERT_TRUE(nfcshell::putNdefContent(type4, message, &why)) << why;
    EXPECT_EQ(type4.ndef->messages, std::vector<Bytes>{message});
    EXPECT_FALSE(nfcshell::putNdefContent(type4, Bytes(type4.ndef->capacity + 1, 0x22), &why));
    nfcdev::RfCard classic = nfcdev::cards::mifareClassic(NFC_PROP_MIFARE_1K, {0x04, 0x11, 0x22, 0x33});
    EXPECT_FALSE(nfcshell::putNdefContent(classic, message, &why));
    EXPECT_FALSE(why.empty());
}

} // namespace
