// The nfcdev program's commands: a person drives the RF world and reads
// back what the HALL-sensor service heard, one line at a time.
//
//   place KIND UID     puts a card in the field (UID in hex); answers "card N"
//   remove N           the card leaves the field
//   field on|off       a field event
//   collision          a reader collision
//   listeners          the stacks' reader listeners
//   card N             where the card's dispatch stands
//   hall               the HALL states received so far
//   p2p                the peer-to-peer peer: its state and connections;
//                      p2p enter [peer], p2p leave, p2p offer URI|SAP
//                      [refuse], p2p connect URI, p2p send N HEX,
//                      p2p shutdown N
//   reader             the host emulations the external reader can select;
//                      reader select a|b, reader send HEX (answers the
//                      emulation's answer), reader leave
//   ndef KIND UID MSG  puts an NDEF tag (tag1 ... tag4b) holding the message
//                      (NDEF bytes in hex) in the field
//   vtag               the virtual tags; vtag read 4a|4b [MSG]: the external
//                      reader reads the emulated one (and writes MSG)
//   help               the commands and card kinds
#pragma once

#include "nfcdev/WorldConsole.h"

#include <sstream>
#include <string>

namespace nfcdev {

// The rest of a "p2p" line (P2PConsole.cpp).
std::string runP2PCommand(NfcDevice& device, std::istringstream& in);
// The rest of a "reader" line (ReaderConsole.cpp).
std::string runReaderCommand(NfcDevice& device, std::istringstream& in);
// The rest of an "ndef" or "vtag" line (NdefConsole.cpp).
std::string runNdefCommand(NfcDevice& device, const std::string& command, std::istringstream& in);

} // namespace nfcdev
