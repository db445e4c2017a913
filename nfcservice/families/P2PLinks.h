// The peer-to-peer link layer: the Open NFC LLCP sockets (reused between
// services), one link record per service with the state of its connection,
// and the single LLCP link the stack establishes with a peer. The services
// (P2PServices.cpp) open, stop and close links; the stack's callbacks drive
// them on the event-loop thread, the coarse timers on the signal thread.
//
// Locks: the links list's recursive mutex guards every link flag and the
// link head; the sockets list's guards the sockets. Order: a service's
// mutex, then links, then sockets, then timers. No list mutex is held while
// P2PConnected or the link-status listener runs, nor while P2PLinkClose
// waits for its shutdown.
#pragma once

#include "P2PLists.h"
#include "opennfc/OpenNfc.h"

#include <cstdint>
#include <semaphore.h>

struct P2PSocket {
    P2PListElement next;
    uint32_t magic;
    // 0: free, kept open for reuse by a service of the same type, SAP and URI.
    int32_t serviceIndex;
    WHandle hSocket;
    uint8_t type;  // W_P2P_TYPE_CLIENT or W_P2P_TYPE_SERVER
    uint16_t* uri; // owned, null for none
    uint8_t sap;
};

struct P2PLink {
    P2PListElement next;
    uint32_t magic;
    int32_t serviceIndex;
    P2PSocket* socket;
    // Set while a close waits for its shutdown.
    sem_t* semWait;
    // What the JVM side wants...
    uint8_t listen;
    uint8_t connect;
    // ...and where the connection is.
    uint8_t connecting;
    uint8_t connected;
    uint8_t closing;
    uint8_t shutdown;
    // A connect failed: no new connect until the LLCP link is released.
    uint8_t error;
};

// Sockets.
P2PSocket* P2PSocketOpen(int32_t serviceIndex, uint8_t type, const uint16_t* uri, uint8_t sap, W_ERROR* error);
bool P2PSocketClose(int32_t serviceIndex, P2PSocket* socket);
void P2PSocketsClean();
uint32_t P2PSocketsCount();

// Links.
P2PLink* P2PLinkOpen(int32_t serviceIndex, P2PSocket* socket);
bool P2PLinkStop(int32_t serviceIndex, P2PLink* link);
bool P2PLinkClose(int32_t serviceIndex, P2PLink* link, bool wait);
WHandle P2PLinkSocket(int32_t serviceIndex, P2PLink* link);
void P2PLinksRestartEstablishment();
// An establishment is pending (hListener) / an LLCP link exists (hLink).
bool P2PLinksEstablishing();
bool P2PLinksHaveLink();

using P2PLinkStatusListener = void (*)(uint32_t linkState);
inline constexpr uint32_t kP2PLinkUp = 0;
inline constexpr uint32_t kP2PLinkDown = 1;
void P2PLinkStatusListenerAdd(P2PLinkStatusListener listener);
bool P2PLinkStatusListenerRemove(P2PLinkStatusListener listener);

// (2 x linkTimeout + 100) / 200: the no-connection and re-establish delay.
int32_t P2PLinkTimerTicks(int32_t linkTimeoutMs);

// Test support: the link head as it is now.
struct P2PLinksState {
    bool listener = false;
    bool link = false;
    bool initiator = false;
    bool established = false;
    bool wait4CB = false;
    bool nctTimer = false;
    bool redTimer = false;
    int32_t connections = 0;
    uint32_t connects = 0;
    int32_t linkTimeout = 0;
    uint32_t links = 0;
    uint32_t sockets = 0;
};
P2PLinksState P2PLinksSnapshot();

// The services' side (P2PServices.cpp, PeerToPeerHandlers.cpp).
void P2PConnected(int32_t serviceIndex, P2PLink* link, WHandle hSocket, uint8_t isServer);
void P2PDump();
// The local LTO in force (ms).
int32_t P2PLocalLinkTimeout();
