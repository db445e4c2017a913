/*
 * Keeps cache entries in a circular list ordered by recency, head first, and drops unlocked ones
 * from the back when a new cost would pass the budget. Lookups use hash chains once SetBucketCount
 * has built a table and walk the list otherwise; either way a hit moves to the front. List and
 * chains share the same TLruNode, while the chain link sits in the entry, so a node has to leave
 * its chain before it is released. The list, the table and totalCost must change together.
 */
#include "base/LruCache.h"

#include "base/Status.h"

#include <cstring>
#include <limits>
#include <new>

// The bucket block: the count and its reciprocal, then that many chain
// heads.
struct TLruCache::BucketTable {
    uintptr_t bucketCount;
    // ceil(2^64 / bucketCount): hashes are reduced by two multiplications
    // instead of a division.
    uint64_t reciprocal;
    TLruNode** Slots() { return reinterpret_cast<TLruNode**>(this + 1); }
    // hash % bucketCount for every 32-bit hash and count.
    uint32_t Reduce(uint32_t hash) const
    {
        // The wrapped product is the fractional part of hash / bucketCount, scaled by 2^64;
        // multiplying it by the count leaves the remainder above bit 63. For hash 5 and count 3
        // the fraction is 0xAAAAAAAAAAAAAAAE, three times that is 0x2000000000000000A, and the
        // result is 2.
        const uint64_t fraction = reciprocal * hash;
        const uint64_t count = bucketCount;
        const uint64_t high = ((fraction >> 32) * count + (((fraction & 0xFFFFFFFFu) * count) >> 32)) >> 32;
        return static_cast<uint32_t>(high);
    }
};

namespace {

bool SameKey(const unsigned char* a, const unsigned char* b, int32_t size)
{
    // Compares whole words, so size has to be a multiple of 4; SetBucketCount refuses other key
    // sizes.
    for (int32_t i = 0; i < size; i += 4) {
        uint32_t x;
        uint32_t y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// ---- recency list -----------------------------------------------------------

void TLruList::InsertBefore(TLruNode* node, TLruNode* before)
{
    if (head == nullptr) {
        node->prev = node;
        node->next = node;
        head = node;
    } else {
        // A null `before` means the slot in front of the head, which in a ring is the back. The
        // head stays put here, so Insert sets it afterwards to make the node the front.
        if (before == nullptr)
            before = head;
        node->next = before;
        node->prev = before->prev;
        before->prev->next = node;
        before->prev = node;
    }
    ++count;
}

void TLruList::Remove(TLruNode* node)
{
    if (node->next == node) {
        head = nullptr;
    } else {
        node->prev->next = node->next;
        node->next->prev = node->prev;
        if (head == node)
            head = node->next;
    }
    node->prev = nullptr;
    node->next = nullptr;
    --count;
}

void TLruList::MoveToFront(TLruNode* node)
{
    if (node == head)
        return;
    // The back of the circular list is the node before the head: making it
    // the head is the whole move. Lookups that cycle through the same set
    // of entries, as redrawing a text does, always find the back one.
    if (node != head->prev) {
        node->prev->next = node->next;
        node->next->prev = node->prev;
        node->next = head;
        node->prev = head->prev;
        head->prev->next = node;
        head->prev = node;
    }
    head = node;
}

// ---- cache ------------------------------------------------------------------

TLruCache::TLruCache(int32_t costBudget, int32_t keepAtLeast, bool owns) : budget(costBudget), keep(keepAtLeast)
{
    list.ownsEntries = owns;
}

TLruCache::~TLruCache()
{
    Clear();
    MemFreeBuffer(buckets);
}

uint32_t TLruCache::BucketCount() const
{
    return buckets != nullptr ? static_cast<uint32_t>(buckets->bucketCount) : 0;
}

// XORs the key's 32-bit words and reduces the result: words 5 and 3 give 6, which is slot 6 of 7.
// The table must exist.
TLruNode** TLruCache::BucketFor(const void* key) const
{
    uint32_t hash = 0;
    const auto* bytes = static_cast<const unsigned char*>(key);
    for (int32_t i = 0; i + 4 <= keySize; i += 4) {
        uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        hash ^= word;
        // Keeps the loop to one word at a time: callers write keys field by
        // field just before, and a wider load over several such stores waits
        // for them to retire.
        asm("" : "+r"(hash));
    }
    return buckets->Slots() + buckets->Reduce(hash);
}

// Takes the node out of its bucket chain (it stays in the recency list).
void TLruCache::Unhook(TLruNode* node)
{
    if (buckets == nullptr)
        return;
    TLruNode** link = node->entry->HashLink();
    if (link == nullptr)
        return;
    // The bucket is found by hashing the key again, so key bytes must not change while the entry
    // is cached, or the search looks in another chain.
    const auto* key = reinterpret_cast<const char*>(node->entry) + keyOffset;
    // `at` points at the link leading to a node, so the first node of a chain and a later one are
    // unlinked alike.
    for (TLruNode** at = BucketFor(key); *at != nullptr; at = (*at)->entry->HashLink()) {
        if (*at == node) {
            *at = *link;
            break;
        }
    }
    *link = nullptr;
}

// Leaves the hash chain and totalCost to the caller. The chain comes first, because its link lives
// in the entry that may be deleted here.
void TLruCache::ReleaseNode(TLruNode* node, bool deleteEntry)
{
    list.Remove(node);
    if (deleteEntry)
        delete node->entry;
    MemFree(node);
}

TCacheEntry* TLruCache::Find(const void* key)
{
    if (list.head == nullptr)
        return nullptr;
    TLruNode* found = nullptr;
    if (buckets != nullptr) {
        // Insert chains just those nodes whose HashLink is non-null, so the link is followed
        // unchecked, and entries without one are not found while a table is in use.
        for (TLruNode* node = *BucketFor(key); node != nullptr; node = *node->entry->HashLink()) {
            const auto* entryKey = reinterpret_cast<const char*>(node->entry) + keyOffset;
            if (SameKey(reinterpret_cast<const unsigned char*>(entryKey), static_cast<const unsigned char*>(key),
                        keySize)) {
                found = node;
                break;
            }
        }
    } else {
        TLruNode* node = list.head;
        do {
            if (node->entry->Matches(key)) {
                found = node;
                break;
            }
            node = node->next;
        } while (node != list.head);
    }
    if (found == nullptr)
        return nullptr;
    list.MoveToFront(found);
    return found->entry;
}

// Makes room before linking the entry, so the newcomer cannot be evicted by its own arrival. If
// the node allocation fails, the entry is not taken, but evictions already made stand.
int32_t TLruCache::Insert(TCacheEntry* entry)
{
    const int64_t cost = entry->Cost();
    // With a budget of 100, a total of 90 and a cost of 30, 20 has to go. Locked entries and the
    // keep minimum can still leave the total above budget.
    const int64_t excess = totalCost + cost - budget;
    if (excess > 0 && list.head != nullptr)
        Evict(excess > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                           : static_cast<int32_t>(excess));
    auto* node = static_cast<TLruNode*>(MemAlloc(static_cast<int32_t>(sizeof(TLruNode))));
    if (node == nullptr)
        return kStatusOutOfMemory;
    new (node) TLruNode{nullptr, nullptr, entry};
    list.InsertBefore(node, nullptr);
    list.head = node;
    totalCost += cost;
    if (buckets != nullptr) {
        if (TLruNode** link = entry->HashLink()) {
            TLruNode** bucket = BucketFor(reinterpret_cast<const char*>(entry) + keyOffset);
            *link = *bucket;
            *bucket = node;
        }
    }
    return kStatusSuccess;
}

// Walks from the back until enough cost is freed or the count is down to keep. With three unlocked
// entries of cost 8 at the back and 20 wanted, all three go and 24 is returned.
int32_t TLruCache::Evict(int32_t wanted)
{
    int64_t freed = 0;
    TLruNode* node = list.head != nullptr ? list.head->prev : nullptr;
    while (node != nullptr && freed < wanted && list.count > keep) {
        // Step first: the node may go, and the head is the last one visited.
        TLruNode* towardsHead = node == list.head ? nullptr : node->prev;
        if (!node->entry->IsLocked()) {
            const int64_t cost = node->entry->Cost();
            Unhook(node);
            totalCost -= cost;
            freed += cost;
            ReleaseNode(node, true);
        }
        node = towardsHead;
    }
    if (freed > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(freed);
}

// Ignores locks and the keep minimum. The next node is read before the callback runs, so the
// callback must not alter the list.
int32_t TLruCache::RemoveIf(bool (*doomed)(TCacheEntry* entry, void* context), void* context)
{
    int64_t freed = 0;
    // The loop counts nodes because the head itself may be removed on the way, leaving no fixed
    // node to stop at.
    int32_t left = list.count;
    TLruNode* node = list.head;
    while (left-- > 0) {
        TLruNode* next = node->next;
        if (doomed(node->entry, context)) {
            const int64_t cost = node->entry->Cost();
            Unhook(node);
            totalCost -= cost;
            freed += cost;
            ReleaseNode(node, true);
        }
        node = next;
    }
    if (freed > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(freed);
}

void TLruCache::Clear()
{
    // Chains are not searched, since the whole table is zeroed below; resetting each link is
    // enough.
    while (list.head != nullptr) {
        TLruNode* node = list.head;
        if (buckets != nullptr)
            if (TLruNode** link = node->entry->HashLink())
                *link = nullptr;
        ReleaseNode(node, list.ownsEntries);
    }
    totalCost = 0;
    if (buckets != nullptr)
        std::memset(buckets->Slots(), 0, sizeof(TLruNode*) * buckets->bucketCount);
}

// Finds the smallest odd prime not below n: for 8 it tries 9, divisible by 3, then 11. Zero means
// that none fits in 32 bits.
uint32_t TLruCache::BucketCountFor(uint32_t n)
{
    uint64_t candidate = n < 3 ? 3 : n;
    if (candidate % 2 == 0)
        ++candidate;
    for (; candidate <= std::numeric_limits<uint32_t>::max(); candidate += 2) {
        if (candidate <= 7)
            return static_cast<uint32_t>(candidate); // 3, 5 and 7
        bool prime = true;
        for (uint64_t d = 3; d * d <= candidate; d += 2) {
            if (candidate % d == 0) {
                prime = false;
                break;
            }
        }
        if (prime)
            return static_cast<uint32_t>(candidate);
    }
    return 0;
}

// A count of zero drops the table but keeps the entries, and Find goes back to Matches. Another
// count empties the cache, but not until the arguments are checked and the new table is allocated,
// so a failure leaves contents and table as they were.
int32_t TLruCache::SetBucketCount(uint32_t n, int32_t newKeyOffset, int32_t newKeySize)
{
    if (n == 0) {
        if (buckets != nullptr) {
            // Entries still chain through their hash links; cut them loose.
            if (list.head != nullptr) {
                TLruNode* node = list.head;
                do {
                    if (TLruNode** link = node->entry->HashLink())
                        *link = nullptr;
                    node = node->next;
                } while (node != list.head);
            }
            MemFreeBuffer(buckets);
            buckets = nullptr;
        }
        keyOffset = -1;
        keySize = -1;
        return kStatusSuccess;
    }
    if (newKeyOffset < 0 || newKeySize < 4 || newKeySize % 4 != 0)
        return kStatusInvalidArgument;
    const uint32_t count = BucketCountFor(n);
    const uint64_t bytes = sizeof(BucketTable) + sizeof(TLruNode*) * static_cast<uint64_t>(count);
    if (count == 0 || bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return kStatusInvalidArgument;
    auto* table = static_cast<BucketTable*>(MemAllocBuffer(static_cast<int32_t>(bytes)));
    if (table == nullptr)
        return kStatusOutOfMemory;
    Clear();
    table->bucketCount = count;
    // The count is odd and at least 3, so it does not divide 2^64 and this equals the rounded-up
    // quotient: 0x5555555555555556 for 3.
    table->reciprocal = UINT64_MAX / count + 1;
    std::memset(table->Slots(), 0, sizeof(TLruNode*) * count);
    MemFreeBuffer(buckets);
    buckets = table;
    keyOffset = newKeyOffset;
    keySize = newKeySize;
    return kStatusSuccess;
}
