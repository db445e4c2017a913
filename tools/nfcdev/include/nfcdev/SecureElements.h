// The secure elements of the simulated controller: the embedded secure
// element (eSE, slot 0) and the UICC on the SWP line.
//
// The eSE holds applets, each selected by its AID and answering APDUs from
// a table; the basic channel of a connection starts with nothing selected
// and a SELECT by AID (00 A4 04 00 Lc AID) selects an applet, while a
// logical channel is opened with its applet selected. An APDU no rule of
// the selected applet matches answers 6D 00; a SELECT of an unknown AID 6A 82.
// One connection is open at a time (exclusive); a forced open replaces it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nfcdev {

// A command answered by `response` (status word included): the whole
// command, or with `prefix` its first bytes.
struct SeApduRule {
    std::vector<uint8_t> command;
    std::vector<uint8_t> response;
    bool prefix = false;
};

struct SeApplet {
    std::vector<uint8_t> aid;
    std::vector<uint8_t> selectResponse{0x90, 0x00};
    std::vector<SeApduRule> rules;
};

struct EmbeddedSe {
    bool present = true;
    std::string description = "Embedded secure element";
    // Open NFC protocol bits.
    uint32_t supportedProtocols = 0x0663;
    uint32_t capabilities = 0x9;
    uint32_t volatilePolicy = 0;
    uint32_t persistentPolicy = 0;
    std::vector<uint8_t> atr{0x3B, 0x8A, 0x80, 0x01, 0x00, 0x31, 0xC1, 0x73, 0xC8, 0x40, 0x00, 0x00, 0x90, 0x00};
    std::vector<SeApplet> applets;
};

struct Uicc {
    // What the successive slot-information reads answer; the last one
    // repeats.
    std::vector<uint32_t> swpStatuses{3};
    // Access policy bytes per storage: reader A, reader B, card A, card B,
    // card B', F.
    std::vector<uint8_t> volatilePolicy = std::vector<uint8_t>(6, 0);
    std::vector<uint8_t> persistentPolicy = std::vector<uint8_t>(6, 0);
    uint32_t slotInfoReads = 0;
};

// The card manager: SELECT answers `selectStatus`; INITIALIZE UPDATE (80 50
// 00 00 08 ...) answers 28 bytes whose bytes 12 and 13 are `counter`, then
// 90 00.
SeApplet issuerSecurityDomain(std::vector<uint8_t> selectStatus = {0x90, 0x00},
                              std::vector<uint8_t> counter = {0x00, 0x07});
inline const std::vector<uint8_t> kIsdAid{0xA0, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};

// The platform's lock applet: 80 C2 P1 P2 00 answers the count of wipe
// APDUs, 80 C3 i 00 00 the i-th of them, 80 C6 00 00 00 (Wipe Complete)
// 90 00, and each wipe APDU itself 90 00 (each followed by 90 00).
SeApplet lockApplet(const std::vector<std::vector<uint8_t>>& wipeApdus);
inline const std::vector<uint8_t> kLockAppletAid{0xFF, 0x5A, 0x4F, 0x4C, 0x00, 0x4C, 0x4F, 0x43, 0x4B};

// The rule of the applet for exactly this command (added when missing).
SeApduRule& appletRule(SeApplet& applet, const std::vector<uint8_t>& command);

} // namespace nfcdev
