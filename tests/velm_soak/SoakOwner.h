// One owner of the soak: a seeded random sequence of requests against the
// owner's own databases, each run on the owner's SqliteModel as it is made.
//
// The sequence favours requests that do something (binds on prepared
// statements, steps of queries with rows, blobs on existing rows) and mixes
// in the edge cases: stale, foreign and mistagged handles, empty and
// malformed SQL, out-of-range indexes, payload budgets, short batch lists,
// null arrays, and the owner's own release. An owner has at most one request
// in flight, so its requests run in the order they were made.
#pragma once

#include "SoakRandom.h"
#include "SqliteModel.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace soak {

// Every handle live in the service, by table, with its owner: fresh handles
// must not be in it, and foreign handles are drawn from it.
class HandleRegistry {
public:
    // False when the handle is already held.
    bool add(Table table, int32_t handle, int32_t owner);
    void remove(Table table, int32_t handle);
    // A live handle of another owner (the choice picks which), or false.
    bool foreign(Table table, int32_t owner, uint64_t choice, int32_t* handle) const;
    size_t count(Table table) const { return m_live[static_cast<int>(table)].size(); }

private:
    std::map<int32_t, int32_t> m_live[3];
};

struct SoakRequest {
    int16_t type = 0;
    Bytes payload;
};

class SoakOwner {
public:
    SoakOwner(int32_t owner, uint64_t seed, int8_t tag, const std::string& modelPrefix, HandleRegistry& registry);

    int32_t owner() const { return m_owner; }
    SqliteModel& model() { return m_model; }

    // The owner's next request, already run on the model; its expectation
    // waits in pending() until the reply comes.
    SoakRequest next();
    Expectation& pending() { return m_pending; }
    // Checks the reply of the request in flight; "" when it is right.
    std::string onReply(const Bytes& reply);

    // What the last request was, for failure messages.
    const std::string& lastRequest() const { return m_lastText; }
    // The owner's last requests with the start of their replies, oldest first.
    std::string history() const;
    // A digest of the request types and expected replies so far: equal in
    // two runs with the same seed.
    uint64_t digest() const { return m_digest; }

private:
    struct Statement {
        int32_t db = 0;
        int kind = 0;
    };

    SoakRequest make();
    SoakRequest openRequest();
    SoakRequest closeRequest();
    SoakRequest execRequest();
    SoakRequest prepareRequest();
    SoakRequest bindRequest();
    SoakRequest statementRequest();
    SoakRequest stepRowsRequest();
    SoakRequest stepColumnRequest();
    SoakRequest batchRequest();
    SoakRequest queryRequest();
    SoakRequest blobRequest();
    SoakRequest attachRequest();

    // Handles to put in a request: usually one of the owner's own, now and
    // then a stale, foreign or mistagged one.
    int32_t pickDatabase();
    int32_t pickStatement();
    // Usually (with the preference's probability) one of the owner's
    // statements of a kind, when it has one.
    int32_t pickStatement(int kind, double preference);
    int32_t pickBlob();
    int32_t pick(Table table);
    bool liveHere(Table table, int32_t handle) const;
    int32_t staleHandle(Table table);
    // A connection with nothing open on it, so closing it succeeds.
    bool closableDatabase(int32_t* handle);

    std::string devicePath(int slot) const;
    Bytes keyOf(int slot) const;
    Bytes randomText();
    Bytes randomBlob();
    int64_t randomInteger();
    double randomDouble();
    int32_t randomIndex(int32_t statement);
    std::string insertSql();

    int32_t m_owner;
    int8_t m_tag;
    SoakRandom m_random;
    SqliteModel m_model;
    HandleRegistry& m_registry;
    Expectation m_pending;
    SoakRequest m_inFlight;
    std::string m_lastText;
    std::deque<std::string> m_history;
    uint64_t m_digest = 0xCBF29CE484222325ULL;
    // Requests queued to follow the reply of the one in flight.
    std::deque<SoakRequest> m_followUps;
    std::map<int32_t, Statement> m_statementKinds;
    // blob handle -> the connection handle it was opened on.
    std::map<int32_t, int32_t> m_blobDatabase;
    // The owner's live handles in the order they were made: choices go by
    // this order, not by handle values (which depend on the other owners),
    // so that a seed replays the same sequence.
    std::vector<int32_t> m_live[3];
    std::vector<int32_t> m_retired[3];
};

// Describes a request for failure messages: its type and payload.
std::string describe(const SoakRequest& request);

} // namespace soak
