// The client registry: the service's API clients (the JVM's, id 1, and the
// internal one, id 2), each with one list of operations per type, the
// operation handles the JVM holds, and the per-type listener counts.
//
// Locks: the global lock (criticalLock) guards the client list; a client's
// recursive mutex guards its operation lists and is held only for the list
// operation itself, never while an action or the stack runs. Enumerations
// walk a snapshot taken under the lock, so a visitor may deregister the
// operation it visits, and an operation another thread deregisters meanwhile
// is skipped.
//
// Ids: one counter numbers clients and operations alike (JVM client 1,
// internal client 2, first operation 3). Ids are 24 bits; after they wrap,
// 0 and ids still in use are skipped.
#pragma once

#include "nfc_bridge/ClientOperation.h"
#include "utilities/List.h"

#include <cstdint>
#include <pthread.h>

inline constexpr uint32_t kClientMagic = 0xDEADBEEF;
inline constexpr int kOpListCount = OP_MAX - 1;

struct Client {
    uint32_t magic;
    uint32_t id;
    pthread_mutex_t mutex;
    // ops[type - 1]: nodes whose data is the record; each node is an OpNode
    // holding the list's reference.
    List ops[kOpListCount];
};

void clientListInit();
// The new client's id, or 0 after "Could not alloc any more clients".
uint32_t clientRegister();
void clientInit(Client* client, uint32_t id);
Client* clientFind(uint32_t id);
bool clientValid(const Client* client);

bool opInstanceValid(const ClientOperation* op);
bool opValid(const ClientOperation* ptrOp);
bool opCheck(const ClientOperation* op);

// Registers a new operation of `type` for the client (active, with a
// handle, at the front of its list); null when no record could be had.
OpRef ClientRegOp(Client* client, uint32_t type);
// A fresh inactive record of the type.
OpRef opAlloc(Client* client, uint32_t type);
void opInit(ClientOperation* op, Client* client, uint32_t type, uint32_t id);
void opSetNfcHandle(ClientOperation* op, uint32_t nfcHandle);

// The client's registered operation with that handle, or null.
OpRef clientFindOp(Client* client, uint32_t handle);
using OpFinder = bool (*)(const ClientOperation* op, const void* value);
// The newest registered operation of the type for which finder(op, value).
OpRef clientFindOpWith(Client* client, uint32_t type, OpFinder finder, const void* value);
// Takes the operation out of the client's list. Never runs a disable action.
void ClientDeregOp(Client* client, ClientOperation* op);
// As ClientDeregOp for an operation that another thread may end at the same
// time (the feature switch on the main thread and a stack callback on the
// event-loop thread): false, and nothing done, when it is no longer in the
// list.
bool ClientDeregOpIfRegistered(Client* client, ClientOperation* op);

// Enumerators: current values are Client* and ClientOperation*, valid while
// the enumerator lives.
void clientEnumerate(Enumerator* enumerator);
void clientEnumerateOps(Client* client, Enumerator* enumerator, uint32_t type);

// Registered operations of the type, read without a lock.
int32_t opTypeCount(uint32_t type);

// Gives an operation's id back when its record goes.
void clientReleaseId(uint32_t id);

// Test support: forgets every client and operation and starts the ids at 1
// and every count and once-only log line afresh. Records still held
// elsewhere stay valid but are no longer registered.
void clientRegistryReset();
// Test support: the id the counter hands out next.
void clientRegistrySetNextId(uint32_t id);
