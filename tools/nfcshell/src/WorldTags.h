// The NDEF content of a tag the shell puts in the RF world.
#pragma once

#include "NdefRecords.h"

#include "nfcdev/RfCard.h"

#include <string>

namespace nfcshell {

// Gives the card the NDEF message as its content. False, with the reason,
// for a card that cannot hold it.
//
// The world keeps a Type 2 tag's message where the tag does: as the NDEF
// TLV in its memory after the capability container.
bool putNdefContent(nfcdev::RfCard& card, const Bytes& message, std::string* why);

} // namespace nfcshell
