// The NDEF content of a tag the shell puts in the RF world.
#pragma once

#include "NdefRecords.h"

#include "nfcdev/RfCard.h"

#include <string>

namespace nfcshell {

// Gives the card the NDEF message as its one message, the content the
// stack's NDEF reads see. False, with the reason, for a card that is no
// NFC Forum tag or a message beyond its capacity.
//
// A Type 2 tag also holds it where the tag does, as the NDEF TLV in its
// memory after the capability container, so raw reads of its pages agree.
bool putNdefContent(nfcdev::RfCard& card, const Bytes& message, std::string* why);

} // namespace nfcshell
