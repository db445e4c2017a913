/*
 * Exercises a process-wide registry that maps database file names to a key and a data offset.
 * initializeKeyHash must run before entries are kept, and clearKeyHash releases what is left. Find
 * lends an entry that stays registered, while take removes it and hands it to the caller, who must
 * end it with freeKeyEntry. An allocator hook in SQLite inspects key copies as they are freed.
 */
#include "dbstorage/KeyRegistry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// The registry outlives a single test, so each one starts it and clears it again.
// KeyRegistryLifecycle relies on finding none at its start.
class KeyRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { initializeKeyHash(); }
    void TearDown() override { clearKeyHash(); }
};

const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST_F(KeyRegistryTest, NamesMatchIgnoringAsciiCase)
{
    keyHashAdd("/media/usd/A.DB", 512, kKey, 16);
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"/media/usd/A.DB", true},          {"/media/usd/a.db", true},   {"/MEDIA/USD/a.Db", true},
        {"/media/usd/a.db-journal", false}, {"/media/usd/A.DB ", false}, {"/media/mmc/a.db", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyHashContains(c.name), c.found) << c.name;
    // Found through another spelling, the entry still carries the name as it was registered.
    const KeyEntry* entry = keyHashFind("/media/usd/a.db");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->dataOffset, 512);
    EXPECT_EQ(entry->keyLength, 16);
    EXPECT_EQ(std::memcmp(entry->key, kKey, 16), 0);
    EXPECT_STREQ(entry->name, "/media/usd/A.DB");
}

TEST_F(KeyRegistryTest, TheFirstRegistrationOfANameStays)
{
    const unsigned char other[24] = {0xee};
    keyHashAdd("/media/mmc/x.db", 1, kKey, 16);
    // Offset, length and key all differ from the first call, so even a partial overwrite would
    // show below.
    keyHashAdd("/media/mmc/X.db", 2, other, 24);
    const KeyEntry* entry = keyHashFind("/media/mmc/x.db");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->dataOffset, 1);
    EXPECT_EQ(entry->keyLength, 16);
    EXPECT_EQ(std::memcmp(entry->key, kKey, 16), 0);
}

TEST_F(KeyRegistryTest, AnEmptyKeyRegistersNothing)
{
    keyHashAdd("/media/mmc/x.db", 0, kKey, 0);
    keyHashAdd("/media/mmc/y.db", 0, nullptr, 16);
    keyHashAdd(nullptr, 0, kKey, 16);
    EXPECT_FALSE(keyHashContains("/media/mmc/x.db"));
    EXPECT_FALSE(keyHashContains("/media/mmc/y.db"));
}

TEST_F(KeyRegistryTest, TakeAndRemoveLeaveNothingBehind)
{
    keyHashAdd("/media/mmc/x.db", 3, kKey, 16);
    // Ownership passes to the test: the entry stays valid after leaving the registry, until
    // freeKeyEntry.
    KeyEntry* taken = keyHashTake("/media/mmc/X.DB");
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->dataOffset, 3);
    EXPECT_FALSE(keyHashContains("/media/mmc/x.db"));
    EXPECT_EQ(keyHashTake("/media/mmc/x.db"), nullptr);
    keyHashRemove("/media/mmc/x.db"); // finds nothing
    freeKeyEntry(taken);
    freeKeyEntry(nullptr);

    keyHashAdd("/media/mmc/y.db", 3, kKey, 16);
    keyHashRemove("/media/mmc/Y.db");
    EXPECT_FALSE(keyHashContains("/media/mmc/y.db"));
}

// The allocator sees every buffer the registry frees. Only key copies are
// this large here (names and entries are smaller): each must be zero by then.
constexpr int kWatchedKeyLength = 48;

struct WatchedFree {
    static inline sqlite3_mem_methods original{};
    static inline int keyBuffersFreed = 0;
    static inline int keyBuffersFreedDirty = 0;
    // Off outside the counted section, because SQLite's own frees run through the same hook.
    static inline bool watching = false;

    static void freeHook(void* p)
    {
        // The allocator may round sizes up, so a buffer counts from 48 bytes on and just its first
        // 48 are inspected.
        if (watching && p != nullptr && original.xSize(p) >= kWatchedKeyLength) {
            const unsigned char* bytes = static_cast<const unsigned char*>(p);
            bool zero = true;
            for (int i = 0; i < kWatchedKeyLength; ++i)
                zero = zero && bytes[i] == 0;
            ++keyBuffersFreed;
            if (!zero)
                ++keyBuffersFreedDirty;
        }
        original.xFree(p);
    }
};

TEST(KeyRegistryWipe, KeysAreZeroedBeforeTheyAreFreed)
{
    // sqlite3_config is refused while the library is initialized, so each swap of the allocator
    // sits between a shutdown and an initialize.
    sqlite3_shutdown();
    ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_GETMALLOC, &WatchedFree::original), SQLITE_OK);
    sqlite3_mem_methods watched = WatchedFree::original;
    watched.xFree = WatchedFree::freeHook;
    ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_MALLOC, &watched), SQLITE_OK);
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);

    unsigned char key[kWatchedKeyLength];
    std::memset(key, 0xA5, sizeof key);
    initializeKeyHash();
    WatchedFree::watching = true;
    keyHashAdd("/media/mmc/a.db", 0, key, kWatchedKeyLength);
    keyHashAdd("/media/mmc/A.DB", 0, key, kWatchedKeyLength); // refused duplicate
    keyHashAdd("/media/mmc/b.db", 0, key, kWatchedKeyLength);
    keyHashAdd("/media/mmc/c.db", 0, key, kWatchedKeyLength);
    keyHashRemove("/media/mmc/b.db");
    freeKeyEntry(keyHashTake("/media/mmc/c.db"));
    clearKeyHash(); // a.db
    WatchedFree::watching = false;
    // Four adds make four key copies: the refused A.DB, b.db freed by remove, c.db after take, and
    // a.db by the clear.
    EXPECT_EQ(WatchedFree::keyBuffersFreed, 4);
    EXPECT_EQ(WatchedFree::keyBuffersFreedDirty, 0);

    sqlite3_shutdown();
    ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_MALLOC, &WatchedFree::original), SQLITE_OK);
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
}

TEST_F(KeyRegistryTest, ConcurrentRegistrationsOfOneNameShareTheFirstEntry)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            unsigned char key[16];
            std::memset(key, t + 1, sizeof key);
            for (int i = 0; i < 200; ++i) {
                keyHashAdd("/media/mmc/shared.db", t, key, 16);
                // Another thread may take the entry between these two calls, so null is a normal
                // answer.
                KeyEntry* entry = keyHashTake("/media/mmc/shared.db");
                if (entry != nullptr) {
                    // Thread 3 registers offset 3 with key bytes of 4; an entry mixed from two
                    // threads would break this relation.
                    EXPECT_EQ(entry->key[0], entry->dataOffset + 1);
                    freeKeyEntry(entry);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Whichever thread makes the last add still has a take to follow, so nothing can remain.
    EXPECT_FALSE(keyHashContains("/media/mmc/shared.db"));
}

TEST(KeyRegistryLifecycle, WithoutTheRegistryNothingIsKept)
{
    keyHashAdd("/media/mmc/a.db", 0, kKey, 16);
    EXPECT_FALSE(keyHashContains("/media/mmc/a.db"));
    initializeKeyHash();
    // Initializing twice is not counted: the single clear below must empty the registry.
    initializeKeyHash();
    keyHashAdd("/media/mmc/a.db", 0, kKey, 16);
    EXPECT_TRUE(keyHashContains("/media/mmc/a.db"));
    clearKeyHash();
    EXPECT_FALSE(keyHashContains("/media/mmc/a.db"));
    clearKeyHash();
}

} // namespace
