/*
 * Keeps a count of host emulations per family and turns the counts into a mask of families in use.
 * Setting or clearing changes the counts first, then checks each table row against the new mask
 * and runs its action, which rewrites the allowed features. The action takes the feature lock
 * again while its caller still holds it, so that lock has to be re-entrant.
 */
#include "Routing.h"

#include "NfcFeatures.h"
#include "nfcservice/NfcProtocol.h"
#include "utilities/NfcLog.h"

namespace {

constexpr uint32_t kRoutedFeatures = kNfcFeatureSeVolatileEmulation | kNfcFeatureUiccVolatileEmulation;
constexpr uint32_t kFamilies[] = {kRoutingFamilyA, kRoutingFamilyB};
constexpr int kFamilyCount = 2;

struct RoutingRow {
    uint32_t condition;
    void (*action)(uint32_t flag);
};

const RoutingRow kRoutingTable[] = {
    {kRoutingFamilyA | kRoutingFamilyB, RoutingAction},
};

// Host emulations in progress per family; guarded by the feature lock.
uint32_t g_holders[kFamilyCount] = {};

// With the feature lock held by the caller: counts {2, 0} give 0x1 and counts {1, 3} give 0x3.
uint32_t usersOf()
{
    uint32_t users = 0;
    for (int i = 0; i < kFamilyCount; ++i)
        if (g_holders[i] > 0)
            users |= kFamilies[i];
    return users;
}

} // namespace

int32_t RoutingSet(uint32_t bits)
{
    NfcFeatureLock lock;
    uint32_t old = usersOf();
    for (int i = 0; i < kFamilyCount; ++i)
        if ((bits & kFamilies[i]) != 0)
            ++g_holders[i];
    uint32_t users = usersOf();
    NFC_LOG(kNfcLogInfo, "Routing - Set: 0x%x, Old Table: 0x%x New Table: 0x%x", bits, old, users);
    // The test is on the new mask alone, so a second set runs the action again.
    for (const RoutingRow& row : kRoutingTable) {
        if ((row.condition & users) == 0)
            continue;
        NFC_LOG(kNfcLogInfo, "Routing condition: 0x%x met.  Performing Routing", row.condition);
        row.action(1);
    }
    return 0;
}

int32_t RoutingClear(uint32_t bits)
{
    NfcFeatureLock lock;
    uint32_t old = usersOf();
    // The check for a positive count keeps an unmatched clear from wrapping the unsigned count to
    // its maximum.
    for (int i = 0; i < kFamilyCount; ++i)
        if ((bits & kFamilies[i]) != 0 && g_holders[i] > 0)
            --g_holders[i];
    uint32_t users = usersOf();
    NFC_LOG(kNfcLogInfo, "Routing - Clear: 0x%x, Old Table: 0x%x New Table: 0x%x", bits, old, users);
    for (const RoutingRow& row : kRoutingTable) {
        if ((row.condition & users) != 0)
            continue;
        NFC_LOG(kNfcLogInfo, "Routing condition: 0x%x cleared.  Undoing Routing", row.condition);
        row.action(0);
    }
    return 0;
}

void RoutingAction(uint32_t flag)
{
    NfcFeatureLock lock;
    uint32_t allowed = GetAllowedNfcFeatures();
    SetAllowedNfcFeatures(flag != 0 ? allowed & ~kRoutedFeatures : allowed | kRoutedFeatures);
}

uint32_t RoutingUsers()
{
    NfcFeatureLock lock;
    return usersOf();
}

void routingReset()
{
    NfcFeatureLock lock;
    for (uint32_t& holders : g_holders)
        holders = 0;
}
