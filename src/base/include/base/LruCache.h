// Least-recently-used cache with a cost budget, optional prime-sized hash
// buckets and entries that may be locked against eviction. The context's
// object registry and the font engine's glyph, font, page and fallback caches
// are built on it. A cache serves one thread at a time; the registry is
// guarded by the context.
#pragma once

#include "base/Memory.h"

#include <cstdint>

struct TLruNode;

// What every object kept in a TLruCache implements. Entries are library heap
// objects: the cache deletes them with `delete`.
class TCacheEntry : public TLibraryObject {
public:
    virtual ~TCacheEntry() = default;
    // The entry's weight against the cache budget.
    virtual int32_t Cost() const = 0;
    // Nonzero while the entry must not be evicted.
    virtual int32_t IsLocked() const = 0;
    // Nonzero when the entry has this key (used when the cache has no buckets).
    virtual int32_t Matches(const void* key) const = 0;
    // Address of a pointer field inside the entry that chains the entries of
    // one hash bucket, or null when the entry cannot be hashed. The cache owns
    // the field's value while the entry is in it.
    virtual TLruNode** HashLink() = 0;
};

struct TLruNode {
    TLruNode* prev;
    TLruNode* next;
    TCacheEntry* entry;
};

// Circular doubly linked recency list; the node before `head` is the least
// recently used.
class TLruList {
public:
    // Puts node before `before` (null = before the head, i.e. at the back).
    // In an empty list the node becomes its own neighbour and the head.
    void InsertBefore(TLruNode* node, TLruNode* before);
    // Unlinks node; removing the head makes its successor the head, removing
    // the last node empties the list.
    void Remove(TLruNode* node);
    // Makes a node of the list its head, keeping the order of the others.
    void MoveToFront(TLruNode* node);

    TLruNode* Head() const { return head; }
    int32_t Count() const { return count; }

private:
    friend class TLruCache;
    TLruNode* head = nullptr;
    int32_t count = 0;
    bool ownsEntries = false;
};

class TLruCache {
public:
    // costBudget: the total cost the cache aims not to exceed; keepAtLeast:
    // eviction never leaves fewer entries; owns: releasing a node deletes its
    // entry.
    TLruCache(int32_t costBudget, int32_t keepAtLeast, bool owns);
    ~TLruCache();
    TLruCache(const TLruCache&) = delete;
    TLruCache& operator=(const TLruCache&) = delete;

    // The entry with this key, moved to the front, or null.
    TCacheEntry* Find(const void* key);
    // Adds the entry at the front, evicting unlocked least-recently-used
    // entries first when it would take the total over the budget. Never
    // refuses for the budget; 1 when no node can be allocated (the entry is
    // then not taken). Does not look for an entry with the same key.
    int32_t Insert(TCacheEntry* entry);
    // Deletes unlocked entries from the least recently used end until
    // `wanted` cost is freed or only `keep` entries are left; returns the
    // cost freed. Evicted entries are deleted whatever `ownsEntries` says.
    int32_t Evict(int32_t wanted);
    // Releases every node (deleting entries when the cache owns them).
    void Clear();
    // Deletes every entry, locked or not, for which `doomed` answers true;
    // returns the cost freed.
    int32_t RemoveIf(bool (*doomed)(TCacheEntry* entry, void* context), void* context);
    // A new budget for later inserts; nothing is evicted now.
    void SetBudget(int32_t costBudget) { budget = costBudget; }
    // n = 0 removes the buckets. Otherwise clears the cache and makes the
    // smallest odd prime >= n buckets keyed by keySize bytes (a multiple of 4)
    // at keyOffset inside each entry object. 2 for a bad key or a count whose
    // table would not fit an allocation, 1 when memory runs out; on either
    // nothing changes.
    int32_t SetBucketCount(uint32_t n, int32_t keyOffset, int32_t keySize);

    // The bucket count SetBucketCount(n, ...) makes (n > 0), or 0 when no such
    // prime fits in 32 bits.
    static uint32_t BucketCountFor(uint32_t n);

    int32_t Budget() const { return budget; }
    int32_t Keep() const { return keep; }
    int64_t TotalCost() const { return totalCost; }
    int32_t Count() const { return list.count; }
    uint32_t BucketCount() const;
    TLruNode* Head() const { return list.head; }

private:
    struct BucketTable; // {bucketCount, then bucketCount node pointers}

    TLruNode** BucketFor(const void* key) const;
    void Unhook(TLruNode* node);
    void ReleaseNode(TLruNode* node, bool deleteEntry);

    int32_t budget;
    int32_t keep;
    int64_t totalCost = 0; // wide: the sum of costs may pass int32 when every entry is locked
    TLruList list;
    BucketTable* buckets = nullptr;
    int32_t keyOffset = -1;
    int32_t keySize = -1;
};
