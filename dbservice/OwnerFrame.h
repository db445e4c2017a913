// The owner-lock frame every handler with an owner runs in: the owner's
// mutex is held from construction to destruction, so one owner's requests
// never run at the same time.
#pragma once

#include "dbservice/SqliteBridge.h"

class OwnerFrame {
public:
    OwnerFrame(SqliteBridge& bridge, int32_t owner)
        : m_bridge(bridge), m_owner(owner), m_rc(bridge.lockOwner(owner)) { }
    ~OwnerFrame()
    {
        if (m_rc == 0)
            m_bridge.unlockOwner(m_owner);
    }
    OwnerFrame(const OwnerFrame&) = delete;
    OwnerFrame& operator=(const OwnerFrame&) = delete;

    // Non-zero when the lock was not taken; the handler answers it.
    int rc() const { return m_rc; }

    sqlite3* database(int32_t handle) { return m_bridge.getDatabaseTable()->lookup(m_owner, handle); }
    sqlite3_stmt* statement(int32_t handle) { return m_bridge.getStatementTable()->lookup(m_owner, handle); }
    sqlite3_blob* blob(int32_t handle) { return m_bridge.getBlobTable()->lookup(m_owner, handle); }

private:
    SqliteBridge& m_bridge;
    int32_t m_owner;
    int m_rc;
};
