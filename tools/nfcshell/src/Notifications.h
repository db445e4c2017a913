// The service's notifications as the shell prints them: id, name and each
// field by name, connection kinds, tag names and tag-information keys by
// their names, and the handles a later command may name ($card, $message,
// $p2p).
#pragma once

#include "jvmpeer/JvmPeer.h"

#include <cstdint>
#include <map>
#include <string>

namespace nfcshell {

struct DecodedNotification {
    // One line, without its end: "<- 308 CardDetected listener=0x... ...".
    std::string text;
    // Handles the notification hands out, by the name a command uses
    // without its '$'.
    std::map<std::string, int32_t> handles;
};

DecodedNotification decodeNotification(const jvmpeer::PeerDatagram& datagram);

// The notification's name ("CardDetected"), or "unknown" for an id the
// protocol does not list.
const char* notificationName(int16_t id);
// A notification given by name or id; false for neither.
bool parseNotification(const std::string& text, int16_t* id);
// A handle as commands print it: eight hex digits.
std::string handleText(int32_t handle);

} // namespace nfcshell
