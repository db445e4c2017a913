// One table of the database protocol: every request type, sent in a
// sequence a client could send, with the exact reply each one must produce.
// The in-process suite hands it to the request switch, the end-to-end suite
// sends it to the real velm; both walk the same rows.
#pragma once

#include "support/Codec.h"

#include "dbservice/RequestTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Exchange {
    const char* what;
    DbRequest type;
    PeerEncoder request;
    // The reply, or a check for replies whose values SQLite decides at run time.
    PeerEncoder reply;
    std::function<void(PeerDecoder&)> check;
};

// Where the table runs: the path a request names for a database file, and
// the handle the service gives to slot index of a table.
struct ExchangePlace {
    std::function<std::string(const std::string& file)> path;
    std::function<int32_t(int32_t index)> handle;
};

// The owner every row of the table names.
inline constexpr int32_t kExchangeOwner = 7;

// Opens "main.db" and "other.db" through the place's paths, creates and
// fills tables, steps, binds, reads blobs and status, and ends with every
// handle closed and the owner released.
std::vector<Exchange> everyRequestExchanges(const ExchangePlace& place);

// A type outside the protocol and a request body; each gets an empty reply.
struct OutsideExchange {
    int16_t type;
    PeerEncoder request;
};
std::vector<OutsideExchange> outsideTypeExchanges();
