/*
 * Stresses one client's operation lists from three threads and checks only what must hold under
 * every interleaving. The writers count themselves out through `running`, which ends the reader's
 * loop. Exact counts are compared only after the joins, when each registration has been matched by
 * a deregistration.
 */
#include "nfc_bridge/Client.h"

#include "platform/DeviceLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Two threads register and deregister operations (as the main and the
// event-loop threads do) while a third enumerates them and looks each one up
// by its handle.
TEST(ClientRegistryConcurrency, RegisterAndDeregisterWhileAnotherThreadEnumeratesAndLooksUp)
{
    clientRegistryReset();
    clientListInit();
    setDeviceLogEcho(false);
    ASSERT_EQ(clientRegister(), 1u);
    ASSERT_EQ(clientRegister(), 2u);
    Client* client = clientFind(1);
    constexpr int kRounds = 400;
    const uint32_t types[] = {OP_CARD_CONN, OP_FIELD_DETECT, OP_P2P_CONN_CLIENT};
    // Starts at 2 before any thread runs, so the reader cannot see 0 until both writers are done.
    std::atomic<int> running{2};
    std::atomic<long> visits{0};

    auto churn = [&](uint32_t seed) {
        std::vector<OpRef> mine;
        for (int round = 0; round < kRounds; ++round) {
            // The seeds keep the writers on different types in the same round: in round 0 they
            // take types[1] and types[2].
            OpRef op = ClientRegOp(client, types[(seed + static_cast<uint32_t>(round)) % 3]);
            ASSERT_NE(op, nullptr);
            mine.push_back(op);
            // Each writer keeps up to four operations registered between rounds, so the reader has
            // records to find.
            if (mine.size() > 4) {
                ClientDeregOp(client, mine.front().get());
                mine.erase(mine.begin());
            }
        }
        for (const OpRef& op : mine)
            ClientDeregOp(client, op.get());
        running.fetch_sub(1);
    };
    std::thread first(churn, 1u);
    std::thread second(churn, 2u);
    std::thread reader([&] {
        while (running.load() > 0) {
            for (uint32_t type : types) {
                Enumerator enumerator;
                clientEnumerateOps(client, &enumerator, type);
                for (; EnumHasMore(&enumerator); EnumNext(&enumerator)) {
                    auto* op = static_cast<ClientOperation*>(EnumCurrent(&enumerator));
                    ASSERT_NE(op, nullptr);
                    EXPECT_EQ(op->magic, kOpMagic);
                    EXPECT_EQ(op->clientId, 1u);
                    OpRef found = clientFindOp(client, op->handle);
                    // Null is a fair answer here: a writer may deregister the record between the
                    // enumeration step and this lookup.
                    if (found != nullptr) {
                        EXPECT_EQ(found.get(), op);
                    }
                    visits.fetch_add(1);
                }
                EXPECT_GE(opTypeCount(type), 0);
            }
        }
    });
    first.join();
    second.join();
    reader.join();
    for (uint32_t type : types)
        EXPECT_EQ(opTypeCount(type), 0);
    clientRegistryReset();
    setDeviceLogEcho(true);
}

} // namespace
