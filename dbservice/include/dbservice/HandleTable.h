// The table that stands between the JVM and the native objects of the
// database service: every SQLite connection, statement and blob is stored in
// a slot and the JVM only ever sees a 32-bit handle for it, recorded with the
// owner that created it.
//
// Handle layout: bits 0-23 the slot index, bits 24-31 the table's tag (the
// low byte of the service's epoch, signed). A handle is honoured only for the
// owner recorded with it and only by the service instance whose tag it
// carries. With a negative tag handles are negative; with tag 0, slot 0 has
// handle 0, which is a valid handle.
//
// Invariants:
// - a slot is non-null exactly while the owner map holds its handle;
// - the live count is the number of non-null slots;
// - index kIndexMask (0xFFFFFF) is never handed out, so the handle -1 can never
//   name a stored object whatever the tag.
//
// Locking: each table has its own mutex. lookup, createHandle, takeAllOfOwner,
// takeHandle and liveCount take it themselves; remove runs under it (the
// caller holds mutex()). Callers hold their owner's mutex around every table
// operation, so one owner's handles never change concurrently.
#pragma once

#include "util/KavroThreading.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

template <typename Object>
class HandleTable {
public:
    // A full table grows by kGrowth slots, and createHandle scans for the
    // lowest free slot: both cost time linear in the capacity, under the
    // table mutex. The tables stay small -- a JVM holds tens of connections
    // and statements, a few hundred at most, and the owner's release frees
    // its slots for reuse -- so a create reads a few hundred pointers and a
    // growth copies as many, less than the SQLite call that made the object.
    // The handle values the JVM sees follow from the lowest-free-slot rule
    // alone (a freed slot's handle comes back), not from the growth step.
    static constexpr int32_t kInitialCapacity = 100;
    static constexpr int32_t kGrowth = 10;
    static constexpr int32_t kIndexMask = 0x00FFFFFF;
    // Indexes 0 .. kIndexMask - 1: the index field can never overflow into
    // the tag, and kIndexMask itself stays unused.
    static constexpr int32_t kMaxCapacity = kIndexMask;

    explicit HandleTable(int8_t tag) : m_tag(tag)
    {
        initializeMutex(&m_mutex);
        m_slots = static_cast<Object**>(std::calloc(kInitialCapacity, sizeof(Object*)));
        if (m_slots == nullptr)
            KAVRO_FATAL("HandleTable", "Out of memory");
        m_capacity = kInitialCapacity;
    }

    ~HandleTable()
    {
        std::free(m_slots);
        destroyMutex(&m_mutex);
    }

    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    int8_t tag() const { return m_tag; }
    pthread_mutex_t* mutex() { return &m_mutex; }

    // The tag never changes, so this needs no lock.
    bool tagMatches(int32_t handle) const { return (handle >> 24) == m_tag; }

    static int32_t indexOf(int32_t handle) { return handle & kIndexMask; }

    int32_t makeHandle(int32_t index) const
    {
        uint32_t tagBits = static_cast<uint32_t>(static_cast<uint8_t>(m_tag)) << 24;
        return static_cast<int32_t>(tagBits | static_cast<uint32_t>(index));
    }

    // The object of this owner's handle, or null for a handle of another
    // epoch, another owner, a freed slot or an index beyond the table.
    Object* lookup(int32_t owner, int32_t handle)
    {
        if (!tagMatches(handle))
            return nullptr;
        ScopedMutexLock lock(&m_mutex);
        if (indexOf(handle) >= m_capacity || !ownedBy(owner, handle))
            return nullptr;
        return m_slots[indexOf(handle)];
    }

    // Stores a non-null object in the lowest free slot and records the handle
    // with the owner. Returns false, storing nothing, when memory runs out or
    // the index space is full; the caller still owns the object then.
    bool createHandle(int32_t owner, Object* object, int32_t* handle)
    {
        ScopedMutexLock lock(&m_mutex);
        int32_t index = firstFreeSlot();
        if (index < 0) {
            if (!grow())
                return false;
            index = firstFreeSlot();
        }
        int32_t newHandle = makeHandle(index);
        try {
            m_owners[newHandle] = owner;
        } catch (const std::bad_alloc&) {
            return false;
        }
        m_slots[index] = object;
        ++m_count;
        *handle = newHandle;
        return true;
    }

    // Caller holds mutex() and has compared the tag. Takes the handle out of
    // the table when this owner holds it and returns the object it named.
    Object* remove(int32_t owner, int32_t handle)
    {
        int32_t index = indexOf(handle);
        if (index >= m_capacity || !ownedBy(owner, handle))
            return nullptr;
        Object* object = m_slots[index];
        if (object != nullptr)
            --m_count;
        m_owners.erase(handle);
        m_slots[index] = nullptr;
        return object;
    }

    // The closing path of one handle: tag test without the lock, then remove
    // under it. Null for a stale, foreign or mistagged handle.
    Object* takeHandle(int32_t owner, int32_t handle)
    {
        if (!tagMatches(handle))
            return nullptr;
        ScopedMutexLock lock(&m_mutex);
        return remove(owner, handle);
    }

    // Removes every handle of the owner (ascending handle order) and appends
    // the objects to the list.
    void takeAllOfOwner(int32_t owner, std::vector<Object*>& objects)
    {
        ScopedMutexLock lock(&m_mutex);
        std::vector<int32_t> handles;
        for (const auto& [handle, holder] : m_owners)
            if (holder == owner)
                handles.push_back(handle);
        for (int32_t handle : handles)
            if (Object* object = remove(owner, handle))
                objects.push_back(object);
    }

    int32_t liveCount()
    {
        ScopedMutexLock lock(&m_mutex);
        return m_count;
    }

    int32_t capacity()
    {
        ScopedMutexLock lock(&m_mutex);
        return m_capacity;
    }

    // Lowers the index space (never below the current capacity), so that
    // tests can reach the "table full" answer without millions of objects.
    void limitCapacity(int32_t maxCapacity)
    {
        ScopedMutexLock lock(&m_mutex);
        m_maxCapacity = maxCapacity < m_capacity ? m_capacity : maxCapacity;
    }

private:
    bool ownedBy(int32_t owner, int32_t handle) const
    {
        auto it = m_owners.find(handle);
        return it != m_owners.end() && it->second == owner;
    }

    int32_t firstFreeSlot() const
    {
        for (int32_t i = 0; i < m_capacity; ++i)
            if (m_slots[i] == nullptr)
                return i;
        return -1;
    }

    bool grow()
    {
        if (m_capacity > m_maxCapacity - kGrowth)
            return false;
        int32_t capacity = m_capacity + kGrowth;
        auto* slots = static_cast<Object**>(std::calloc(static_cast<size_t>(capacity), sizeof(Object*)));
        if (slots == nullptr)
            return false;
        std::memcpy(slots, m_slots, static_cast<size_t>(m_capacity) * sizeof(Object*));
        std::free(m_slots);
        m_slots = slots;
        m_capacity = capacity;
        return true;
    }

    const int8_t m_tag;
    pthread_mutex_t m_mutex;
    Object** m_slots = nullptr;
    int32_t m_capacity = 0;
    int32_t m_maxCapacity = kMaxCapacity;
    int32_t m_count = 0;
    // handle -> owner, ordered by handle (signed).
    std::map<int32_t, int32_t> m_owners;
};
