// Immediate transactions: "BEGIN IMMEDIATE;" takes the write lock at once, and the transaction
// ends in "COMMIT;" or "ROLLBACK;". Its failure is sticky: after a failed run, or when BEGIN
// failed, nothing more runs inside it and its commit rolls back, so a multi-statement write lands
// whole or not at all. One begun while its connection is inside another is a savepoint of it: its
// commit keeps its writes for the outer commit, its rollback undoes them and leaves the outer usable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qzcore_string.h"

namespace qz {

class DbConnection;

class DbTransaction {
public:
    explicit DbTransaction(DbConnection& connection);
    ~DbTransaction();  // rolls back while still active
    DbTransaction(const DbTransaction&) = delete;
    DbTransaction& operator=(const DbTransaction&) = delete;

    // True when everything in the transaction ran and "COMMIT;" succeeded. A failed transaction
    // rolls back; a failed "COMMIT;" stays active so that the destructor rolls it back.
    bool commit();
    // False when the transaction is not active.
    bool rollback();
    void markFailed() { m_failed = true; }

    // Statements run inside the transaction only while this holds.
    bool isUsable() const { return m_active && !m_failed; }
    // Executes the text inside the transaction: false without running it when the transaction is
    // not usable; a failure marks the transaction failed.
    bool execute(const String& sql);

private:
    // Ends the transaction undone; true when its rollback ran.
    bool undo();

    DbConnection& m_connection;
    bool m_nested = false;
    size_t m_eventMark = 0;  // the connection's pending events when a nested transaction began
    int64_t m_changesAtBegin = 0;  // the connection's row changes when it began
    bool m_active = false;
    bool m_failed = false;
};

}  // namespace qz
