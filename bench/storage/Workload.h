// The storage benchmark's workload, the same for every configuration: bulk
// inserts in transactions, random updates in transactions (every one puts
// its pages through the journal or the WAL), a full scan and random point
// lookups on a database of some 60 MB. Uses only the SQLite API common to SQLite and
// SQLCipher, so one source serves both benchmark programs.
#pragma once

struct sqlite3;

struct WorkloadTimes {
    double insert = 0; // seconds
    double update = 0;
    double scan = 0;
    double lookup = 0;
    double fileMegabytes = 0;
    double total() const { return insert + update + scan + lookup; }
};

struct WorkloadShape {
    int rows = 400000;
    int rowsPerTransaction = 10000;
    int updates = 20000;
    int updatesPerTransaction = 500;
    int lookups = 100000;
    int valueBytes = 120;
};

// The journal modes the benchmark runs, as SQLite names them.
inline constexpr const char* kJournalModes[] = {"DELETE", "WAL"};

// The connection settings shared by every configuration (page size 4096,
// the journal mode, no fsync so that the file layer's own cost shows).
bool prepareConnection(sqlite3* db, const char* journalMode);

// Runs the workload on an empty database; false on an SQLite error.
bool runWorkload(sqlite3* db, const WorkloadShape& shape, const char* path, WorkloadTimes* times);
