// NDEF records as the shell writes and shows them: the URI and text records
// of the NFC Forum's well-known types, any record given by its parts, and
// the NDEF message bytes the RF world's tags hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nfcshell {

using Bytes = std::vector<uint8_t>;

// Type name formats (the TNF field of a record header).
inline constexpr uint8_t kTnfEmpty = 0;
inline constexpr uint8_t kTnfWellKnown = 1;
inline constexpr uint8_t kTnfMedia = 2;
inline constexpr uint8_t kTnfAbsoluteUri = 3;
inline constexpr uint8_t kTnfExternal = 4;
inline constexpr uint8_t kTnfUnknown = 5;
inline constexpr uint8_t kTnfUnchanged = 6;
// What a listener or a read asks for to take records of any type.
inline constexpr uint8_t kTnfAnyType = 8;

struct NdefRecord {
    uint8_t tnf = kTnfEmpty;
    std::string type;
    Bytes identifier;
    Bytes payload;
};

// A well-known URI record ("U"): the longest abbreviation the URI starts
// with becomes the identifier code.
NdefRecord uriRecord(const std::string& uri);
// A well-known text record ("T") in UTF-8 with the language code.
NdefRecord textRecord(const std::string& text, const std::string& language = "en");

// The message of the records, each a short record where its payload
// allows (fewer than 256 bytes), the first with MB and the last with ME.
Bytes encodeMessage(const std::vector<NdefRecord>& records);

// The record as one line: its TNF, type and identifier, and the payload
// decoded for URI and text records, else in hex.
std::string describeRecord(const NdefRecord& record);

// The name of a TNF value ("well-known", "any"...), or its number.
std::string tnfName(uint8_t tnf);
// A TNF given by name or number; false for neither.
bool parseTnf(const std::string& text, uint8_t* tnf);

// Upper-case hex digits, two per byte.
std::string hexText(const Bytes& bytes);
// An even run of hex digits (empty text: no bytes); false for anything else.
bool parseHexText(const std::string& text, Bytes* bytes);

} // namespace nfcshell
