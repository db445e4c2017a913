// The RF world's command lines (those of the nfcdev program, Console.h) for
// every program that drives a simulated device for a person: the nfcdev
// program and the NFC shell.
#pragma once

#include "nfcdev/RfCard.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nfcdev {

class HallPeer;
class NfcDevice;

// Runs one command line and answers its output (lines ending in '\n');
// `hall` may be null when the program hosts no HALL peer.
std::string runConsoleCommand(NfcDevice& device, HallPeer* hall, const std::string& line);

// The card kinds "place" knows, in the order "help" lists them.
std::vector<std::string> consoleCardKinds();
// A card of the kind with the UID (at most 10 bytes); none for a kind the
// console does not know.
std::optional<RfCard> consoleCard(const std::string& kind, const std::vector<uint8_t>& uid);

} // namespace nfcdev
