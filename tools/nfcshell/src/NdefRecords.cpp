/*
 * Builds NDEF records, packs them into message bytes, and turns records, type name formats and
 * byte strings into text and back. uriRecord and textRecord lay out payloads that describeRecord
 * takes apart again, so both sides depend on the same prefix table and status-byte masks and have
 * to change together. encodeMessage wraps finished records in headers and lengths. The two parsers
 * return false on bad input and leave their output argument untouched. Nothing here keeps state
 * between calls.
 */
#include "NdefRecords.h"

#include <cstring>

namespace nfcshell {

namespace {

// Record header bits.
constexpr uint8_t kMessageBegin = 0x80;
constexpr uint8_t kMessageEnd = 0x40;
constexpr uint8_t kShortRecord = 0x10;
constexpr uint8_t kIdentifierLength = 0x08;
// A short record has a single length byte, which holds at most 255.
constexpr size_t kShortPayloadLimit = 256;

// The URI record's identifier codes: code i stands for kUriPrefixes[i].
constexpr const char* kUriPrefixes[] = {
    "",
    "http://www.",
    "https://www.",
    "http://",
    "https://",
    "tel:",
    "mailto:",
    "ftp://anonymous:anonymous@",
    "ftp://ftp.",
    "ftps://",
    "sftp://",
    "smb://",
    "nfs://",
    "ftp://",
    "dav://",
    "news:",
    "telnet://",
    "imap:",
    "rtsp://",
    "urn:",
    "pop:",
    "sip:",
    "sips:",
    "tftp:",
    "btspp://",
    "btl2cap://",
    "btgoep://",
    "tcpobex://",
    "irdaobex://",
    "file://",
    "urn:epc:id:",
    "urn:epc:tag:",
    "urn:epc:pat:",
    "urn:epc:raw:",
    "urn:epc:",
    "urn:nfc:",
};
// An entry's position is its code, so the table can't be reordered without changing what is
// written and read. Its 36 entries give codes 0 to 35.
constexpr size_t kUriPrefixCount = sizeof kUriPrefixes / sizeof kUriPrefixes[0];

// The text record's status byte: UTF-16 flag and the language code's length.
constexpr uint8_t kTextUtf16 = 0x80;
constexpr uint8_t kTextLanguageMask = 0x3F;

struct TnfName {
    uint8_t tnf;
    const char* name;
};

// Searched by value in tnfName and by name in parseTnf. 7 has no entry, so it is shown and
// accepted only as a number.
constexpr TnfName kTnfNames[] = {
    {kTnfEmpty, "empty"},         {kTnfWellKnown, "well-known"},
    {kTnfMedia, "media"},         {kTnfAbsoluteUri, "absolute-uri"},
    {kTnfExternal, "external"},   {kTnfUnknown, "unknown"},
    {kTnfUnchanged, "unchanged"}, {kTnfAnyType, "any"},
};

// Bytes shown as text where every one is printable ASCII; else none.
bool printable(const Bytes& bytes)
{
    for (uint8_t byte : bytes)
        if (byte < 0x20 || byte > 0x7E)
            return false;
    return true;
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

} // namespace

NdefRecord uriRecord(const std::string& uri)
{
    // Code 0 is the empty prefix, so a URI that starts with no listed prefix is stored whole after
    // a zero byte.
    size_t best = 0;
    for (size_t code = 1; code < kUriPrefixCount; ++code) {
        size_t length = std::strlen(kUriPrefixes[code]);
        if (length > std::strlen(kUriPrefixes[best]) && uri.compare(0, length, kUriPrefixes[code]) == 0)
            best = code;
    }
    NdefRecord record;
    record.tnf = kTnfWellKnown;
    record.type = "U";
    record.payload.push_back(static_cast<uint8_t>(best));
    std::string rest = uri.substr(std::strlen(kUriPrefixes[best]));
    record.payload.insert(record.payload.end(), rest.begin(), rest.end());
    return record;
}

NdefRecord textRecord(const std::string& text, const std::string& language)
{
    NdefRecord record;
    record.tnf = kTnfWellKnown;
    record.type = "T";
    // For "en" this byte is 0x02. The mask keeps the length out of the two top bits; a clear top
    // bit marks the text as UTF-8.
    record.payload.push_back(static_cast<uint8_t>(language.size() & kTextLanguageMask));
    record.payload.insert(record.payload.end(), language.begin(), language.end());
    record.payload.insert(record.payload.end(), text.begin(), text.end());
    return record;
}

Bytes encodeMessage(const std::vector<NdefRecord>& records)
{
    Bytes message;
    for (size_t i = 0; i < records.size(); ++i) {
        const NdefRecord& record = records[i];
        bool isShort = record.payload.size() < kShortPayloadLimit;
        // The mask keeps the format out of the flag bits: unmasked, kTnfAnyType (8) would switch
        // on kIdentifierLength.
        uint8_t header = static_cast<uint8_t>(record.tnf & 0x07);
        // A lone record gets both the begin and the end flag; an empty list yields an empty
        // message.
        if (i == 0)
            header |= kMessageBegin;
        if (i + 1 == records.size())
            header |= kMessageEnd;
        if (isShort)
            header |= kShortRecord;
        if (!record.identifier.empty())
            header |= kIdentifierLength;
        message.push_back(header);
        message.push_back(static_cast<uint8_t>(record.type.size()));
        if (isShort) {
            message.push_back(static_cast<uint8_t>(record.payload.size()));
        } else {
            // Four bytes, most significant first: 300 goes out as 00 00 01 2C.
            uint32_t length = static_cast<uint32_t>(record.payload.size());
            for (int shift = 24; shift >= 0; shift -= 8)
                message.push_back(static_cast<uint8_t>(length >> shift));
        }
        if (!record.identifier.empty())
            message.push_back(static_cast<uint8_t>(record.identifier.size()));
        message.insert(message.end(), record.type.begin(), record.type.end());
        message.insert(message.end(), record.identifier.begin(), record.identifier.end());
        message.insert(message.end(), record.payload.begin(), record.payload.end());
    }
    return message;
}

std::string describeRecord(const NdefRecord& record)
{
    std::string text = "TNF " + tnfName(record.tnf) + " type " + quoted(record.type);
    if (!record.identifier.empty())
        text += " id " + (printable(record.identifier)
                              ? quoted(std::string(record.identifier.begin(), record.identifier.end()))
                              : hexText(record.identifier));
    const Bytes& payload = record.payload;
    // The payload must be non-empty before its first byte is read, and a code past the table falls
    // through to the hex form at the end.
    if (record.tnf == kTnfWellKnown && record.type == "U" && !payload.empty() && payload[0] < kUriPrefixCount)
        return text + " uri " + quoted(kUriPrefixes[payload[0]] + std::string(payload.begin() + 1, payload.end()));
    if (record.tnf == kTnfWellKnown && record.type == "T" && !payload.empty() && (payload[0] & kTextUtf16) == 0) {
        size_t language = payload[0] & kTextLanguageMask;
        // The language code has to fit behind the status byte, else the payload is shown in hex.
        // With 02 "en" "hi", the text starts at offset 3; a payload that ends right after the
        // language gives an empty text.
        if (1 + language <= payload.size())
            return text + " text " +
                   quoted(std::string(payload.begin() + 1 + static_cast<long>(language), payload.end())) + " lang " +
                   std::string(payload.begin() + 1, payload.begin() + 1 + static_cast<long>(language));
    }
    return text + " payload " + (payload.empty() ? std::string("(none)") : hexText(payload));
}

std::string tnfName(uint8_t tnf)
{
    for (const TnfName& entry : kTnfNames)
        if (entry.tnf == tnf)
            return entry.name;
    return std::to_string(tnf);
}

bool parseTnf(const std::string& text, uint8_t* tnf)
{
    for (const TnfName& entry : kTnfNames) {
        if (text == entry.name) {
            *tnf = entry.tnf;
            return true;
        }
    }
    // One digit is enough for the whole range, so "08" is refused.
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '8') {
        *tnf = static_cast<uint8_t>(text[0] - '0');
        return true;
    }
    return false;
}

std::string hexText(const Bytes& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0xF]);
    }
    return out;
}

bool parseHexText(const std::string& text, Bytes* bytes)
{
    if (text.size() % 2 != 0)
        return false;
    // Filled locally and handed over only at the end, so a bad digit halfway leaves the caller's
    // bytes as they were.
    Bytes out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (size_t j = i; j < i + 2; ++j) {
            char c = text[j];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0)
                return false;
            // The first digit of a pair is the high half: "1a" gives 1 * 16 + 10 = 26.
            value = value * 16 + digit;
        }
        out.push_back(static_cast<uint8_t>(value));
    }
    *bytes = std::move(out);
    return true;
}

} // namespace nfcshell
