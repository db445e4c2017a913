// The peer-to-peer peer of the simulated RF world (NfcDevice::p2pPeer*), at
// the level of LLCP services: it comes into range with its link properties
// and leaves, offers services by URI and SAP, connects to our server
// sockets, accepts or refuses our client connections, exchanges units and
// shuts connections down. Its state reads back what it received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nfcdev {

// The link properties the peer brings (WP2PGetLinkProperties). Values the
// LLCP leaves open are this stand-in's choice: version 1.1, the link
// management and SDP services known, MIU 128, LTO 100 ms, 424 kbit/s.
struct P2PPeerInfo {
    uint8_t llcpVersion = 0x11;
    uint16_t wellKnownServices = 0x0003;
    uint16_t miu = 128;
    uint16_t lto = 100;
    uint32_t baudRate = 424;
    // Our side initiates the link.
    bool weInitiate = true;
    // The peer's receive window, what our socket reads as W_P2P_REMOTE_RW.
    uint8_t receiveWindow = 4;
    // Non-zero: every establishment while the peer is in range fails with it.
    uint32_t establishError = 0;
};

struct P2PPeerService {
    std::u16string uri;
    uint8_t sap = 0;
    // False: our client connections are refused (W_ERROR_P2P_CLIENT_REJECTED).
    bool accept = true;
};

struct P2PPeerConnection {
    uint32_t number = 0;
    // Our socket's service.
    std::u16string uri;
    uint8_t sap = 0;
    bool ourSideServer = false;
    bool open = true;
    // Who ended it: "us" (a shutdown or a closed socket), "peer", "link".
    std::string endedBy;
    // The units our side wrote, in order.
    std::vector<std::vector<uint8_t>> received;
};

struct P2PPeerState {
    bool inRange = false;
    // An LLCP link exists now.
    bool linked = false;
    // Links established so far, and establishments our side started.
    uint32_t linksEstablished = 0;
    uint32_t establishmentsStarted = 0;
    // Our LLCP configuration as last set: LTO, MIU, IM, AM, AP.
    uint32_t lto = 0;
    uint32_t miu = 0;
    uint32_t im = 0;
    uint32_t am = 0;
    uint32_t ap = 0;
    // Our sockets now open, and those of them waiting for the peer to connect.
    uint32_t socketsOpen = 0;
    uint32_t socketsListening = 0;
    std::vector<P2PPeerConnection> connections;
};

} // namespace nfcdev
