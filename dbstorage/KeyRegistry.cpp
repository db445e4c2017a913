/*
 * Keeps a process-wide map from names to key entries, guarded by a SQLite mutex. initializeKeyHash
 * has to succeed first: before that, and after clearKeyHash, look-ups answer null and additions
 * are silently dropped. keyHashAdd stores copies of the name and key; keyHashRemove takes an entry
 * out and frees it, while a caller of keyHashTake owns the entry and ends it with freeKeyEntry.
 */
#include "dbstorage/KeyRegistry.h"

#include "Wipe.h"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <new>
#include <strings.h>

namespace {

// Orders names without regard to letter case, so "Main.db" and "main.db" share one entry.
struct IgnoreCaseLess {
    bool operator()(const char* a, const char* b) const { return strcasecmp(a, b) < 0; }
};

// Keys of the map are the entries' own name copies.
struct Registry {
    sqlite3_mutex* mutex = nullptr;
    std::map<const char*, KeyEntry*, IgnoreCaseLess> entries;
};

Registry* g_registry = nullptr;

class RegistryLock {
public:
    explicit RegistryLock(Registry* registry) : m_mutex(registry->mutex) { sqlite3_mutex_enter(m_mutex); }
    ~RegistryLock() { sqlite3_mutex_leave(m_mutex); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    sqlite3_mutex* m_mutex;
};

KeyEntry* newEntry(const char* name, int32_t dataOffset, const unsigned char* key, int32_t keyLength)
{
    auto* entry = static_cast<KeyEntry*>(sqlite3_malloc(sizeof(KeyEntry)));
    if (entry == nullptr)
        return nullptr;
    size_t nameLength = std::strlen(name);
    entry->dataOffset = dataOffset;
    entry->keyLength = keyLength;
    entry->key = static_cast<unsigned char*>(sqlite3_malloc(keyLength));
    entry->name = static_cast<char*>(sqlite3_malloc64(nameLength + 1));
    // Either allocation may have failed; sqlite3_free accepts null, so one clean-up serves both
    // cases.
    if (entry->key == nullptr || entry->name == nullptr) {
        if (entry->key == nullptr)
            entry->keyLength = 0;
        freeKeyEntry(entry);
        return nullptr;
    }
    std::memcpy(entry->key, key, static_cast<size_t>(keyLength));
    std::memcpy(entry->name, name, nameLength + 1);
    return entry;
}

} // namespace

void initializeKeyHash()
{
    if (g_registry != nullptr)
        return;
    auto* registry = new (std::nothrow) Registry;
    if (registry == nullptr)
        return;
    // A fast mutex is not recursive: code that holds a RegistryLock must not call another function
    // here that takes one.
    registry->mutex = sqlite3_mutex_alloc(SQLITE_MUTEX_FAST);
    if (registry->mutex == nullptr) {
        delete registry;
        return;
    }
    // Published only once the mutex exists, so a non-null registry can be locked.
    g_registry = registry;
}

bool keyHashContains(const char* name)
{
    return keyHashFind(name) != nullptr;
}

const KeyEntry* keyHashFind(const char* name)
{
    Registry* registry = g_registry;
    if (registry == nullptr || name == nullptr)
        return nullptr;
    RegistryLock lock(registry);
    auto it = registry->entries.find(name);
    return it == registry->entries.end() ? nullptr : it->second;
}

void keyHashAdd(const char* name, int32_t dataOffset, const unsigned char* key, int32_t keyLength)
{
    Registry* registry = g_registry;
    if (registry == nullptr || name == nullptr || key == nullptr || keyLength <= 0)
        return;
    KeyEntry* entry = newEntry(name, dataOffset, key, keyLength);
    if (entry == nullptr)
        return;
    bool inserted = false;
    {
        RegistryLock lock(registry);
        try {
            // The first entry of a name wins: a second add, even in other letter case, inserts
            // nothing and its copy is freed below. To change a key, remove the old entry first.
            inserted = registry->entries.emplace(entry->name, entry).second;
        } catch (const std::bad_alloc&) {
            inserted = false;
        }
    }
    if (!inserted)
        freeKeyEntry(entry);
}

KeyEntry* keyHashTake(const char* name)
{
    Registry* registry = g_registry;
    if (registry == nullptr || name == nullptr)
        return nullptr;
    RegistryLock lock(registry);
    auto it = registry->entries.find(name);
    if (it == registry->entries.end())
        return nullptr;
    KeyEntry* entry = it->second;
    // Erasing drops only the map's pointers; the entry and the name that served as its map key
    // stay allocated.
    registry->entries.erase(it);
    return entry;
}

void keyHashRemove(const char* name)
{
    freeKeyEntry(keyHashTake(name));
}

void freeKeyEntry(KeyEntry* entry)
{
    if (entry == nullptr)
        return;
    // The key is overwritten while its length is still at hand, as sqlite3_free does not promise
    // to clear memory.
    if (entry->key != nullptr)
        wipeBytes(entry->key, static_cast<size_t>(entry->keyLength));
    sqlite3_free(entry->key);
    sqlite3_free(entry->name);
    sqlite3_free(entry);
}

void clearKeyHash()
{
    Registry* registry = g_registry;
    if (registry == nullptr)
        return;
    g_registry = nullptr;
    // This leaves the map's keys pointing at freed names, which is tolerable only because clear()
    // compares no keys; no look-up may come between.
    for (auto& item : registry->entries)
        freeKeyEntry(item.second);
    registry->entries.clear();
    sqlite3_mutex_free(registry->mutex);
    delete registry;
}
