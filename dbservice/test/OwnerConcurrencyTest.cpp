// Requests of one owner run one after another; requests of different owners
// run at the same time. Shown with the bridge's owner-locked hook, without
// relying on how long anything takes.
#include "support/ServiceFixture.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class OwnerConcurrency : public ServiceFixture {
protected:
    void TearDown() override
    {
        // The hook's context lives on the stack of the test body, so the bridge must let go of it
        // before the base class tears down. This also covers a body that an ASSERT has left early.
        m_bridge->setOwnerLockedHook(nullptr, nullptr);
        ServiceFixture::TearDown();
    }
};

// Counts how many requests are inside their owner's lock at once.
struct Occupancy {
    // Atomics, because overlapping requests, the very thing looked for, would change these from
    // several threads at once.
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> entries{0};

    static void hook(int32_t /*owner*/, void* context)
    {
        auto* self = static_cast<Occupancy*>(context);
        // The new count includes this request, so a correct lock gives 1 each time.
        int now = ++self->inside;
        int most = self->most.load();
        // Raises the maximum without a lock. A failed exchange reloads most, so the loop ends when
        // the own count is stored or another thread has stored one at least as high.
        while (now > most && !self->most.compare_exchange_weak(most, now)) { }
        ++self->entries;
        // Give any other request that got past the lock a chance to show up.
        for (int i = 0; i < 20; ++i)
            std::this_thread::yield();
        --self->inside;
    }
};

TEST_F(OwnerConcurrency, RequestsOfOneOwnerNeverOverlap)
{
    // Opened and prepared before the hook is set, so that entries counts the requests of the
    // threads alone.
    int32_t db = open(7, "one.db");
    ASSERT_EQ(exec(7, db, "CREATE TABLE t(a)"), SQLITE_DONE);
    int32_t insert = prepare(7, db, "INSERT INTO t VALUES(?)");

    Occupancy occupancy;
    m_bridge->setOwnerLockedHook(&Occupancy::hook, &occupancy);
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Requests on one shared statement of the owner.
                serveRequest(*m_bridge, DbRequest::BindInt,
                             PeerEncoder().int32(7).int32(insert).int32(1).int32(t * kRounds + i));
                serveRequest(*m_bridge, DbRequest::ColumnCount, PeerEncoder().int32(7).int32(insert));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    m_bridge->setOwnerLockedHook(nullptr, nullptr);
    // 4 threads * 100 rounds * 2 requests = 800. Without this check a hook that never ran would
    // pass for a lack of overlap.
    EXPECT_EQ(occupancy.entries.load(), kThreads * kRounds * 2);
    EXPECT_EQ(occupancy.most.load(), 1);
}

// Holds each arriving request inside its owner's lock until every one of the
// expected owners has arrived. Only requests that run at the same time can
// all be inside together.
struct Rendezvous {
    // Guards the members below; the hook runs on the thread of each request.
    std::mutex mutex;
    std::condition_variable arrived;
    // A set, so a second request of the same owner does not count as another arrival.
    std::set<int32_t> owners;
    size_t expected = 0;
    bool timedOut = false;

    static void hook(int32_t owner, void* context)
    {
        auto* self = static_cast<Rendezvous*>(context);
        std::unique_lock<std::mutex> lock(self->mutex);
        self->owners.insert(owner);
        // Waiting gives up this mutex but not the owner's lock. The last arrival finds the
        // condition already true, and its notification lets the others go on.
        self->arrived.notify_all();
        // A generous guard against a deadlock, not a measurement: with
        // serialised owners the other request never arrives.
        if (!self->arrived.wait_for(lock, std::chrono::seconds(30),
                                    [self] { return self->owners.size() >= self->expected; }))
            self->timedOut = true;
    }
};

TEST_F(OwnerConcurrency, RequestsOfDifferentOwnersRunAtTheSameTime)
{
    const std::vector<int32_t> owners = {7, 8, 9, 10};
    std::vector<int32_t> dbs;
    // These opens run one by one and must come before the hook is set, or the first would wait for
    // owners that have not been asked yet.
    for (int32_t owner : owners)
        dbs.push_back(open(owner, "owner" + std::to_string(owner) + ".db"));

    Rendezvous rendezvous;
    rendezvous.expected = owners.size();
    m_bridge->setOwnerLockedHook(&Rendezvous::hook, &rendezvous);
    std::vector<std::thread> threads;
    // Sized in advance, so each thread writes its own element and the vector needs no lock.
    std::vector<int32_t> answers(owners.size());
    for (size_t i = 0; i < owners.size(); ++i) {
        threads.emplace_back([&, i] {
            Reply reply(serveRequest(*m_bridge, DbRequest::Exec,
                                     PeerEncoder().int32(owners[i]).int32(dbs[i]).text("CREATE TABLE t(a)")));
            answers[i] = reply.int32();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    m_bridge->setOwnerLockedHook(nullptr, nullptr);
    // A timeout lets the requests finish rather than hang, so it has to be checked separately from
    // the answers.
    EXPECT_FALSE(rendezvous.timedOut);
    EXPECT_EQ(rendezvous.owners, std::set<int32_t>(owners.begin(), owners.end()));
    EXPECT_EQ(answers, std::vector<int32_t>(owners.size(), SQLITE_DONE));
}

TEST_F(OwnerConcurrency, OneOwnerWaitsForItsEarlierRequest)
{
    int32_t db = open(7, "wait.db");
    // The first request of owner 7 stops inside its lock until released; a
    // second request of owner 7 and one of owner 8 are sent meanwhile. Owner
    // 8's request completes while the first is still held; owner 7's second
    // completes only after it.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
        // Counts the requests of owner 7 only, because the test in the hook skips the increment
        // for other owners.
        int calls = 0;
        std::vector<std::string> events;

        static void hook(int32_t owner, void* context)
        {
            auto* self = static_cast<Gate*>(context);
            std::unique_lock<std::mutex> lock(self->mutex);
            // Owner 8 and later requests of owner 7 only leave a record. The first request of
            // owner 7 sees 0 calls and goes on to wait below.
            if (owner != 7 || self->calls++ != 0) {
                self->events.push_back("enter " + std::to_string(owner));
                self->changed.notify_all();
                return;
            }
            self->holding = true;
            self->changed.notify_all();
            // The gate's mutex is free during the wait, so owner 8 can record its entry, while
            // owner 7's lock stays held by the bridge.
            self->changed.wait(lock, [self] { return self->released; });
            self->events.push_back("release first");
        }
    } gate;
    // Opened before the hook is set, so that the events hold nothing but the requests sent by the
    // threads.
    int32_t other = open(8, "other.db");
    m_bridge->setOwnerLockedHook(&Gate::hook, &gate);

    std::thread first(
        [&] { serveRequest(*m_bridge, DbRequest::Exec, PeerEncoder().int32(7).int32(db).text("CREATE TABLE t(a)")); });
    {
        // The second request may only start once the first is inside its lock; otherwise it could
        // get there first and be the one that is held.
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.holding; });
    }
    std::thread second([&] {
        serveRequest(*m_bridge, DbRequest::Exec, PeerEncoder().int32(7).int32(db).text("INSERT INTO t VALUES(1)"));
    });
    std::thread third([&] {
        serveRequest(*m_bridge, DbRequest::Exec, PeerEncoder().int32(8).int32(other).text("CREATE TABLE u(a)"));
    });
    // Owner 8's request has to finish while the first is still held. With one lock for all owners
    // this join would never return.
    third.join();
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        EXPECT_EQ(gate.events, std::vector<std::string>{"enter 8"});
        gate.released = true;
        gate.changed.notify_all();
    }
    first.join();
    second.join();
    m_bridge->setOwnerLockedHook(nullptr, nullptr);
    // "release first" is recorded before the hook returns, thus before owner 7's lock is given up,
    // so "enter 7" can only follow it.
    EXPECT_EQ(gate.events, (std::vector<std::string>{"enter 8", "release first", "enter 7"}));
}

TEST_F(OwnerConcurrency, OwnersWorkTheSharedTablesInParallel)
{
    constexpr int kOwners = 4;
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kOwners; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own owner and file, 100 to 103, so what they share is the bridge
            // with its handle tables.
            int32_t owner = 100 + t;
            std::string file = path("shared" + std::to_string(t) + ".db");
            for (int round = 0; round < kRounds; ++round) {
                Reply opened(
                    serveRequest(*m_bridge, DbRequest::Open, PeerEncoder().int32(owner).string(file).byte(1).byte(0)));
                int32_t rc = opened.int32();
                int32_t db = opened.int32();
                if (rc != 0) {
                    ++failures;
                    // A failed open gives no handle to work with, so the round ends here and is
                    // counted.
                    continue;
                }
                // Only round 0 creates the table; the later rounds reopen the same file and find
                // it there.
                serveRequest(*m_bridge, DbRequest::Exec,
                             PeerEncoder().int32(owner).int32(db).text("CREATE TABLE IF NOT EXISTS t(a)"));
                Reply prepared(serveRequest(*m_bridge, DbRequest::Prepare,
                                            PeerEncoder().int32(owner).int32(db).text("INSERT INTO t VALUES(?)")));
                // Skips the result code; the handle is the next field.
                prepared.int32();
                int32_t stmt = prepared.int32();
                serveRequest(*m_bridge, DbRequest::BindInt,
                             PeerEncoder().int32(owner).int32(stmt).int32(1).int32(round));
                if (Reply(serveRequest(*m_bridge, DbRequest::Step, PeerEncoder().int32(owner).int32(stmt))).int32() !=
                    SQLITE_DONE)
                    ++failures;
                // Comes before the Close below, which would answer SQLITE_BUSY with the statement
                // still open.
                serveRequest(*m_bridge, DbRequest::Finalize, PeerEncoder().int32(owner).int32(stmt));
                // The rounds take turns between the two ways of giving up a connection, so closing
                // and releasing run against each other on the shared tables.
                if (round % 2 == 0)
                    serveRequest(*m_bridge, DbRequest::Close, PeerEncoder().int32(owner).int32(db));
                else
                    serveRequest(*m_bridge, DbRequest::ReleaseOwners,
                                 PeerEncoder().intArray(std::vector<int32_t>{owner}));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 0);
    EXPECT_EQ(m_bridge->getStatementTable()->liveCount(), 0);
    // A new owner opens the first thread's file after all threads are done and finds one row for
    // each of its 40 rounds, so no insert was lost.
    int32_t db = open(1, "shared0.db");
    Reply count(call(DbRequest::StepColumnInt,
                     PeerEncoder().int32(1).int32(prepare(1, db, "SELECT count(*) FROM t")).int32(1).int32(0)));
    EXPECT_EQ(count.int32(), SQLITE_ROW);
    EXPECT_EQ(count.intArray(), std::vector<int32_t>{kRounds});
}

} // namespace
