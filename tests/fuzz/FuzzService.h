// The database service as the fuzz target drives it: SQLite set up as velm
// sets it up, one service bridge object with epoch 0 (never connected: its
// four workers stay idle), and every request handed to its switch on the
// calling thread, exactly as a worker hands it.
//
// State is kept across inputs so that sequences reach deep states; every
// `resetEvery` inputs (and whenever too many owners were seen) every owner
// seen is released through the switch (ReleaseOwners), the connections that
// a failed Close left open without a handle are closed (as a restart of the
// service would), the media partition is emptied and the start state
// (FuzzStartState.h) is rebuilt. With resetEvery 1 each
// input runs from the start state, which is how a crash is reproduced
// exactly.
//
// Bounds the harness adds so that one input cannot take the machine: SQLite's
// heap is limited (kSqliteHeapLimit; beyond it SQLite answers SQLITE_NOMEM),
// and every connection opened through the switch gets a progress handler
// that interrupts a statement after kMaxProgressSteps virtual machine steps
// within one input, or once the input has run for kMaxInputTime (a single
// step can compare megabytes of text under a locale collation; only such
// slow inputs depend on the machine's speed), and a limit of 256 pages on
// its main database.
#pragma once

#include "FuzzRequests.h"

#include "dbservice/SqliteBridgeImpl.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

class FuzzService {
public:
    static constexpr int64_t kSqliteHeapLimit = 64 << 20;
    static constexpr int kProgressInterval = 100;
    static constexpr int kMaxProgressSteps = 1000000;
    static constexpr std::chrono::seconds kMaxInputTime{3};
    static constexpr size_t kMaxOwnersBeforeReset = 64;

    // Aborts with the reason when the service cannot be set up. With trace,
    // every request and its reply go to standard error.
    FuzzService(unsigned resetEvery, bool trace);
    FuzzService(const FuzzService&) = delete;
    FuzzService& operator=(const FuzzService&) = delete;

    // Puts the service back in the start state when a reset is due (true
    // then). Called before each input.
    bool resetIfDue();

    // Serves the requests of one input in order and checks what every reply
    // must satisfy: an
    // unknown type gets an empty reply, a known one a reply reserved at
    // exactly its size and well formed (FuzzReplies.h). A violation ends the
    // process through abort() with the reason, so the fuzzer records the
    // input.
    void serve(const FuzzInput& input);

    const std::string& platformRootDirectory() const { return m_root; }

private:
    std::vector<uint8_t> call(int type, const std::vector<uint8_t>& payload);
    void buildStartState();
    void reset();
    void limitConnection(int32_t owner, int32_t handle);

    struct OpenConnection {
        FuzzService* service;
        sqlite3* db;
    };
    static void onConnectionFreed(void* record);

    std::string m_root;
    std::unique_ptr<SqliteBridgeImpl> m_bridge;
    std::set<int32_t> m_owners;
    // Every connection opened through the switch that SQLite has not freed.
    std::set<sqlite3*> m_open;
    unsigned m_resetEvery;
    unsigned m_sinceReset = 0;
    bool m_trace;
};
