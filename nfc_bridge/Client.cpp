/*
 * Keeps the registry of clients and their operations. Registering an operation allocates a record,
 * reserves an id, builds the handle from type and id and puts a node holding a reference at the
 * front of the client's list for that type. Finding one hands out a further reference, and
 * deregistering unlinks the node while other holders keep the record alive. The global lock covers
 * the client list, a mutex in each client covers its operation lists, and a third mutex covers the
 * set of used ids. Enumerators copy a list under its lock and walk the copy unlocked.
 */
#include "nfc_bridge/Client.h"

#include "platform/Logworthy.h"
#include "utilities/CriticalLock.h"
#include "utilities/Fatal.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

namespace {

// A list node that holds the list's reference on its record.
struct OpNode : ListNode {
    OpRef op;
};

// Guarded by the global lock.
List g_clients = {{nullptr, nullptr}, &g_clients.sentinel, 0};

std::atomic<uint32_t> g_nextId{1};
// Taken last: takeId runs before the global or client lock is acquired, while a record destroyed
// during clientRegistryReset releases its id under the global lock. Code holding this mutex must
// therefore not take the global lock.
std::mutex g_idsMutex;
std::unordered_set<uint32_t> g_idsInUse;

std::atomic<int32_t> g_typeCounts[OP_MAX];
std::atomic<bool> g_allocTried[OP_MAX];
std::atomic<bool> g_allocFailureRecorded{false};

// Keeps the low 32 bits for the %X log lines: 0x7F0012345678 is shown as 12345678. The result
// identifies an object in the log and cannot be turned back into a pointer.
unsigned addr32(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

const char* typeName(uint32_t type)
{
    return EnumToString(kOpTypeNames, static_cast<int32_t>(type));
}

uint32_t takeId()
{
    for (;;) {
        // With 24-bit ids a counter of 0x1000000 masks to 0 and is passed over; 0x1000001 masks to
        // 1, which insert refuses while a holder still has it, so the loop tries 2 next. The loop
        // ends only once it meets a free id.
        uint32_t id = g_nextId.fetch_add(1) & kOpIdMask;
        if (id == 0)
            continue;
        std::lock_guard<std::mutex> lock(g_idsMutex);
        if (g_idsInUse.insert(id).second)
            return id;
    }
}

void lockClient(Client* client)
{
    int status = pthread_mutex_lock(&client->mutex);
    if (status != 0)
        NFC_UNEXPECTED_FAILURE("Fail to lock mutex in client, status=%d", status);
}

void unlockClient(Client* client)
{
    int status = pthread_mutex_unlock(&client->mutex);
    if (status != 0)
        NFC_UNEXPECTED_FAILURE("Fail to unlock mutex in client, status=%d", status);
}

// Type 1 uses ops[0]. The type must have been checked before, because type 0 would make the
// unsigned index wrap to 4294967295.
List* opList(Client* client, uint32_t type)
{
    return &client->ops[type - 1];
}

void requireClientAndType(const Client* client, uint32_t type)
{
    if (!clientValid(client))
        NFC_UNEXPECTED_FAILURE("Client (%X) invalid", addr32(client));
    if (!opTypeValid(type))
        NFC_UNEXPECTED_FAILURE("Op type %u invalid", type);
}

bool nodeHasHandle(const ListNode* node, const void* value)
{
    return static_cast<const ClientOperation*>(node->data)->handle == *static_cast<const uint32_t*>(value);
}

bool nodeIsOp(const ListNode* node, const void* value)
{
    return node->data == value;
}

bool clientHasId(const ListNode* node, const void* value)
{
    return static_cast<const Client*>(node->data)->id == *static_cast<const uint32_t*>(value);
}

// What a registry enumerator walks.
template <typename Item>
struct Snapshot {
    // For operations the elements are OpRefs, which keep deregistered records alive until the
    // enumerator goes; for clients they are plain pointers without ownership.
    std::vector<Item> items;
    size_t index = 0;
};

bool stillThere(Client*)
{
    return true;
}

bool stillThere(const OpRef& op)
{
    return op->registered.load();
}

void* rawPointer(Client* client)
{
    return client;
}

void* rawPointer(const OpRef& op)
{
    return op.get();
}

template <typename Item>
Snapshot<Item>* snapshotOf(Enumerator* enumerator)
{
    auto* snapshot = static_cast<Snapshot<Item>*>(enumerator->cursor);
    // Only hasMore skips, so it has to be called before current. With items A, B, C and B
    // deregistered while A was visited, next moves the index to 1 and hasMore moves it on to 2.
    while (snapshot->index < snapshot->items.size() && !stillThere(snapshot->items[snapshot->index]))
        ++snapshot->index;
    return snapshot;
}

// The item hasMore settled on, even if another thread has deregistered it
// since: the snapshot keeps it alive, and a visitor between hasMore and
// current must not be handed null (or skipped past the end).
template <typename Item>
void* snapshotCurrent(Enumerator* enumerator)
{
    auto* snapshot = static_cast<Snapshot<Item>*>(enumerator->cursor);
    return snapshot->index < snapshot->items.size() ? rawPointer(snapshot->items[snapshot->index]) : nullptr;
}

template <typename Item>
bool snapshotHasMore(Enumerator* enumerator)
{
    Snapshot<Item>* snapshot = snapshotOf<Item>(enumerator);
    return snapshot->index < snapshot->items.size();
}

// Moves past the current item even when the visitor has just deregistered
// it; items gone meanwhile are skipped when the next one is asked for.
template <typename Item>
void snapshotNext(Enumerator* enumerator)
{
    auto* snapshot = static_cast<Snapshot<Item>*>(enumerator->cursor);
    if (snapshot->index < snapshot->items.size())
        ++snapshot->index;
}

template <typename Item>
void snapshotEnumInit(Enumerator* enumerator, std::shared_ptr<Snapshot<Item>> snapshot)
{
    // The callbacks get at the snapshot through the raw cursor, so keep must own it for as long as
    // the enumerator is used. The move into keep comes last because the lines before still read
    // through the pointer. count is the size at the time of the copy and does not drop when items
    // are deregistered later.
    enumerator->cursor = snapshot.get();
    enumerator->current = snapshotCurrent<Item>;
    enumerator->hasMore = snapshotHasMore<Item>;
    enumerator->next = snapshotNext<Item>;
    enumerator->count = static_cast<int32_t>(snapshot->items.size());
    enumerator->keep = std::move(snapshot);
}

} // namespace

// Called when an operation record with a handle is destroyed, not when it is deregistered, so an
// id is not reused while someone still holds the record.
void clientReleaseId(uint32_t id)
{
    std::lock_guard<std::mutex> lock(g_idsMutex);
    g_idsInUse.erase(id);
}

void clientListInit()
{
    criticalLock();
    listInit(&g_clients);
    criticalUnlock();
}

void clientInit(Client* client, uint32_t id)
{
    // Wipes the mutex and the list heads too, so this must run before the client is shared, never
    // on one in use.
    std::memset(static_cast<void*>(client), 0, sizeof *client);
    client->magic = kClientMagic;
    client->id = id;
    pthread_mutexattr_t attributes;
    int status = pthread_mutexattr_init(&attributes);
    if (status != 0)
        NFC_UNEXPECTED_FAILURE("Could not initialize mutex attribute, status=%d", status);
    // Lets a thread that already holds the client's mutex call another function that takes it, for
    // example from a finder in clientFindOpWith.
    status = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (status != 0)
        NFC_UNEXPECTED_FAILURE("Could not set mutex attribute PTHREAD_MUTEX_RECURSIVE, status=%d", status);
    status = pthread_mutex_init(&client->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (status != 0)
        NFC_UNEXPECTED_FAILURE("Could not initialize mutex in client, status=%d", status);
    for (List& list : client->ops)
        listInit(&list);
}

uint32_t clientRegister()
{
    auto* node = new (std::nothrow) ListNode;
    auto* client = new (std::nothrow) Client;
    // Both allocations are checked before an id is taken, so a failure uses up no id; deleting the
    // null one of the two has no effect.
    if (node == nullptr || client == nullptr) {
        log_printf(kNfcLogError, "Could not alloc any more clients");
        delete node;
        delete client;
        return 0;
    }
    clientInit(client, takeId());
    listNodeInit(node, client);
    criticalLock();
    listPushFront(&g_clients, node);
    criticalUnlock();
    log_printf(kNfcLogInfo, "Registering client instance %X with ID %X", addr32(client), client->id);
    return client->id;
}

Client* clientFind(uint32_t id)
{
    criticalLock();
    ListNode* node = listFind(&g_clients, clientHasId, &id);
    criticalUnlock();
    if (node == nullptr) {
        log_printf(kNfcLogError, "Client %u does not exist", id);
        return nullptr;
    }
    return static_cast<Client*>(node->data);
}

bool clientValid(const Client* client)
{
    if (client == nullptr) {
        log_printf(kNfcLogError, "NULL client instance");
        return false;
    }
    if (client->magic != kClientMagic) {
        log_printf(kNfcLogError, "Client instance (%X) corrupt", addr32(client));
        return false;
    }
    return true;
}

bool opInstanceValid(const ClientOperation* op)
{
    if (op == nullptr) {
        log_printf(kNfcLogError, "NULL op instance");
        return false;
    }
    if (op->magic != kOpMagic) {
        log_printf(kNfcLogError, "Op instance (%p) corrupt", static_cast<const void*>(op));
        return false;
    }
    return true;
}

bool opValid(const ClientOperation* ptrOp)
{
    if (!opInstanceValid(ptrOp)) {
        NFC_ERROR("opValid( ptrOp ) FAILED");
        return false;
    }
    // An out-of-range type has to be refused here, because opTypeFieldsValid returns true for
    // types it has no check for.
    if (!((OP_INVALID != ptrOp->type) && (OP_MAX > ptrOp->type))) {
        NFC_ERROR("(OP_INVALID != ptrOp->type) && (OP_MAX > ptrOp->type) FAILED");
        return false;
    }
    return opTypeFieldsValid(ptrOp);
}

bool opCheck(const ClientOperation* op)
{
    if (op == nullptr) {
        log_printf(kNfcLogError, "NULL op instance");
        return false;
    }
    if (op->magic != kOpMagic) {
        log_printf(kNfcLogError, "Op instance (%X) corrupt", addr32(op));
        return false;
    }
    // opInit sets handle and active together, so an active record without a handle means damaged
    // state, which is reported as an unexpected failure rather than as a false result.
    if (op->active.load() != 0 && op->handle == 0)
        NFC_UNEXPECTED_FAILURE("Op %u (%X) state corrupt", op->handle & kOpIdMask, addr32(op));
    return true;
}

OpRef opAlloc(Client* client, uint32_t type)
{
    if (!opTypeValid(type))
        NFC_UNEXPECTED_FAILURE("Invalid operation type %u", type);
    // exchange returns the old value, so just the first attempt per type gets past this test, even
    // with several threads.
    if (!g_allocTried[type].exchange(true)) {
        char tag[48];
        std::snprintf(tag, sizeof tag, "%u - try to DriverMalloc()", type);
        logworthy(tag, kNfcLogworthyCategory, kNfcLogTrace);
    }
    OpRef op = newOperationRecord(type);
    if (op == nullptr) {
        log_printf(kNfcLogError, "DriverMalloc() failed");
        if (!g_allocFailureRecorded.exchange(true))
            logworthy("DriverMalloc() failed", kNfcLogworthyCategory, kNfcLogTrace);
        return nullptr;
    }
    opInit(op.get(), client, type, 0);
    return op;
}

// Runs twice on a registered record: from opAlloc with id 0, which leaves it inactive, then from
// ClientRegOp with a reserved id. A nonzero id must come from takeId, because the record's
// destructor gives it back.
void opInit(ClientOperation* op, Client* client, uint32_t type, uint32_t id)
{
    if (op == nullptr)
        NFC_UNEXPECTED_FAILURE("Invalid operation %X", 0u);
    requireClientAndType(client, type);
    op->magic = kOpMagic;
    op->type = type;
    op->clientId = client->id;
    op->handle = id != 0 ? opHandle(type, id) : 0;
    op->active.store(id != 0 ? 1 : 0);
}

void opSetNfcHandle(ClientOperation* op, uint32_t nfcHandle)
{
    if (!opCheck(op))
        NFC_UNEXPECTED_FAILURE("Invalid operation %X", addr32(op));
    op->nfcHandle = nfcHandle;
}

OpRef ClientRegOp(Client* client, uint32_t type)
{
    requireClientAndType(client, type);
    OpRef op = opAlloc(client, type);
    if (op == nullptr) {
        log_printf(kNfcLogError, "Cannot allocate operation of type %s for client %u (%X)", typeName(type), client->id,
                   addr32(client));
        return nullptr;
    }
    auto* node = new (std::nothrow) OpNode;
    if (node == nullptr) {
        log_printf(kNfcLogError, "DriverMalloc() failed");
        log_printf(kNfcLogError, "Cannot allocate operation of type %s for client %u (%X)", typeName(type), client->id,
                   addr32(client));
        return nullptr;
    }
    if (!opCheck(op.get()))
        NFC_UNEXPECTED_FAILURE("Client OP %X corrupt", addr32(op.get()));
    // The id is taken after both allocations have succeeded, so the error returns above have none
    // to give back.
    opInit(op.get(), client, type, takeId());
    node->op = op;
    listNodeInit(node, op.get());
    lockClient(client);
    listPushFront(opList(client, type), node);
    op->registered.store(true);
    unlockClient(client);
    // Counted after the mutex is released, so a reader of opTypeCount may for a moment see a
    // number that differs from the list.
    g_typeCounts[type].fetch_add(1);
    log_printf(kNfcLogInfo, "Reg OP %X, type %s, client %u", op->handle, typeName(type), client->id);
    return op;
}

// The type bits in the handle select the one list to search. The reference is copied while the
// mutex is held, so the record survives if another thread deregisters it right after the unlock.
OpRef clientFindOp(Client* client, uint32_t handle)
{
    uint32_t type = opHandleType(handle);
    if (!opTypeValid(type)) {
        log_printf(kNfcLogError, "Invalid handle %X", handle);
        return nullptr;
    }
    requireClientAndType(client, type);
    OpRef op;
    lockClient(client);
    ListNode* node = listFind(opList(client, type), nodeHasHandle, &handle);
    if (node != nullptr)
        op = static_cast<OpNode*>(node)->op;
    unlockClient(client);
    if (op == nullptr) {
        log_printf(kNfcLogError, "handle %X invalid for client %u (%X)", handle, client->id, addr32(client));
        return nullptr;
    }
    if (!opCheck(op.get()))
        NFC_UNEXPECTED_FAILURE("Client OP %X corrupt", addr32(op.get()));
    return op;
}

OpRef clientFindOpWith(Client* client, uint32_t type, OpFinder finder, const void* value)
{
    if (finder == nullptr)
        NFC_UNEXPECTED_FAILURE("NULL finder");
    requireClientAndType(client, type);
    OpRef found;
    lockClient(client);
    // head is the sentinel, so the walk starts behind it, and since registration inserts at the
    // front the first match is the newest. The finder runs with the mutex held and must neither
    // block for long nor change this list.
    for (ListNode* node = opList(client, type)->head->next; node != nullptr; node = node->next) {
        const OpRef& op = static_cast<OpNode*>(node)->op;
        if (finder(op.get(), value)) {
            found = op;
            break;
        }
    }
    unlockClient(client);
    return found;
}

namespace {

// Takes the operation out of the client's list; false when it is not in it.
bool takeOutOp(Client* client, ClientOperation* op)
{
    if (!clientValid(client))
        NFC_UNEXPECTED_FAILURE("Client (%X) invalid", addr32(client));
    if (!opCheck(op) || !opTypeValid(op->type))
        NFC_UNEXPECTED_FAILURE("Client %u (%X) does not have operation %X (%X)", client->id, addr32(client),
                               op != nullptr ? op->handle : 0u, addr32(op));
    // Found and taken out in one hold of the mutex: of two threads ending
    // the same operation, only one finds it.
    lockClient(client);
    ListNode* node = listRemoveFirst(opList(client, op->type), nodeIsOp, op);
    if (node != nullptr)
        op->registered.store(false);
    unlockClient(client);
    if (node == nullptr)
        return false;
    // The log line and the count read op before the node is deleted, because the list's reference
    // may be the last one and op would then be gone.
    log_printf(kNfcLogInfo, "Dereg OP %X, type %s, client %u", op->handle, typeName(op->type), client->id);
    g_typeCounts[op->type].fetch_sub(1);
    // The list's reference goes; the record goes with the last user's.
    delete static_cast<OpNode*>(node);
    return true;
}

} // namespace

// On return op may no longer exist unless the caller holds an OpRef of its own.
void ClientDeregOp(Client* client, ClientOperation* op)
{
    NFC_TRACE_ENTER("(%p, %p)", static_cast<void*>(client), static_cast<void*>(op));
    if (!takeOutOp(client, op))
        NFC_UNEXPECTED_FAILURE("Client %u (%X) does not have operation %X (%X)", client->id, addr32(client), op->handle,
                               addr32(op));
    NFC_TRACE_EXIT();
}

bool ClientDeregOpIfRegistered(Client* client, ClientOperation* op)
{
    NFC_TRACE_ENTER("(%p, %p)", static_cast<void*>(client), static_cast<void*>(op));
    bool taken = takeOutOp(client, op);
    NFC_TRACE_EXIT();
    return taken;
}

void clientEnumerate(Enumerator* enumerator)
{
    if (enumerator == nullptr)
        NFC_UNEXPECTED_FAILURE("NULL enun");
    auto snapshot = std::make_shared<Snapshot<Client*>>();
    criticalLock();
    for (ListNode* node = g_clients.head->next; node != nullptr; node = node->next)
        snapshot->items.push_back(static_cast<Client*>(node->data));
    criticalUnlock();
    snapshotEnumInit(enumerator, std::move(snapshot));
}

void clientEnumerateOps(Client* client, Enumerator* enumerator, uint32_t type)
{
    if (enumerator == nullptr)
        NFC_UNEXPECTED_FAILURE("NULL enun");
    requireClientAndType(client, type);
    auto snapshot = std::make_shared<Snapshot<OpRef>>();
    lockClient(client);
    for (ListNode* node = opList(client, type)->head->next; node != nullptr; node = node->next)
        snapshot->items.push_back(static_cast<OpNode*>(node)->op);
    unlockClient(client);
    snapshotEnumInit(enumerator, std::move(snapshot));
}

int32_t opTypeCount(uint32_t type)
{
    return opTypeValid(type) ? g_typeCounts[type].load() : 0;
}

void clientRegistryReset()
{
    // Client mutexes are not taken here, so no other thread may be using a client during the
    // reset.
    criticalLock();
    while (ListNode* clientNode = listPopFront(&g_clients)) {
        auto* client = static_cast<Client*>(clientNode->data);
        for (List& list : client->ops)
            while (ListNode* node = listPopFront(&list)) {
                // Cast back to the type that was allocated, so that delete also destroys the OpRef
                // and drops the list's reference.
                auto* opNode = static_cast<OpNode*>(node);
                opNode->op->registered.store(false);
                delete opNode;
            }
        pthread_mutex_destroy(&client->mutex);
        client->magic = 0;
        delete client;
        delete clientNode;
    }
    criticalUnlock();
    {
        std::lock_guard<std::mutex> lock(g_idsMutex);
        g_idsInUse.clear();
    }
    g_nextId.store(1);
    for (auto& count : g_typeCounts)
        count.store(0);
    for (auto& tried : g_allocTried)
        tried.store(false);
    g_allocFailureRecorded.store(false);
}

// The value is masked when it is taken: after 0xFFFFFF the next registration gets that id and the
// one after it wraps to 1, provided these ids are free.
void clientRegistrySetNextId(uint32_t id)
{
    g_nextId.store(id);
}
