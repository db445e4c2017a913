// The peer-to-peer services: one per JVM listen or connect request (277),
// keyed by the handle of the detect operation that created it, tying the
// JVM's operations to a socket and a link of the link layer (P2PLinks.h).
//
// A service lives until both its listening side (listenerID) and its
// connection (connectionID) are gone. Requests run on the main thread;
// P2PConnected and the read and write callbacks on the stack's event-loop
// thread, which never takes a service's mutex (a close holds it while it
// waits for that thread). The fields the event loop touches are atomic.
#pragma once

#include "P2PLinks.h"
#include "nfc_bridge/Client.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <pthread.h>

struct P2PService {
    ~P2PService();
    uint32_t magic = 0;
    int32_t serviceIndex = 0;
    Client* client = nullptr;
    pthread_mutex_t mutex;
    bool mutexReady = false;
    std::atomic<int32_t> listenerID{0};
    std::atomic<int32_t> connectionID{0};
    uint8_t socketType = 0;  // W_P2P_TYPE_CLIENT or W_P2P_TYPE_SERVER
    uint16_t* uri = nullptr; // owned
    uint8_t sap = 0;
    std::atomic<P2PLink*> pLink{nullptr};
    std::atomic<WHandle> socketHandle{0};
    std::atomic<uint8_t> rd{0};
    std::atomic<uint8_t> wr{0};
};

using P2PServiceRef = std::shared_ptr<P2PService>;

P2PServiceRef P2PServiceFind(int32_t serviceIndex);
// The enable and disable actions of the detect and connection types.
int P2PConnectInternal(Client* client, ClientOperation* op);
int P2PStopConnectAttemptInternal(Client* client, ClientOperation* op);
int P2PCloseConnectionInternal(Client* client, ClientOperation* op);
bool P2PIsDetectOp(const ClientOperation* op);
bool P2PIsConnOp(const ClientOperation* op);
// Services now in the map.
uint32_t P2PServiceCount();
// Test support: forgets every service (the lists stay).
void P2PServicesReset();
// Test support: P2PInit undone (lists, services, configuration state).
void P2PDeinit();
